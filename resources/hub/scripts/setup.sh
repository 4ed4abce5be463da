#!/bin/bash
# Stand-in for the bundle's setup script: installs the background service as the user's
# launchd agent, kept alive and started at load. Nothing is downloaded.
#
#   setup.sh --app [--node]
#
# Environment (the hub's Service sets the first four):
#   KELPDRUM_HUB_HOME   the data directory (required); the agent gets it too
#   KELPDRUM_HUB_LABEL  the agent's label (default: net.kelpdrum.hub)
#   KD_LAUNCHCTL        launchd's control program (default: launchctl on PATH)
#   KD_SERVICE_PROGRAM  the service program, kd-standin (default: kd-standin beside
#                       launchctl, else on PATH)
#   XDG_DATA_HOME, HOME where the LaunchAgents and Logs folders are, as the hub finds them
#
# The service needs a runtime, kept in $KELPDRUM_HUB_HOME/runtime. When it is missing the
# script exits 3 unless --node is given, which puts it there.
#
# Exit status: 0 the agent is loaded; 3 the runtime is missing; 1 anything else.
# The agent's output goes to "Logs/KelpDrum Hub/hub.log", never to this script's output,
# so no process is left holding it when the script ends.
set -euo pipefail
shopt -u patsub_replacement 2>/dev/null || true

fail() {
  echo "setup: $*" >&2
  exit 1
}

app=0
node=0
for arg in "$@"; do
  case "$arg" in
    --app) app=1 ;;
    --node) node=1 ;;
    *) fail "unknown argument $arg" ;;
  esac
done
[ "$app" = 1 ] || fail "usage: setup.sh --app [--node]"

home="${KELPDRUM_HUB_HOME:-}"
[ -n "$home" ] || fail "KELPDRUM_HUB_HOME is not set"
label="${KELPDRUM_HUB_LABEL:-net.kelpdrum.hub}"
launchctl="${KD_LAUNCHCTL:-$(command -v launchctl || true)}"
[ -n "$launchctl" ] && [ -x "$launchctl" ] || fail "launchctl not found"
program="${KD_SERVICE_PROGRAM:-}"
if [ -z "$program" ]; then
  program="$(dirname -- "$launchctl")/kd-standin"
  [ -x "$program" ] || program="$(command -v kd-standin || true)"
fi
[ -n "$program" ] && [ -x "$program" ] || fail "the service program is missing (${program:-kd-standin})"

case "${XDG_DATA_HOME:-}" in
  /*) root="$XDG_DATA_HOME" ;;
  *) root="${HOME:?HOME is not set}/.local/share" ;;
esac
agents="$root/LaunchAgents"
logs="$root/Logs/KelpDrum Hub"
runtime="$home/runtime"

umask 077
if [ ! -f "$runtime/node" ]; then
  if [ "$node" = 0 ]; then
    echo "setup: the Node runtime is missing; run again with --node"
    exit 3
  fi
  mkdir -p -- "$runtime"
  echo "stand-in runtime" >"$runtime/node"
  echo "setup: runtime ready in $runtime"
fi
mkdir -p -- "$home" "$agents" "$logs"

xml() {
  local s="$1"
  s="${s//&/&amp;}"
  s="${s//</&lt;}"
  s="${s//>/&gt;}"
  printf '%s' "$s"
}

plist="$agents/$label.plist"
tmp="$plist.$$.tmp"
cat >"$tmp" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Label</key>
  <string>$(xml "$label")</string>
  <key>ProgramArguments</key>
  <array>
    <string>$(xml "$program")</string>
    <string>--runtime=$(xml "$runtime")</string>
    <string>serve</string>
    <string>--port</string>
    <string>0</string>
  </array>
  <key>EnvironmentVariables</key>
  <dict>
    <key>KELPDRUM_HUB_HOME</key>
    <string>$(xml "$home")</string>
  </dict>
  <key>RunAtLoad</key>
  <true/>
  <key>KeepAlive</key>
  <true/>
  <key>StandardOutPath</key>
  <string>$(xml "$logs/hub.log")</string>
  <key>StandardErrorPath</key>
  <string>$(xml "$logs/hub.log")</string>
</dict>
</plist>
PLIST
mv -f -- "$tmp" "$plist"

uid="$(id -u)"
target="gui/$uid/$label"
# A copy that is already loaded is replaced by the new one.
"$launchctl" bootout "$target" >/dev/null 2>&1 || true
"$launchctl" enable "$target"
"$launchctl" bootstrap "gui/$uid" "$plist" || fail "launchctl bootstrap failed"
# launchd starts it now (RunAtLoad) and whenever it ends (KeepAlive).
for _ in $(seq 100); do
  if "$launchctl" print "$target" >/dev/null 2>&1; then
    echo "setup: $label is loaded"
    exit 0
  fi
  sleep 0.1
done
fail "$label did not load; see $logs/hub.log"
