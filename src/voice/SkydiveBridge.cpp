/*
 * Carries a prompt into another application as one cancellable coroutine, then leaves a detached
 * polling task watching the screen. executePrompt() turns away a refused command, an unready
 * installation or a sensitive screen, takes a new generation number and awaits the summon step;
 * the watch starts only if that step succeeded and the run is still current. The bridge can be
 * destroyed or overtaken during any suspension, so code that resumes tests its QPointer, the stop
 * token and the generation before it goes on. emergencyStop() is the brake shared by callers, the
 * hand-off and the watch.
 */
#include "voice/SkydiveBridge.h"

#include "base/Clock.h"
#include "base/Text.h"
#include "platform/Desktop.h"
#include "windows/WindowVoiceSafety.h"

#include <QDir>
#include <QtDebug>

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>

namespace kd {

namespace {

using namespace std::chrono_literals;

// Skydive needs this long to put its launcher up after the shortcut.
constexpr auto launcherDelay = 260ms;
// And this long to take a typed prompt before Return.
constexpr auto submitDelay = 40ms;
// Floor of 10 ms for the watch's period, so that an interval set to 0 does not make it spin.
constexpr quint64 minimumWatchPeriodNs = 10'000'000;
constexpr int firstSupportedMajorVersion = 26;
constexpr qsizetype summaryCharacters = 24;

// Rounds up, so a fraction of a millisecond is still waited for: 10'000'001 ns gives 11 ms, while
// 150'000'000 ns gives exactly 150.
std::chrono::milliseconds wholeMilliseconds(quint64 ns) {
    constexpr quint64 limit = quint64(std::numeric_limits<qint64>::max() / 2);
    return std::chrono::milliseconds(qint64(std::min((ns + 999'999) / 1'000'000, limit)));
}

}  // namespace

SkydiveBridge::SkydiveBridge(Desktop &desktop, Clock &clock, DetachedTasks *tasks, QObject *parent)
    : QObject(parent), desktop_(desktop), clock_(clock), tasks_(tasks ? *tasks : DetachedTasks()) {
    Desktop *desk = &desktop;
    osMajorVersionProvider = [desk] { return desk->operatingSystem().majorVersion(); };
    bundleURLResolver = [desk] { return defaultBundleURL(*desk); };
    defaultsProvider = [desk] { return readSkydiveDefaults(*desk); };
    visibleWindowsProvider = [desk] { return liveOnScreenWindows(*desk); };
    raiseWindowHandler = [desk](qint32 pid, quint32 windowId) { defaultRaiseWindow(*desk, pid, windowId); };
    emergencyEscapePoster = [desk] { postEmergencyEscapeTwice(desk->syntheticEvents()); };
}

SkydiveBridge::~SkydiveBridge() {
    // The watch's frame may outlive the bridge: the cancel stops it, and its QPointer keeps it
    // from touching members afterwards.
    if (watchdogTask) watchdogTask->cancel();
}

// --- installation -------------------------------------------------------------------------

SkydiveInstallation SkydiveBridge::detectInstallation() {
    SkydiveInstallation i;
    i.macOSSupported = osMajorVersionProvider() >= firstSupportedMajorVersion;
    i.appURL = bundleURLResolver();
    const Defaults d = defaultsProvider();
    // Exactly as Skydive writes it: no trimming, no case folding.
    i.onboardingComplete = d.onboardingStep && *d.onboardingStep == onboardingDone;
    i.shortcut = SkydiveLauncherShortcut::parse(d.shortcutRaw);
    return i;
}

std::optional<QUrl> SkydiveBridge::defaultBundleURL(Desktop &desktop) {
    const OperatingSystem &os = desktop.operatingSystem();
    // The copy under the home folder wins over the one inside ChatGPT's bundle; the system's
    // registration is asked last.
    if (const QString home = os.homeDirectory(); !home.isEmpty()) {
        const QString inHome = QDir(home).filePath(homeBundlePath);
        if (os.fileExists(inHome)) return QUrl::fromLocalFile(inHome);
    }
    if (os.fileExists(chatGPTBundlePath)) return QUrl::fromLocalFile(chatGPTBundlePath);
    if (const auto registered = desktop.workspace().applicationPath(bundleId); registered && !registered->isEmpty())
        return QUrl::fromLocalFile(*registered);
    return std::nullopt;
}

SkydiveBridge::Defaults SkydiveBridge::readSkydiveDefaults(Desktop &desktop) {
    const auto domain = desktop.settingsDomains().read(bundleId);
    if (!domain) return {};
    return {SettingsDomains::stringValue(*domain, onboardingKey), SettingsDomains::stringValue(*domain, shortcutKey)};
}

// --- the hand-off -------------------------------------------------------------------------

std::optional<QString> SkydiveBridge::ownBundleId() const { return desktop_.runningApps().ownBundleId(); }

bool SkydiveBridge::sensitiveWindowVisible(const QStringList &hiddenApps) const {
    // A screen that cannot be read may be showing anything: Skydive is not let near it.
    const auto windows = visibleWindowsProvider();
    return !windows || hasSensitiveVisibleWindow(*windows, hiddenApps, ownBundleId());
}

// Reads members, so after a suspension the caller must test its QPointer first. The screen scan
// comes last and is skipped for a stale run.
bool SkydiveBridge::launchCheck(quint64 generation, const QStringList &hiddenApps, const std::stop_token &stop) const {
    return !stop.stop_requested() && executionGeneration == generation && !sensitiveWindowVisible(hiddenApps);
}

QCoro::Task<SkydiveExecutionResult> SkydiveBridge::executePrompt(QString command, QString targetAppName,
                                                                 qint32 targetPid, quint32 targetWindowId,
                                                                 QStringList hiddenApps, std::stop_token stop) {
    if (const auto refusal = WindowVoiceSafety::validate(command)) co_return SkydiveExecutionResult::refused(*refusal);
    const SkydiveInstallation installation = detectInstallation();
    if (!installation.isReady()) co_return SkydiveExecutionResult::unavailable(unavailableText);
    if (sensitiveWindowVisible(hiddenApps)) co_return SkydiveExecutionResult::refused(sensitiveBeforeText);

    // The new number overtakes any earlier run or watch: one that holds 4 finds 5 at its next
    // check and gives up.
    const quint64 generation = ++executionGeneration;
    isLaunchingPrompt = true;
    raiseWindowHandler(targetPid, targetWindowId);
    const QString trimmed = text::trimmed(command);
    const QString scopedPrompt = QStringLiteral("在 ") + targetAppName + QStringLiteral(" 目前視窗：") + trimmed;

    QPointer<SkydiveBridge> self(this);
    bool typed = false;
    // A replaced step receives neither the token nor the generation, so only the checks after it
    // notice a cancel or a newer run.
    if (summonAndInjectHandler)
        typed = co_await summonAndInjectHandler(scopedPrompt, installation);
    else
        typed = co_await defaultSummonAndInject(scopedPrompt, installation, hiddenApps, generation, stop);
    // No member may be read before this test, as the bridge can have been destroyed during the
    // await.
    if (!self) co_return SkydiveExecutionResult::failed(cancelledText);
    const bool current = executionGeneration == generation;
    // Stopping Skydive is the canceller's business, or the newer hand-off's.
    if (stop.stop_requested() || !current) {
        // An overtaken run leaves the flag alone: it belongs to the newer hand-off, or
        // emergencyStop() has cleared it.
        if (current) isLaunchingPrompt = false;
        co_return SkydiveExecutionResult::failed(cancelledText);
    }
    if (sensitiveWindowVisible(hiddenApps)) {
        // Still launching, so the stop presses Escape: Skydive may have the prompt already.
        emergencyStop();
        co_return SkydiveExecutionResult::refused(sensitiveBeforeText);
    }
    isLaunchingPrompt = false;
    // Judged after the screen check, because the built-in step also returns false when a sensitive
    // window made it give up, and that case must end in a stop.
    if (!typed) co_return SkydiveExecutionResult::failed(noFieldText);
    startPrivacyWatchdog(hiddenApps, generation);
    co_return SkydiveExecutionResult::submitted(submittedPrefix + text::graphemePrefix(trimmed, summaryCharacters));
}

QCoro::Task<bool> SkydiveBridge::defaultSummonAndInject(QString scopedPrompt, SkydiveInstallation installation,
                                                        QStringList hiddenApps, quint64 generation,
                                                        std::stop_token stop) {
    QPointer<SkydiveBridge> self(this);
    // Taken as locals because `this` may be gone after an await, while the desktop and the clock
    // outlive the bridge.
    Desktop &desk = desktop_;
    Clock &clock = clock_;
    if (installation.appURL) {
        // A failed open does not stop the hand-off: the later steps find out.
        try {
            co_await desk.workspace().openApplication(installation.appURL->toLocalFile());
        } catch (const std::exception &e) {
            qWarning("Skydive: opening the application failed: %s", e.what());
        }
    }
    if (!self || !launchCheck(generation, hiddenApps, stop)) co_return false;
    // A key code that no key event can carry would come out as some other key.
    if (installation.shortcut.carbonKeyCode > 0xFFFF) co_return false;
    postShortcut(desk.syntheticEvents(), installation.shortcut);
    if (!co_await clock.sleep(launcherDelay, stop)) co_return false;
    if (!self || !launchCheck(generation, hiddenApps, stop)) co_return false;

    const auto running = desk.runningApps().byBundleId(bundleId);
    if (running.empty()) co_return false;
    const qint32 pid = running.front().pid;
    Accessibility &ax = desk.accessibility();
    const auto field = findLauncherTextEditor(ax, ax.application(pid));
    if (!field) co_return false;
    if (!launchCheck(generation, hiddenApps, stop)) co_return false;
    ax.setAttribute(*field, QLatin1String(ax::focused), true);
    // A field that does not accept the value gets the prompt as key events instead, which is why
    // focus is requested first.
    if (!ax.setAttribute(*field, QLatin1String(ax::value), scopedPrompt))
        postUnicodeString(desk.syntheticEvents(), scopedPrompt, pid);

    if (!co_await clock.sleep(submitDelay, stop)) co_return false;
    // Last chance to hold the prompt back: failing here leaves it in the field but unsent.
    if (!self || !launchCheck(generation, hiddenApps, stop)) co_return false;
    postKey(desk.syntheticEvents(), returnKey, 0, pid);
    co_return true;
}

void SkydiveBridge::emergencyStop() {
    // Recorded before the fields are cleared, since Escape is pressed only if something was
    // running; an idle stop posts no keys.
    const bool inFlight = isWatchdogActive || watchdogTask.has_value() || isLaunchingPrompt;
    ++executionGeneration;
    if (watchdogTask) watchdogTask->cancel();
    watchdogTask.reset();
    isWatchdogActive = false;
    isLaunchingPrompt = false;
    if (inFlight && emergencyEscapePoster) emergencyEscapePoster();
}

// --- the privacy watch --------------------------------------------------------------------

void SkydiveBridge::startPrivacyWatchdog(const QStringList &hiddenApps, quint64 generation) {
    if (watchdogTask) watchdogTask->cancel();
    isWatchdogActive = true;
    const quint64 period = std::max(watchdogIntervalNs, minimumWatchPeriodNs);
    // The defaults give a look every 150 ms for 25 s, about 167 in all; a lifetime shorter than
    // one period is raised to it.
    const quint64 lifetime = std::max(watchdogMaxDurationNs, period);
    TaskHandle handle;
    // Stored before the coroutine is created, because a QCoro task runs at once up to its first
    // suspension.
    watchdogTask = handle;
    tasks_.start(
        runWatchdog(QPointer<SkydiveBridge>(this), clock_, hiddenApps, generation, period, lifetime, handle.token()));
}

QCoro::Task<void> SkydiveBridge::runWatchdog(QPointer<SkydiveBridge> self, Clock &clock, QStringList hiddenApps,
                                             quint64 generation, quint64 periodNs, quint64 lifetimeNs,
                                             std::stop_token stop) {
    // Nobody awaits this task: it keeps its own exceptions.
    try {
        const qint64 startMs = clock.monotonicMs();
        const auto period = wholeMilliseconds(periodNs);
        for (;;) {
            if (stop.stop_requested()) co_return;
            if (!co_await clock.sleep(period, stop)) co_return;
            // A watch that another hand-off or a stop overtook leaves their state alone.
            if (!self || stop.stop_requested() || self->executionGeneration != generation) co_return;
            if (self->sensitiveWindowVisible(hiddenApps)) {
                // This cancels the watch's own token too, which nothing below reads. The bridge is
                // tested again afterwards because the Escape poster is replaceable and may run
                // anything.
                self->emergencyStop();
                if (self && self->onWatchdogTriggered) self->onWatchdogTriggered(sensitiveDuringWatchText);
                co_return;
            }
            // Clamped before the unsigned conversion, where a negative difference would become a
            // huge elapsed time and end the watch.
            const quint64 elapsedNs = quint64(std::max<qint64>(clock.monotonicMs() - startMs, 0)) * 1'000'000;
            if (elapsedNs >= lifetimeNs) {
                // State is cleared before the callback, so a hand-off begun from there does not
                // have its own state wiped.
                self->isWatchdogActive = false;
                self->watchdogTask.reset();
                if (self->onWatchdogFinished) self->onWatchdogFinished();
                co_return;
            }
        }
    } catch (const std::exception &e) {
        qWarning("Skydive: the privacy watch ended on an error: %s", e.what());
    }
}

}  // namespace kd
