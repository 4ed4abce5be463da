#pragma once
// The private folder a vision tool gets for one run: mode 0700, holding the window
// screenshot "window.jpg" and, when the sandbox tool is used, the profile "vision.sb".
// Files are created exclusively (never over something that exists, never through a link)
// with mode 0600. The stage removes the folder on every way out; while any copy of the
// value lives, the folder is locked (flock on the folder itself), so that a hub starting
// meanwhile tells it from one a killed hub left behind.

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace kd {

struct IsolatedVisionTempDir {
    QString path;       // canonical real path, no trailing "/"
    QString imagePath;  // path + "/window.jpg"
    std::shared_ptr<const int> lock = {};  // the locked descriptor of the folder, closed with the last copy

    // Makes rootDir/prefix-XXXXXX and writes the screenshot into it. None when the folder
    // or its screenshot cannot be made (nothing is left behind then), and for an empty or
    // relative root, which would put the folder somewhere nobody chose.
    static std::optional<IsolatedVisionTempDir> create(const QString &prefix, const QByteArray &jpegData,
                                                       const QString &rootDir);

    // Writes "vision.sb"; its path, or none.
    std::optional<QString> writeSandboxProfile(const QString &text) const;
    // Writes the file `name` (0600) into the folder; its path, or none.
    std::optional<QString> writeFile(const QString &name, const QByteArray &data) const;
    // Takes the screenshot away, for a run that must not see it.
    void removeImage() const;

    // Removes the folder and everything in it, never following a link out of it.
    void cleanup() const;

    // Creates `path` with O_EXCL|O_NOFOLLOW|O_CLOEXEC and mode 0600 and writes all of
    // `data`. False when something is already there or not every byte was written; a
    // partly written file is left in place.
    static bool writeRestrictedFile(const QString &path, const QByteArray &data);

    // The name prefix shared by every vision folder.
    static constexpr const char *namePrefix = "kd-voice-";
    // Removes, from `rootDir`, this user's vision folders that no living hub holds: what a
    // killed hub left. One dated in the last 10 s is left alone (its maker may not hold it
    // yet); one dated ahead is not. Returns how many went.
    static int clearStale(const QString &rootDir);
};

}  // namespace kd
