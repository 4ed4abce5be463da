#include "platform/sim/SimWorld.h"

#include "base/PrivateFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace kd::sim {

namespace {

// Half-open containment, as the window server tests a point against a rectangle.
bool containsPoint(const QRectF &r, QPointF p) {
    return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}

bool sameText(const QString &a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

}  // namespace

SimWorld::SimWorld(Clock &clock, QObject *parent) : QObject(parent), clock_(clock) {
    SimElement system;
    system.id = 1;
    system.kind = SimElementKind::systemWide;
    elements_.emplace(1, system);
    pasteboard_.onChange = [this] {
        if (journalPath.isEmpty()) return;
        QJsonArray types;
        for (const QStringList &item : pasteboard_.itemTypes())
            for (const QString &t : item) types.append(t);
        journal({{QStringLiteral("event"), QStringLiteral("pasteboard")},
                 {QStringLiteral("changeCount"), pasteboard_.changeCount()},
                 {QStringLiteral("writer"), pasteboard_.writers().empty() ? QString() : pasteboard_.writers().back()},
                 {QStringLiteral("text"), pasteboard_.plainText()},
                 {QStringLiteral("types"), types}});
    };
}

void SimWorld::journal(const QJsonObject &line) const {
    (void)files::append(journalPath, QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

// --- building ---------------------------------------------------------------------------

quint64 SimWorld::newElement(SimElementKind kind, qint32 pid, quint32 window, quint64 parent) {
    SimElement e;
    e.id = nextElement_++;
    e.kind = kind;
    e.pid = pid;
    e.window = window;
    e.parent = parent;
    elements_.emplace(e.id, e);
    if (parent) elements_[parent].children.push_back(e.id);
    return e.id;
}

void SimWorld::addApp(const SimApp &app) {
    if (!apps_.count(app.pid)) appOrder_.push_back(app.pid);
    apps_[app.pid] = app;
    applicationElement(app.pid);
}

void SimWorld::addWindow(const SimWindow &window, bool atFront) {
    if (windows_.count(window.number)) removeWindow(window.number);
    windows_[window.number] = window;
    if (atFront)
        stacking_.insert(stacking_.begin(), window.number);
    else
        stacking_.push_back(window.number);
    if (window.hasAXElement)
        windowElements_[window.number] =
            newElement(SimElementKind::window, window.pid, window.number, applicationElement(window.pid));
    windowChanged(window.number);
}

quint64 SimWorld::addElement(quint64 parent, const SimElementSpec &spec) {
    const SimElement *p = element(parent);
    if (!p || (p->kind != SimElementKind::window && p->kind != SimElementKind::control)) return 0;
    const qint32 pid = p->pid;
    const quint32 window = p->window;
    const quint64 id = newElement(SimElementKind::control, pid, window, parent);
    SimElement &e = elements_[id];
    e.attributes[QLatin1String(ax::role)] = spec.role;
    if (spec.subrole) e.attributes[QLatin1String(ax::subrole)] = *spec.subrole;
    if (spec.title) e.attributes[QLatin1String(ax::title)] = *spec.title;
    if (spec.description) e.attributes[QLatin1String(ax::description)] = *spec.description;
    if (spec.placeholder) e.attributes[QLatin1String(ax::placeholderValue)] = *spec.placeholder;
    if (spec.value) e.attributes[QLatin1String(ax::value)] = *spec.value;
    if (spec.enabled) e.attributes[QLatin1String(ax::enabled)] = *spec.enabled;
    for (const auto &[k, v] : spec.extra) e.attributes[k] = v;
    e.frame = spec.frame;
    e.identifier = spec.identifier;
    e.actions.insert(spec.actions.begin(), spec.actions.end());
    e.failingReads = spec.failingReads;
    e.failingWrites = spec.failingWrites;
    e.onPress = spec.onPress;
    windowChanged(window);
    return id;
}

void SimWorld::removeElementTree(quint64 id) {
    auto it = elements_.find(id);
    if (it == elements_.end()) return;
    const auto children = it->second.children;
    for (quint64 c : children) removeElementTree(c);
    if (const quint64 parent = it->second.parent; parent && elements_.count(parent))
        std::erase(elements_[parent].children, id);
    for (auto f = focused_.begin(); f != focused_.end();)
        f = f->second == id ? focused_.erase(f) : std::next(f);
    elements_.erase(id);
}

void SimWorld::removeWindow(quint32 number) {
    if (auto e = windowElements_.find(number); e != windowElements_.end()) {
        removeElementTree(e->second);
        windowElements_.erase(e);
    }
    std::erase(stacking_, number);
    windows_.erase(number);
    windowChanged(number);
}

void SimWorld::quitApp(qint32 pid) {
    for (quint32 n : windowsOf(pid)) removeWindow(n);
    if (auto e = appElements_.find(pid); e != appElements_.end()) {
        removeElementTree(e->second);
        appElements_.erase(e);
    }
    apps_.erase(pid);
    std::erase(appOrder_, pid);
    pendingActivations_.erase(pid);
    if (activePid_ == pid) activePid_.reset();
}

// --- applications -----------------------------------------------------------------------

const SimApp *SimWorld::app(qint32 pid) const {
    settle();
    auto it = apps_.find(pid);
    return it == apps_.end() ? nullptr : &it->second;
}

std::optional<qint32> SimWorld::activePid() const {
    settle();
    return activePid_;
}

void SimWorld::requestActivation(qint32 pid) {
    ++activationRequests_[pid];
    auto it = apps_.find(pid);
    if (it == apps_.end() || !it->second.activationDelayMs) return;
    const qint64 delay = *it->second.activationDelayMs;
    if (delay <= 0) {
        activateNow(pid);
        return;
    }
    // A later request does not push an earlier one back.
    const qint64 due = clock_.monotonicMs() + delay;
    auto [p, inserted] = pendingActivations_.emplace(pid, due);
    if (!inserted) p->second = std::min(p->second, due);
}

void SimWorld::settle() const {
    if (pendingActivations_.empty()) return;
    const qint64 now = clock_.monotonicMs();
    std::vector<std::pair<qint64, qint32>> due;
    for (const auto &[pid, at] : pendingActivations_)
        if (at <= now) due.emplace_back(at, pid);
    std::sort(due.begin(), due.end());
    for (const auto &[at, pid] : due) {
        pendingActivations_.erase(pid);
        activate(pid);
    }
}

void SimWorld::activateNow(qint32 pid) {
    pendingActivations_.erase(pid);
    activate(pid);
}

void SimWorld::activate(qint32 pid) const {
    auto it = apps_.find(pid);
    if (it == apps_.end()) return;
    it->second.hidden = false;
    activePid_ = pid;
    // The application's windows come to the front, keeping their own order.
    std::vector<quint32> mine, others;
    for (quint32 n : stacking_) (windows_.at(n).pid == pid ? mine : others).push_back(n);
    mine.insert(mine.end(), others.begin(), others.end());
    stacking_ = std::move(mine);
}

void SimWorld::setActivationDelay(qint32 pid, std::optional<qint64> ms) {
    if (auto it = apps_.find(pid); it != apps_.end()) it->second.activationDelayMs = ms;
}

int SimWorld::activationRequests(qint32 pid) const {
    auto it = activationRequests_.find(pid);
    return it == activationRequests_.end() ? 0 : it->second;
}

void SimWorld::setHidden(qint32 pid, bool hidden) {
    settle();
    auto it = apps_.find(pid);
    if (it == apps_.end()) return;
    it->second.hidden = hidden;
    if (hidden && activePid_ == pid) activePid_.reset();
}

// --- windows ----------------------------------------------------------------------------

const SimWindow *SimWorld::window(quint32 number) const {
    auto it = windows_.find(number);
    return it == windows_.end() ? nullptr : &it->second;
}

std::vector<quint32> SimWorld::orderedWindows() const {
    settle();
    std::vector<quint32> out = stacking_;
    std::stable_sort(out.begin(), out.end(),
                     [&](quint32 a, quint32 b) { return windows_.at(a).layer > windows_.at(b).layer; });
    return out;
}

std::vector<quint32> SimWorld::windowsOf(qint32 pid) const {
    std::vector<quint32> out;
    for (quint32 n : orderedWindows())
        if (windows_.at(n).pid == pid) out.push_back(n);
    return out;
}

bool SimWorld::isOnScreen(const SimWindow &w) const {
    if (!w.shown || w.minimized) return false;
    const SimApp *a = app(w.pid);
    return !(a && a->hidden);
}

void SimWorld::raiseWindow(quint32 number) {
    settle();
    auto it = windows_.find(number);
    if (it == windows_.end()) return;
    const qint32 pid = it->second.pid;
    std::erase(stacking_, number);
    auto pos = activePid_ == pid ? stacking_.begin()
                                 : std::find_if(stacking_.begin(), stacking_.end(),
                                                [&](quint32 n) { return windows_.at(n).pid == pid; });
    stacking_.insert(pos, number);
}

void SimWorld::setWindowTitle(quint32 number, std::optional<QString> title) {
    if (auto it = windows_.find(number); it != windows_.end()) {
        it->second.title = std::move(title);
        windowChanged(number);
    }
}

void SimWorld::setWindowBounds(quint32 number, QRectF bounds) {
    if (auto it = windows_.find(number); it != windows_.end()) {
        it->second.bounds = bounds;
        windowChanged(number);
    }
}

void SimWorld::setWindowShown(quint32 number, bool shown) {
    if (auto it = windows_.find(number); it != windows_.end()) it->second.shown = shown;
}

void SimWorld::setMinimized(quint32 number, bool minimized) {
    if (auto it = windows_.find(number); it != windows_.end()) it->second.minimized = minimized;
}

void SimWorld::setWindowLayer(quint32 number, int layer) {
    if (auto it = windows_.find(number); it != windows_.end()) it->second.layer = layer;
}

void SimWorld::setStacking(const std::vector<quint32> &frontToBack) {
    std::vector<quint32> order;
    for (quint32 n : frontToBack)
        if (windows_.count(n) && std::find(order.begin(), order.end(), n) == order.end()) order.push_back(n);
    for (quint32 n : stacking_)
        if (std::find(order.begin(), order.end(), n) == order.end()) order.push_back(n);
    stacking_ = std::move(order);
}

std::optional<quint32> SimWorld::topWindowAt(QPointF point, std::optional<qint32> pid) const {
    for (quint32 n : orderedWindows()) {
        const SimWindow &w = windows_.at(n);
        if (pid && w.pid != *pid) continue;
        if (isOnScreen(w) && containsPoint(w.bounds, point)) return n;
    }
    return std::nullopt;
}

void SimWorld::windowChanged(quint32 number) {
    if (onWindowChanged) onWindowChanged(number);
}

// --- accessibility tree -----------------------------------------------------------------

const SimElement *SimWorld::element(quint64 id) const {
    auto it = elements_.find(id);
    return it == elements_.end() ? nullptr : &it->second;
}

quint64 SimWorld::applicationElement(qint32 pid) {
    if (auto it = appElements_.find(pid); it != appElements_.end()) return it->second;
    const quint64 id = newElement(SimElementKind::application, pid, 0, 0);
    appElements_[pid] = id;
    return id;
}

quint64 SimWorld::windowElement(quint32 number) const {
    auto it = windowElements_.find(number);
    return it == windowElements_.end() ? 0 : it->second;
}

quint64 SimWorld::elementNamed(const QString &identifier) const {
    for (const auto &[id, e] : elements_)
        if (!identifier.isEmpty() && e.identifier == identifier) return id;
    return 0;
}

std::optional<quint64> SimWorld::focusedElement(qint32 pid) const {
    auto it = focused_.find(pid);
    if (it == focused_.end()) return std::nullopt;
    return it->second;
}

void SimWorld::setFocusedElement(qint32 pid, std::optional<quint64> element) {
    std::set<quint32> touched;
    if (auto old = focusedElement(pid))
        if (const SimElement *e = this->element(*old)) touched.insert(e->window);
    if (element) {
        focused_[pid] = *element;
        if (const SimElement *e = this->element(*element)) touched.insert(e->window);
    } else {
        focused_.erase(pid);
    }
    for (quint32 w : touched) windowChanged(w);
}

void SimWorld::setElementAttribute(quint64 id, const QString &name, const AXValue &value) {
    auto it = elements_.find(id);
    if (it == elements_.end()) return;
    it->second.attributes[name] = value;
    if (!journalPath.isEmpty() && name == QLatin1String(ax::value))
        if (const QString *text = std::get_if<QString>(&value))
            journal({{QStringLiteral("event"), QStringLiteral("value")},
                     {QStringLiteral("window"), qint64(it->second.window)},
                     {QStringLiteral("element"), it->second.identifier},
                     {QStringLiteral("value"), *text}});
    windowChanged(it->second.window);
}

void SimWorld::removeElementAttribute(quint64 id, const QString &name) {
    auto it = elements_.find(id);
    if (it == elements_.end()) return;
    it->second.attributes.erase(name);
    windowChanged(it->second.window);
}

void SimWorld::setElementFrame(quint64 id, std::optional<QRectF> frame) {
    auto it = elements_.find(id);
    if (it == elements_.end()) return;
    it->second.frame = frame;
    windowChanged(it->second.window);
}

void SimWorld::setReadFails(quint64 id, const QString &attribute, bool fails) {
    auto it = elements_.find(id);
    if (it == elements_.end()) return;
    if (fails)
        it->second.failingReads.insert(attribute);
    else
        it->second.failingReads.erase(attribute);
}

std::optional<QRectF> SimWorld::screenFrame(quint64 id) const {
    const SimElement *e = element(id);
    if (!e) return std::nullopt;
    const SimWindow *w = window(e->window);
    if (!w) return std::nullopt;
    if (e->kind == SimElementKind::window) return w->bounds;
    if (e->kind != SimElementKind::control || !e->frame) return std::nullopt;
    return e->frame->translated(w->bounds.topLeft());
}

QString SimWorld::text(quint64 id, const QString &attribute) const {
    const SimElement *e = element(id);
    if (!e) return {};
    auto it = e->attributes.find(attribute);
    if (it == e->attributes.end()) return {};
    if (const QString *s = std::get_if<QString>(&it->second)) return *s;
    return {};
}

bool SimWorld::isTextInput(quint64 id) const {
    const QString role = text(id, QLatin1String(ax::role));
    return sameText(role, "AXTextField") || sameText(role, "AXTextArea") || sameText(role, "AXSearchField") ||
           sameText(role, "AXComboBox") || sameText(role, ax::secureTextFieldRole) ||
           sameText(text(id, QLatin1String(ax::subrole)), "AXSearchField");
}

quint64 SimWorld::hitTest(quint32 number, QPointF point) const {
    const quint64 root = windowElement(number);
    if (!root) return 0;
    // Later children are drawn over earlier ones, so they are hit first.
    std::function<quint64(quint64)> deepest = [&](quint64 id) -> quint64 {
        const SimElement *e = element(id);
        for (auto c = e->children.rbegin(); c != e->children.rend(); ++c) {
            const auto frame = screenFrame(*c);
            if (frame && !containsPoint(*frame, point)) continue;
            if (const quint64 hit = deepest(*c)) return hit;
            if (frame) return *c;
        }
        return 0;
    };
    const quint64 hit = deepest(root);
    return hit ? hit : root;
}

void SimWorld::countRead(const QString &attribute) {
    ++axReads_;
    ++axReadsBy_[attribute];
}

int SimWorld::axReads(const QString &attribute) const {
    auto it = axReadsBy_.find(attribute);
    return it == axReadsBy_.end() ? 0 : it->second;
}

void SimWorld::resetAXReads() {
    axReads_ = 0;
    axReadsBy_.clear();
}

// --- input ------------------------------------------------------------------------------

void SimWorld::monitor(MonitoredEventType type, double dx, double dy, std::optional<qint64> userData) {
    if (!onMonitoredEvent) return;
    MonitoredEvent e;
    e.type = type;
    e.deltaX = dx;
    e.deltaY = dy;
    e.userData = userData;
    onMonitoredEvent(e);
}

void SimWorld::clickAt(QPointF at) {
    const auto number = topWindowAt(at);
    if (!number) return;
    const qint32 pid = windows_.at(*number).pid;
    activateNow(pid);
    raiseWindow(*number);
    const quint64 hit = hitTest(*number, at);
    if (hit && isTextInput(hit)) setFocusedElement(pid, hit);
}

void SimWorld::keyDown(const SyntheticEvent &e, std::optional<qint32> pid) {
    if (SimReactions::onKey(*this, e, pid)) return;
    const auto target = pid ? pid : activePid();
    if (!target) return;
    if (!e.unicodeString.isEmpty()) {
        typeText(*target, e.unicodeString);
    } else if (e.keyCode == 9 && (e.flags & eventflags::command)) {
        pasteInto(*target);
    } else if (e.keyCode == 51) {
        const auto f = focusedElement(*target);
        if (!f || !isTextInput(*f)) return;
        QString v = text(*f, QLatin1String(ax::value));
        v.chop(1);
        setElementAttribute(*f, QLatin1String(ax::value), v);
    }
}

void SimWorld::typeText(qint32 pid, const QString &typed) {
    const auto f = focusedElement(pid);
    if (!f || !isTextInput(*f)) return;
    setElementAttribute(*f, QLatin1String(ax::value), text(*f, QLatin1String(ax::value)) + typed);
}

void SimWorld::pasteInto(qint32 pid) { typeText(pid, pasteboard_.plainText()); }

bool SimWorld::countPost(const std::vector<SyntheticEvent> &events) {
    const int number = ++postCalls_;
    if (eventCreationFails) return false;
    if (!eventCreationFailsFor) return true;
    for (const auto &e : events)
        if (eventCreationFailsFor(e, number)) return false;
    return true;
}

void SimWorld::applyPosted(const std::vector<SyntheticEvent> &events, EventTarget target) {
    for (const auto &e : events) {
        posted_.push_back({e, target, clock_.monotonicMs()});
        if (!target.isHidTap()) {
            if (e.type == SyntheticEventType::keyDown) keyDown(e, target.pid);
            continue;
        }
        switch (e.type) {
        case SyntheticEventType::mouseMoved:
            mouse_ = e.location;
            monitor(MonitoredEventType::mouseMoved, 0, 0, e.userData);
            break;
        case SyntheticEventType::leftMouseDown:
            mouse_ = e.location;
            clickAt(e.location);
            monitor(MonitoredEventType::leftMouseDown, 0, 0, e.userData);
            break;
        case SyntheticEventType::rightMouseDown:
            mouse_ = e.location;
            monitor(MonitoredEventType::rightMouseDown, 0, 0, e.userData);
            break;
        case SyntheticEventType::leftMouseUp:
        case SyntheticEventType::rightMouseUp:
            mouse_ = e.location;
            break;
        case SyntheticEventType::scrollWheel:
            monitor(MonitoredEventType::scrollWheel, 0, 0, e.userData);
            break;
        case SyntheticEventType::keyDown:
            keyDown(e, std::nullopt);
            monitor(MonitoredEventType::keyDown, 0, 0, e.userData);
            break;
        case SyntheticEventType::keyUp:
            break;
        }
    }
}

void SimWorld::userMoveMouse(double dx, double dy) {
    mouse_ += QPointF(dx, dy);
    monitor(MonitoredEventType::mouseMoved, dx, dy, 0);
}

void SimWorld::userClick(QPointF at, bool right) {
    mouse_ = at;
    if (!right) clickAt(at);
    monitor(right ? MonitoredEventType::rightMouseDown : MonitoredEventType::leftMouseDown, 0, 0, 0);
}

void SimWorld::userKey(quint16 keyCode, const QString &typed) {
    SyntheticEvent e;
    e.type = SyntheticEventType::keyDown;
    e.keyCode = keyCode;
    e.unicodeString = typed;
    keyDown(e, std::nullopt);
    monitor(MonitoredEventType::keyDown, 0, 0, 0);
}

void SimWorld::userScroll(double dy) { monitor(MonitoredEventType::scrollWheel, 0, dy, 0); }

void SimWorld::injectMonitoredEvent(const MonitoredEvent &event) {
    if (onMonitoredEvent) onMonitoredEvent(event);
}

}  // namespace kd::sim
