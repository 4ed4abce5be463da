#include "ControllerRig.h"

#include "platform/Places.h"

#include <QFile>

namespace kd::test {

void ControllerRig::SetUp() { rebuild(home.path(QStringLiteral("data"))); }

void ControllerRig::rebuild(std::optional<QString> dataDir) {
    controller.reset();
    // The private temp folder the hub stages drops in, as the app's bridge hands it over.
    controller = std::make_unique<WindowController>(std::move(dataDir), Places::privateTemp(), &desktop, clock);
    controller->onServerFrame = [this](const WindowServerFrame &f) { frames.push_back(f); };
    controller->onActiveAppChanged = [this](const std::optional<QString> &name) { activeApps.push_back(name); };
    controller->onPausedByMacChanged = [this](bool paused) { pauses.push_back(paused); };
}

void ControllerRig::TearDown() {
    desktop.simCapture().releaseHeld();
    spin(5);
    controller.reset();
    // Work the controller left queued finds it gone and ends.
    spin(20);
}

void ControllerRig::spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void ControllerRig::addApp(qint32 pid, const QString &name, std::optional<QString> bundleId, ActivationPolicy policy) {
    sim::SimApp app;
    app.pid = pid;
    app.name = name;
    app.bundleId = bundleId ? bundleId : std::optional<QString>(QStringLiteral("com.example.") + name.toLower());
    app.policy = policy;
    app.iconColor = QColor::fromHsv((pid * 47) % 360, 200, 200);
    world.addApp(app);
}

void ControllerRig::addWindow(quint32 number, qint32 pid, std::optional<QString> title, QRectF bounds) {
    sim::SimWindow w;
    w.number = number;
    w.pid = pid;
    w.title = std::move(title);
    w.bounds = bounds;
    w.background = QColor::fromHsv((number * 71) % 360, 120, 230);
    world.addWindow(w);
}

void ControllerRig::addOrdinaryDesktop() {
    addApp(301, QStringLiteral("Text"));
    addApp(302, QStringLiteral("Mail"));
    addApp(303, QStringLiteral("Notes"));
    addWindow(3001, 301, QStringLiteral("Draft.txt"), QRectF(100, 100, 1000, 700));
    addWindow(3002, 302, QStringLiteral("Inbox"), QRectF(200, 150, 900, 640));
    addWindow(3003, 303, QStringLiteral("Shopping"), QRectF(300, 200, 640, 480));
    world.activateNow(301);
}

WindowServerFrame ControllerRig::open(quint32 windowId, int maxFps, double quality) {
    std::optional<WindowServerFrame> answer =
        run(controller->openWindow(windowId, std::nullopt, std::nullopt, maxFps, quality), std::chrono::milliseconds(45));
    EXPECT_TRUE(answer) << "the open of " << windowId << " went unanswered";
    return answer.value_or(WindowServerFrame());
}

void ControllerRig::pass(std::chrono::seconds d) {
    for (qint64 s = 0; s < d.count(); ++s) {
        clock.advance(std::chrono::seconds(1));
        QCoreApplication::processEvents();
    }
    spin(5);
}

std::vector<WindowServerFrame> ControllerRig::framesOf(const char *type) const {
    std::vector<WindowServerFrame> out;
    for (const auto &f : frames)
        if (f.type == QLatin1String(type)) out.push_back(f);
    return out;
}

std::vector<QString> ControllerRig::frameTypes() const {
    std::vector<QString> out;
    for (const auto &f : frames) out.push_back(f.type);
    return out;
}

std::vector<WindowAuditEntry> ControllerRig::auditLines() const {
    std::vector<WindowAuditEntry> out;
    QFile file(auditPath());
    if (!file.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty()) out.push_back(json::parse<WindowAuditEntry>(line));
    return out;
}

WindowInputWaiterPtr ControllerRig::addTypingWaiter() {
    auto waiter = std::make_shared<WindowInputWaiter>();
    controller->typingPasteWaiters.push_back(waiter);
    return waiter;
}

}  // namespace kd::test
