#pragma once
// The same path lists as the sandbox profile, as a bubblewrap (bwrap) command line: where
// the system sandbox tool is bwrap, a tool sees only what is bound into a fresh root.
// Deny by default: read-only system folders and the tool's program, its install root or
// folder and its scripts; read-write only the private folder and the tool's own state
// folders; a private /tmp; the user's other files, the data directory and every sensitive
// folder are never bound, and a sensitive folder that lies inside something bound is
// covered over. Network stays (the tool talks to its model); capabilities are dropped and
// the sandbox dies with the hub.

#include "voice/VisionSandboxProfile.h"

#include <QStringList>

namespace kd {

class VisionBubblewrapPolicy {
public:
    VisionBubblewrapPolicy() = delete;

    // Read-only system folders (bound when present).
    static const QStringList &systemFolders();

    // bwrap's options, ending with "--"; the tool's own command line follows.
    static QStringList arguments(const VisionSandboxProfile::Rules &rules);
};

}  // namespace kd
