// The key store on a desktop: with a Secret Service (gnome-keyring on a private session
// bus, unlocked with a test password) the signing key lives in the keyring and reloads
// unchanged, and a key left in the file store moves into the keyring once; without one,
// the file store serves. Each case runs in a child process, because the keyring library
// binds to the session bus it first meets.

#include "client/AppKey.h"
#include "platform/linux/DesktopKeyStore.h"
#include "platform/linux/FileKeyStore.h"
#include "testkit/TempHome.h"

#include "base/WaitFor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

const QString kService = u("net.kelpdrum.hub.mac");
const QByteArray kOldKey = QByteArray::fromHex("1f2e3d4c5b6a79880123456789abcdeffedcba98765432100f1e2d3c4b5a6978");

// A session bus of the test's own, with no services to start on demand; with `keyring`,
// gnome-keyring serves the Secret Service on it with a fresh login keyring.
class PrivateBus {
public:
    PrivateBus(const TempHome &home, bool keyring) {
        QFile conf(home.path(u("bus.conf")));
        conf.open(QIODevice::WriteOnly);
        conf.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                   "<busconfig><type>session</type><listen>unix:dir=" +
                   home.root().toUtf8() +
                   "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        conf.close();
        bus_.start(u("dbus-daemon"), {u("--config-file=") + conf.fileName(), u("--nofork"), u("--print-address=1")});
        if (!bus_.waitForStarted() || !bus_.waitForReadyRead(10000)) return;
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();
        if (!keyring) return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u("DBUS_SESSION_BUS_ADDRESS"), address_);
        keyring_.setProcessEnvironment(env);
        keyring_.start(u("gnome-keyring-daemon"), {u("--unlock"), u("--foreground"), u("--components=secrets")});
        keyring_.waitForStarted();
        keyring_.write("test password");
        keyring_.closeWriteChannel();
        // Ready once it owns the Secret Service's name on the bus.
        QDBusConnection bus = QDBusConnection::connectToBus(address_, u("keyring-test"));
        waitUntil([&] { return bus.interface() && bus.interface()->isServiceRegistered(u("org.freedesktop.secrets")); },
                  std::chrono::seconds(20));
        QDBusConnection::disconnectFromBus(u("keyring-test"));
    }
    ~PrivateBus() {
        for (QProcess *p : {&keyring_, &bus_}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(5000)) p->kill();
            p->waitForFinished();
        }
    }
    QString address() const { return address_; }

private:
    QProcess bus_;
    QProcess keyring_;
    QString address_;
};

// Runs one of the child cases below in a fresh process on `bus`.
int runChild(const char *name, const QString &bus, const TempHome &home, QByteArray *output) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u("DBUS_SESSION_BUS_ADDRESS"), bus);
    env.insert(u("KD_KEYSTORE_FOLDER"), home.path(u("files")));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(),
            {u("--gtest_also_run_disabled_tests"), u("--gtest_filter=DISABLED_KeyStoreChild.") + u(name)});
    if (!p.waitForFinished(120000)) p.kill();
    *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString folder() { return qEnvironmentVariable("KD_KEYSTORE_FOLDER"); }

QByteArray secretTool(const QString &bus, const QString &service) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u("DBUS_SESSION_BUS_ADDRESS"), bus);
    p.setProcessEnvironment(env);
    p.start(u("secret-tool"), {u("lookup"), u("server"), service, u("user"), AppKey::account});
    p.waitForFinished(20000);
    return p.readAllStandardOutput();
}

}  // namespace

// --- the child cases (run only by the tests below) -------------------------------------

TEST(DISABLED_KeyStoreChild, KeyringStoresAndReloads) {
    DesktopKeyStore store(folder());
    ASSERT_TRUE(store.usesKeyring());
    const QByteArray made = AppKey::load(kService, store).rawRepresentation();
    DesktopKeyStore again(folder());
    EXPECT_EQ(AppKey::load(kService, again).rawRepresentation(), made);
    EXPECT_FALSE(FileKeyStore(folder()).find(kService, AppKey::account));
    std::printf("key %s\n", made.toHex().constData());
}

TEST(DISABLED_KeyStoreChild, FileKeyMovesIntoTheKeyring) {
    FileKeyStore files(folder());
    ASSERT_EQ(files.add(kService, AppKey::account, AppKey::label, kOldKey), KeyStore::Status::ok);
    DesktopKeyStore store(folder());
    ASSERT_TRUE(store.usesKeyring());
    EXPECT_EQ(AppKey::load(kService, store).rawRepresentation(), kOldKey);
    EXPECT_FALSE(files.find(kService, AppKey::account));
    // Moved once: the keyring answers from now on.
    DesktopKeyStore again(folder());
    EXPECT_EQ(AppKey::load(kService, again).rawRepresentation(), kOldKey);
}

TEST(DISABLED_KeyStoreChild, NoSecretServiceUsesTheFile) {
    DesktopKeyStore store(folder());
    EXPECT_FALSE(store.usesKeyring());
    EXPECT_TRUE(store.description().contains(FileKeyStore(folder()).filePath()));
    const QByteArray made = AppKey::load(kService, store).rawRepresentation();
    EXPECT_EQ(FileKeyStore(folder()).find(kService, AppKey::account), made);
}

// --- the tests ------------------------------------------------------------------------

TEST(DesktopKeyStore, KeyringFileAndTheMoveBetween) {
    struct Case {
        const char *child;
        bool keyring;
    };
    for (const Case c : {Case{"KeyringStoresAndReloads", true}, Case{"FileKeyMovesIntoTheKeyring", true},
                         Case{"NoSecretServiceUsesTheFile", false}}) {
        SCOPED_TRACE(c.child);
        TempHome home;
        PrivateBus bus(home, c.keyring);
        ASSERT_FALSE(bus.address().isEmpty());
        QByteArray out;
        EXPECT_EQ(runChild(c.child, bus.address(), home, &out), 0) << out.constData();
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
        if (!c.keyring) continue;
        // The item is the keyring's, under the service name and account, holding the raw key.
        const QByteArray stored = secretTool(bus.address(), kService);
        EXPECT_FALSE(stored.isEmpty());
        if (QByteArray(c.child) == "FileKeyMovesIntoTheKeyring") {
            EXPECT_FALSE(FileKeyStore(home.path(u("files"))).find(kService, AppKey::account));
        }
    }
}
