// The AT-SPI side of accessibility against real applications of both toolkits (the Qt and
// the GTK fixture windows) on Xvfb with openbox and the accessibility bus: roles through the
// role map (the password entry a secure field whose value is never read), the focus
// followed through clicks and Tab, hit-testing, pressing, the application and the X window
// from a process, a modal dialog, and what hung, huge or odd applications and a vanished
// registry do to it.

#include "EditedWindowList.h"
#include "base/WaitFor.h"
#include "platform/x11/AtspiAccessibility.h"
#include "platform/EmptyDesktop.h"
#include "platform/x11/AtspiPermission.h"
#include "platform/x11/X11Desktop.h"
#include "platform/x11/X11WindowList.h"
#include "testkit/TempHome.h"
#include "testkit/X11Session.h"
#include "x11/Toolkit.h"
#include "windows/AXWindowSubtreeWalker.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <csignal>

using namespace kd;
using namespace kd::test;
using namespace kd::x11;
using namespace std::chrono_literals;

namespace {

// The titles in this file include Chinese text, so literals are read as UTF-8; Latin-1 would turn
// each such character into three wrong ones.
QString u(const char *s) { return QString::fromUtf8(s); }

// Folds two cases into one nullopt: the attribute could not be read, or it holds another type than
// T. A comparison such as read<bool>(...) == true is then simply false. A test that has to tell
// "answered, but without a value" from "no answer" calls attribute() itself.
template <class T>
std::optional<T> read(Accessibility &ax, AXElement e, const char *name) {
    const auto v = ax.attribute(e, QLatin1String(name));
    if (!v) return std::nullopt;
    if (const T *t = std::get_if<T>(&*v)) return *t;
    return std::nullopt;
}

// One run per toolkit, the toolkit being the test's parameter. Members are destroyed in reverse
// order, so whatever is built from another member is declared after it: the application goes
// first, then the accessibility side, then the bus, the lists and the connection, and the session
// and its home last.
struct AtspiTest : ::testing::TestWithParam<Toolkit> {
    TempHome home;
    X11Session session{home, X11Session::Options{.accessibility = true}};
    std::unique_ptr<X11Connection> x;
    std::unique_ptr<X11ManagedWindows> managed;
    X11AppResolver apps;
    std::unique_ptr<X11WindowList> list;
    std::unique_ptr<EditedWindowList> windows;
    std::unique_ptr<AtspiBus> bus;
    std::unique_ptr<AtspiAccessibility> ax;
    std::unique_ptr<AtspiPermission> permission;
    std::unique_ptr<FixtureApp> app;
    // The application's first accessibility window, taken in SetUp. The tests compare it with ==
    // against later answers, so the same window has to come back as an equal element.
    AXElement window;

    // Every ASSERT here leaves SetUp at once, and GoogleTest then skips the test body. The tests
    // can therefore use the pointers and `window` without checking them again.
    void SetUp() override {
        ASSERT_TRUE(session.ok());
        session.enter(home);
        x = X11Connection::open(session.display());
        ASSERT_TRUE(x);
        managed = std::make_unique<X11ManagedWindows>(*x);
        list = std::make_unique<X11WindowList>(*x, *managed, apps);
        // The accessibility side gets the real list through this wrapper. With no `edit` set it
        // answers what the real list does; a test sets one to show it a window that the X server
        // does not have.
        windows = std::make_unique<EditedWindowList>(*list);
        bus = std::make_unique<AtspiBus>(session.bus().address());
        ax = std::make_unique<AtspiAccessibility>(*bus, *x, *windows);
        permission = std::make_unique<AtspiPermission>(*bus);
        // A bus that has only been constructed need not be up yet, so nothing is asked of it
        // before this wait ends.
        ASSERT_TRUE(waitUntil([&] { return bus->up(); }, 20s));
        app = launch({u("--mode"), u("widgets"), u("--title"), u("表單"), u("--size"), u("420x560"), u("--at"),
                      u("60,40")});
        ASSERT_TRUE(app);
        // The application shows up on the bus a moment after its window.
        ASSERT_TRUE(waitUntil([&] { return !windowsOf(app->pid()).empty(); }, 20s));
        window = windowsOf(app->pid()).front();
        // Its own window has the keyboard, as a session's window would.
        ASSERT_TRUE(ax->performAction(window, QLatin1String(ax::raise)));
        // The raise is carried out by the window manager in its own time. The wait keeps a test
        // from clicking or typing while the keyboard is still elsewhere.
        ASSERT_TRUE(waitUntil([&] { return read<bool>(*ax, window, ax::main) == true; }, 10s));
    }

    std::unique_ptr<FixtureApp> launch(const QStringList &args) {
        return GetParam() == Toolkit::qt ? session.launch(args) : session.launchGtk(args);
    }

    // An application that is not on the bus yet, or does not answer, gives an empty list. That
    // lets the waits poll this without a special case.
    AXElementList windowsOf(qint64 pid) {
        return read<AXElementList>(*ax, ax->application(qint32(pid)), ax::windows).value_or(AXElementList{});
    }

    // The first element under `root` (breadth first) with this role and, when given, title.
    AXElement find(AXElement root, const QString &role, const std::optional<QString> &title = std::nullopt) {
        // The vector is the queue: the index moves forward while children are appended, and
        // nothing is removed. `e` has to be a copy, since push_back may move the storage. The
        // limit of 2000 elements ends the search in a huge tree, so an element that lies further
        // on counts as not found.
        std::vector<AXElement> queue{root};
        for (size_t i = 0; i < queue.size() && i < 2000; ++i) {
            const AXElement e = queue[i];
            // A role that cannot be read is nullopt, which equals no string, so such an element is
            // passed over while its children are still tried. The title is read only once the role
            // fits.
            if (read<QString>(*ax, e, ax::role) == role && (!title || read<QString>(*ax, e, ax::title) == *title))
                return e;
            for (AXElement c : read<AXElementList>(*ax, e, ax::children).value_or(AXElementList{})) queue.push_back(c);
        }
        // The empty element tests as false, which is how the callers' ASSERT_TRUE notices that
        // nothing was found.
        return {};
    }

    std::optional<QRectF> frame(AXElement e) {
        const auto p = read<QPointF>(*ax, e, ax::position);
        const auto s = read<QSizeF>(*ax, e, ax::size);
        // Half a geometry is of no use: without both the position and the size there is no
        // rectangle.
        if (!p || !s) return std::nullopt;
        return QRectF(*p, *s);
    }

    bool click(AXElement e) {
        const auto f = frame(e);
        if (!f) return false;
        // xdotool takes whole pixels, so the centre is rounded. A frame at 100,200 of 81 by 25 has
        // its centre at 140.5,212.5 and is clicked at 141,213. The click goes through the X
        // server, so the toolkit moves its focus as it would for a user.
        const QPoint c = f->center().toPoint();
        return session.server().xdotool({u("mousemove"), QString::number(c.x()), QString::number(c.y()), u("click"), u("1")});
    }

    // No answer and an answer without an element both become the empty element. Compared with a
    // real element either one is false, so a wait can poll this while the focus is still moving.
    AXElement focused() { return read<AXElement>(*ax, ax->systemWide(), ax::focusedUIElement).value_or(AXElement{}); }
};

TEST_P(AtspiTest, MapsRolesAndNeverReadsThePasswordFieldsValue) {
    EXPECT_EQ(read<QString>(*ax, ax->application(qint32(app->pid())), ax::role), u("AXApplication"));
    EXPECT_EQ(read<QString>(*ax, window, ax::role), u("AXWindow"));
    EXPECT_EQ(read<QString>(*ax, window, ax::subrole), u("AXStandardWindow"));
    EXPECT_EQ(read<QString>(*ax, window, ax::title), u("表單"));

    const AXElement button = find(window, u("AXButton"), u("按我"));
    const AXElement entry = find(window, u("AXTextField"), u("entry"));
    const AXElement password = find(window, u("AXSecureTextField"));
    ASSERT_TRUE(button && entry && password);
    EXPECT_EQ(read<bool>(*ax, button, ax::enabled), true);
    EXPECT_TRUE(find(window, u("AXTextArea"), u("text")));

    // Something typed into both fields: the plain one shows it, the secure one never does.
    for (auto [field, typed] : {std::pair{entry, u("plain")}, std::pair{password, u("secret")}}) {
        ASSERT_TRUE(click(field));
        // Keys go to whatever holds the keyboard, so the focus must have arrived before typing
        // starts; otherwise the text could end in the field clicked before.
        ASSERT_TRUE(waitUntil([&] { return focused() == field; }, 10s));
        ASSERT_TRUE(session.server().xdotool({u("type"), u("--delay"), u("20"), typed}));
    }
    // The application's own log shows that the secret did reach the password field. Without this,
    // the missing value further down could just as well come from a field that stayed empty.
    ASSERT_TRUE(app->waitForLog([](const QJsonObject &o) { return o.value(u("widget")) == u("password") &&
                                                                  o.value(u("text")) == u("secret"); }));
    ASSERT_TRUE(app->waitForLog([](const QJsonObject &o) { return o.value(u("widget")) == u("entry") &&
                                                                  o.value(u("text")) == u("plain"); }));
    EXPECT_EQ(read<QString>(*ax, entry, ax::value), u("plain"));
    // Asked through attribute() and not read(), because read() would also give nullopt for a value
    // of an unexpected type and so could hide one that was handed out.
    EXPECT_FALSE(ax->attribute(password, QLatin1String(ax::value)));
    EXPECT_FALSE(ax->setAttribute(password, QLatin1String(ax::value), u("x")));
    EXPECT_TRUE(ax->setAttribute(entry, QLatin1String(ax::value), u("set")));
    EXPECT_TRUE(app->waitForLog([](const QJsonObject &o) { return o.value(u("widget")) == u("entry") &&
                                                                 o.value(u("text")) == u("set"); }));

    // Geometry in root pixels, inside the window.
    const auto w = frame(window), b = frame(button);
    ASSERT_TRUE(w && b);
    EXPECT_TRUE(w->contains(*b));
}

TEST_P(AtspiTest, FollowsTheFocusThroughAClickAndATab) {
    const AXElement entry = find(window, u("AXTextField"), u("entry"));
    const AXElement password = find(window, u("AXSecureTextField"));
    ASSERT_TRUE(entry && password);
    ASSERT_TRUE(click(entry));
    // The toolkit's own event is awaited first. If the wait after it then fails, the click did its
    // work and the accessibility side is what did not follow.
    ASSERT_TRUE(app->waitForEvent(u("focus"), u("entry")));
    EXPECT_TRUE(waitUntil([&] { return focused() == entry; }, 10s));
    // The focus can be asked for system-wide and of one application. Both have to lead to the same
    // element.
    EXPECT_EQ(read<AXElement>(*ax, ax->application(qint32(app->pid())), ax::focusedUIElement), entry);
    EXPECT_EQ(read<bool>(*ax, entry, ax::focused), true);

    ASSERT_TRUE(session.server().xdotool({u("key"), u("Tab")}));
    ASSERT_TRUE(app->waitForEvent(u("focus"), u("password")));
    EXPECT_TRUE(waitUntil([&] { return focused() == password; }, 10s));
    EXPECT_EQ(read<QString>(*ax, focused(), ax::role), u("AXSecureTextField"));
    EXPECT_EQ(ax->pid(focused()), qint32(app->pid()));
}

// The window with the keyboard is its client's, whatever process it claims: a window that
// names another application does not hide its own focused password field behind that one's.
TEST_P(AtspiTest, AWindowClaimingAnotherProcessKeepsItsOwnFocus) {
    auto other = launch({u("--mode"), u("widgets"), u("--title"), u("另一個"), u("--size"), u("420x560"), u("--at"),
                         u("600,40")});
    ASSERT_TRUE(other);
    ASSERT_TRUE(waitUntil([&] { return !windowsOf(other->pid()).empty(); }, 20s));
    // The claim is the first application's pid, a process that really runs and has a password
    // field of its own, so a lookup that believed it would find a plausible but different element.
    const quint32 claimed = quint32(app->pid());
    xcb_change_property(x->raw(), XCB_PROP_MODE_REPLACE, other->window(), x->atom(Atom::_NET_WM_PID), XCB_ATOM_CARDINAL,
                        32, 1, &claimed);
    // xcb queues requests on the client's side. Without the sync the property might still be unset
    // when the focus is looked up.
    ASSERT_TRUE(x->sync());
    // The field is fetched by the second process's true pid, so it belongs to that application.
    // The first window starts at x 60 and is 420 wide, which ends it near 480; this one starts at
    // 600, so the click below does not land on the first.
    const AXElement password = find(windowsOf(other->pid()).front(), u("AXSecureTextField"));
    ASSERT_TRUE(password);
    ASSERT_TRUE(click(password));
    ASSERT_TRUE(other->waitForEvent(u("focus"), u("password")));
    EXPECT_TRUE(waitUntil([&] { return focused() == password; }, 10s));
    EXPECT_EQ(read<QString>(*ax, focused(), ax::role), u("AXSecureTextField"));
}

// The hub may start while the user sits in a password field: no event has told it, yet the
// field is found.
TEST_P(AtspiTest, FindsAFocusThatWasThereBeforeItStarted) {
    const AXElement password = find(window, u("AXSecureTextField"));
    ASSERT_TRUE(click(password));
    ASSERT_TRUE(app->waitForEvent(u("focus"), u("password")));
    // The first accessibility side has to see the focus before the second is made, so that the
    // focus change is over by then and the new one cannot learn of it from an event.
    ASSERT_TRUE(waitUntil([&] { return focused() == password; }, 10s));

    AtspiBus laterBus(session.bus().address());
    AtspiAccessibility later(laterBus, *x, *windows);
    ASSERT_TRUE(waitUntil([&] { return laterBus.up(); }, 20s));
    for (AXElement root : {later.systemWide(), later.application(qint32(app->pid()))}) {
        const auto f = read<AXElement>(later, root, ax::focusedUIElement);
        ASSERT_TRUE(f);
        // The element is judged by its role, read through the new side, and is not compared with
        // `password`, which is a handle the other side gave out.
        EXPECT_EQ(read<QString>(later, *f, ax::role), u("AXSecureTextField"));
    }
}

TEST_P(AtspiTest, FindsTheButtonAtItsCentreAndPressesIt) {
    const AXElement button = find(window, u("AXButton"), u("按我"));
    const auto b = frame(button);
    ASSERT_TRUE(b);
    const QPointF c = b->center();
    EXPECT_EQ(ax->elementAtPosition(ax->application(qint32(app->pid())), float(c.x()), float(c.y())), button);
    const auto hit = ax->elementAtPosition(ax->systemWide(), float(c.x()), float(c.y()));
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, button);
    EXPECT_EQ(read<QString>(*ax, *hit, ax::title), u("按我"));
    // Off every window of the application: nothing.
    EXPECT_FALSE(ax->elementAtPosition(ax->application(qint32(app->pid())), 1200, 780));

    ASSERT_TRUE(ax->performAction(button, QLatin1String(ax::press)));
    // The answer to the press tells what the accessibility side made of it; the logged event shows
    // that the widget itself was clicked.
    EXPECT_TRUE(app->waitForEvent(u("clicked"), u("button")));
}

TEST_P(AtspiTest, FindsTheApplicationAndTheXWindowFromAPid) {
    EXPECT_EQ(ax->pid(window), qint32(app->pid()));
    EXPECT_EQ(ax->pid(ax->application(qint32(app->pid()))), qint32(app->pid()));
    EXPECT_EQ(ax->windowNumber(window), app->window());
    EXPECT_EQ(read<bool>(*ax, ax->application(qint32(app->pid())), ax::frontmost), true);
    EXPECT_EQ(read<AXElement>(*ax, ax->application(qint32(app->pid())), ax::focusedWindow), window);
    // No such process, or one without accessibility: reads fail.
    EXPECT_FALSE(ax->attribute(ax->application(999999), QLatin1String(ax::windows)));
    EXPECT_FALSE(ax->pid(ax->application(qint32(session.windowManagerPid()))));
    // Yet such a process has no focused element anyone knows of, which is an answer (that
    // of an application that could not be asked is none).
    EXPECT_EQ(ax->attribute(ax->application(qint32(session.windowManagerPid())), QLatin1String(ax::focusedUIElement)),
              AXValue(AXNoValue{}));

    // Another X window of the process just where the accessibility window says it is: two
    // fit equally well, and neither is known to be it.
    const auto f = frame(window);
    ASSERT_TRUE(f);
    // The edit runs on each later answer of all(), onScreen() and onScreenAbove(). The twin copies
    // an existing entry and then takes this process's pid and the frame that the accessibility
    // side reports, so only its number sets it apart from the real window.
    windows->edit = [&](std::vector<WindowInfo> &list) {
        WindowInfo twin = list.front();
        twin.number = app->window() + 1000;
        twin.ownerPid = qint32(app->pid());
        twin.bounds = *f;
        list.push_back(twin);
    };
    EXPECT_FALSE(ax->windowNumber(window));
}

TEST_P(AtspiTest, WritesTheFocusThroughTheToolkitAndMinimizesThroughTheWindowManager) {
    const AXElement entry = find(window, u("AXTextField"), u("entry"));
    ASSERT_TRUE(entry);
    ASSERT_TRUE(ax->setAttribute(entry, QLatin1String(ax::focused), true));
    EXPECT_TRUE(app->waitForEvent(u("focus"), u("entry")));
    // The attribute takes a bool. A string is refused and not converted, even one that reads like
    // a yes.
    EXPECT_FALSE(ax->setAttribute(entry, QLatin1String(ax::focused), u("yes")));

    // Asks the X server and not the accessibility side, so the two can be checked against each
    // other. The first word of WM_STATE is the window's state, and 3 is IconicState in the ICCCM.
    // A property that is missing or empty counts as not iconic.
    auto iconic = [&] {
        const auto state = x->propertyWords(app->window(), x->atom(Atom::WM_STATE), x->atom(Atom::WM_STATE), 2);
        return state && !state->empty() && (*state)[0] == 3;
    };
    ASSERT_TRUE(ax->setAttribute(window, QLatin1String(ax::minimized), true));
    EXPECT_TRUE(waitUntil(iconic, 10s));
    EXPECT_TRUE(waitUntil([&] { return read<bool>(*ax, window, ax::minimized) == true; }, 10s));
    ASSERT_TRUE(ax->setAttribute(window, QLatin1String(ax::minimized), false));
    EXPECT_TRUE(waitUntil([&] { return !iconic(); }, 10s));
    // Not being iconic is also what an unreadable WM_STATE gives, so this wait is the one that
    // shows the window is back and has the keyboard.
    EXPECT_TRUE(waitUntil([&] { return read<bool>(*ax, window, ax::main) == true; }, 10s));
}

TEST_P(AtspiTest, SeesAModalDialogOverThePoint) {
    ASSERT_TRUE(app->command(u("dialog")));
    ASSERT_TRUE(waitUntil([&] { return windowsOf(app->pid()).size() == 2; }, 10s));
    AXElement dialog;
    // The order of the two windows is not relied on: whichever is not the main window is the
    // dialog.
    for (AXElement w : windowsOf(app->pid()))
        if (w != window) dialog = w;
    EXPECT_EQ(read<QString>(*ax, dialog, ax::role), u("AXWindow"));
    EXPECT_EQ(read<QString>(*ax, dialog, ax::subrole), u("AXDialog"));
    EXPECT_TRUE(waitUntil([&] { return read<AXElement>(*ax, ax->application(qint32(app->pid())), ax::focusedWindow) == dialog; }, 10s));

    // The dialog's own X window, the one over the main window's.
    const auto listed = windows->all();
    ASSERT_TRUE(listed);
    std::optional<quint32> dialogWindow;
    // Finds the dialog's X window without help from the accessibility side, by its owner and by
    // not being the main window, so the comparison below has an independent number to hold
    // against.
    for (const WindowInfo &w : *listed)
        if (w.ownerPid == app->pid() && w.number != app->window()) dialogWindow = w.number;
    ASSERT_TRUE(dialogWindow);
    // `dialogWindow` is known to be set here, so two missing values cannot pass as equal.
    EXPECT_EQ(ax->windowNumber(dialog), dialogWindow);

    // Its button lies over the main window's widgets: the point answers the dialog's.
    const AXElement ok = find(dialog, u("AXButton"), u("好"));
    const auto f = frame(ok);
    ASSERT_TRUE(f);
    const QPointF c = f->center();
    // Checks the test's own setup: if the button lay outside the main window, the hit tests below
    // would pass without showing which of two overlapping windows wins.
    ASSERT_TRUE(frame(window)->contains(c));
    for (AXElement root : {ax->application(qint32(app->pid())), ax->systemWide()})
        EXPECT_EQ(ax->elementAtPosition(root, float(c.x()), float(c.y())), ok);
}

TEST_P(AtspiTest, AnApplicationThatHangsFailsEveryCallWithinTheBound) {
    const AXElement button = find(window, u("AXButton"), u("按我"));
    // Whatever the calls below need from the application is read now, since it will not answer
    // once it hangs.
    const auto b = frame(button);
    ASSERT_TRUE(button && b);
    const QRectF w = *frame(window);
    app->send(u("hang"));
    // Waiting for this event makes sure that the first timed call already meets an application
    // that has stopped answering.
    ASSERT_TRUE(app->waitForEvent(u("hanging")));

    // Each lambda reduces its call to one question, whether anything came back: a value, a true,
    // or a list that is not empty. One EXPECT_FALSE then fits them all, and each can be timed on
    // its own.
    const std::vector<std::function<bool()>> calls = {
        [&] { return ax->attribute(button, QLatin1String(ax::role)).has_value(); },
        [&] { return ax->attribute(window, QLatin1String(ax::children)).has_value(); },
        [&] { return ax->elementAtPosition(ax->systemWide(), float(b->center().x()), float(b->center().y())).has_value(); },
        [&] { return ax->attribute(ax->application(qint32(app->pid())), QLatin1String(ax::focusedUIElement)).has_value(); },
        [&] { return ax->windowNumber(window).has_value(); },
        [&] { return ax->performAction(button, QLatin1String(ax::press)); },
        [&] { return !AXWindowSubtreeWalker::collectCandidates(*ax, window, w).empty(); },
    };
    // Times the calls together. Seven calls that each waited out the bound would take seven
    // bounds, while the check after the loop allows two and half a second, so they cannot all have
    // waited.
    QElapsedTimer all;
    all.start();
    for (const auto &c : calls) {
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(c());
        // The bound, with room for a loaded machine.
        EXPECT_LT(t.elapsed(), AtspiBus::callBound.count() + 250);
    }
    // After the first time-out the application is not asked again until it answers.
    EXPECT_LT(all.elapsed(), 2 * AtspiBus::callBound.count() + 500);
    // Shows that the short total came from calls that were skipped, and not from an application
    // that failed quickly.
    EXPECT_GT(bus->skippedCalls(), 0u);
    // Other applications still answer.
    auto other = launch({u("--mode"), u("widgets"), u("--title"), u("別的"), u("--at"), u("700,40")});
    ASSERT_TRUE(other);
    EXPECT_TRUE(waitUntil([&] { return !windowsOf(other->pid()).empty(); }, 20s));
}

TEST_P(AtspiTest, WalksAVeryWideAndAVeryDeepTreeWithinTheWalkersCaps) {
    ASSERT_TRUE(app->command(u("wide 10000")));
    ASSERT_TRUE(app->command(u("deep 200"), 60s));
    // GTK's tree view is a table.
    const AXElement list = find(window, GetParam() == Toolkit::qt ? u("AXList") : u("AXTable"), u("list"));
    ASSERT_TRUE(list);
    // The list is far longer than the cap, so a count equal to kMaxChildren shows two things at
    // once: the new items have reached the bus, and reading the children cuts them off there.
    ASSERT_TRUE(waitUntil([&] { return read<AXElementList>(*ax, list, ax::children).value_or(AXElementList{}).size() ==
                                       size_t(AtspiAccessibility::kMaxChildren); }, 10s));

    // Counted after the searches and the wait above, which have made handles of their own. The
    // difference taken later is then what the walk added.
    const size_t before = ax->handleCount();
    const auto w = frame(window);
    ASSERT_TRUE(w);
    const auto candidates = AXWindowSubtreeWalker::collectCandidates(*ax, window, *w);
    // An empty result would also keep within the cap below, and the test would show nothing.
    EXPECT_FALSE(candidates.empty());
    EXPECT_LE(candidates.size(), size_t(AXWindowSubtreeWalker::maxVisited));
    // Only what the walk visited and queued was asked for, not the list's 10,050 items.
    EXPECT_LE(ax->handleCount() - before, size_t(AXWindowSubtreeWalker::maxQueued) + 50);

    // Hit-testing the deep button goes down a bounded number of levels and answers one of them.
    const AXElement deep = find(window, u("AXButton"), u("deep"));
    // find() gives up after 2000 elements, so in this tree it may not get as far as the deep
    // button. The main window's centre then serves as the point.
    const auto point = deep ? frame(deep) : frame(window);
    ASSERT_TRUE(point);
    const auto hit = ax->elementAtPosition(ax->application(qint32(app->pid())), float(point->center().x()),
                                           float(point->center().y()));
    EXPECT_TRUE(hit);
}

TEST_P(AtspiTest, CutsHugeAndUndecodableNamesSafely) {
    const AXElement button = find(window, u("AXButton"), u("按我"));
    ASSERT_TRUE(button);
    ASSERT_TRUE(app->command(u("name button long 100000")));
    // The old title has two characters, so a length over 100 can only be the new name. Reading at
    // once might still give the old one.
    ASSERT_TRUE(waitUntil([&] { return read<QString>(*ax, button, ax::title).value_or(QString()).size() > 100; }, 10s));
    const QString huge = *read<QString>(*ax, button, ax::title);
    EXPECT_EQ(huge.size(), AtspiAccessibility::kMaxText);
    // The name repeats one character that takes three bytes in UTF-8. A cut by bytes could split
    // the last one and leave something else at the end, so the whole text is compared and not just
    // its length.
    EXPECT_EQ(huge, QString(AtspiAccessibility::kMaxText, QChar(0x540D)));

    ASSERT_TRUE(app->command(u("name button invalid")));
    // The readable start tells this name from the huge one, which may still be in place for a
    // moment.
    ASSERT_TRUE(waitUntil([&] { return read<QString>(*ax, button, ax::title).value_or(QString()).startsWith(u("bad")); }, 10s));
    const QString odd = *read<QString>(*ax, button, ax::title);
    // Valid UTF-16 rules out lone surrogates. Together with the replacement character it shows
    // that the bad bytes were replaced and the rest of the name kept.
    EXPECT_TRUE(odd.isValidUtf16());
    EXPECT_TRUE(odd.contains(QChar::ReplacementCharacter));
}

TEST_P(AtspiTest, FailsClosedWhenTheRegistryGoesAway) {
    // The permission is given first, so that granted() turning false later comes from the lost
    // registry and not from a switch that was off all along.
    ASSERT_TRUE(permission->request());
    const AXElement button = find(window, u("AXButton"), u("按我"));
    ASSERT_TRUE(button);
    // SIGKILL leaves the registry no chance to sign off, so the bus has to notice the loss by
    // itself. The application keeps running, and `button` is a handle from before; reading it has
    // to fail all the same.
    ASSERT_EQ(::kill(pid_t(session.registryPid()), SIGKILL), 0);
    EXPECT_TRUE(waitUntil([&] { return !bus->up(); }, 10s));
    EXPECT_FALSE(permission->granted());
    EXPECT_FALSE(ax->attribute(button, QLatin1String(ax::role)));
    EXPECT_FALSE(ax->attribute(ax->systemWide(), QLatin1String(ax::focusedUIElement)));
    EXPECT_FALSE(ax->elementAtPosition(ax->systemWide(), 100, 100));
    EXPECT_FALSE(ax->performAction(button, QLatin1String(ax::press)));
}

// Makes two runs of every TEST_P above, one for Qt and one for GTK; toolkitName supplies the
// ending that tells them apart in the test names.
INSTANTIATE_TEST_SUITE_P(BothToolkits, AtspiTest, ::testing::Values(Toolkit::qt, Toolkit::gtk), toolkitName);

// The desktop's switch: off in a fresh session, turned on by the request.
TEST(AtspiPermissionTest, IsTheDesktopsSwitchAndTheRequestTurnsItOn) {
    TempHome home;
    X11Session session{home, X11Session::Options{.accessibility = true}};
    ASSERT_TRUE(session.ok());
    AtspiBus bus(session.bus().address());
    AtspiPermission permission(bus);
    ASSERT_TRUE(waitUntil([&] { return bus.up(); }, 20s));
    // The switch has to be off before the request, or finding it on afterwards would say nothing
    // about what the request did.
    EXPECT_EQ(bus.enabled(QDeadlineTimer(1s)), false);
    EXPECT_FALSE(permission.granted());
    EXPECT_TRUE(permission.request());
    EXPECT_EQ(bus.enabled(QDeadlineTimer(1s)), true);
    EXPECT_TRUE(permission.granted());
}

// The X11 desktop hands out this side as its accessibility and its permission's half.
TEST(AtspiDesktopTest, IsTheX11DesktopsAccessibility) {
    TempHome home;
    X11Session session{home, X11Session::Options{.accessibility = true}};
    ASSERT_TRUE(session.ok());
    session.enter(home);
    EmptyDesktop none;
    auto desktop = X11Desktop::open(none.workspace(), session.display());
    ASSERT_TRUE(desktop);
    auto app = session.launch({u("--mode"), u("widgets")});
    ASSERT_TRUE(app);
    // The desktop's accessibility side may still be coming up when open() returns, so the request
    // is repeated until it succeeds.
    EXPECT_TRUE(waitUntil([&] { return desktop->permissions().requestAccessibility(); }, 20s));
    EXPECT_TRUE(desktop->permissions().accessibility());
    Accessibility &ax = desktop->accessibility();
    EXPECT_TRUE(waitUntil([&] { return !read<AXElementList>(ax, ax.application(qint32(app->pid())), ax::windows)
                                            .value_or(AXElementList{}).empty(); }, 20s));
    // Matched against the desktop's own window list.
    const auto windows = read<AXElementList>(ax, ax.application(qint32(app->pid())), ax::windows);
    // front() on an empty list is undefined behaviour, so this has to stop the test and not merely
    // report.
    ASSERT_TRUE(windows && !windows->empty());
    EXPECT_EQ(ax.windowNumber(windows->front()), app->window());
    EXPECT_EQ(desktop->permissions().accessibilitySwitch(), AccessibilitySwitch::desktopSwitch);
}

// Without an accessibility bus there is nothing to grant, and every read fails.
TEST(AtspiPermissionTest, WithoutTheAccessibilityBusNothingIsGranted) {
    TempHome home;
    X11Session session{home};
    ASSERT_TRUE(session.ok());
    auto x = X11Connection::open(session.display());
    ASSERT_TRUE(x);
    X11ManagedWindows managed(*x);
    X11AppResolver apps;
    X11WindowList windows(*x, managed, apps);
    AtspiBus bus(session.bus().address());
    AtspiAccessibility ax(bus, *x, windows);
    AtspiPermission permission(bus);
    // The condition stays false, so this just lets 300 ms pass. A bus that was going to come up
    // gets its time, and the checks below do not pass merely because they ran too early.
    waitUntil([] { return false; }, 300ms);
    EXPECT_FALSE(permission.request());
    EXPECT_FALSE(ax.attribute(ax.systemWide(), QLatin1String(ax::focusedUIElement)));
    // The test's own process certainly exists, so the read fails for want of the bus and not
    // because the pid is unknown.
    EXPECT_FALSE(ax.attribute(ax.application(qint32(QCoreApplication::applicationPid())), QLatin1String(ax::windows)));
}

}  // namespace
