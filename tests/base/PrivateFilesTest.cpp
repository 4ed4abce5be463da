#include "base/PrivateFiles.h"
#include "testkit/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kd;

namespace {
mode_t modeOf(const QString &p) {
    struct stat st {};
    ::lstat(QFile::encodeName(p).constData(), &st);
    return st.st_mode & 07777;
}
}  // namespace

TEST(PrivateFiles, FoldersAreMadePrivateAndChecked) {
    test::TempHome home;
    const QString dir = home.path("a/b/c");
    ASSERT_TRUE(files::ensurePrivateDir(dir));
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(home.path("a/b")), 0700u);
    ::chmod(QFile::encodeName(dir).constData(), 0755);
    EXPECT_FALSE(files::checkPrivateDir(dir));
    QFile::link(dir, home.path("link"));
    EXPECT_FALSE(files::makeDirs(home.path("link")));
    EXPECT_FALSE(files::checkPrivateDir(home.path("link")));

    // A linked parent (a ~/.local/share on another disk) still takes new folders below it,
    // but only when it leads to a folder.
    ASSERT_TRUE(QDir().mkpath(home.path("elsewhere/share")));
    QFile::link(home.path("elsewhere/share"), home.path("share"));
    ASSERT_TRUE(files::ensurePrivateDir(home.path("share/KelpDrum Hub/sub")));
    EXPECT_TRUE(QFileInfo(home.path("elsewhere/share/KelpDrum Hub/sub")).isDir());
    QFile::link(home.path("nowhere"), home.path("dangling"));
    EXPECT_FALSE(files::makeDirs(home.path("dangling/x")));
    ASSERT_TRUE(files::writeNew(home.path("plain"), "x"));
    QFile::link(home.path("plain"), home.path("tofile"));
    EXPECT_FALSE(files::makeDirs(home.path("tofile/x")));
}

TEST(PrivateFiles, NewFilesAreExclusiveAndNeverFollowLinks) {
    test::TempHome home;
    const QString f = home.path("f");
    ASSERT_TRUE(files::writeNew(f, "one", 0600));
    EXPECT_EQ(modeOf(f), 0600u);
    EXPECT_FALSE(files::writeNew(f, "two"));
    EXPECT_EQ(*files::readNoFollow(f), "one");
    QFile::link(f, home.path("l"));
    EXPECT_FALSE(files::writeNew(home.path("l"), "x"));
    EXPECT_FALSE(files::readNoFollow(home.path("l")));
    ASSERT_TRUE(files::replace(f, "three", 0600));
    EXPECT_EQ(*files::readNoFollow(f), "three");
    EXPECT_EQ(QDir(home.root()).entryList(QDir::Files).size(), 2);  // no temp file left
}

TEST(PrivateFiles, AppendCreatesPrivatelyAndKeepsAnExistingMode) {
    test::TempHome home;
    const QString f = home.path("log");
    ASSERT_TRUE(files::append(f, "a\n"));
    EXPECT_EQ(modeOf(f), 0600u);
    ::chmod(QFile::encodeName(f).constData(), 0640);
    ASSERT_TRUE(files::append(f, "b\n"));
    EXPECT_EQ(modeOf(f), 0640u);
    EXPECT_EQ(*files::readNoFollow(f), "a\nb\n");
    QFile::link(f, home.path("l"));
    EXPECT_FALSE(files::append(home.path("l"), "c\n"));
    EXPECT_FALSE(files::append(home.path("missing/log"), "c\n"));
    EXPECT_EQ(*files::readNoFollow(f), "a\nb\n");
}

TEST(PrivateFiles, TrustedFile) {
    test::TempHome home;
    const QString f = home.path("control.json");
    ASSERT_TRUE(files::writeNew(f, "{}", 0600));
    EXPECT_EQ(files::readTrusted(f, 100), QByteArray("{}"));
    EXPECT_FALSE(files::readTrusted(f, 1));  // larger than asked for
    ::chmod(QFile::encodeName(f).constData(), 0622);
    EXPECT_FALSE(files::readTrusted(f, 100));
    ::chmod(QFile::encodeName(f).constData(), 0644);
    EXPECT_TRUE(files::readTrusted(f, 100));
    QFile::link(f, home.path("l"));
    EXPECT_FALSE(files::readTrusted(home.path("l"), 100));
    EXPECT_FALSE(files::readTrusted(home.root(), 100));
    // A FIFO is refused at once, without waiting for a writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(home.path("fifo")).constData(), 0600), 0);
    EXPECT_FALSE(files::readTrusted(home.path("fifo"), 100));
}
