#include "platform/sim/SimReactions.h"

#include "platform/SyntheticEvents.h"
#include "platform/sim/SimWorld.h"

#include <deque>

namespace kd::sim {

namespace {

constexpr quint64 modifierMask = eventflags::command | eventflags::shift | eventflags::option | eventflags::control;

std::optional<QString> bundleOf(const SimWorld &world, qint32 pid) {
    const SimApp *app = world.app(pid);
    if (!app) return std::nullopt;
    return app->bundleId;
}

std::optional<qint32> runningPid(const SimWorld &world, const QString &bundleId) {
    for (qint32 pid : world.appOrder())
        if (bundleOf(world, pid) == bundleId) return pid;
    return std::nullopt;
}

// The window's first text field, breadth first.
quint64 firstTextInput(const SimWorld &world, quint32 window) {
    std::deque<quint64> queue{world.windowElement(window)};
    while (!queue.empty()) {
        const quint64 id = queue.front();
        queue.pop_front();
        const SimElement *e = world.element(id);
        if (!e) continue;
        if (e->kind == SimElementKind::control && world.isTextInput(id)) return id;
        queue.insert(queue.end(), e->children.begin(), e->children.end());
    }
    return 0;
}

}  // namespace

bool SimReactions::onKey(SimWorld &world, const SyntheticEvent &event, std::optional<qint32> pid) {
    // Text events carry their own characters: they type, whatever their key code.
    if (!event.unicodeString.isEmpty()) return false;
    const quint64 flags = event.flags & modifierMask;
    auto matches = [&](const SimKeyBinding &b) { return b.keyCode == event.keyCode && b.flags == flags; };
    if (!pid)
        for (const SimKeyBinding &b : world.keyBindings)
            if (b.global && matches(b))
                if (const auto owner = runningPid(world, b.bundleId)) {
                    perform(world, *owner, b.reaction);
                    return true;
                }
    const auto target = pid ? pid : world.activePid();
    if (!target) return false;
    const auto bundle = bundleOf(world, *target);
    if (!bundle) return false;
    for (const SimKeyBinding &b : world.keyBindings)
        if (!b.global && b.bundleId == *bundle && matches(b)) {
            perform(world, *target, b.reaction);
            return true;
        }
    return false;
}

void SimReactions::perform(SimWorld &world, qint32 pid, SimReaction reaction) {
    const SimApp *app = world.app(pid);
    if (!app) return;
    SimReactionRecord record{app->bundleId.value_or(QString()), reaction.kind, reaction.window, {}};
    const quint32 w = reaction.window;
    switch (reaction.kind) {
    case SimReactionKind::open: {
        if (!world.window(w)) {
            const auto build = world.windowBuilders.find(w);
            if (build == world.windowBuilders.end()) return;
            build->second(world);
            if (!world.window(w)) return;
        }
        world.setWindowShown(w, true);
        world.activateNow(pid);
        world.raiseWindow(w);
        if (const quint64 field = firstTextInput(world, w)) world.setFocusedElement(pid, field);
        break;
    }
    case SimReactionKind::submit: {
        const SimWindow *window = world.window(w);
        if (!window || window->pid != pid) return;
        quint64 field = 0;
        if (const auto focused = world.focusedElement(pid)) {
            const SimElement *e = world.element(*focused);
            if (e && e->window == w && world.isTextInput(*focused)) field = *focused;
        }
        if (!field) field = firstTextInput(world, w);
        record.text = field ? world.text(field, QLatin1String(ax::value)) : QString();
        world.removeWindow(w);
        break;
    }
    case SimReactionKind::close:
        if (const SimWindow *window = world.window(w); window && window->pid == pid) world.removeWindow(w);
        break;
    }
    world.reactionLog.push_back(record);
}

}  // namespace kd::sim
