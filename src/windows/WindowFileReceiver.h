#pragma once
// Turns a file sent by the phone in numbered Base64 chunks into a private file on this
// machine. One transfer is received at a time, into a hidden part file inside a hardened
// staging folder; a finished one is renamed to its cleaned name and kept for delivery, at
// most three at a time. It knows nothing of frames, windows or pasteboards: the
// controller's file-drop handlers drive it and deliver what it keeps.
//
// On disk, all owned by this user and never reached through a symbolic link:
//   <temp root>                                          a private folder of ours, checked at every begin
//   <temp root>/KelpDrumWindowDrops                      folder 0700, until reset()
//   <staging>/<transfer id>                              folder 0700, one per transfer
//   <transfer folder>/.<transfer id>.upload.part         file 0600, while receiving
//   <transfer folder>/<cleaned name>                     file 0600, the finished file
//
// Only the temp root is reached by its path. Every later step works relative to the
// descriptor of a folder already verified (openat, mkdirat, renameat, unlinkat, fstatat
// without following links), so a folder swapped for a link meanwhile is never followed.
//
// Main thread only. Every refusal is a returned WindowFileReceiverError; a failed or
// cancelled transfer leaves nothing behind.

#include "windows/WindowFileReceiverError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <utility>

namespace kd {

struct WindowCompletedTransfer {
    QString transferId;
    quint32 windowId = 0;         // the session window it was sent to
    QString fileURL;              // absolute local path of the finished file
    QString sanitizedName;
    qint64 totalBytes = 0;        // bytes received, equal to the declared size
    bool isDangerousExtension = false;  // taken at finish; begin already refuses such names

    bool operator==(const WindowCompletedTransfer &) const = default;
};

struct WindowFileChunkProgress {
    QString transferId;
    qint64 receivedBytes = 0;   // decoded bytes written so far
    qint64 totalBytes = 0;      // declared size
    qint64 receivedChunks = 0;  // chunks accepted so far
    qint64 totalChunks = 0;     // declared count

    bool operator==(const WindowFileChunkProgress &) const = default;
};

class WindowFileReceiver {
public:
    static inline const QString stagingFolderName = QStringLiteral("KelpDrumWindowDrops");
    static constexpr qsizetype maxTransferIdLength = 64;
    static constexpr qint64 maxTotalBytes = 36'700'160;  // 35 MiB
    static constexpr qint64 maxTotalChunks = 200;
    static constexpr qint64 maxChunkBytes = 393'216;     // 384 KiB, after decoding
    static constexpr qsizetype maxCompletedTransfers = 3;

    // `tempRoot` is the user's private temporary folder. Touches nothing on disk. An empty
    // or relative root leaves no staging folder: every begin then fails.
    explicit WindowFileReceiver(const QString &tempRoot);
    ~WindowFileReceiver();
    WindowFileReceiver(const WindowFileReceiver &) = delete;
    WindowFileReceiver &operator=(const WindowFileReceiver &) = delete;

    const QString &stagingDir() const { return stagingDir_; }

    // Starts the one transfer; answers the cleaned file name.
    WindowFileResult<QString> begin(const QString &transferId, quint32 windowId, const QString &rawFileName,
                                    const std::optional<QString> &mime, qint64 totalBytes, qint64 totalChunks);
    // Writes the next chunk. Any refusal but "no_active_transfer" aborts the transfer.
    WindowFileResult<WindowFileChunkProgress> appendChunk(const QString &transferId, quint32 windowId,
                                                          qint64 chunkIndex, const QString &base64Data);
    // Ends the transfer either way (unless it names another one) and keeps the file.
    WindowFileResult<WindowCompletedTransfer> finish(const QString &transferId, quint32 windowId);
    // Cancels the active transfer when `transferId` is absent, empty or its id; answers
    // the id cancelled.
    std::optional<QString> cancelActive(const std::optional<QString> &transferId);
    // A kept transfer for that window, checked again on disk; one that fails the check is
    // forgotten (its folder stays until reset).
    std::optional<WindowCompletedTransfer> completedTransfer(const QString &transferId, quint32 windowId);
    // Forgets a kept transfer and deletes its folder.
    void removeCompletedTransfer(const QString &transferId);
    // Drops everything and deletes the staging folder.
    void reset();

    // 1 to 64 characters, each an ASCII letter, digit, underscore or hyphen.
    static bool isValidTransferId(const QString &transferId);

private:
    // Owns a descriptor and closes it when released.
    class FileHandle {
    public:
        FileHandle() = default;
        explicit FileHandle(int fd) : fd_(fd) {}
        FileHandle(FileHandle &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
        FileHandle &operator=(FileHandle &&other) noexcept;
        ~FileHandle() { close(); }
        int fd() const { return fd_; }
        explicit operator bool() const { return fd_ >= 0; }
        // All of `bytes` (a short write or EINTR goes on), or false.
        bool write(const QByteArray &bytes);
        void close();

    private:
        int fd_ = -1;
    };

    struct ActiveTransfer {
        QString transferId;
        quint32 windowId = 0;
        QString sanitizedName;
        std::optional<QString> mime;  // as the phone declared it; nothing decides on it
        qint64 totalBytes = 0;
        qint64 totalChunks = 0;
        qint64 nextChunkIndex = 0;
        qint64 receivedBytes = 0;
        QString transferDir;
        QString partURL;
        FileHandle fileHandle;
        FileHandle stagingFolder;   // the staging folder as verified at begin
        FileHandle transferFolder;  // the transfer folder inside it, as made at begin
    };

    void abortActive();
    void recordCompletedTransfer(const WindowCompletedTransfer &transfer);
    // Deletes one transfer folder of the staging folder, when that is still a real folder
    // of ours.
    void removeTransferFolder(const QString &transferId) const;

    // The temp root, when it is a private folder of ours (made when missing), opened
    // without following a link.
    WindowFileResult<FileHandle> openTempRoot() const;
    // The staging folder as it is now, when it is a real folder of ours; never made.
    FileHandle openStagingFolder() const;

    // Makes `name` inside the folder `parent` a real folder of ours, mode 0700, reached
    // without links, and answers it opened.
    static WindowFileResult<FileHandle> ensureSecureDirectory(int parent, const QByteArray &name);
    // Deletes `name` inside `parent` with its contents, only when it is a real folder of
    // ours; links inside are removed, never followed.
    static void safeRemoveOwnedDirectory(int parent, const QByteArray &name);

    QString stagingDir_;
    std::optional<ActiveTransfer> active_;
    std::map<QString, WindowCompletedTransfer> completedTransfers_;
    QStringList completedTransferOrder_;  // oldest first
};

}  // namespace kd
