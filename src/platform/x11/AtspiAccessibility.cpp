#include "platform/x11/AtspiAccessibility.h"

#include "platform/x11/X11WindowOwner.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTextBoundaryFinder>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>

namespace kd::x11 {

namespace {

QString u(const char *s) { return QString::fromLatin1(s); }

const QString kAccessible = u("org.a11y.atspi.Accessible");
const QString kComponent = u("org.a11y.atspi.Component");
const QString kText = u("org.a11y.atspi.Text");
const QString kEditableText = u("org.a11y.atspi.EditableText");
const QString kValue = u("org.a11y.atspi.Value");
const QString kAction = u("org.a11y.atspi.Action");
constexpr quint32 kScreenCoords = 0;
// The X window manager's tolerance for a window's geometry: the same 2 pixels the
// controller allows.
constexpr int kGeometryTolerance = 2;

bool is(const QString &name, const char *attribute) { return name == QLatin1String(attribute); }

// A text as it may be shown: at most kMaxText units, never cut inside a character, and no
// lone surrogate left over from whatever the application sent.
QString cut(QString s) {
    if (s.size() > AtspiAccessibility::kMaxText) {
        s.truncate(AtspiAccessibility::kMaxText + 1);
        QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
        f.setPosition(AtspiAccessibility::kMaxText);
        if (!f.isAtBoundary()) f.toPreviousBoundary();
        s.truncate(std::max<qsizetype>(f.position(), 0));
    }
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate()) s[i] = QChar::ReplacementCharacter;
    }
    return s;
}

const QDBusArgument *argumentOf(const QVariant &v, const char *signature) {
    if (v.userType() != qMetaTypeId<QDBusArgument>()) return nullptr;
    const auto *a = static_cast<const QDBusArgument *>(v.constData());
    return a->currentSignature() == QLatin1String(signature) ? a : nullptr;
}

std::optional<AtspiRef> refFrom(const QVariant &v) {
    const QDBusArgument *a = argumentOf(v, "(so)");
    if (!a) return std::nullopt;
    QString name;
    QDBusObjectPath path;
    a->beginStructure();
    *a >> name >> path;
    a->endStructure();
    return AtspiRef{name, path.path()};
}

std::optional<std::vector<AtspiRef>> refsFrom(const QVariant &v, size_t cap) {
    const QDBusArgument *a = argumentOf(v, "a(so)");
    if (!a) return std::nullopt;
    std::vector<AtspiRef> out;
    a->beginArray();
    while (!a->atEnd()) {
        QString name;
        QDBusObjectPath path;
        a->beginStructure();
        *a >> name >> path;
        a->endStructure();
        if (out.size() < cap) out.push_back({name, path.path()});
    }
    a->endArray();
    return out;
}

std::optional<QVariant> firstArgument(const AtspiReply &r) {
    if (!r.answered()) return std::nullopt;
    const QVariantList args = r.message.arguments();
    if (args.isEmpty()) return std::nullopt;
    return args.constFirst();
}

}  // namespace

// What a handle names, resolved for one call.
struct AtspiAccessibility::Target {
    AtspiHandles::Kind kind;
    qint32 pid = 0;
    AtspiRef ref;  // the object, or the application's root
};

AtspiAccessibility::AtspiAccessibility(AtspiBus &bus, X11Connection &x, const WindowList &windows)
    : bus_(bus), x_(x), windows_(windows), focus_(bus) {
    QObject::connect(&bus_, &AtspiBus::applicationGone, &focus_, [this](const QString &name) {
        handles_.forgetBus(name);
        for (auto it = busOfPid_.begin(); it != busOfPid_.end();)
            it = it->second == name ? busOfPid_.erase(it) : std::next(it);
        if (searched_ && searched_->bus == name) searched_.reset();
    });
    QObject::connect(&bus_, &AtspiBus::left, &focus_, [this] {
        handles_.forgetAll();
        busOfPid_.clear();
    });
    QObject::connect(&bus_, &AtspiBus::registryChanged, &focus_, [this] { searched_.reset(); });
    // A gained focus is news: the window looked through before may have one now.
    QObject::connect(&bus_, &AtspiBus::stateChanged, &focus_, [this](const AtspiRef &r, const QString &, bool) {
        if (searched_ && searched_->bus == r.bus) searched_.reset();
    });
    QObject::connect(&bus_, &AtspiBus::windowActivated, &focus_, [this](const AtspiRef &, bool) { searched_.reset(); });
}

AXElement AtspiAccessibility::application(qint32 pid) { return handles_.application(pid); }

AXElement AtspiAccessibility::systemWide() { return handles_.systemWide(); }

// --- handles ----------------------------------------------------------------------------------

std::optional<QString> AtspiAccessibility::busOf(qint32 pid, Deadline d, bool *unlisted) {
    if (pid <= 0) return std::nullopt;
    if (const auto it = busOfPid_.find(pid); it != busOfPid_.end()) return it->second;
    const auto apps = bus_.applications(d);
    if (!apps) return std::nullopt;
    bool allKnown = true;
    for (const AtspiRef &app : *apps) {
        const auto owner = bus_.pidOf(app.bus, d);
        if (!owner) allKnown = false;
        if (owner != pid) continue;
        busOfPid_[pid] = app.bus;
        return app.bus;
    }
    // Only when every application said whose it is: one that did not may be this one.
    if (unlisted) *unlisted = allKnown;
    return std::nullopt;
}

AXElement AtspiAccessibility::elementFor(const AtspiRef &ref, Deadline d) {
    if (ref.isNull()) return {};
    if (ref.path == AtspiRef::rootPath())
        if (const auto pid = bus_.pidOf(ref.bus, d)) return handles_.application(*pid);
    return handles_.object(ref);
}

std::optional<AtspiAccessibility::Target> AtspiAccessibility::resolve(AXElement element, Deadline d, bool *unlisted) {
    if (!bus_.up()) return std::nullopt;
    const AtspiHandles::Entry *e = handles_.find(element);
    if (!e) return std::nullopt;
    Target t{e->kind, e->pid, e->ref};
    if (t.kind == AtspiHandles::Kind::application) {
        const auto bus = busOf(t.pid, d, unlisted);
        if (!bus) return std::nullopt;
        t.ref = {*bus, AtspiRef::rootPath()};
    }
    return t;
}

// --- reads of one object ----------------------------------------------------------------------

std::optional<quint32> AtspiAccessibility::role(const AtspiRef &r, Deadline d) {
    const auto v = firstArgument(bus_.call(r, kAccessible, u("GetRole"), {}, d));
    if (!v || v->typeId() != QMetaType::UInt) return std::nullopt;
    return v->toUInt();
}

std::optional<AtspiStates> AtspiAccessibility::states(const AtspiRef &r, Deadline d) {
    const auto v = firstArgument(bus_.call(r, kAccessible, u("GetState"), {}, d));
    if (!v) return std::nullopt;
    std::vector<quint32> words;
    if (const QDBusArgument *a = argumentOf(*v, "au")) {
        a->beginArray();
        while (!a->atEnd()) {
            quint32 w = 0;
            *a >> w;
            words.push_back(w);
        }
        a->endArray();
    } else if (v->canConvert<QList<uint>>()) {
        for (uint w : v->value<QList<uint>>()) words.push_back(w);
    } else {
        return std::nullopt;
    }
    return AtspiStates::fromWords(words.size() > 0 ? words[0] : 0, words.size() > 1 ? words[1] : 0);
}

std::optional<QString> AtspiAccessibility::text(const AtspiRef &r, const char *property, Deadline d) {
    const auto v = bus_.property(r, kAccessible, u(property), d);
    if (!v || v->typeId() != QMetaType::QString) return std::nullopt;
    return cut(v->toString());
}

std::optional<QRect> AtspiAccessibility::extents(const AtspiRef &r, Deadline d) {
    const auto v = firstArgument(bus_.call(r, kComponent, u("GetExtents"), {kScreenCoords}, d));
    if (!v) return std::nullopt;
    const QDBusArgument *a = argumentOf(*v, "(iiii)");
    if (!a) return std::nullopt;
    qint32 x = 0, y = 0, w = 0, h = 0;
    a->beginStructure();
    *a >> x >> y >> w >> h;
    a->endStructure();
    if (w < 0 || h < 0) return std::nullopt;
    return QRect(x, y, w, h);
}

std::optional<std::vector<AtspiRef>> AtspiAccessibility::children(const AtspiRef &r, Deadline d) {
    const auto count = bus_.property(r, kAccessible, u("ChildCount"), d);
    if (!count || count->typeId() != QMetaType::Int) return std::nullopt;
    const int n = count->toInt();
    if (n <= 0) return std::vector<AtspiRef>{};
    if (n <= kMaxChildren) {
        const auto v = firstArgument(bus_.call(r, kAccessible, u("GetChildren"), {}, d));
        if (!v) return std::nullopt;
        return refsFrom(*v, kMaxChildren);
    }
    // A wide element is asked for the first few only: its whole list may be huge.
    std::vector<AtspiRef> out;
    for (int i = 0; i < kMaxChildren; ++i) {
        const auto v = firstArgument(bus_.call(r, kAccessible, u("GetChildAtIndex"), {i}, d));
        if (!v) return std::nullopt;
        const auto child = refFrom(*v);
        if (!child) return std::nullopt;
        if (!child->isNull()) out.push_back(*child);
    }
    return out;
}

std::optional<bool> AtspiAccessibility::isTopLevel(AXElement element, const AtspiRef &r, Deadline d) {
    if (AtspiHandles::Entry *e = handles_.find(element); e && e->topLevel) return e->topLevel;
    const auto v = bus_.property(r, kAccessible, u("Parent"), d);
    if (!v) return std::nullopt;
    const auto parent = refFrom(*v);
    if (!parent) return std::nullopt;
    const bool top = parent->bus == r.bus && parent->path == AtspiRef::rootPath();
    if (AtspiHandles::Entry *e = handles_.find(element)) e->topLevel = top;
    return top;
}

std::optional<AXRoleNames> AtspiAccessibility::roleNames(AXElement element, const AtspiRef &r, Deadline d) {
    const auto atspi = role(r, d);
    if (!atspi) return std::nullopt;
    bool top = false;
    if (AtspiRoles::mayBeTopLevel(*atspi)) {
        const auto t = isTopLevel(element, r, d);
        if (!t) return std::nullopt;
        top = *t;
    }
    AtspiStates st;
    if (AtspiRoles::needsStates(*atspi, top)) {
        const auto s = states(r, d);
        if (!s) return std::nullopt;
        st = *s;
    }
    return AtspiRoles::map(*atspi, st, top);
}

std::optional<AXValue> AtspiAccessibility::value(const AtspiRef &r, Deadline d) {
    const auto atspi = role(r, d);
    if (!atspi) return std::nullopt;
    // A secure field's contents are never asked for.
    if (AtspiRoles::isSecure(*atspi)) return std::nullopt;
    if (AtspiRoles::valueIsText(*atspi)) {
        const auto count = bus_.property(r, kText, u("CharacterCount"), d);
        if (!count || count->typeId() != QMetaType::Int) return someAXValue(AXNoValue{});
        const int n = int(std::min<qint64>(std::max(count->toInt(), 0), kMaxText));
        const AtspiReply reply = bus_.call(r, kText, u("GetText"), {0, n}, d);
        if (reply.failed()) return std::nullopt;
        const auto v = firstArgument(reply);
        if (!v || v->typeId() != QMetaType::QString) return someAXValue(AXNoValue{});
        return someAXValue(cut(v->toString()));
    }
    if (AtspiRoles::valueIsNumber(*atspi)) {
        const auto v = bus_.property(r, kValue, u("CurrentValue"), d);
        if (!v || v->typeId() != QMetaType::Double || !std::isfinite(v->toDouble())) return someAXValue(AXNoValue{});
        return someAXValue(v->toDouble());
    }
    return someAXValue(AXNoValue{});
}

std::optional<AXValue> AtspiAccessibility::placeholder(const AtspiRef &r, Deadline d) {
    const AtspiReply reply = bus_.call(r, kAccessible, u("GetAttributes"), {}, d);
    if (reply.failed()) return std::nullopt;
    const auto v = firstArgument(reply);
    const QDBusArgument *a = v ? argumentOf(*v, "a{ss}") : nullptr;
    if (!a) return someAXValue(AXNoValue{});
    std::optional<QString> found;
    a->beginMap();
    while (!a->atEnd()) {
        QString key, text;
        a->beginMapEntry();
        *a >> key >> text;
        a->endMapEntry();
        if (key == QLatin1String("placeholder-text")) found = cut(text);
    }
    a->endMap();
    if (!found || found->isEmpty()) return someAXValue(AXNoValue{});
    return someAXValue(*found);
}

std::optional<std::vector<AtspiRef>> AtspiAccessibility::windowsOf(const QString &bus, Deadline d) {
    const auto top = children({bus, AtspiRef::rootPath()}, d);
    if (!top) return std::nullopt;
    std::vector<AtspiRef> out;
    for (const AtspiRef &w : *top) {
        const auto r = role(w, d);
        if (!r) continue;
        const AXRoleNames names = AtspiRoles::map(*r, {}, true);
        if (names.role == QLatin1String("AXWindow")) out.push_back(w);
    }
    return out;
}

std::optional<std::optional<AtspiRef>> AtspiAccessibility::activeWindowOf(const QString &bus, Deadline d) {
    const auto windows = windowsOf(bus, d);
    if (!windows) return std::nullopt;
    for (const AtspiRef &w : *windows) {
        const auto st = states(w, d);
        if (st && st->has(AtspiStates::active)) return std::optional<AtspiRef>(w);
    }
    return std::optional<AtspiRef>();
}

// --- attributes -------------------------------------------------------------------------------

std::optional<AXValue> AtspiAccessibility::attribute(AXElement element, const QString &name) {
    const Deadline d(AtspiBus::callBound);
    bool unlisted = false;
    const auto t = resolve(element, d, &unlisted);
    // An application without accessibility has no focused element anyone knows of, which
    // is an answer; one that could not be asked has none.
    if (!t) return unlisted && is(name, ax::focusedUIElement) ? someAXValue(AXNoValue{}) : std::nullopt;
    switch (t->kind) {
    case AtspiHandles::Kind::systemWide: {
        if (is(name, ax::role)) return someAXValue(u("AXSystemWide"));
        if (is(name, ax::focusedUIElement)) {
            const auto focused = focusedOnDesktop(d);
            if (!focused) return std::nullopt;
            if (!*focused) return someAXValue(AXNoValue{});
            return someAXValue(elementFor(**focused, d));
        }
        return std::nullopt;
    }
    case AtspiHandles::Kind::application: return applicationAttribute(t->pid, t->ref.bus, name, d);
    case AtspiHandles::Kind::object: return objectAttribute(element, t->ref, name, d);
    }
    return std::nullopt;
}

std::optional<AXValue> AtspiAccessibility::applicationAttribute(qint32 pid, const QString &bus, const QString &name,
                                                               Deadline d) {
    const AtspiRef root{bus, AtspiRef::rootPath()};
    if (is(name, ax::role)) return someAXValue(u("AXApplication"));
    if (is(name, ax::title)) {
        const auto t = text(root, "Name", d);
        if (!t) return std::nullopt;
        return someAXValue(*t);
    }
    if (is(name, ax::windows) || is(name, ax::children)) {
        const auto windows = windowsOf(bus, d);
        if (!windows) return std::nullopt;
        AXElementList out;
        for (const AtspiRef &w : *windows) out.push_back(elementFor(w, d));
        return someAXValue(out);
    }
    if (is(name, ax::focusedWindow) || is(name, ax::frontmost)) {
        const auto active = activeWindowOf(bus, d);
        if (!active) return std::nullopt;
        if (is(name, ax::frontmost)) return someAXValue(active->has_value());
        if (!*active) return someAXValue(AXNoValue{});
        return someAXValue(elementFor(**active, d));
    }
    if (is(name, ax::focusedUIElement)) {
        const auto focused = focusedInApplication(bus, d);
        if (!focused) return std::nullopt;
        if (!*focused) return someAXValue(AXNoValue{});
        return someAXValue(elementFor(**focused, d));
    }
    Q_UNUSED(pid);
    return std::nullopt;
}

std::optional<AXValue> AtspiAccessibility::objectAttribute(AXElement element, const AtspiRef &r, const QString &name,
                                                          Deadline d) {
    if (is(name, ax::role) || is(name, ax::subrole)) {
        const auto names = roleNames(element, r, d);
        if (!names) return std::nullopt;
        if (is(name, ax::role)) return someAXValue(names->role);
        if (!names->subrole) return someAXValue(AXNoValue{});
        return someAXValue(*names->subrole);
    }
    if (is(name, ax::title) || is(name, ax::description)) {
        const auto t = text(r, is(name, ax::title) ? "Name" : "Description", d);
        if (!t) return std::nullopt;
        return someAXValue(*t);
    }
    if (is(name, ax::placeholderValue)) return placeholder(r, d);
    if (is(name, ax::value)) return value(r, d);
    if (is(name, ax::position) || is(name, ax::size)) {
        const auto e = extents(r, d);
        if (!e) return std::nullopt;
        if (is(name, ax::position)) return someAXValue(QPointF(e->topLeft()));
        return someAXValue(QSizeF(e->size()));
    }
    if (is(name, ax::children)) {
        const auto kids = children(r, d);
        if (!kids) return std::nullopt;
        AXElementList out;
        for (const AtspiRef &k : *kids) out.push_back(elementFor(k, d));
        return someAXValue(out);
    }
    if (is(name, ax::enabled) || is(name, ax::focused) || is(name, ax::main) || is(name, ax::minimized)) {
        const auto st = states(r, d);
        if (!st) return std::nullopt;
        if (is(name, ax::enabled)) return someAXValue(st->has(AtspiStates::enabled) || st->has(AtspiStates::sensitive));
        const auto top = isTopLevel(element, r, d);
        if (!top) return std::nullopt;
        if (is(name, ax::minimized)) {
            if (st->has(AtspiStates::iconified) || !*top) return someAXValue(st->has(AtspiStates::iconified));
            // Qt never says so; the window manager knows.
            const auto number = windowNumberOf(r, d);
            return someAXValue(number && isIconic(*number, d));
        }
        // A window is focused and main while it is the active one.
        if (*top) return someAXValue(st->has(AtspiStates::active));
        if (is(name, ax::main)) return std::nullopt;
        return someAXValue(st->has(AtspiStates::focused));
    }
    return std::nullopt;
}

// --- the focus --------------------------------------------------------------------------------

std::optional<std::optional<AtspiRef>> AtspiAccessibility::checkLead(const std::optional<AtspiRef> &lead, Deadline d) {
    if (!lead) return std::optional<AtspiRef>();
    const auto st = states(*lead, d);
    if (!st) {
        const AtspiReply probe = bus_.call(*lead, kAccessible, u("GetRole"), {}, d);
        // Refused: the object is gone. Failed: it could not be checked, so nothing is known.
        if (probe.failed()) return std::nullopt;
        focus_.forget(*lead);
        return std::optional<AtspiRef>();
    }
    if (st->has(AtspiStates::focused) && st->has(AtspiStates::showing) && !st->has(AtspiStates::defunct)) return lead;
    focus_.forget(*lead);
    return std::optional<AtspiRef>();
}

std::optional<std::optional<AtspiRef>> AtspiAccessibility::searchFocus(const AtspiRef &window, Deadline d) {
    if (searched_ == window) return std::optional<AtspiRef>();
    std::vector<AtspiRef> queue{window};
    for (size_t next = 0; next < queue.size() && next < size_t(kFocusSearchNodes); ++next) {
        const AtspiRef r = queue[next];
        const auto st = states(r, d);
        if (!st) {
            if (d.hasExpired()) return std::nullopt;
            continue;
        }
        if (!st->has(AtspiStates::showing)) continue;
        if (next > 0 && st->has(AtspiStates::focused)) {
            focus_.noteFocused(r);
            return std::optional<AtspiRef>(r);
        }
        const auto kids = children(r, d);
        if (!kids) {
            if (d.hasExpired()) return std::nullopt;
            continue;
        }
        for (const AtspiRef &k : *kids)
            if (queue.size() < size_t(kFocusSearchNodes)) queue.push_back(k);
    }
    searched_ = window;
    return std::optional<AtspiRef>();
}

std::optional<std::optional<AtspiRef>> AtspiAccessibility::focusedInApplication(const QString &bus, Deadline d) {
    const auto lead = checkLead(focus_.focusedIn(bus), d);
    if (!lead) return std::nullopt;
    if (*lead) return lead;
    // No lead, or it did not hold: a field keeps the focus only in the active window.
    const auto active = activeWindowOf(bus, d);
    if (!active) return std::nullopt;
    if (!*active) return std::optional<AtspiRef>();
    return searchFocus(**active, d);
}

std::optional<std::optional<AtspiRef>> AtspiAccessibility::focusedOnDesktop(Deadline d) {
    // The window manager knows which window has the keyboard; the events say what in it.
    const auto front = activePid(d);
    if (!front) return std::optional<AtspiRef>();
    const auto lead = focus_.focused();
    if (lead && bus_.pidOf(lead->bus, d) == *front) {
        const auto checked = checkLead(lead, d);
        if (!checked || *checked) return checked;
    }
    const auto bus = busOf(*front, d);
    // An application without accessibility has the keyboard: nothing known is focused.
    if (!bus) return std::optional<AtspiRef>();
    return focusedInApplication(*bus, d);
}

// --- hit-testing ------------------------------------------------------------------------------

std::optional<AtspiRef> AtspiAccessibility::windowAt(qint32 pid, const QString &bus, QPoint p, Deadline d) {
    const auto windows = windowsOf(bus, d);
    if (!windows) return std::nullopt;
    struct Seen {
        AtspiRef ref;
        QRect extents;
        std::optional<QString> title;
    };
    std::vector<Seen> under;
    for (const AtspiRef &w : *windows) {
        const auto e = extents(w, d);
        if (!e || !e->contains(p)) continue;
        under.push_back({w, *e, text(w, "Name", d)});
    }
    if (under.empty()) return std::nullopt;
    if (under.size() == 1) return under.front().ref;
    // Several windows of the application cover the point: the X stacking order decides.
    if (const auto list = windows_.onScreen()) {
        for (const WindowInfo &entry : *list) {
            if (entry.ownerPid != pid || !entry.bounds || !entry.bounds->contains(QPointF(p))) continue;
            for (const Seen &s : under) {
                std::vector<WindowInfo> one{entry};
                if (matchWindow(pid, s.extents, s.title, one, d)) return s.ref;
            }
        }
    }
    for (const Seen &s : under) {
        const auto st = states(s.ref, d);
        if (st && st->has(AtspiStates::active)) return s.ref;
    }
    return under.front().ref;
}

std::optional<AXElement> AtspiAccessibility::elementAtPosition(AXElement root, float x, float y) {
    const Deadline d(AtspiBus::callBound);
    if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > 1e6f || std::abs(y) > 1e6f) return std::nullopt;
    const QPoint p(int(std::floor(x)), int(std::floor(y)));
    auto t = resolve(root, d);
    if (!t) return std::nullopt;
    if (t->kind == AtspiHandles::Kind::systemWide) {
        // The application of the frontmost window under the point.
        std::optional<qint32> owner;
        if (const auto list = windows_.onScreen())
            for (const WindowInfo &entry : *list)
                if (entry.bounds && entry.bounds->contains(QPointF(p))) {
                    owner = entry.ownerPid;
                    break;
                }
        if (!owner) owner = activePid(d);
        if (!owner) return std::nullopt;
        const auto bus = busOf(*owner, d);
        if (!bus) return std::nullopt;
        t = Target{AtspiHandles::Kind::application, *owner, {*bus, AtspiRef::rootPath()}};
    }
    AtspiRef at = t->ref;
    if (t->kind == AtspiHandles::Kind::application) {
        const auto window = windowAt(t->pid, t->ref.bus, p, d);
        if (!window) return std::nullopt;
        at = *window;
    }
    for (int depth = 0; depth < kMaxHitDepth; ++depth) {
        const AtspiReply r = bus_.call(at, kComponent, u("GetAccessibleAtPoint"), {p.x(), p.y(), kScreenCoords}, d);
        if (r.failed()) return std::nullopt;
        const auto v = firstArgument(r);
        const auto child = v ? refFrom(*v) : std::nullopt;
        if (!child || child->isNull() || *child == at || child->bus != at.bus) break;
        at = *child;
    }
    const AXElement out = elementFor(at, d);
    if (!out) return std::nullopt;
    return out;
}

// --- processes and windows --------------------------------------------------------------------

std::optional<qint32> AtspiAccessibility::pid(AXElement element) {
    const Deadline d(AtspiBus::callBound);
    const auto t = resolve(element, d);
    if (!t || t->kind == AtspiHandles::Kind::systemWide) return std::nullopt;
    const auto owner = bus_.pidOf(t->ref.bus, d);
    if (!owner) return std::nullopt;
    // The bus daemon's word holds while the connection lives; a process that has ended
    // meanwhile owns nothing.
    if (::kill(pid_t(*owner), 0) != 0 && errno != EPERM) return std::nullopt;
    return owner;
}

std::optional<qint32> AtspiAccessibility::activePid(Deadline d) {
    const auto active = x_.propertyWord(x_.root(), x_.atom(Atom::_NET_ACTIVE_WINDOW), XCB_ATOM_WINDOW, d);
    if (!active || *active == XCB_WINDOW_NONE) return std::nullopt;
    return windowOwnerPid(x_, *active, d);
}

std::optional<quint32> AtspiAccessibility::matchWindow(qint32 pid, const QRect &extents,
                                                       const std::optional<QString> &title,
                                                       const std::vector<WindowInfo> &list, Deadline d) {
    auto near = [](const QRectF &a, const QRect &b) {
        return std::abs(a.x() - b.x()) <= kGeometryTolerance && std::abs(a.y() - b.y()) <= kGeometryTolerance &&
               std::abs(a.width() - b.width()) <= kGeometryTolerance &&
               std::abs(a.height() - b.height()) <= kGeometryTolerance;
    };
    std::vector<const WindowInfo *> fit;
    for (const WindowInfo &entry : list) {
        if (entry.ownerPid != pid || !entry.bounds) continue;
        // Toolkits differ: GTK tells the window with the window manager's frame, Qt only
        // its client area, which is what the window list holds.
        bool geometry = near(*entry.bounds, extents);
        if (!geometry) {
            const auto frame =
                x_.propertyWords(entry.number, x_.atom(Atom::_NET_FRAME_EXTENTS), XCB_ATOM_CARDINAL, 4, d);
            if (frame && frame->size() == 4)
                geometry = near(entry.bounds->adjusted(-double((*frame)[0]), -double((*frame)[2]),
                                                       double((*frame)[1]), double((*frame)[3])),
                                extents);
        }
        if (geometry) fit.push_back(&entry);
    }
    if (fit.size() == 1) return fit.front()->number;
    // Between windows of one geometry the title decides. A single fit needs none: an
    // accessible name need not be the title the window manager shows.
    if (!title || title->isEmpty()) return std::nullopt;
    std::optional<quint32> found;
    for (const WindowInfo *entry : fit) {
        if (entry->name.value_or(QString()) != *title) continue;
        if (found) return std::nullopt;  // two windows fit: neither is known to be it
        found = entry->number;
    }
    return found;
}

std::optional<quint32> AtspiAccessibility::windowNumberOf(const AtspiRef &window, Deadline d) {
    const auto owner = bus_.pidOf(window.bus, d);
    const auto e = extents(window, d);
    if (!owner || !e) return std::nullopt;
    const auto title = text(window, "Name", d);
    const auto list = windows_.all();
    if (!list) return std::nullopt;
    return matchWindow(*owner, *e, title, *list, d);
}

std::optional<quint32> AtspiAccessibility::windowNumber(AXElement element) {
    const Deadline d(AtspiBus::callBound);
    const auto t = resolve(element, d);
    if (!t || t->kind != AtspiHandles::Kind::object) return std::nullopt;
    const auto top = isTopLevel(element, t->ref, d);
    if (!top || !*top) return std::nullopt;
    return windowNumberOf(t->ref, d);
}

bool AtspiAccessibility::activateWindow(quint32 window) {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = window;
    m.type = x_.atom(Atom::_NET_ACTIVE_WINDOW);
    m.data.data32[0] = 2;  // asked on the user's behalf, as a pager asks
    m.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x_.raw(), 0, x_.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&m));
    return x_.flush();
}

bool AtspiAccessibility::isIconic(quint32 window, Deadline d) {
    const auto state = x_.propertyWords(window, x_.atom(Atom::WM_STATE), x_.atom(Atom::WM_STATE), 2, d);
    return state && !state->empty() && (*state)[0] == 3;  // IconicState
}

bool AtspiAccessibility::iconifyWindow(quint32 window) {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = window;
    m.type = x_.atom(Atom::WM_CHANGE_STATE);
    m.data.data32[0] = 3;  // IconicState
    xcb_send_event(x_.raw(), 0, x_.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&m));
    return x_.flush();
}

// --- writes and actions -----------------------------------------------------------------------

bool AtspiAccessibility::setAttribute(AXElement element, const QString &name, const AXValue &value) {
    const Deadline d(AtspiBus::callBound);
    const auto t = resolve(element, d);
    if (!t) return false;
    const bool *flag = std::get_if<bool>(&value);
    switch (t->kind) {
    case AtspiHandles::Kind::systemWide: return false;
    case AtspiHandles::Kind::application: {
        if (!is(name, ax::frontmost) || !flag || !*flag) return false;
        const auto active = activeWindowOf(t->ref.bus, d);
        if (!active) return false;
        if (*active) return true;  // it has the active window already
        const auto windows = windowsOf(t->ref.bus, d);
        if (!windows) return false;
        for (const AtspiRef &w : *windows)
            if (const auto number = windowNumberOf(w, d)) return activateWindow(*number);
        return false;
    }
    case AtspiHandles::Kind::object: break;
    }
    const auto top = isTopLevel(element, t->ref, d);
    if (!top) return false;
    if (*top) {
        if (!flag) return false;
        if (!(is(name, ax::main) || is(name, ax::focused) || is(name, ax::minimized))) return false;
        const auto number = windowNumberOf(t->ref, d);
        if (!number) return false;
        if (is(name, ax::minimized) && *flag) return iconifyWindow(*number);
        // Activating a window also brings it back from the task bar.
        if (is(name, ax::minimized) || *flag) return activateWindow(*number);
        return false;
    }
    if (is(name, ax::focused)) {
        if (!flag || !*flag) return false;
        const auto v = firstArgument(bus_.call(t->ref, kComponent, u("GrabFocus"), {}, d));
        return v && v->typeId() == QMetaType::Bool && v->toBool();
    }
    if (is(name, ax::value)) {
        const QString *s = std::get_if<QString>(&value);
        if (!s) return false;
        const auto r = role(t->ref, d);
        if (!r || AtspiRoles::isSecure(*r)) return false;
        const auto st = states(t->ref, d);
        if (!st || !st->has(AtspiStates::editable)) return false;
        const auto v = firstArgument(bus_.call(t->ref, kEditableText, u("SetTextContents"), {*s}, d));
        return v && v->typeId() == QMetaType::Bool && v->toBool();
    }
    return false;
}

std::optional<std::vector<QString>> AtspiAccessibility::actionNames(const AtspiRef &r, Deadline d) {
    const AtspiReply reply = bus_.call(r, kAction, u("GetActions"), {}, d);
    if (reply.failed()) return std::nullopt;
    const auto v = firstArgument(reply);
    const QDBusArgument *a = v ? argumentOf(*v, "a(sss)") : nullptr;
    if (!a) return std::vector<QString>{};
    std::vector<QString> out;
    a->beginArray();
    while (!a->atEnd()) {
        QString name, description, keys;
        a->beginStructure();
        *a >> name >> description >> keys;
        a->endStructure();
        out.push_back(name);
    }
    a->endArray();
    return out;
}

bool AtspiAccessibility::doAction(const AtspiRef &r, const std::vector<const char *> &wanted, Deadline d) {
    const auto names = actionNames(r, d);
    if (!names) return false;
    // Toolkits spell the same action differently ("click", "Press", "ShowMenu").
    auto plain = [](const QString &s) { return s.toLower().remove(QLatin1Char(' ')).remove(QLatin1Char('_')); };
    for (const char *w : wanted)
        for (size_t i = 0; i < names->size(); ++i)
            if (plain((*names)[i]) == QLatin1String(w)) {
                const auto v = firstArgument(bus_.call(r, kAction, u("DoAction"), {int(i)}, d));
                return v && v->typeId() == QMetaType::Bool && v->toBool();
            }
    return false;
}

bool AtspiAccessibility::performAction(AXElement element, const QString &action) {
    const Deadline d(AtspiBus::callBound);
    const auto t = resolve(element, d);
    if (!t || t->kind != AtspiHandles::Kind::object) return false;
    if (is(action, ax::press)) return doAction(t->ref, {"click", "press", "activate", "jump"}, d);
    if (is(action, ax::showMenu)) return doAction(t->ref, {"showmenu"}, d);
    if (is(action, ax::raise)) {
        const auto top = isTopLevel(element, t->ref, d);
        if (!top || !*top) return false;
        const auto number = windowNumberOf(t->ref, d);
        return number && activateWindow(*number);
    }
    return false;
}

}  // namespace kd::x11
