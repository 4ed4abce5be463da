#pragma once
// Files private to the user: folders 0700, files 0600 (scripts 0700), no symbolic links
// where files are staged, every descriptor close-on-exec.

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace kd::files {

struct Result {
    bool ok = true;
    QString error;  // plain description of what failed, for logs and error values
    explicit operator bool() const { return ok; }
    static Result failure(const QString &what);
};

// Makes `path` (and missing parents) as folders of mode 0700. An existing folder is kept
// as it is; a link or a non-folder at `path` fails. An existing parent may be a link to a
// folder.
Result makeDirs(const QString &path);

// Holds when `path` is a real folder (not a link) owned by this user with no access for
// group or others.
Result checkPrivateDir(const QString &path);

// makeDirs, then checkPrivateDir.
Result ensurePrivateDir(const QString &path);

// makeDirs, then takes the folder for this user alone: one owned by another user, or a link,
// is refused; one of ours that others may enter is narrowed to 0700. Checked and changed
// through one descriptor of the folder itself, so nothing can be swapped in between.
Result claimPrivateDir(const QString &path);

// Reads a file whose contents we trust (the service's control file): a regular file, not
// a link, owned by this user and writable by nobody else. Owner, mode and type are those
// of the descriptor read from, so nothing can be swapped in between the check and the
// read; a FIFO or device put there is refused without waiting on it. None when any check
// fails, or the file is larger than `maxBytes`.
std::optional<QByteArray> readTrusted(const QString &path, qint64 maxBytes);

// Writes all of `bytes` to `fd`, going on after a short write or EINTR; false when a write
// fails or writes nothing.
bool writeAll(int fd, const QByteArray &bytes);

// Creates a new file with O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC and `mode`; returns the
// descriptor or -1 with errno set. Never opens an existing file or follows a link.
int createExclusive(const QString &path, mode_t mode);

// Creates `path` as a new file holding `bytes`. Removes it again when writing fails.
Result writeNew(const QString &path, const QByteArray &bytes, mode_t mode = 0600);

// Adds `bytes` at the end of `path`, creating it with `mode` when missing (an existing file
// keeps its mode); never through a link.
Result append(const QString &path, const QByteArray &bytes, mode_t mode = 0600);

// Replaces `path` atomically: a new private file beside it, renamed over it.
Result replace(const QString &path, const QByteArray &bytes, mode_t mode = 0600);

// Reads a regular file without following a link; none when it cannot, or when it is
// larger than `maxBytes`.
std::optional<QByteArray> readNoFollow(const QString &path, qint64 maxBytes = 16 * 1024 * 1024);

}  // namespace kd::files
