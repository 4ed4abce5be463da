/*
 * Joins the facets of one X server into a desktop that hands each out by reference. Opening the
 * connection comes first, and without one there is no desktop. The constructor then builds the
 * facets in the order they need each other and wires callbacks between those that must cooperate:
 * permissions ask the AT-SPI side, and posted paste keys consult the pasteboard. The operating
 * system and settings facets come from the empty desktop.
 */
#include "platform/x11/X11Desktop.h"

namespace kd::x11 {

std::unique_ptr<X11Desktop> X11Desktop::open(Workspace &workspace, const QString &display) {
    auto x = X11Connection::open(display);
    if (!x) return nullptr;
    return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(x), workspace));
}

X11Desktop::X11Desktop(std::unique_ptr<X11Connection> x, Workspace &workspace)
    : x_(std::move(x)),
      workspace_(workspace),
      managed_(*x_),
      windowList_(*x_, managed_, apps_),
      runningApps_(*x_, managed_, apps_),
      permissions_(*x_),
      capture_(std::make_unique<X11Capture>(x_->display(), *this)),
      posted_(Clock::system()) {
    // The bus comes first because both the accessibility facet and its permission are built on a
    // reference to it.
    atspiBus_ = std::make_unique<AtspiBus>();
    accessibility_ = std::make_unique<AtspiAccessibility>(*atspiBus_, *x_, windowList());
    accessibilityPermission_ = std::make_unique<AtspiPermission>(*atspiBus_);
    permissions_.setAccessibility([this] { return accessibilityPermission_->granted(); },
                                  [this] { return accessibilityPermission_->request(); });
    events_ = std::make_unique<X11SyntheticEvents>(*x_, posted_, Clock::system());
    monitor_ = std::make_unique<X11InputMonitor>(*x_, posted_);
    pasteboard_ = std::make_unique<X11Pasteboard>(*x_);
    events_->pasteAllowed = [this] { return pasteboard_->readyForPaste(); };
    events_->pastePosted = [this] { pasteboard_->notePastePosted(); };
}

X11Desktop::~X11Desktop() {
    // pasteboard_ is declared after events_, so it is destroyed first. Clearing both callbacks
    // here keeps events_ from reaching it while the members go.
    events_->pasteAllowed = nullptr;
    events_->pastePosted = nullptr;
}

WindowList &X11Desktop::windowList() { return windowList_; }
RunningApps &X11Desktop::runningApps() { return runningApps_; }
Permissions &X11Desktop::permissions() { return permissions_; }
Accessibility &X11Desktop::accessibility() { return *accessibility_; }
SyntheticEvents &X11Desktop::syntheticEvents() { return *events_; }
InputMonitor &X11Desktop::inputMonitor() { return *monitor_; }
Capture &X11Desktop::capture() { return *capture_; }
Pasteboard &X11Desktop::generalPasteboard() { return *pasteboard_; }
OperatingSystem &X11Desktop::operatingSystem() { return none_.operatingSystem(); }
SettingsDomains &X11Desktop::settingsDomains() { return none_.settingsDomains(); }

}  // namespace kd::x11
