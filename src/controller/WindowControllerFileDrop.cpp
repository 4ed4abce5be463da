// The phone's file drops: each frame passes the drop gate, drives the receiver, and a
// finished file is delivered into the window (put on the pasteboard and pasted with
// Command-V after the window came forward) or, on a later request, opened with the
// window's application. Every reply is a "fileStatus" frame; nothing here waits.
#include "controller/WindowController.h"

#include "platform/Desktop.h"
#include "windows/WindowDropNames.h"
#include "windows/WindowPrivacy.h"

namespace kd {

namespace {

const QString kFocusProtected = QStringLiteral("目前焦點受安全保護，無法貼上檔案");
const QString kClipboardUnavailable = QStringLiteral("Mac 剪貼簿目前無法使用，檔案沒有貼上，請稍後再試");

WindowServerFrame fileStatus(const char *state, std::optional<quint32> windowId, const QString &transferId) {
    WindowServerFrame f;
    f.type = QStringLiteral("fileStatus");
    f.fileState = QLatin1String(state);
    f.windowId = windowId;
    f.transferId = transferId;
    return f;
}

WindowServerFrame fileError(std::optional<quint32> windowId, const QString &transferId, const QString &code,
                            const QString &message) {
    WindowServerFrame f = fileStatus("error", windowId, transferId);
    f.error = code;
    f.message = message;
    f.summary = message;
    return f;
}

WindowServerFrame fileError(std::optional<quint32> windowId, const QString &transferId,
                            const WindowFileReceiverError &e) {
    return fileError(windowId, transferId, e.code, e.message);
}

}  // namespace

QString WindowController::dropTargetBundleId(const SavedWindowGeometry &geo) const {
    if (activeWindowMeta) return activeWindowMeta->bundleId;
    if (const auto app = desk().runningApps().byPid(geo.pid); app && app->bundleId) return *app->bundleId;
    return {};
}

bool WindowController::dropMayOpenWith(const WindowCompletedTransfer &file, const QString &bundleId,
                                       const SavedWindowGeometry &geo) const {
    if (file.isDangerousExtension || WindowDropNames::isExecutableOrDangerousExtension(file.sanitizedName)) return false;
    if (WindowDropNames::isBlockedOpenWithBundleId(bundleId)) return false;
    return !isBlocked(bundleId, geo.appName, std::nullopt);
}

WindowServerFrame WindowController::handleFileBegin(const WindowClientFrame &frame) {
    const QString transferId = frame.transferId.value_or(QString());
    const auto access = validateFileDropAccess(frame.windowId, transferId);
    if (const QString *refused = std::get_if<QString>(&access))
        return fileDropAccessDeniedFrame(frame.windowId, transferId, *refused);
    const quint32 wid = std::get<FileDropAccess>(access).wid;

    if (!frame.fileName || !frame.totalBytes || !frame.totalChunks)
        return fileError(wid, transferId, QStringLiteral("invalid_file_begin"), QStringLiteral("缺少檔案傳送必要資訊"));
    const auto begun =
        fileReceiver_.begin(transferId, wid, *frame.fileName, frame.mime, *frame.totalBytes, *frame.totalChunks);
    if (!begun) return fileError(wid, transferId, begun.error());

    recordActivity();
    WindowServerFrame f = fileStatus("receiving", wid, transferId);
    f.totalBytes = *frame.totalBytes;
    return f;
}

std::optional<WindowServerFrame> WindowController::handleFileChunk(const WindowClientFrame &frame) {
    const QString transferId = frame.transferId.value_or(QString());
    const auto access = validateFileDropAccess(frame.windowId, transferId);
    if (const QString *refused = std::get_if<QString>(&access)) {
        // A transfer that can no longer reach its window stops here.
        fileReceiver_.cancelActive(transferId);
        return fileDropAccessDeniedFrame(frame.windowId, transferId, *refused);
    }
    const quint32 wid = std::get<FileDropAccess>(access).wid;

    if (!frame.chunkIndex || !frame.data) {
        fileReceiver_.cancelActive(transferId);
        return fileError(wid, transferId, QStringLiteral("invalid_chunk"), QStringLiteral("檔案分塊資料無效"));
    }
    const auto progress = fileReceiver_.appendChunk(transferId, wid, *frame.chunkIndex, *frame.data);
    if (!progress) return fileError(wid, transferId, progress.error());

    recordActivity();
    WindowServerFrame f = fileStatus("receiving", wid, transferId);
    f.bytes = progress.value().receivedBytes;
    f.totalBytes = progress.value().totalBytes;
    return f;
}

WindowServerFrame WindowController::handleFileEnd(const WindowClientFrame &frame) {
    const QString transferId = frame.transferId.value_or(QString());
    const auto access = validateFileDropAccess(frame.windowId, transferId);
    if (const QString *refused = std::get_if<QString>(&access)) {
        fileReceiver_.cancelActive(transferId);
        return fileDropAccessDeniedFrame(frame.windowId, transferId, *refused);
    }
    const FileDropAccess granted = std::get<FileDropAccess>(access);
    const SavedWindowGeometry &geo = granted.geo;
    const quint32 wid = granted.wid;

    const auto finished = fileReceiver_.finish(transferId, wid);
    if (!finished) return fileError(wid, transferId, finished.error());
    const WindowCompletedTransfer file = finished.value();

    const QRectF target = axWindowFrame(geo.pid, wid).value_or(geo.originalFrame);
    auto unsafe = [&](bool focusMustBeTheTargets) {
        return hasBlockedWindowOverlappingWindow(target, wid) || hasSystemAuthOrElevatedBlockedModal() ||
               isFocusedElementSecureOrForbidden(geo.pid, focusMustBeTheTargets);
    };
    // Nothing goes on the pasteboard for a window behind a protected one or a secure field.
    if (unsafe(false)) {
        fileReceiver_.removeCompletedTransfer(transferId);
        return fileError(wid, transferId, QStringLiteral("blocked_window_overlap"), kFocusProtected);
    }

    lastDropPasteboardChangeCount = WindowDropNames::writeDropToPasteboard(file.fileURL, file.totalBytes, *dropPasteboard);
    // A pasteboard that refused the file (its owner keeps what it holds) has nothing to
    // paste and nothing to press ⌘V for.
    if (!lastDropPasteboardChangeCount) {
        fileReceiver_.removeCompletedTransfer(transferId);
        return fileError(wid, transferId, QStringLiteral("clipboard_unavailable"), kClipboardUnavailable);
    }
    bringWindowForward(geo.pid, wid);

    // Coming forward may have changed what is in front and where the focus is.
    if (!enforceActiveWindowPrivacy() || unsafe(true)) {
        if (lastDropPasteboardChangeCount && *lastDropPasteboardChangeCount == dropPasteboard->changeCount())
            dropPasteboard->clear();
        lastDropPasteboardChangeCount.reset();
        fileReceiver_.removeCompletedTransfer(transferId);
        return fileError(wid, transferId, QStringLiteral("blocked_window_overlap"), kFocusProtected);
    }

    recordActivity();
    const bool pasted = sendSyntheticCommandV(geo.pid);
    const QString bundleId = dropTargetBundleId(geo);

    WindowServerFrame f = fileStatus("delivered", wid, transferId);
    f.bytes = file.totalBytes;
    f.totalBytes = file.totalBytes;
    f.canOpenWith = dropMayOpenWith(file, bundleId, geo);
    // The file stays on the pasteboard and kept either way, so it can be opened later.
    if (pasted) {
        f.deliveryMethod = QStringLiteral("paste");
        f.summary = QStringLiteral("已貼進「") + geo.appName + QStringLiteral("」");
    } else {
        f.deliveryMethod = QStringLiteral("clipboard_only");
        f.summary = QStringLiteral("已複製到 Mac 剪貼簿，請在「") + geo.appName + QStringLiteral("」按 ⌘V");
    }
    return f;
}

std::optional<WindowServerFrame> WindowController::handleFileCancel(const WindowClientFrame &frame) {
    if (frame.transferId && !WindowFileReceiver::isValidTransferId(*frame.transferId))
        return fileError(frame.windowId, QString(), QStringLiteral("invalid_transfer_id"),
                         QStringLiteral("檔案傳送識別碼無效"));
    const QString transferId = frame.transferId.value_or(QString());
    const auto access = validateFileDropAccess(frame.windowId, transferId);
    if (const QString *refused = std::get_if<QString>(&access))
        return fileDropAccessDeniedFrame(frame.windowId, transferId, *refused);
    const quint32 wid = std::get<FileDropAccess>(access).wid;

    const auto cancelled = fileReceiver_.cancelActive(frame.transferId);
    const auto reported = cancelled ? cancelled : frame.transferId;
    // Nothing named and nothing under way: nothing to say.
    if (!reported) return std::nullopt;
    WindowServerFrame f = fileStatus("cancelled", wid, *reported);
    f.summary = QStringLiteral("已取消傳送");
    return f;
}

WindowServerFrame WindowController::handleFileOpenWith(const WindowClientFrame &frame) {
    const QString transferId = frame.transferId.value_or(QString());
    const auto access = validateFileDropAccess(frame.windowId, transferId);
    if (const QString *refused = std::get_if<QString>(&access))
        return fileDropAccessDeniedFrame(frame.windowId, transferId, *refused);
    const FileDropAccess granted = std::get<FileDropAccess>(access);
    const SavedWindowGeometry &geo = granted.geo;
    const quint32 wid = granted.wid;

    const auto file = fileReceiver_.completedTransfer(transferId, wid);
    if (!file)
        return fileError(wid, transferId, QStringLiteral("file_not_found"), QStringLiteral("暫存檔案已清除，請重新傳送"));
    if (file->isDangerousExtension || WindowDropNames::isExecutableOrDangerousExtension(file->sanitizedName))
        return fileError(wid, transferId, QStringLiteral("dangerous_file_type"),
                         QStringLiteral("基於安全考量，無法直接開啟這類檔案"));
    const QString bundleId = dropTargetBundleId(geo);
    if (!dropMayOpenWith(*file, bundleId, geo))
        return fileError(wid, transferId, QStringLiteral("blocked_target_app"),
                         QStringLiteral("基於安全考量，不支援直接用「") + geo.appName + QStringLiteral("」開啟檔案"));

    recordActivity();
    const auto failed = fileError(wid, transferId, QStringLiteral("open_with_failed"),
                                  QStringLiteral("無法用「") + geo.appName + QStringLiteral("」開啟這個檔案"));
    if (openWithApplicationHandler) {
        if (!openWithApplicationHandler(file->fileURL, bundleId, geo.pid)) return failed;
    } else {
        std::optional<QString> appPath;
        if (const auto app = desk().runningApps().byPid(geo.pid); app && !app->bundlePath.isEmpty())
            appPath = app->bundlePath;
        else
            appPath = desk().workspace().applicationPath(bundleId);
        if (!appPath || appPath->isEmpty()) return failed;
        // The outcome is not observed: "delivered" means the request was made.
        (void)desk().workspace().openFileWithApplication(file->fileURL, *appPath);
    }

    WindowServerFrame f = fileStatus("delivered", wid, transferId);
    f.deliveryMethod = QStringLiteral("open_with");
    f.summary = QStringLiteral("已用「") + geo.appName + QStringLiteral("」打開");
    f.canOpenWith = true;
    f.bytes = file->totalBytes;
    f.totalBytes = file->totalBytes;
    return f;
}

}  // namespace kd
