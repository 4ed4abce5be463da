#include "voice/GeminiWindowVisionPlanner.h"

#include "base/TaskHandle.h"
#include "voice/BubblewrapProbe.h"
#include "voice/HeldVisionRun.h"
#include "voice/VisionPrint.h"
#include "voice/VisionStageRig.h"
#include "voice/WindowVoiceVisionConverter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using namespace kd;
using namespace std::chrono_literals;
using kd::test::HeldVisionRun;
using kd::test::VisionStageRig;

namespace {

VoiceCascadeOutcome plan(GeminiWindowVisionPlanner stage, std::stop_token stop = {}) {
    return awaitBlocking(stage.planVision(VisionStageRig::request(), stop));
}

QStringList cleanUp(const QString &id) { return {"conversations", "clean", "--yes", id}; }

QStringList withoutModel(QStringList args) {
    const qsizetype at = args.indexOf("--model");
    if (at >= 0) args.remove(at, 2);
    return args;
}

WindowVoicePlan tapPlan() {
    return {WindowVoiceAction::Tap{0.5, 0.25, "Gemini：按下"}, "Gemini：按下", 0.75, "vision"};
}

}  // namespace

TEST(GeminiWindowVisionPlanner, RunsTheToolWithItsPolicyThenDeletesItsConversation) {
    VisionStageRig rig;
    rig.configure("antigravity", "fake-agy", "ok");
    GeminiWindowVisionPlanner stage(rig.settings("Gemini"));
    ASSERT_TRUE(stage.isAvailable());
    const auto request = VisionStageRig::request();
    const VoiceCascadeOutcome outcome = plan(stage);
    const auto *p = outcome.as<VoiceCascadeOutcome::VisionPlan>();
    ASSERT_TRUE(p) << ::testing::PrintToString(outcome);
    EXPECT_EQ(p->plan, tapPlan());
    EXPECT_EQ(p->providerName, "Gemini");

    ASSERT_EQ(rig.runs(), 2);
    const QString folder = rig.pwd(1);
    EXPECT_TRUE(folder.startsWith(QDir(rig.tempRoot()).canonicalPath() + "/kd-voice-gemini-")) << folder.toStdString();
    const QString prompt = WindowVoiceVisionConverter::buildSealedPrompt(request, folder + "/window.jpg");
    const QStringList args = rig.args(1);
    ASSERT_EQ(args.size(), 15);
    EXPECT_EQ(args.mid(0, 12), (QStringList{"-p", prompt, "--output-format", "stream-json", "--disable-slash-commands",
                                            "--effort", "low", "--model", "gemini-4-hydrogen-low", "--add-dir", folder,
                                            "--settings"}));
    EXPECT_EQ(args.mid(13), (QStringList{"--print-timeout", "22s"}));

    const QString home = rig.userHome();
    const QString dataDir = QDir(rig.dataDir()).canonicalPath();
    QStringList deny{"write_file(*)", "command(*)", "mcp(*)", "execute_url(*)", "download_url(*)", "read_url(*)"};
    for (const char *below : {"/.ssh", "/.aws", "/.config", "/.gnupg", "/.gemini", "/.antigravity", "/.claude", "/.codex",
                              "/.grok", "/Documents", "/Desktop", "/Downloads", "/Library/Keychains", "/Library"})
        deny << "read_file(" + home + below + ")";
    deny << "read_file(" + home + ")" << "read_file(/Users)" << "read_file(/Volumes)" << "read_file(" + dataDir + ")";
    const QJsonObject policy = QJsonDocument::fromJson(args[12].toUtf8()).object();
    EXPECT_EQ(policy, (QJsonObject{{"permissions", QJsonObject{{"deny", QJsonArray::fromStringList(deny)},
                                                               {"allow", QJsonArray{"read_file(" + folder + ")",
                                                                                    "read_file(" + folder + "/window.jpg)"}}}}}));
    EXPECT_FALSE(args[12].contains("\\/"));

    EXPECT_EQ(rig.env(1, "TMPDIR"), folder);
    EXPECT_EQ(rig.env(1, "ANTHROPIC_API_KEY"), "<unset>");
    EXPECT_EQ(rig.env(1, "CLAUDECODE"), "<unset>");

    // The clean-up runs the tool itself, in the hub's folder, with the same environment.
    EXPECT_EQ(rig.args(2), cleanUp("conv-aaaa-1111"));
    EXPECT_EQ(rig.pwd(2), QDir::currentPath());
    EXPECT_EQ(rig.env(2, "TMPDIR"), folder);
    EXPECT_TRUE(rig.leftovers().isEmpty());
}

TEST(GeminiWindowVisionPlanner, EveryWayTheToolCanAnswer) {
    const struct {
        const char *scenario;
        std::optional<QString> failure;  // none: the tap plan
        int planningRuns;
        std::vector<QStringList> cleanUps;
    } cases[] = {
        {"model", std::nullopt, 2, {cleanUp("conv-first-run"), cleanUp("conv-second-run")}},
        {"model-always", QString("agy_failed"), 2, {cleanUp("conv-each-run")}},
        {"denied", QString("agy_denied_actions"), 1, {}},
        {"error", QString("agy_failed"), 1, {}},
        {"empty", QString("agy_failed"), 1, {}},
        {"ids", std::nullopt, 1, {cleanUp("good_id-123")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scenario);
        VisionStageRig rig;
        rig.configure("antigravity", "fake-agy", c.scenario);
        const VoiceCascadeOutcome outcome = plan(GeminiWindowVisionPlanner(rig.settings("Gemini")));
        if (c.failure) {
            EXPECT_EQ(outcome, VoiceCascadeOutcome::failed(*c.failure));
        } else {
            const auto *p = outcome.as<VoiceCascadeOutcome::VisionPlan>();
            ASSERT_TRUE(p) << ::testing::PrintToString(outcome);
            EXPECT_EQ(p->plan, tapPlan());
        }
        ASSERT_EQ(rig.runs(), c.planningRuns + int(c.cleanUps.size()));
        EXPECT_EQ(rig.args(1).size(), 15);
        if (c.planningRuns == 2) {
            EXPECT_EQ(rig.args(2), withoutModel(rig.args(1)));
            EXPECT_EQ(rig.args(2).size(), 13);
        }
        for (size_t i = 0; i < c.cleanUps.size(); ++i) EXPECT_EQ(rig.args(c.planningRuns + 1 + int(i)), c.cleanUps[i]);
        EXPECT_TRUE(rig.leftovers().isEmpty());
    }
}

TEST(GeminiWindowVisionPlanner, ACancelOrTimeOutStillDeletesTheConversationsItStarted) {
    for (const bool byCancel : {true, false}) {
        SCOPED_TRACE(byCancel ? "cancel" : "time-out");
        VisionStageRig rig;
        rig.configure("antigravity", "fake-agy", "hang");  // also names a model problem: a time-out is not retried
        HeldVisionRun<GeminiWindowVisionPlanner> held(rig, "Gemini");
        const auto outcome = held.end(byCancel);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, VoiceCascadeOutcome::failed(byCancel ? "cancelled" : "timeout"));
        ASSERT_EQ(rig.runs(), 2);
        EXPECT_EQ(rig.args(2), cleanUp("conv-hang-0001"));
        EXPECT_TRUE(rig.leftovers().isEmpty());
        held.clock().advance(5s);
    }
}

TEST(GeminiWindowVisionPlanner, UnavailableWhenSwitchedOffOrPointedAtTheStandaloneGeminiTool) {
    VisionStageRig rig;
    for (const QString &config : {QStringLiteral(R"({"agents":{"antigravity":{"disabled":true}}})"),
                                  QStringLiteral(R"({"agents":{"antigravity":{"bin":"gemini"}}})"),
                                  QStringLiteral(R"({"agents":{"antigravity":{"bin":"/usr/bin/gemini --yolo"}}})")}) {
        rig.writeConfig(config);
        GeminiWindowVisionPlanner stage(rig.settings("Gemini"));
        EXPECT_FALSE(stage.isAvailable()) << config.toStdString();
        EXPECT_EQ(plan(stage), VoiceCascadeOutcome::unavailable("gemini_not_installed_or_disabled"));
    }
    rig.configure("antigravity", "fake-agy", "ok");
    GeminiWindowVisionPlanner stage(rig.settings("Gemini"));
    auto empty = VisionStageRig::request();
    empty.jpegData.clear();
    EXPECT_EQ(awaitBlocking(stage.planVision(empty, {})), VoiceCascadeOutcome::unavailable("missing_snapshot"));
    EXPECT_TRUE(QDir(rig.tempRoot()).isEmpty());
    auto settings = rig.settings("Gemini");
    settings.tempRootDir = rig.home.path("no-such-root");
    EXPECT_EQ(plan(GeminiWindowVisionPlanner(settings)), VoiceCascadeOutcome::failed("temp_dir_failed"));
    TaskHandle h;
    h.cancel();
    EXPECT_EQ(plan(GeminiWindowVisionPlanner(rig.settings("Gemini")), h.token()), VoiceCascadeOutcome::failed("cancelled"));
    EXPECT_EQ(rig.runs(), 0);
    EXPECT_TRUE(rig.leftovers().isEmpty());
}

TEST(GeminiWindowVisionPlanner, PolicyLeavesOutWhatHoldsThePrivateFolderAndDeniesEachPathOnce) {
    const auto denied = [](const QJsonObject &policy) {
        QStringList out;
        for (const QJsonValue &v : policy.value("permissions").toObject().value("deny").toArray())
            if (v.toString().startsWith("read_file(")) out << v.toString().mid(10).chopped(1);
        return out;
    };
    // A private folder below the home folder: the home and /Users hold it, its subfolders do not.
    const IsolatedVisionTempDir inHome{"/Users/me/tmp/kd-voice-gemini-abc", "/Users/me/tmp/kd-voice-gemini-abc/window.jpg"};
    const QStringList a = denied(GeminiWindowVisionPlanner::policyDocument(inHome, "/Users/me", std::nullopt));
    EXPECT_FALSE(a.contains("/Users/me"));
    EXPECT_FALSE(a.contains("/Users"));
    EXPECT_TRUE(a.contains("/Users/me/.ssh"));
    EXPECT_TRUE(a.contains("/Volumes"));

    const IsolatedVisionTempDir elsewhere{"/private/tmp/kd-voice-gemini-abc", "/private/tmp/kd-voice-gemini-abc/window.jpg"};
    for (const QString &dataDir : {QStringLiteral("/Users/me/.config/"), QStringLiteral("/Volumes")}) {
        const QStringList b = denied(GeminiWindowVisionPlanner::policyDocument(elsewhere, "/Users/me", dataDir));
        EXPECT_EQ(b.count(VisionSandboxProfile::normalizePath(dataDir)), 1) << dataDir.toStdString();
        EXPECT_EQ(b.size(), 17);
    }
}

TEST(GeminiWindowVisionPlanner, UnderRealBwrapTheToolStillAnswers) {
    if (const auto why = kd::test::bubblewrapUnusable()) GTEST_SKIP() << why->toStdString();
    VisionStageRig rig;
    rig.configure("antigravity", "fake-agy", "ok", false);
    auto settings = rig.settings("Gemini");
    settings.sandboxTools.bubblewrap = kd::test::bubblewrapPath;
    const auto outcome = plan(GeminiWindowVisionPlanner(settings));
    const auto *p = outcome.as<VoiceCascadeOutcome::VisionPlan>();
    ASSERT_TRUE(p) << ::testing::PrintToString(outcome);
    EXPECT_EQ(p->plan, tapPlan());
    EXPECT_TRUE(rig.leftovers().isEmpty());
}

TEST(GeminiWindowVisionPlanner, ARunThatGrewTheToolsFoldersPastTheCapFailsAndIsLogged) {
    const struct {
        const char *why;
        bool bigBefore;  // 300 MiB there before the run
        bool grows;      // the run adds 300 MiB
    } cases[] = {{"grown by the run", false, true}, {"as big before the run", true, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        VisionStageRig rig;
        const QString conversations = rig.userHome() + "/.gemini/antigravity-cli/conversations";
        ASSERT_TRUE(QDir().mkpath(conversations));
        const QString fill = R"(fallocate -l 300M "$1" 2>/dev/null || head -c 314572800 /dev/zero > "$1")";
        if (c.bigBefore) {
            ASSERT_EQ(QProcess::execute("/bin/sh", {"-c", fill, "sh", conversations + "/old.db"}), 0);
        }
        QFile script(rig.home.path("plan.sh"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        if (c.grows) script.write(QStringLiteral("[ \"$kind\" = plan ] && sh -c '%1' sh \"$state/big.db\"\n").arg(fill).toUtf8());
        script.write("[ \"$kind\" = plan ] && answer conv-grow-0001\n");
        script.close();
        rig.configure("antigravity", "fake-agy", "probe", true, {script.fileName(), "/bin/true"});
        QStringList warnings;
        static QStringList *seen;
        seen = &warnings;
        const auto previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &m) {
            if (type == QtWarningMsg) *seen << m;
        });
        const VoiceCascadeOutcome outcome = plan(GeminiWindowVisionPlanner(rig.settings("Gemini")));
        qInstallMessageHandler(previous);
        if (c.grows) {
            EXPECT_EQ(outcome, VoiceCascadeOutcome::failed("tool_storage_exceeded"));
            EXPECT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
            EXPECT_TRUE(warnings.value(0).contains("256 MiB")) << warnings.value(0).toStdString();
        } else {
            EXPECT_TRUE(outcome.as<VoiceCascadeOutcome::VisionPlan>()) << ::testing::PrintToString(outcome);
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
        }
        EXPECT_EQ(rig.runs(), 2) << "the conversation is cleaned up whatever the outcome";
        EXPECT_TRUE(rig.leftovers().isEmpty());
    }
}
