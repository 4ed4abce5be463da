#pragma once
// Where the hub's folders are. The macOS places map onto XDG:
//   Application Support -> $XDG_DATA_HOME (else ~/.local/share)
//   LaunchAgents, Logs  -> folders of the same name under that root
//   private temp folder -> kelpdrum-hub in $XDG_RUNTIME_DIR when that is private, else
//                          ~/.cache/kelpdrum-hub/tmp; either one 0700 and ours
// Read from the environment on every call, so tests can point them at a temp folder.

#include <QString>

namespace kd {

class Places {
public:
    static QString home();
    static QString applicationSupport();
    static QString launchAgents();
    static QString logs();
    // The hub's default data directory: "KelpDrum Hub" under Application Support.
    static QString defaultDataDir();
    // A per-user temporary folder that only this user can enter; made when missing.
    // Empty when no such folder can be had.
    static QString privateTemp();
};

}  // namespace kd
