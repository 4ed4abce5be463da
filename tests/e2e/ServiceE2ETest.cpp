// The service's whole life with real processes: the bundled setup script, the stand-in
// launchctl and the stand-in service program, in a temp home.

#include "core/Service.h"

#include "base/WaitFor.h"
#include "client/DeskAPI.h"
#include "client/SigningKey.h"
#include "testkit/StandinLaunchctl.h"
#include "testkit/TempHome.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kd;
using namespace std::chrono_literals;
using kd::test::StandinLaunchctl;

namespace {

const QString kLabel = QStringLiteral("net.kelpdrum.hub");

// The kernel ends each argument with a NUL, so "a\0b\0" splits into "a", "b" and an empty piece,
// which is dropped. A process that is gone gives an empty list.
QStringList commandLine(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList out;
    for (const QByteArray &a : f.readAll().split('\0'))
        if (!a.isEmpty()) out.append(QString::fromLocal8Bit(a));
    return out;
}

// The `app` of the service's state, read with a plain GET; none while it does not answer.
std::optional<QString> appSeen(const QString &dataDir, const SigningKey &key) {
    // Read again at each call, because a restarted service may have another port or token. Until
    // the file exists there is no answer, and callers poll.
    QFile f(dataDir + QStringLiteral("/control.json"));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QJsonObject control = QJsonDocument::fromJson(f.readAll()).object();
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/desk/state").arg(control.value(QStringLiteral("port")).toInt())));
    request.setRawHeader("authorization", "Bearer " + control.value(QStringLiteral("token")).toString().toLatin1());
    request.setRawHeader("x-kd-desk-v", "4");
    // The public key tells the service which app is asking.
    request.setRawHeader("x-kd-app-pub", key.x963PublicKey().toBase64());
    QNetworkAccessManager manager;
    // A proxy set up on the machine must not get a request meant for the loopback address.
    manager.setProxy(QNetworkProxy::NoProxy);
    // Declared after the manager, which is the reply's parent, so the reply is deleted first and
    // not a second time by the manager.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Ends the loop if no answer comes; the reply is then unfinished and the result is none.
    QTimer::singleShot(10s, &loop, &QEventLoop::quit);
    loop.exec();
    if (!reply->isFinished() || reply->error() != QNetworkReply::NoError) return std::nullopt;
    const QJsonObject envelope = QJsonDocument::fromJson(reply->readAll()).object();
    const QJsonValue app = envelope.value(QStringLiteral("result")).toObject().value(QStringLiteral("app"));
    if (!envelope.value(QStringLiteral("ok")).toBool() || !app.isString()) return std::nullopt;
    return app.toString();
}

class ServiceE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(test::binPath(QStringLiteral("kd-standin"))))
            << "build/bin/kd-standin is missing, though this tree builds it";
    }
    // Runs when an assertion left the test early too, and before `home` is destroyed, so no job is
    // left running in a deleted folder.
    ~ServiceE2E() override { StandinLaunchctl::killJobs(); }

    Service service() {
        Service::Settings s = Service::Settings::defaults();
        s.launchctl = StandinLaunchctl::program();
        s.resources = test::sourcePath(QStringLiteral("resources"));
        s.serviceProgram = test::binPath(QStringLiteral("kd-standin"));
        return Service(kLabel, home.path(QStringLiteral("hub")), s);
    }

    test::TempHome home;
};

}  // namespace

TEST_F(ServiceE2E, InstallStopStartAndForgetTheApp) {
    const Service svc = service();
    const QString control = svc.dataDir() + QStringLiteral("/control.json");

    // Installed: the agent runs the service program's "serve", which writes its control file.
    ASSERT_EQ(awaitBlocking(svc.install(true), 60s), Service::SetupResult::ok());
    // A finished install does not mean that the new process has got as far as writing the file,
    // hence the wait.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(control); }));
    EXPECT_TRUE(awaitBlocking(svc.loaded()));
    const auto first = StandinLaunchctl::pid(kLabel);
    ASSERT_TRUE(first);
    const QStringList argv = commandLine(*first);
    ASSERT_GE(argv.size(), 3);
    EXPECT_EQ(argv[0], test::binPath(QStringLiteral("kd-standin")));
    EXPECT_EQ(argv[2], QStringLiteral("serve"));

    const SigningKey key = SigningKey::generate();
    DeskAPI api(svc.dataDir(), key);
    std::optional<QString> app;
    // Each try stores its answer in `app`, so the value that ended the wait is the one checked
    // next.
    ASSERT_TRUE(waitUntil([&] { return (app = appSeen(svc.dataDir(), key)).has_value(); }));
    EXPECT_EQ(*app, QStringLiteral("new"));
    awaitBlocking(api.enroll());
    app = appSeen(svc.dataDir(), key);
    ASSERT_TRUE(app);
    EXPECT_NE(*app, QStringLiteral("new"));

    // Stopped: not loaded, and the process is gone.
    awaitBlocking(svc.stop());
    EXPECT_FALSE(awaitBlocking(svc.loaded()));
    // Checked without a wait: the process has to be gone by the time stop() is done.
    EXPECT_FALSE(StandinLaunchctl::processAlive(*first));

    // Started again: a new process that still knows this app.
    QFile::remove(control);
    // With the old control file removed, appSeen gives nothing until the new process has written
    // its own, so a stale port or token is not used.
    awaitBlocking(svc.start());
    EXPECT_TRUE(awaitBlocking(svc.loaded()));
    const auto second = StandinLaunchctl::pid(kLabel);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    ASSERT_TRUE(waitUntil([&] { return (app = appSeen(svc.dataDir(), key)).has_value(); }));
    EXPECT_NE(*app, QStringLiteral("new"));

    // Forgetting the app resets the service and restarts it; it meets the app as new.
    QFile::remove(control);
    EXPECT_TRUE(awaitBlocking(svc.forgetApp(), 60s));
    const auto third = StandinLaunchctl::pid(kLabel);
    ASSERT_TRUE(third);
    EXPECT_NE(*third, *second);
    EXPECT_FALSE(StandinLaunchctl::processAlive(*second));
    ASSERT_TRUE(waitUntil([&] { return (app = appSeen(svc.dataDir(), key)).has_value(); }));
    // The key is still the enrolled one, so "new" can only come from the service having lost its
    // record of it.
    EXPECT_EQ(*app, QStringLiteral("new"));
}
