// The simulated desktop: the shared scenario loads, and every facet behaves as the hub
// will rely on.

#include "base/WaitFor.h"
#include "platform/sim/SimDesktop.h"
#include "testkit/TempHome.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <mutex>

using namespace kd;
using namespace kd::sim;
using namespace std::chrono_literals;

namespace {

QString scenarioPath() { return test::sourcePath(QStringLiteral("resources/scenarios/desktop.json")); }

class SimDesktopTest : public ::testing::Test {
protected:
    ManualClock clock;
    std::unique_ptr<SimDesktop> desktop = SimDesktop::fromScenarioFile(scenarioPath(), clock);
    SimWorld &world = desktop->world();

    std::optional<WindowInfo> listed(quint32 number) {
        const auto all = desktop->windowList().all().value();
        for (const auto &w : all)
            if (w.number == number) return w;
        return std::nullopt;
    }
    // The front-most on-screen window of the normal layer.
    quint32 frontWindow() {
        const auto shown = desktop->windowList().onScreen().value();
        for (const auto &w : shown)
            if (w.layer == 0) return w.number;
        return 0;
    }
    AXElement named(const char *id) { return {world.elementNamed(QLatin1String(id))}; }
    std::optional<AXValue> read(AXElement e, const char *name) {
        return desktop->accessibility().attribute(e, QLatin1String(name));
    }
};

TEST_F(SimDesktopTest, ScenarioHasTheProtectedAndHiddenApplications) {
    const auto apps = desktop->runningApps().list();
    auto byBundle = [&](const char *id) {
        return std::find_if(apps.begin(), apps.end(), [&](const RunningApp &a) { return a.bundleId == QLatin1String(id); });
    };
    ASSERT_GE(apps.size(), 8u);
    EXPECT_NE(byBundle("com.1password.1password"), apps.end());
    EXPECT_NE(byBundle("com.apple.systempreferences"), apps.end());
    EXPECT_NE(byBundle("com.apple.SecurityAgent"), apps.end());
    ASSERT_NE(byBundle("net.kelpdrum.hub"), apps.end());
    EXPECT_EQ(byBundle("net.kelpdrum.hub")->policy, ActivationPolicy::accessory);
    EXPECT_EQ(world.hiddenApps, std::vector<QString>{QStringLiteral("Slack")});
    EXPECT_EQ(desktop->runningApps().ownBundleId(), QStringLiteral("net.kelpdrum.hub"));

    // The text editor is in front, with a text field, a secure field and focus in its body.
    EXPECT_EQ(desktop->runningApps().frontmostPid(), 201);
    EXPECT_EQ(frontWindow(), 2001u);
    EXPECT_EQ(world.text(named("editor.password").id, QLatin1String(ax::subrole)), QLatin1String(ax::secureTextFieldRole));
    EXPECT_EQ(world.focusedElement(201), named("editor.body").id);
    // The system dialog is there but not shown; the password manager has a status strip.
    EXPECT_FALSE(listed(2006)->onScreen);
    EXPECT_EQ(listed(2040)->layer, 25);
    EXPECT_EQ(desktop->simCapture().framesPerSecond(), 10);
}

TEST(SimScenario, RejectsBadFiles) {
    const struct {
        const char *json;
        const char *path;
    } cases[] = {
        {R"({"apps": [{"pid": 1, "name": "A", "windows": [{"number": 5, "bounds": {"x":0,"y":0,"width":1,"height":1}},
                                                            {"number": 5, "bounds": {"x":0,"y":0,"width":1,"height":1}}]}]})",
         "$.apps[0].windows[1].number"},
        {R"({"apps": [], "stacking": [7]})", "$.stacking[0]"},
        {R"({"apps": [{"pid": 1, "name": "A", "iconColor": "purpleish"}]})", "$.apps[0].iconColor"},
        {R"({"apps": [{"pid": "1", "name": "A"}]})", "$.apps[0].pid"},
        {R"({"apps": [{"pid": 1, "name": "A", "policy": "sometimes"}]})", "$.apps[0].policy"},
        {R"({"apps": [{"pid": 1, "name": "A", "windows": [{"number": 5, "bounds": {"x":0,"y":0,"width":1,"height":1},
            "elements": [{"role": "AXButton", "attributes": {"AXFoo": [1]}}]}]}]})",
         "$.apps[0].windows[0].elements[0].attributes.AXFoo"},
        {R"({"apps": [{"pid": 1, "name": "A", "windows": [{"number": 5, "bounds": {"x":0,"y":0,"width":1,"height":1},
            "caretBlinkMs": 0}]}]})",
         "$.apps[0].windows[0].caretBlinkMs"},
        {R"({"name": "no apps"})", "$.apps"},
        {R"({"apps": [)", "$"},
    };
    for (const auto &c : cases) {
        try {
            SimScenario::parse(c.json);
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const DecodeError &e) {
            EXPECT_EQ(e.path, QLatin1String(c.path)) << c.json << " -> " << e.problem.toStdString();
        }
    }
    EXPECT_THROW(SimScenario::fromFile(QStringLiteral("/nonexistent/desktop.json")), DecodeError);
}

// One pass over every facet, as the controller will use them.
TEST_F(SimDesktopTest, DrivesEveryFacet) {
    // Window list: the four queries, displays and the pointer.
    const auto all = desktop->windowList().all().value();
    const auto onScreen = desktop->windowList().onScreen().value();
    EXPECT_GT(all.size(), onScreen.size());  // hidden, backing and unshown windows are listed only in all()
    EXPECT_EQ(all.front().number, 2006u);    // the highest layer first, shown or not
    ASSERT_TRUE(listed(2011));
    EXPECT_FALSE(listed(2011)->onScreen);
    const auto editor = listed(2001).value();
    EXPECT_EQ(editor.ownerPid, 201);
    EXPECT_EQ(editor.ownerName, QStringLiteral("TextEdit"));
    EXPECT_EQ(editor.name, QStringLiteral("會議記錄.txt"));
    EXPECT_EQ(editor.bounds, QRectF(120, 90, 900, 640));
    world.raiseWindow(2004);  // the password manager behind the editor...
    world.activateNow(204);   // ...comes in front of it
    const auto above = desktop->windowList().onScreenAbove(2001).value();
    ASSERT_FALSE(above.empty());
    EXPECT_TRUE(std::any_of(above.begin(), above.end(), [](const WindowInfo &w) { return w.number == 2004; }));
    EXPECT_FALSE(std::any_of(above.begin(), above.end(), [](const WindowInfo &w) { return w.number == 2001; }));
    EXPECT_EQ(desktop->windowList().single(2003).value().size(), 1u);
    EXPECT_TRUE(desktop->windowList().single(424242).value().empty());
    EXPECT_FALSE(desktop->windowList().onScreenAbove(424242));
    world.windowListReadable = false;
    EXPECT_FALSE(desktop->windowList().all());
    EXPECT_FALSE(desktop->windowList().onScreenAbove(2001));
    world.windowListReadable = true;
    EXPECT_EQ(desktop->windowList().displayBounds(), std::vector<QRectF>{QRectF(0, 0, 1728, 1117)});
    EXPECT_EQ(desktop->windowList().mouseLocation(), QPointF(600, 500));
    world.activateNow(201);

    // Running applications: records, unhide, activation.
    auto slack = desktop->runningApps().byPid(207).value();
    EXPECT_EQ(slack.bundlePath, QStringLiteral("/Applications/Slack.app"));
    EXPECT_FALSE(slack.icon.isNull());
    world.setHidden(207, true);
    EXPECT_FALSE(listed(2007)->onScreen);
    EXPECT_TRUE(desktop->runningApps().unhide(207));
    EXPECT_TRUE(listed(2007)->onScreen);
    EXPECT_TRUE(desktop->runningApps().activate(207));
    EXPECT_EQ(desktop->runningApps().frontmostPid(), 207);
    EXPECT_TRUE(desktop->runningApps().byPid(207)->active);
    EXPECT_FALSE(desktop->runningApps().byPid(201)->active);
    EXPECT_EQ(desktop->runningApps().byBundleId(QStringLiteral("com.apple.TextEdit")).size(), 1u);
    EXPECT_FALSE(desktop->runningApps().activate(4242));

    // Permissions switch at run time; requests are counted.
    EXPECT_TRUE(desktop->permissions().screenRecording());
    world.accessibility = false;
    EXPECT_FALSE(desktop->permissions().accessibility());
    EXPECT_FALSE(read(named("editor.title"), ax::title));  // every read fails without it
    EXPECT_FALSE(desktop->permissions().requestAccessibility());
    world.grantOnRequest = true;
    EXPECT_TRUE(desktop->permissions().requestAccessibility());
    EXPECT_EQ(world.accessibilityRequests, 2);
    EXPECT_TRUE(desktop->permissions().requestScreenRecording());
    EXPECT_EQ(world.screenRecordingRequests, 1);

    // Accessibility: reads with counters, computed geometry, hit test, focus, window numbers.
    world.activateNow(201);
    auto &ax = desktop->accessibility();
    world.resetAXReads();
    const AXElement title = named("editor.title");
    EXPECT_EQ(read(title, ax::title), AXValue(QStringLiteral("文件標題")));
    EXPECT_EQ(read(title, ax::position), AXValue(QPointF(140, 176)));
    EXPECT_EQ(read(title, ax::size), AXValue(QSizeF(520, 30)));
    EXPECT_FALSE(read(title, ax::enabled));  // not given: the read fails
    EXPECT_EQ(world.axReads(), 4);
    EXPECT_EQ(world.axReads(QLatin1String(ax::title)), 1);
    world.setReadFails(title.id, QLatin1String(ax::title), true);
    EXPECT_FALSE(read(title, ax::title));
    world.setElementAttribute(title.id, QStringLiteral("AXTitle"), AXNoValue{});
    world.setReadFails(title.id, QLatin1String(ax::title), false);
    EXPECT_EQ(read(title, ax::title), AXValue(AXNoValue{}));

    const AXElement app = ax.application(201);
    const auto windows = std::get<AXElementList>(read(app, ax::windows).value());
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(ax.windowNumber(windows[0]), 2001u);
    EXPECT_EQ(ax.pid(windows[0]), 201);
    EXPECT_EQ(read(windows[0], ax::title), AXValue(QStringLiteral("會議記錄.txt")));
    const auto hit = ax.elementAtPosition(app, 150.f, 190.f);
    EXPECT_EQ(hit, title);
    EXPECT_EQ(ax.elementAtPosition(ax.systemWide(), 150.f, 190.f), title);
    EXPECT_EQ(ax.elementAtPosition(app, 5.f, 5.f), std::nullopt);  // no window of it there
    EXPECT_EQ(read(app, ax::focusedUIElement), AXValue(named("editor.body")));
    EXPECT_EQ(read(ax.systemWide(), ax::focusedUIElement), AXValue(named("editor.body")));
    EXPECT_FALSE(read(ax.application(9999), ax::role));  // no such process

    // Writes and actions.
    EXPECT_TRUE(ax.setAttribute(title, QLatin1String(ax::value), QStringLiteral("新標題")));
    EXPECT_EQ(world.text(title.id, QLatin1String(ax::value)), QStringLiteral("新標題"));
    EXPECT_FALSE(ax.setAttribute(named("editor.save"), QLatin1String(ax::value), QStringLiteral("x")));
    EXPECT_TRUE(ax.setAttribute(title, QLatin1String(ax::focused), true));
    EXPECT_EQ(world.focusedElement(201), title.id);
    EXPECT_TRUE(ax.performAction(named("editor.share"), QLatin1String(ax::showMenu)));
    EXPECT_FALSE(ax.performAction(named("editor.save"), QLatin1String(ax::showMenu)));
    EXPECT_TRUE(ax.performAction(windows[1], QLatin1String(ax::raise)));
    EXPECT_EQ(world.windowsOf(201).front(), 2011u);
    EXPECT_TRUE(ax.setAttribute(windows[0], QLatin1String(ax::main), true));
    EXPECT_EQ(world.windowsOf(201).front(), 2001u);
    EXPECT_EQ(world.axActions.size(), 2u);

    // Synthetic events: logged with their tags, and they act (a click focuses and raises,
    // Command-V pastes the pasteboard's text into the focused field).
    auto &events = desktop->syntheticEvents();
    const QPointF body(500, 400);
    EXPECT_TRUE(events.post({SyntheticEvent::mouse(SyntheticEventType::mouseMoved, body),
                             SyntheticEvent::mouse(SyntheticEventType::leftMouseDown, body, 1),
                             SyntheticEvent::mouse(SyntheticEventType::leftMouseUp, body, 1)},
                            EventTarget::hidTap()));
    EXPECT_EQ(world.focusedElement(201), named("editor.body").id);
    EXPECT_EQ(world.mouseLocation(), body);
    desktop->generalPasteboard().clear();
    desktop->generalPasteboard().write({{{QLatin1String(pasteboardtype::plainText), QByteArray("！")}}});
    EXPECT_TRUE(events.post({SyntheticEvent::key(true, 9, eventflags::command), SyntheticEvent::key(false, 9, eventflags::command)},
                            EventTarget::hidTap()));
    EXPECT_EQ(world.text(named("editor.body").id, QLatin1String(ax::value)), QStringLiteral("今天討論了發布時程。！"));
    SyntheticEvent typed = SyntheticEvent::key(true, 0, 0, EventSourceState::hidSystem);
    typed.unicodeString = QStringLiteral("$ ls");
    EXPECT_TRUE(events.post({typed}, EventTarget::process(203)));
    EXPECT_EQ(world.text(world.focusedElement(203).value(), QLatin1String(ax::value)), QStringLiteral("$ $ ls"));
    ASSERT_EQ(world.postedEvents().size(), 6u);
    for (const auto &p : world.postedEvents()) EXPECT_EQ(p.event.userData, qint64(syntheticEventTag));
    EXPECT_EQ(world.postedEvents().back().target, EventTarget::process(203));
    EXPECT_EQ(world.postedEvents()[3].event.source, EventSourceState::privateState);
    world.eventCreationFails = true;
    EXPECT_FALSE(events.post({SyntheticEvent::key(true, 53)}, EventTarget::hidTap()));
    EXPECT_EQ(world.postedEvents().size(), 6u);
    world.eventCreationFails = false;

    // The input monitor sees the hub's own events with the tag and the user's without it.
    std::vector<MonitoredEvent> seen;
    auto token = desktop->inputMonitor().addGlobalMonitor(monitormask::takeover, [&](const MonitoredEvent &e) { seen.push_back(e); });
    ASSERT_TRUE(token);
    events.post({SyntheticEvent::mouse(SyntheticEventType::leftMouseDown, body, 1)}, EventTarget::hidTap());
    world.userMoveMouse(9, -3);
    world.userKey(0, QStringLiteral("a"));
    world.userScroll(-2);
    world.injectMonitoredEvent({MonitoredEventType::rightMouseDown, 0, 0, std::nullopt});
    EXPECT_TRUE(seen.empty());  // handed over after the running code, not inside it
    desktop->simInputMonitor().deliverPending();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], (MonitoredEvent{MonitoredEventType::leftMouseDown, 0, 0, qint64(syntheticEventTag)}));
    EXPECT_EQ(seen[1], (MonitoredEvent{MonitoredEventType::mouseMoved, 9, -3, 0}));
    EXPECT_EQ(seen[2].type, MonitoredEventType::keyDown);
    EXPECT_EQ(seen[2].userData, 0);
    EXPECT_EQ(seen[3].type, MonitoredEventType::scrollWheel);
    EXPECT_EQ(seen[4].userData, std::nullopt);
    EXPECT_EQ(world.mouseLocation(), body + QPointF(9, -3));
    desktop->inputMonitor().removeMonitor(*token);
    world.userScroll(1);
    desktop->simInputMonitor().deliverPending();
    EXPECT_EQ(seen.size(), 5u);

    // Pasteboard: identity, change count, items, other applications' writes.
    auto &pb = desktop->generalPasteboard();
    const qint64 before = pb.changeCount();
    EXPECT_EQ(pb.clear(), before + 1);
    pb.write({{{QStringLiteral("public.png"), QByteArray("PNG")}, {QLatin1String(pasteboardtype::transient), QByteArray()}}});
    EXPECT_EQ(pb.changeCount(), before + 1);
    EXPECT_EQ(pb.items(), (std::vector<PasteboardItem>{{{QStringLiteral("public.png"), QByteArray("PNG")},
                                                         {QLatin1String(pasteboardtype::transient), QByteArray()}}}));
    desktop->simPasteboard().otherAppWrites(QStringLiteral("Safari"), {{{QLatin1String(pasteboardtype::plainText), QByteArray("copied")}}});
    EXPECT_EQ(pb.changeCount(), before + 2);
    EXPECT_EQ(desktop->simPasteboard().plainText(), QStringLiteral("copied"));
    EXPECT_EQ(desktop->simPasteboard().writers().back(), QStringLiteral("Safari"));
    EXPECT_EQ(pb.name(), desktop->generalPasteboard().name());

    // Workspace: every request recorded; applications found running or installed.
    auto &ws = desktop->workspace();
    EXPECT_TRUE(ws.openUrl(QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"))));
    EXPECT_TRUE(ws.openFile(QStringLiteral("/tmp/log.txt")));
    EXPECT_TRUE(ws.openFileWithApplication(QStringLiteral("/tmp/a.png"), QStringLiteral("/Applications/Safari.app")));
    EXPECT_TRUE(ws.revealInFileManager(QStringLiteral("/tmp/project")));
    EXPECT_EQ(ws.applicationPath(QStringLiteral("com.apple.Safari")), QStringLiteral("/Applications/Safari.app"));
    EXPECT_EQ(ws.applicationPath(QStringLiteral("com.openai.sky.dive")),
              QStringLiteral("/Applications/ChatGPT.app/Contents/Resources/Skydive.app"));
    EXPECT_EQ(ws.applicationPath(QStringLiteral("com.example.none")), std::nullopt);
    EXPECT_FALSE(ws.iconForFile(QStringLiteral("/Applications/Safari.app")).isNull());
    EXPECT_TRUE(awaitBlocking(ws.openApplication(QStringLiteral("/System/Applications/Preview.app"))));
    EXPECT_FALSE(awaitBlocking(ws.openApplication(QStringLiteral("/Applications/Missing.app"))));
    ASSERT_EQ(world.workspaceCalls.size(), 6u);
    EXPECT_EQ(world.workspaceCalls[2], (WorkspaceCall{QStringLiteral("openFileWithApplication"), QStringLiteral("/tmp/a.png"),
                                                      QStringLiteral("/Applications/Safari.app")}));
}

TEST_F(SimDesktopTest, ActivationLandsAfterItsDelayOrNever) {
    auto &apps = desktop->runningApps();
    ASSERT_EQ(apps.frontmostPid(), 201);
    // Safari takes 40 ms; a second request does not push the first one back.
    apps.activate(202);
    clock.advance(20ms);
    apps.activate(202);
    EXPECT_EQ(apps.frontmostPid(), 201);
    clock.advance(20ms);
    EXPECT_EQ(apps.frontmostPid(), 202);
    EXPECT_EQ(frontWindow(), 2002u);  // its window came to the front
    // Setting "AXFrontmost" is a request like any other.
    auto &ax = desktop->accessibility();
    EXPECT_TRUE(ax.setAttribute(ax.application(201), QLatin1String(ax::frontmost), true));
    EXPECT_EQ(apps.frontmostPid(), 201);
    // The calculator never comes to the front.
    apps.activate(209);
    clock.advance(10s);
    EXPECT_EQ(apps.frontmostPid(), 201);
    EXPECT_EQ(world.activationRequests(209), 1);
    EXPECT_FALSE(apps.byPid(209)->active);
}

// Images of a window: drawn from its content, handed over on a capture thread.
TEST_F(SimDesktopTest, CaptureShowsWhatTheApplicationDoes) {
    desktop->simCapture().setFramesPerSecond(0);
    auto &capture = desktop->capture();
    const auto shareable = awaitBlocking(capture.shareableWindows());
    const auto editor = std::find_if(shareable.begin(), shareable.end(), [](const ShareableWindow &w) { return w.windowId == 2001; });
    ASSERT_NE(editor, shareable.end());
    EXPECT_EQ(editor->owningApplication->bundleId, QStringLiteral("com.apple.TextEdit"));
    EXPECT_EQ(editor->title, QStringLiteral("會議記錄.txt"));
    EXPECT_EQ(editor->frame, QRectF(120, 90, 900, 640));

    std::mutex m;
    std::vector<QImage> images;
    std::atomic<bool> offMain{true};
    QThread *mainThread = QThread::currentThread();
    CaptureSink sink;
    sink.onImage = [&](const QImage &img) {
        if (QThread::currentThread() == mainThread) offMain = false;
        std::lock_guard lock(m);
        images.push_back(img);
    };
    CaptureConfig config;
    config.width = 1800;
    config.height = 1280;
    auto stream = awaitBlocking(capture.startStream(2001, config, sink));
    auto count = [&] {
        std::lock_guard lock(m);
        return images.size();
    };
    desktop->simCapture().deliverNow(2001);
    ASSERT_TRUE(waitUntil([&] { return count() == 1; }));
    world.typeText(201, QStringLiteral("新增一行文字，畫面應該要改變"));
    desktop->simCapture().deliverNow(2001);
    ASSERT_TRUE(waitUntil([&] { return count() == 2; }));
    {
        std::lock_guard lock(m);
        EXPECT_EQ(images[0].size(), QSize(1800, 1280));
        EXPECT_EQ(images[0].format(), QImage::Format_ARGB32);
        EXPECT_NE(images[0], images[1]);
    }
    EXPECT_TRUE(offMain);

    // At a set rate only changed images go out: after the changed one, several more paced
    // passes of the stream hand over nothing.
    desktop->simCapture().setFramesPerSecond(200);
    world.typeText(201, QStringLiteral("!"));
    ASSERT_TRUE(waitUntil([&] { return count() == 3; }));
    const auto running = desktop->simCapture().runningStreams(2001);
    ASSERT_EQ(running.size(), 1u);
    const std::shared_ptr<SimCaptureStream> sim = running.front();
    const int passes = sim->passes();
    ASSERT_TRUE(waitUntil([&] { return sim->passes() >= passes + 5; }));
    EXPECT_EQ(count(), 3u);

    // A still of the same window has the asked size; a stopped stream hands over nothing.
    const QImage still = awaitBlocking(capture.still(2001, config));
    EXPECT_EQ(still.size(), QSize(1800, 1280));
    {
        std::lock_guard lock(m);
        EXPECT_EQ(still, images.back());
    }
    // Its worker has ended, so nothing can come after it.
    awaitBlocking(stream->stop());
    ASSERT_FALSE(sim->running());
    world.typeText(201, QStringLiteral("?"));
    desktop->simCapture().deliverNow(2001);
    EXPECT_TRUE(desktop->simCapture().runningStreams(2001).empty());
    EXPECT_EQ(count(), 3u);
}

// The editor's caret blinks on the clock, so a stream of it gets a new picture at every
// turn, on for 500 ms and off for as long, and nothing in between; a window without a
// caret gets nothing new, nor does a stopped stream.
TEST_F(SimDesktopTest, TheEditorsCaretBlinksOnTheClockWhileItIsWatched) {
    desktop->simCapture().setFramesPerSecond(200);
    struct Watch {
        std::mutex m;
        std::vector<QImage> images;
        CaptureSink sink;
        std::shared_ptr<CaptureStream> stream;
        size_t count() {
            std::lock_guard lock(m);
            return images.size();
        }
    };
    Watch editor, terminal;
    for (auto [watch, window] : {std::pair{&editor, 2001u}, std::pair{&terminal, 2003u}}) {
        watch->sink.onImage = [watch](const QImage &img) {
            std::lock_guard lock(watch->m);
            watch->images.push_back(img);
        };
        watch->stream = awaitBlocking(desktop->capture().startStream(window, {}, watch->sink));
        ASSERT_TRUE(waitUntil([&] { return watch->count() == 1; }));
    }
    const auto passes = [&](quint32 window) { return desktop->simCapture().runningStreams(window).front()->passes(); };
    // Several paced passes of both streams, with nothing new handed over.
    const auto nothingNew = [&](size_t editorImages) {
        const int e = passes(2001), t = passes(2003);
        EXPECT_TRUE(waitUntil([&] { return passes(2001) >= e + 5 && passes(2003) >= t + 5; }));
        EXPECT_EQ(editor.count(), editorImages);
        EXPECT_EQ(terminal.count(), 1u);
    };
    nothingNew(1);
    clock.advance(499ms);
    nothingNew(1);
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return editor.count() == 2; }));
    nothingNew(2);
    clock.advance(500ms);
    ASSERT_TRUE(waitUntil([&] { return editor.count() == 3; }));
    nothingNew(3);
    {
        std::lock_guard lock(editor.m);
        EXPECT_NE(editor.images[0], editor.images[1]);
        EXPECT_EQ(editor.images[0], editor.images[2]);
    }

    awaitBlocking(editor.stream->stop());
    clock.advance(500ms);
    const int t = passes(2003);
    ASSERT_TRUE(waitUntil([&] { return passes(2003) >= t + 5; }));
    EXPECT_EQ(editor.count(), 3u);
    awaitBlocking(terminal.stream->stop());
}

// The controller frees what its sink uses once stop() is done, so stop must wait for an
// image being handed over and leave no capture thread behind.
TEST_F(SimDesktopTest, StopWaitsForAnImageBeingHandedOver) {
    desktop->simCapture().setFramesPerSecond(0);
    std::atomic<bool> inside{false};
    std::atomic<int> handedOver{0};
    CaptureSink sink;
    sink.onImage = [&](const QImage &) {
        inside = true;
        QThread::msleep(20);
        ++handedOver;
        inside = false;
    };
    auto stream = awaitBlocking(desktop->capture().startStream(2001, {}, sink));
    const auto running = desktop->simCapture().runningStreams(2001);
    ASSERT_EQ(running.size(), 1u);
    desktop->simCapture().deliverNow(2001);
    ASSERT_TRUE(waitUntil([&] { return inside.load(); }));
    awaitBlocking(stream->stop());
    EXPECT_FALSE(inside);
    EXPECT_EQ(handedOver, 1);
    // Asked straight, the stopped stream hands over nothing more: its worker has ended.
    ASSERT_FALSE(running.front()->running());
    const int passes = running.front()->passes();
    running.front()->publish(QImage(4, 4, QImage::Format_ARGB32));
    running.front()->deliverNow();
    EXPECT_EQ(running.front()->passes(), passes);
    EXPECT_EQ(handedOver, 1);
}

// A sink may stop the stream and drop the last reference to it from inside its own
// callback, on the capture thread; the stream must then end without joining itself.
TEST_F(SimDesktopTest, SinkMayStopAndDropItsStreamFromTheCaptureThread) {
    desktop->simCapture().setFramesPerSecond(0);
    for (const bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "stopped, then dropped" : "dropped");
        std::mutex m;
        std::shared_ptr<CaptureStream> held;
        std::atomic<int> dropped{0};
        CaptureSink sink;
        sink.onImage = [&](const QImage &) {
            std::shared_ptr<CaptureStream> last;
            {
                std::lock_guard lock(m);
                last = std::move(held);
            }
            if (!last) return;
            if (stopFirst) (void)last->stop();  // finishes at once; nothing awaits it here
            last.reset();
            ++dropped;
        };
        {
            auto stream = awaitBlocking(desktop->capture().startStream(2001, {}, sink));
            std::lock_guard lock(m);
            held = std::move(stream);
        }
        desktop->simCapture().deliverNow(2001);
        ASSERT_TRUE(waitUntil([&] { return dropped == 1; }));
        EXPECT_TRUE(waitUntil([&] { return desktop->simCapture().runningStreams(2001).empty(); }));
    }
}

TEST_F(SimDesktopTest, CaptureFailures) {
    desktop->simCapture().setFramesPerSecond(0);
    auto &capture = desktop->capture();
    std::atomic<int> errors{0};
    CaptureSink sink;
    sink.onError = [&](const CaptureError &e) {
        if (e.code == -3821) ++errors;
    };
    auto stream = awaitBlocking(capture.startStream(2003, {}, sink));
    desktop->simCapture().failStreams(2003, {QStringLiteral("SCStreamErrorDomain"), -3821, QStringLiteral("stopped")});
    ASSERT_TRUE(waitUntil([&] { return errors == 1; }));

    EXPECT_THROW(awaitBlocking(capture.startStream(424242, {}, {})), CaptureFailure);
    desktop->simCapture().stillFailure = CaptureError{QStringLiteral("d"), 1, QStringLiteral("busy")};
    EXPECT_THROW(awaitBlocking(capture.still(2003, {})), CaptureFailure);
    world.screenRecording = false;
    try {
        awaitBlocking(capture.shareableWindows());
        ADD_FAILURE() << "listed without Screen Recording";
    } catch (const CaptureFailure &f) {
        EXPECT_EQ(f.error, SimCapture::declined());
    }
}

}  // namespace
