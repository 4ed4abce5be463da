// One connection to a real X server: the atoms and properties the desktop reads, events
// pumped on the event loop, and a server that hangs or goes away failing every call within
// its bound instead of hanging the hub.

#include "base/WaitFor.h"
#include "platform/x11/X11Connection.h"
#include "testkit/TempHome.h"
#include "testkit/X11Session.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <csignal>

using namespace kd;
using namespace kd::test;
using namespace kd::x11;
using namespace std::chrono_literals;

namespace {

struct X11ConnectionTest : ::testing::Test {
    TempHome home;
    X11Session session{home};
    std::unique_ptr<X11Connection> x;

    void SetUp() override {
        ASSERT_TRUE(session.ok());
        x = X11Connection::open(session.display());
        ASSERT_TRUE(x);
    }
};

TEST_F(X11ConnectionTest, ReadsAClientWindowsPropertiesThroughTheInternedAtoms) {
    auto app = session.launch({QStringLiteral("--title"), QStringLiteral("視窗 one")});
    ASSERT_TRUE(app);
    EXPECT_EQ(x->propertyWord(app->window(), x->atom(Atom::_NET_WM_PID), XCB_ATOM_CARDINAL), quint32(app->pid()));
    EXPECT_EQ(x->propertyBytes(app->window(), x->atom(Atom::_NET_WM_NAME), x->atom(Atom::UTF8_STRING)),
              QStringLiteral("視窗 one").toUtf8());
    // A property of another type is not read as this one.
    EXPECT_FALSE(x->propertyWord(app->window(), x->atom(Atom::_NET_WM_NAME), XCB_ATOM_CARDINAL));
    // The window manager lists it among its clients.
    auto clients = x->propertyWords(x->root(), x->atom(Atom::_NET_CLIENT_LIST_STACKING), XCB_ATOM_WINDOW);
    ASSERT_TRUE(clients);
    EXPECT_NE(std::find(clients->begin(), clients->end(), app->window()), clients->end());
    EXPECT_EQ(x->atomName(x->atom(Atom::_NET_WM_PID)), QByteArray("_NET_WM_PID"));
}

TEST_F(X11ConnectionTest, HandsEventsToItsHandlersOnTheEventLoop) {
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(x->raw(), x->root(), XCB_CW_EVENT_MASK, &mask);
    std::vector<xcb_atom_t> changed;
    const quint64 token = x->addEventHandler([&](const xcb_generic_event_t &e) {
        if ((e.response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
            changed.push_back(reinterpret_cast<const xcb_property_notify_event_t &>(e).atom);
    });
    const xcb_atom_t probe = x->intern("KD_PROBE");
    ASSERT_NE(probe, xcb_atom_t(XCB_ATOM_NONE));
    ASSERT_TRUE(session.run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("KD_PROBE"),
                                                      QStringLiteral("8s"), QStringLiteral("-set"), QStringLiteral("KD_PROBE"),
                                                      QStringLiteral("x")}));
    EXPECT_TRUE(waitUntil([&] { return std::find(changed.begin(), changed.end(), probe) != changed.end(); }, 5s));
    x->removeEventHandler(token);
}

TEST_F(X11ConnectionTest, AServerThatHangsFailsEachWaitWithinItsBound) {
    ASSERT_EQ(::kill(pid_t(session.server().pid()), SIGSTOP), 0);
    QElapsedTimer t;
    t.start();
    const auto r = x->propertyWords(x->root(), x->atom(Atom::_NET_CLIENT_LIST_STACKING), XCB_ATOM_WINDOW, 1024,
                                    QDeadlineTimer(200ms));
    const qint64 took = t.elapsed();
    ::kill(pid_t(session.server().pid()), SIGCONT);
    EXPECT_FALSE(r);
    EXPECT_LT(took, 5000);
    // The late answer is dropped; the next request gets its own.
    EXPECT_TRUE(x->sync());
    EXPECT_TRUE(x->propertyWord(x->root(), x->atom(Atom::_NET_SUPPORTING_WM_CHECK), XCB_ATOM_WINDOW));
}

TEST_F(X11ConnectionTest, AServerThatHangsCostsOneBoundAndIsWaitedForAgainOnceItAnswers) {
    ASSERT_EQ(::kill(pid_t(session.server().pid()), SIGSTOP), 0);
    EXPECT_FALSE(x->sync(QDeadlineTimer(200ms)));
    EXPECT_FALSE(x->answering());
    // Every later wait fails at once, however long it may take: twenty of them together
    // are over before one of their bounds.
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(x->propertyWord(x->root(), x->atom(Atom::_NET_ACTIVE_WINDOW), XCB_ATOM_WINDOW, QDeadlineTimer(2s)));
    const qint64 took = t.elapsed();
    ::kill(pid_t(session.server().pid()), SIGCONT);
    EXPECT_LT(took, 2000);
    EXPECT_TRUE(waitUntil([&] { return x->answering(); }, 5s));
    EXPECT_TRUE(x->sync());
    EXPECT_TRUE(x->propertyWord(x->root(), x->atom(Atom::_NET_SUPPORTING_WM_CHECK), XCB_ATOM_WINDOW));
}

TEST_F(X11ConnectionTest, AServerThatGoesAwayFailsEveryCallAndSaysSoOnce) {
    int lost = 0;
    QObject::connect(x.get(), &X11Connection::lost, [&] { ++lost; });
    ASSERT_EQ(::kill(pid_t(session.server().pid()), SIGKILL), 0);
    EXPECT_TRUE(waitUntil([&] { return lost > 0; }, 10s));
    EXPECT_FALSE(x->ok());
    EXPECT_FALSE(x->sync());
    EXPECT_FALSE(x->propertyWord(x->root(), x->atom(Atom::_NET_ACTIVE_WINDOW), XCB_ATOM_WINDOW));
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(lost, 1);
}

TEST(X11ConnectionOpenTest, NoServerThereIsNoConnection) {
    EXPECT_FALSE(X11Connection::open(QStringLiteral(":4093")));
}

}  // namespace
