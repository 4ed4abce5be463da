// Showing a folder in the file manager on a private message bus: through the file
// manager's interface when one answers, else by opening the folder.

#include "base/WaitFor.h"
#include "platform/linux/LinuxWorkspace.h"
#include "testkit/TempHome.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace kd;

namespace {

// A file manager that only notes what it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
    QString startupId;

public slots:
    void ShowItems(const QStringList &uris, const QString &startup) {
        shown << uris;
        startupId = startup;
    }
};

// A bus daemon of the test's own, with no services to start.
struct PrivateBus {
    test::TempHome &home;
    QProcess daemon;
    QString address;

    explicit PrivateBus(test::TempHome &h) : home(h) {
        const QString socket = home.path(QStringLiteral("bus"));
        QFile config(home.path(QStringLiteral("bus.conf")));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("<busconfig><type>session</type><listen>unix:path=%1</listen>"
                                    "<auth>EXTERNAL</auth><policy context=\"default\">"
                                    "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                    "<allow own=\"*\"/></policy></busconfig>")
                         .arg(socket)
                         .toUtf8());
        config.close();
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                      QStringLiteral("--config-file=") + config.fileName()});
        if (daemon.waitForReadyRead(10000)) address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        daemon.terminate();
        daemon.waitForFinished(5000);
    }
    QDBusConnection connect(const QString &name) { return QDBusConnection::connectToBus(address, name); }
};

// A program that appends its arguments, one per line, to a file.
void recorder(test::TempHome &home, const QString &name, const QString &log) {
    QFile f(home.path(name));
    f.open(QIODevice::WriteOnly);
    f.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n").arg(log).toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList lines(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Reveals `folder` on the bus, first with nobody owning the file manager's name, then with
// one that answers.
void check(PrivateBus &bus, const QString &folder, const QString &opened) {
    QDBusConnection hub = bus.connect(QStringLiteral("hub"));
    ASSERT_TRUE(hub.isConnected());
    LinuxWorkspace ws(hub);

    // Nobody owns the file manager's name: the folder opens instead.
    ASSERT_TRUE(ws.revealInFileManager(folder));
    ASSERT_TRUE(waitUntil([&] { return lines(opened).size() == 1; }));
    EXPECT_EQ(QUrl(lines(opened).at(0)).toLocalFile(), folder);

    // A file manager on the bus is asked to show the folder, as one file URI.
    QDBusConnection fmBus = bus.connect(QStringLiteral("file-manager"));
    FakeFileManager fm;
    ASSERT_TRUE(fmBus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fm,
                                     QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(fmBus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    ASSERT_TRUE(ws.revealInFileManager(folder));
    ASSERT_TRUE(waitUntil([&] { return !fm.shown.isEmpty(); }));
    EXPECT_EQ(fm.shown, QStringList{QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded)});
    EXPECT_EQ(QUrl(fm.shown.at(0)).toLocalFile(), folder);
    EXPECT_TRUE(fm.startupId.isEmpty());
    EXPECT_EQ(lines(opened).size(), 1);

    EXPECT_FALSE(ws.revealInFileManager(QString()));
    fmBus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
}

}  // namespace

TEST(LinuxWorkspaceReveal, AskTheFileManagerWhenOneAnswersElseOpenTheFolder) {
    test::TempHome home;
    QDir(home.root()).mkpath(QStringLiteral("bin"));
    const QString opened = home.path(QStringLiteral("opened.log"));
    recorder(home, QStringLiteral("bin/xdg-open"), opened);
    home.setEnv("PATH", home.path(QStringLiteral("bin")) + QStringLiteral(":/usr/bin:/bin"));
    const QString folder = home.path(QStringLiteral("work/my app; $(x)"));
    QDir().mkpath(folder);

    PrivateBus bus(home);
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    check(bus, folder, opened);
    // Closed after every handle on them has gone.
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
    QDBusConnection::disconnectFromBus(QStringLiteral("hub"));
}

TEST(LinuxWorkspaceReveal, WithoutABusTheFolderOpens) {
    test::TempHome home;
    QDir(home.root()).mkpath(QStringLiteral("bin"));
    const QString opened = home.path(QStringLiteral("opened.log"));
    recorder(home, QStringLiteral("bin/xdg-open"), opened);
    home.setEnv("PATH", home.path(QStringLiteral("bin")) + QStringLiteral(":/usr/bin:/bin"));
    const QString file = home.path(QStringLiteral("notes/a.txt"));
    QDir().mkpath(home.path(QStringLiteral("notes")));
    QFile(file).open(QIODevice::WriteOnly);

    LinuxWorkspace ws(QDBusConnection::connectToBus(QStringLiteral("unix:path=") + home.path(QStringLiteral("none")),
                                                    QStringLiteral("nowhere")));
    ASSERT_TRUE(ws.revealInFileManager(file));
    ASSERT_TRUE(waitUntil([&] { return lines(opened).size() == 1; }));
    // A file shows as the folder that holds it.
    EXPECT_EQ(QUrl(lines(opened).at(0)).toLocalFile(), home.path(QStringLiteral("notes")));
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

#include "LinuxWorkspaceRevealTest.moc"
