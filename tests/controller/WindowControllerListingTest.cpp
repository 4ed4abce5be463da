// The window list on the simulated desktop: which windows are rows, how they are named,
// their thumbnails within the limits, and the icon cache.

#include "ControllerRig.h"

#include "base/Text.h"

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

// Each test first arranges the simulated desktop through the rig, then calls list(), which runs
// the controller's listing coroutine to its result, and checks the rows by window number or by
// position. ids() pins both which windows are rows and their order; row() and thumbnailWidth()
// look inside a single one. The desktop and the controller last for a whole test, so a later
// list() sees the earlier changes and whatever the controller has cached.
class ListingTest : public ControllerRig {
protected:
    std::vector<MacWindowInfo> list(int thumbWidth = 360, bool thumbnails = true) {
        return run(controller->listWindows(thumbWidth, thumbnails));
    }
    static std::vector<quint32> ids(const std::vector<MacWindowInfo> &rows) {
        std::vector<quint32> out;
        for (const auto &r : rows) out.push_back(r.id);
        return out;
    }
    // The pointer goes into the caller's vector, so it is good only until that vector is
    // reassigned or destroyed. An id that is not listed gives nullptr.
    static const MacWindowInfo *row(const std::vector<MacWindowInfo> &rows, quint32 id) {
        for (const auto &r : rows)
            if (r.id == id) return &r;
        return nullptr;
    }
    // The pixel width of a thumbnail's JPEG.
    static int thumbnailWidth(const MacWindowInfo &r) {
        // The thumbnail is Base64 text, so it is turned back into bytes before decoding. Zero
        // stands for no thumbnail, and also for data that is not a JPEG, because a null QImage is
        // 0 wide.
        return r.thumbnail ? QImage::fromData(QByteArray::fromBase64(r.thumbnail->toLatin1()), "JPEG").width() : 0;
    }
};

}  // namespace

TEST_F(ListingTest, OnlyOrdinaryWindowsOfOrdinaryApplicationsAreRows) {
    addApp(401, QStringLiteral("Editor"));
    addApp(402, QStringLiteral("Menu Agent"), std::nullopt, ActivationPolicy::accessory);
    addApp(403, QStringLiteral("Daemon"), std::nullopt, ActivationPolicy::prohibited);
    addApp(404, QStringLiteral("KelpDrum Hub"), QStringLiteral("net.kelpdrum.hub"));  // even when regular
    addApp(405, QStringLiteral("1Password"), QStringLiteral("com.1password.1password"));
    addApp(406, QStringLiteral("Slack"));
    // The entry here is an application's name; the safety tests fill the same setting with a
    // bundle id.
    controller->hiddenApps = {QStringLiteral("Slack")};
    // The least size is inclusive: 100 by 80 is still a row.
    addWindow(4101, 401, QStringLiteral("exactly the least"), QRectF(0, 0, 100, 80));
    // The limit is applied before rounding. Rounded first, 99.5 would become 100 and pass; the
    // 79.9 height below would likewise become 80.
    addWindow(4102, 401, QStringLiteral("a hair too narrow"), QRectF(0, 0, 99.5, 300));
    addWindow(4103, 401, QStringLiteral("a hair too low"), QRectF(0, 0, 300, 79.9));
    addWindow(4104, 401, QStringLiteral("floating panel"), QRectF(0, 0, 400, 400));
    // The panel is large enough at 400 by 400, so its layer is the one thing that keeps it out.
    world.setWindowLayer(4104, 3);
    addWindow(4201, 402, QStringLiteral("agent window"));
    addWindow(4301, 403, QStringLiteral("daemon window"));
    addWindow(4401, 404, QStringLiteral("hub window"));
    addWindow(4501, 405, QStringLiteral("vault"));
    addWindow(4601, 406, QStringLiteral("general"));
    // Sizes are reported rounded to the nearest whole number: 1000.5 gives 1001 and 700.49 gives
    // 700.
    addWindow(4105, 401, QStringLiteral("main"), QRectF(0, 0, 1000.5, 700.49));

    const auto rows = list();
    EXPECT_EQ(ids(rows), (std::vector<quint32>{4101, 4105}));
    const MacWindowInfo *main = row(rows, 4105);
    ASSERT_TRUE(main);
    EXPECT_EQ(main->width, 1001);
    EXPECT_EQ(main->height, 700);
    EXPECT_EQ(main->appName, QStringLiteral("Editor"));
    EXPECT_EQ(main->bundleId, QStringLiteral("com.example.editor"));
    EXPECT_TRUE(main->onScreen);
    EXPECT_FALSE(main->minimized);

    // Without any regular application nothing is listed.
    for (qint32 pid : {401, 405, 406}) world.quitApp(pid);
    // The agent, the daemon and the hub are still running with their windows, and none of those
    // makes a row.
    EXPECT_TRUE(list().empty());
}

TEST_F(ListingTest, TitlesAbsentOrEmptyAndTheBackingWindowRule) {
    addApp(401, QStringLiteral("Editor"));
    addApp(402, QString(), QStringLiteral("com.example.nameless"));
    addWindow(4101, 401, std::nullopt);                    // no title at all: the app's name
    addWindow(4102, 401, QString());                       // an empty title: the app's name too
    addWindow(4103, 401, QStringLiteral("   \n"));          // off screen, blank, not minimised: a backing window
    world.setWindowShown(4103, false);
    // Same blank title and off-screen state as 4103. Reading as minimised is what saves it from
    // the backing-window rule.
    addWindow(4104, 401, QStringLiteral(" "));             // off screen and blank, but minimised
    world.setMinimized(4104, true);
    addWindow(4105, 401, QString());                       // off screen, empty: a backing window as well
    world.setWindowShown(4105, false);
    addWindow(4201, 402, QString());                       // neither title nor name: the bundle id names it
    // Titles the capture service knows: asked for only when the list carries no name.
    for (const auto &[number, listed, shown] : {std::tuple{4107u, std::optional<QString>(), true},
                                                std::tuple{4108u, std::optional<QString>(QString()), true},
                                                std::tuple{4109u, std::optional<QString>(QString()), false}}) {
        addWindow(number, 401, listed);
        // This is a copy, so the capture title reaches the desktop only when the window is added
        // again under the same number.
        sim::SimWindow w = *world.window(number);
        w.captureTitle = QStringLiteral("Report.pdf");
        world.addWindow(w);
        world.setWindowShown(number, shown);  // 4109: off screen, empty in the list: a backing window
    }
    // A title of 250 user-perceived characters, each two code points.
    QString accented;
    // Each round appends two UTF-16 units that make one grapheme, so the title ends up 500 units
    // long but 250 characters to a reader.
    for (int i = 0; i < 250; ++i) accented += QStringLiteral("e\u0301");
    addWindow(4106, 401, accented);

    auto rows = list();
    // Missing are 4103, 4105 and 4109, which are off screen, blank and not minimised. The rest
    // keep the order in which they were added.
    EXPECT_EQ(ids(rows), (std::vector<quint32>{4101, 4102, 4104, 4201, 4107, 4108, 4106}));
    // The list had no title at all for 4107, so the capture service's title is taken.
    EXPECT_EQ(row(rows, 4107)->title, QStringLiteral("Report.pdf"));
    // 4108 has the same capture title, but its listed title is present and empty. That counts as
    // an answer, so the application's name is used instead.
    EXPECT_EQ(row(rows, 4108)->title, QStringLiteral("Editor"));
    EXPECT_EQ(row(rows, 4101)->title, QStringLiteral("Editor"));
    EXPECT_EQ(row(rows, 4102)->title, QStringLiteral("Editor"));
    EXPECT_TRUE(row(rows, 4104)->minimized);
    EXPECT_FALSE(row(rows, 4104)->onScreen);
    // The title falls back to the application's own name, which is empty here. The bundle id fills
    // in for appName only and is not carried over to the title.
    EXPECT_EQ(row(rows, 4201)->title, QString());
    EXPECT_EQ(row(rows, 4201)->appName, QStringLiteral("com.example.nameless"));
    EXPECT_EQ(text::graphemeCount(row(rows, 4106)->title), 200);
    // The cut falls between graphemes: 200 characters of two units each are the first 400 units,
    // so no accent is parted from its letter.
    EXPECT_EQ(row(rows, 4106)->title, accented.left(400));
    EXPECT_EQ(row(rows, 4102)->thumbnail.has_value(), true);
    EXPECT_FALSE(row(rows, 4104)->thumbnail) << "off screen: no thumbnail";

    // Without Accessibility nothing reads as minimised, so the minimised blank window is a
    // backing window too.
    world.accessibility = false;
    rows = list();
    // The one change from the first listing is that 4104 has gone.
    EXPECT_EQ(ids(rows), (std::vector<quint32>{4101, 4102, 4201, 4107, 4108, 4106}));
}

TEST_F(ListingTest, ThumbnailsWithinTheirWidthCountAndBudget) {
    addApp(401, QStringLiteral("Editor"));
    // Eighteen windows are two more than the sixteen candidates, so rows 16 and 17 show the cap.
    for (quint32 n = 0; n < 18; ++n)
        addWindow(4100 + n, 401, QStringLiteral("doc %1").arg(n), QRectF(0, 0, 1000, 500));

    // A positive width is clamped to the range 160 to 400: 100 is raised, 1000 is lowered and 360
    // is kept. The windows are 1000 wide, so their own size never sets the result.
    const struct {
        int asked;
        int width;
    } widths[] = {{100, 160}, {1000, 400}, {360, 360}};
    for (const auto &w : widths) {
        const auto rows = list(w.asked);
        ASSERT_EQ(rows.size(), 18u);
        EXPECT_EQ(thumbnailWidth(rows[0]), w.width) << w.asked;
        // Only the first sixteen accepted windows are candidates, whatever came of them.
        for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].thumbnail.has_value(), i < 16) << i;
    }
    // Zero and negative widths mean no thumbnails; they are not raised to 160.
    for (int asked : {0, -5}) {
        const auto rows = list(asked);
        EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const auto &r) { return r.thumbnail.has_value(); }));
    }
    const auto without = list(360, false);
    EXPECT_TRUE(std::none_of(without.begin(), without.end(), [](const auto &r) { return r.thumbnail.has_value(); }));

    // A window that cannot be captured uses up its place among the sixteen.
    sim::SimWindow first = *world.window(4100);
    first.shareable = false;
    // The window has to stay the first row when it is added again, because the checks below go by
    // position.
    world.addWindow(first, true);
    const auto rows = list();
    EXPECT_FALSE(rows[0].thumbnail);
    // Only fifteen thumbnails were made this time, yet row 16 gets none. A failed capture does not
    // pass its place on to the next window.
    EXPECT_FALSE(rows[16].thumbnail);

    // Without Screen Recording there are no thumbnails, and the list is still built.
    world.screenRecording = false;
    const auto blind = list();
    EXPECT_EQ(blind.size(), 18u);
    EXPECT_TRUE(std::none_of(blind.begin(), blind.end(), [](const auto &r) { return r.thumbnail.has_value(); }));
}

TEST_F(ListingTest, BudgetSkipsALargeThumbnailAndKeepsASmallerLaterOne) {
    addApp(401, QStringLiteral("Photos"));
    // Fifteen photos and the plain window make exactly sixteen, so all are candidates and a
    // missing thumbnail can only come from the size budget.
    for (quint32 n = 0; n < 15; ++n) {
        addWindow(4100 + n, 401, QStringLiteral("photo %1").arg(n), QRectF(0, 0, 800, 600));
        sim::SimWindow w = *world.window(4100 + n);
        // Noise compresses badly as JPEG, which makes these thumbnails large enough to use the
        // budget up.
        w.noisy = true;
        world.addWindow(w);
    }
    addWindow(4199, 401, QStringLiteral("plain"), QRectF(0, 0, 800, 600));

    const auto rows = list(400);
    ASSERT_EQ(rows.size(), 16u);
    qint64 used = 0;
    int skipped = 0;
    for (const auto &r : rows) {
        if (r.thumbnail)
            used += r.thumbnail->size();
        else if (r.id != 4199)
            ++skipped;
    }
    // The budget is counted in Base64 characters, not in JPEG bytes. Four characters carry three
    // bytes, so 420,000 characters are about 315,000 bytes of image.
    EXPECT_LE(used, 420'000);
    EXPECT_GT(skipped, 0) << "some photo did not fit";
    // The plain window is the last row. Were the listing to stop at the first thumbnail that does
    // not fit, this one would be missing.
    EXPECT_TRUE(row(rows, 4199)->thumbnail) << "the plain window after them still fits";
    EXPECT_TRUE(rows[0].thumbnail);
}

TEST_F(ListingTest, IconsAreCachedPerApplicationAndRetriedWhenMissing) {
    addApp(401, QStringLiteral("Editor"));
    addApp(402, QStringLiteral("Viewer"), QStringLiteral("com.example.viewer"));
    addWindow(4101, 401, QStringLiteral("one"));
    addWindow(4102, 401, QStringLiteral("two"));
    addWindow(4201, 402, QStringLiteral("picture"));
    // The viewer runs without an icon of its own, but is installed with one.
    sim::SimApp viewer = *world.app(402);
    // An invalid colour stands for an application without an icon of its own.
    viewer.iconColor = QColor();
    viewer.bundlePath = QStringLiteral("/Applications/Viewer.app");
    world.addApp(viewer);

    auto rows = list(360, false);
    ASSERT_TRUE(row(rows, 4101)->appIcon);
    EXPECT_FALSE(row(rows, 4102)->appIcon) << "one icon per application in a frame";
    // No icon is registered for the bundle path yet, so the fallback finds nothing either.
    EXPECT_FALSE(row(rows, 4201)->appIcon);
    const QString editorIcon = *row(rows, 4101)->appIcon;

    world.installedAppIcons[QStringLiteral("/Applications/Viewer.app")] = QColor(Qt::darkCyan);
    sim::SimApp editor = *world.app(401);
    // With a new colour, a fresh encoding would differ from the first, so an equal string proves
    // that the cache answered.
    editor.iconColor = QColor(Qt::red);
    world.addApp(editor);
    rows = list(360, false);
    EXPECT_EQ(row(rows, 4101)->appIcon, editorIcon) << "encoded once per controller";
    ASSERT_TRUE(row(rows, 4201)->appIcon) << "tried again, found through the installed application";
    // One entry for each application. The earlier miss did not keep the viewer from getting its
    // entry later.
    EXPECT_EQ(controller->appIconCache.size(), 2u);
}

TEST_F(ListingTest, AnOverrideAnswersAsItIs) {
    // Each part of this row would be dropped or changed by the built-in listing: a password
    // manager, 10 by 10, off screen, with a title of 300 characters.
    const MacWindowInfo tiny{7, 1, QStringLiteral("1Password"), QStringLiteral("com.1password.1password"),
                             QString(300, QLatin1Char('t')), 10, 10, false, false, std::nullopt, std::nullopt};
    // The lambda is itself a coroutine and reads its capture through the closure, so the stored
    // function must stay in place until the task has finished.
    controller->listWindowsOverride = [tiny]() -> QCoro::Task<std::vector<MacWindowInfo>> {
        co_return std::vector<MacWindowInfo>{tiny};
    };
    EXPECT_EQ(list(), std::vector<MacWindowInfo>{tiny});
}

TEST_F(ListingTest, AccessibilityFrameNeedsBothPositionAndSize) {
    addApp(401, QStringLiteral("Editor"));
    addWindow(4101, 401, QStringLiteral("one"), QRectF(10, 20, 500, 400));
    EXPECT_EQ(controller->axWindowFrame(401, 4101), QRectF(10, 20, 500, 400));
    const quint64 element = world.windowElement(4101);
    // One attribute fails at a time and is restored before the next pass, so each is shown to be
    // needed by itself.
    for (const char *attribute : {ax::position, ax::size}) {
        world.setReadFails(element, QLatin1String(attribute), true);
        EXPECT_FALSE(controller->axWindowFrame(401, 4101)) << attribute;
        world.setReadFails(element, QLatin1String(attribute), false);
    }
    EXPECT_FALSE(controller->axWindowFrame(401, 4242));
    // With the provider set, even window 4242, which was not found a moment ago, has a frame.
    controller->axWindowFrameProvider = [](qint32, quint32) { return std::optional<QRectF>(QRectF(1, 2, 3, 4)); };
    EXPECT_EQ(controller->axWindowFrame(401, 4242), QRectF(1, 2, 3, 4));
}
