#pragma once
// What a vision tool may touch, as path lists, and those lists written as the sandbox
// profile "vision.sb" (SBPL version 1) for the system sandbox tool. Reading file contents
// is denied under the user folders, external volumes and temporary folders, allowed again
// for the tool's program, its state folders and the private folder, and denied once more
// for the sensitive folders (keys, browsers, password managers, documents, the hub's data
// directory). Writing is allowed only in the private folder and in those of the tool's own
// folders that a run must write (its conversations, caches and logs), never in its
// settings, extensions or programs, nor in the profile itself. Metadata stays readable everywhere. The sandbox applies
// the last matching rule, so the order of the lines is part of the format.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kd {

enum class VisionSandboxVendor { claude, gemini };

class VisionSandboxProfile {
public:
    VisionSandboxProfile() = delete;

    struct Item {
        QString path;
        bool literal = false;  // that one path only; otherwise the path and all below it
        bool operator==(const Item &) const = default;
    };

    // The path lists of one run, in the order the profile writes them.
    struct Rules {
        VisionSandboxVendor vendor = VisionSandboxVendor::claude;
        QStringList protectedRoots;  // contents unreadable, nothing writable
        QStringList listable;        // folders whose entries may be listed (sorted)
        QStringList literals;        // the program and its scripts (sorted, unique)
        QStringList subpaths;        // their install roots or folders (sorted, unique)
        QString privateFolder;       // readable and writable
        std::vector<Item> toolRead;   // the tool's own state: readable
        std::vector<Item> toolWrite;  // what of it a run must write
        QStringList sensitive;       // unreadable and unwritable whatever came before (sorted)
        // Where the sandbox makes the tool a /tmp and a /dev/shm of its own, the size of each:
        // so much of the host's memory at most.
        qint64 tmpBytes = 64ll << 20;
    };

    // What one stage's runs may add to the private folder and the tool's writable folders
    // together; a stage whose runs grew them more fails.
    static constexpr qint64 writableGrowthBytes = 256ll << 20;

    // The profile's name in the private folder.
    static constexpr const char *fileName = "vision.sb";

    // Home, executable, private folder and data directory are canonical real paths.
    static Rules rules(VisionSandboxVendor vendor, const QString &realHome, const QString &realExec,
                       const QStringList &leadingArgs, const QString &realTmpDir,
                       const std::optional<QString> &realDataDir);
    static QString build(VisionSandboxVendor vendor, const QString &realHome, const QString &realExec,
                         const QStringList &leadingArgs, const QString &realTmpDir,
                         const std::optional<QString> &realDataDir);
    static QString text(const Rules &rules);

    // Path operations.
    static QString canonicalRealPath(const QString &path);
    static QString normalizePath(const QString &path);
    static QString sbplEscape(const QString &path);
    static QStringList ancestors(const QString &path);
    static bool isSameOrAncestor(const QString &a, const QString &b);
    // The folder of `path` as the path's text gives it: "/a/b" -> "/a", "/a" -> "/".
    static QString parentFolder(const QString &path);
};

}  // namespace kd
