#pragma once
// The hand-off to Skydive, OpenAI's desktop assistant, an outside application the hub only
// drives: it raises the phone's window, summons Skydive's launcher with Skydive's own
// shortcut, puts a prompt that names the target application into the launcher's text
// field and submits it, then watches the screen and stops Skydive (two Escapes) the moment
// a sensitive window comes up. A generation counter makes every older step give up once a
// newer hand-off or a stop has begun.
//
// One per window controller, for the life of the process, on the main thread. The bodies
// are split by concern: construction, installation and the hand-off (SkydiveBridge.cpp);
// the window scan, raising and the text-field search (SkydiveBridgeWindows.cpp); the keys
// it posts (SkydiveBridgeKeys.cpp).

#include "base/DetachedTasks.h"
#include "base/TaskHandle.h"
#include "controller/SkydiveControlling.h"
#include "platform/Accessibility.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace kd {

class Clock;
class Desktop;
class SyntheticEvents;

class SkydiveBridge final : public QObject, public SkydiveControlling {
    Q_OBJECT
public:
    // Fixed names of Skydive's own.
    static inline const QString bundleId = QStringLiteral("com.openai.sky.dive");  // also its settings domain
    static inline const QString onboardingKey = QStringLiteral("skydive.onboardingStep");
    static inline const QString onboardingDone = QStringLiteral("complete");
    static inline const QString shortcutKey = QStringLiteral("KeyboardShortcuts_toggleLauncher");
    static inline const QString homeBundlePath = QStringLiteral(".codex/skydive/Skydive.app");  // under the home folder
    static inline const QString chatGPTBundlePath = QStringLiteral("/Applications/ChatGPT.app/Contents/Resources/Skydive.app");

    // Texts for the user.
    static inline const QString submittedPrefix = QStringLiteral("已交給 Skydive 執行：");
    static inline const QString sensitiveBeforeText = QStringLiteral("安全保護：畫面上有敏感視窗，暫停呼叫 Skydive");
    static inline const QString sensitiveDuringWatchText = QStringLiteral("安全保護：偵測到敏感視窗，已立即中止 Skydive");
    static inline const QString unavailableText = QStringLiteral("這台 Mac 尚未安裝或完成設定 Skydive");
    static inline const QString cancelledText = QStringLiteral("已取消");
    static inline const QString noFieldText = QStringLiteral("無法開啟 Skydive 輸入框");

    // Virtual key codes it posts.
    static constexpr quint16 returnKey = 36;
    static constexpr quint16 escapeKey = 53;

    // The desktop and the clock outlive the bridge. The privacy watch, which nobody awaits,
    // counts in `tasks` (the controller's in the hub, which the exit path waits for), else
    // in the bridge's own.
    SkydiveBridge(Desktop &desktop, Clock &clock, DetachedTasks *tasks = nullptr, QObject *parent = nullptr);
    // Ends a watch without a key or a callback.
    ~SkydiveBridge() override;

    // --- collaborators: each holds its desktop default; tests replace them ---------------
    struct Defaults {
        std::optional<QString> onboardingStep;
        std::optional<QString> shortcutRaw;
    };
    std::function<int()> osMajorVersionProvider;
    std::function<std::optional<QUrl>()> bundleURLResolver;
    std::function<Defaults()> defaultsProvider;
    // None when the screen cannot be read, which every check takes for a sensitive window.
    std::function<std::optional<std::vector<SkydiveOnScreenWindow>>()> visibleWindowsProvider;
    std::function<void(qint32 pid, quint32 windowId)> raiseWindowHandler;
    // Empty: the built-in summon-and-type step.
    std::function<QCoro::Task<bool>(QString scopedPrompt, SkydiveInstallation installation)> summonAndInjectHandler;
    std::function<void()> emergencyEscapePoster;

    quint64 watchdogIntervalNs = 150'000'000;
    quint64 watchdogMaxDurationNs = 25'000'000'000;

    // --- state, read by tests --------------------------------------------------------------
    bool isWatchdogActive = false;
    bool isLaunchingPrompt = false;
    quint64 executionGeneration = 0;  // one more at every hand-off and every stop
    std::optional<TaskHandle> watchdogTask;

    // --- SkydiveControlling ----------------------------------------------------------------
    // Asks the collaborators afresh, keeps nothing.
    SkydiveInstallation detectInstallation() override;
    QCoro::Task<SkydiveExecutionResult> executePrompt(QString command, QString targetAppName, qint32 targetPid,
                                                      quint32 targetWindowId, QStringList hiddenApps,
                                                      std::stop_token stop) override;
    void emergencyStop() override;

    // --- the desktop operations, each reading the desktop afresh and quietly doing less
    // when something cannot be read or made ------------------------------------------------
    // On-screen windows front to back, status-item strips left out; none when the window
    // list cannot be read.
    static std::optional<std::vector<SkydiveOnScreenWindow>> liveOnScreenWindows(Desktop &desktop);
    // True when one of the windows is protected; the hub's own windows never are.
    static bool hasSensitiveVisibleWindow(const std::vector<SkydiveOnScreenWindow> &windows,
                                          const QStringList &hiddenApps, const std::optional<QString> &ownBundleId);
    // Activates the application and raises the window: by its number, else by the one
    // accessibility window whose frame (and title) matches the window list's.
    static void defaultRaiseWindow(Desktop &desktop, qint32 pid, quint32 windowId);
    // Breadth first from an application element: the first text area or field within
    // depth 6, looking at no more than 24 children of an element and 120 elements in all.
    static std::optional<AXElement> findLauncherTextEditor(Accessibility &accessibility, AXElement root);

    // Event flags for Carbon modifier bits; other bits are ignored.
    static quint64 eventFlags(qint64 carbonModifiers);
    // The shortcut, down then up, at the HID tap. False when nothing was posted: a key
    // code that no key event can carry (above 65535), or events that could not be made.
    static bool postShortcut(SyntheticEvents &events, const SkydiveLauncherShortcut &shortcut);
    // The text in key events of at most 20 UTF-16 units each, to the process; a chunk
    // never ends between the halves of a surrogate pair.
    static void postUnicodeString(SyntheticEvents &events, const QString &text, qint32 pid);
    static void postKey(SyntheticEvents &events, quint16 virtualKey, quint64 flags, qint32 pid);
    // Escape down and up, twice, at the HID tap.
    static void postEmergencyEscapeTwice(SyntheticEvents &events);

private:
    static std::optional<QUrl> defaultBundleURL(Desktop &desktop);
    static Defaults readSkydiveDefaults(Desktop &desktop);

    std::optional<QString> ownBundleId() const;
    bool sensitiveWindowVisible(const QStringList &hiddenApps) const;
    // Not cancelled, still this generation, no sensitive window.
    bool launchCheck(quint64 generation, const QStringList &hiddenApps, const std::stop_token &stop) const;
    QCoro::Task<bool> defaultSummonAndInject(QString scopedPrompt, SkydiveInstallation installation,
                                             QStringList hiddenApps, quint64 generation, std::stop_token stop);
    void startPrivacyWatchdog(const QStringList &hiddenApps, quint64 generation);
    static QCoro::Task<void> runWatchdog(QPointer<SkydiveBridge> self, Clock &clock, QStringList hiddenApps,
                                         quint64 generation, quint64 periodNs, quint64 lifetimeNs, std::stop_token stop);

    Desktop &desktop_;
    Clock &clock_;
    DetachedTasks tasks_;  // shares the count of the one given
};

}  // namespace kd
