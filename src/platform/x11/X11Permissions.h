#pragma once
// The two permissions on an X11 desktop. There is no prompt: any client may read the
// screen, so screen recording is granted when the X server answers and has what capture
// needs (Composite and MIT-SHM); asking checks again. Accessibility is the accessibility
// side's to answer: until it is wired in (`setAccessibility`), there is none.

#include "platform/Permissions.h"
#include "platform/x11/X11Connection.h"

#include <functional>

namespace kd::x11 {

class X11Permissions final : public Permissions {
public:
    explicit X11Permissions(X11Connection &x) : x_(x) {}

    bool screenRecording() const override;
    bool accessibility() const override { return check_ && check_(); }
    bool requestScreenRecording() override { return screenRecording(); }
    bool requestAccessibility() override { return request_ && request_(); }
    // Granted by the desktop's AT-SPI switch, not a list of trusted programs.
    AccessibilitySwitch accessibilitySwitch() const override { return AccessibilitySwitch::desktopSwitch; }

    // The accessibility side: `check` never prompts; `request` switches accessibility on
    // where it can and answers the permission right after.
    void setAccessibility(std::function<bool()> check, std::function<bool()> request) {
        check_ = std::move(check);
        request_ = std::move(request);
    }

private:
    X11Connection &x_;
    std::function<bool()> check_;
    std::function<bool()> request_;
};

}  // namespace kd::x11
