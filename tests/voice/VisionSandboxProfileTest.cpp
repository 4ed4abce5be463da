#include "voice/IsolatedVisionTempDir.h"
#include "voice/VisionSandboxProfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kd;
using P = VisionSandboxProfile;

namespace {
QString join(const QStringList &lines) { return lines.join(QLatin1Char('\n')) + QLatin1Char('\n'); }
mode_t modeOf(const QString &path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}
}  // namespace

TEST(VisionSandboxProfile, ClaudeProfileInANodeVersionFolder) {
    const QString text = P::build(VisionSandboxVendor::claude, "/Users/me", "/Users/me/.nvm/versions/node/v22.11.0/bin/claude",
                                  {}, "/private/var/folders/ab/T/kd-voice-claude-Q1w2E3",
                                  QString("/Users/me/Library/Application Support/KelpDrum Hub/"));
    const QString roots = R"((subpath "/Users") (subpath "/Volumes") (subpath "/private/tmp") (subpath "/private/var/folders") (subpath "/private/var/tmp"))";
    const QString sensitive =
        R"((subpath "/Users/me/.aws") (subpath "/Users/me/.codex") (subpath "/Users/me/.config/gh") (subpath "/Users/me/.gnupg") )"
        R"((subpath "/Users/me/.grok") (subpath "/Users/me/.ssh") (subpath "/Users/me/Desktop") (subpath "/Users/me/Documents") )"
        R"((subpath "/Users/me/Downloads") (subpath "/Users/me/Library/Application Support/1Password") )"
        R"((subpath "/Users/me/Library/Application Support/Google/Chrome") (subpath "/Users/me/Library/Application Support/Google/Chrome Beta") )"
        R"((subpath "/Users/me/Library/Application Support/Google/Chrome Canary") (subpath "/Users/me/Library/Application Support/KelpDrum Hub") )"
        R"((subpath "/Users/me/Library/Cookies") (subpath "/Users/me/Library/Safari"))";
    const QString expected = join({
        "(version 1)",
        "(allow default)",
        "(deny file-read-data " + roots + ")",
        "(deny file-write* " + roots + ")",
        "(allow file-read-metadata)",
        R"((allow file-read-data (literal "/") (literal "/Users") (literal "/Users/me") (literal "/Users/me/.nvm") )"
        R"((literal "/Users/me/.nvm/versions") (literal "/Users/me/.nvm/versions/node") (literal "/Users/me/.nvm/versions/node/v22.11.0") )"
        R"((literal "/Users/me/.nvm/versions/node/v22.11.0/bin") (literal "/Users/me/Library") (literal "/Users/me/Library/Application Support") )"
        R"((literal "/private") (literal "/private/tmp") (literal "/private/var") (literal "/private/var/folders") )"
        R"((literal "/private/var/folders/ab") (literal "/private/var/folders/ab/T") (literal "/private/var/tmp")))",
        R"((allow file-read-data (subpath "/Users/me/.nvm/versions/node/v22.11.0")))",
        R"((allow file-read-data file-write* (subpath "/private/var/folders/ab/T/kd-voice-claude-Q1w2E3")))",
        // The profile itself, which the later runs are started with, stays as the hub wrote it.
        R"((deny file-write* (literal "/private/var/folders/ab/T/kd-voice-claude-Q1w2E3/vision.sb")))",
        R"((allow file-read-data (subpath "/Users/me/.claude") (literal "/Users/me/.claude.json") )"
        R"((subpath "/Users/me/Library/Application Support/Claude") (subpath "/Users/me/Library/Keychains") )"
        R"((subpath "/Users/me/Library/Caches") (subpath "/Users/me/Library/Preferences")))",
        R"((allow file-write* (subpath "/Users/me/.claude/debug") (subpath "/Users/me/.claude/statsig") )"
        R"((subpath "/Users/me/Library/Keychains") (subpath "/Users/me/Library/Caches")))",
        "(deny file-read-data " + sensitive + ")",
        "(deny file-write* " + sensitive + ")",
    });
    EXPECT_EQ(text.toStdString(), expected.toStdString());
    EXPECT_EQ(text.count(QLatin1Char('\n')), 13);
}

TEST(VisionSandboxProfile, GeminiProfileForAnAppBundleAndAHomeOutsideTheUserFolders) {
    // The private folder sits in Downloads, so Downloads leaves the sensitive list.
    const QString text = P::build(VisionSandboxVendor::gemini, "/opt/home/me",
                                  "/Applications/Antigravity.app/Contents/Resources/app/bin/agy", {"--flag"},
                                  "/opt/home/me/Downloads/kd-voice-gemini-Z9y8X7", std::nullopt);
    const QString roots = R"((subpath "/Users") (subpath "/Volumes") (subpath "/private/tmp") (subpath "/private/var/folders") (subpath "/private/var/tmp") (subpath "/opt/home/me"))";
    const QString sensitive =
        R"((subpath "/opt/home/me/.aws") (subpath "/opt/home/me/.codex") (subpath "/opt/home/me/.config/gh") (subpath "/opt/home/me/.gnupg") )"
        R"((subpath "/opt/home/me/.grok") (subpath "/opt/home/me/.ssh") (subpath "/opt/home/me/Desktop") (subpath "/opt/home/me/Documents") )"
        R"((subpath "/opt/home/me/Library/Application Support/1Password") )"
        R"((subpath "/opt/home/me/Library/Application Support/Google/Chrome") (subpath "/opt/home/me/Library/Application Support/Google/Chrome Beta") )"
        R"((subpath "/opt/home/me/Library/Application Support/Google/Chrome Canary") (subpath "/opt/home/me/Library/Application Support/KelpDrum Hub") )"
        R"((subpath "/opt/home/me/Library/Cookies") (subpath "/opt/home/me/Library/Safari"))";
    const QString expected = join({
        "(version 1)",
        "(allow default)",
        "(deny file-read-data " + roots + ")",
        "(deny file-write* " + roots + ")",
        "(allow file-read-metadata)",
        R"((allow file-read-data (literal "/") (literal "/Applications") (literal "/Applications/Antigravity.app") )"
        R"((literal "/Applications/Antigravity.app/Contents") (literal "/Applications/Antigravity.app/Contents/Resources") )"
        R"((literal "/Applications/Antigravity.app/Contents/Resources/app") (literal "/Applications/Antigravity.app/Contents/Resources/app/bin") )"
        R"((literal "/Users") (literal "/opt") (literal "/opt/home") (literal "/opt/home/me") (literal "/opt/home/me/Downloads") )"
        R"((literal "/opt/home/me/Library") (literal "/opt/home/me/Library/Application Support") (literal "/private") )"
        R"((literal "/private/tmp") (literal "/private/var") (literal "/private/var/folders") (literal "/private/var/tmp")))",
        R"((allow file-read-data (subpath "/Applications/Antigravity.app")))",
        R"((allow file-read-data file-write* (subpath "/opt/home/me/Downloads/kd-voice-gemini-Z9y8X7")))",
        // The profile itself, which the later runs are started with, stays as the hub wrote it.
        R"((deny file-write* (literal "/opt/home/me/Downloads/kd-voice-gemini-Z9y8X7/vision.sb")))",
        R"((allow file-read-data (subpath "/opt/home/me/Library/Keychains") (subpath "/opt/home/me/.gemini") )"
        R"((subpath "/opt/home/me/.antigravity") (subpath "/opt/home/me/Library/Application Support/Google") )"
        R"((subpath "/opt/home/me/Library/Application Support/Antigravity") (subpath "/opt/home/me/Library/Application Support/Gemini") )"
        R"((subpath "/opt/home/me/Library/Application Support/com.google.GeminiMacOS") )"
        R"((subpath "/opt/home/me/Library/Application Support/com.google.GeminiMacOS.launcher") )"
        R"((subpath "/opt/home/me/Library/Application Support/google-heartbeat-storage") (subpath "/opt/home/me/Library/Caches") )"
        R"((subpath "/opt/home/me/Library/Logs") (subpath "/opt/home/me/Library/Preferences")))",
        // Its settings, extensions and programs stay read-only.
        R"((allow file-write* (subpath "/opt/home/me/Library/Keychains") )"
        R"((subpath "/opt/home/me/.gemini/antigravity-cli/conversations") (subpath "/opt/home/me/.gemini/antigravity-cli/brain") )"
        R"((subpath "/opt/home/me/.gemini/antigravity-cli/implicit") (subpath "/opt/home/me/.gemini/antigravity/conversations") )"
        R"((subpath "/opt/home/me/.gemini/antigravity/brain") (subpath "/opt/home/me/.gemini/antigravity/implicit") )"
        R"((subpath "/opt/home/me/Library/Caches") (subpath "/opt/home/me/Library/Logs")))",
        "(deny file-read-data " + sensitive + ")",
        "(deny file-write* " + sensitive + ")",
    });
    EXPECT_EQ(text.toStdString(), expected.toStdString());
    EXPECT_EQ(text.count(QLatin1Char('\n')), 13);
}

TEST(VisionSandboxProfile, FindsTheInstallRootOrFallsBackToTheProgramAndItsFolder) {
    struct Case {
        const char *exec;
        std::optional<QString> dataDir;
        QStringList literals;
        QStringList subpaths;
    };
    const Case cases[] = {
        {"/Users/me/.nvm/versions/node/v18.20.4/bin/claude", {}, {}, {"/Users/me/.nvm/versions/node/v18.20.4"}},
        {"/Users/me/.nvm/versions/node/claude", {}, {"/Users/me/.nvm/versions/node/claude"}, {}},
        {"/Users/me/.local/share/claude/versions/2.1.0", {}, {}, {"/Users/me/.local/share/claude"}},
        {"/Applications/Gemini.app/Contents/Helpers/agy", {}, {}, {"/Applications/Gemini.app"}},
        {"/Users/me/claude", {}, {"/Users/me/claude"}, {}},
        {"/tmp/claude", {}, {"/tmp/claude"}, {}},
        {"/opt/tools/bin/claude", {}, {"/opt/tools/bin/claude"}, {"/opt/tools/bin"}},
        {"/data/hub/claude", QString("/data/hub"), {"/data/hub/claude"}, {}},
        {"/data/claude", QString("/data/hub"), {"/data/claude"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.exec);
        const auto r = P::rules(VisionSandboxVendor::claude, "/Users/me", c.exec, {}, "/private/tmp/kd-x", c.dataDir);
        EXPECT_EQ(r.literals, c.literals);
        EXPECT_EQ(r.subpaths, c.subpaths);
    }
    // An install root's folders become listable.
    const auto app = P::rules(VisionSandboxVendor::gemini, "/Users/me",
                              "/Applications/Antigravity.app/Contents/Resources/app/bin/agy", {}, "/private/tmp/x", {});
    EXPECT_TRUE(app.listable.contains("/Applications"));
}

TEST(VisionSandboxProfile, LeadingArgumentsThatNameFilesAreAllowed) {
    QTemporaryDir home;
    const QString homePath = QDir(home.path()).canonicalPath();
    QDir(homePath).mkpath("scripts");
    QFile(homePath + "/scripts/run.js").open(QIODevice::WriteOnly);
    QDir(homePath).mkpath("real");
    QFile(homePath + "/real/cli.js").open(QIODevice::WriteOnly);
    ASSERT_EQ(::symlink(QFile::encodeName(homePath + "/real/cli.js").constData(),
                        QFile::encodeName(homePath + "/link.js").constData()),
              0);
    const auto r = P::rules(VisionSandboxVendor::claude, homePath, homePath + "/bin/node",
                            {"--inspect", "~/scripts/run.js", homePath + "/link.js", "/no/such/file", "relative.js"},
                            "/private/tmp/kd-x", {});
    EXPECT_EQ(r.literals, (QStringList{homePath + "/bin/node", homePath + "/real/cli.js", homePath + "/scripts/run.js"}));
    EXPECT_EQ(r.subpaths, (QStringList{homePath + "/bin", homePath + "/real", homePath + "/scripts"}));
    EXPECT_TRUE(r.listable.contains(homePath + "/scripts"));
}

TEST(VisionSandboxProfile, TheDataDirectoryIsDeniedOnceAndThePrivateFolderNever) {
    const QString dataDir = "/Users/me/Library/Application Support/KelpDrum Hub";
    const auto r = P::rules(VisionSandboxVendor::gemini, "/Users/me", "/usr/local/bin/agy", {}, "/private/tmp/kd-x",
                            dataDir + "/");
    EXPECT_EQ(r.sensitive.count(dataDir), 1);
    // A private folder inside the data directory keeps it out of the deny lines.
    const auto inside = P::rules(VisionSandboxVendor::gemini, "/Users/me", "/usr/local/bin/agy", {},
                                 "/srv/hub/tmp/kd-voice-gemini-abc", QString("/srv/hub"));
    EXPECT_FALSE(inside.sensitive.contains("/srv/hub"));
    const auto elsewhere = P::rules(VisionSandboxVendor::gemini, "/Users/me", "/usr/local/bin/agy", {},
                                    "/private/tmp/kd-x", QString("/srv/hub"));
    EXPECT_TRUE(elsewhere.sensitive.contains("/srv/hub"));
}

TEST(VisionSandboxProfile, EscapesQuotesAndBackslashesAndDropsLineBreaks) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {{R"(/a"b)", R"(/a\"b)"}, {R"(/a\b)", R"(/a\\b)"}, {"/a\nb\r", "/ab"}, {"/plain", "/plain"}};
    for (const auto &c : cases) EXPECT_EQ(P::sbplEscape(c.in), QString(c.out)) << c.in;
    EXPECT_EQ(P::sbplEscape(QString("/a") + QChar(0) + "b"), "/ab");

    const QString text = P::build(VisionSandboxVendor::claude, "/Users/m\"e", "/opt/x\\y/claude", {},
                                  "/private/tmp/kd-\nvoice", {});
    EXPECT_TRUE(text.contains(R"((subpath "/Users/m\"e/.ssh"))"));
    EXPECT_TRUE(text.contains(R"((literal "/opt/x\\y/claude"))"));
    EXPECT_TRUE(text.contains(R"((subpath "/private/tmp/kd-voice"))"));
    EXPECT_EQ(text.count('\n'), 13);
}

TEST(VisionSandboxProfile, PathOperations) {
    EXPECT_EQ(P::normalizePath("/"), "/");
    EXPECT_EQ(P::normalizePath("/a//"), "/a");
    EXPECT_EQ(P::normalizePath("//"), "/");
    EXPECT_EQ(P::ancestors("/Users/me/x"), (QStringList{"/Users/me", "/Users", "/"}));
    EXPECT_EQ(P::ancestors("/"), (QStringList{"/"}));
    EXPECT_EQ(P::ancestors("/a/b/"), (QStringList{"/a", "/"}));
    const struct {
        const char *a, *b;
        bool same;
    } ancestry[] = {{"/Users/me", "/Users/me/x", true}, {"/Users/me", "/Users/meg", false}, {"/Users/me/", "/Users/me", true},
                    {"/", "/anything", true},             {"/x/y", "/x", false}};
    for (const auto &c : ancestry) EXPECT_EQ(P::isSameOrAncestor(c.a, c.b), c.same) << c.a << " " << c.b;

    // A path that does not exist yet gets the real path of its deepest existing ancestor.
    QTemporaryDir dir;
    const QString real = QDir(dir.path()).canonicalPath();
    QDir(real).mkpath("target");
    ASSERT_EQ(::symlink(QFile::encodeName(real + "/target").constData(), QFile::encodeName(real + "/link").constData()), 0);
    EXPECT_EQ(P::canonicalRealPath(real + "/link/not/yet/"), real + "/target/not/yet");
    EXPECT_EQ(P::canonicalRealPath(real + "/link"), real + "/target");
    EXPECT_EQ(P::canonicalRealPath("/no-such-root/x"), "/no-such-root/x");
}

// --- the private folder --------------------------------------------------------------------

TEST(IsolatedVisionTempDir, MakesAPrivateFolderWithTheScreenshotAndRemovesItAll) {
    QTemporaryDir root;
    const auto dir = IsolatedVisionTempDir::create("kd-voice-claude", "JPEG", root.path() + "/");
    ASSERT_TRUE(dir);
    const QString realRoot = QDir(root.path()).canonicalPath();
    EXPECT_TRUE(dir->path.startsWith(realRoot + "/kd-voice-claude-")) << dir->path.toStdString();
    EXPECT_EQ(dir->path.size(), realRoot.size() + QString("/kd-voice-claude-XXXXXX").size());
    EXPECT_EQ(dir->imagePath, dir->path + "/window.jpg");
    EXPECT_EQ(modeOf(dir->path), 0700u);
    EXPECT_EQ(modeOf(dir->imagePath), 0600u);
    QFile image(dir->imagePath);
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    EXPECT_EQ(image.readAll(), "JPEG");

    const auto profile = dir->writeSandboxProfile("(version 1)\n");
    ASSERT_TRUE(profile);
    EXPECT_EQ(*profile, dir->path + "/vision.sb");
    EXPECT_EQ(modeOf(*profile), 0600u);
    EXPECT_FALSE(dir->writeSandboxProfile("again")) << "never over an existing profile";

    // What a tool leaves behind goes too, a closed-up folder and a link included, but not
    // what the link leads to.
    QFile outside(root.path() + "/outside");
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    QDir(dir->path).mkpath("left/deep");
    ASSERT_EQ(::symlink(QFile::encodeName(root.path()).constData(), QFile::encodeName(dir->path + "/left/out").constData()), 0);
    ::chmod(QFile::encodeName(dir->path + "/left").constData(), 0);
    dir->cleanup();
    EXPECT_FALSE(QFileInfo::exists(dir->path));
    EXPECT_TRUE(QFileInfo::exists(root.path() + "/outside"));
}

TEST(IsolatedVisionTempDir, NeverWritesOverAFileOrThroughALink) {
    QTemporaryDir dir;
    const QString target = dir.filePath("target");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(dir.filePath("link")).constData()), 0);
    ASSERT_EQ(::symlink("/nowhere/new", QFile::encodeName(dir.filePath("dangling")).constData()), 0);
    for (const char *name : {"target", "link", "dangling"}) EXPECT_FALSE(IsolatedVisionTempDir::writeRestrictedFile(dir.filePath(name), "x")) << name;
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "keep");
    EXPECT_FALSE(QFileInfo::exists("/nowhere/new"));
    EXPECT_TRUE(IsolatedVisionTempDir::writeRestrictedFile(dir.filePath("fresh"), ""));
    EXPECT_EQ(modeOf(dir.filePath("fresh")), 0600u);
}

TEST(IsolatedVisionTempDir, RefusesARootNobodyChoseOrThatCannotHoldIt) {
    EXPECT_FALSE(IsolatedVisionTempDir::create("kd-voice-gemini", "J", ""));
    EXPECT_FALSE(IsolatedVisionTempDir::create("kd-voice-gemini", "J", "relative/tmp"));
    EXPECT_FALSE(IsolatedVisionTempDir::create("kd-voice-gemini", "J", "/no/such/root"));
}

TEST(IsolatedVisionTempDir, ClearsOnlyTheFoldersNoHubHolds) {
    QTemporaryDir tmp;
    const QString root = QDir(tmp.path()).canonicalPath();
    const auto setTime = [](const QString &path, time_t when) {
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    const auto makeOld = [&](const QString &path) { setTime(path, ::time(nullptr) - 3600); };
    const auto live = IsolatedVisionTempDir::create("kd-voice-gemini", "JPEG", root);
    ASSERT_TRUE(live);
    makeOld(live->path);
    ASSERT_TRUE(QDir().mkpath(root + "/kd-voice-claude-Old123/deep/er"));
    makeOld(root + "/kd-voice-claude-Old123");
    ASSERT_TRUE(QDir().mkpath(root + "/kd-voice-gemini-New123"));
    // A tool may date its folder ahead; that does not keep it from going.
    ASSERT_TRUE(QDir().mkpath(root + "/kd-voice-gemini-Ahead1"));
    setTime(root + "/kd-voice-gemini-Ahead1", ::time(nullptr) + 100 * 24 * 3600);
    ASSERT_TRUE(QDir().mkpath(root + "/not-a-vision-folder"));
    makeOld(root + "/not-a-vision-folder");
    ASSERT_TRUE(QDir().mkpath(root + "/outside/keep"));
    ASSERT_EQ(::symlink(QFile::encodeName(root + "/outside").constData(), QFile::encodeName(root + "/kd-voice-link").constData()), 0);
    makeOld(root + "/kd-voice-link");

    EXPECT_EQ(IsolatedVisionTempDir::clearStale(root), 2);
    EXPECT_FALSE(QFileInfo::exists(root + "/kd-voice-claude-Old123"));
    EXPECT_FALSE(QFileInfo::exists(root + "/kd-voice-gemini-Ahead1"));
    EXPECT_TRUE(QFileInfo::exists(live->imagePath)) << "held by a living hub";
    EXPECT_TRUE(QFileInfo(root + "/kd-voice-gemini-New123").isDir()) << "its maker may not hold it yet";
    EXPECT_TRUE(QFileInfo(root + "/not-a-vision-folder").isDir());
    EXPECT_TRUE(QFileInfo(root + "/outside/keep").isDir());
    live->cleanup();
}
