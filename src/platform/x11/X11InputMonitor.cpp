/*
 * Turns raw XInput2 events and pointer positions into monitored events and queues them for the
 * registered handlers. The first handler starts the server side and the last one removed stops it.
 * Presses and scrolling come straight from raw events, while moves come from comparing successive
 * answers to pointer queries, sent by a timer or by a raw motion. The hub's own moves arrive
 * directly through posted_.onMotion, and they share pointer_, the trail and the move counter with
 * the polling, so that one move is not taken for the user's as well.
 */
#include "platform/x11/X11InputMonitor.h"

#include "platform/SyntheticEvents.h"

#include <xcb/xinput.h>

#include <algorithm>
#include <chrono>

namespace kd::x11 {

namespace {

constexpr quint32 kRawMask = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
                             XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;

bool endsWith(const QByteArray &name, const char *tail) { return name.endsWith(tail); }

qint64 steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

X11InputMonitor::X11InputMonitor(X11Connection &x, X11PostedEvents &posted) : x_(x), posted_(posted) {
    poll_.setInterval(pointerPollMs);
    connect(&poll_, &QTimer::timeout, this, &X11InputMonitor::pollPointer);
}

X11InputMonitor::~X11InputMonitor() { stop(); }

std::optional<quint64> X11InputMonitor::addGlobalMonitor(quint64 mask, InputMonitorHandler handler) {
    if (!handler) return std::nullopt;
    // The server side starts before the handler is stored, so a failed start leaves no handler
    // behind and gives no token.
    if (handlers_.empty() && !start()) return std::nullopt;
    const quint64 token = handlers_.add(mask, std::move(handler));
    if (watchesMoves() && !poll_.isActive()) poll_.start();
    return token;
}

void X11InputMonitor::removeMonitor(quint64 token) {
    handlers_.remove(token);
    if (handlers_.empty()) stop();
    else if (!watchesMoves()) poll_.stop();
}

bool X11InputMonitor::start() {
    if (!x_.ok()) return false;
    // Zero means the extension has not been agreed on yet. The opcode outlives stop(), so a later
    // start skips the negotiation.
    if (!xiOpcode_) {
        const xcb_query_extension_reply_t *xi = x_.extension(&xcb_input_id);
        if (!xi) return false;
        // Raw events reach the root whatever grabs are on from XInput 2.1 on.
        auto v = x_.reply<xcb_input_xi_query_version_reply_t>(xcb_input_xi_query_version(x_.raw(), 2, 2));
        // A server at 2.0 is refused, while 2.1 and 2.2 pass.
        if (!v || (v->major_version == 2 && v->minor_version < 1)) return false;
        xiOpcode_ = xi->major_opcode;
    }
    // The place at the start is the base for the first move's deltas and keeps the first poll from
    // reporting a move that did not happen.
    auto p = x_.reply<xcb_query_pointer_reply_t>(xcb_query_pointer(x_.raw(), x_.root()));
    if (!p) return false;
    pointer_ = QPoint(p->root_x, p->root_y);
    readDevices();
    handler_ = x_.addEventHandler([this](const xcb_generic_event_t &e) { onEvent(e); });
    posted_.onMotion = [this](QPoint at) { onHubMotion(at); };
    select(true);
    if (!x_.sync()) {
        stop();
        return false;
    }
    return true;
}

// Also runs after a failed start and from the destructor, so each step must do no harm when its
// part was never set up.
void X11InputMonitor::stop() {
    poll_.stop();
    // The answer to a query still in flight will not be collected any more, so the connection is
    // told to drop it.
    if (query_) x_.discardReply(*query_);
    query_.reset();
    posted_.onMotion = nullptr;
    if (handler_) x_.removeEventHandler(handler_);
    handler_ = 0;
    select(false);
    handlers_.dropPending();
}

void X11InputMonitor::select(bool on) {
    if (on == selected_ || !x_.ok()) return;
    struct {
        xcb_input_event_mask_t head;
        // A mask of zero bits ends the selection. The 1 in the head is the mask's length in 32-bit
        // words, which is why bits must follow it directly.
        quint32 bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, on ? kRawMask : 0};
    xcb_input_xi_select_events(x_.raw(), x_.root(), 1, &mask.head);
    x_.flush();
    selected_ = on;
}

void X11InputMonitor::readDevices() {
    auto r = x_.reply<xcb_input_xi_query_device_reply_t>(xcb_input_xi_query_device(x_.raw(), XCB_INPUT_DEVICE_ALL));
    if (!r) return;
    xtest_.clear();
    for (auto it = xcb_input_xi_query_device_infos_iterator(r.get()); it.rem; xcb_input_xi_device_info_next(&it)) {
        const QByteArray name(xcb_input_xi_device_info_name(it.data), xcb_input_xi_device_info_name_length(it.data));
        // The server gives every master an XTest pointer and keyboard of its own.
        xtest_[it.data->deviceid] = endsWith(name, " XTEST pointer") || endsWith(name, " XTEST keyboard");
    }
}

bool X11InputMonitor::fromXTest(quint16 sourceid) {
    // An unknown id may be a device added since the last reading, so the list is read again. One
    // that is still unknown counts as a real device.
    if (!xtest_.contains(sourceid)) readDevices();
    const auto it = xtest_.find(sourceid);
    return it != xtest_.end() && it->second;
}

void X11InputMonitor::onEvent(const xcb_generic_event_t &e) {
    // The top bit only marks an event sent by another client, so it is masked off before the type
    // is compared.
    if ((e.response_type & 0x7f) != XCB_GE_GENERIC) return;
    const auto &ge = reinterpret_cast<const xcb_ge_generic_event_t &>(e);
    if (ge.extension != xiOpcode_) return;
    if (ge.event_type == XCB_INPUT_RAW_KEY_PRESS || ge.event_type == XCB_INPUT_RAW_BUTTON_PRESS ||
        ge.event_type == XCB_INPUT_RAW_MOTION)
        onRaw(ge.event_type, reinterpret_cast<const xcb_input_raw_button_press_event_t &>(e));
}

void X11InputMonitor::onRaw(quint16 type, const xcb_input_raw_button_press_event_t &raw) {
    using Kind = X11PostedEvents::Kind;
    MonitoredEvent event;
    if (type == XCB_INPUT_RAW_MOTION) {
        // A move is read off the pointer; a raw motion without the x and y axes is a
        // device's smooth scrolling.
        const quint32 *mask = xcb_input_raw_button_press_valuator_mask(&raw);
        // Bits 0 and 1 stand for the x and y axes. A mask of 0b0001 is a pointer move, while
        // 0b1000 alone is taken as scrolling.
        const bool pointerAxes = raw.valuators_len > 0 && (mask[0] & 0x3u);
        if (pointerAxes || raw.valuators_len == 0 || fromXTest(raw.sourceid)) {
            // With a query already out, the timer collects its answer, so a burst of raw motions
            // does not become a burst of requests.
            if (!query_) pollPointer();
            return;
        }
        event.type = MonitoredEventType::scrollWheel;
        event.userData = 0;
        handlers_.enqueue(event);
        return;
    }
    Kind kind = Kind::key;
    if (type == XCB_INPUT_RAW_KEY_PRESS) {
        event.type = MonitoredEventType::keyDown;
    } else {
        kind = Kind::button;
        if (raw.detail == 1) event.type = MonitoredEventType::leftMouseDown;
        else if (raw.detail == 3) event.type = MonitoredEventType::rightMouseDown;
        else if (raw.detail >= 4 && raw.detail <= 7) event.type = MonitoredEventType::scrollWheel;
        else return;  // no kind of the monitor's for the middle and side buttons
    }
    // The device is checked first, so a key pressed on a real keyboard never uses up a record of
    // the same key posted by the hub.
    const bool hubs = fromXTest(raw.sourceid) && posted_.take(kind, raw.detail);
    event.userData = hubs ? qint64(syntheticEventTag) : 0;
    handlers_.enqueue(event);
}

void X11InputMonitor::pollPointer() {
    // Each call first collects the previous answer if it has come, then sends the next question.
    // It does not wait for the server, so a position is usually seen one tick after it was asked
    // for.
    if (query_) {
        bool pending = false;
        auto r = x_.replyIfCome<xcb_query_pointer_reply_t>(xcb_query_pointer_cookie_t{*query_}, pending);
        if (pending) return;
        // If the query went out at hub move 5 and the hub has since made move 6, the answer may
        // show the old place and is dropped.
        if (r && r->same_screen && queryMoves_ == hubMoves_) {
            const QPoint at(r->root_x, r->root_y);
            if (pointer_ && at != *pointer_) emitMove(at, onHubTrail(at) ? qint64(syntheticEventTag) : 0);
            else onHubTrail(at);
            pointer_ = at;
        }
        query_.reset();
    }
    if (!watchesMoves() || !x_.ok()) return;
    query_ = xcb_query_pointer(x_.raw(), x_.root()).sequence;
    queryMoves_ = hubMoves_;
    x_.flush();
}

bool X11InputMonitor::onHubTrail(QPoint at) {
    const qint64 now = steadyMs();
    std::erase_if(trail_, [now](const auto &t) { return now - t.second > trailKeepMs; });
    const auto it = std::find_if(trail_.begin(), trail_.end(), [at](const auto &t) { return t.first == at; });
    if (it == trail_.end()) return false;
    // The pointer is there now: the places before it are behind it.
    trail_.erase(trail_.begin(), it + 1);
    return true;
}

void X11InputMonitor::onHubMotion(QPoint at) {
    // Counted even when the place does not change, so that an answer already under way is not
    // trusted.
    ++hubMoves_;
    trail_.emplace_back(at, steadyMs());
    if (pointer_ && at == *pointer_) return;
    // Must come before pointer_ changes, since the deltas are measured from the old place.
    emitMove(at, qint64(syntheticEventTag));
    pointer_ = at;
}

void X11InputMonitor::emitMove(QPoint to, qint64 userData) {
    MonitoredEvent event;
    event.type = MonitoredEventType::mouseMoved;
    if (pointer_) {
        event.deltaX = to.x() - pointer_->x();
        event.deltaY = to.y() - pointer_->y();
    }
    event.userData = userData;
    handlers_.enqueue(event);
}

}  // namespace kd::x11
