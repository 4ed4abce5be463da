#include "platform/x11/X11SyntheticEvents.h"

#include "platform/x11/X11WindowOwner.h"

#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <QEventLoop>

#include <algorithm>
#include <cmath>

namespace kd::x11 {

namespace {

constexpr quint8 kKeyV = 9;

int distance(QPoint a, QPoint b) {
    const QPoint d = a - b;
    return int(std::ceil(std::hypot(double(d.x()), double(d.y()))));
}

bool isPasteKey(const SyntheticEvent &e) {
    return e.type == SyntheticEventType::keyDown && e.unicodeString.isEmpty() && e.keyCode == kKeyV &&
           (e.flags & (eventflags::command | eventflags::control));
}

QPoint pixel(QPointF p) { return QPoint(qRound(p.x()), qRound(p.y())); }

}  // namespace

// One batch made into XTest requests before anything is sent: when any event cannot be
// made, nothing is posted. Keys the keyboard lacks take spare keycodes; when a batch needs
// more of them than there are, it is posted in rounds, and a keycode pressed in one round
// means another key only in a later one, once the client has handled the earlier round.
class X11SyntheticEvents::Plan {
public:
    struct Round {
        std::map<Keysym, quint8> newBindings;  // bound before the round's events go
        std::vector<Fake> fakes;
        std::set<Keysym> used;  // keys of the moment it presses
        std::vector<quint8> heldAfter;  // modifier keys down at its end
    };

    explicit Plan(X11SyntheticEvents &owner) : o_(owner) {
        for (const auto &[ks, b] : o_.bound_) bound_.emplace(ks, Slot{b.keycode, -o_.clock_.monotonicMs() + b.usedMs, true, b.pressedIn});
    }

    std::vector<Round> rounds{1};
    // Posts to be handled before the first round takes their keycodes.
    quint64 confirmFirst = 0;
    std::optional<ClickRun> click;
    bool clicked = false;
    xcb_window_t scrollWindow = 0;
    double restX = 0;
    double restY = 0;
    bool scrolled = false;

    bool add(const SyntheticEvent &e) {
        const QPoint at = pixel(e.location);
        switch (e.type) {
        case SyntheticEventType::mouseMoved: moveTo(at); return true;
        case SyntheticEventType::leftMouseDown: return press(1, at, e.clickState);
        case SyntheticEventType::rightMouseDown: return press(3, at, e.clickState);
        case SyntheticEventType::leftMouseUp: return release(1, at);
        case SyntheticEventType::rightMouseUp: return release(3, at);
        case SyntheticEventType::scrollWheel: return scroll(at, e.wheel1, e.wheel2);
        case SyntheticEventType::keyDown:
        case SyntheticEventType::keyUp: return key(e);
        }
        return false;
    }

    // The modifiers the batch pressed are released at its end.
    void finish() { setModifiers({}); }

private:
    struct Slot {
        quint8 keycode;
        qint64 order;     // when last pressed, in the plan's order
        bool fromBefore;  // bound before this batch
        quint64 pressedIn;
    };

    void put(const Fake &f) { rounds.back().fakes.push_back(f); }

    void moveTo(QPoint at) {
        if (pointer_ && *pointer_ == at) return;
        put({XCB_MOTION_NOTIFY, 0, at});
        pointer_ = at;
    }

    bool press(quint8 button, QPoint at, qint64 clickState) {
        const int n = int(std::clamp<qint64>(clickState, 1, 3));
        const qint64 now = o_.clock_.monotonicMs();
        const std::optional<ClickRun> last = clicked ? click : o_.lastClick_;
        const bool continues = last && last->button == button && now - last->ms <= multiClickMs &&
                               distance(last->at, at) <= multiClickDistance;
        const int seen = continues ? last->count : 0;
        // A double or triple click lands where its first press did.
        const QPoint spot = continues && n >= 2 ? last->at : at;
        moveTo(spot);
        // The presses of this click its window has not seen yet.
        const int missing = n >= 2 ? std::max(0, n - 1 - seen) : 0;
        for (int i = 0; i < missing; ++i) {
            put({XCB_BUTTON_PRESS, button, spot});
            put({XCB_BUTTON_RELEASE, button, spot});
        }
        put({XCB_BUTTON_PRESS, button, spot});
        pressed_[button] = {at, spot};
        click = ClickRun{button, seen + missing + 1, now, spot};
        clicked = true;
        return true;
    }

    bool release(quint8 button, QPoint at) {
        // The release of a press moved onto its double click's spot goes there too.
        const auto it = pressed_.find(button);
        moveTo(it != pressed_.end() && it->second.first == at ? it->second.second : at);
        put({XCB_BUTTON_RELEASE, button, *pointer_});
        return true;
    }

    bool scroll(QPoint at, qint32 vertical, qint32 horizontal) {
        moveTo(at);
        const xcb_window_t w = o_.topLevelAt(at);
        if (!scrolled) {
            const bool same = w && w == o_.scrollWindow_;
            restX = same ? o_.scrollRestX_ : 0;
            restY = same ? o_.scrollRestY_ : 0;
        } else if (w != scrollWindow) {
            restX = restY = 0;
        }
        scrollWindow = w;
        scrolled = true;
        // Up and left are the positive directions, as the wheels' deltas are.
        wheel(restY, vertical, 4, 5);
        wheel(restX, horizontal, 6, 7);
        return true;
    }

    void wheel(double &rest, qint32 pixels, quint8 positive, quint8 negative) {
        const double total = rest + double(pixels);
        const double clicks = std::trunc(total / pixelsPerWheelClick);
        rest = total - clicks * pixelsPerWheelClick;
        const quint8 button = clicks > 0 ? positive : negative;
        for (int i = 0; i < int(std::fabs(clicks)); ++i) {
            put({XCB_BUTTON_PRESS, button, *pointer_});
            put({XCB_BUTTON_RELEASE, button, *pointer_});
        }
    }

    bool key(const SyntheticEvent &e) {
        const bool down = e.type == SyntheticEventType::keyDown;
        if (!e.unicodeString.isEmpty()) {
            // The whole string goes with the key-down; its key-up has nothing left to release.
            if (!down) return true;
            for (const char32_t cp : e.unicodeString.toUcs4()) {
                const auto ks = keysymForCharacter(cp);
                if (!ks || !stroke(*ks, e.flags, true, true)) return false;
            }
            return true;
        }
        const auto ks = keysymForVirtualKey(e.keyCode);
        if (!ks) return false;
        if (!down) {
            // A key-up releases a key that is there; it never binds one.
            bool shift = false;
            if (const auto code = keycodeFor(*ks, shift, false)) put({XCB_KEY_RELEASE, *code, {}});
            return o_.keyboard() != nullptr;
        }
        return stroke(*ks, e.flags, true, false);
    }

    bool stroke(Keysym ks, quint64 flags, bool down, bool up) {
        bool shift = false;
        const auto code = keycodeFor(ks, shift);
        if (!code) return false;
        std::vector<quint8> want;
        for (const Keysym m : modifierKeysyms(flags | (shift ? eventflags::shift : 0))) {
            bool unused = false;
            const auto mc = keycodeFor(m, unused, false);
            if (!mc) return false;
            want.push_back(*mc);
        }
        setModifiers(want);
        if (down) put({XCB_KEY_PRESS, *code, {}});
        if (up) put({XCB_KEY_RELEASE, *code, {}});
        return true;
    }

    // The keycode that types `ks`: the keyboard's own, or one bound for the moment.
    std::optional<quint8> keycodeFor(Keysym ks, bool &shift, bool mayBind = true) {
        X11KeyboardMap *map = o_.keyboard();
        if (!map) return std::nullopt;
        if (const auto it = bound_.find(ks); it != bound_.end()) return use(ks, it->second);
        // The keyboard's own key, unless it is a keycode of the moment.
        if (const auto found = map->find(ks); found && !o_.original_.contains(found->keycode)) {
            shift = found->shift;
            return found->keycode;
        }
        if (!mayBind) return std::nullopt;
        std::vector<quint8> spare = map->spareKeycodes();
        std::erase_if(spare, [&](quint8 k) {
            return std::any_of(bound_.begin(), bound_.end(), [k](const auto &b) { return b.second.keycode == k; });
        });
        if (!spare.empty()) return bind(ks, spare.back());
        // Every spare keycode is a key of the moment: the one pressed longest ago, unless
        // this round presses it, else in a round of its own.
        auto oldest = oldestFreeInRound();
        if (oldest == bound_.end()) {
            rounds.back().heldAfter = held_;
            rounds.emplace_back();
            oldest = oldestFreeInRound();
            if (oldest == bound_.end()) return std::nullopt;
        }
        if (oldest->second.fromBefore && rounds.size() == 1) confirmFirst = std::max(confirmFirst, oldest->second.pressedIn);
        const quint8 keycode = oldest->second.keycode;
        bound_.erase(oldest);
        return bind(ks, keycode);
    }

    std::map<Keysym, Slot>::iterator oldestFreeInRound() {
        auto best = bound_.end();
        for (auto it = bound_.begin(); it != bound_.end(); ++it)
            if (!rounds.back().used.contains(it->first) && (best == bound_.end() || it->second.order < best->second.order))
                best = it;
        return best;
    }

    quint8 bind(Keysym ks, quint8 keycode) {
        rounds.back().newBindings[ks] = keycode;
        auto &slot = bound_[ks];
        slot = Slot{keycode, 0, false, 0};
        return use(ks, slot);
    }

    quint8 use(Keysym ks, Slot &slot) {
        rounds.back().used.insert(ks);
        slot.order = ++order_;
        return slot.keycode;
    }

    void setModifiers(const std::vector<quint8> &want) {
        for (auto it = held_.begin(); it != held_.end();) {
            if (std::find(want.begin(), want.end(), *it) == want.end()) {
                put({XCB_KEY_RELEASE, *it, {}});
                it = held_.erase(it);
            } else {
                ++it;
            }
        }
        for (const quint8 k : want) {
            if (std::find(held_.begin(), held_.end(), k) != held_.end()) continue;
            put({XCB_KEY_PRESS, k, {}});
            held_.push_back(k);
        }
    }

    X11SyntheticEvents &o_;
    std::map<Keysym, Slot> bound_;
    qint64 order_ = 0;
    std::optional<QPoint> pointer_;
    std::vector<quint8> held_;
    std::map<quint8, std::pair<QPoint, QPoint>> pressed_;  // button → (asked, posted) place
};

X11SyntheticEvents::X11SyntheticEvents(X11Connection &x, X11PostedEvents &posted, Clock &clock)
    : x_(x), posted_(posted), clock_(clock) {
    handler_ = x_.addEventHandler([this](const xcb_generic_event_t &e) { onEvent(e); });
    unbind_.setSingleShot(true);
    connect(&unbind_, &QTimer::timeout, this, &X11SyntheticEvents::tryUnbind);
}

X11SyntheticEvents::~X11SyntheticEvents() {
    unbindKeysOfTheMoment();
    x_.removeEventHandler(handler_);
}

bool X11SyntheticEvents::post(const std::vector<SyntheticEvent> &events, EventTarget to) {
    // Not while an earlier batch waits for its client.
    if (!x_.ok() || waiting_) return false;
    if (!hasXTest_) hasXTest_ = x_.extension(&xcb_test_id) != nullptr;
    if (!*hasXTest_) return false;
    const bool paste = std::any_of(events.begin(), events.end(), isPasteKey);
    if (paste && pasteAllowed && !pasteAllowed()) return false;
    // Keys for one process go only to the process that has the active window.
    if (to.pid && !targetIsActive(*to.pid)) return false;

    Plan plan(*this);
    for (const SyntheticEvent &e : events)
        if (!plan.add(e)) return false;
    plan.finish();
    // Keys of the moment go back once their client has read them, whatever became of the
    // batch that pressed them.
    const auto unbindLater = [&] {
        if (!bound_.empty() && !unbind_.isActive()) unbind_.start(unbindAfterMs);
        return false;
    };
    if (plan.confirmFirst && !waitConfirmed(plan.confirmFirst)) return unbindLater();

    const xcb_window_t root = x_.root();
    quint64 lastPost = 0;
    for (size_t r = 0; r < plan.rounds.size(); ++r) {
        const Plan::Round &round = plan.rounds[r];
        // What was posted stays, with its modifier keys let go.
        const auto giveUp = [&] {
            if (r > 0)
                for (const quint8 k : plan.rounds[r - 1].heldAfter)
                    xcb_test_fake_input(x_.raw(), XCB_KEY_RELEASE, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            x_.flush();
            return unbindLater();
        };
        // The keys of the moment would mean others before the client has read them.
        if (r > 0 && lastPost && !waitConfirmed(lastPost)) return giveUp();
        // Someone else changed the keyboard while the batch waited: its keys of the moment
        // are gone.
        for (const Keysym ks : round.used)
            if (!round.newBindings.contains(ks) && !bound_.contains(ks)) return giveUp();
        const qint64 now = clock_.monotonicMs();
        const bool keys = !round.newBindings.empty() || !round.used.empty();
        const quint64 post = keys ? ++posts_ : 0;
        X11KeyboardMap *map = round.newBindings.empty() ? nullptr : keyboard();
        for (const auto &[ks, keycode] : round.newBindings) {
            // The keysym that had this keycode goes.
            std::erase_if(bound_, [keycode = keycode](const auto &b) { return b.second.keycode == keycode; });
            original_.try_emplace(keycode, map->keysyms(keycode));
            std::vector<Keysym> syms(size_t(map->keysymsPerKeycode()), Keysym(XKB_KEY_NoSymbol));
            syms[0] = ks;
            if (syms.size() > 1) syms[1] = ks;
            xcb_change_keyboard_mapping(x_.raw(), 1, keycode, quint8(syms.size()), syms.data());
            map->set(keycode, syms);
            ownChanges_.insert(keycode);
        }
        for (const Keysym ks : round.used) {
            const auto nb = round.newBindings.find(ks);
            const quint8 keycode = nb != round.newBindings.end() ? nb->second : bound_.find(ks)->second.keycode;
            bound_[ks] = Binding{keycode, now, post};
        }
        for (const Fake &f : round.fakes) {
            xcb_test_fake_input(x_.raw(), f.type, f.detail, XCB_CURRENT_TIME, f.type == XCB_MOTION_NOTIFY ? root : XCB_NONE,
                                qint16(f.at.x()), qint16(f.at.y()), 0);
            if (f.type == XCB_MOTION_NOTIFY) posted_.recordMotion(f.at);
            else if (f.type == XCB_BUTTON_PRESS) posted_.record(X11PostedEvents::Kind::button, f.detail);
            else if (f.type == XCB_KEY_PRESS) posted_.record(X11PostedEvents::Kind::key, f.detail);
        }
        if (r == 0) {
            if (plan.clicked) lastClick_ = plan.click;
            if (plan.scrolled) {
                scrollWindow_ = plan.scrollWindow;
                scrollRestX_ = plan.restX;
                scrollRestY_ = plan.restY;
            }
        }
        if (keys) {
            lastBoundUseMs_ = now;
            lastPost = post;
            if (!x_.flush()) return false;
            ping();
        }
    }
    if (!bound_.empty()) unbind_.start(unbindAfterMs);
    if (!x_.flush() || !x_.sync()) return false;
    // The raw events of these presses are in: the monitor matches them to their records now.
    x_.dispatchQueued();
    if (paste && pastePosted) pastePosted();
    return true;
}

bool X11SyntheticEvents::waitConfirmed(quint64 post) {
    const qint64 lastPressMs = lastBoundUseMs_;
    if (confirmed(post)) return true;
    const bool pinging = ping();
    QEventLoop loop;
    QTimer tick;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // A client that does not answer pings has had the time it needs once it has passed.
    const auto done = [&] { return confirmed(post) || (!pinging && clock_.monotonicMs() - lastPressMs >= unbindAfterMs); };
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done() || !x_.ok()) loop.quit();
    });
    waiting_ = true;
    tick.start(pinging ? 2 : 10);
    deadline.start(confirmWaitMs);
    if (!done()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    waiting_ = false;
    return done();
}

bool X11SyntheticEvents::ping() {
    if (ping_) return true;
    if (!x_.ok()) return false;
    auto target = x_.propertyWord(x_.root(), x_.atom(Atom::_NET_ACTIVE_WINDOW), XCB_ATOM_WINDOW);
    if (!target || !*target) {
        auto focus = x_.reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(x_.raw()));
        if (!focus || focus->focus <= XCB_INPUT_FOCUS_POINTER_ROOT) return false;
        target = focus->focus;
    }
    const auto protocols = x_.propertyWords(*target, x_.atom(Atom::WM_PROTOCOLS), XCB_ATOM_ATOM, 32);
    if (!protocols || std::find(protocols->begin(), protocols->end(), x_.atom(Atom::_NET_WM_PING)) == protocols->end())
        return false;
    // The answer comes to the root window, to the clients that watch its structure.
    auto attrs = x_.reply<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes(x_.raw(), x_.root()));
    if (!attrs) return false;
    const quint32 want = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    if ((attrs->your_event_mask & want) != want) {
        const quint32 mask = attrs->your_event_mask | want;
        xcb_change_window_attributes(x_.raw(), x_.root(), XCB_CW_EVENT_MASK, &mask);
    }
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = *target;
    m.type = x_.atom(Atom::WM_PROTOCOLS);
    m.data.data32[0] = x_.atom(Atom::_NET_WM_PING);
    m.data.data32[1] = ++pings_;
    m.data.data32[2] = *target;
    xcb_send_event(x_.raw(), 0, *target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&m));
    x_.flush();
    ping_ = {pings_, posts_};
    return true;
}

void X11SyntheticEvents::tryUnbind() {
    if (bound_.empty()) return;
    const bool handled = std::all_of(bound_.begin(), bound_.end(), [&](const auto &b) { return confirmed(b.second.pressedIn); });
    const qint64 idle = clock_.monotonicMs() - lastBoundUseMs_;
    // A client that does not answer pings has had its time; one that does, has answered.
    if (handled || idle >= unbindAtLatestMs || !ping()) {
        unbindKeysOfTheMoment();
        return;
    }
    unbind_.start(50);
}

void X11SyntheticEvents::unbindKeysOfTheMoment() {
    unbind_.stop();
    if (bound_.empty() || !x_.ok()) {
        bound_.clear();
        original_.clear();
        return;
    }
    X11KeyboardMap *map = keyboard();
    for (const auto &[keycode, syms] : original_) {
        if (syms.empty()) continue;
        xcb_change_keyboard_mapping(x_.raw(), 1, keycode, quint8(syms.size()), syms.data());
        if (map) map->set(keycode, syms);
        ownChanges_.insert(keycode);
    }
    bound_.clear();
    original_.clear();
    x_.flush();
    x_.sync();
}

X11KeyboardMap *X11SyntheticEvents::keyboard() {
    if (!keyboard_) keyboard_ = X11KeyboardMap::read(x_);
    return keyboard_ ? &*keyboard_ : nullptr;
}

void X11SyntheticEvents::onEvent(const xcb_generic_event_t &e) {
    if ((e.response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto &m = reinterpret_cast<const xcb_client_message_event_t &>(e);
        if (m.window != x_.root() || m.format != 32 || m.type != x_.atom(Atom::WM_PROTOCOLS) ||
            m.data.data32[0] != x_.atom(Atom::_NET_WM_PING) || !ping_ || m.data.data32[1] != ping_->first)
            return;
        confirmed_ = std::max(confirmed_, ping_->second);
        ping_.reset();
        // Presses posted since the ping went out get one of their own.
        if (posts_ > confirmed_ && !bound_.empty()) ping();
        return;
    }
    if ((e.response_type & 0x7f) != XCB_MAPPING_NOTIFY) return;
    const auto &m = reinterpret_cast<const xcb_mapping_notify_event_t &>(e);
    if (m.request != XCB_MAPPING_KEYBOARD) return;
    if (m.count == 1) {
        if (const auto it = ownChanges_.find(m.first_keycode); it != ownChanges_.end()) {
            ownChanges_.erase(it);
            return;
        }
    }
    // Someone else changed the keyboard: read it again, and keep only the keys of the moment
    // it left in place (the others are not ours to put back any more).
    keyboard_.reset();
    ownChanges_.clear();
    X11KeyboardMap *map = keyboard();
    for (auto it = bound_.begin(); it != bound_.end();) {
        const auto syms = map ? map->keysyms(it->second.keycode) : std::vector<Keysym>{};
        if (syms.empty() || syms[0] != it->first) {
            original_.erase(it->second.keycode);
            it = bound_.erase(it);
        } else {
            ++it;
        }
    }
}

bool X11SyntheticEvents::targetIsActive(qint32 pid) {
    auto active = x_.propertyWord(x_.root(), x_.atom(Atom::_NET_ACTIVE_WINDOW), XCB_ATOM_WINDOW);
    if (!active || !*active) {
        // Without a window manager that names it, the window with the keyboard focus.
        auto focus = x_.reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(x_.raw()));
        if (!focus || focus->focus <= XCB_INPUT_FOCUS_POINTER_ROOT) return false;
        active = focus->focus;
    }
    const auto owner = windowOwnerPid(x_, *active);
    return owner && *owner == pid;
}

xcb_window_t X11SyntheticEvents::topLevelAt(QPoint at) {
    auto r = x_.reply<xcb_translate_coordinates_reply_t>(
        xcb_translate_coordinates(x_.raw(), x_.root(), x_.root(), qint16(at.x()), qint16(at.y())));
    return r ? r->child : 0;
}

}  // namespace kd::x11
