// The voice pipeline handing a command to Skydive on the simulated desktop with Skydive
// installed and set up: the command reaches Skydive's launcher field and is submitted, the
// privacy watch reports its end or stops Skydive for a password manager, and a hand-off
// that cannot go on leaves the command to the vision cascade.

#include "controller/ControllerRig.h"
#include "voice/SkydiveBridge.h"
#include "voice/WindowVoicePipeline.h"

#include <QFile>

#include <cctype>

using namespace kd;
using namespace kd::sim;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

constexpr quint32 safariWindow = 2002;
const QString kHandingOver = QStringLiteral("thinking 正在交給 Skydive…");
// Sent for a forbidden or secure element in the window, before the hand-off is announced. The
// refusals during and after the hand-off have their own wording.
const QString kSafety = QStringLiteral("安全保護：不能用 AI 語音代按「通過」、密碼或系統授權");
const QString kNothing = QStringLiteral("找不到可執行的操作，請直接點選或換個說法");

// Declared early because tests above its definition call it. The unnamed namespace further down is
// the same one, so both name one function.
void showPasswordManager(SimWorld &world);

// Loads the Skydive scenario into the world and joins a pipeline and a bridge to the controller. A
// command then runs on the test clock: say drives it to the end of its task, while the privacy
// watch goes on afterwards and moves only when wait advances the time. Results are read from the
// frames, the world's reaction log and the posted Escape keys.
class SkydivePipelineTest : public ControllerRig {
protected:
    void SetUp() override {
        ControllerRig::SetUp();
        QFile f(sourcePath(QStringLiteral("resources/scenarios/skydive.json")));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        SimScenario::parse(f.readAll()).applyTo(world);
        pipeline = std::make_shared<WindowVoicePipeline>(*controller);
        // A command Skydive does not take ends in a cascade that never runs a real tool.
        pipeline->voiceCascadePlanners = WindowVoiceCascadeStages{};
        controller->voicePipeline = pipeline;
        // Shares the fixture's clock, so the bridge's waits and the privacy watch pass only as a
        // test advances it.
        bridge = std::make_shared<SkydiveBridge>(desktop, clock);
        controller->skydiveBridge = bridge;
        ASSERT_EQ(open(safariWindow).type, QStringLiteral("opened"));
        // Drops the frames from opening the window, so that a test looks only at what its command
        // sends.
        frames.clear();
    }
    void TearDown() override {
        // The watch outlives the command's task, so it is ended, and given a few turns to unwind,
        // while the controller and the world still exist.
        controller->cancelVoiceCommand();
        spin(5);
        ControllerRig::TearDown();
    }

    void say(const QString &text) {
        WindowClientFrame f;
        f.type = QStringLiteral("voiceCommand");
        f.windowId = safariWindow;
        f.text = text;
        controller->handleVoiceCommand(f);
        // Time moves in steps of 5 ms and only while something sleeps, so 2000 turns cover at most
        // 10 s of test time. The limit turns a command that never ends into a failure instead of a
        // hang.
        for (int turns = 0; controller->voiceTask && turns < 2000; ++turns) {
            spin(1);
            if (clock.sleepers() > 0) clock.advance(5ms);
        }
        ASSERT_FALSE(controller->voiceTask);
    }
    void wait(std::chrono::milliseconds d) {
        clock.advance(d);
        // Advancing the clock only makes sleepers due; the turns let them run and send their
        // frames.
        spin(5);
    }
    // The frames after the first "thinking", as "state summary".
    std::vector<QString> told() const {
        std::vector<QString> out;
        const auto sent = framesOf("voiceStatus");
        // Skips the first frame and copes with an empty list. The window is checked here so that
        // each test using the summaries checks it too.
        for (size_t i = 1; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].windowId, safariWindow);
            out.push_back(*sent[i].voiceState + QLatin1Char(' ') + *sent[i].summary);
        }
        return out;
    }
    std::vector<SimReactionKind> skydiveReactions() const {
        std::vector<SimReactionKind> out;
        for (const SimReactionRecord &r : world.reactionLog) out.push_back(r.kind);
        return out;
    }
    int escapes() const {
        int n = 0;
        for (const PostedEvent &p : world.postedEvents())
            n += p.event.type == SyntheticEventType::keyDown && p.event.keyCode == SkydiveBridge::escapeKey;
        return n;
    }
    std::shared_ptr<WindowVoicePipeline> pipeline;
    std::shared_ptr<SkydiveBridge> bridge;
};

}  // namespace

TEST_F(SkydivePipelineTest, ACommandReachesSkydivesFieldAndTheWatchReportsItsEnd) {
    say(QStringLiteral("打開設定"));
    EXPECT_EQ(told(), (std::vector<QString>{kHandingOver, QStringLiteral("acting 已交給 Skydive 執行：打開設定")}));
    ASSERT_EQ(skydiveReactions(), (std::vector<SimReactionKind>{SimReactionKind::open, SimReactionKind::submit}));
    EXPECT_EQ(world.reactionLog.back().text, QStringLiteral("在 Safari 目前視窗：打開設定"));

    // Brackets the end of the watch: nothing new after 24.9 s, the done frame by 25.1 s.
    wait(24'900ms);
    EXPECT_EQ(told().size(), 2u);
    wait(200ms);
    EXPECT_EQ(told().back(), QStringLiteral("done Skydive 執行完成"));
    // A watch that runs out leaves Skydive alone; Escape is posted only to stop it.
    EXPECT_EQ(escapes(), 0);
}

TEST_F(SkydivePipelineTest, SkydiveIsToldTheApplicationByItsListedNameElseTheSavedOneElseADefault) {
    const struct {
        const char *name;
        bool listed;         // the session window's list row is there
        const char *listedName;
        const char *savedName;
        QString prompt;
    } cases[] = {
        {"the list row", true, "Safari", "Safari 瀏覽器", QStringLiteral("在 Safari 目前視窗：打開設定")},
        {"no list row", false, "Safari", "Safari 瀏覽器", QStringLiteral("在 Safari 瀏覽器 目前視窗：打開設定")},
        {"a row without a name", true, "", "Safari 瀏覽器", QStringLiteral("在 Safari 瀏覽器 目前視窗：打開設定")},
        {"no name anywhere", false, "", "", QStringLiteral("在 目前 App 目前視窗：打開設定")},
    };
    // The whole row is kept, because a case may remove it or blank its name, and each case starts
    // from it again.
    const auto row = controller->activeWindowMeta;
    ASSERT_TRUE(row);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        world.reactionLog.clear();
        controller->activeWindowMeta = row;
        // The name is written while the row is surely there; removing the row comes after, for the
        // cases that have none.
        controller->activeWindowMeta->appName = QString::fromUtf8(c.listedName);
        if (!c.listed) controller->activeWindowMeta.reset();
        controller->stateMachine.saved.at(safariWindow).appName = QString::fromUtf8(c.savedName);
        say(QStringLiteral("打開設定"));
        ASSERT_FALSE(world.reactionLog.empty());
        EXPECT_EQ(world.reactionLog.back().kind, SimReactionKind::submit);
        EXPECT_EQ(world.reactionLog.back().text, c.prompt);
    }
}

TEST_F(SkydivePipelineTest, APasswordManagerDuringTheWatchStopsSkydive) {
    say(QStringLiteral("打開設定"));
    ASSERT_EQ(told().size(), 2u);
    // Lets the watch run first, so the password manager appears in the middle of it and not during
    // the hand-off.
    wait(3s);
    showPasswordManager(world);
    wait(150ms);
    EXPECT_EQ(told().back(), QStringLiteral("refused 安全保護：偵測到敏感視窗，已立即中止 Skydive"));
    EXPECT_EQ(escapes(), 2);
    // Goes past the 25 s mark at which a watch would normally report done.
    wait(30s);
    EXPECT_EQ(told().size(), 3u) << "no end of watch follows the stop";
}

TEST_F(SkydivePipelineTest, ACancelAfterTheHandOffEndsTheWatchSilently) {
    say(QStringLiteral("打開設定"));
    ASSERT_EQ(told().size(), 2u);
    controller->cancelVoiceCommand();
    // Checked without turning the event loop, so the Escapes must be posted within the cancel call
    // itself.
    EXPECT_EQ(escapes(), 2);
    // With the watch over, a sensitive window must no longer produce a refusal.
    showPasswordManager(world);
    wait(30s);
    EXPECT_EQ(told().size(), 2u);
}

TEST_F(SkydivePipelineTest, TheDesktopsUserTakingOverDuringTheSummonStopsSkydiveWithoutAWord) {
    WindowClientFrame f;
    f.type = QStringLiteral("voiceCommand");
    f.windowId = safariWindow;
    f.text = QStringLiteral("打開設定");
    controller->handleVoiceCommand(f);
    // Turns the loop without moving the clock and stops at the first reaction, the launcher
    // opening. The command is then still short of submitting its text.
    for (int turns = 0; world.reactionLog.empty() && turns < 200; ++turns) spin(1);
    ASSERT_EQ(skydiveReactions(), std::vector<SimReactionKind>{SimReactionKind::open});
    // The pause alone, without the cancel a takeover also makes: the pipeline's own check
    // after the hand-off stops Skydive.
    controller->stateMachine.pausedByMac = true;
    for (int turns = 0; controller->voiceTask && turns < 2000; ++turns) {
        spin(1);
        if (clock.sleepers() > 0) clock.advance(5ms);
    }
    EXPECT_EQ(told(), std::vector<QString>{kHandingOver});
    EXPECT_EQ(escapes(), 2);
    controller->stateMachine.pausedByMac = false;
}

namespace {

// Holds one desktop change and its expected outcome. The change is a function of the world and the
// controller because the table is built before a fixture exists.
struct LeftCase {
    const char *name;
    std::function<void(SimWorld &, WindowController &)> setUp;
    std::vector<QString> told;
    bool summoned;  // Skydive was started
};

void showPasswordManager(SimWorld &world) {
    SimWindow w;
    w.number = 2041;
    w.pid = 204;
    w.title = QStringLiteral("1Password");
    w.bounds = QRectF(900, 420, 640, 400);
    world.addWindow(w, true);
}

const LeftCase leftCases[] = {
    {"not set up",
     [](SimWorld &w, WindowController &) {
         // This setting alone keeps Skydive from being tried: no handing-over frame is sent, and
         // the empty cascade ends in the error.
         w.settingsDomains[SkydiveBridge::bundleId][SkydiveBridge::onboardingKey] = QStringLiteral("Complete");
     },
     {QStringLiteral("error ") + kNothing}, false},
    {"a forbidden element in the window",
     [](SimWorld &w, WindowController &) {
         SimElementSpec field;
         field.role = QStringLiteral("AXTextField");
         // The element has no title, so the placeholder by itself is enough to refuse.
         field.placeholder = QStringLiteral("輸入密碼");
         field.frame = QRectF(200, 300, 300, 28);
         w.addElement(w.windowElement(safariWindow), field);
     },
     {QStringLiteral("refused ") + kSafety}, false},
    {"a secure field in focus outside the window's elements",
     [](SimWorld &, WindowController &c) {
         // The field is reported as focused but is not among the window's elements, so the focus
         // has to be asked for separately.
         c.axFocusedElementProvider = [](qint32) {
             AXWindowCandidate field;
             field.role = QStringLiteral("AXTextField");
             field.isSecure = true;
             return std::optional(field);
         };
     },
     {QStringLiteral("refused ") + kSafety}, false},
    {"a password manager on screen", [](SimWorld &w, WindowController &) { showPasswordManager(w); },
     {kHandingOver, QStringLiteral("refused 安全保護：畫面上有敏感視窗，暫停呼叫 Skydive")}, false},
    {"a launcher key no event can carry",
     [](SimWorld &w, WindowController &) {
         // 65585 is above 65535, the largest 16-bit key code; cut to 16 bits it would become 49, a
         // different key. Skydive is already started when this shows, hence summoned is true while
         // its launcher gets nothing.
         w.settingsDomains[SkydiveBridge::bundleId][SkydiveBridge::shortcutKey] =
             QStringLiteral(R"({"carbonKeyCode":65585,"carbonModifiers":4096})");
     },
     {kHandingOver, QStringLiteral("error ") + kNothing}, true},
};

// Found by argument-dependent lookup, so it must stay in LeftCase's namespace. Without it
// GoogleTest would print the parameter as raw bytes.
void PrintTo(const LeftCase &c, std::ostream *os) { *os << c.name; }

class SkydiveLeftTest : public SkydivePipelineTest, public ::testing::WithParamInterface<LeftCase> {};

}  // namespace

TEST_P(SkydiveLeftTest, WhatSkydiveCannotTakeIsRefusedOrLeftToTheCascade) {
    const LeftCase &c = GetParam();
    // Applied after SetUp, with the session window already open, so only the command itself meets
    // the changed desktop.
    c.setUp(world, *controller);
    say(QStringLiteral("打開設定"));
    const auto got = told();
    EXPECT_EQ(got, c.told) << QStringList(got.begin(), got.end()).join(" | ").toStdString();
    EXPECT_TRUE(world.reactionLog.empty()) << "nothing reached Skydive's launcher";
    EXPECT_EQ(world.app(300) != nullptr, c.summoned);
}

INSTANTIATE_TEST_SUITE_P(Cases, SkydiveLeftTest, ::testing::ValuesIn(leftCases),
                         [](const ::testing::TestParamInfo<LeftCase> &info) {
                             std::string name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique, so "not set up" becomes "notsetup".
                             // The cast is needed because isalnum is undefined for negative char
                             // values.
                             for (const char *p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });
