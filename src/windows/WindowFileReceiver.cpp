#include "windows/WindowFileReceiver.h"

#include "base/PrivateFiles.h"
#include "base/TreeRemoval.h"
#include "windows/WindowDropNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace kd {

namespace {

WindowFileReceiverError failure(const char *code, const char *message) {
    return {QString::fromUtf8(code), QString::fromUtf8(message)};
}

const char *const kFolderRefused = "暫存目錄安全性檢查未通過，已拒絕寫入";
const char *const kCannotCreatePart = "無法建立暫存檔";
const char *const kFinishRefused = "暫存檔案安全性檢查未通過，已拒絕完成";
const char *const kFinalRefused = "暫存檔案安全性檢查未通過";

WindowFileReceiverError noActiveTransfer() { return failure("no_active_transfer", "找不到對應的檔案傳送工作"); }

QByteArray native(const QString &path) { return QFile::encodeName(path); }

uid_t currentUser() { return ::geteuid(); }

std::optional<struct stat> lstatOf(const QString &path) {
    struct stat st {};
    if (path.isEmpty() || ::lstat(native(path).constData(), &st) != 0) return std::nullopt;
    return st;
}

// The entry `name` of the open folder `dir`, never following a link.
std::optional<struct stat> statAt(int dir, const QByteArray &name) {
    struct stat st {};
    if (dir < 0 || ::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

std::optional<struct stat> statOf(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    return st;
}

bool sameFile(const std::optional<struct stat> &a, const std::optional<struct stat> &b) {
    return a && b && a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

// A real folder, not a link, owned by this user.
bool isOwnedDir(const std::optional<struct stat> &st) {
    return st && S_ISDIR(st->st_mode) && st->st_uid == currentUser();
}

bool isOwnedRegularFile(const std::optional<struct stat> &st) {
    return st && S_ISREG(st->st_mode) && st->st_uid == currentUser();
}

int retrying(const std::function<int()> &call) {
    int fd;
    do {
        fd = call();
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int openFolderAt(int dir, const QByteArray &name) {
    return retrying([&] { return ::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
}

int openFolder(const QString &path) {
    const QByteArray p = native(path);
    return retrying([&] { return ::open(p.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
}

std::optional<QString> resolvedPath(const QString &path) {
    char *r = ::realpath(native(path).constData(), nullptr);
    if (!r) return std::nullopt;
    const QString out = QFile::decodeName(r);
    std::free(r);
    return out;
}

bool liesInside(const QString &resolvedChild, const QString &resolvedRoot) {
    return resolvedChild.startsWith(resolvedRoot + QLatin1Char('/'));
}

QString parentOf(const QString &path) { return QFileInfo(path).path(); }

QByteArray partName(const QString &transferId) { return "." + transferId.toLatin1() + ".upload.part"; }

// Standard Base64 with its padding and nothing else: no line breaks, no blanks, no URL
// alphabet. The size is known before anything is decoded, so an oversized chunk is never
// held in memory.
struct DecodedChunk {
    enum class Status { ok, invalid, tooLarge } status = Status::invalid;
    QByteArray bytes;
};

int sextet(char16_t c) {
    if (c >= u'A' && c <= u'Z') return c - u'A';
    if (c >= u'a' && c <= u'z') return c - u'a' + 26;
    if (c >= u'0' && c <= u'9') return c - u'0' + 52;
    if (c == u'+') return 62;
    if (c == u'/') return 63;
    return -1;
}

DecodedChunk decodeBase64Strictly(const QString &text, qint64 maxBytes) {
    const qsizetype n = text.size();
    if (n % 4 != 0) return {};
    // At most two '=', only at the very end; any other '=' fails as outside the alphabet.
    qsizetype padding = 0;
    if (n >= 1 && text.at(n - 1) == QLatin1Char('=')) {
        padding = 1;
        if (text.at(n - 2) == QLatin1Char('=')) padding = 2;
    }
    const qsizetype dataChars = n - padding;
    for (qsizetype i = 0; i < dataChars; ++i)
        if (sextet(text.at(i).unicode()) < 0) return {};

    const qint64 length = qint64(n / 4) * 3 - padding;
    if (length > maxBytes) return {DecodedChunk::Status::tooLarge, {}};

    QByteArray out;
    out.reserve(length);
    quint32 bits = 0;
    int held = 0;
    for (qsizetype i = 0; i < dataChars; ++i) {
        bits = (bits << 6) | quint32(sextet(text.at(i).unicode()));
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.append(char((bits >> held) & 0xFF));
        }
    }
    return {DecodedChunk::Status::ok, out};
}

}  // namespace

// --- the part file's handle ---------------------------------------------------------------

WindowFileReceiver::FileHandle &WindowFileReceiver::FileHandle::operator=(FileHandle &&other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool WindowFileReceiver::FileHandle::write(const QByteArray &bytes) {
    return fd_ >= 0 && files::writeAll(fd_, bytes);
}

void WindowFileReceiver::FileHandle::close() {
    if (fd_ >= 0) (void)::close(std::exchange(fd_, -1));
}

// --- the receiver ---------------------------------------------------------------------------

WindowFileReceiver::WindowFileReceiver(const QString &tempRoot) {
    // An empty root must not turn into a folder at "/".
    if (!tempRoot.isEmpty() && QDir::isAbsolutePath(tempRoot))
        stagingDir_ = QDir::cleanPath(tempRoot) + QLatin1Char('/') + stagingFolderName;
}

WindowFileReceiver::~WindowFileReceiver() = default;

bool WindowFileReceiver::isValidTransferId(const QString &transferId) {
    if (transferId.isEmpty() || transferId.size() > maxTransferIdLength) return false;
    return std::all_of(transferId.begin(), transferId.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' ||
               u == u'-';
    });
}

WindowFileResult<WindowFileReceiver::FileHandle> WindowFileReceiver::ensureSecureDirectory(int parent,
                                                                                          const QByteArray &name) {
    if (parent < 0 || ::mkdirat(parent, name.constData(), 0700) != 0) {
        if (parent < 0 || errno != EEXIST) return failure("stage_io_error", "無法建立暫存目錄");
    }

    const auto seen = statAt(parent, name);
    if (!seen) return failure("stage_io_error", "無法驗證暫存目錄");
    if (!isOwnedDir(seen)) return failure("staging_symlink_blocked", kFolderRefused);

    FileHandle folder(openFolderAt(parent, name));
    if (!folder) return failure("staging_symlink_blocked", kFolderRefused);
    // The folder opened must be the one examined, not something swapped in meanwhile.
    const auto opened = statOf(folder.fd());
    if (!isOwnedDir(opened) || !sameFile(opened, seen)) return failure("staging_symlink_blocked", kFolderRefused);
    if (::fchmod(folder.fd(), 0700) != 0) return failure("stage_io_error", "無法設定暫存目錄權限");
    return folder;
}

void WindowFileReceiver::safeRemoveOwnedDirectory(int parent, const QByteArray &name) {
    // Only a folder of ours: a link or a file in its place is not what we made.
    if (parent >= 0 && isOwnedDir(statAt(parent, name))) files::removeTreeAt(parent, name);
}

WindowFileResult<WindowFileReceiver::FileHandle> WindowFileReceiver::openTempRoot() const {
    if (stagingDir_.isEmpty()) return failure("stage_io_error", "無法建立暫存目錄");
    const QString root = parentOf(stagingDir_);
    // A missing root is made private; whether that worked shows below.
    if (!lstatOf(root)) (void)files::makeDirs(root);
    const auto seen = lstatOf(root);
    if (!seen) return failure("stage_io_error", "無法建立暫存目錄");
    // Whoever made it, it must be ours alone: in a folder others may write, they could
    // block drops or move our folders under our feet.
    if (!files::checkPrivateDir(root)) return failure("staging_symlink_blocked", kFolderRefused);
    FileHandle folder(openFolder(root));
    const auto opened = statOf(folder.fd());
    if (!folder || !isOwnedDir(opened) || (opened->st_mode & 077) != 0 || !sameFile(opened, seen))
        return failure("staging_symlink_blocked", kFolderRefused);
    return folder;
}

WindowFileReceiver::FileHandle WindowFileReceiver::openStagingFolder() const {
    if (stagingDir_.isEmpty()) return {};
    FileHandle root(openFolder(parentOf(stagingDir_)));
    if (!root) return {};
    const QByteArray name = native(stagingFolderName);
    const auto seen = statAt(root.fd(), name);
    if (!isOwnedDir(seen)) return {};
    FileHandle staging(openFolderAt(root.fd(), name));
    if (!sameFile(statOf(staging.fd()), seen)) return {};
    return staging;
}

void WindowFileReceiver::removeTransferFolder(const QString &transferId) const {
    const FileHandle staging = openStagingFolder();
    safeRemoveOwnedDirectory(staging.fd(), transferId.toLatin1());
}

WindowFileResult<QString> WindowFileReceiver::begin(const QString &transferId, quint32 windowId,
                                                    const QString &rawFileName, const std::optional<QString> &mime,
                                                    qint64 totalBytes, qint64 totalChunks) {
    if (!isValidTransferId(transferId)) return failure("invalid_transfer_id", "檔案傳送識別碼無效");
    if (active_) return failure("upload_in_progress", "已有檔案正在傳送，請等完成或先取消");
    if (totalBytes < 1 || totalBytes > maxTotalBytes) return failure("file_too_large", "檔案超過 35 MB 上限或大小無效");
    if (totalChunks < 1 || totalChunks > maxTotalChunks) return failure("too_many_chunks", "檔案分塊數量超過上限");

    const QString name = WindowDropNames::sanitizeFileName(rawFileName);
    if (WindowDropNames::isExecutableOrDangerousExtension(rawFileName) ||
        WindowDropNames::isExecutableOrDangerousExtension(name))
        return failure("dangerous_file_type", "基於安全考量，無法傳送可執行檔、指令稿或安裝檔");

    auto root = openTempRoot();
    if (!root) return root.error();
    auto staging = ensureSecureDirectory(root.value().fd(), native(stagingFolderName));
    if (!staging) return staging.error();
    root.value().close();
    FileHandle stagingFolder = std::move(staging.value());

    // Valid ids are plain ASCII: the same bytes on disk as in the path.
    const QByteArray id = transferId.toLatin1();
    if (const auto st = statAt(stagingFolder.fd(), id)) {
        if (!isOwnedDir(st)) return failure("staging_symlink_blocked", kFolderRefused);
        // Left from an earlier transfer with this id, kept or not.
        safeRemoveOwnedDirectory(stagingFolder.fd(), id);
    }
    auto transfer = ensureSecureDirectory(stagingFolder.fd(), id);
    if (!transfer) return transfer.error();
    FileHandle transferFolder = std::move(transfer.value());

    const QByteArray part = partName(transferId);
    FileHandle handle(retrying([&] {
        return ::openat(transferFolder.fd(), part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
    }));
    if (!handle) {
        const int err = errno;
        transferFolder.close();
        safeRemoveOwnedDirectory(stagingFolder.fd(), id);
        return failure(err == ELOOP ? "staging_symlink_blocked" : "stage_create_failed", kCannotCreatePart);
    }
    if (::fchmod(handle.fd(), 0600) != 0) {
        handle.close();
        transferFolder.close();
        safeRemoveOwnedDirectory(stagingFolder.fd(), id);
        return failure("stage_create_failed", "無法設定暫存檔權限");
    }

    const QString transferDir = stagingDir_ + QLatin1Char('/') + transferId;
    active_.emplace(ActiveTransfer{transferId, windowId, name, mime, totalBytes, totalChunks, 0, 0, transferDir,
                                   transferDir + QLatin1Char('/') + QString::fromLatin1(part), std::move(handle),
                                   std::move(stagingFolder), std::move(transferFolder)});
    return name;
}

WindowFileResult<WindowFileChunkProgress> WindowFileReceiver::appendChunk(const QString &transferId,
                                                                          quint32 windowId, qint64 chunkIndex,
                                                                          const QString &base64Data) {
    if (!active_ || active_->transferId != transferId || active_->windowId != windowId) return noActiveTransfer();
    ActiveTransfer &a = *active_;

    // Repeats, gaps and extra chunks alike.
    if (chunkIndex != a.nextChunkIndex || chunkIndex >= a.totalChunks) {
        abortActive();
        return failure("chunk_out_of_order", "檔案分塊順序錯誤，已中止傳送");
    }

    const DecodedChunk chunk = decodeBase64Strictly(base64Data, maxChunkBytes);
    if (chunk.status == DecodedChunk::Status::invalid) {
        abortActive();
        return failure("invalid_chunk_encoding", "檔案內容解碼失敗");
    }
    if (chunk.status == DecodedChunk::Status::tooLarge) {
        abortActive();
        return failure("chunk_too_large", "單一分塊超過上限");
    }

    const qint64 length = chunk.bytes.size();
    if (a.receivedBytes + length > std::min(a.totalBytes, maxTotalBytes)) {
        abortActive();
        return failure("byte_limit_exceeded", "檔案實際大小超過宣告上限");
    }
    if (!a.fileHandle.write(chunk.bytes)) {
        abortActive();
        return failure("stage_write_failed", "寫入暫存檔失敗");
    }

    a.receivedBytes += length;
    a.nextChunkIndex += 1;
    return WindowFileChunkProgress{a.transferId, a.receivedBytes, a.totalBytes, a.nextChunkIndex, a.totalChunks};
}

WindowFileResult<WindowCompletedTransfer> WindowFileReceiver::finish(const QString &transferId, quint32 windowId) {
    if (!active_ || active_->transferId != transferId || active_->windowId != windowId) return noActiveTransfer();

    // Idle from here on, whatever follows.
    ActiveTransfer a = std::move(*active_);
    active_.reset();
    a.fileHandle.close();
    const QByteArray id = a.transferId.toLatin1();
    const int staging = a.stagingFolder.fd();
    const int folder = a.transferFolder.fd();
    auto refuse = [&](WindowFileReceiverError e) {
        a.transferFolder.close();
        safeRemoveOwnedDirectory(staging, id);
        return e;
    };
    // The staging folder still at its path and the transfer folder still in it: the very
    // folders begin verified.
    auto inPlace = [&] {
        return isOwnedDir(statOf(staging)) && sameFile(lstatOf(stagingDir_), statOf(staging)) &&
               isOwnedDir(statOf(folder)) && sameFile(statAt(staging, id), statOf(folder));
    };

    if (a.nextChunkIndex != a.totalChunks || a.receivedBytes != a.totalBytes)
        return refuse(failure("incomplete_transfer", "檔案傳送不完整，請再試一次"));

    const QByteArray part = partName(a.transferId);
    if (!inPlace() || !isOwnedRegularFile(statAt(folder, part))) return refuse(failure("staging_symlink_blocked", kFinishRefused));

    const QByteArray finalName = native(a.sanitizedName);
    if (const auto st = statAt(folder, finalName); st && S_ISLNK(st->st_mode))
        return refuse(failure("staging_symlink_blocked", kFinishRefused));
    if (::renameat(folder, part.constData(), folder, finalName.constData()) != 0)
        return refuse(failure("stage_finalize_failed", "無法完成檔案暫存"));

    bool finalOk = false;
    const int fd = retrying([&] { return ::openat(folder, finalName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd >= 0) {
        finalOk = isOwnedRegularFile(statOf(fd)) && ::fchmod(fd, 0600) == 0;
        ::close(fd);
    }
    if (!finalOk || !inPlace()) return refuse(failure("staging_symlink_blocked", kFinalRefused));

    const WindowCompletedTransfer done{a.transferId,    a.windowId,     a.transferDir + QLatin1Char('/') + a.sanitizedName,
                                       a.sanitizedName, a.receivedBytes,
                                       WindowDropNames::isExecutableOrDangerousExtension(a.sanitizedName)};
    recordCompletedTransfer(done);
    return done;
}

std::optional<QString> WindowFileReceiver::cancelActive(const std::optional<QString> &transferId) {
    if (!active_) return std::nullopt;
    if (transferId && !transferId->isEmpty() && *transferId != active_->transferId) return std::nullopt;
    const QString cancelled = active_->transferId;
    abortActive();
    return cancelled;
}

void WindowFileReceiver::abortActive() {
    if (!active_) return;
    ActiveTransfer a = std::move(*active_);
    active_.reset();
    a.fileHandle.close();
    a.transferFolder.close();
    safeRemoveOwnedDirectory(a.stagingFolder.fd(), a.transferId.toLatin1());
}

void WindowFileReceiver::recordCompletedTransfer(const WindowCompletedTransfer &transfer) {
    completedTransfers_.insert_or_assign(transfer.transferId, transfer);
    completedTransferOrder_.removeAll(transfer.transferId);
    completedTransferOrder_.append(transfer.transferId);
    while (completedTransferOrder_.size() > maxCompletedTransfers) {
        const QString oldest = completedTransferOrder_.takeFirst();
        const auto it = completedTransfers_.find(oldest);
        if (it == completedTransfers_.end()) continue;
        completedTransfers_.erase(it);
        removeTransferFolder(oldest);
    }
}

std::optional<WindowCompletedTransfer> WindowFileReceiver::completedTransfer(const QString &transferId,
                                                                             quint32 windowId) {
    if (!isValidTransferId(transferId)) return std::nullopt;
    const auto it = completedTransfers_.find(transferId);
    if (it == completedTransfers_.end()) return std::nullopt;
    if (it->second.windowId != windowId) return std::nullopt;

    const WindowCompletedTransfer kept = it->second;
    const auto resolvedStaging = resolvedPath(stagingDir_);
    const auto resolvedFile = resolvedPath(kept.fileURL);
    if (isOwnedDir(lstatOf(stagingDir_)) && isOwnedDir(lstatOf(parentOf(kept.fileURL))) &&
        isOwnedRegularFile(lstatOf(kept.fileURL)) && resolvedStaging && resolvedFile &&
        liesInside(*resolvedFile, *resolvedStaging))
        return kept;

    completedTransfers_.erase(it);
    completedTransferOrder_.removeAll(transferId);
    return std::nullopt;
}

void WindowFileReceiver::removeCompletedTransfer(const QString &transferId) {
    completedTransferOrder_.removeAll(transferId);
    const auto it = completedTransfers_.find(transferId);
    if (it == completedTransfers_.end()) return;
    completedTransfers_.erase(it);
    removeTransferFolder(transferId);
}

void WindowFileReceiver::reset() {
    abortActive();
    completedTransfers_.clear();
    completedTransferOrder_.clear();
    if (stagingDir_.isEmpty()) return;
    const FileHandle root(openFolder(parentOf(stagingDir_)));
    safeRemoveOwnedDirectory(root.fd(), native(stagingFolderName));
}

}  // namespace kd
