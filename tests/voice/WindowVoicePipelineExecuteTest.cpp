// Plans carried out through the controller's own input: the events posted and their order,
// typing into a field (click, the pause, the paste, Return), the step that decides the
// final frame, and the silent ends when a cancel or a teardown comes while input waits.

#include "VoicePipelineRig.h"
#include "VoicePrint.h"

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

// Compared with the keyCode of the posted events, to tell the paste and the submit apart.
constexpr quint16 kKeyV = 9;
constexpr quint16 kKeyReturn = 36;

// Lets plans run through the controller into the simulated world, then reads back the posted
// events and the field's text. Tests either run a command to its end with say, or use start to
// stop at the first wait, interfere, and drive the rest with finish.
class ExecuteTest : public VoicePipelineRig {
protected:
    void SetUp() override {
        VoicePipelineRig::SetUp();
        // Without an executor the pipeline hands plans to the controller's own input, which is
        // what makes events appear in the world.
        pipeline->voiceInputExecutor = nullptr;
        // Tests count events from zero, so anything posted during setup has to go.
        world.clearPostedEvents();
    }
    // Keeps the posting order. Without a key code every event of the type matches.
    std::vector<sim::PostedEvent> posted(SyntheticEventType type, std::optional<quint16> keyCode = std::nullopt) const {
        std::vector<sim::PostedEvent> out;
        for (const auto &p : world.postedEvents())
            if (p.event.type == type && (!keyCode || p.event.keyCode == *keyCode)) out.push_back(p);
        return out;
    }
    QString searchText() const { return world.text(searchField, QStringLiteral("AXValue")); }
    // A protected window in front of everything over the given screen rectangle.
    void addProtectedWindow(QRectF bounds) {
        // Application, window and stacking are all set up here, and the world keeps them after a
        // controller rebuild, so a test that loops must remove them again.
        addApp(401, QStringLiteral("1Password"), QStringLiteral("com.1password.1password"));
        addWindow(4001, 401, QStringLiteral("1Password"), bounds);
        world.setStacking({4001});
    }
    // Starts a command and lets its task run until it waits.
    void start(const QString &text) {
        WindowClientFrame f;
        f.type = QStringLiteral("voiceCommand");
        f.windowId = 3001;
        f.text = text;
        controller->handleVoiceCommand(f);
        // Turns the event loop without moving the test clock, so a pause such as the 25 ms before
        // the paste stays pending.
        spin(5);
    }

    // The window at (100, 100): OK's centre at (1000, 750), the search field's at (900, 155).
    const QPointF okPoint{1000, 750};
    // The window is 1000 by 700, so the fractions (0.8, 55/700) give 100 + 800 = 900 and 100 + 55
    // = 155.
    const QPointF searchPoint{900, 155};
};

}  // namespace

TEST_F(ExecuteTest, TapsScrollsAndKeysPostTheirEvents) {
    say(QStringLiteral("點確定"));
    EXPECT_EQ(states(), list({"thinking", "acting", "done"}));
    const auto downs = posted(SyntheticEventType::leftMouseDown);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].event.location, okPoint);
    EXPECT_EQ(downs[0].event.clickState, 1);

    // Only the frames are cleared. The posted events pile up, which does no harm because each
    // command is checked by an event type or key that the others do not post.
    frames.clear();
    say(QStringLiteral("往下滑"));
    EXPECT_EQ(states(), list({"thinking", "acting", "done"}));
    ASSERT_EQ(posted(SyntheticEventType::scrollWheel).size(), 1u);
    EXPECT_EQ(posted(SyntheticEventType::scrollWheel)[0].event.location, QPointF(600, 450)) << "the window's middle";

    frames.clear();
    say(QStringLiteral("按 enter"));
    EXPECT_EQ(states(), list({"thinking", "acting", "done"}));
    ASSERT_EQ(posted(SyntheticEventType::keyDown, kKeyReturn).size(), 1u);
    EXPECT_EQ(posted(SyntheticEventType::keyDown, kKeyReturn)[0].event.flags, 0u);
}

TEST_F(ExecuteTest, TypingIntoAFieldClicksWaitsPastesThenPressesReturnWhenAsked) {
    // The order of the rounds matters: the field keeps its text between them, so 天氣 from the first
    // and 晴天 from the second add up to the final value.
    for (const bool submit : {true, false}) {
        SCOPED_TRACE(submit ? "and submit" : "only type");
        frames.clear();
        world.clearPostedEvents();
        // A search field is submitted as grounded; a plan may also leave Return out.
        if (submit)
            say(QStringLiteral("在搜尋欄輸入天氣並送出"));
        else
            execute(WindowVoiceAction::TypeText{0.8, 55.0 / 700, std::nullopt, QStringLiteral("晴天"), false});
        EXPECT_EQ(states(), submit ? list({"thinking", "acting", "done"}) : list({"acting", "done"}));
        const auto sent = framesOf("voiceStatus");
        // A spoken command's first frame is sent before the field is known and has no position, so
        // it is skipped. A plan executed directly starts with acting, which has one.
        for (size_t i = submit ? 1 : 0; i < sent.size(); ++i) {
            EXPECT_DOUBLE_EQ(*sent[i].x, 0.8);
            EXPECT_DOUBLE_EQ(*sent[i].y, 55.0 / 700);
        }

        std::vector<sim::PostedEvent> steps;
        // Presses alone mark the steps; releases and other events are left out, so the indices
        // below are click, paste, Return.
        for (const auto &p : world.postedEvents())
            if (p.event.type == SyntheticEventType::leftMouseDown || p.event.type == SyntheticEventType::keyDown)
                steps.push_back(p);
        ASSERT_EQ(steps.size(), submit ? 3u : 2u);
        EXPECT_EQ(steps[0].event.type, SyntheticEventType::leftMouseDown);
        EXPECT_EQ(steps[0].event.location, searchPoint);
        EXPECT_EQ(steps[1].event.keyCode, kKeyV);
        EXPECT_TRUE(steps[1].event.flags & eventflags::command);
        EXPECT_GE(steps[1].atMs - steps[0].atMs, 25) << "the field gets its moment to take the focus";
        if (submit) {
            EXPECT_EQ(steps[2].event.keyCode, kKeyReturn);
            // Return must not carry over the Command flag from the paste.
            EXPECT_EQ(steps[2].event.flags, 0u);
        }
    }
    EXPECT_EQ(searchText(), QStringLiteral("天氣晴天"));
}

TEST_F(ExecuteTest, TheStepThatFailsDecidesAndNothingFollowsIt) {
    const QString fieldTap = QStringLiteral("無法點選輸入欄位");
    const QString failure = QStringLiteral("執行失敗，請改用手動操作");
    struct Case {
        const char *name;
        // Called after the controller has been rebuilt, because the overrides it sets belong to
        // that one controller.
        std::function<void()> arrange;
        const char *state;
        QString summary;
        int pastes;
        int returns;
    };
    const std::vector<Case> cases = {
        {"the field tap cannot be made",
         [this] { controller->syntheticClickPoster = [](QPointF, int, quint32) { return false; }; }, "error", fieldTap,
         0, 0},
        {"a protected window comes over the field while the window is brought forward",
         [this] {
             // The window appears during activation, after the acting frame, so an earlier check
             // cannot have seen it. Its rectangle spans x 800 to 1100 and y 120 to 220 and so
             // covers the field's point (900, 155).
             controller->windowActivatorOverride = [this](qint32, quint32) -> QCoro::Task<bool> {
                 addProtectedWindow(QRectF(800, 120, 300, 100));
                 co_return true;
             };
         },
         "refused", kSafety, 0, 0},
        {"the paste cannot be made: no Return",
         [this] { controller->syntheticTypingCommandVPoster = [](qint32, quint32) { return false; }; }, "error",
         failure, 0, 0},
        {"Return cannot be made after the paste",
         [this] {
             // Fails the Return alone: the paste goes through a poster of its own, so one paste is
             // still counted.
             controller->syntheticShortcutKeyPoster = [](qint32, quint16, quint64, bool, quint32) { return false; };
         },
         "error", failure, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller carries none of the previous case's overrides. The pipeline refers to
        // its controller, so it has to be made anew as well.
        rebuild(home.path(QStringLiteral("data")));
        pipeline = std::make_shared<WindowVoicePipeline>(*controller);
        controller->voicePipeline = pipeline;
        ASSERT_EQ(open(3001).type, QStringLiteral("opened"));
        frames.clear();
        world.clearPostedEvents();
        c.arrange();
        say(QStringLiteral("在搜尋欄輸入天氣並送出"));
        const auto sent = framesOf("voiceStatus");
        ASSERT_EQ(states(), list({"thinking", "acting", c.state}));
        EXPECT_EQ(sent.back(), WindowController::voiceStatusFrame(3001, QLatin1String(c.state), c.summary));
        EXPECT_EQ(int(posted(SyntheticEventType::keyDown, kKeyV).size()), c.pastes);
        EXPECT_EQ(int(posted(SyntheticEventType::keyDown, kKeyReturn).size()), c.returns);
        // The simulated world survives the rebuild, so a protected window left here would refuse
        // the next case too soon.
        if (world.window(4001)) {
            world.removeWindow(4001);
            world.quitApp(401);
        }
    }
}

TEST_F(ExecuteTest, ACancelDuringThePauseBeforeThePasteEndsWithoutAnotherFrame) {
    start(QStringLiteral("在搜尋欄輸入天氣並送出"));
    ASSERT_EQ(posted(SyntheticEventType::leftMouseDown).size(), 1u);
    // Proves that the command is waiting in the pause after the click, so the cancel lands between
    // click and paste.
    ASSERT_EQ(clock.requested().back(), 25ms);
    controller->cancelVoiceCommand();
    finish();
    EXPECT_EQ(states(), list({"thinking", "acting"}));
    EXPECT_TRUE(posted(SyntheticEventType::keyDown).empty());
    EXPECT_EQ(searchText(), QString());
}

TEST_F(ExecuteTest, ACancelOrATeardownWhileTheWindowComesForwardEndsWithoutAnotherFrame) {
    for (const bool teardown : {false, true}) {
        SCOPED_TRACE(teardown ? "teardown" : "cancel");
        ASSERT_EQ(open(3001).type, QStringLiteral("opened"));
        frames.clear();
        world.clearPostedEvents();
        // Mail in front; Text comes forward only after a while.
        world.activateNow(302);
        // The delay keeps the tap waiting for activation, which opens the gap in which the command
        // is ended.
        world.setActivationDelay(301, 60);
        start(QStringLiteral("點確定"));
        ASSERT_GT(clock.sleepers(), 0) << "the tap waits for the window";
        if (teardown)
            controller->restoreAll(QStringLiteral("close"));
        else
            controller->cancelVoiceCommand();
        finish();
        // Both endings leave just the thinking and acting frames. The teardown adds its own
        // restored frame, but no voice status for the command it cut off.
        EXPECT_EQ(frameTypes(),
                  teardown ? (std::vector<QString>{QStringLiteral("voiceStatus"), QStringLiteral("voiceStatus"),
                                                   QStringLiteral("restored")})
                           : (std::vector<QString>{QStringLiteral("voiceStatus"), QStringLiteral("voiceStatus")}));
        EXPECT_EQ(states(), list({"thinking", "acting"}));
        EXPECT_TRUE(posted(SyntheticEventType::leftMouseDown).empty());
        world.setActivationDelay(301, 0);
    }
}

// The hub's controller lives as long as the process, but one freed while a command waits
// must leave the waiting command nothing to come back to.
TEST_F(ExecuteTest, AControllerGoneWhileTheWindowComesForwardEndsTheCommandUntouched) {
    world.activateNow(302);
    world.setActivationDelay(301, 60);
    start(QStringLiteral("點確定"));
    ASSERT_GT(clock.sleepers(), 0) << "the tap waits for the window";
    controller.reset();
    // Moves the clock 20 times 15 ms, 300 ms in all, without touching the freed controller, so a
    // sleeper still pending gets its chance to resume.
    for (int i = 0; i < 20; ++i) {
        spin(1);
        clock.advance(15ms);
    }
    EXPECT_EQ(states(), list({"thinking", "acting"}));
    EXPECT_TRUE(posted(SyntheticEventType::leftMouseDown).empty());
    EXPECT_EQ(clock.sleepers(), 0);
    // Gives the fixture a live controller again for whatever runs after the test body.
    rebuild(std::nullopt);
}

TEST_F(ExecuteTest, ATapUnderAProtectedWindowIsRefusedBeforeAnyEvent) {
    // Covers OK's centre (1000, 750) before the command starts. The refusal therefore comes
    // without an acting frame, unlike a window that appears during activation.
    addProtectedWindow(QRectF(900, 700, 300, 200));
    say(QStringLiteral("點確定"));
    EXPECT_EQ(framesOf("voiceStatus").back(),
              WindowController::voiceStatusFrame(3001, QStringLiteral("refused"), kSafety));
    EXPECT_EQ(states(), list({"thinking", "refused"}));
    EXPECT_TRUE(world.postedEvents().empty());
}

TEST_F(ExecuteTest, FractionsOutsideTheWindowLandOnItsEdge) {
    // The point is clamped to the window: 1.4 becomes the right edge, 100 + 1000 = 1100, and -0.2
    // the top edge, 100. The frames still report the fractions as the plan gave them.
    execute(WindowVoiceAction::Tap{1.4, -0.2, {}});
    ASSERT_EQ(posted(SyntheticEventType::leftMouseDown).size(), 1u);
    EXPECT_EQ(posted(SyntheticEventType::leftMouseDown)[0].event.location, QPointF(1100, 100));
    EXPECT_EQ(framesOf("voiceStatus").front().x, 1.4);
    EXPECT_EQ(framesOf("voiceStatus").front().y, -0.2);
}
