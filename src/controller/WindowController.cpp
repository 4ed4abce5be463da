#include "controller/WindowController.h"

#include "base/Clock.h"
#include "controller/CapturedImageSlot.h"
#include "platform/Desktop.h"
#include "platform/EmptyDesktop.h"
#include "windows/WindowPrivacy.h"

namespace kd {

namespace {

// Until the voice pipeline gives the controller its Skydive hand-off, there is none to stop.
class NoSkydive final : public SkydiveControlling {
public:
    void emergencyStop() override {}
};

Desktop *orEmpty(Desktop *desktop, std::unique_ptr<EmptyDesktop> &empty) {
    if (desktop) return desktop;
    empty = std::make_unique<EmptyDesktop>();
    return empty.get();
}

}  // namespace

WindowController::WindowController(std::optional<QString> dataDir, QString tempRoot, Desktop *desktop, Clock &clock,
                                   QObject *parent)
    : QObject(parent),
      dropPasteboard(nullptr),
      typingPasteboard(nullptr),
      skydiveBridge(std::make_shared<NoSkydive>()),
      dataDir_(std::move(dataDir)),
      tempRoot_(std::move(tempRoot)),
      fileReceiver_(tempRoot_),
      desk_(orEmpty(desktop, emptyDesktop_)),
      clock_(clock),
      captureQueue_(std::make_unique<CaptureQueue>(QStringLiteral("net.kelpdrum.hub.windows.capture"))) {
    dropPasteboard = &desk_->generalPasteboard();
    typingPasteboard = &desk_->generalPasteboard();
    if (dataDir_) auditLog_.emplace(*dataDir_);
}

WindowController::~WindowController() {
    if (hidMonitor) desk().inputMonitor().removeMonitor(*std::exchange(hidMonitor, std::nullopt));
    // In the app the controller lives as long as the process; elsewhere its watch must not
    // sleep on after it.
    if (idleTimer) idleTimer->cancel();
    if (typingPasteRestoreTask) typingPasteRestoreTask->cancel();
    // A voice command waiting inside one of our input operations wakes cancelled and ends
    // before it touches us again.
    if (voiceTask) voiceTask->cancel();
}

WindowPermissions WindowController::permissions() const {
    if (permissionsOverride) return permissionsOverride();
    WindowPermissions p;
    p.screenRecording = desk().permissions().screenRecording();
    p.accessibility = desk().permissions().accessibility();
    return p;
}

WindowServerFrame WindowController::stateFrame(bool enabled, bool bridgeConnected,
                                               const std::optional<QString> &error) const {
    const WindowPermissions p = permissions();
    WindowServerFrame f;
    f.type = QStringLiteral("state");
    f.enabled = enabled;
    f.bridgeConnected = bridgeConnected;
    f.screenRecording = p.screenRecording;
    f.accessibility = p.accessibility;
    f.readOnly = !p.accessibility;
    f.pausedByMac = stateMachine.pausedByMac;
    if (stateMachine.pausedByMac) f.pausedReason = QStringLiteral("mac_user_active");
    f.activeWindowId = stateMachine.activeWindowId;
    f.error = error;
    return f;
}

std::optional<QString> WindowController::ownBundleId() const { return desk().runningApps().ownBundleId(); }

std::vector<QString> WindowController::hiddenAppList() const { return {hiddenApps.begin(), hiddenApps.end()}; }

bool WindowController::isBlocked(const std::optional<QString> &bundleId, const std::optional<QString> &appName,
                                 const std::optional<QString> &title) const {
    return WindowPrivacy::isBlocked(bundleId, appName, title, ownBundleId(), hiddenAppList());
}

void WindowController::sendFrame(const WindowServerFrame &frame) {
    if (onServerFrame) onServerFrame(frame);
}

void WindowController::cancelVoiceCommand() {
    ++voiceTaskGeneration;
    if (voiceTask) {
        voiceTask->cancel();
        voiceTask.reset();
    }
    skydiveBridge->emergencyStop();
}

}  // namespace kd
