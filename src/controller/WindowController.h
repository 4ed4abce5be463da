#pragma once
// The engine behind the phone's control of the desktop's windows. One instance, owned by
// the WindowBridge, on the main thread. This holds the session record, the callbacks the
// bridge installs and the session end; listing, capture, input and voice join it in their
// own files.

#include "controller/WindowPermissions.h"
#include "controller/WindowRestoreStateMachine.h"
#include "windows/WindowAuditLog.h"
#include "windows/WindowClientFrame.h"
#include "windows/WindowServerFrame.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

namespace kd {

class Clock;
class Desktop;

class WindowController : public QObject {
    Q_OBJECT
public:
    // `desktop` may be null (a process without one): then both permissions read as missing
    // unless overridden.
    WindowController(std::optional<QString> dataDir, QString tempRoot, Desktop *desktop, Clock &clock,
                     QObject *parent = nullptr);

    WindowRestoreStateMachine stateMachine;
    QStringList hiddenApps;

    std::function<void(const WindowServerFrame &)> onServerFrame;
    std::function<void(const std::optional<QString> &)> onActiveAppChanged;
    std::function<void(bool)> onPausedByMacChanged;

    // Replaces the permission probes (tests).
    std::function<WindowPermissions()> permissionsOverride;

    const std::optional<QString> &dataDir() const { return dataDir_; }
    // One line per ended session window; present only with a data directory.
    const std::optional<WindowAuditLog> &auditLog() const { return auditLog_; }
    const QString &tempRoot() const { return tempRoot_; }

    // Both permissions now: the override when set, else the system's checks.
    WindowPermissions permissions() const;

    // Ends the phone's window session at once, open or not, and reports a "restored" frame
    // with `reason` through onServerFrame.
    void restoreAll(const QString &reason);

    // The "state" frame for the current session.
    WindowServerFrame stateFrame(bool enabled, bool bridgeConnected, const std::optional<QString> &error) const;

    // The operations the bridge dispatches phone frames to.
    // True when work on the session may go on; ends the session when its window turned protected.
    bool enforceActiveWindowPrivacy();
    // The phone-visible window rows; never fails, problems give fewer rows or attachments.
    QCoro::Task<std::vector<MacWindowInfo>> listWindows(int thumbWidth, bool captureThumbnails);
    // "opened" when a session on the window starts, else "error". The target sizes have no effect.
    QCoro::Task<WindowServerFrame> openWindow(quint32 windowId, std::optional<int> targetWidth,
                                              std::optional<int> targetHeight, int maxFps, double quality);
    // True when it sent a first "frame" for a window just opened.
    QCoro::Task<bool> emitInitialSnapshotIfNeeded(quint32 windowId);
    // Taps, scrolls, long presses, context menus, text, keys and moves; always an "ack".
    QCoro::Task<WindowServerFrame> handleInputAsync(WindowClientFrame frame);
    WindowServerFrame handleFileBegin(const WindowClientFrame &frame);
    std::optional<WindowServerFrame> handleFileChunk(const WindowClientFrame &frame);
    WindowServerFrame handleFileEnd(const WindowClientFrame &frame);
    std::optional<WindowServerFrame> handleFileCancel(const WindowClientFrame &frame);
    WindowServerFrame handleFileOpenWith(const WindowClientFrame &frame);
    // Starts a voice command as its own task and returns at once; progress leaves as
    // "voiceStatus" frames through onServerFrame.
    void handleVoiceCommand(const WindowClientFrame &frame);
    void cancelVoiceCommand();

private:
    std::optional<QString> dataDir_;
    std::optional<WindowAuditLog> auditLog_;
    QString tempRoot_;
    Desktop *desktop_;
    Clock &clock_;
};

}  // namespace kd
