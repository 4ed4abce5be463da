// Stage Manager stand-ins in the window list: backing windows, strip thumbnails and the
// small duplicates of an application's real windows.

#include "controller/WindowStageGeometry.h"

#include "platform/WindowList.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kd;

namespace {

class FixedDisplays final : public WindowList {
public:
    explicit FixedDisplays(std::vector<QRectF> d) : displays(std::move(d)) {}
    std::vector<QRectF> displays;
    // Display bounds are the only data supplied here. The window queries answer nullopt, which is
    // distinct from an empty list.
    std::optional<std::vector<WindowInfo>> all() const override { return std::nullopt; }
    std::optional<std::vector<WindowInfo>> onScreen() const override { return std::nullopt; }
    std::optional<std::vector<WindowInfo>> onScreenAbove(quint32) const override { return std::nullopt; }
    std::optional<std::vector<WindowInfo>> single(quint32) const override { return std::nullopt; }
    std::vector<QRectF> displayBounds() const override { return displays; }
    QPointF mouseLocation() const override { return {}; }
};

// Sets just the fields that the duplicate cases vary. Text is decoded as UTF-8 so that the
// accented titles arrive as the intended code points.
MacWindowInfo row(quint32 id, const char *bundleId, const char *appName, const char *title, qint64 w, qint64 h) {
    MacWindowInfo r;
    r.id = id;
    r.bundleId = QString::fromUtf8(bundleId);
    r.appName = QString::fromUtf8(appName);
    r.title = QString::fromUtf8(title);
    r.width = w;
    r.height = h;
    return r;
}

// Reduces rows to their ids, so a comparison checks both which windows remain and their order.
std::vector<quint32> ids(const std::vector<MacWindowInfo> &rows) {
    std::vector<quint32> out;
    for (const auto &r : rows) out.push_back(r.id);
    return out;
}

}  // namespace

// All three conditions must hold: a blank title alone is not enough when the window is on screen
// or minimised.
TEST(WindowStageGeometry, BackingWindowsAreUntitledOffScreenAndNotMinimised) {
    const struct {
        bool onScreen;
        // Blank means nothing but whitespace, including tabs, newlines and the ideographic space
        // U+3000.
        const char *title;
        bool minimised;
        bool backing;
    } cases[] = {
        {false, "   ", false, true},   {false, "", false, true},       {false, " \n\t\u3000", false, true},
        {false, "   ", true, false},   {true, "", false, false},       {false, "Draft", false, false},
        {true, "Draft", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.onScreen << " '" << c.title << "' " << c.minimised);
        EXPECT_EQ(WindowStageGeometry::isUntitledOffscreenBackingWindow(c.onScreen, QString::fromUtf8(c.title),
                                                                        c.minimised),
                  c.backing);
    }
}

// Distances are measured from the left edge of the judging display, not from x 0: a frame at 1930
// is 10 into the display starting at 1920 and passes, while one at 2420 is 500 in and fails.
// Neighbouring values such as 64 and 65, or -620 and -621, fix the limits as inclusive. The frame
// centred at (2080, 1600) lies below both displays; the second is nearer, and only against that
// one is its left edge close enough.
TEST(WindowStageGeometry, StripFramesSitAtTheLeftEdgeOfTheirDisplay) {
    const std::vector<QRectF> two = {QRectF(0, 0, 1920, 1080), QRectF(1920, 0, 2560, 1440)};
    // Comparisons with NaN are false, so a test that only rejects widths above 320 would let such
    // a frame through.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char *why;
        QRectF frame;
        // An empty list makes the function judge against its fallback display.
        std::vector<QRectF> displays;
        bool strip;
    } cases[] = {
        {"left edge 10 from the display's", QRectF(10, 300, 300, 200), two, true},
        {"the same 500 to the right", QRectF(510, 300, 300, 200), two, false},
        {"left edge exactly 64 in", QRectF(64, 300, 300, 200), two, true},
        {"left edge 65 in", QRectF(65, 300, 300, 200), two, false},
        {"mostly off to the left, ending 50 in", QRectF(-250, 300, 300, 200), two, true},
        {"right edge exactly 96 in", QRectF(-204, 300, 300, 200), two, true},
        {"far off to the left, ending 320 left", QRectF(-620, 300, 300, 200), two, true},
        {"ending 321 left of the edge", QRectF(-621, 300, 300, 200), two, false},
        {"321 wide anywhere", QRectF(10, 300, 321, 100), two, false},
        {"261 high anywhere", QRectF(10, 300, 100, 261), two, false},
        {"exactly 320 x 260", QRectF(10, 300, 320, 260), two, true},
        {"on the second display, near its left edge", QRectF(1930, 300, 300, 200), two, true},
        {"on the second display, 500 in", QRectF(2420, 300, 300, 200), two, false},
        {"at x 10 judged against the second display it is not on", QRectF(10, 300, 300, 200),
         {QRectF(1920, 0, 2560, 1440)}, false},
        {"centre off every display: the nearest one judges", QRectF(1930, 1500, 300, 200), two, true},
        {"no displays: one 1920 x 1080 at the origin", QRectF(10, 300, 300, 200), {}, true},
        {"no displays, 500 in", QRectF(510, 300, 300, 200), {}, false},
        {"a NaN size is no strip", QRectF(10, 300, nan, 200), two, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(WindowStageGeometry::isStageManagerStripFrame(c.frame, c.displays), c.strip);
    }
}

// A display is usable only with a positive width and height; the fallback applies when none is
// left.
TEST(WindowStageGeometry, DisplayBoundsKeepUsableDisplaysOrFallBack) {
    EXPECT_EQ(WindowStageGeometry::currentDisplayBounds(FixedDisplays({})), std::vector<QRectF>{QRectF(0, 0, 1920, 1080)});
    EXPECT_EQ(WindowStageGeometry::currentDisplayBounds(FixedDisplays({QRectF(0, 0, 0, 900), QRectF(5, 5, 10, -1)})),
              std::vector<QRectF>{QRectF(0, 0, 1920, 1080)});
    // The display at x 1920 comes first and an empty one sits in between, so sorting the list or
    // stopping at the bad entry would show up.
    const std::vector<QRectF> shown = {QRectF(1920, 0, 2560, 1440), QRectF(0, 0, 0, 0), QRectF(0, 0, 1920, 1080)};
    // The expected vector is in parentheses because the macro would otherwise split it at the
    // commas between its braces.
    EXPECT_EQ(WindowStageGeometry::currentDisplayBounds(FixedDisplays(shown)),
              (std::vector<QRectF>{QRectF(1920, 0, 2560, 1440), QRectF(0, 0, 1920, 1080)}));
}

// Large windows must be known before any small one is judged, since the small one may come first.
// In the first case window 1 is large, so 2 goes for sharing its title and 4 for being titled like
// the application, while 3 stays. Without a large window in the same application even a window
// titled "Editor" stays. Large windows are not compared with each other: 321 x 100 and 100 x 261
// both survive with one title.
TEST(WindowStageGeometry, SmallDuplicatesOfAnApplicationsWindowsAreDropped) {
    const struct {
        const char *why;
        std::vector<MacWindowInfo> rows;
        // Ids expected to remain, in input order.
        std::vector<quint32> kept;
    } cases[] = {
        {"a small window repeating a large one's title goes; its own title stays; the app's name goes",
         {row(1, "com.a", "Editor", "Report", 1200, 800), row(2, "com.a", "Editor", "Report", 200, 150),
          row(3, "com.a", "Editor", "Find", 200, 150), row(4, "com.a", "Editor", "Editor", 200, 150)},
         {1, 3}},
        {"the small window may come first", {row(2, "com.a", "Editor", "Report", 200, 150),
                                             row(1, "com.a", "Editor", "Report", 1200, 800)}, {1}},
        {"only small windows: none goes",
         {row(1, "com.a", "Editor", "Editor", 200, 150), row(2, "com.a", "Editor", "Report", 300, 200)}, {1, 2}},
        {"another application's large window does not count",
         {row(1, "com.b", "Viewer", "Report", 1200, 800), row(2, "com.a", "Editor", "Report", 200, 150)}, {1, 2}},
        {"321 wide or 261 high is large",
         {row(1, "com.a", "Editor", "Report", 321, 100), row(2, "com.a", "Editor", "Report", 100, 261),
          row(3, "com.a", "Editor", "Report", 320, 260)},
         {1, 2}},
        {"a blank bundle id falls back to the name",
         {row(1, " \n", "Editor", "Report", 1200, 800), row(2, "", "Editor", "Report", 200, 150),
          row(3, "", "Other", "Report", 200, 150)},
         {1, 3}},
        {"the bundle id is trimmed",
         {row(1, "com.a ", "Editor", "Report", 1200, 800), row(2, " com.a", "Editor", "Report", 200, 150)}, {1}},
        {"titles compare as read: é composed and decomposed",
         {row(1, "com.a", "Editor", "Caf\u00e9", 1200, 800), row(2, "com.a", "Editor", "Cafe\u0301", 200, 150)}, {1}},
        {"an empty list", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(ids(WindowStageGeometry::filterAndDeduplicateAppWindows(c.rows)), c.kept);
    }
}
