#pragma once
// The system the hub runs on, as far as it looks: the system's version, the user's home
// folder and whether something exists at a path. Every call reads afresh.

#include <QString>

namespace kd {

class OperatingSystem {
public:
    virtual ~OperatingSystem() = default;

    // The major version of the operating system (26 for macOS 26).
    virtual int majorVersion() const = 0;
    // The current user's home folder; empty when it cannot be found.
    virtual QString homeDirectory() const = 0;
    // True when anything (a file, a folder, an application bundle) exists at `path`.
    virtual bool fileExists(const QString &path) const = 0;
};

}  // namespace kd
