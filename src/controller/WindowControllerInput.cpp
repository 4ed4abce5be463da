// The phone's input frames: the gates every one passes, the mapping of its position onto
// the window, the routing by type and the "ack"; and the pointer actions (move, context
// menu, tap with its double-click memory) and scrolls with their carried fractions.
#include "controller/WindowController.h"

#include "base/Clock.h"
#include "platform/Desktop.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kd {

namespace {

constexpr qint64 kDoubleTapMs = 450;
constexpr double kDoubleTapDistance = 6.0;
constexpr double kScrollDeltaLimit = 10'000;
constexpr double kSnap = 1e-9;

WindowInputResult gate(const char *error) { return WindowInputResult::failure("none", error); }
WindowInputResult success(const char *method) { return {true, QLatin1String(method), std::nullopt}; }

// A fraction of the window: below 0 is the near edge, 1 or more the far edge, absent the
// middle.
double clampedFraction(const std::optional<double> &v) {
    const double f = v.value_or(0.5);
    if (!(f > 0)) return 0;
    return f >= 1 ? 1 : f;
}

QPointF pointIn(const QRectF &frame, const std::optional<double> &x, const std::optional<double> &y) {
    return {frame.x() + frame.width() * clampedFraction(x), frame.y() + frame.height() * clampedFraction(y)};
}

// One axis of a scroll: whole pixels to post now and the fraction kept for the next one.
struct ScrollStep {
    qint32 whole = 0;
    double remainder = 0;
};

ScrollStep scrollStep(double remainder, double delta) {
    if (!std::isfinite(delta)) delta = 0;
    delta = std::clamp(delta, -kScrollDeltaLimit, kScrollDeltaLimit);
    double total = remainder + delta;
    // Sums such as 0.4 + 0.6 land a hair off the integer they stand for.
    if (const double nearest = std::round(total); std::abs(total - nearest) < kSnap) total = nearest;
    total = std::clamp(total, double(std::numeric_limits<qint32>::min()), double(std::numeric_limits<qint32>::max()));
    ScrollStep step;
    step.whole = qint32(std::trunc(total));
    step.remainder = total - double(step.whole);
    if (std::abs(step.remainder) < kSnap) step.remainder = 0;
    return step;
}

}  // namespace

QRectF WindowController::inputWindowFrame(qint32 pid, quint32 windowId) {
    if (const auto frame = axWindowFrame(pid, windowId)) return *frame;
    if (const auto saved = stateMachine.saved.find(windowId); saved != stateMachine.saved.end())
        return saved->second.originalFrame;
    return {};
}

void WindowController::recordActivity() {
    if (!stateMachine.activeWindowId) return;
    if (const auto saved = stateMachine.saved.find(*stateMachine.activeWindowId); saved != stateMachine.saved.end())
        saved->second.lastActivityAt = clock_.monotonicMs();
}

// --- the entry point --------------------------------------------------------------------------

QCoro::Task<WindowServerFrame> WindowController::handleInputAsync(WindowClientFrame frame) {
    WindowInputResult result;
    const auto active = stateMachine.activeWindowId;
    const auto saved = active ? stateMachine.saved.find(*active) : stateMachine.saved.end();
    if (!permissions().accessibility) {
        result = gate("read_only");
    } else if (stateMachine.pausedByMac) {
        result = gate("paused_by_mac");
    } else if (!active || !frame.windowId || *frame.windowId != *active || saved == stateMachine.saved.end()) {
        result = gate("window_mismatch");
    } else {
        const SavedWindowGeometry record = saved->second;
        if (!enforceActiveWindowPrivacy()) {
            result = gate("blocked_window");
        } else {
            // Every frame past the gates counts as activity and sets the echo, routed or not.
            recordActivity();
            if (frame.type != QLatin1String("move") && frame.inputSeq) {
                pendingEchoInputSeq = frame.inputSeq;
                pendingEchoSentAtMs = frame.sentAtMs;
            }
            result = co_await routeInput(frame, record, *active);
        }
    }

    WindowServerFrame ack;
    ack.type = QStringLiteral("ack");
    ack.ok = result.ok;
    ack.method = result.method;
    ack.error = result.error;
    ack.inputSeq = frame.inputSeq;
    ack.sentAtMs = frame.sentAtMs;
    co_return ack;
}

QCoro::Task<WindowInputResult> WindowController::routeInput(WindowClientFrame frame, SavedWindowGeometry saved,
                                                            quint32 windowId) {
    const QString &type = frame.type;
    const qint32 pid = saved.pid;
    // The window's frame now, for the frames that aim at a point.
    auto point = [&] { return pointIn(inputWindowFrame(pid, windowId), frame.x, frame.y); };

    if (type == QLatin1String("move")) co_return performMouseMove(windowId, point());
    if (type == QLatin1String("tap"))
        co_return co_await performTapAsync(pid, windowId, point(), frame.clicks.value_or(1));
    if (type == QLatin1String("scroll"))
        co_return performScroll(pid, windowId, point(), frame.dx.value_or(0), frame.dy.value_or(0));
    // A long press asks for the context menu; it holds nothing down.
    if (type == QLatin1String("longPress") || type == QLatin1String("contextMenu"))
        co_return performContextMenu(pid, windowId, point());
    if (type == QLatin1String("text")) {
        std::optional<QPointF> at;
        if (frame.x && frame.y) at = point();
        co_return co_await performWholeStringTextAsync(pid, windowId, frame.text.value_or(QString()), at);
    }
    if (type == QLatin1String("key"))
        co_return co_await performShortcutKeyAsync(pid, windowId, frame.key.value_or(QString()),
                                                   frame.modifiers.value_or(std::vector<QString>{}));
    co_return WindowInputResult::failure("unknown", "unsupported_input");
}

// --- pointer actions --------------------------------------------------------------------------

WindowInputResult WindowController::performMouseMove(quint32 windowId, QPointF point) {
    if (hasBlockedWindowOverlapping(point, windowId)) return WindowInputResult::blockedOverlap();
    const bool posted = syntheticMouseMovePoster
                            ? syntheticMouseMovePoster(point, syntheticEventTag)
                            : desk().syntheticEvents().post({SyntheticEvent::mouse(SyntheticEventType::mouseMoved, point)},
                                                            EventTarget::hidTap());
    return posted ? success("cgevent_move") : WindowInputResult::failure("cgevent_move", "event_create_failed");
}

WindowInputResult WindowController::performContextMenu(qint32 pid, quint32 windowId, QPointF point) {
    Accessibility &ax = desk().accessibility();
    // An element that opens its own menu needs no click, so nothing can land elsewhere.
    if (const auto element = ax.elementAtPosition(ax.application(pid), float(point.x()), float(point.y()));
        element && *element && ax.performAction(*element, QLatin1String(ax::showMenu)))
        return success("ax_show_menu");

    if (hasBlockedWindowOverlapping(point, windowId)) return WindowInputResult::blockedOverlap();
    bringWindowForward(pid, windowId);
    if (hasBlockedWindowOverlapping(point, windowId)) return WindowInputResult::blockedOverlap();
    const bool posted = desk().syntheticEvents().post(
        {SyntheticEvent::mouse(SyntheticEventType::rightMouseDown, point),
         SyntheticEvent::mouse(SyntheticEventType::rightMouseUp, point)},
        EventTarget::hidTap());
    return posted ? success("cgevent_rclick") : WindowInputResult::failure("cgevent_rclick", "event_create_failed");
}

QCoro::Task<WindowInputResult> WindowController::performTapAsync(qint32 pid, quint32 windowId, QPointF point,
                                                                 qint64 clicks, std::stop_token stop) {
    clicks = std::clamp<qint64>(clicks, 1, 3);
    if (stop.stop_requested()) co_return WindowInputResult::cancelled();
    if (hasBlockedWindowOverlapping(point, windowId)) co_return WindowInputResult::blockedOverlap();
    const auto earlier = stateMachine.activeWindowId;

    // The tap goes on whether or not the application came to the front.
    co_await ensureWindowActiveForInput(pid, windowId, stop);

    // Anything may have happened while the window came forward.
    if (auto changed = changedWhileActivating(earlier, windowId, stop)) co_return *changed;
    if (!enforceActiveWindowPrivacy()) co_return WindowInputResult::blockedOverlap();
    if (hasBlockedWindowOverlapping(point, windowId)) co_return WindowInputResult::blockedOverlap();
    co_return emitTapClicks(point, clicks);
}

WindowInputResult WindowController::emitTapClicks(QPointF point, qint64 clicks) {
    const qint64 n = std::clamp<qint64>(clicks, 1, 3);
    const qint64 now = clock_.monotonicMs();
    std::vector<qint64> states;
    if (n < 2) {
        lastTapClickTime = now;
        lastTapClickPoint = point;
        states = {1};
    } else {
        // The phone sends a double tap after the single tap it began with: that tap was the
        // first click already.
        const bool continuesSingle = lastTapClickTime && lastTapClickPoint && now - *lastTapClickTime <= kDoubleTapMs &&
                                     std::hypot(point.x() - lastTapClickPoint->x(), point.y() - lastTapClickPoint->y()) <=
                                         kDoubleTapDistance;
        lastTapClickTime.reset();
        lastTapClickPoint.reset();
        if (continuesSingle)
            states = {n};
        else if (n == 2)
            states = {1, 2};
        else
            states = {1, 2, 3};
    }

    const auto failed = WindowInputResult::failure("cgevent_click", "event_create_failed");
    if (syntheticClickPoster) {
        for (const qint64 state : states)
            if (!syntheticClickPoster(point, int(state), syntheticEventTag)) return failed;
        return success("cgevent_click");
    }
    SyntheticEvents &events = desk().syntheticEvents();
    // The pointer move is a courtesy to hover effects; the clicks carry their location.
    (void)events.post({SyntheticEvent::mouse(SyntheticEventType::mouseMoved, point)}, EventTarget::hidTap());
    for (const qint64 state : states) {
        // Pairs already posted stay posted.
        if (!events.post({SyntheticEvent::mouse(SyntheticEventType::leftMouseDown, point, state),
                          SyntheticEvent::mouse(SyntheticEventType::leftMouseUp, point, state)},
                         EventTarget::hidTap()))
            return failed;
    }
    return success("cgevent_click");
}

// --- scrolls ----------------------------------------------------------------------------------

WindowInputResult WindowController::performScroll(qint32, quint32 windowId, QPointF point, double dx, double dy) {
    if (hasBlockedWindowOverlapping(point, windowId)) return WindowInputResult::blockedOverlap();
    if (!scrollRemainderWindowId || *scrollRemainderWindowId != windowId) {
        scrollRemainderX = 0;
        scrollRemainderY = 0;
        scrollRemainderWindowId = windowId;
    }
    const ScrollStep x = scrollStep(scrollRemainderX, dx);
    const ScrollStep y = scrollStep(scrollRemainderY, dy);
    // Kept before posting: a failed post does not give the fractions back.
    scrollRemainderX = x.remainder;
    scrollRemainderY = y.remainder;
    scrollRemainderWindowId = windowId;
    if (x.whole == 0 && y.whole == 0) return success("cgevent_scroll_accum");

    const auto failed = WindowInputResult::failure("cgevent_scroll", "event_create_failed");
    if (syntheticScrollPoster)
        return syntheticScrollPoster(point, y.whole, x.whole, syntheticEventTag) ? success("cgevent_scroll") : failed;
    SyntheticEvents &events = desk().syntheticEvents();
    (void)events.post({SyntheticEvent::mouse(SyntheticEventType::mouseMoved, point)}, EventTarget::hidTap());
    return events.post({SyntheticEvent::scroll(point, y.whole, x.whole)}, EventTarget::hidTap()) ? success("cgevent_scroll")
                                                                                                 : failed;
}

}  // namespace kd
