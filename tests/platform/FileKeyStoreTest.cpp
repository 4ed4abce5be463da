#include "platform/linux/FileKeyStore.h"
#include "testkit/TempHome.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kd;
using Status = KeyStore::Status;

namespace {
mode_t modeOf(const QString &p) {
    struct stat st {};
    if (::lstat(QFile::encodeName(p).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

TEST(FileKeyStore, ItemsArePrivateAndSurviveANewStore) {
    test::TempHome home;
    FileKeyStore store;
    EXPECT_TRUE(store.filePath().startsWith(home.path(QStringLiteral("data/"))));
    EXPECT_FALSE(store.find(QStringLiteral("s"), QStringLiteral("a")));
    const QByteArray secret("\x00\x01\xfe\xff secret", 12);
    EXPECT_EQ(store.add(QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("KelpDrum Hub"), secret), Status::ok);
    EXPECT_EQ(store.add(QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("x"), "other"), Status::duplicate);
    EXPECT_EQ(store.add(QStringLiteral("s"), QStringLiteral("b"), QStringLiteral("x"), "b"), Status::ok);
    EXPECT_EQ(modeOf(store.filePath()), 0600u);
    EXPECT_EQ(modeOf(FileKeyStore::defaultFolder()), 0700u);

    FileKeyStore again;
    EXPECT_EQ(again.find(QStringLiteral("s"), QStringLiteral("a")), secret);
    EXPECT_EQ(again.remove(QStringLiteral("s"), QStringLiteral("a")), Status::ok);
    EXPECT_EQ(again.remove(QStringLiteral("s"), QStringLiteral("a")), Status::notFound);
    EXPECT_FALSE(again.find(QStringLiteral("s"), QStringLiteral("a")));
    EXPECT_EQ(again.find(QStringLiteral("s"), QStringLiteral("b")), QByteArray("b"));
    // Replacing leaves no temporary file behind.
    EXPECT_EQ(QDir(FileKeyStore::defaultFolder()).entryList(QDir::Files), QStringList{QStringLiteral("items.json")});

    // The last item takes the file with it; the next item makes a new private one.
    EXPECT_EQ(again.remove(QStringLiteral("s"), QStringLiteral("b")), Status::ok);
    EXPECT_EQ(QDir(FileKeyStore::defaultFolder()).entryList(QDir::Files), QStringList{});
    EXPECT_FALSE(again.find(QStringLiteral("s"), QStringLiteral("b")));
    EXPECT_EQ(again.add(QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("KelpDrum Hub"), secret), Status::ok);
    EXPECT_EQ(again.find(QStringLiteral("s"), QStringLiteral("a")), secret);
    EXPECT_EQ(modeOf(store.filePath()), 0600u);
}

// A store file or folder that others can open is not trusted; the next change makes it private again.
TEST(FileKeyStore, AFileOpenToOthersIsNotReadAndIsReplaced) {
    test::TempHome home;
    FileKeyStore store;
    ASSERT_EQ(store.add(QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("l"), "leaked"), Status::ok);
    ::chmod(QFile::encodeName(store.filePath()).constData(), 0644);
    EXPECT_FALSE(store.find(QStringLiteral("s"), QStringLiteral("a")));
    EXPECT_EQ(store.remove(QStringLiteral("s"), QStringLiteral("a")), Status::notFound);
    EXPECT_EQ(modeOf(store.filePath()), 0600u);
    EXPECT_EQ(store.add(QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("l"), "new"), Status::ok);
    EXPECT_EQ(store.find(QStringLiteral("s"), QStringLiteral("a")), QByteArray("new"));

    ::chmod(QFile::encodeName(FileKeyStore::defaultFolder()).constData(), 0755);
    EXPECT_FALSE(store.find(QStringLiteral("s"), QStringLiteral("a")));
    EXPECT_EQ(store.add(QStringLiteral("s"), QStringLiteral("c"), QStringLiteral("l"), "c"), Status::failed);
}

TEST(FileKeyStore, CorruptOrUnwritableStores) {
    test::TempHome home;
    const QString folder = home.path(QStringLiteral("keys"));
    FileKeyStore store(folder);
    ASSERT_EQ(store.add(QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("l"), "v"), Status::ok);
    QFile f(store.filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("not json");
    f.close();
    EXPECT_FALSE(store.find(QStringLiteral("s"), QStringLiteral("a")));
    EXPECT_EQ(store.add(QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("l"), "w"), Status::ok);
    EXPECT_EQ(store.find(QStringLiteral("s"), QStringLiteral("a")), QByteArray("w"));

    // A folder that cannot be made (its parent is a file) fails, also for root.
    QFile blocker(home.path(QStringLiteral("plain")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    FileKeyStore blocked(home.path(QStringLiteral("plain/keys")));
    EXPECT_EQ(blocked.add(QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("l"), "v"), Status::failed);
    EXPECT_FALSE(blocked.find(QStringLiteral("s"), QStringLiteral("a")));
}

}  // namespace
