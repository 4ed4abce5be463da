#include "voice/VisionBubblewrapPolicy.h"

#include "base/WaitFor.h"
#include "voice/AsyncCLIRunner.h"
#include "voice/BubblewrapProbe.h"
#include "voice/IsolatedVisionTempDir.h"
#include "voice/SandboxNetwork.h"
#include "voice/VisionSandbox.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kd;

namespace {

void writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
    f.close();
    QFile::setPermissions(path, perms);
}

// Reports, one line per argument "r:PATH" or "w:PATH", whether it could read or write there.
const QByteArray probeScript = R"(#!/bin/sh
for a in "$@"; do
  case "$a" in
    r:*) p=${a#r:}; if cat "$p" >/dev/null 2>&1; then echo "read $p ok"; else echo "read $p denied"; fi ;;
    w:*) p=${a#w:}; if (echo x > "$p") 2>/dev/null; then echo "write $p ok"; else echo "write $p denied"; fi ;;
  esac
done
)";

}  // namespace

TEST(VisionBubblewrapPolicy, BindsFoldersBeforeWhatLiesInsideAndCoversSensitiveOnesLast) {
    VisionSandboxProfile::Rules rules;
    rules.literals = {"/opt/t/bin/agy"};
    rules.subpaths = {"/opt/t/bin"};
    rules.privateFolder = "/run/user/1/kd-voice-gemini-abc";
    rules.toolRead = {{"/h/.gemini", false}, {"/h/.gemini/sub", false}};
    rules.toolWrite = rules.toolRead;
    rules.sensitive = {"/h/.ssh"};
    const QStringList args = VisionBubblewrapPolicy::arguments(rules);
    auto at = [&](const QString &flag, const QString &path) {
        for (qsizetype i = 0; i + 1 < args.size(); ++i)
            if (args[i] == flag && args[i + 1] == path) return i;
        return qsizetype(-1);
    };
    // A network namespace of its own: no --share-net.
    EXPECT_EQ(args.mid(0, 5), (QStringList{"--die-with-parent", "--new-session", "--unshare-all", "--cap-drop", "ALL"}));
    EXPECT_FALSE(args.contains("--share-net"));
    EXPECT_EQ(args.mid(at("--tmpfs", "/tmp") - 2, 2), (QStringList{"--size", QString::number(64 << 20)}));
    EXPECT_LT(at("--tmpfs", "/tmp"), at("--ro-bind-try", "/opt/t/bin"));
    EXPECT_LT(at("--ro-bind-try", "/opt/t/bin"), at("--ro-bind-try", "/opt/t/bin/agy"));
    EXPECT_LT(at("--ro-bind-try", "/h/.gemini"), at("--bind-try", "/h/.gemini"));
    EXPECT_LT(at("--bind-try", "/h/.gemini"), at("--ro-bind-try", "/h/.gemini/sub"));
    EXPECT_GE(at("--bind", rules.privateFolder), 0);
    // The tool's command line follows a gate that waits for the network.
    EXPECT_EQ(args.mid(args.size() - 9), (QStringList{"--info-fd", "3", "--chdir", rules.privateFolder, "--", "/bin/sh", "-c",
                                                      SandboxNetwork::gateScript, "kd-sandbox-gate"}));
    // Nothing of the home folder is bound but the tool's own state.
    for (qsizetype i = 0; i + 1 < args.size(); ++i) {
        if (args[i].contains("bind") && args[i + 1].startsWith("/h")) {
            EXPECT_TRUE(args[i + 1].startsWith("/h/.gemini")) << args[i + 1].toStdString();
        }
    }
}

TEST(VisionBubblewrapPolicy, ToolUnderRealBwrapSeesOnlyWhatItMay) {
    if (const auto why = kd::test::bubblewrapUnusable()) GTEST_SKIP() << why->toStdString();

    QTemporaryDir root;
    const QString base = QDir(root.path()).canonicalPath();
    const QString home = base + "/home";
    const QString dataDir = base + "/data/KelpDrum Hub";
    const QString google = home + "/Library/Application Support/Google";
    writeFile(home + "/.ssh/id_ed25519", "secret key");
    writeFile(home + "/notes.txt", "private notes");
    writeFile(dataDir + "/config.json", "{}");
    writeFile(google + "/Chrome/Cookies", "cookies");
    writeFile(google + "/Antigravity/state", "tool state");
    writeFile(home + "/.gemini/settings.json", "{}");
    writeFile(home + "/.antigravity/extensions/ext.js", "// extension");
    QDir().mkpath(home + "/.gemini/antigravity-cli/conversations");
    writeFile(base + "/tools/agy", probeScript, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(base + "/outside.txt", "not for the tool");
    QDir().mkpath(base + "/run");
    const auto dir = IsolatedVisionTempDir::create("kd-voice-gemini", "JPEG", base + "/run");
    ASSERT_TRUE(dir);

    const QString exec = base + "/tools/agy";
    VisionSandboxTools tools;
    tools.sandboxExec = base + "/no-sandbox-exec";
    tools.bubblewrap = kd::test::bubblewrapPath;
    const auto sandbox = VisionSandbox::prepare(tools, VisionSandboxVendor::gemini, *dir, home, exec, {}, dataDir);
    ASSERT_EQ(sandbox.kind(), VisionSandbox::Kind::bubblewrap);
    EXPECT_FALSE(QFileInfo::exists(dir->path + "/vision.sb")) << "bwrap needs no profile file";

    struct Probe {
        QString what;
        bool allowed;
    };
    const std::vector<Probe> probes{
        {"r:" + dir->imagePath, true},
        {"w:" + dir->path + "/answer.json", true},
        {"r:" + home + "/.gemini/settings.json", true},
        {"r:" + home + "/.antigravity/extensions/ext.js", true},
        // The tool writes its conversations, never its settings, extensions or anything
        // else of its own that it would run.
        {"w:" + home + "/.gemini/antigravity-cli/conversations/c.db", true},
        {"w:" + home + "/.gemini/settings.json", false},
        {"w:" + home + "/.gemini/new", false},
        {"w:" + home + "/.antigravity/extensions/ext.js", false},
        {"r:" + google + "/Antigravity/state", true},
        {"r:" + home + "/.ssh/id_ed25519", false},
        {"r:" + home + "/notes.txt", false},
        {"r:" + dataDir + "/config.json", false},
        {"r:" + google + "/Chrome/Cookies", false},
        {"w:" + google + "/Chrome/Cookies", false},
        {"r:" + base + "/outside.txt", false},
        {"w:" + base + "/tools/planted", false},
        {"w:/usr/planted", false},
    };
    QStringList toolArgs;
    for (const Probe &p : probes) toolArgs << p.what;
    const auto result = awaitBlocking(AsyncCLIRunner::run(sandbox.program(exec), sandbox.arguments(exec, toolArgs),
                                                          AsyncCLIRunner::sanitizedEnvironment(exec, false, {{"HOME", home}}),
                                                          dir->path, 30, AsyncCLIRunner::toolOutputLimit, {},
                                                          &Clock::system(), sandbox.runOptions()));
    ASSERT_EQ(result.exitCode, 0) << result.stderrData.toStdString();
    const QStringList lines = QString::fromUtf8(result.stdoutData).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), qsizetype(probes.size())) << result.stdoutData.toStdString() << result.stderrData.toStdString();
    for (size_t i = 0; i < probes.size(); ++i) {
        const QString path = probes[i].what.mid(2);
        const QString verb = probes[i].what.startsWith("r:") ? "read " : "write ";
        EXPECT_EQ(lines[i].toStdString(), (verb + path + (probes[i].allowed ? " ok" : " denied")).toStdString());
    }
    // What the sandbox was refused stayed untouched outside it.
    EXPECT_FALSE(QFileInfo::exists(base + "/tools/planted"));
    QFile cookies(google + "/Chrome/Cookies");
    ASSERT_TRUE(cookies.open(QIODevice::ReadOnly));
    EXPECT_EQ(cookies.readAll(), "cookies");
    dir->cleanup();
}
