#pragma once
// The engine behind the phone's control of the desktop's windows. One instance, owned by
// the WindowBridge, on the main thread; every member runs there unless it says otherwise.
//
// The class is split into files by concern: construction, the "state" frame and the
// permissions (WindowController.cpp); the session ends and their clean-ups
// (WindowControllerSession.cpp); listing (WindowControllerListing.cpp); the accessibility
// lookups (WindowControllerAXLookup.cpp); activation (WindowControllerActivation.cpp);
// opening a session (WindowControllerOpen.cpp); the capture stream
// (WindowControllerStream.cpp); the first still frame (WindowControllerSnapshot.cpp); the
// takeover monitor and the idle watch (WindowControllerTakeover.cpp); bringing a window
// forward for input (WindowControllerFocus.cpp); the safety checks before every input
// (WindowControllerSafety.cpp); input routing, pointer actions and scrolls
// (WindowControllerInput.cpp); keys and Command-V (WindowControllerKeys.cpp);
// paste-based typing (WindowControllerTyping.cpp); file-drop delivery
// (WindowControllerFileDrop.cpp); voice command entry (WindowControllerVoice.cpp) and the
// window's picture for a voice command (WindowControllerVoiceSnapshot.cpp).
//
// Fields are public, as the session record is: the bridge and the voice pipeline read them.

#include "base/DetachedTasks.h"
#include "base/TaskHandle.h"
#include "controller/CaptureQueue.h"
#include "controller/HIDMouseJitterFilter.h"
#include "controller/SkydiveControlling.h"
#include "controller/VoicePipeline.h"
#include "controller/WindowFrameEncoder.h"
#include "controller/WindowInputResult.h"
#include "controller/WindowInputWaiter.h"
#include "controller/WindowPermissions.h"
#include "controller/WindowRestoreStateMachine.h"
#include "platform/Accessibility.h"
#include "platform/Capture.h"
#include "platform/InputMonitor.h"
#include "platform/Pasteboard.h"
#include "windows/AXWindowCandidate.h"
#include "windows/WindowAuditLog.h"
#include "windows/WindowClientFrame.h"
#include "windows/WindowFileReceiver.h"
#include "windows/WindowServerFrame.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>
#include <vector>

namespace kd {

class CapturedImageSlot;
class Clock;
class Desktop;
class EmptyDesktop;

// What a file frame may act on: the session's record and its window.
struct FileDropAccess {
    SavedWindowGeometry geo;
    quint32 wid = 0;
};

class WindowController : public QObject {
    Q_OBJECT
public:
    // `desktop` may be null (a process without one): then the controller acts on an empty
    // desktop, where both permissions read as missing unless overridden.
    WindowController(std::optional<QString> dataDir, QString tempRoot, Desktop *desktop, Clock &clock,
                     QObject *parent = nullptr);
    // Removes the takeover monitor; stops the idle watch and the voice command so that they
    // do not outlive us.
    ~WindowController() override;

    // --- the session record and the bridge's settings ------------------------------------
    WindowRestoreStateMachine stateMachine;
    // One line per ended session window; present only with a data directory.
    const std::optional<WindowAuditLog> &auditLog() const { return auditLog_; }
    WindowFileReceiver &fileReceiver() { return fileReceiver_; }
    const std::optional<QString> &dataDir() const { return dataDir_; }
    const QString &tempRoot() const { return tempRoot_; }
    // The apps the user hid from the phone; passed to every privacy check.
    QStringList hiddenApps;

    // Receives every frame the controller sends on its own: "frame", "restored", "state",
    // "error", "voiceStatus".
    std::function<void(const WindowServerFrame &)> onServerFrame;
    // The session window's app name when a session opens; nothing at every session end.
    std::function<void(const std::optional<QString> &)> onActiveAppChanged;
    // True when the desktop's own user takes over.
    std::function<void(bool)> onPausedByMacChanged;

    // --- pasteboards ---------------------------------------------------------------------
    Pasteboard *dropPasteboard;    // where dropped files go; the general pasteboard
    std::optional<qint64> lastDropPasteboardChangeCount;  // right after the last drop write
    Pasteboard *typingPasteboard;  // paste-based typing's; the general pasteboard

    // --- replaceable collaborators -------------------------------------------------------
    // Each replaces one built-in path and is empty in the app; empty means built in.
    std::function<QCoro::Task<bool>(qint32 pid, quint32 windowId)> windowActivatorOverride;
    std::function<std::optional<qint32>()> frontmostPidProvider;
    std::function<bool(QPointF point, quint32 tag)> syntheticMouseMovePoster;
    std::function<bool(QPointF point, int clickNumber, quint32 tag)> syntheticClickPoster;
    std::function<bool(QPointF point, qint32 vertical, qint32 horizontal, quint32 tag)> syntheticScrollPoster;
    std::function<bool(qint32 pid, quint16 keyCode, quint64 flags, bool keyDown, quint32 tag)>
        syntheticShortcutKeyPoster;
    std::function<bool(qint32 pid, quint32 tag)> syntheticPastePoster;
    std::function<bool(qint32 pid, quint32 tag)> syntheticTypingCommandVPoster;

    // --- stored delays -------------------------------------------------------------------
    quint64 typingPasteDrainDelayNs = 45'000'000;
    quint64 typingPasteRestoreDelayNs = 350'000'000;

    std::function<bool(const QString &fileUrl, const QString &app, qint32 pid)> openWithApplicationHandler;
    // Replaces the permission probes.
    std::function<WindowPermissions()> permissionsOverride;
    std::function<std::optional<QString>(qint32 pid, quint32 windowId)> liveWindowTitleProvider;

    // --- voice ---------------------------------------------------------------------------
    // The Skydive hand-off; one that does nothing until the voice pipeline gives its own.
    std::shared_ptr<SkydiveControlling> skydiveBridge;
    bool preferSkydive = false;
    // Where accepted voice commands go; without one a command ends after "thinking".
    std::shared_ptr<VoicePipeline> voicePipeline;

    std::function<std::vector<AXWindowCandidate>(qint32 pid, quint32 windowId, QRectF frame)> axCandidatesProvider;
    std::function<std::optional<AXWindowCandidate>(qint32 pid, QPointF point)> axElementAtPointProvider;
    std::function<std::optional<AXWindowCandidate>(qint32 pid)> axFocusedElementProvider;
    std::function<std::optional<std::pair<qint32, std::optional<AXWindowCandidate>>>()> axSystemFocusedElementProvider;
    std::function<QCoro::Task<std::optional<QByteArray>>(quint32 windowId)> voiceSnapshotProvider;
    std::function<bool(QPointF point, quint32 windowId)> blockedWindowOverlapProvider;
    // Replaces the window list of the system-dialog check.
    std::function<std::vector<SkydiveOnScreenWindow>()> visibleOnScreenWindowsProvider;
    std::function<QCoro::Task<std::vector<MacWindowInfo>>()> listWindowsOverride;
    std::function<QCoro::Task<std::optional<MacWindowInfo>>(MacWindowInfo row)> activateWindowHandler;
    std::function<std::optional<QRectF>(qint32 pid, quint32 windowId)> axWindowFrameProvider;
    std::function<QCoro::Task<void>(quint32 windowId, int width, int height, int maxFps)> startStreamOverride;
    std::function<QCoro::Task<std::optional<QImage>>(quint32 windowId)> initialSnapshotProvider;

    quint64 initialSnapshotRetryDelayNs = 180'000'000;

    // --- the capture stream --------------------------------------------------------------
    std::shared_ptr<CaptureStream> activeStream;
    std::shared_ptr<CapturedImageSlot> activeSink;  // where its samples wait
    std::optional<quint32> activeContentFilter;     // the one window it shows
    std::optional<CaptureConfig> activeStreamConfig;
    std::optional<MacWindowInfo> activeWindowMeta;  // the session window's list row
    quint64 lastFrameHash = 0;                      // of the last image past the duplicate check
    std::map<QString, QString> appIconCache;        // icon key -> Base64 icon; only grows
    qint64 frameSeq = 0;                            // "frame" frames sent in the session
    std::optional<qint64> pendingEchoInputSeq;      // echoed once by the next "frame"
    std::optional<qint64> pendingEchoSentAtMs;
    double captureQuality = 0.62;
    // Where the session's last encoded image settled on the JPEG ladder; its next starts there.
    JpegLadderHint streamLadder;

    // The controller's tasks that nobody awaits: the stream's images, its stop, the idle
    // watch, the voice command and the pasteboard's return. The hub's exit waits for them.
    DetachedTasks detachedTasks;

    // --- the takeover monitor and the idle watch -----------------------------------------
    std::optional<quint64> hidMonitor;
    HIDMouseJitterFilter hidMouseJitterFilter;
    std::optional<QPointF> lastHIDMouseLocation;
    std::optional<TaskHandle> idleTimer;

    // --- the voice command ---------------------------------------------------------------
    std::optional<TaskHandle> voiceTask;
    quint64 voiceTaskGeneration = 0;

    // --- input memories ------------------------------------------------------------------
    std::optional<qint64> lastTapClickTime;  // monotonic ms
    std::optional<QPointF> lastTapClickPoint;
    double scrollRemainderX = 0;
    double scrollRemainderY = 0;
    std::optional<quint32> scrollRemainderWindowId;

    // --- paste-based typing --------------------------------------------------------------
    QString pendingTypingText;
    std::optional<qint32> pendingTypingPid;
    std::optional<quint32> pendingTypingWindowId;
    bool isDrainingTypingPaste = false;
    std::optional<quint64> activeTypingDrainGeneration;
    std::vector<WindowInputWaiterPtr> typingPasteWaiters;
    std::optional<TaskHandle> typingPasteRestoreTask;
    std::optional<std::vector<PasteboardItem>> savedTypingPasteboardSnapshot;
    bool savedTypingPasteboardShouldClearOnly = false;
    std::optional<qint64> lastTypingPasteboardChangeCount;
    quint64 typingSessionGeneration = 0;

    // The last JPEG made for a "frame" of the session; none before the first and after the
    // session ended. Kept as the Base64 text that was sent and decoded only when asked for.
    std::optional<QByteArray> latestCapturedJPEG() const;
    void clearLatestCapturedJPEG() { latestCapturedJPEGBase64_.reset(); }

    // Where captured images are fingerprinted and encoded.
    CaptureQueue &captureQueue() { return *captureQueue_; }

    // Set by the bridge while its socket has too much waiting to be sent: the stream then
    // sends no new frame, and its latest image waits in the slot until the hold ends.
    void holdStreamFrames(bool held);
    bool streamFramesHeld() const { return streamFramesHeld_; }

    // --- permissions and the "state" frame -----------------------------------------------
    // Both permissions now: the override when set, else the system's checks.
    WindowPermissions permissions() const;
    // The "state" frame for the current session.
    WindowServerFrame stateFrame(bool enabled, bool bridgeConnected, const std::optional<QString> &error) const;

    // --- session ends --------------------------------------------------------------------
    // Ends the phone's window session at once, open or not, and reports a "restored" frame
    // with `reason` through onServerFrame.
    void restoreAll(const QString &reason);
    // True when work on the session may go on; ends the session when its window turned
    // protected, reporting "error" "blocked_window" and a "state" frame.
    bool enforceActiveWindowPrivacy();
    // The window's current title; none when it is empty or unknown.
    std::optional<QString> liveWindowTitle(qint32 pid, quint32 windowId);
    // Ends paste-based typing; every waiting typing call gets `waiterResult`.
    void cleanupTypingPasteState(const WindowInputResult &waiterResult);
    // Ends the file drop and forgets staged files.
    void cleanupFileDropState();
    // Forgets the double-click and scroll memories.
    void resetInputTransientState();
    // Releases every key the hub holds down.
    void releaseHeldKeys();
    // Removes the global event monitor and resets the jitter filter.
    void removeHIDTakeoverMonitor();
    // Puts the user's pasteboard back after typing, when nothing else changed it since.
    void restoreTypingPasteboardIfUnchanged();

    // --- listing -------------------------------------------------------------------------
    // The phone-visible window rows; never fails, problems give fewer rows or attachments.
    QCoro::Task<std::vector<MacWindowInfo>> listWindows(int thumbWidth, bool captureThumbnails);
    // The window's frame as accessibility reports it, in screen points.
    std::optional<QRectF> axWindowFrame(qint32 pid, quint32 windowId);
    // One still of the window, as a Base64 JPEG of at most 48,000 bytes; none on failure.
    QCoro::Task<std::optional<QString>> captureThumbnail(ShareableWindow window, int targetWidth);

    // --- accessibility lookups -----------------------------------------------------------
    std::optional<AXElement> axWindowElement(qint32 pid, quint32 windowId);
    bool axWindowIsMinimized(qint32 pid, quint32 windowId);
    std::optional<AXElement> firstStandardAXWindow(qint32 pid);

    // --- opening a session ---------------------------------------------------------------
    // "opened" when a session on the window starts, else "error"; nothing when the session
    // ended while the open waited (its ending told the phone). The target sizes have no
    // effect.
    QCoro::Task<std::optional<WindowServerFrame>> openWindow(quint32 windowId, std::optional<int> targetWidth,
                                              std::optional<int> targetHeight, int maxFps, double quality);
    // The capture of one window: its own pixels (its size in points times the display's
    // pixels a point, 2 on the displays the sizes were made for) inside a 1920 x 1440 box
    // (1280 x 960 for quality <= 0.5 or under 13 frames per second), even sides of at least 160.
    static CaptureConfig streamConfiguration(int windowWidth, int windowHeight, int maxFps, double quality,
                                             double pixelsPerPoint);

    // --- the capture stream --------------------------------------------------------------
    // Starts capturing the window; throws CaptureFailure.
    QCoro::Task<void> startSCStream(quint32 windowId, int width, int height, int maxFps);
    // Stops and forgets the stream, nothing else; never throws.
    QCoro::Task<void> stopStreamOnly();
    // Turns one image of the window into a "frame", unless the session moved on, the window
    // turned protected, the image is a duplicate or it does not fit the cap.
    QCoro::Task<void> emitCapturedFrame(QImage image, quint32 windowId);
    // True when it sent a first "frame" for a window just opened.
    QCoro::Task<bool> emitInitialSnapshotIfNeeded(quint32 windowId);
    // The "frame" the phone gets for an encoded image (pure; the stream and its benchmark
    // share it).
    static WindowServerFrame streamFrame(quint32 windowId, qint64 seq, qint64 sentAtMs,
                                         std::optional<qint64> echoInputSeq, std::optional<qint64> echoSentAtMs,
                                         int imageWidth, int imageHeight, const QByteArray &base64, qint64 jpegBytes);

    // --- the takeover monitor and the idle watch -----------------------------------------
    // Ends the session because the desktop's own user took over.
    void handlePhysicalMacTakeover();
    // Starts, or restarts, the idle watch.
    void startIdleWatch();

    // --- frontmost and input focus -------------------------------------------------------
    // Whether the process is the frontmost application now.
    bool isPidFrontmost(qint32 pid);
    // Brings the window forward, then waits briefly (at most 6 x 15 ms) for its process to
    // come to the front. True when it is frontmost at the end and `stop` was not requested.
    QCoro::Task<bool> ensureWindowActiveForInput(qint32 pid, quint32 windowId, std::stop_token stop = {});
    // Why input may not go on after that wait: a stop was asked, the user took the Mac
    // back, or the session, on `windowId` before (`earlier`), moved to another window.
    std::optional<WindowInputResult> changedWhileActivating(std::optional<quint32> earlier, quint32 windowId,
                                                            const std::stop_token &stop) const;

    // --- safety checks before input ------------------------------------------------------
    // Each reads the screen afresh; a window list that cannot be read counts as blocking.
    // A protected window in front of `above` that contains the point.
    bool hasBlockedWindowOverlapping(QPointF point, quint32 above);
    // A protected window in front of `above` that overlaps the frame; thin status strips
    // are left out.
    bool hasBlockedWindowOverlappingWindow(const QRectF &frame, quint32 above);
    // A system authorization, login or security dialog anywhere on screen, or a protected
    // window floating above the normal level.
    bool hasSystemAuthOrElevatedBlockedModal();
    static const QSet<QString> &systemAuthModalBundleIds();
    // The system-wide focused element is not secure or forbidden and, when asked, belongs
    // to `pid`.
    bool isSystemWideFocusSafeForPid(qint32 pid, bool requirePidMatch);
    // The focused element of `pid` (or the system-wide one) must not receive keys or text.
    bool isFocusedElementSecureOrForbidden(qint32 pid, bool checkSystemWidePidMatch);
    bool isSecureOrForbiddenAXElement(AXElement element);
    // The session's record and window when a file frame may act on it; otherwise the code
    // of the first reason found ("read_only", "paused_by_mac", "window_mismatch",
    // "blocked_window"), judged before the teardown a protected window causes.
    std::variant<FileDropAccess, QString> validateFileDropAccess(std::optional<quint32> windowId,
                                                                  const QString &transferId);
    // The "fileStatus" error for a refusal `reason` of validateFileDropAccess.
    static WindowServerFrame fileDropAccessDeniedFrame(std::optional<quint32> windowId, const QString &transferId,
                                                       const QString &reason);

    // --- pointer actions and scrolls -----------------------------------------------------
    WindowInputResult performMouseMove(quint32 windowId, QPointF point);
    WindowInputResult performContextMenu(qint32 pid, quint32 windowId, QPointF point);
    // Checks, brings the window forward, checks again after the wait, then clicks.
    QCoro::Task<WindowInputResult> performTapAsync(qint32 pid, quint32 windowId, QPointF point, qint64 clicks,
                                                   std::stop_token stop = {});
    // Posts 1 to 3 clicks at the point, joining a double or triple tap to a single tap
    // just before it at the same place.
    WindowInputResult emitTapClicks(QPointF point, qint64 clicks);
    // Scrolls by whole pixels, carrying fractions per window.
    WindowInputResult performScroll(qint32 pid, quint32 windowId, QPointF point, double dx, double dy);

    // --- keys ----------------------------------------------------------------------------
    QCoro::Task<WindowInputResult> performShortcutKeyAsync(qint32 pid, quint32 windowId, QString key,
                                                           std::vector<QString> modifiers, std::stop_token stop = {});
    static std::optional<quint16> virtualKeyCode(const QString &name);
    static quint64 eventFlags(const std::vector<QString> &modifiers);
    // The Command-V of a file drop: to the HID tap when `pid` is frontmost, else to `pid`.
    bool sendSyntheticCommandV(qint32 pid);

    // --- paste-based typing --------------------------------------------------------------
    // Types the whole text through the pasteboard and Command-V; calls for the same window
    // while a paste run goes on join it. `point` is only checked, never clicked.
    QCoro::Task<WindowInputResult> performWholeStringTextAsync(qint32 pid, quint32 windowId, QString text,
                                                               std::optional<QPointF> point,
                                                               std::stop_token stop = {});
    void snapshotTypingPasteboardIfNeeded();
    void writeTypingBatchToPasteboard(const QString &text);
    bool postSyntheticTypingCommandV(qint32 pid, bool allowPidFallback);
    void scheduleTypingPasteboardRestore(quint64 generation);
    WindowInputResult finishDrain(const WindowInputResult &result, bool cleanup, quint64 generation);

    // --- the entry points the bridge dispatches to ---------------------------------------
    // Taps, scrolls, long presses, context menus, text, keys and moves; always an "ack".
    QCoro::Task<WindowServerFrame> handleInputAsync(WindowClientFrame frame);
    WindowServerFrame handleFileBegin(const WindowClientFrame &frame);
    std::optional<WindowServerFrame> handleFileChunk(const WindowClientFrame &frame);
    WindowServerFrame handleFileEnd(const WindowClientFrame &frame);
    std::optional<WindowServerFrame> handleFileCancel(const WindowClientFrame &frame);
    WindowServerFrame handleFileOpenWith(const WindowClientFrame &frame);
    // Cancels the running voice command, then checks the new one at the session's gates
    // and starts it as its own task on a later turn of the event loop. Every answer leaves
    // as a "voiceStatus" frame through onServerFrame; the handle of the started task, or
    // none when a gate refused the command.
    std::optional<TaskHandle> handleVoiceCommand(const WindowClientFrame &frame);
    // Bumps the voice generation, cancels the running command and stops Skydive. Sends
    // nothing, never fails.
    void cancelVoiceCommand();

    // Bumped whenever a session opens or ends, so that work that waited can tell that the
    // session it began in is over.
    quint64 sessionGeneration() const { return sessionGeneration_; }

    // --- for the voice pipeline ----------------------------------------------------------
    Desktop &desktop() const { return *desk_; }
    Clock &clock() const { return clock_; }
    // Whether voice work for `windowId` may go on: not stopped, the window still the open
    // one, no pause by the desktop's user, and the window not turned protected (which ends
    // the session and tells the phone).
    bool voiceSessionHolds(quint32 windowId, const std::stop_token &stop);
    // Sends a "voiceStatus" frame; `x` and `y` are the planned point's window fractions.
    void sendVoiceStatus(std::optional<quint32> windowId, const QString &voiceState, const QString &summary,
                         std::optional<double> x = std::nullopt, std::optional<double> y = std::nullopt);
    static WindowServerFrame voiceStatusFrame(std::optional<quint32> windowId, const QString &voiceState,
                                              const QString &summary, std::optional<double> x = std::nullopt,
                                              std::optional<double> y = std::nullopt);
    // The window's picture for a vision planner, as JPEG bytes: the last streamed frame at
    // once; else up to five 50 ms waits for one; else one still capture. None when the
    // session ends, the window is protected or nothing can be had. Sends nothing itself.
    QCoro::Task<std::optional<QByteArray>> obtainVoiceSnapshot(quint32 windowId, std::stop_token stop);

private:
    Desktop &desk() const { return *desk_; }
    std::optional<QString> ownBundleId() const;
    std::vector<QString> hiddenAppList() const;
    bool isBlocked(const std::optional<QString> &bundleId, const std::optional<QString> &appName,
                   const std::optional<QString> &title) const;

    // Shared steps of the session ends.
    std::vector<SavedWindowGeometry> takeSessionWindows();
    void audit(const std::vector<SavedWindowGeometry> &ended);
    void stopStreamDetached();
    void cancelIdleWatch();
    void clearSessionWindowState();
    void sendFrame(const WindowServerFrame &frame);

    QCoro::Task<void> idleWatch(TaskHandle handle);
    QCoro::Task<void> endIdleSession();
    void installHIDTakeoverMonitor();
    void handleMonitoredEvent(const MonitoredEvent &event);

    QCoro::Task<MacWindowInfo> activateWindowOnMac(MacWindowInfo target, bool hasAccessibility);
    std::optional<QString> cachedAppIcon(qint32 pid, const QString &bundleId, const QString &appName);
    QCoro::Task<std::optional<QImage>> captureStillImage(quint32 windowId);
    // One still of a window the capture service lists, at the stream's size; none when it
    // is not listed, is protected, or the capture fails.
    QCoro::Task<std::optional<QImage>> captureListedWindowStill(quint32 windowId);
    QCoro::Task<std::optional<QByteArray>> captureSingleWindowSnapshot(quint32 windowId);
    static QCoro::Task<void> runVoiceTask(QPointer<WindowController> self, std::shared_ptr<VoicePipeline> pipeline,
                                          quint64 generation, std::stop_token stop, QString command,
                                          quint32 windowId, qint32 pid, QRectF fallbackFrame);
    QCoro::Task<void> pumpCapturedImages(std::shared_ptr<CapturedImageSlot> slot);
    CaptureSink makeSink(const std::shared_ptr<CapturedImageSlot> &slot);
    bool sameSession(quint64 generation, quint32 windowId) const;

    // Input, typing and file drops.
    // Unhides the application, raises and focuses the window, activates; waits for nothing.
    void bringWindowForward(qint32 pid, quint32 windowId);
    std::map<qint32, QString> bundleIdsByPid() const;
    // The window's frame for input checks: accessibility's, else the one saved at opening,
    // else empty.
    QRectF inputWindowFrame(qint32 pid, quint32 windowId);
    void recordActivity();
    QCoro::Task<WindowInputResult> routeInput(WindowClientFrame frame, SavedWindowGeometry saved, quint32 windowId);
    std::optional<WindowInputResult> typingChecks(qint32 pid, quint32 windowId, std::optional<QPointF> point,
                                                  bool afterActivation);
    bool postCommandV(qint32 pid, bool allowPidFallback);
    QCoro::Task<void> typingPasteRestore(TaskHandle handle, quint64 generation);
    QString dropTargetBundleId(const SavedWindowGeometry &geo) const;
    bool dropMayOpenWith(const WindowCompletedTransfer &file, const QString &bundleId,
                         const SavedWindowGeometry &geo) const;

    std::optional<QString> dataDir_;
    std::optional<WindowAuditLog> auditLog_;
    QString tempRoot_;
    WindowFileReceiver fileReceiver_;
    std::unique_ptr<EmptyDesktop> emptyDesktop_;
    Desktop *desk_;
    Clock &clock_;
    quint64 sessionGeneration_ = 0;
    std::optional<QByteArray> latestCapturedJPEGBase64_;
    std::unique_ptr<CaptureQueue> captureQueue_;
    bool streamFramesHeld_ = false;
};

}  // namespace kd
