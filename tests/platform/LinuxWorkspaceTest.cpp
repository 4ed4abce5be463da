#include "base/WaitFor.h"
#include "platform/linux/LinuxWorkspace.h"
#include "testkit/TempHome.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

using namespace kd;

namespace {
// A program that appends its arguments, one per line, to a file.
QString recorder(test::TempHome &home, const QString &name, const QString &log) {
    const QString path = home.path(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n").arg(log).toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}
QStringList lines(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
}  // namespace

TEST(LinuxWorkspace, OpensThroughTheUsersHandlersWithOneArgumentEach) {
    test::TempHome home;
    QDir(home.root()).mkpath(QStringLiteral("bin"));
    const QString log = home.path(QStringLiteral("opened.log"));
    recorder(home, QStringLiteral("bin/xdg-open"), log);
    home.setEnv("PATH", home.path(QStringLiteral("bin")) + QStringLiteral(":/usr/bin:/bin"));
    LinuxWorkspace ws;

    const QString file = home.path(QStringLiteral("a file; rm -rf x.txt"));
    ASSERT_TRUE(ws.openFile(file));
    ASSERT_TRUE(waitUntil([&] { return lines(log).size() == 1; }));
    EXPECT_EQ(QUrl(lines(log).at(0)).toLocalFile(), file);

    ASSERT_TRUE(ws.openUrl(QUrl(QStringLiteral("https://example.com/product/claude-code"))));
    ASSERT_TRUE(waitUntil([&] { return lines(log).size() == 2; }));
    EXPECT_EQ(lines(log).at(1), QStringLiteral("https://example.com/product/claude-code"));

    const QString appLog = home.path(QStringLiteral("app.log"));
    const QString app = recorder(home, QStringLiteral("editor"), appLog);
    ASSERT_TRUE(ws.openFileWithApplication(file, app));
    ASSERT_TRUE(waitUntil([&] { return lines(appLog).size() == 1; }));
    EXPECT_EQ(lines(appLog), QStringList{file});

    EXPECT_FALSE(ws.openFile(QString()));
    EXPECT_FALSE(ws.openFileWithApplication(file, home.path(QStringLiteral("no-such-program"))));
    EXPECT_FALSE(ws.applicationPath(QStringLiteral("com.apple.Terminal")));
}

// Applications are desktop entries: found by id, shown by their icon, and a file opened
// with one runs its Exec line with the file as one argument.
TEST(LinuxWorkspace, ADesktopEntryIsAnApplication) {
    test::TempHome home;
    home.setEnv("XDG_DATA_DIRS", home.path(QStringLiteral("system")));
    const QString appLog = home.path(QStringLiteral("app.log"));
    const QString program = recorder(home, QStringLiteral("viewer"), appLog);
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::green);
    const QString icon = home.path(QStringLiteral("viewer.png"));
    ASSERT_TRUE(image.save(icon));
    QDir().mkpath(home.path(QStringLiteral("data/applications")));
    const QString entry = home.path(QStringLiteral("data/applications/org.example.Viewer.desktop"));
    QFile f(entry);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Viewer\nIcon=%1\nExec=%2 --view %f\n")
                .arg(icon, program)
                .toUtf8());
    f.close();
    LinuxWorkspace ws;

    EXPECT_EQ(ws.applicationPath(QStringLiteral("org.example.Viewer")), entry);
    const QImage shown = ws.iconForFile(entry);
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::green));

    const QString file = home.path(QStringLiteral("a file; $(rm -rf x).txt"));
    ASSERT_TRUE(ws.openFileWithApplication(file, entry));
    ASSERT_TRUE(waitUntil([&] { return lines(appLog).size() == 2; }));
    EXPECT_EQ(lines(appLog), (QStringList{QStringLiteral("--view"), file}));
    EXPECT_FALSE(ws.openFileWithApplication(file, home.path(QStringLiteral("data/applications/none.desktop"))));
}
