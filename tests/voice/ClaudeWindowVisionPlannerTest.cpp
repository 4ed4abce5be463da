#include "voice/ClaudeWindowVisionPlanner.h"

#include "base/TaskHandle.h"
#include "voice/BubblewrapProbe.h"
#include "voice/HeldVisionRun.h"
#include "voice/VisionPrint.h"
#include "voice/VisionStageRig.h"
#include "voice/WindowVoiceVisionConverter.h"
#include "windows/WindowVoiceSafety.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace kd;
using namespace std::chrono_literals;
using kd::test::HeldVisionRun;
using kd::test::VisionStageRig;

namespace {

VoiceCascadeOutcome plan(ClaudeWindowVisionPlanner stage, const WindowVoiceVisionRequest &request = VisionStageRig::request(),
                         std::stop_token stop = {}) {
    return awaitBlocking(stage.planVision(request, stop));
}

// The prompt comes on standard input, never on the command line.
QStringList firstRunArguments(const QString &folder) {
    const QString settings =
        R"j({"permissions":{"blockReadsOutsideWorkingDirectories":true,"deny":["Bash(*)","Edit(*)","Write(*)","WebFetch(*)","WebSearch(*)","NotebookEdit(*)","Task(*)","MCPTool(*)"]}})j";
    return {"-p", "--no-session-persistence", "--output-format", "json", "--model", "haiku", "--restricted",
            "--safe-mode", "--strict-mcp-config", "--disable-slash-commands", "--setting-sources", "", "--settings",
            settings, "--tools", "Read", "--allowedTools", "Read(/" + folder + "/**)", "--permission-mode", "dontAsk",
            "--permission-prompts", "none", "--add-dir", folder, "--json-schema",
            R"({"type":"object","additionalProperties":false,"required":["action"],"properties":{"action":{"type":"string","enum":["tap","type","scroll","key","refuse","none"]},"x":{"type":["number","null"]},"y":{"type":["number","null"]},"text":{"type":["string","null"]},"key":{"type":["string","null"]},"modifiers":{"type":["array","null"],"items":{"type":"string"}},"dx":{"type":["number","null"]},"dy":{"type":["number","null"]},"submitReturn":{"type":["boolean","null"]},"summary":{"type":["string","null"]}}})"};
}

QStringList withoutFirstRunFlags(QStringList args) {
    args.removeAll("--restricted");
    args.removeAll("--safe-mode");
    return args;
}

}  // namespace

TEST(ClaudeWindowVisionPlanner, RunsTheToolOnceWithItsSealedCommandLineInAPrivateFolder) {
    VisionStageRig rig;
    rig.configure("claude", "fake-claude", "structured");
    ClaudeWindowVisionPlanner stage(rig.settings("Claude"));
    ASSERT_TRUE(stage.isAvailable());
    const auto request = VisionStageRig::request();
    const VoiceCascadeOutcome outcome = plan(stage, request);

    ASSERT_EQ(rig.runs(), 1);
    const QString folder = rig.pwd(1);
    EXPECT_TRUE(folder.startsWith(QDir(rig.tempRoot()).canonicalPath() + "/kd-voice-claude-")) << folder.toStdString();
    const QString prompt = WindowVoiceVisionConverter::buildSealedPrompt(request, folder + "/window.jpg");
    const QStringList args = rig.args(1);
    ASSERT_EQ(args.size(), 26);
    EXPECT_EQ(args, firstRunArguments(folder));
    EXPECT_EQ(rig.stdinOf(1), prompt);
    EXPECT_EQ(rig.stdinModeOf(1), "600") << "read from a private file";
    EXPECT_EQ(QJsonDocument::fromJson(args[13].toUtf8()).object().value("permissions").toObject().value("deny").toArray().size(), 8);

    EXPECT_EQ(rig.env(1, "TMPDIR"), folder);
    EXPECT_EQ(rig.env(1, "CLAUDE_CODE_TMPDIR"), folder);
    EXPECT_EQ(rig.env(1, "ANTHROPIC_API_KEY"), "sk-ant-test");
    EXPECT_EQ(rig.env(1, "HOME"), rig.home.path("home"));
    for (const char *hidden : {"CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT", "KELPDRUM_WINDOWS_OPENAI_VISION", "XDG_RUNTIME_DIR"})
        EXPECT_EQ(rig.env(1, hidden), "<unset>") << hidden;
    EXPECT_TRUE(rig.env(1, "PATH").startsWith(VisionStageRig::fixture("").chopped(1) + ":/opt/homebrew/bin:"));

    WindowVoiceVisionResponse raw;
    raw.action = "tap";
    raw.x = 0.25;
    raw.y = 0.75;
    raw.summary = "按下送出";
    EXPECT_EQ(outcome, VoiceCascadeOutcome::visionPlan(
                           WindowVoicePlan{WindowVoiceAction::Tap{0.25, 0.75, "Claude：按下送出"}, "Claude：按下送出", 0.75, "vision"},
                           raw, "Claude"));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(rig.leftovers().isEmpty());
}

TEST(ClaudeWindowVisionPlanner, EveryWayTheToolCanAnswer) {
    const struct {
        const char *scenario;
        std::function<bool(const VoiceCascadeOutcome &)> expected;
        int runs;
    } cases[] = {
        {"result-fenced", [](const VoiceCascadeOutcome &o) { auto *p = o.as<VoiceCascadeOutcome::VisionPlan>();
                              return p && p->plan.action == WindowVoiceAction(WindowVoiceAction::Key{"return", {}, "Claude：已送出快捷鍵"}); }, 1},
        {"bare", [](const VoiceCascadeOutcome &o) { auto *p = o.as<VoiceCascadeOutcome::VisionPlan>();
                     return p && p->plan.action == WindowVoiceAction(WindowVoiceAction::Scroll{0.5, 0.5, 0, -120, "Claude：已捲動畫面"}); }, 1},
        {"is-error", [](const VoiceCascadeOutcome &o) { return o == VoiceCascadeOutcome::failed("claude_bad_json"); }, 1},
        {"garbage", [](const VoiceCascadeOutcome &o) { return o == VoiceCascadeOutcome::failed("claude_bad_json"); }, 1},
        {"refuse", [](const VoiceCascadeOutcome &o) { return o == VoiceCascadeOutcome::refused(WindowVoiceSafety::forbiddenMessage); }, 1},
        {"fail", [](const VoiceCascadeOutcome &o) { return o == VoiceCascadeOutcome::failed("claude_failed"); }, 1},
        {"unknown-other", [](const VoiceCascadeOutcome &o) { return o == VoiceCascadeOutcome::failed("claude_failed"); }, 1},
        {"old-flags", [](const VoiceCascadeOutcome &o) { auto *p = o.as<VoiceCascadeOutcome::VisionPlan>();
                          return p && p->plan.action == WindowVoiceAction(WindowVoiceAction::Tap{0.5, 0.5, "Claude：已點按畫面目標"}); }, 2},
        {"old-flags-always", [](const VoiceCascadeOutcome &o) { return o == VoiceCascadeOutcome::failed("claude_failed"); }, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scenario);
        VisionStageRig rig;
        rig.configure("claude", "fake-claude", c.scenario);
        ClaudeWindowVisionPlanner stage(rig.settings("Claude"));
        const VoiceCascadeOutcome outcome = plan(stage);
        EXPECT_TRUE(c.expected(outcome)) << ::testing::PrintToString(outcome);
        ASSERT_EQ(rig.runs(), c.runs);
        EXPECT_EQ(rig.args(1).size(), 26);
        if (c.runs == 2) {
            EXPECT_EQ(rig.args(2), withoutFirstRunFlags(rig.args(1)));
            EXPECT_EQ(rig.args(2).size(), 24);
            EXPECT_EQ(rig.stdinOf(2), rig.stdinOf(1)) << "the retry reads the whole prompt again";
        }
        EXPECT_TRUE(rig.leftovers().isEmpty());
    }
}

TEST(ClaudeWindowVisionPlanner, UnavailableOrFailedBeforeAnyRun) {
    VisionStageRig rig;
    // Switched off, even with a good command line.
    rig.writeConfig(QStringLiteral(R"({"agents":{"claude":{"disabled":true,"bin":"%1 structured -"}}})")
                        .arg(VisionStageRig::fixture("fake-claude")));
    ClaudeWindowVisionPlanner stage(rig.settings("Claude"));
    EXPECT_FALSE(stage.isAvailable());
    EXPECT_EQ(plan(stage), VoiceCascadeOutcome::unavailable("claude_not_installed_or_disabled"));

    // Found when asked, gone when the run resolves it again.
    const QString copy = rig.home.path("claude-copy");
    ASSERT_TRUE(QFile::copy(VisionStageRig::fixture("fake-claude"), copy));
    rig.writeConfig(QStringLiteral(R"({"agents":{"claude":{"bin":"%1 structured -"}}})").arg(copy));
    EXPECT_TRUE(stage.isAvailable());
    QFile::remove(copy);
    EXPECT_EQ(plan(stage), VoiceCascadeOutcome::unavailable("claude_not_installed_or_disabled"));

    rig.configure("claude", "fake-claude", "structured");
    auto empty = VisionStageRig::request();
    empty.jpegData.clear();
    EXPECT_EQ(plan(stage, empty), VoiceCascadeOutcome::unavailable("missing_snapshot"));
    EXPECT_TRUE(QDir(rig.tempRoot()).isEmpty());

    auto settings = rig.settings("Claude");
    settings.tempRootDir = rig.home.path("no-such-root");
    EXPECT_EQ(plan(ClaudeWindowVisionPlanner(settings)), VoiceCascadeOutcome::failed("temp_dir_failed"));

    TaskHandle h;
    h.cancel();
    EXPECT_EQ(plan(stage, VisionStageRig::request(), h.token()), VoiceCascadeOutcome::failed("cancelled"));
    EXPECT_EQ(rig.runs(), 0);
    EXPECT_TRUE(rig.leftovers().isEmpty());
}

TEST(ClaudeWindowVisionPlanner, ATimeOutIsNeverRetriedAndACancelStopsTheRun) {
    for (const bool byCancel : {false, true}) {
        SCOPED_TRACE(byCancel ? "cancel" : "time-out");
        VisionStageRig rig;
        rig.configure("claude", "fake-claude", "hang");  // also says "unknown option --restricted"
        HeldVisionRun<ClaudeWindowVisionPlanner> held(rig, "Claude");
        const auto outcome = held.end(byCancel);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, VoiceCascadeOutcome::failed(byCancel ? "cancelled" : "timeout"));
        EXPECT_EQ(rig.runs(), 1);
        EXPECT_TRUE(rig.leftovers().isEmpty());
        held.clock().advance(1s);
    }
}

TEST(ClaudeWindowVisionPlanner, ARelativeConfiguredProgramCountsFromTheHubsFolder) {
    VisionStageRig rig;
    const QString relative = QDir::current().relativeFilePath(VisionStageRig::fixture("fake-claude"));
    ASSERT_FALSE(QDir::isAbsolutePath(relative));
    rig.writeConfig(QStringLiteral(R"({"agents":{"claude":{"bin":"%1 bare '%2'"}}})").arg(relative, rig.record()));
    // Also where the program is handed on as an argument, to a sandbox tool that runs in the
    // private folder.
    auto settings = rig.settings("Claude");
    settings.sandboxTools.sandboxExec = VisionStageRig::fixture("fake-sandbox-exec");
    const auto outcome = plan(ClaudeWindowVisionPlanner(settings));
    EXPECT_TRUE(outcome.as<VoiceCascadeOutcome::VisionPlan>()) << ::testing::PrintToString(outcome);
    EXPECT_EQ(rig.runs(), 1);
    QFile argsFile(rig.record() + "/sandbox.args");
    ASSERT_TRUE(argsFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(argsFile.readAll().split('\0').value(1)), QDir::current().absoluteFilePath(relative));
}

TEST(ClaudeWindowVisionPlanner, UnderSandboxExecTheProfileIsWrittenAndTheToolRunsThroughIt) {
    VisionStageRig rig;
    rig.configure("claude", "fake-claude", "structured");
    auto settings = rig.settings("Claude");
    settings.sandboxTools.sandboxExec = VisionStageRig::fixture("fake-sandbox-exec");
    settings.sandboxTools.bubblewrap = kd::test::bubblewrapPath;  // sandbox-exec wins when both are there
    const auto outcome = plan(ClaudeWindowVisionPlanner(settings));
    EXPECT_TRUE(outcome.as<VoiceCascadeOutcome::VisionPlan>()) << ::testing::PrintToString(outcome);

    const QString folder = rig.pwd(1);
    QFile argsFile(rig.record() + "/sandbox.args");
    ASSERT_TRUE(argsFile.open(QIODevice::ReadOnly));
    const QList<QByteArray> sandboxArgs = argsFile.readAll().split('\0');
    EXPECT_EQ(QString::fromUtf8(sandboxArgs.value(0)), folder + "/vision.sb");
    EXPECT_EQ(QString::fromUtf8(sandboxArgs.value(1)), VisionStageRig::fixture("fake-claude"));
    EXPECT_EQ(rig.args(1).size(), 26);

    QFile profile(rig.record() + "/sandbox.profile");
    ASSERT_TRUE(profile.open(QIODevice::ReadOnly));
    const QString expected = VisionSandboxProfile::build(
        VisionSandboxVendor::claude, rig.userHome(), QFileInfo(VisionStageRig::fixture("fake-claude")).canonicalFilePath(),
        {"structured", rig.record()}, folder, QDir(rig.dataDir()).canonicalPath());
    EXPECT_EQ(QString::fromUtf8(profile.readAll()).toStdString(), expected.toStdString());
    EXPECT_EQ(expected.count('\n'), 13);
    EXPECT_TRUE(expected.contains("(literal \"" + QDir(rig.record()).canonicalPath() + "\")"));
    EXPECT_TRUE(rig.leftovers().isEmpty());
}

TEST(ClaudeWindowVisionPlanner, UnderRealBwrapTheToolRunsButCannotReadTheUsersFiles) {
    if (const auto why = kd::test::bubblewrapUnusable()) GTEST_SKIP() << why->toStdString();
    VisionStageRig rig;
    QDir().mkpath(rig.userHome() + "/.ssh");
    QFile key(rig.userHome() + "/.ssh/id_ed25519");
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write("secret");
    key.close();
    rig.configure("claude", "fake-claude", "probe", false);
    auto settings = rig.settings("Claude");
    settings.sandboxTools.bubblewrap = kd::test::bubblewrapPath;
    const QString config = QDir(rig.dataDir()).canonicalPath() + "/config.json";
    const auto outcome = plan(ClaudeWindowVisionPlanner(settings),
                              VisionStageRig::request(rig.userHome() + "/.ssh/id_ed25519|" + config));
    const auto *p = outcome.as<VoiceCascadeOutcome::VisionPlan>();
    ASSERT_TRUE(p) << ::testing::PrintToString(outcome);
    const auto *typed = p->plan.action.as<WindowVoiceAction::TypeText>();
    ASSERT_TRUE(typed);
    const QStringList found = typed->text.split('|');
    ASSERT_EQ(found.size(), 4) << typed->text.toStdString();
    EXPECT_TRUE(found[0].endsWith("/window.jpg=read")) << found[0].toStdString();
    EXPECT_EQ(found[1], rig.userHome() + "/.ssh/id_ed25519=denied");
    EXPECT_EQ(found[2], config + "=denied");
    EXPECT_EQ(found[3], "cmdline=0") << "the spoken command stood in a command line";
    EXPECT_TRUE(rig.leftovers().isEmpty());
}

TEST(ClaudeWindowVisionPlanner, ReadsTheToolsJsonOutput) {
    const WindowVoiceVisionResponse tap = WindowVoiceVisionResponse::fromJson(R"({"action":"tap","x":0.5,"y":0.5})");
    const struct {
        const char *output;
        std::optional<WindowVoiceVisionResponse> expected;
    } cases[] = {
        {R"({"structured_output":{"action":"tap","x":0.5,"y":0.5}})", tap},
        {R"({"result":"{\"action\":\"tap\",\"x\":0.5,\"y\":0.5}"})", tap},
        {R"({"result":"```json\n{\"action\":\"tap\",\"x\":0.5,\"y\":0.5}\n```"})", tap},
        {R"({"action":"tap","x":0.5,"y":0.5})", tap},
        {R"({"is_error":true,"result":"{\"action\":\"tap\",\"x\":0.5,\"y\":0.5}"})", std::nullopt},
        {R"({"is_error":"yes","structured_output":{"action":"tap","x":0.5,"y":0.5}})", tap},
        {"Here: {\"action\":\"tap\",\"x\":0.5,\"y\":0.5}", tap},
        {" \n", std::nullopt},
        {R"({"result":"no answer here"})", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(ClaudeWindowVisionPlanner::parseClaudeJSON(c.output), c.expected) << c.output;
}
