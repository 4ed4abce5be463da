#pragma once
// The two privacy permissions the window features need.

namespace kd {

// Where the user grants accessibility: a list of trusted programs in the system's privacy
// settings, or the desktop's own accessibility switch (AT-SPI), which the request turns on
// and which programs read when they start.
enum class AccessibilitySwitch { privacySettings, desktopSwitch };

class Permissions {
public:
    virtual ~Permissions() = default;

    virtual AccessibilitySwitch accessibilitySwitch() const { return AccessibilitySwitch::privacySettings; }

    // Checks that never prompt the user.
    virtual bool screenRecording() const = 0;
    virtual bool accessibility() const = 0;

    // Asks the system, which prompts the user when it has not asked before. The answer is
    // the permission as it stands right after the request.
    virtual bool requestScreenRecording() = 0;
    virtual bool requestAccessibility() = 0;
};

}  // namespace kd
