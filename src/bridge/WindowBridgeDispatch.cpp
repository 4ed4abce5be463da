// What the bridge does with each message of the service: the window-control settings, a
// phone coming and going, and the phone's frames, routed to the controller. Replies leave
// as "server" envelopes to the session the frame came with.

#include "bridge/WindowBridge.h"

#include "base/Clock.h"
#include "windows/WindowProtocol.h"

#include <algorithm>
#include <limits>

namespace kd {

namespace {

const QString kSettings = QStringLiteral("settings");
const QString kPhoneConnected = QStringLiteral("phone_connected");
const QString kPhoneDisconnected = QStringLiteral("phone_disconnected");
const QString kClient = QStringLiteral("client");

// The phone's own numbers, clamped into what the controller takes.
int clampedInt(qint64 v) {
    return int(std::clamp<qint64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool isInput(const QString &type) {
    static const QStringList inputs = {QStringLiteral("tap"),         QStringLiteral("scroll"),
                                       QStringLiteral("longPress"),   QStringLiteral("contextMenu"),
                                       QStringLiteral("text"),        QStringLiteral("key"),
                                       QStringLiteral("move")};
    return inputs.contains(type);
}

}  // namespace

QCoro::Task<> WindowBridge::handleInbound(QByteArray bytes) {
    const std::optional<BridgeOutboundMessage> message = WindowProtocol::decode<BridgeOutboundMessage>(bytes);
    // A message that does not read whole is dropped without an answer.
    if (!message) co_return;
    if (message->t == kSettings) {
        handleSettings(*message);
    } else if (message->t == kPhoneConnected) {
        handlePhoneConnected(*message);
    } else if (message->t == kPhoneDisconnected) {
        handlePhoneDisconnected(*message);
    } else if (message->t == kClient) {
        if (!message->frame) co_return;
        // The frame's own session, else the one in force; adopted without a check.
        std::optional<QString> sessionId = message->sessionId ? message->sessionId : activeSessionId_;
        activeSessionId_ = sessionId;
        co_await handleClientFrame(*message->frame, std::move(sessionId));
    }
    // Any other kind is not for the hub.
}

void WindowBridge::handleSettings(const BridgeOutboundMessage &message) {
    assign(enabled_, message.enabled.value_or(false), &WindowBridge::enabledChanged);
    QStringList hidden;
    for (const QString &app : message.hiddenApps.value_or(std::vector<QString>{})) hidden.append(app);
    controller_->hiddenApps = hidden;
    // A newly hidden app may be the one the phone watches.
    controller_->enforceActiveWindowPrivacy();
    if (!enabled_) {
        controller_->restoreAll(QStringLiteral("disabled"));
        sendServerFrame(controller_->stateFrame(false, true, std::nullopt), activeSessionId_);
        setActivePhoneName(std::nullopt);
        activeSessionId_.reset();
        setPausedByMac(false);
    }
    sendMeta(std::nullopt);
}

void WindowBridge::handlePhoneConnected(const BridgeOutboundMessage &message) {
    activeSessionId_ = message.sessionId;
    setActivePhoneName(message.deviceName.value_or(QStringLiteral("iPhone")));
    // A phone coming ends a pause that a takeover left.
    setPausedByMac(false);
    controller_->stateMachine.pausedByMac = false;
    refreshPermissions();
    sendServerFrame(controller_->stateFrame(enabled_, true, std::nullopt), message.sessionId);
}

void WindowBridge::handlePhoneDisconnected(const BridgeOutboundMessage &message) {
    // Only the phone in session, or any when none is: another session's goodbye, or one
    // that names no session while one is active, changes nothing.
    if (activeSessionId_ && message.sessionId != activeSessionId_) return;
    controller_->restoreAll(message.reason.value_or(QStringLiteral("phone_disconnected")));
    setActivePhoneName(std::nullopt);
    activeSessionId_.reset();
    setPausedByMac(false);
}

void WindowBridge::copyPause() { setPausedByMac(controller_->stateMachine.pausedByMac); }

QCoro::Task<> WindowBridge::handleClientFrame(WindowClientFrame frame, std::optional<QString> sessionId) {
    QPointer<WindowBridge> self(this);
    const auto reply = [&](const WindowServerFrame &f) { sendServerFrame(f, sessionId); };
    if (!enabled_) {
        // Off: every frame, whatever its type, gets only this; the permissions stay unprobed.
        reply(controller_->stateFrame(false, true, std::nullopt));
        co_return;
    }
    const bool changed = refreshPermissions();
    const QString &type = frame.type;

    if (type == QStringLiteral("ping")) {
        WindowServerFrame pong;
        pong.type = QStringLiteral("pong");
        pong.seq = frame.seq;
        pong.sentAtMs = frame.sentAtMs;
        pong.hubAtMs = clock_.wallMs();
        reply(pong);
    } else if (type == QStringLiteral("list")) {
        if (changed) reply(controller_->stateFrame(enabled_, true, std::nullopt));
        const int thumbWidth = clampedInt(frame.thumbWidth.value_or(WindowClientFrame::defaultThumbWidth));
        std::vector<MacWindowInfo> rows = co_await controller_->listWindows(thumbWidth, true);
        if (!self) co_return;
        sendMeta(qint64(rows.size()));
        WindowServerFrame windows;
        windows.type = QStringLiteral("windows");
        windows.windows = std::move(rows);
        windows.atMs = clock_.wallMs();
        reply(windows);
    } else if (type == QStringLiteral("open")) {
        // Without a window there is nothing to open, and nothing is answered.
        if (!frame.windowId) co_return;
        const quint32 requested = *frame.windowId;
        const int maxFps = clampedInt(frame.maxFps.value_or(WindowClientFrame::defaultMaxFps));
        const double quality = frame.quality.value_or(WindowClientFrame::defaultQuality);
        const std::optional<WindowServerFrame> opened =
            co_await controller_->openWindow(requested, std::nullopt, std::nullopt, maxFps, quality);
        if (!self) co_return;
        copyPause();
        // No answer: the session ended while it opened, and its ending was told.
        if (!opened) co_return;
        reply(*opened);
        if (opened->type == QStringLiteral("opened")) {
            // Its frame leaves through onServerFrame.
            co_await controller_->emitInitialSnapshotIfNeeded(opened->windowId.value_or(requested));
        }
    } else if (type == QStringLiteral("close") || type == QStringLiteral("restore")) {
        // "restored" leaves from inside restoreAll.
        controller_->restoreAll(type);
        setPausedByMac(false);
    } else if (isInput(type)) {
        const WindowServerFrame ack = co_await controller_->handleInputAsync(frame);
        if (!self) co_return;
        copyPause();
        // A pointer move is told only when it failed.
        if (type != QStringLiteral("move") || ack.ok == false) reply(ack);
    } else if (type == QStringLiteral("fileBegin")) {
        const WindowServerFrame status = controller_->handleFileBegin(frame);
        copyPause();
        reply(status);
    } else if (type == QStringLiteral("fileChunk")) {
        if (const std::optional<WindowServerFrame> status = controller_->handleFileChunk(frame)) {
            copyPause();
            reply(*status);
        }
    } else if (type == QStringLiteral("fileEnd")) {
        const WindowServerFrame status = controller_->handleFileEnd(frame);
        copyPause();
        reply(status);
    } else if (type == QStringLiteral("fileCancel")) {
        if (const std::optional<WindowServerFrame> status = controller_->handleFileCancel(frame)) reply(*status);
    } else if (type == QStringLiteral("fileOpenWith")) {
        const WindowServerFrame status = controller_->handleFileOpenWith(frame);
        copyPause();
        reply(status);
    } else if (type == QStringLiteral("voiceCommand")) {
        // Runs as its own task; the channel goes on at once.
        controller_->handleVoiceCommand(frame);
    } else if (type == QStringLiteral("voiceCancel")) {
        controller_->cancelVoiceCommand();
    } else {
        WindowServerFrame error;
        error.type = QStringLiteral("error");
        error.code = QStringLiteral("unknown_frame");
        error.message = QStringLiteral("不支援的操作");
        reply(error);
    }
}

}  // namespace kd
