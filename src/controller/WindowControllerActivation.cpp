// Bringing a window to the front when a session opens: the application is activated, the
// window un-minimised, raised and focused where Accessibility allows, and the window list
// watched briefly until a window of the application is really shown.
#include "controller/WindowController.h"

#include "base/Clock.h"
#include "base/Text.h"
#include "controller/ClampedConversion.h"
#include "controller/WindowFrameEncoder.h"
#include "controller/WindowStageGeometry.h"
#include "platform/Desktop.h"

namespace kd {

namespace {

constexpr auto kPollPause = std::chrono::milliseconds(45);
constexpr int kPolls = 10;
// A window at most this wide may be a strip thumbnail or a palette: never taken as shown.
constexpr double kShownMinWidth = 320;

}  // namespace

QCoro::Task<MacWindowInfo> WindowController::activateWindowOnMac(MacWindowInfo target, bool hasAccessibility) {
    RunningApps &apps = desk().runningApps();
    const auto app = apps.byPid(target.pid);
    const bool wasActive = app && app->active;
    if (app && app->hidden) apps.unhide(target.pid);

    if (hasAccessibility) {
        Accessibility &ax = desk().accessibility();
        if (target.minimized)
            if (const auto window = axWindowElement(target.pid, target.id))
                ax.setAttribute(*window, QLatin1String(ax::minimized), false);
        ax.setAttribute(ax.application(target.pid), QLatin1String(ax::frontmost), true);
        auto window = axWindowElement(target.pid, target.id);
        if (!window) window = firstStandardAXWindow(target.pid);
        if (window) {
            ax.setAttribute(*window, QLatin1String(ax::main), true);
            ax.setAttribute(*window, QLatin1String(ax::focused), true);
            ax.performAction(*window, QLatin1String(ax::raise));
        }
    }
    if (app) apps.activate(target.pid);

    if (target.width > kShownMinWidth && target.onScreen && wasActive) {
        target.onScreen = true;
        co_return target;
    }

    for (int poll = 0; poll < kPolls; ++poll) {
        // An early wake only hurries the next look.
        co_await clock_.sleep(kPollPause);
        const auto list = desk().windowList().all();
        if (!list) continue;
        const auto displays = WindowStageGeometry::currentDisplayBounds(desk().windowList());
        const WindowInfo *taken = nullptr;
        const WindowInfo *first = nullptr;
        for (const WindowInfo &entry : *list) {
            if (entry.ownerPid != target.pid) continue;
            if (entry.layer != 0) continue;
            if (!entry.onScreen) continue;
            if (!entry.bounds || !(entry.bounds->width() > kShownMinWidth)) continue;
            if (WindowStageGeometry::isStageManagerStripFrame(*entry.bounds, displays)) continue;
            if (entry.number == target.id) {
                taken = &entry;
                break;
            }
            if (!first) first = &entry;
        }
        if (!taken) taken = first;
        if (!taken) continue;

        MacWindowInfo shown = target;
        shown.id = taken->number;
        const QString name = taken->name.value_or(QString());
        if (!text::isBlank(name)) shown.title = text::graphemePrefix(name, WindowFrameEncoder::kLongestTitle);
        shown.width = clamped::roundHalfAway<qint64>(taken->bounds->width());
        shown.height = clamped::roundHalfAway<qint64>(taken->bounds->height());
        shown.minimized = false;
        shown.onScreen = true;
        co_return shown;
    }
    co_return target;
}

}  // namespace kd
