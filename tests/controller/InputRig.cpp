#include "InputRig.h"

namespace kd::test {

void InputRig::SetUp() {
    ControllerRig::SetUp();
    addOrdinaryDesktop();
    field = addControl(3001, QStringLiteral("AXTextField"), QStringLiteral("Body"), QRectF(20, 60, 600, 40));
    world.setFocusedElement(301, field);
    ASSERT_EQ(open(3001).type, QStringLiteral("opened"));
    frames.clear();
    world.clearPostedEvents();
}

quint64 InputRig::addControl(quint32 window, const QString &role, const QString &title, QRectF frame) {
    sim::SimElementSpec spec;
    spec.role = role;
    spec.title = title;
    spec.frame = frame;
    return world.addElement(world.windowElement(window), spec);
}

void InputRig::addFloatingWindow(quint32 number, qint32 pid, const QString &name, const QString &bundleId,
                                 QRectF bounds, int layer) {
    if (!world.app(pid)) addApp(pid, name, bundleId);
    addWindow(number, pid, name, bounds);
    world.setWindowLayer(number, layer);
    world.setStacking({number});
}

WindowClientFrame InputRig::input(const char *type, std::optional<quint32> windowId) {
    WindowClientFrame f;
    f.type = QLatin1String(type);
    f.windowId = windowId;
    return f;
}

WindowServerFrame InputRig::send(const WindowClientFrame &frame) { return await(controller->handleInputAsync(frame)); }

std::vector<sim::PostedEvent> InputRig::posted(SyntheticEventType type) const {
    std::vector<sim::PostedEvent> out;
    for (const auto &p : world.postedEvents())
        if (p.event.type == type) out.push_back(p);
    return out;
}

std::vector<qint64> InputRig::clickStates() const {
    std::vector<qint64> out;
    for (const auto &p : posted(SyntheticEventType::leftMouseDown)) out.push_back(p.event.clickState);
    return out;
}

}  // namespace kd::test
