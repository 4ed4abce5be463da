#include "base/TreeRemoval.h"
#include "testkit/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kd;

namespace {

QByteArray native(const QString &p) { return QFile::encodeName(p); }

void put(const QString &path, const QByteArray &bytes = "x") {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

mode_t modeOf(const QString &p) {
    struct stat st {};
    if (::lstat(native(p).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

bool exists(const QString &p) {
    struct stat st {};
    return ::lstat(native(p).constData(), &st) == 0;
}

// A tree to remove, and a folder outside it that nothing may touch.
struct Tree {
    Tree() {
        put(root + "/a/b/deep.txt");
        put(root + "/a/top.txt");
        put(root + "/file.txt");
        EXPECT_EQ(::symlink(native(outside).constData(), native(root + "/a/link").constData()), 0);
        put(outside + "/keep.txt", "keep");
        put(outside + "/inner/keep.txt", "keep");
        EXPECT_EQ(::chmod(native(outside).constData(), 0750), 0);
    }
    void expectOutsideUntouched() const {
        EXPECT_TRUE(QFile::exists(outside + "/keep.txt"));
        EXPECT_TRUE(QFile::exists(outside + "/inner/keep.txt"));
        EXPECT_EQ(modeOf(outside), 0750u);
    }

    test::TempHome home;
    QString root = home.path("tree");
    QString outside = home.path("outside");
};

}  // namespace

TEST(TreeRemoval, RemovesEverythingAndLinksOnlyAsLinks) {
    Tree t;
    ASSERT_EQ(::chmod(native(t.root + "/a/b").constData(), 0), 0);  // a tool closed it to us
    files::removeTree(t.root);
    EXPECT_FALSE(exists(t.root));
    t.expectOutsideUntouched();

    // Through an open folder, by name; a file or a link at the name goes as itself.
    put(t.home.path("file"));
    ASSERT_EQ(::symlink(native(t.outside).constData(), native(t.home.path("link")).constData()), 0);
    const int parent = ::open(native(t.home.root()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parent, 0);
    for (const char *name : {"file", "link", "..", ".", "outside/keep.txt"}) files::removeTreeAt(parent, name);
    ::close(parent);
    EXPECT_FALSE(exists(t.home.path("file")));
    EXPECT_FALSE(exists(t.home.path("link")));
    EXPECT_TRUE(QFileInfo(t.home.root()).isDir());
    t.expectOutsideUntouched();
}

// A folder swapped for a link to another folder of ours after it was examined: neither
// emptied nor opened up, wherever in the tree it happens.
TEST(TreeRemoval, AFolderSwappedForALinkMidwayIsNeverFollowed) {
    const struct {
        const char *why;
        const char *swapped;  // the folder's name when it is examined
        const char *path;     // where it is in the tree
        mode_t mode;          // its mode before the removal
    } cases[] = {
        {"the folder removed", "tree", "", 0700},
        {"a folder inside", "a", "/a", 0700},
        {"a folder two deep", "b", "/a/b", 0700},
        {"a folder closed to us, before it is opened up", "b", "/a/b", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        Tree t;
        ASSERT_EQ(::chmod(native(t.root + QString::fromLatin1(c.path)).constData(), c.mode), 0);
        int swaps = 0;
        files::removeTree(t.root, [&](int parent, const QByteArray &name) {
            if (name != c.swapped || swaps++) return;
            // Moved out of the way, and a link to the folder outside put in its place.
            ASSERT_EQ(::renameat(parent, name.constData(), parent, "moved"), 0);
            ASSERT_EQ(::symlinkat(native(t.outside).constData(), parent, name.constData()), 0);
        });
        EXPECT_EQ(swaps, 1);
        t.expectOutsideUntouched();
    }
}

// However deep a tool nested its folders, all of it goes, and never more than a few
// folders are held open on the way.
TEST(TreeRemoval, AnyDepthGoesWithAFewDescriptors) {
    test::TempHome home;
    const QString root = home.path("deep");
    ASSERT_TRUE(QDir().mkpath(root));
    constexpr int depth = 3000;
    int fd = ::open(native(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(::mkdirat(fd, "d", 0700), 0);
        const int fileFd = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fileFd, 0);
        ::close(fileFd);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    ::close(fd);

    int most = 0;
    const auto openNow = [] { return int(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size()); };
    const int before = openNow();
    files::removeTree(root, [&](int, const QByteArray &) { most = std::max(most, openNow() - before); });
    EXPECT_FALSE(exists(root));
    EXPECT_LE(most, 8);
}
