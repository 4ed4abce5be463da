#include "platform/x11/X11Desktop.h"

namespace kd::x11 {

std::unique_ptr<X11Desktop> X11Desktop::open(Workspace &workspace, const QString &display) {
    auto x = X11Connection::open(display);
    if (!x) return nullptr;
    return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(x), workspace));
}

X11Desktop::X11Desktop(std::unique_ptr<X11Connection> x, Workspace &workspace)
    : x_(std::move(x)), workspace_(workspace), posted_(Clock::system()) {
    events_ = std::make_unique<X11SyntheticEvents>(*x_, posted_, Clock::system());
    monitor_ = std::make_unique<X11InputMonitor>(*x_, posted_);
    pasteboard_ = std::make_unique<X11Pasteboard>(*x_);
    events_->pasteAllowed = [this] { return pasteboard_->readyForPaste(); };
    events_->pastePosted = [this] { pasteboard_->notePastePosted(); };
}

X11Desktop::~X11Desktop() {
    events_->pasteAllowed = nullptr;
    events_->pastePosted = nullptr;
}

WindowList &X11Desktop::windowList() { return none_.windowList(); }
RunningApps &X11Desktop::runningApps() { return none_.runningApps(); }
Permissions &X11Desktop::permissions() { return none_.permissions(); }
Accessibility &X11Desktop::accessibility() { return none_.accessibility(); }
SyntheticEvents &X11Desktop::syntheticEvents() { return *events_; }
InputMonitor &X11Desktop::inputMonitor() { return *monitor_; }
Capture &X11Desktop::capture() { return none_.capture(); }
Pasteboard &X11Desktop::generalPasteboard() { return *pasteboard_; }
OperatingSystem &X11Desktop::operatingSystem() { return none_.operatingSystem(); }
SettingsDomains &X11Desktop::settingsDomains() { return none_.settingsDomains(); }

}  // namespace kd::x11
