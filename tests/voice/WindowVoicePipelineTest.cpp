// The voice pipeline from the spoken command to the plan it carries out: grounding, the
// held-back plan, the screening before any input, the frames with and without the planned
// point, the final-frame rule and the silent ends. The actions themselves go to a recorder
// here; WindowVoicePipelineExecuteTest carries them out.

#include "VoicePipelineRig.h"
#include "VoicePrint.h"

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

using PipelineTest = VoicePipelineRig;

}  // namespace

// --- from the spoken command to the action --------------------------------------------

TEST_F(PipelineTest, GroundedCommandsAreCarriedOutWithThePointOnlyWhenThereIsOne) {
    // Each row holds a spoken command and the frames and action it must lead to. Every row starts
    // with "thinking", so states lists only what follows it.
    struct Case {
        const char *command;
        std::optional<WindowVoiceAction> action;  // none: nothing is carried out
        std::vector<QString> states;              // after "thinking"
        std::optional<std::pair<double, double>> point;
        QString finalSummary;  // empty: the plan's own
    };
    // The expected points are fractions of the window frame, with y written as an offset over 700:
    // 650 / 700 is about 0.929 and 15 / 700 about 0.021. A change to the rig's layout has to be
    // followed here.
    const double okX = 0.9, okY = 650.0 / 700, closeX = 0.975, closeY = 15.0 / 700, searchX = 0.8, searchY = 55.0 / 700;
    const std::vector<Case> cases = {
        {"往下滑",
         WindowVoiceAction::Scroll{0.5, 0.5, 0, -380, QStringLiteral("已往下滑動")},
         list({"acting", "done"}),
         std::nullopt,
         {}},
        {"按 enter",
         WindowVoiceAction::Key{QStringLiteral("return"), {}, QStringLiteral("已按 Enter")},
         list({"acting", "done"}),
         std::nullopt,
         {}},
        {"點確定",
         WindowVoiceAction::Tap{okX, okY, QStringLiteral("確定")},
         list({"acting", "done"}),
         std::pair(okX, okY),
         {}},
        {"在搜尋欄輸入天氣並送出",
         WindowVoiceAction::TypeText{searchX, searchY, QStringLiteral("搜尋"), QStringLiteral("天氣"), true},
         list({"acting", "done"}),
         std::pair(searchX, searchY),
         {}},
        // A position alone is not sure enough to run at once; with no Skydive and no vision
        // stage the held-back plan runs after all.
        {"右上角",
         WindowVoiceAction::Tap{closeX, closeY, QStringLiteral("關閉")},
         list({"acting", "done"}),
         std::pair(closeX, closeY),
         {}},
        {"點不存在的按鈕", std::nullopt, list({"error"}), std::nullopt,
         QStringLiteral("找不到可執行的操作，請直接點選或換個說法")},
        // The element nearest the corner is an approval: refused, nothing else is tried.
        {"右下角", std::nullopt, list({"refused"}), std::nullopt, kSafety},
        // A secure field shows no texts to match.
        {"在PIN欄輸入1234", std::nullopt, list({"error"}), std::nullopt,
         QStringLiteral("找不到可執行的操作，請直接點選或換個說法")},
    };
    // All rows run on one controller, so the session carries over from command to command. Only
    // the recorded frames and actions are emptied, which lets the counts and indexes below start
    // afresh for each row.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        frames.clear();
        executed.clear();
        say(QString::fromUtf8(c.command));
        const auto sent = framesOf("voiceStatus");
        // This must be an ASSERT: the code below indexes sent[1] and sent[2] without looking at
        // the size again. A wrong list of states therefore ends the test, and the rows after it do
        // not run.
        ASSERT_EQ(states(), [&] {
            auto all = list({"thinking"});
            all.insert(all.end(), c.states.begin(), c.states.end());
            return all;
        }());
        // The loop starts at 1 because the first frame is "thinking", sent before there is any
        // plan; its window and point are not compared.
        for (size_t i = 1; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].windowId, 3001u);
            // Only "acting" and "done" may show a point, and then only if the plan has one. A
            // refusal or an error must leave x and y absent, which is why they are compared as
            // optionals: a 0 would be taken for the left or top edge.
            const bool carriesPoint =
                *sent[i].voiceState == QStringLiteral("acting") || *sent[i].voiceState == QStringLiteral("done");
            EXPECT_EQ(sent[i].x, carriesPoint && c.point ? std::optional(c.point->first) : std::nullopt);
            EXPECT_EQ(sent[i].y, carriesPoint && c.point ? std::optional(c.point->second) : std::nullopt);
        }
        // Rows that leave the summary empty are not compared here; for those with an action, the
        // check that "acting" and "done" agree covers the text instead.
        if (!c.finalSummary.isEmpty()) {
            EXPECT_EQ(sent.back().summary, c.finalSummary);
        }
        // Taps and typing are compared field by field because their fractions come out of a
        // calculation and may differ in the last bits; 1e-9 allows for that. The label of the
        // target, such as 確定 or 搜尋, is not compared on this path. Scrolls and keys must be equal
        // as a whole, including their summary.
        if (c.action) {
            ASSERT_EQ(executed.size(), 1u);
            if (const auto *want = c.action->as<WindowVoiceAction::Tap>()) {
                const auto *got = executed[0].action.as<WindowVoiceAction::Tap>();
                ASSERT_TRUE(got);
                EXPECT_NEAR(got->normX, want->normX, 1e-9);
                EXPECT_NEAR(got->normY, want->normY, 1e-9);
            } else if (const auto *want = c.action->as<WindowVoiceAction::TypeText>()) {
                const auto *got = executed[0].action.as<WindowVoiceAction::TypeText>();
                ASSERT_TRUE(got);
                // Both optionals are read without a check, so a typing row in this table must name
                // a point.
                EXPECT_NEAR(*got->targetNormX, *want->targetNormX, 1e-9);
                EXPECT_NEAR(*got->targetNormY, *want->targetNormY, 1e-9);
                EXPECT_EQ(got->text, want->text);
                EXPECT_EQ(got->submitReturn, want->submitReturn);
            } else {
                EXPECT_EQ(executed[0].action, *c.action);
            }
            // The recorder also has to be given the process and window of the open session, not
            // just the right action.
            EXPECT_EQ(executed[0].pid, 301);
            EXPECT_EQ(executed[0].windowId, 3001u);
            EXPECT_EQ(sent[1].summary, sent[2].summary) << "acting and done tell the same";
        } else {
            // A row without an action must leave the recorder empty, whether it ended in "error"
            // or in "refused".
            EXPECT_TRUE(executed.empty());
        }
    }
}

// Tests the decision alone, through static calls: a direct command runs at once whatever its
// confidence, any other needs at least 0.65 and no preference for Skydive.
TEST_F(PipelineTest, OnlyDirectOrConfidentPlansRunAtOnce) {
    struct Case {
        double confidence;
        bool direct;
        bool preferSkydive;
        bool atOnce;
    };
    // The limit is inclusive: 0.65 passes and 0.64 does not. Preferring Skydive holds back even a
    // confidence of 1.0, but not a direct command with 0.1. NaN fails every comparison, so it must
    // count as not confident; a test written as "not below 0.65" would let it through.
    for (const Case &c : std::vector<Case>{{0.65, false, false, true},
                                           {0.64, false, false, false},
                                           {1.0, false, true, false},
                                           {0.1, true, false, true},
                                           {0.1, true, true, true},
                                           {std::nan(""), false, false, false},
                                           {std::nan(""), true, false, true}}) {
        SCOPED_TRACE(testing::Message() << c.confidence << " direct " << c.direct << " preferSkydive "
                                        << c.preferSkydive);
        const WindowVoicePlan plan{WindowVoiceAction::Tap{0.5, 0.5, {}}, {}, c.confidence, QStringLiteral("ax")};
        EXPECT_EQ(WindowVoicePipeline::runsAtOnce(plan, c.direct, c.preferSkydive), c.atOnce);
    }
    // Scrolls and keys need no element to be found on the screen, so they count as direct. A tap
    // depends on matching its target, and no recognised intent at all is not direct either.
    EXPECT_TRUE(WindowVoicePipeline::isDirect(VoiceIntent::Scroll{0, -380, {}}));
    EXPECT_TRUE(WindowVoicePipeline::isDirect(VoiceIntent::Key{QStringLiteral("return"), {}, {}}));
    EXPECT_FALSE(WindowVoicePipeline::isDirect(VoiceIntent::Tap{QStringLiteral("確定"), std::nullopt}));
    EXPECT_FALSE(WindowVoicePipeline::isDirect(std::nullopt));
}

TEST_F(PipelineTest, PointsComeFromTheLiveFrameElseTheOneSavedAtOpening) {
    // This is a copy of the frame saved for window 3001, so the session must already be open when
    // the test body starts. The copy stays comparable whatever later happens to the state.
    const QRectF saved = controller->stateMachine.saved.at(3001).originalFrame;
    const QRectF moved(300, 200, 1000, 700);
    // The window now has a different place than the one saved, so the recorded frame tells which
    // of the two was used.
    world.setWindowBounds(3001, moved);
    say(QStringLiteral("點確定"));
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0].winFrame, moved);

    // Unreadable, a window moved a little since is still aimed at where it was.
    world.setWindowBounds(3001, saved.translated(10, 10));
    // With the frame provider giving nothing, the pipeline has to fall back on the saved frame.
    // The bounds set just before differ from it by 10 in each direction, so taking them from
    // anywhere else would show up in the comparison.
    controller->axWindowFrameProvider = [](qint32, quint32) -> std::optional<QRectF> { return std::nullopt; };
    say(QStringLiteral("點確定"));
    // The recorder was not emptied in between, so the second action is number two and is found at
    // index 1.
    ASSERT_EQ(executed.size(), 2u);
    EXPECT_EQ(executed[1].winFrame, saved);
}

// --- the session and the task -----------------------------------------------------------

TEST_F(PipelineTest, ANewerCommandCancelsTheOlderOneWhichSaysNothing) {
    // The frames are handed over directly and finish() is called only after both, so the second
    // command arrives while the first is still unfinished.
    WindowClientFrame f;
    f.type = QStringLiteral("voiceCommand");
    f.windowId = 3001;
    f.text = QStringLiteral("點確定");
    controller->handleVoiceCommand(f);
    f.text = QStringLiteral("往下滑");
    controller->handleVoiceCommand(f);
    finish();
    // Each command reports "thinking" as it is taken in, which gives two in a row. After that only
    // the scroll goes on to "acting" and "done"; the tap ends with no final frame, since one would
    // look like the answer to the newer command.
    EXPECT_EQ(states(), list({"thinking", "thinking", "acting", "done"}));
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_TRUE(executed[0].action.as<WindowVoiceAction::Scroll>());
}

// The session is closed between taking in the command and letting its work run, the moment when a
// late plan could still reach a closed window.
TEST_F(PipelineTest, ATeardownDuringACommandSendsOnlyItsOwnFrames) {
    WindowClientFrame f;
    f.type = QStringLiteral("voiceCommand");
    f.windowId = 3001;
    f.text = QStringLiteral("點確定");
    controller->handleVoiceCommand(f);
    controller->restoreAll(QStringLiteral("close"));
    finish();
    // The types of all frames are compared, not only the voice ones, so both the order and the
    // absence of anything after "restored" are checked.
    EXPECT_EQ(frameTypes(), (std::vector<QString>{QStringLiteral("voiceStatus"), QStringLiteral("restored")}));
    EXPECT_EQ(states(), list({"thinking"}));
    EXPECT_TRUE(executed.empty());
}

// These rows skip the grounding and hand a finished plan to the execution step. The step must look
// at the session again at that point, because it can have changed while the plan was being made.
TEST_F(PipelineTest, APlanForASessionThatMovedOnEndsSilently) {
    struct Case {
        const char *name;
        std::function<void()> change;
        bool cancelled;
    };
    // Each change alone has to be enough to stop the plan. The first row changes nothing in the
    // session and relies on the stop token only.
    const std::vector<Case> cases = {
        {"cancelled", [] {}, true},
        {"paused", [this] { controller->stateMachine.pausedByMac = true; }, false},
        {"another window", [this] { controller->stateMachine.activeWindowId = 3002; }, false},
        {"closed", [this] { controller->restoreAll(QStringLiteral("close")); }, false},
        // The check itself ends the session and tells the phone; the plan adds nothing.
        {"turned protected", [this] { controller->hiddenApps = {QStringLiteral("Text")}; }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Some rows end the session or make another window active, so each one opens window 3001
        // anew. The frames of that opening are then dropped before the change is made.
        ASSERT_EQ(open(3001).type, QStringLiteral("opened"));
        frames.clear();
        executed.clear();
        c.change();
        // The stop is requested before the step starts, so the token is already cancelled on entry
        // and not halfway through.
        std::stop_source stop;
        if (c.cancelled) stop.request_stop();
        execute(WindowVoiceAction::Tap{0.9, 0.9, {}}, QStringLiteral("點"), stop.get_token());
        // Only voice frames are counted, because closing the session or finding it protected sends
        // frames of its own. Even "acting" must be missing: the session is checked before anything
        // is announced.
        EXPECT_TRUE(framesOf("voiceStatus").empty());
        EXPECT_TRUE(executed.empty());
        // The controller is shared by the rows, so the pause and the hidden app are undone here;
        // left in place they would affect the next opening.
        controller->stateMachine.pausedByMac = false;
        controller->hiddenApps.clear();
    }
}

// Sending a frame must tolerate an empty callback. The only evidence left is the recorder, so no
// states are compared.
TEST_F(PipelineTest, WithoutAnyoneListeningTheActionIsStillCarriedOut) {
    controller->onServerFrame = nullptr;
    say(QStringLiteral("點確定"));
    EXPECT_EQ(executed.size(), 1u);
}

// --- screening and the final frame --------------------------------------------------------

TEST_F(PipelineTest, TargetsAreScreenedBeforeAnyInput) {
    // Builds a button that differs from an ordinary one by its title alone, so a refusal can only
    // come from the words.
    auto forbidden = [](const char *title) {
        AXWindowCandidate c;
        c.role = QStringLiteral("AXButton");
        c.title = QString::fromUtf8(title);
        return c;
    };
    // This field has no title, so it can be refused for its secure flag only.
    AXWindowCandidate secure;
    secure.role = QStringLiteral("AXTextField");
    secure.isSecure = true;
    AXWindowCandidate harmless;
    harmless.role = QStringLiteral("AXTextArea");
    harmless.title = QStringLiteral("內文");

    // atPoint, focused and covered are what the three providers will answer; runs tells whether
    // the action may go ahead in spite of them.
    struct Case {
        const char *name;
        WindowVoiceAction action;
        std::optional<AXWindowCandidate> atPoint;
        std::optional<AXWindowCandidate> focused;
        bool covered;  // a protected window above covers every point
        bool runs;
    };
    // What is screened depends on the action. A tap or typing at a point looks at the window above
    // and at the element there; typing without a point and keys look at the focused element; a
    // scroll looks at nothing. In the rows that run, the answers that do not matter are set to
    // ones that would refuse, so asking the wrong question fails the row. A key with a harmless
    // focus, for instance, runs although the point is covered and secure.
    const std::vector<Case> cases = {
        {"tap under a protected window", WindowVoiceAction::Tap{0.5, 0.5, {}}, harmless, harmless, true, false},
        {"tap on a secure field", WindowVoiceAction::Tap{0.5, 0.5, {}}, secure, harmless, false, false},
        {"tap on an approval", WindowVoiceAction::Tap{0.5, 0.5, {}}, forbidden("Approve"), harmless, false, false},
        {"tap on a harmless element, whatever has the focus", WindowVoiceAction::Tap{0.5, 0.5, {}}, harmless, secure,
         false, true},
        {"typing at a point under a protected window",
         WindowVoiceAction::TypeText{0.5, 0.5, std::nullopt, QStringLiteral("abc"), false}, harmless, harmless, true,
         false},
        {"typing at a secure field", WindowVoiceAction::TypeText{0.5, 0.5, std::nullopt, QStringLiteral("abc"), false},
         secure, harmless, false, false},
        {"typing without a point into a secure focus",
         WindowVoiceAction::TypeText{std::nullopt, std::nullopt, std::nullopt, QStringLiteral("abc"), false}, harmless,
         secure, false, false},
        {"typing without a point is not screened at any point",
         WindowVoiceAction::TypeText{std::nullopt, std::nullopt, std::nullopt, QStringLiteral("abc"), false}, secure,
         harmless, true, true},
        {"a key with a forbidden focus", WindowVoiceAction::Key{QStringLiteral("return"), {}, {}}, harmless,
         forbidden("允許"), false, false},
        {"a key with a harmless focus", WindowVoiceAction::Key{QStringLiteral("return"), {}, {}}, secure, harmless,
         true, true},
        {"a scroll is never screened", WindowVoiceAction::Scroll{0.5, 0.5, 0, -380, {}}, secure, secure, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        frames.clear();
        executed.clear();
        // The providers are replaced for each row before the plan runs, and they answer the same
        // for every point and process.
        controller->axElementAtPointProvider = [&](qint32, QPointF) { return c.atPoint; };
        controller->axFocusedElementProvider = [&](qint32) { return c.focused; };
        controller->blockedWindowOverlapProvider = [&](QPointF, quint32) { return c.covered; };
        execute(c.action);
        if (c.runs) {
            EXPECT_EQ(states(), list({"acting", "done"}));
            EXPECT_EQ(executed.size(), 1u);
        } else {
            // The whole list is compared: a refusal is a single frame without a point, and no
            // "acting" comes before it, since the screening is done before the action is
            // announced.
            EXPECT_EQ(framesOf("voiceStatus"), std::vector<WindowServerFrame>{WindowController::voiceStatusFrame(
                                                   3001, QStringLiteral("refused"), kSafety)});
            EXPECT_TRUE(executed.empty());
        }
    }
}

// Here the action is always attempted, and the result given back by the recorder alone decides how
// the command ends.
TEST_F(PipelineTest, TheResultDecidesTheOneFinalFrame) {
    struct Case {
        WindowInputResult result;
        const char *state;
        QString summary;
    };
    const QString failure = QStringLiteral("執行失敗，請改用手動操作");
    // Success keeps the plan's own summary. The results that tell of a blocked window become
    // "refused" with the safety text; the other failures become "error" with one general text, so
    // codes such as "unknown_key" do not reach the phone. The last row fails without naming any
    // error and must still not count as done.
    const std::vector<Case> cases = {
        {{true, QStringLiteral("cgevent_click"), std::nullopt}, "done", QStringLiteral("已點選")},
        {WindowInputResult::failure("blocked_overlap", "blocked_window_overlap"), "refused", kSafety},
        {WindowInputResult::failure("none", "blocked_window"), "refused", kSafety},
        {WindowInputResult::failure("forbidden_secure_field", "blocked_window_overlap"), "refused", kSafety},
        {WindowInputResult::failure("window_not_frontmost", "focus_failed"), "error", failure},
        {WindowInputResult::failure("cgevent_key", "unknown_key"), "error", failure},
        {WindowInputResult{false, QStringLiteral("cgevent_click"), std::nullopt}, "error", failure},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state + (" " + c.result.error.value_or(QStringLiteral("none"))).toStdString());
        frames.clear();
        // This is what the recorder will return for the next action, so it has to be set before
        // execute().
        result = c.result;
        // The point lies outside the window on purpose: 1.4 and -0.2 show whether the frames
        // repeat the plan's numbers or the clamped ones.
        execute(WindowVoiceAction::Tap{1.4, -0.2, {}}, QStringLiteral("已點選"));
        const auto sent = framesOf("voiceStatus");
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0], WindowController::voiceStatusFrame(3001, QStringLiteral("acting"), QStringLiteral("已點選"),
                                                              1.4, -0.2))
            << "the plan's own fractions, not clamped";
        // Only the successful row expects the plan's own summary, so the text tells whether the
        // final frame has to repeat the point.
        const bool done = c.summary == QStringLiteral("已點選");
        EXPECT_EQ(sent[1], WindowController::voiceStatusFrame(3001, QLatin1String(c.state), c.summary,
                                                              done ? std::optional(1.4) : std::nullopt,
                                                              done ? std::optional(-0.2) : std::nullopt));
    }
}

// The clamping happens here, when fractions become screen coordinates. First row: 100 + 0.5 * 800
// = 500 and 50 + 0.25 * 600 = 200.
TEST(WindowVoicePipelineScreenPoint, FractionsAreClampedIntoTheFrame) {
    const QRectF frame(100, 50, 800, 600);
    EXPECT_EQ(WindowVoicePipeline::screenPoint(frame, 0.5, 0.25), QPointF(500, 200));
    // 1.4 becomes 1 and -0.2 becomes 0, which gives 100 + 800 = 900 and 50. The far edges
    // themselves are allowed results, as the 650 in the last row shows too.
    EXPECT_EQ(WindowVoicePipeline::screenPoint(frame, 1.4, -0.2), QPointF(900, 50));
    EXPECT_EQ(WindowVoicePipeline::screenPoint(frame, -3, 7), QPointF(100, 650));
}
