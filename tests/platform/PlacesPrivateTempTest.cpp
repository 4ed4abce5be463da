#include "platform/Places.h"
#include "testkit/TempHome.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace kd;

namespace {

mode_t modeOf(const QString &p) {
    struct stat st {};
    if (::lstat(QFile::encodeName(p).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

uid_t ownerOf(const QString &p) {
    struct stat st {};
    ::lstat(QFile::encodeName(p).constData(), &st);
    return st.st_uid;
}

void chmodTo(const QString &p, mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), mode), 0); }

// What another local user leaves where they can: a folder of theirs, open to everyone.
QString plantForeignFolder(const QString &p) {
    QDir().mkpath(p);
    EXPECT_EQ(::chmod(QFile::encodeName(p).constData(), 0777), 0);
    EXPECT_EQ(::chown(QFile::encodeName(p).constData(), 65534, 65534), 0);
    return p;
}

}  // namespace

TEST(PlacesPrivateTemp, APrivateRuntimeFolderHoldsItElseTheUsersCache) {
    const struct {
        const char *why;
        mode_t runtimeMode;  // 0: no XDG_RUNTIME_DIR at all
        const char *expected;
    } cases[] = {
        {"a private runtime folder", 0700, "run/kelpdrum-hub"},
        {"no runtime folder", 0, "home/.cache/kelpdrum-hub/tmp"},
        {"a runtime folder others may enter", 0755, "home/.cache/kelpdrum-hub/tmp"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        test::TempHome home;
        // The shared temporary folder is never used, even when a name there is free.
        const QString shared = home.path(QStringLiteral("tmp"));
        chmodTo(shared, 01777);
        home.setEnv("TMPDIR", shared);
        if (c.runtimeMode) chmodTo(home.path(QStringLiteral("run")), c.runtimeMode);
        else home.unsetEnv("XDG_RUNTIME_DIR");

        const QString got = Places::privateTemp();
        EXPECT_EQ(got, home.path(QString::fromLatin1(c.expected)));
        EXPECT_EQ(modeOf(got), 0700u);
        EXPECT_EQ(ownerOf(got), ::geteuid());
        if (c.runtimeMode != 0700) {
            EXPECT_EQ(modeOf(home.path(QStringLiteral("home/.cache/kelpdrum-hub"))), 0700u);
        }
        EXPECT_TRUE(QDir(shared).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }
}

TEST(PlacesPrivateTemp, AFolderAlreadyThereIsTakenOnlyWhenItIsOurs) {
    const QString cacheTmp = QStringLiteral("home/.cache/kelpdrum-hub/tmp");
    const struct {
        const char *why;
        std::function<void(test::TempHome &)> before;
        bool usable;
    } cases[] = {
        {"ours and open to others: narrowed to 0700",
         [&](test::TempHome &h) {
             QDir().mkpath(h.path(cacheTmp));
             chmodTo(h.path(cacheTmp), 0777);
             chmodTo(h.path(QStringLiteral("home/.cache/kelpdrum-hub")), 0755);
         },
         true},
        {"ours and private already",
         [&](test::TempHome &h) {
             QDir().mkpath(h.path(cacheTmp));
             chmodTo(h.path(cacheTmp), 0700);
         },
         true},
        {"a link to a folder elsewhere",
         [&](test::TempHome &h) {
             QDir().mkpath(h.path(QStringLiteral("home/.cache/kelpdrum-hub")));
             QDir().mkpath(h.path(QStringLiteral("elsewhere")));
             chmodTo(h.path(QStringLiteral("elsewhere")), 0700);
             QFile::link(h.path(QStringLiteral("elsewhere")), h.path(cacheTmp));
         },
         false},
        {"a file in its place",
         [&](test::TempHome &h) {
             QDir().mkpath(h.path(QStringLiteral("home/.cache/kelpdrum-hub")));
             QFile f(h.path(cacheTmp));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        test::TempHome home;
        home.unsetEnv("XDG_RUNTIME_DIR");
        c.before(home);
        const QString got = Places::privateTemp();
        if (c.usable) {
            EXPECT_EQ(got, home.path(cacheTmp));
            EXPECT_EQ(modeOf(got), 0700u);
            EXPECT_EQ(modeOf(home.path(QStringLiteral("home/.cache/kelpdrum-hub"))), 0700u);
        } else {
            EXPECT_TRUE(got.isEmpty()) << got.toStdString();
        }
    }
}

TEST(PlacesPrivateTemp, AnotherUsersFolderIsRefusedAndLeftAsItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a folder to another user";
    for (const char *planted : {"run/kelpdrum-hub", "home/.cache/kelpdrum-hub/tmp", "home/.cache/kelpdrum-hub"}) {
        SCOPED_TRACE(planted);
        test::TempHome home;
        const bool inRuntime = QString::fromLatin1(planted).startsWith(QStringLiteral("run/"));
        if (!inRuntime) home.unsetEnv("XDG_RUNTIME_DIR");
        const QString foreign = plantForeignFolder(home.path(QString::fromLatin1(planted)));
        const QString got = Places::privateTemp();
        // A foreign runtime entry sends the hub to its cache; a foreign cache leaves none.
        if (inRuntime) {
            EXPECT_EQ(got, home.path(QStringLiteral("home/.cache/kelpdrum-hub/tmp")));
        } else {
            EXPECT_TRUE(got.isEmpty()) << got.toStdString();
        }
        EXPECT_FALSE(got.startsWith(foreign + QLatin1Char('/')) || got == foreign);
        EXPECT_EQ(ownerOf(foreign), uid_t(65534));
        EXPECT_EQ(modeOf(foreign), 0777u);
    }
}
