// A voice command's way in: the gates in their order with their texts, the echo, and the
// one voice task, its start, its cancellation and its handle. The pipeline here only
// records what it was given and waits until it is stopped or let go.

#include "ControllerRig.h"

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

// Stands in for the skydive bridge and counts its stops. The tests read the count to tell how many
// cancellations took place, because every command and every bare cancel adds one.
struct CountingSkydive final : SkydiveControlling {
    int stops = 0;
    void emergencyStop() override { ++stops; }
};

// Waits one second on the manual clock, or until stopped, for every command.
class RecordingPipeline final : public VoicePipeline {
public:
    // Keeps a reference to the clock, so the clock has to outlive every coroutine still waiting in
    // it.
    explicit RecordingPipeline(Clock &clock) : clock_(clock) {}
    struct Call {
        QString command;
        quint32 windowId;
        qint32 pid;
        QRectF fallbackFrame;
        std::stop_token stop;
        // Set once the wait is over, whether the second ran out or a stop cut it short. To tell
        // the two apart, look at the stop token as well.
        bool finished = false;
    };
    std::vector<std::shared_ptr<Call>> calls;

    QCoro::Task<void> runVoicePipeline(QString command, quint32 windowId, qint32 pid, QRectF fallbackFrame,
                                       std::stop_token stop) override {
        // Shared between the list and the coroutine. A test may clear the list while a command is
        // still waiting, and the coroutine then writes its finished flag into a record that still
        // exists.
        auto call = std::make_shared<Call>(Call{command, windowId, pid, fallbackFrame, stop});
        calls.push_back(call);
        co_await clock_.sleep(1s, stop);
        call->finished = true;
    }

private:
    Clock &clock_;
};

// Starts every test with window 3001 open and no voice command running. The skydive counter and
// the recording pipeline are handed to the controller before the window opens, and the traces of
// opening are wiped afterwards, so frames and stops seen in a test come from that test alone.
class VoiceEntryTest : public ControllerRig {
protected:
    void SetUp() override {
        ControllerRig::SetUp();
        controller->skydiveBridge = skydive;
        controller->voicePipeline = pipeline;
        addOrdinaryDesktop();
        // Without this session most tests below would stop at the window gate and say nothing
        // about the later steps.
        ASSERT_EQ(open(3001).type, QStringLiteral("opened"));
        frames.clear();
        skydive->stops = 0;  // opening stopped it once
    }
    void TearDown() override {
        // A command still waiting wakes and ends.
        controller->cancelVoiceCommand();
        // Cancelling only requests the stop. The waiting coroutine needs these turns to resume and
        // finish before the rig is taken down.
        spin(5);
        ControllerRig::TearDown();
    }
    // Both fields are optional because a phone may leave either out, and the gates must cope with
    // that.
    static WindowClientFrame command(std::optional<quint32> windowId, std::optional<QString> text) {
        WindowClientFrame f;
        f.type = QStringLiteral("voiceCommand");
        f.windowId = windowId;
        f.text = std::move(text);
        return f;
    }
    // Builds the expected frame with the controller's own function, so these tests check the
    // window, state and text chosen, not the layout of the frame.
    static WindowServerFrame status(std::optional<quint32> windowId, const char *state, const QString &summary) {
        return WindowController::voiceStatusFrame(windowId, QLatin1String(state), summary);
    }
    std::shared_ptr<CountingSkydive> skydive = std::make_shared<CountingSkydive>();
    std::shared_ptr<RecordingPipeline> pipeline = std::make_shared<RecordingPipeline>(clock);
};

const QString kSafety = QStringLiteral("安全保護：不能用 AI 語音代按「通過」、密碼或系統授權");

}  // namespace

// The gates run in this order: read-only, pause, window, text, forbidden action. A row that breaks
// several rules shows which gate comes first: window 42 without text, while paused, gets the pause
// answer and not the one for a wrong window or missing text. Each refusal repeats the window id
// the phone sent, even an absent one, and not the id of the open session.
TEST_F(VoiceEntryTest, EachGateAnswersWithItsOwnFrameAndStartsNothing) {
    struct Case {
        const char *name;
        bool accessibility;
        bool paused;
        std::optional<quint32> windowId;
        std::optional<QString> text;
        std::optional<WindowServerFrame> want;  // none: accepted
    };
    const QString readOnly = QStringLiteral("目前為「只能看」模式，請先在 Mac 開啟輔助使用權限");
    const QString paused = QStringLiteral("Mac 目前有人在使用，已暫停手機語音操作");
    const QString noWindow = QStringLiteral("目前沒有開啟對應的視窗");
    const QString empty = QStringLiteral("沒有收到語音內容");
    const std::vector<Case> cases = {
        {"read-only wins over the pause", false, true, 3001, QStringLiteral("點確定"),
         status(3001, "refused", readOnly)},
        {"read-only keeps the phone's absent window", false, false, std::nullopt, QStringLiteral("點確定"),
         status(std::nullopt, "refused", readOnly)},
        {"paused", true, true, 3001, QStringLiteral("點確定"), status(3001, "refused", paused)},
        {"paused keeps the phone's window", true, true, 42, std::nullopt, status(42, "refused", paused)},
        {"no window in the frame", true, false, std::nullopt, QStringLiteral("點確定"),
         status(std::nullopt, "error", noWindow)},
        {"another window", true, false, 3002, QStringLiteral("點確定"), status(3002, "error", noWindow)},
        {"no text", true, false, 3001, std::nullopt, status(3001, "error", empty)},
        {"only blanks", true, false, 3001, QStringLiteral(" \n\t "), status(3001, "error", empty)},
        {"a forbidden action", true, false, 3001, QStringLiteral("按通過"), status(3001, "refused", kSafety)},
        {"accepted", true, false, 3001, QStringLiteral("  點確定\n"), std::nullopt},
    };
    // All rows share one controller, so each sets both switches itself. The accepted row comes
    // last because it is the only one that leaves a task running.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        frames.clear();
        pipeline->calls.clear();
        world.accessibility = c.accessibility;
        controller->stateMachine.pausedByMac = c.paused;
        const auto handle = controller->handleVoiceCommand(command(c.windowId, c.text));
        spin(5);
        if (c.want) {
            // Comparing the whole list also proves that nothing else was sent, such as a
            // "thinking" frame ahead of the refusal.
            EXPECT_EQ(frames, std::vector<WindowServerFrame>{*c.want});
            EXPECT_FALSE(handle);
            EXPECT_FALSE(controller->voiceTask);
            EXPECT_TRUE(pipeline->calls.empty());
        } else {
            EXPECT_EQ(frames,
                      std::vector<WindowServerFrame>{status(3001, "thinking", QStringLiteral("正在理解你的指令…"))});
            ASSERT_TRUE(handle);
            EXPECT_TRUE(controller->voiceTask);
            ASSERT_EQ(pipeline->calls.size(), 1u);
            // The text was sent with two leading blanks and a line break; the pipeline gets it
            // trimmed.
            EXPECT_EQ(pipeline->calls[0]->command, QStringLiteral("點確定"));
        }
    }
}

TEST_F(VoiceEntryTest, WithoutASessionTheWindowGateRefuses) {
    controller->restoreAll(QStringLiteral("close"));
    // Ending the session may send frames of its own, which would hide the single answer checked
    // below.
    frames.clear();
    // The id is the one that was open a moment ago. The gate goes by the current session, so a
    // phone that has not yet noticed the closing gets the ordinary error.
    EXPECT_FALSE(controller->handleVoiceCommand(command(3001, QStringLiteral("點確定"))));
    EXPECT_EQ(frames, std::vector<WindowServerFrame>{status(3001, "error", QStringLiteral("目前沒有開啟對應的視窗"))});
}

// The window is checked again at the time of the command, since its title and application can
// change after it was opened. The session is closed before the voice answer goes out, yet that
// answer is the safety refusal and not the text for a missing window.
TEST_F(VoiceEntryTest, AWindowTurnedProtectedEndsTheSessionFirstThenRefuses) {
    controller->liveWindowTitleProvider = [](qint32, quint32) -> std::optional<QString> {
        return QStringLiteral("1Password");
    };
    controller->activeWindowMeta->bundleId = QStringLiteral("com.1password.1password");
    EXPECT_FALSE(controller->handleVoiceCommand(command(3001, QStringLiteral("點確定"))));
    ASSERT_EQ(frameTypes(),
              (std::vector<QString>{QStringLiteral("error"), QStringLiteral("state"), QStringLiteral("voiceStatus")}));
    EXPECT_EQ(frames[0].code, QStringLiteral("blocked_window"));
    EXPECT_EQ(frames[2], status(3001, "refused", kSafety));
    EXPECT_FALSE(controller->stateMachine.activeWindowId);
}

TEST_F(VoiceEntryTest, TheTaskGetsTheSavedWindowAndStartsOnALaterTurn) {
    // A copy, because the command itself changes the stored entry's last activity time.
    const SavedWindowGeometry saved = controller->stateMachine.saved.at(3001);
    // Moves the clock away from the time of opening; otherwise the activity check below would pass
    // even if the command never renewed the time.
    clock.advance(30s);
    controller->handleVoiceCommand(command(3001, QStringLiteral("往下滑")));
    EXPECT_TRUE(pipeline->calls.empty()) << "the bridge's message is done before the command runs";
    EXPECT_EQ(controller->stateMachine.saved.at(3001).lastActivityAt, clock.monotonicMs());
    spin(5);
    ASSERT_EQ(pipeline->calls.size(), 1u);
    EXPECT_EQ(pipeline->calls[0]->windowId, 3001u);
    EXPECT_EQ(pipeline->calls[0]->pid, saved.pid);
    EXPECT_EQ(pipeline->calls[0]->fallbackFrame, saved.originalFrame);

    // Finished, the task gives its handle up.
    clock.advance(1s);
    spin(5);
    EXPECT_TRUE(pipeline->calls[0]->finished);
    EXPECT_FALSE(controller->voiceTask);
}

// The echo is a pair, the input number and its send time, and a numbered command replaces both.
// Number 7 arrives without a time, so the 33 left from before must not be sent along with it.
TEST_F(VoiceEntryTest, AnInputSeqIsEchoedByTheNextFrameWithoutASendTimeUnlessGiven) {
    controller->pendingEchoInputSeq = 3;
    controller->pendingEchoSentAtMs = 33;
    controller->handleVoiceCommand(command(3001, QStringLiteral("往下滑")));
    EXPECT_EQ(controller->pendingEchoInputSeq, 3) << "a command without inputSeq leaves the echo alone";
    EXPECT_EQ(controller->pendingEchoSentAtMs, 33);

    auto frame = command(3001, QStringLiteral("往下滑"));
    frame.inputSeq = 7;
    controller->handleVoiceCommand(frame);
    // The echo travels on the next picture, so a captured sample is needed before it can be seen.
    desktop.simCapture().deliverSample(3001, QImage(QSize(320, 240), QImage::Format_ARGB32));
    ASSERT_TRUE(eventually([&] { return !framesOf("frame").empty(); }));
    EXPECT_EQ(framesOf("frame")[0].echoInputSeq, 7);
    EXPECT_FALSE(framesOf("frame")[0].echoSentAtMs);

    frame.inputSeq = 8;
    frame.sentAtMs = 1234;
    controller->handleVoiceCommand(frame);
    EXPECT_EQ(controller->pendingEchoInputSeq, 8);
    EXPECT_EQ(controller->pendingEchoSentAtMs, 1234);
}

TEST_F(VoiceEntryTest, ANewerCommandCancelsTheRunningOneAndKeepsItsOwnHandle) {
    const auto first = controller->handleVoiceCommand(command(3001, QStringLiteral("往下滑")));
    spin(5);
    // Read after the first command has started, so the difference below belongs to the second
    // command alone.
    const quint64 generation = controller->voiceTaskGeneration;
    const auto second = controller->handleVoiceCommand(command(3001, QStringLiteral("往上滑")));
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->isCancelled());
    EXPECT_FALSE(second->isCancelled());
    EXPECT_EQ(controller->voiceTaskGeneration, generation + 2) << "the cancel and the new command";
    // One stop for each of the two commands: the first cancels too, although nothing was running
    // then.
    EXPECT_EQ(skydive->stops, 2);
    spin(5);
    ASSERT_EQ(pipeline->calls.size(), 2u);
    EXPECT_TRUE(pipeline->calls[0]->stop.stop_requested());

    // The first task ends (its wait was cut short) and leaves the second's handle alone.
    EXPECT_TRUE(pipeline->calls[0]->finished);
    // A task that ends clears the handle only while the handle is still its own. If the first one
    // cleared it regardless, the second command would run on with no handle left to cancel it by.
    EXPECT_TRUE(controller->voiceTask && *controller->voiceTask == *second);

    // A third command that is refused still cancels the second.
    controller->stateMachine.pausedByMac = true;
    EXPECT_FALSE(controller->handleVoiceCommand(command(3001, QStringLiteral("往下滑"))));
    EXPECT_TRUE(second->isCancelled());
    EXPECT_FALSE(controller->voiceTask);
}

// The generation moves and skydive stops even without a task, and the phone is sent nothing about
// it.
TEST_F(VoiceEntryTest, ACancelWithNothingRunningStillCountsAndStopsSkydive) {
    const quint64 generation = controller->voiceTaskGeneration;
    controller->cancelVoiceCommand();
    EXPECT_EQ(controller->voiceTaskGeneration, generation + 1);
    EXPECT_EQ(skydive->stops, 1);
    EXPECT_TRUE(frames.empty());
}

TEST_F(VoiceEntryTest, ACommandCancelledBeforeItsTaskBeganStartsStopped) {
    // No turn of the event loop passes between this call and the cancel, so the task exists but
    // its body has not begun.
    const auto handle = controller->handleVoiceCommand(command(3001, QStringLiteral("往下滑")));
    controller->cancelVoiceCommand();
    spin(5);
    // Cancelling does not keep the pipeline from being called; it is the stop token that tells it
    // to end. A pipeline therefore has to look at the token before it acts.
    ASSERT_EQ(pipeline->calls.size(), 1u);
    EXPECT_TRUE(pipeline->calls[0]->stop.stop_requested()) << "it starts already stopped and ends at its first check";
    EXPECT_TRUE(handle->isCancelled());
}
