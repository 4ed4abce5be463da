// The window controller streaming a real X11 window: the capture's list is the desktop's,
// the frames it sends show the window and follow its changes, and an X server that goes
// away mid-stream ends the session with the stream error while the controller carries on.

#include "../fixtures/window/FixturePicture.h"
#include "base/Clock.h"
#include "base/WaitFor.h"
#include "controller/WindowController.h"
#include "platform/EmptyDesktop.h"
#include "platform/Places.h"
#include "platform/x11/X11Desktop.h"
#include "testkit/ImageDifference.h"
#include "testkit/TempHome.h"
#include "testkit/X11Session.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace kd;
using namespace kd::test;
using namespace kd::x11;
using namespace std::chrono_literals;

namespace {

// Decodes as UTF-8, so the Chinese title used below reaches the fixture and the comparison intact
// whatever the locale.
QString u(const char *s) { return QString::fromUtf8(s); }

// The frame carries its JPEG as base64 text. A frame with no data decodes to a null image rather
// than failing here.
QImage pictureOf(const WindowServerFrame &frame) {
    return QImage::fromData(QByteArray::fromBase64(frame.data.value_or(QString()).toLatin1()), "JPEG");
}

// The controller uses the desktop and the clock, so both are declared before it. `sent` is
// declared after it and would be destroyed first, while the controller's callback still points at
// it, which is why TearDown drops the controller explicitly.
struct X11CaptureControllerTest : ::testing::Test {
    TempHome home;
    X11Session session{home};
    EmptyDesktop none;
    std::unique_ptr<X11Desktop> desktop;
    RealClock clock;
    std::unique_ptr<WindowController> controller;
    std::vector<WindowServerFrame> sent;

    void SetUp() override {
        ASSERT_TRUE(session.ok());
        desktop = X11Desktop::open(none.workspace(), session.display());
        ASSERT_TRUE(desktop);
        controller = std::make_unique<WindowController>(home.path(u("data")), Places::privateTemp(), desktop.get(), clock);
        // Set before any window is opened, so the list holds the session's frames from the first
        // one on.
        controller->onServerFrame = [this](const WindowServerFrame &f) { sent.push_back(f); };
    }
    void TearDown() override {
        // Goes first, while the desktop, the clock and `sent` are all still alive for whatever
        // runs during the wait.
        controller.reset();
        // Work the controller left queued finds it gone and ends.
        waitUntil([] { return false; }, 100ms);
    }
    // Copies the matching frames in the order they were sent, so front() is the earliest of its
    // type.
    std::vector<WindowServerFrame> sentOf(const char *type) const {
        std::vector<WindowServerFrame> out;
        for (const auto &f : sent)
            if (f.type == u(type)) out.push_back(f);
        return out;
    }
};

TEST_F(X11CaptureControllerTest, TheCapturesWindowsAreTheDesktopsList) {
    auto app = session.launch({u("--title"), u("擷取 一"), u("--size"), u("320x240"), u("--at"), u("40,40")});
    ASSERT_TRUE(app);
    // The window list gives the reference that the capture's own list is compared with below.
    const auto listed = desktop->windowList().single(app->window());
    ASSERT_TRUE(listed && listed->size() == 1);
    const auto windows = awaitBlocking(desktop->capture().shareableWindows(), 30s);
    const auto it = std::find_if(windows.begin(), windows.end(), [&](const ShareableWindow &w) { return w.windowId == app->window(); });
    ASSERT_NE(it, windows.end());
    EXPECT_EQ(it->title, std::optional(u("擷取 一")));
    // Missing bounds become an empty rectangle, which cannot pass together with the size check on
    // the next line.
    EXPECT_EQ(it->frame, listed->front().bounds.value_or(QRectF()));
    EXPECT_EQ(it->frame.size(), QSizeF(320, 240));
    EXPECT_TRUE(it->onScreen);
    ASSERT_TRUE(it->owningApplication);
    EXPECT_EQ(it->owningApplication->pid, qint32(app->pid()));
}

TEST_F(X11CaptureControllerTest, FramesShowTheWindowAndFollowItsChanges) {
    const QSize size(320, 240);
    auto app = session.launch({u("--title"), u("picture"), u("--size"), u("320x240"), u("--at"), u("40,40")});
    ASSERT_TRUE(app);
    const auto opened = awaitBlocking(controller->openWindow(app->window(), std::nullopt, std::nullopt, 30, 0.62), 30s);
    ASSERT_TRUE(opened);
    // A refused open also answers with a frame, so the type is what tells success, and the code
    // and message explain a failure.
    ASSERT_EQ(opened->type, u("opened")) << opened->code.value_or(QString()).toStdString() << ": "
                                         << opened->message.value_or(QString()).toStdString();
    (void)awaitBlocking(controller->emitInitialSnapshotIfNeeded(app->window()), 30s);
    ASSERT_TRUE(waitUntil([&] { return !sentOf("frame").empty(); }, 10s));
    // Taken by value: sentOf returns a temporary vector, and a reference into it would dangle
    // after this line.
    const WindowServerFrame first = sentOf("frame").front();
    // The window's own pixels: on X11 a point is a pixel. The picture's one-pixel grid
    // lines are what the JPEG blurs most at that size.
    EXPECT_EQ(first.width, 320);
    EXPECT_EQ(first.height, 240);
    // JPEG loses detail, so the mean difference is bounded instead of asking for equal pixels.
    EXPECT_LT(meanDifference(fixturePicture(size), pictureOf(first)), 6.0);

    ASSERT_TRUE(app->command(u("fill 2080c0")));
    QImage blue(size, QImage::Format_RGB32);
    blue.fill(QColor(0x20, 0x80, 0xc0));
    // Frames of the old picture stay in the list, so any one blue frame is enough. A flat colour
    // survives JPEG better than the grid, hence the tighter bound of 3.
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto frames = sentOf("frame");
            return std::any_of(frames.begin(), frames.end(),
                               [&](const WindowServerFrame &f) { return meanDifference(blue, pictureOf(f)) < 3.0; });
        },
        10s));
    // A "restored" frame is how a session's end shows up, as in the next test; repainting must not
    // cause one.
    EXPECT_TRUE(sentOf("restored").empty());
}

TEST_F(X11CaptureControllerTest, AServerThatGoesAwayEndsTheSessionWithTheStreamError) {
    auto app = session.launch({u("--title"), u("picture"), u("--size"), u("320x240"), u("--at"), u("40,40")});
    ASSERT_TRUE(app);
    const auto opened = awaitBlocking(controller->openWindow(app->window(), std::nullopt, std::nullopt, 30, 0.62), 30s);
    ASSERT_TRUE(opened && opened->type == u("opened"));
    // SIGKILL leaves the server no chance to say goodbye, so the loss has to be noticed from the
    // connection itself.
    ASSERT_EQ(::kill(pid_t(session.server().pid()), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return !sentOf("restored").empty(); }, 10s));
    EXPECT_EQ(sentOf("restored").front().reason, std::optional(u("stream_error")));
    // With no active window left, the state machine is free for the next open.
    EXPECT_FALSE(controller->stateMachine.activeWindowId);
    // The controller carries on: the list answers (empty), an open answers with an error.
    EXPECT_TRUE(awaitBlocking(controller->listWindows(160, false), 30s).empty());
    const auto again = awaitBlocking(controller->openWindow(app->window(), std::nullopt, std::nullopt, 30, 0.62), 30s);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->type, u("error"));
}

}  // namespace
