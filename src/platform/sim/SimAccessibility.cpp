#include "platform/sim/SimAccessibility.h"

namespace kd::sim {

namespace {
bool is(const QString &name, const char *attribute) { return name == QLatin1String(attribute); }
}  // namespace

AXElement SimAccessibility::application(qint32 pid) { return {world_.applicationElement(pid)}; }

AXElement SimAccessibility::systemWide() { return {world_.systemWideElement()}; }

AXElementList SimAccessibility::windowElements(qint32 pid) const {
    AXElementList out;
    for (quint32 n : world_.windowsOf(pid))
        if (const quint64 e = world_.windowElement(n)) out.push_back({e});
    return out;
}

std::optional<AXValue> SimAccessibility::attribute(AXElement element, const QString &name) {
    world_.countRead(name);
    if (!world_.accessibility) return std::nullopt;
    const SimElement *e = world_.element(element.id);
    if (!e || e->failingReads.count(name)) return std::nullopt;
    return read(*e, name);
}

std::optional<AXValue> SimAccessibility::read(const SimElement &e, const QString &name) {
    switch (e.kind) {
    case SimElementKind::systemWide: {
        if (is(name, ax::role)) return someAXValue(QString(QStringLiteral("AXSystemWide")));
        if (is(name, ax::focusedUIElement)) {
            if (world_.systemWideFocus) return someAXValue(AXElement{*world_.systemWideFocus});
            const auto front = world_.activePid();
            const auto focused = front ? world_.focusedElement(*front) : std::nullopt;
            if (focused) return someAXValue(AXElement{*focused});
            return someAXValue(AXNoValue{});
        }
        return std::nullopt;
    }
    case SimElementKind::application: {
        const SimApp *app = world_.app(e.pid);
        if (!app) return std::nullopt;  // no such process
        if (is(name, ax::role)) return someAXValue(QString(QStringLiteral("AXApplication")));
        if (is(name, ax::title)) return someAXValue(app->name);
        if (is(name, ax::windows) || is(name, ax::children)) return someAXValue(windowElements(e.pid));
        if (is(name, ax::frontmost)) return someAXValue(world_.activePid() == e.pid);
        if (is(name, "AXHidden")) return someAXValue(app->hidden);
        if (is(name, ax::focusedUIElement)) {
            const auto focused = world_.focusedElement(e.pid);
            if (focused) return someAXValue(AXElement{*focused});
            return someAXValue(AXNoValue{});
        }
        if (is(name, ax::focusedWindow) || is(name, "AXMainWindow")) {
            const auto windows = windowElements(e.pid);
            if (windows.empty()) return someAXValue(AXNoValue{});
            return someAXValue(windows.front());
        }
        return std::nullopt;
    }
    case SimElementKind::window: {
        const SimWindow *w = world_.window(e.window);
        if (!w) return std::nullopt;
        if (is(name, ax::role)) return someAXValue(QString(QStringLiteral("AXWindow")));
        if (is(name, ax::subrole)) return someAXValue(w->subrole);
        if (is(name, ax::title)) return someAXValue(w->title.value_or(QString()));
        if (is(name, ax::position)) return someAXValue(w->axFrame.value_or(w->bounds).topLeft());
        if (is(name, ax::size)) return someAXValue(w->axFrame.value_or(w->bounds).size());
        if (is(name, ax::minimized)) return someAXValue(w->minimized);
        if (is(name, ax::children)) {
            AXElementList kids;
            for (quint64 c : e.children) kids.push_back({c});
            return someAXValue(kids);
        }
        if (is(name, ax::main) || is(name, ax::focused)) {
            const auto windows = world_.windowsOf(e.pid);
            return someAXValue(!windows.empty() && windows.front() == e.window);
        }
        return std::nullopt;
    }
    case SimElementKind::control: {
        if (auto it = e.attributes.find(name); it != e.attributes.end()) return it->second;
        if (is(name, ax::children)) {
            AXElementList kids;
            for (quint64 c : e.children) kids.push_back({c});
            return someAXValue(kids);
        }
        if (is(name, ax::position) || is(name, ax::size)) {
            const auto frame = world_.screenFrame(e.id);
            if (!frame) return std::nullopt;
            if (is(name, ax::position)) return someAXValue(frame->topLeft());
            return someAXValue(frame->size());
        }
        if (is(name, ax::focused)) return someAXValue(world_.focusedElement(e.pid) == e.id);
        return std::nullopt;
    }
    }
    return std::nullopt;
}

std::optional<AXElement> SimAccessibility::elementAtPosition(AXElement root, float x, float y) {
    if (!world_.accessibility) return std::nullopt;
    const SimElement *r = world_.element(root.id);
    if (!r) return std::nullopt;
    const QPointF point{double(x), double(y)};
    std::optional<qint32> pid;
    if (r->kind == SimElementKind::application) {
        if (!world_.app(r->pid)) return std::nullopt;
        pid = r->pid;
    } else if (r->kind != SimElementKind::systemWide) {
        return std::nullopt;
    }
    const auto window = world_.topWindowAt(point, pid);
    if (!window) return std::nullopt;
    const quint64 hit = world_.hitTest(*window, point);
    if (!hit) return std::nullopt;
    return AXElement{hit};
}

std::optional<qint32> SimAccessibility::pid(AXElement element) {
    if (!world_.accessibility) return std::nullopt;
    const SimElement *e = world_.element(element.id);
    if (!e || e->kind == SimElementKind::systemWide) return std::nullopt;
    return e->pid;
}

std::optional<quint32> SimAccessibility::windowNumber(AXElement element) {
    if (!world_.accessibility) return std::nullopt;
    const SimElement *e = world_.element(element.id);
    if (!e || e->kind != SimElementKind::window) return std::nullopt;
    const SimWindow *w = world_.window(e->window);
    if (!w || !w->axNumberKnown) return std::nullopt;
    return w->number;
}

bool SimAccessibility::setAttribute(AXElement element, const QString &name, const AXValue &value) {
    if (!world_.accessibility) return false;
    const SimElement *e = world_.element(element.id);
    if (!e || e->failingWrites.count(name)) return false;
    const bool *flag = std::get_if<bool>(&value);
    bool accepted = false;
    switch (e->kind) {
    case SimElementKind::systemWide:
        break;
    case SimElementKind::application:
        if (is(name, ax::frontmost) && flag && world_.app(e->pid)) {
            if (*flag) world_.requestActivation(e->pid);
            accepted = true;
        }
        break;
    case SimElementKind::window:
        if (!world_.window(e->window)) break;
        if ((is(name, ax::main) || is(name, ax::focused)) && flag) {
            if (*flag) world_.raiseWindow(e->window);
            accepted = true;
        } else if (is(name, ax::minimized) && flag) {
            world_.setMinimized(e->window, *flag);
            accepted = true;
        }
        break;
    case SimElementKind::control:
        if (is(name, ax::focused) && flag) {
            if (*flag) world_.setFocusedElement(e->pid, e->id);
            accepted = true;
        } else if (is(name, ax::value) && std::holds_alternative<QString>(value) && world_.isTextInput(e->id)) {
            world_.setElementAttribute(e->id, name, value);
            accepted = true;
        }
        break;
    }
    if (accepted) world_.axWrites.push_back({element.id, name, value});
    return accepted;
}

bool SimAccessibility::performAction(AXElement element, const QString &action) {
    if (!world_.accessibility) return false;
    const SimElement *e = world_.element(element.id);
    if (!e) return false;
    bool done = false;
    if (e->kind == SimElementKind::window && is(action, ax::raise) && world_.window(e->window)) {
        world_.raiseWindow(e->window);
        done = true;
    } else if (e->kind == SimElementKind::control && e->actions.count(action)) {
        done = true;
    }
    if (!done) return false;
    world_.axActions.push_back({element.id, action});
    // Copied: the reaction may close the window and with it this element.
    if (is(action, ax::press) && e->onPress) {
        const SimReaction reaction = *e->onPress;
        SimReactions::perform(world_, e->pid, reaction);
    }
    return true;
}

}  // namespace kd::sim
