#pragma once
// The hand-off to the Skydive assistant as the controller and the voice pipeline hold it,
// with the values it speaks. The hand-off itself (SkydiveBridge) lives with the voice
// pipeline above the controller; whoever builds both gives the controller its bridge. The
// controller stops it at every session end and every cancelled voice command.

#include "base/Json.h"

#include <QCoro/QCoroTask>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <stop_token>

namespace kd {

// One visible window, as the authorization-modal check and the hand-off's window scan see
// it. Empty texts are unknown ones.
struct SkydiveOnScreenWindow {
    QString bundleId;
    QString appName;
    QString title;
    int layer = 0;
    QRectF bounds;  // screen points; all zero when the window list gives none

    bool operator==(const SkydiveOnScreenWindow &) const = default;
};

// The key that summons Skydive's launcher, as Skydive stores it: a virtual key code and
// Carbon modifier bits (256 Command, 512 Shift, 2048 Option, 4096 Control).
struct SkydiveLauncherShortcut {
    qint64 carbonKeyCode = 49;     // Space
    qint64 carbonModifiers = 4096;  // Control

    bool operator==(const SkydiveLauncherShortcut &) const = default;

    static auto jsonFields() {
        return std::make_tuple(json::field("carbonKeyCode", &SkydiveLauncherShortcut::carbonKeyCode),
                               json::field("carbonModifiers", &SkydiveLauncherShortcut::carbonModifiers));
    }

    // Skydive's setting text. Never fails: no text, text that does not decode (both keys
    // are required, as whole numbers) or a negative key code give Control+Space; the
    // modifiers are taken as they are.
    static SkydiveLauncherShortcut parse(const std::optional<QString> &rawJSON) {
        if (!rawJSON) return {};
        try {
            const auto decoded = json::parse<SkydiveLauncherShortcut>(rawJSON->toUtf8());
            if (decoded.carbonKeyCode < 0) return {};
            return decoded;
        } catch (const DecodeError &) {
            return {};
        }
    }
};

// Whether Skydive can take a prompt on this desktop now. Built afresh on every ask.
struct SkydiveInstallation {
    bool macOSSupported = false;       // the system is version 26 or later
    std::optional<QUrl> appURL;        // where the application bundle was found
    bool onboardingComplete = false;   // Skydive finished its own first-run setup
    SkydiveLauncherShortcut shortcut;  // no part in readiness

    bool isReady() const { return macOSSupported && appURL.has_value() && onboardingComplete; }
    bool operator==(const SkydiveInstallation &) const = default;
};

// How one hand-off ended, with the text for the user.
struct SkydiveExecutionResult {
    enum class Kind {
        submitted,    // typed and submitted; the privacy watch runs on
        refused,      // the command, or a sensitive window on screen
        unavailable,  // Skydive is not installed or not set up
        failed,       // cancelled, superseded, or the launcher's field could not be filled
    };
    Kind kind = Kind::failed;
    QString text;

    static SkydiveExecutionResult submitted(QString t) { return {Kind::submitted, std::move(t)}; }
    static SkydiveExecutionResult refused(QString t) { return {Kind::refused, std::move(t)}; }
    static SkydiveExecutionResult unavailable(QString t) { return {Kind::unavailable, std::move(t)}; }
    static SkydiveExecutionResult failed(QString t) { return {Kind::failed, std::move(t)}; }

    bool operator==(const SkydiveExecutionResult &) const = default;
};

// Main thread only. The defaults stand for no assistant at all (never ready, every prompt
// unavailable), so a holder without one need only say how it stops.
class SkydiveControlling {
public:
    virtual ~SkydiveControlling() = default;

    // Set by the voice pipeline before each hand-off: the privacy watch stopped Skydive
    // (with the reason for the user), or it ended its watch without finding anything.
    std::function<void(const QString &reason)> onWatchdogTriggered;
    std::function<void()> onWatchdogFinished;

    virtual SkydiveInstallation detectInstallation() { return {}; }

    // Hands a spoken command to Skydive for the phone's window. `stop` is the voice
    // command's cancellation; the arguments are copied, since the call suspends.
    virtual QCoro::Task<SkydiveExecutionResult> executePrompt(QString /*command*/, QString /*targetAppName*/,
                                                              qint32 /*targetPid*/, quint32 /*targetWindowId*/,
                                                              QStringList /*hiddenApps*/, std::stop_token /*stop*/) {
        co_return SkydiveExecutionResult::unavailable(QStringLiteral("這台 Mac 尚未安裝或完成設定 Skydive"));
    }

    // Ends a hand-off or watch in flight at once; without one it posts nothing. Never fails.
    virtual void emergencyStop() = 0;
};

}  // namespace kd
