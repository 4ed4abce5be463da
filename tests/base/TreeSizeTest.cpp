#include "base/TreeSize.h"
#include "testkit/TempHome.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace kd;

namespace {
void put(const QString &path, qint64 bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
}
}  // namespace

TEST(TreeSize, CountsWhatIsInsideOnceAndNothingALinkLeadsTo) {
    test::TempHome home;
    const QString tree = home.path("tree");
    put(tree + "/a/one.bin", 1 << 20);
    put(home.path("outside/big.bin"), 8 << 20);
    ASSERT_EQ(::link(QFile::encodeName(tree + "/a/one.bin").constData(), QFile::encodeName(tree + "/a/again.bin").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(home.path("outside")).constData(), QFile::encodeName(tree + "/out").constData()), 0);
    const qint64 bytes = files::treeBytes(tree);
    EXPECT_GE(bytes, 1 << 20);
    EXPECT_LT(bytes, 2 << 20) << "a second name or a link adds no more than its entry";
    EXPECT_EQ(files::treeBytes(home.path("nothing-here")), 0);
    // Empty files still count, so that a flood of them cannot pass as nothing.
    for (int i = 0; i < 100; ++i) put(tree + QStringLiteral("/empty/%1").arg(i), 0);
    EXPECT_GE(files::treeBytes(tree), bytes + 100 * 512);
    // Told where to stop, it stops soon after.
    EXPECT_GT(files::treeBytes(tree, 4096), 4096);
}
