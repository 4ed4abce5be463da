// The desktop's applications from their XDG desktop entries: ids, the folders' order, and
// the three ways a window finds its entry.

#include "platform/linux/DesktopEntries.h"
#include "testkit/TempHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace kd;
using namespace kd::test;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

// The fixture gives each test its own temporary home and an index that starts out unread.
// `entries` is constructed before SetUp() points the environment at that home, so these tests rely
// on the folders being read at lookup time and not in the constructor.
struct DesktopEntriesTest : ::testing::Test {
    TempHome home;
    DesktopEntries entries;

    void SetUp() override {
        home.setEnv("XDG_DATA_HOME", home.path(u("user")));
        // Order matters here: vendor stands before system, and the user's folder comes before
        // both, which is the precedence the id test checks.
        home.setEnv("XDG_DATA_DIRS", home.path(u("vendor")) + u(":") + home.path(u("system")));
    }
    QString write(const QString &root, const QString &rel, const QString &body) {
        const QString path = home.path(root + u("/applications/") + rel);
        // `rel` may hold a subfolder, as in kde/org.kde.Tool.desktop, so the parent of the file is
        // created and not just the applications folder.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body.toUtf8());
        return path;
    }
    QString app(const QString &root, const QString &rel, const QString &keys) {
        // The keys follow the group header directly, so callers pass bare Key=value lines, each
        // ending in a newline.
        return write(root, rel, u("[Desktop Entry]\nType=Application\n") + keys);
    }
};

// An id is the path below applications with slashes turned into dashes and the suffix dropped:
// kde/org.kde.Tool.desktop becomes kde-org.kde.Tool. That entry also has NoDisplay=true, which
// must not keep it from being found by id.
TEST_F(DesktopEntriesTest, IdsComeFromThePathAndEarlierFoldersWin) {
    app(u("system"), u("org.example.Editor.desktop"), u("Name=System editor\n"));
    const QString user = app(u("user"), u("org.example.Editor.desktop"), u("Name=My editor\n"));
    app(u("system"), u("kde/org.kde.Tool.desktop"), u("Name=Tool\nNoDisplay=true\n"));
    // Hidden in an earlier folder: the later one is deleted for the user.
    write(u("vendor"), u("gone.desktop"), u("[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n"));
    app(u("system"), u("gone.desktop"), u("Name=Still here\n"));
    write(u("system"), u("link.desktop"), u("[Desktop Entry]\nType=Link\nName=Link\nURL=https://example.com\n"));
    // An unparsable file must yield no entry and leave its neighbours in the same folder readable.
    write(u("system"), u("broken.desktop"), u("not a key file at all ["));

    ASSERT_TRUE(entries.byId(u("org.example.Editor")));
    EXPECT_EQ(entries.byId(u("org.example.Editor"))->name, u("My editor"));
    EXPECT_EQ(entries.byId(u("org.example.Editor"))->path, user);
    ASSERT_TRUE(entries.byId(u("kde-org.kde.Tool")));
    EXPECT_EQ(entries.byId(u("kde-org.kde.Tool"))->name, u("Tool"));
    EXPECT_FALSE(entries.byId(u("gone")));
    EXPECT_FALSE(entries.byId(u("link")));
    EXPECT_FALSE(entries.byId(u("broken")));
    EXPECT_EQ(DesktopEntries::folders(),
              (QStringList{home.path(u("user/applications")), home.path(u("vendor/applications")),
                           home.path(u("system/applications"))}));
}

TEST_F(DesktopEntriesTest, AWindowFindsItsEntryByClassOrProgram) {
    app(u("system"), u("org.example.Mail.desktop"),
        u("Name=Mail\nName[zh_TW]=郵件\nStartupWMClass=MailWindow\nExec=/usr/bin/mail-client %U\nIcon=mail\n"));
    // The program is what remains after env and its assignments. The quoted value holds a space,
    // so splitting the line on blanks alone would take b" for the program instead of wrapped.
    app(u("system"), u("wrapped.desktop"), u("Name=Wrapped\nExec=env GDK_BACKEND=x11 FOO=\"a b\" /opt/w/wrapped --x\n"));
    app(u("system"), u("one.desktop"), u("Name=One\nExec=shared-program --one\n"));
    app(u("system"), u("two.desktop"), u("Name=Two\nExec=shared-program --two\n"));
    // Set before the first lookup, so that the name read from the entry is the zh_TW one.
    home.setEnv("LANGUAGE", u("zh_TW"));

    ASSERT_TRUE(entries.byWindowClass(u("MailWindow")));
    EXPECT_EQ(entries.byWindowClass(u("MailWindow"))->id, u("org.example.Mail"));
    EXPECT_EQ(entries.byWindowClass(u("MailWindow"))->name, u("郵件"));
    EXPECT_EQ(entries.byWindowClass(u("MailWindow"))->icon, u("mail"));
    // The window class is compared with its case.
    EXPECT_FALSE(entries.byWindowClass(u("mailwindow")));
    ASSERT_TRUE(entries.byExecutable(u("mail-client")));
    EXPECT_EQ(entries.byExecutable(u("mail-client"))->id, u("org.example.Mail"));
    ASSERT_TRUE(entries.byExecutable(u("wrapped")));
    EXPECT_EQ(entries.byExecutable(u("wrapped"))->id, u("wrapped"));
    // A program two entries run tells neither apart.
    EXPECT_FALSE(entries.byExecutable(u("shared-program")));
    // env only launches the wrapped program, so it must not count as that entry's executable.
    EXPECT_FALSE(entries.byExecutable(u("env")));
    EXPECT_FALSE(entries.byExecutable(QString()));
}

TEST_F(DesktopEntriesTest, AnEntryAddedLaterIsFoundOnceTheFolderChanged) {
    app(u("user"), u("first.desktop"), u("Name=First\n"));
    // This lookup makes the index read the folders, so the entry written next is one it has not
    // seen.
    ASSERT_TRUE(entries.byId(u("first")));
    app(u("user"), u("second.desktop"), u("Name=Second\n"));
    // A change within the same clock tick as the last read is still a change.
    const QByteArray folder = QFile::encodeName(home.path(u("user/applications")));
    struct stat st {};
    ASSERT_EQ(::stat(folder.constData(), &st), 0);
    // The access time is kept and the modification time moves five seconds ahead, so a folder read
    // at second 100 now says 105 and differs however coarse the clock is.
    const timespec later[2] = {st.st_atim, {st.st_mtim.tv_sec + 5, st.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.constData(), later, 0), 0);
    // A lookup alone does not rescan; the new entry appears only after refreshIfChanged().
    EXPECT_FALSE(entries.byId(u("second")));
    entries.refreshIfChanged();
    ASSERT_TRUE(entries.byId(u("second")));
    EXPECT_TRUE(entries.byId(u("first")));
    // Other folders altogether.
    home.setEnv("XDG_DATA_HOME", home.path(u("elsewhere")));
    // No file changed this time, only the list of folders, and that must also drop what was read
    // from the old ones.
    entries.refreshIfChanged();
    EXPECT_FALSE(entries.byId(u("first")));
}

TEST_F(DesktopEntriesTest, AnEntrysIconComesFromItsFile) {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    const QString png = home.path(u("blue.png"));
    ASSERT_TRUE(image.save(png));
    DesktopEntry e;
    e.icon = png;
    const QImage icon = DesktopEntries::iconImage(e, 64);
    ASSERT_FALSE(icon.isNull());
    // The centre pixel is compared, not the size, so the test holds whether or not the 32 pixel
    // image is scaled to the 64 asked for.
    EXPECT_EQ(icon.pixelColor(icon.width() / 2, icon.height() / 2), QColor(Qt::blue));
    e.icon = home.path(u("missing.png"));
    EXPECT_TRUE(DesktopEntries::iconImage(e, 64).isNull());
    e.icon = u("kd-no-such-icon-in-any-theme");
    // An absolute path with no file and a name no theme has both end in a null image, not a
    // placeholder.
    EXPECT_TRUE(DesktopEntries::iconImage(e, 64).isNull());
}

}  // namespace
