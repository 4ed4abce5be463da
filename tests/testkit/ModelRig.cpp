#include "testkit/ModelRig.h"

#include "base/WaitFor.h"
#include "bridge/WindowBridge.h"
#include "client/AppKey.h"
#include "testkit/StandinLaunchctl.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace kd::test {

namespace {
// How long the Model's tasks may take to end once the test is over.
constexpr auto kTeardownBound = std::chrono::seconds(10);
}  // namespace

ModelRig::ModelRig(QString label_)
    : dataDir(home.path(QStringLiteral("data/KelpDrum Hub"))), label(std::move(label_)), standin(dataDir) {
    home.setEnv("FAKE_LAUNCHCTL_LOADED", home.path(QStringLiteral("loaded")));
    home.setEnv("FAKE_LAUNCHCTL_DISABLED", home.path(QStringLiteral("disabled")));
    home.setEnv("FAKE_LAUNCHCTL_LOG", home.path(QStringLiteral("launchctl.log")));
    home.setEnv("HELD_SETUP_RUNS", home.path(QStringLiteral("setup-runs")));
    home.setEnv("HELD_SETUP_RELEASE", home.path(QStringLiteral("setup-release")));
    home.setEnv("KELPDRUM_HUB_HOME", dataDir);
    api = std::make_shared<DeskAPI>(dataDir, AppKey::load(AppKey::defaultService, keys));
}

ModelRig::~ModelRig() {
    if (model) {
        // Views gone before the rig leave cancelled sleeps, woken on the loop's next turn,
        // and bodies deleted later.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        releaseSetup(1);
        model->end();
        model->windowBridge().controller().onServerFrame = nullptr;
        model->windowBridge().shutdown();
        // What still waits on the manual clock (a toast, a restart's pauses) runs out.
        const bool ended = waitUntil(
            [&] {
                clock.advance(std::chrono::seconds(1));
                return model->tasksInFlight() == 0;
            },
            kTeardownBound);
        EXPECT_TRUE(ended) << model->tasksInFlight() << " of the Model's tasks still running after the test";
    }
    StandinLaunchctl::killJobs();
}

Service::Settings ModelRig::settings() const {
    Service::Settings s = Service::Settings::defaults();
    s.launchctl = sourcePath(QStringLiteral("tests/fixtures/fake-launchctl"));
    s.resources = sourcePath(QStringLiteral("tests/fixtures/held-bundle"));
    s.bash = QStringLiteral("/bin/bash");
    s.clock = const_cast<ManualClock *>(&clock);
    s.terminal = const_cast<sim::RecordingTerminal *>(&terminal);
    s.loginItem = const_cast<sim::RecordingLoginItem *>(&loginItem);
    return s;
}

Service::Settings ModelRig::standinSettings() const {
    Service::Settings s = settings();
    s.launchctl = StandinLaunchctl::program();
    s.resources = sourcePath(QStringLiteral("resources"));
    s.serviceProgram = binPath(QStringLiteral("kd-standin"));
    return s;
}

Model &ModelRig::make(const Service::Settings &s) {
    ModelPlatform p;
    p.clock = &clock;
    p.defaults = &defaults;
    p.reachability = &net;
    p.folders = &folders;
    p.desktop = &desktop;
    p.clipboard = &clipboard;
    model = std::make_unique<Model>(Service(label, dataDir, s), api, p);
    model->requestObserver = [this](const QString &path, std::chrono::seconds t) { sent.emplace_back(path, t); };
    return *model;
}

namespace {
void touch(const QString &path, bool present, const QByteArray &bytes = {}) {
    if (!present) {
        QFile::remove(path);
        return;
    }
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}
}  // namespace

void ModelRig::setLoaded(bool loaded) { touch(home.path(QStringLiteral("loaded")), loaded); }

void ModelRig::setDisabled(bool disabled) { touch(home.path(QStringLiteral("disabled")), disabled, label.toUtf8()); }

void ModelRig::setPlist(bool present) {
    const QString plist = model->service().plist();
    if (present) QDir().mkpath(QFileInfo(plist).absolutePath());
    touch(plist, present, "<plist/>");
}

QStringList ModelRig::launchctlCalls() const {
    QFile log(home.path(QStringLiteral("launchctl.log")));
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void ModelRig::releaseSetup(int status) {
    QFile file(home.path(QStringLiteral("setup-release")));
    if (file.exists()) return;
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray::number(status));
}

int ModelRig::setupRuns() const {
    QFile file(home.path(QStringLiteral("setup-runs")));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return int(file.readAll().count('\n'));
}

void ModelRig::look() { awaitBlocking(model->look()); }

bool ModelRig::settle(std::chrono::milliseconds timeout) {
    // A shown toast keeps its clearing timer, which waits for the manual clock.
    return waitUntil([&] { return model->tasksInFlight() <= (model->toast().isEmpty() ? 0 : 1); }, timeout);
}

void ModelRig::serveState(const QJsonObject &snapshot) {
    QJsonObject reply{{QStringLiteral("status"), 200},
                      {QStringLiteral("json"), QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("result"), snapshot}}}};
    standin.setKnobs(QJsonObject{{QStringLiteral("replies"), QJsonObject{{QStringLiteral("/desk/state"), reply}}}});
}

void ModelRig::serve(const QJsonObject &snapshot) {
    if (!standin.isRunning()) {
        EXPECT_TRUE(standin.start()) << qPrintable(standin.output());
    }
    serveState(snapshot);
    look();
}

QList<QJsonObject> ModelRig::actions() const {
    QList<QJsonObject> out;
    for (const QJsonObject &r : standin.requests())
        if (r.value(QStringLiteral("path")).toString() != QStringLiteral("/desk/state")) out << r;
    return out;
}

QJsonObject ModelRig::snapshot(const QString &app) {
    return QJsonObject{
        {QStringLiteral("app"), app},
        {QStringLiteral("version"), QStringLiteral("1")},
        {QStringLiteral("name"), QStringLiteral("desk")},
        {QStringLiteral("asleep"), false},
        {QStringLiteral("awake"), true},
        {QStringLiteral("runs"), QJsonArray{}},
        {QStringLiteral("projects"), QJsonArray{}},
        {QStringLiteral("recents"), QJsonArray{}},
        {QStringLiteral("ais"), QJsonArray{}},
        {QStringLiteral("github"), QJsonObject{{QStringLiteral("installed"), true}, {QStringLiteral("state"), QStringLiteral("in")}}},
        {QStringLiteral("linear"), QJsonObject{{QStringLiteral("connected"), false}}},
        {QStringLiteral("phones"), QJsonArray{}},
        {QStringLiteral("relay"), QJsonObject{{QStringLiteral("set"), false}, {QStringLiteral("connected"), false}}},
        {QStringLiteral("lan"), true},
    };
}

}  // namespace kd::test
