#include "views/PageRig.h"

#include "base/WaitFor.h"
#include "bridge/WindowBridge.h"
#include "client/AppKey.h"
#include "client/DeskAPI.h"

#include <QCoreApplication>
#include <QJsonDocument>

namespace kd::test {

namespace {
QString u(const char *s) { return QString::fromUtf8(s); }
}  // namespace

PageRig::PageRig() : dataDir(home.path(u("data/KelpDrum Hub"))), standin(dataDir) {
    home.setEnv("KELPDRUM_HUB_HOME", dataDir);
    home.setEnv("FAKE_LAUNCHCTL_LOADED", home.path(u("loaded")));
    home.setEnv("FAKE_LAUNCHCTL_LOG", home.path(u("launchctl.log")));
    auto api = std::make_shared<DeskAPI>(dataDir, AppKey::load(AppKey::defaultService, keys));
    Service::Settings s = Service::Settings::defaults();
    s.launchctl = sourcePath(u("tests/fixtures/fake-launchctl"));
    s.resources = sourcePath(u("tests/fixtures/held-bundle"));
    s.bash = u("/bin/bash");
    s.clock = &clock;
    ModelPlatform p;
    p.clock = &clock;
    p.defaults = &defaults;
    p.reachability = &net;
    p.folders = &folders;
    p.desktop = &desktop;
    clock.setWallMs(1718006400000);  // 2024-06-10 08:00 UTC
    model = std::make_unique<Model>(Service(u("net.kelpdrum.test"), dataDir, s), api, p);
    model->requestObserver = [this](const QString &path, std::chrono::seconds) { sent.push_back(path); };
}

PageRig::~PageRig() {
    // Views gone before the rig leave cancelled sleeps, woken on the loop's next turn, and
    // bodies deleted later.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    model->end();
    model->windowBridge().shutdown();
    waitUntil(
        [&] {
            clock.advance(std::chrono::seconds(1));
            return model->tasksInFlight() == 0;
        },
        std::chrono::seconds(60));
}

void PageRig::push() {
    if (!standin.isRunning()) {
        const bool started = standin.start();
        if (!started) qWarning("stand-in did not start: %s", qPrintable(standin.output()));
    }
    standin.setKnobs(QJsonObject{{u("replies"), replies_}});
}

void PageRig::serve(const DeskState &s) {
    replies_[u("/desk/state")] =
        QJsonObject{{u("status"), 200}, {u("json"), QJsonObject{{u("ok"), true}, {u("result"), json::writeRecord(s)}}}};
    push();
    awaitBlocking(model->look());
}

void PageRig::answer(const QString &path, const QJsonObject &result) {
    replies_[u("/desk/") + path] =
        QJsonObject{{u("status"), 200}, {u("json"), QJsonObject{{u("ok"), true}, {u("result"), result}}}};
    push();
}

void PageRig::fail(const QString &path, const QString &code, const QString &message) {
    replies_[u("/desk/") + path] = QJsonObject{
        {u("status"), 400},
        {u("json"), QJsonObject{{u("ok"), false}, {u("error"), QJsonObject{{u("code"), code}, {u("message"), message}}}}}};
    push();
}

bool PageRig::settle() {
    return waitUntil([&] { return model->tasksInFlight() <= (model->toast().isEmpty() ? 0 : 1); },
                     std::chrono::seconds(30));
}

DeskState PageRig::state() {
    DeskState s;
    s.app = u("known");
    s.version = u("1");
    s.name = u("desk");
    s.awake = true;
    s.github.installed = true;
    s.github.state = u("in");
    s.lan = true;
    return s;
}

}  // namespace kd::test
