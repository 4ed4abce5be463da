// From a list window to its accessibility element: by the window number when the mapping
// knows it, else by geometry within 2 points and the title; never by order.

#include "ControllerRig.h"

using namespace kd;
using namespace kd::test;

namespace {

class AXLookupTest : public ControllerRig {
protected:
    void SetUp() override {
        ControllerRig::SetUp();
        addApp(501, QStringLiteral("Editor"));
    }
    // A window the number mapping does not know, so only its geometry and title find it.
    void addUnmapped(quint32 number, std::optional<QString> title, QRectF bounds, std::optional<QRectF> axFrame = {}) {
        addWindow(number, 501, std::move(title), bounds);
        sim::SimWindow w = *world.window(number);
        w.axNumberKnown = false;
        w.axFrame = axFrame;
        world.addWindow(w);
    }
    std::optional<quint64> lookup(quint32 number) {
        const auto e = controller->axWindowElement(501, number);
        return e ? std::optional<quint64>(e->id) : std::nullopt;
    }
    const QRectF bounds{100, 100, 800, 600};
};

}  // namespace

TEST_F(AXLookupTest, GeometryMatchesWithinTwoPoints) {
    const struct {
        double off;
        bool found;
    } cases[] = {{0, true}, {2.0, true}, {-2.0, true}, {2.01, false}};
    for (const auto &c : cases) {
        addUnmapped(5101, QStringLiteral("doc"), bounds,
                    bounds.adjusted(c.off, c.off, c.off + c.off, c.off + c.off));  // x, y, width, height all off
        EXPECT_EQ(lookup(5101).has_value(), c.found) << c.off;
        if (c.found) {
            EXPECT_EQ(*lookup(5101), world.windowElement(5101));
        }
    }
}

TEST_F(AXLookupTest, TheNumberMappingWinsOverGeometry) {
    addWindow(5101, 501, QStringLiteral("doc"), bounds);
    sim::SimWindow w = *world.window(5101);
    w.axFrame = QRectF(0, 0, 10, 10);
    world.addWindow(w);
    EXPECT_EQ(lookup(5101), world.windowElement(5101));
}

TEST_F(AXLookupTest, AmbiguityIsNeverSettledByOrder) {
    // Two windows of one geometry, and an empty list title: both match, so none is taken.
    addUnmapped(5101, QString(), bounds);
    addUnmapped(5102, QString(), bounds.translated(1, 1));
    EXPECT_FALSE(lookup(5101));

    // A list title decides between them when only one accessibility title equals it...
    world.setWindowTitle(5101, QStringLiteral("Report"));
    world.setWindowTitle(5102, QStringLiteral("Notes"));
    EXPECT_EQ(lookup(5101), world.windowElement(5101));
    // ...but an unreadable title does not count against the other one.
    world.setReadFails(world.windowElement(5102), QLatin1String(ax::title), true);
    EXPECT_FALSE(lookup(5101));
}

TEST_F(AXLookupTest, MissingWindowsAndUnreadableStatesReadAsNotFound) {
    addUnmapped(5101, QStringLiteral("doc"), bounds);
    EXPECT_FALSE(lookup(4242));
    EXPECT_FALSE(controller->axWindowIsMinimized(501, 4242));
    world.setMinimized(5101, true);
    EXPECT_TRUE(controller->axWindowIsMinimized(501, 5101));
    world.setReadFails(world.windowElement(5101), QLatin1String(ax::minimized), true);
    EXPECT_FALSE(controller->axWindowIsMinimized(501, 5101));
    world.accessibility = false;
    EXPECT_FALSE(lookup(5101));
}

TEST_F(AXLookupTest, FirstStandardWindowPrefersASizedStandardOne) {
    auto add = [&](quint32 number, const char *subrole, QSizeF axSize) {
        addWindow(number, 501, QStringLiteral("w"), bounds);
        sim::SimWindow w = *world.window(number);
        w.subrole = QLatin1String(subrole);
        w.axFrame = QRectF(bounds.topLeft(), axSize);
        world.addWindow(w);
    };
    add(5101, "AXStandardWindow", QSizeF(0, 0));
    add(5102, "AXDialog", QSizeF(400, 300));
    // The sized dialog, found only in the second pass.
    EXPECT_EQ(controller->firstStandardAXWindow(501)->id, world.windowElement(5102));
    add(5103, "AXStandardWindow", QSizeF(800, 600));
    EXPECT_EQ(controller->firstStandardAXWindow(501)->id, world.windowElement(5103));
    EXPECT_FALSE(controller->firstStandardAXWindow(599));
}
