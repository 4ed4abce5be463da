// One hub per data directory when the private runtime folder's path is too long for a
// socket address: the first launch still hears later ones, and a socket it cannot have is
// reported at once rather than leaving a hub nobody can reach. Connections that say
// nothing are not kept.

#include "shell/SingleInstance.h"

#include "base/Clock.h"
#include "base/PrivateFiles.h"
#include "base/WaitFor.h"
#include "testkit/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kd;

namespace {

class SingleInstanceLongPath : public ::testing::Test {
protected:
    void SetUp() override {
        // A private runtime folder deep enough that no socket address can hold a path in it.
        QString run = home.path(QStringLiteral("run"));
        while (run.size() < 120) run += QStringLiteral("/a-folder-with-a-long-name");
        ASSERT_TRUE(files::makeDirs(run));
        home.setEnv("XDG_RUNTIME_DIR", run);
    }
    // What a later launch gets, claimed on a thread of its own while this one runs the
    // first hub's event loop.
    SingleInstance::Claim laterLaunch() {
        std::atomic<bool> done = false;
        SingleInstance::Claim claim = SingleInstance::Claim::unreachable;
        std::thread later([&] {
            SingleInstance second(key);
            claim = second.claim();
            done = true;
        });
        waitUntil([&] { return done.load(); }, std::chrono::seconds(30));
        later.join();
        return claim;
    }

    test::TempHome home;
    const QString key = home.path(QStringLiteral("data/KelpDrum Hub"));
};

TEST_F(SingleInstanceLongPath, TheFirstHubListensOnAShortPathOfItsOwn) {
    SingleInstance first(key);
    int reopened = 0;
    first.onReopen = [&] { ++reopened; };
    ASSERT_EQ(first.claim(), SingleInstance::Claim::first);

    const QByteArray socket = QFile::encodeName(first.socketPath());
    EXPECT_LT(std::size_t(socket.size()), sizeof(sockaddr_un::sun_path));
    // Its folder is ours alone.
    struct stat st = {};
    ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(first.socketPath()).path()).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_EQ(laterLaunch(), SingleInstance::Claim::told);
    EXPECT_TRUE(waitUntil([&] { return reopened == 1; }));
    // The hub lets the launch's connection go, and the watch on it wakes and ends: a frame
    // still asleep when the test ends would be left behind.
    EXPECT_TRUE(waitUntil([&] { return first.findChildren<QLocalSocket *>().isEmpty(); }));
    QCoreApplication::processEvents();
}

TEST_F(SingleInstanceLongPath, AShortFolderThatIsNotOursIsReportedAndTheLockLetGo) {
    // Someone else's link where the short folder would be.
    const QString shortFolder = QDir::tempPath() + QStringLiteral("/kelpdrum-hub-") + QString::number(::getuid());
    ASSERT_TRUE(QDir().mkpath(home.path(QStringLiteral("elsewhere"))));
    ASSERT_TRUE(QFile::link(home.path(QStringLiteral("elsewhere")), shortFolder));
    {
        SingleInstance first(key);
        EXPECT_EQ(first.claim(), SingleInstance::Claim::cannotListen);
        EXPECT_FALSE(first.error().isEmpty());
        EXPECT_EQ(QDir(home.path(QStringLiteral("elsewhere"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                  QStringList());
        // Nobody holds the lock: a later launch is not told to wait for an unreachable hub.
        EXPECT_EQ(laterLaunch(), SingleInstance::Claim::cannotListen);
    }
    ASSERT_TRUE(QFile::remove(shortFolder));
    SingleInstance again(key);
    EXPECT_EQ(again.claim(), SingleInstance::Claim::first);
}

}  // namespace

// With no private folder to be had, the hub says so instead of locking in the root folder.
TEST(SingleInstance, NoPrivateFolderIsReportedAndNothingIsMadeOutsideOne) {
    test::TempHome home;
    home.unsetEnv("XDG_RUNTIME_DIR");
    QFile blocker(home.path(QStringLiteral("not-a-home")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    home.setEnv("HOME", blocker.fileName());
    const QStringList rootBefore = QDir::root().entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);

    SingleInstance first(home.path(QStringLiteral("data/KelpDrum Hub")));
    EXPECT_EQ(first.claim(), SingleInstance::Claim::cannotListen);
    EXPECT_TRUE(first.error().contains(QStringLiteral("no private folder"))) << first.error().toStdString();
    EXPECT_EQ(QDir::root().entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), rootBefore);
}

// Fifty connections that say nothing, and one that never ends its line, are closed 2 s
// after they came: the hub keeps no socket of theirs. One that says its line meanwhile is
// heard.
TEST(SingleInstance, ConnectionsThatSayNothingAreClosedAfterTwoSeconds) {
    test::TempHome home;
    ManualClock clock;
    SingleInstance first(home.path(QStringLiteral("data/KelpDrum Hub")), clock);
    int reopened = 0;
    first.onReopen = [&] { ++reopened; };
    ASSERT_EQ(first.claim(), SingleInstance::Claim::first);
    const auto heldByTheHub = [&] { return first.findChildren<QLocalSocket *>().size(); };

    std::vector<std::unique_ptr<QLocalSocket>> silent;
    for (int i = 0; i < 51; ++i) {
        auto s = std::make_unique<QLocalSocket>();
        s->connectToServer(first.socketPath());
        ASSERT_TRUE(s->waitForConnected(5000)) << i;
        silent.push_back(std::move(s));
    }
    silent.back()->write("reopen");
    ASSERT_TRUE(waitUntil([&] { return heldByTheHub() == 51; })) << heldByTheHub();
    clock.advance(std::chrono::milliseconds(1000));

    QLocalSocket launch;
    launch.connectToServer(first.socketPath());
    ASSERT_TRUE(launch.waitForConnected(5000));
    launch.write("reopen\n");
    ASSERT_TRUE(waitUntil([&] { return reopened == 1; }));

    clock.advance(std::chrono::milliseconds(999));
    QCoreApplication::processEvents();
    EXPECT_EQ(heldByTheHub(), 51);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(waitUntil([&] {
        for (const auto &s : silent) {
            if (s->state() != QLocalSocket::UnconnectedState) s->waitForDisconnected(0);
            if (s->state() != QLocalSocket::UnconnectedState) return false;
        }
        return heldByTheHub() == 0;
    })) << heldByTheHub();
    EXPECT_EQ(reopened, 1);
}

// A later launch that said its line in time is heard even when the hub, busy meanwhile,
// comes to it only as the 2 s run out.
TEST(SingleInstance, ALineThatCameInTimeIsHeardWhenTheHubWasBusy) {
    test::TempHome home;
    ManualClock clock;
    SingleInstance first(home.path(QStringLiteral("data/KelpDrum Hub")), clock);
    int reopened = 0;
    first.onReopen = [&] { ++reopened; };
    ASSERT_EQ(first.claim(), SingleInstance::Claim::first);

    QLocalSocket launch;
    launch.connectToServer(first.socketPath());
    ASSERT_TRUE(launch.waitForConnected(5000));
    ASSERT_TRUE(waitUntil([&] { return first.findChildren<QLocalSocket *>().size() == 1; }));
    clock.advance(std::chrono::milliseconds(1900));
    launch.write("reopen\n");
    ASSERT_TRUE(launch.waitForBytesWritten(5000));
    // The hub's event loop has not run since: the line waits in the kernel.
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(waitUntil([&] { return reopened == 1; }));
}
