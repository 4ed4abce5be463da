#pragma once
// The same path lists as the sandbox profile, as a bubblewrap (bwrap) command line: where
// the system sandbox tool is bwrap, a tool sees only what is bound into a fresh root.
// Deny by default: read-only system folders and the tool's program, its install root or
// folder and its scripts; read-only the tool's own state, and writable only those of its
// folders that a run must write and the private folder; a /tmp and a /dev/shm of its own,
// each of a fixed size, the rest of /dev read-only; the user's other files, the data
// directory and every sensitive folder are never bound, and a sensitive folder that lies
// inside something bound is covered over. The sandbox has
// a network namespace of its own, whose stack (SandboxNetwork) is attached from outside
// before the tool runs; capabilities are dropped and the sandbox dies with the hub.

#include "voice/VisionSandboxProfile.h"

#include <QStringList>

#include <optional>

namespace kd {

class VisionBubblewrapPolicy {
public:
    VisionBubblewrapPolicy() = delete;

    // Read-only system folders (bound when present).
    static const QStringList &systemFolders();

    // bwrap's options, ending with "--"; the tool's own command line follows. `resolver`, a
    // file in the private folder, is shown as the system's resolver configuration.
    static QStringList arguments(const VisionSandboxProfile::Rules &rules, const std::optional<QString> &resolver = {});
};

}  // namespace kd
