// The vision cascade inside the voice pipeline, with scripted stages: which stages are
// asked and how the phone is told, the secure-field refusal before any snapshot, what the
// request holds, the screening of a returned plan, and the held-back plan when nothing
// decisive comes.

#include "BubblewrapProbe.h"
#include "VoicePipelineRig.h"
#include "VoicePrint.h"
#include "voice/VisionPrint.h"

#include <QDir>
#include <QFile>

#include <functional>

using namespace kd;
using namespace kd::test;

namespace {

// Stands in for a cascade stage: it logs the request it is handed, runs an optional hook, then
// gives the outcome fixed at construction. Tests read the log to learn whether the pipeline asked
// it, so an empty log means it was passed over or never reached.
class ScriptedStage final : public WindowVoiceCascadeStage {
public:
    ScriptedStage(const char *name, bool available, VoiceCascadeOutcome outcome)
        : name_(QString::fromUtf8(name)), available_(available), outcome_(std::move(outcome)) {}
    QString providerName() const override { return name_; }
    bool isAvailable() const override { return available_; }
    QCoro::Task<VoiceCascadeOutcome> planVision(WindowVoiceVisionRequest request, std::stop_token) override {
        // Logged before the hook runs, so a command that the hook ends still counts as one request
        // to this stage.
        requests.push_back(std::move(request));
        // Runs inside the stage's own coroutine, so whatever it changes on the controller is
        // already in place when the pipeline gets the outcome back.
        if (whileThinking) whileThinking();
        co_return outcome_;
    }
    // Kept whole rather than counted, so that two stages' logs can be compared for equality.
    std::vector<WindowVoiceVisionRequest> requests;
    // What happens on the desktop before the stage answers.
    std::function<void()> whileThinking;

private:
    QString name_;
    bool available_;
    VoiceCascadeOutcome outcome_;
};

// Positions are fractions of the window, the centre by default. isSecure and subrole keep their
// defaults, so a test has to set them itself to make the element a secure field.
AXWindowCandidate candidate(const char *role, const char *title, double x = 0.5, double y = 0.5) {
    AXWindowCandidate c;
    c.role = QLatin1String(role);
    c.title = QString::fromUtf8(title);
    c.normX = x;
    c.normY = y;
    return c;
}

// Sets the action alone. With summary and text unset, the screening of the raw answer finds no
// words to object to.
WindowVoiceVisionResponse tapAnswer() {
    WindowVoiceVisionResponse r;
    r.action = QStringLiteral("tap");
    return r;
}

// Joins the two halves the pipeline treats differently: the action is what gets executed, while
// the raw answer is what gets screened. A test can therefore pair a harmless action with a
// forbidden raw answer. The words 照做 come back in the acting and done frames.
VoiceCascadeOutcome planned(WindowVoiceAction action, WindowVoiceVisionResponse raw = tapAnswer()) {
    return VoiceCascadeOutcome::visionPlan({std::move(action), QStringLiteral("照做"), 0.8, QStringLiteral("vision")},
                                           std::move(raw), QStringLiteral("Claude"));
}

// Summary of the error frame when no stage settles the command and no plan was held back.
const QString kNothing = QStringLiteral("找不到可執行的操作，請直接點選或換個說法");
// Nothing in the window answers to it.
const QString kUngrounded = QStringLiteral("幫我整理一下這頁");

// Points the controller's window providers at members of the fixture. The lambdas read those
// members at each call, so a test reshapes the desktop by assigning candidates, focused, atPoint
// or jpeg, even after SetUp and between two commands.
class CascadeTest : public VoicePipelineRig {
protected:
    void SetUp() override {
        VoicePipelineRig::SetUp();
        // The window's elements as the walker would give them; no secure field among them.
        controller->axCandidatesProvider = [this](qint32, quint32, QRectF) { return candidates; };
        controller->axFocusedElementProvider = [this](qint32) { return focused; };
        controller->axElementAtPointProvider = [this](qint32, QPointF) { return atPoint; };
        // Forwards to a member coroutine instead of being one itself. A coroutine lambda reaches
        // its captures through the lambda object, which can be replaced or destroyed while the
        // coroutine is suspended; the member's frame holds the fixture pointer itself.
        controller->voiceSnapshotProvider = [this](quint32 windowId) { return snapshot(windowId); };
    }
    QCoro::Task<std::optional<QByteArray>> snapshot(quint32) {
        // Counted before the result is known, so a picture that comes back missing or empty counts
        // as well.
        ++snapshots;
        // A copy: QCoro moves from an lvalue that is co_returned.
        co_return std::optional<QByteArray>(jpeg);
    }
    std::shared_ptr<ScriptedStage> stage(const char *name, bool available, VoiceCascadeOutcome outcome) {
        auto s = std::make_shared<ScriptedStage>(name, available, std::move(outcome));
        // Appending makes the order of calls the order of the cascade. The list must hold a value
        // here, so tests that run several cases assign a fresh empty list first.
        pipeline->voiceCascadePlanners->push_back(s);
        return s;
    }
    // The summaries of the frames after the first "thinking", as "state summary".
    std::vector<QString> told() const {
        std::vector<QString> out;
        const auto sent = framesOf("voiceStatus");
        // Index 0 is the first "thinking" and is left out. Starting at 1 also covers an empty
        // list, where the loop does not run. Frames from index 1 on must carry both a state and a
        // summary, as both are dereferenced.
        for (size_t i = 1; i < sent.size(); ++i) out.push_back(*sent[i].voiceState + QLatin1Char(' ') + *sent[i].summary);
        return out;
    }

    // The button sits low on the right and the field high on the right. Neither title holds a
    // forbidden word, so a command in this window is stopped only by what a test adds.
    std::vector<AXWindowCandidate> candidates{candidate("AXButton", "確定", 0.9, 0.9),
                                              candidate("AXTextField", "搜尋", 0.8, 0.1)};
    std::optional<AXWindowCandidate> focused;
    std::optional<AXWindowCandidate> atPoint;
    // Null means no picture could be had and an empty array means a picture without bytes; the
    // tests use both. In the literal, the hex escape ends at the j, which is no hex digit.
    std::optional<QByteArray> jpeg = QByteArray("\xff\xd8jpeg");
    int snapshots = 0;
};

}  // namespace

// Two kinds of unavailable are mixed here. Gemini says so through isAvailable and is passed over
// without a frame; Local is asked, announced, and only then answers unavailable. So Claude, second
// in the list, still gets the first-asked wording, and Local and OpenAI get the 改請 wording.
TEST_F(CascadeTest, StagesAreAskedInOrderAndOnlyTheFirstAskedIsFirst) {
    auto skipped = stage("Gemini", false, VoiceCascadeOutcome::failed("never"));
    auto failing = stage("Claude", true, VoiceCascadeOutcome::failed("timeout"));
    auto unavailable = stage("Local", true, VoiceCascadeOutcome::unavailable("no_tool"));
    auto answering = stage("OpenAI", true, planned(WindowVoiceAction::Tap{0.25, 0.75, {}}));
    auto after = stage("Late", true, VoiceCascadeOutcome::failed("never"));
    say(kUngrounded);

    EXPECT_EQ(told(), (std::vector<QString>{QStringLiteral("thinking 正在請 Claude 看看畫面…"),
                                            QStringLiteral("thinking 正在改請 Local 看看畫面…"),
                                            QStringLiteral("thinking 正在改請 OpenAI 看看畫面…"),
                                            QStringLiteral("acting 照做"), QStringLiteral("done 照做")}));
    EXPECT_TRUE(skipped->requests.empty());
    EXPECT_TRUE(after->requests.empty());
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0].action, WindowVoiceAction(WindowVoiceAction::Tap{0.25, 0.75, {}}));
    // Three stages were asked, yet one picture was taken: the request is built once and passed
    // along.
    EXPECT_EQ(snapshots, 1);
    // Every stage gets the one request.
    ASSERT_EQ(answering->requests.size(), 1u);
    // Comparing the whole logs checks the number of requests as well as their content.
    EXPECT_EQ(failing->requests, answering->requests);
    EXPECT_EQ(answering->requests[0].command, kUngrounded);
    EXPECT_EQ(answering->requests[0].jpegData, *jpeg);
}

TEST_F(CascadeTest, TheRequestCarriesTheWindowsRoundedSizeAndOnlyItsSafeElements) {
    // The fractions lie on both sides of one half, so rounding is told apart from cutting off or
    // rounding up: 801.5 becomes 802 and 600.4 becomes 600.
    world.setWindowBounds(3001, QRectF(100, 100, 801.5, 600.4));
    // Put between the two plain elements, so the window holds 確定, 允許存取, 搜尋. The request must keep
    // indices 0 and 2 in that order, which shows that the forbidden one is dropped from the
    // middle.
    candidates.insert(candidates.begin() + 1, candidate("AXButton", "允許存取"));
    auto only = stage("Claude", true, VoiceCascadeOutcome::failed("timeout"));
    say(kUngrounded);
    ASSERT_EQ(only->requests.size(), 1u);
    EXPECT_EQ(only->requests[0].width, 802);
    EXPECT_EQ(only->requests[0].height, 600);
    EXPECT_EQ(only->requests[0].candidates, (std::vector<AXWindowCandidate>{candidates[0], candidates[2]}));
    // A forbidden element alone does not stop the cascade.
    EXPECT_EQ(told(), (std::vector<QString>{QStringLiteral("thinking 正在請 Claude 看看畫面…"),
                                            QStringLiteral("error ") + kNothing}));
}

TEST_F(CascadeTest, ASecureFieldIsRefusedBeforeAnySnapshotIsTaken) {
    // Starts from a text field with no title and no secure mark, and lets the caller add just one.
    // Each case thus shows that its single mark is enough for a refusal.
    auto secure = [](auto edit) {
        AXWindowCandidate c = candidate("AXTextField", "");
        edit(c);
        return c;
    };
    const struct {
        const char *name;
        std::optional<AXWindowCandidate> inWindow;
        std::optional<AXWindowCandidate> focus;
    } cases[] = {
        {"by its flag", secure([](AXWindowCandidate &c) { c.isSecure = true; }), std::nullopt},
        {"by its role in any case", secure([](AXWindowCandidate &c) { c.role = QStringLiteral("axsecuretextfield"); }),
         std::nullopt},
        {"by its subrole", secure([](AXWindowCandidate &c) { c.subrole = QStringLiteral("AXSecureTextField"); }),
         std::nullopt},
        {"in focus only", std::nullopt, secure([](AXWindowCandidate &c) { c.isSecure = true; })},
    };
    // This stage would answer with a tap that can be run, so an empty request log and an empty
    // executed list show that the refusal came first.
    auto asked = stage("Claude", true, planned(WindowVoiceAction::Tap{0.5, 0.5, {}}));
    const auto plain = candidates;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        frames.clear();
        candidates = plain;
        if (c.inWindow) candidates.push_back(*c.inWindow);
        // Assigned in each case, which also clears the focus left by the case before.
        focused = c.focus;
        say(kUngrounded);
        EXPECT_EQ(told(), std::vector<QString>{QStringLiteral("refused ") + kSafety});
        // The counter is not reset between cases, so zero here covers the earlier ones too.
        EXPECT_EQ(snapshots, 0);
        EXPECT_TRUE(asked->requests.empty());
        EXPECT_TRUE(executed.empty());
    }
    // A secure field's half of the rule, without the phrases.
    EXPECT_FALSE(WindowVoicePipeline::isSecureCandidate(candidate("AXButton", "密碼")));
}

TEST_F(CascadeTest, AnAnswerIsScreenedBeforeItIsCarriedOut) {
    // Optional arguments keep an absent summary or text apart from an empty one: without a value
    // the field is left unset.
    auto raw = [](const char *action, std::optional<const char *> summary = std::nullopt,
                  std::optional<const char *> text = std::nullopt) {
        WindowVoiceVisionResponse r;
        r.action = QLatin1String(action);
        if (summary) r.summary = QString::fromUtf8(*summary);
        if (text) r.text = QString::fromUtf8(*text);
        return r;
    };
    auto key = [](const char *k, QStringList modifiers = {}) {
        return WindowVoiceAction::Key{QLatin1String(k), modifiers, QStringLiteral("按鍵")};
    };
    const WindowVoiceAction tap = WindowVoiceAction::Tap{0.5, 0.5, {}};
    // Each row gives the plan, the raw answer and the window. The forbidden-text row has the
    // harmless "x" in its action and "my password" only in the raw answer, so the raw answer must
    // be read. In the key rows a forbidden element blocks Return, enter, KP_Enter, space and paste
    // in any letter case, while Escape, shift-v and a plain tap still run.
    const struct {
        const char *name;
        WindowVoiceAction action;
        WindowVoiceVisionResponse raw;
        bool forbiddenInWindow;  // an element with a forbidden title, never shown to the model
        bool runs;
    } cases[] = {
        {"a refusal in any letter case", tap, raw("ReFuSe"), false, false},
        {"a forbidden summary", tap, raw("tap", "按下允許"), false, false},
        {"forbidden text", WindowVoiceAction::TypeText{std::nullopt, std::nullopt, std::nullopt, "x", false},
         raw("type", std::nullopt, "my password"), false, false},
        {"a plain tap", tap, raw("tap", "按下"), true, true},
        {"Return", key("Return"), raw("key"), true, false},
        {"enter", key("enter"), raw("key"), true, false},
        {"kp_enter", key("KP_Enter"), raw("key"), true, false},
        {"space", key("space"), raw("key"), true, false},
        {"Command-V", key("V", {"Command"}), raw("key"), true, false},
        {"cmd-v", key("v", {"shift", "CMD"}), raw("key"), true, false},
        {"shift-v is no paste", key("v", {"shift"}), raw("key"), true, true},
        {"Return in a clean window", key("return"), raw("key"), false, true},
        {"Escape", key("escape"), raw("key"), true, true},
    };
    const auto plain = candidates;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        frames.clear();
        executed.clear();
        candidates = plain;
        if (c.forbiddenInWindow) candidates.push_back(candidate("AXButton", "Approve"));
        // Replaces the whole list, so each case has exactly one stage and an answer from an
        // earlier row cannot decide it.
        pipeline->voiceCascadePlanners = WindowVoiceCascadeStages{
            std::make_shared<ScriptedStage>("Claude", true, planned(c.action, c.raw))};
        say(kUngrounded);
        const auto sent = told();
        // Stops the test here, because back() on an empty vector below would be undefined.
        ASSERT_FALSE(sent.empty());
        if (c.runs) {
            EXPECT_EQ(executed.size(), 1u);
            EXPECT_TRUE(sent.back().startsWith(QStringLiteral("done "))) << sent.back().toStdString();
        } else {
            EXPECT_EQ(sent, (std::vector<QString>{QStringLiteral("thinking 正在請 Claude 看看畫面…"),
                                                  QStringLiteral("refused ") + kSafety}));
            EXPECT_TRUE(executed.empty());
        }
    }
}

TEST_F(CascadeTest, ADecisiveStageEndsTheCommandWithItsOwnWords) {
    // An empty refusal falls back to the standard safety sentence, a worded one is passed on
    // unchanged. handledSubmitted ends on an acting frame with no done after it, and nothing is
    // executed by the pipeline itself.
    const struct {
        VoiceCascadeOutcome outcome;
        QString last;
    } cases[] = {
        {VoiceCascadeOutcome::refused({}), QStringLiteral("refused ") + kSafety},
        {VoiceCascadeOutcome::refused(QStringLiteral("這個我不能做")), QStringLiteral("refused 這個我不能做")},
        {VoiceCascadeOutcome::handledSubmitted(QStringLiteral("已送出")), QStringLiteral("acting 已送出")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.last.toStdString());
        frames.clear();
        // Emptied because stage() appends; otherwise the previous case's Gemini would be asked
        // first and decide this one.
        pipeline->voiceCascadePlanners = WindowVoiceCascadeStages{};
        stage("Gemini", true, c.outcome);
        // Holds a plan that could run, so being asked by mistake would show in its log and in
        // executed.
        auto later = stage("Claude", true, planned(WindowVoiceAction::Tap{0.5, 0.5, {}}));
        say(kUngrounded);
        EXPECT_EQ(told(), (std::vector<QString>{QStringLiteral("thinking 正在請 Gemini 看看畫面…"), c.last}));
        EXPECT_TRUE(later->requests.empty());
        EXPECT_TRUE(executed.empty());
    }
}

TEST_F(CascadeTest, WithNothingDecisiveTheHeldBackPlanRunsWhateverItsConfidence) {
    // The close button nearest the top right corner: grounded, but not sure enough to run at once.
    candidates.push_back(candidate("AXButton", "關閉", 0.97, 0.03));
    const QString corner = QStringLiteral("右上角");
    const struct {
        const char *name;
        std::vector<std::pair<bool, VoiceCascadeOutcome>> stages;  // available, outcome
        // A null and an empty picture must act alike: no stage is asked, so no progress frame is
        // expected even though a stage is available.
        std::optional<QByteArray> jpeg;
        std::vector<QString> thinking;  // the stages' progress frames
    } cases[] = {
        {"every stage fails",
         {{true, VoiceCascadeOutcome::failed("timeout")}, {true, VoiceCascadeOutcome::unavailable("no_tool")}},
         QByteArray("j"),
         {QStringLiteral("thinking 正在請 A 看看畫面…"), QStringLiteral("thinking 正在改請 B 看看畫面…")}},
        {"no stage can run", {{false, VoiceCascadeOutcome::failed("x")}}, QByteArray("j"), {}},
        {"no snapshot", {{true, VoiceCascadeOutcome::failed("x")}}, std::nullopt, {}},
        {"an empty snapshot", {{true, VoiceCascadeOutcome::failed("x")}}, QByteArray(), {}},
    };
    for (const auto &c : cases) {
        // Each case runs twice, once with a command that grounds to the close button and once with
        // one that grounds to nothing. The same failure must end in the held-back tap or in the
        // error.
        for (const bool held : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (held ? ", a plan held back" : ", nothing held back"));
            frames.clear();
            executed.clear();
            jpeg = c.jpeg;
            pipeline->voiceCascadePlanners = WindowVoiceCascadeStages{};
            // Two names are enough for the longest case; a case with a third stage needs a third
            // name here.
            const char *names[] = {"A", "B"};
            for (size_t i = 0; i < c.stages.size(); ++i) stage(names[i], c.stages[i].first, c.stages[i].second);
            say(held ? corner : kUngrounded);
            // A copy, so the ending added for one run does not leak into the next.
            auto want = c.thinking;
            if (held) {
                want.push_back(QStringLiteral("acting 已點按「關閉」"));
                want.push_back(QStringLiteral("done 已點按「關閉」"));
            } else {
                want.push_back(QStringLiteral("error ") + kNothing);
            }
            const auto got = told();
            EXPECT_EQ(got, want) << QStringList(got.begin(), got.end()).join(" | ").toStdString();
            // Must stop the test when it fails, as executed[0] is read next.
            ASSERT_EQ(executed.size(), held ? 1u : 0u);
            if (held) {
                EXPECT_EQ(executed[0].action.as<WindowVoiceAction::Tap>()->label, QStringLiteral("關閉"));
            }
        }
    }
}

TEST_F(CascadeTest, ACommandThatEndsWhileThePictureIsTakenOrAStageThinksSaysNothingMore) {
    const QString firstAsked = QStringLiteral("thinking 正在請 Gemini 看看畫面…");
    const struct {
        const char *name;
        bool duringPicture;  // else while the first stage thinks
        bool cancel;         // else the desktop's own user takes over
        std::vector<QString> told;
    } cases[] = {
        {"a takeover while the picture is taken", true, false, {}},
        {"a takeover while a stage thinks", false, false, {firstAsked}},
        {"a cancel while a stage thinks", false, true, {firstAsked}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        frames.clear();
        snapshots = 0;
        // Captures the choice by value, so the closure can be stored in a stage or provider
        // without referring to the loop variable. Setting pausedByMac alone leaves the command's
        // task uncancelled, so the pipeline has to notice the pause itself.
        auto end = [this, cancel = c.cancel] {
            if (cancel) controller->cancelVoiceCommand();
            else controller->stateMachine.pausedByMac = true;
        };
        pipeline->voiceCascadePlanners = WindowVoiceCascadeStages{};
        // A refusal would be told at once, and the later stage would be asked.
        auto first = stage("Gemini", true, VoiceCascadeOutcome::refused(QStringLiteral("不行")));
        auto second = stage("Claude", true, planned(WindowVoiceAction::Tap{0.5, 0.5, {}}));
        // Ends the command first and still delivers the picture, so the pipeline gets a usable
        // snapshot for a command that is already over. That is why one snapshot but no request is
        // expected.
        if (c.duringPicture)
            controller->voiceSnapshotProvider = [this, end](quint32 windowId) {
                end();
                return snapshot(windowId);
            };
        else first->whileThinking = end;
        say(kUngrounded);
        EXPECT_EQ(told(), c.told);
        EXPECT_EQ(first->requests.size(), c.duringPicture ? 0u : 1u);
        EXPECT_TRUE(second->requests.empty());
        EXPECT_TRUE(executed.empty());
        EXPECT_EQ(snapshots, 1);
        // The pause and the replaced provider would otherwise carry over into the next case.
        controller->stateMachine.pausedByMac = false;
        controller->voiceSnapshotProvider = [this](quint32 windowId) { return snapshot(windowId); };
    }
}

// The built-in stages as the app has them, with agy switched off and claude pointed at the
// fake tool in the data directory's config.json: Claude, the only stage that can run, is
// asked with the first stage's words and its plan is carried out.
TEST_F(CascadeTest, TheBuiltInStagesAnswerFromTheToolsTheSettingsName) {
    // Both conditions are needed to skip: the sandbox is unusable and its program is there. On a
    // machine without the program the test still runs.
    if (const auto why = bubblewrapUnusable(); why && VisionSandbox::isExecutableFile(bubblewrapPath))
        GTEST_SKIP() << why->toStdString();
    // Unset so the result does not depend on what the surrounding environment holds.
    home.unsetEnv("KELPDRUM_WINDOWS_OPENAI_VISION");
    const QString dataDir = *controller->dataDir();
    ASSERT_TRUE(QDir().mkpath(dataDir));
    QFile config(dataDir + QStringLiteral("/config.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral(R"({"agents":{"antigravity":{"disabled":true},"claude":{"bin":"'%1' structured -"}}})")
                     .arg(sourcePath(QStringLiteral("tests/fixtures/fake-claude")))
                     .toUtf8());
    // Closing flushes the buffered text, so the settings are complete on disk before the stages
    // are resolved.
    config.close();
    // Dropping the scripted list makes the pipeline resolve its built-in stages. Two are resolved,
    // although only Claude is expected to be asked.
    pipeline->voiceCascadePlanners.reset();
    ASSERT_EQ(pipeline->resolvedVisionCascadeStages().size(), 2u);

    WindowClientFrame f;
    f.type = QStringLiteral("voiceCommand");
    f.windowId = 3001;
    f.text = kUngrounded;
    controller->handleVoiceCommand(f);
    // The tool is a real process.
    ASSERT_TRUE(eventually([&] {
        // Each poll turns the event loop once, which the task needs to make progress. The task
        // pointer is empty once the command has ended.
        spin(1);
        return !controller->voiceTask;
    }));
    const auto got = told();
    EXPECT_EQ(got, (std::vector<QString>{QStringLiteral("thinking 正在請 Claude 看看畫面…"),
                                         QStringLiteral("acting Claude：按下送出"),
                                         QStringLiteral("done Claude：按下送出")}))
        << QStringList(got.begin(), got.end()).join(" | ").toStdString();
    ASSERT_EQ(executed.size(), 1u);
    // The words from the tool get the stage's name in front, and the same text serves as the tap's
    // label and as the frames' summary.
    EXPECT_EQ(executed[0].action, WindowVoiceAction(WindowVoiceAction::Tap{0.25, 0.75, QStringLiteral("Claude：按下送出")}));
}
