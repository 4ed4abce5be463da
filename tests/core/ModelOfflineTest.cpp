// The Model without a service client (a process that must not poll, post or persist), and
// the parts of it that need no service at all: the toast, the visible count, the sheet's
// equality, the problem text and the personal-folder warning.

#include "base/Clock.h"
#include "base/WaitFor.h"
#include "client/DeskError.h"
#include "core/Model.h"
#include "core/Service.h"
#include "platform/sim/MemoryDefaults.h"
#include "platform/sim/MemoryReachability.h"
#include "platform/sim/RecordingFolderPicker.h"
#include "testkit/TempHome.h"
#include "bridge/WindowBridge.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace kd;
using namespace std::chrono_literals;

namespace {

struct Offline {
    test::TempHome home;
    ManualClock clock;
    MemoryDefaults defaults;
    MemoryReachability net;
    RecordingFolderPicker folders;
    std::unique_ptr<Model> model;

    Model &make() {
        ModelPlatform p;
        p.clock = &clock;
        p.defaults = &defaults;
        p.reachability = &net;
        p.folders = &folders;
        model = std::make_unique<Model>(Service(QStringLiteral("net.kelpdrum.test"), home.path("data/hub")), nullptr, p);
        return *model;
    }
};

}  // namespace

TEST(ModelOffline, DoesNothingWithoutAServiceClientButTheLocalParts) {
    Offline o;
    Model &m = o.make();
    std::vector<WindowServerFrame> frames;
    m.windowBridge().controller().onServerFrame = [&](const WindowServerFrame &f) { frames.push_back(f); };

    m.begin();
    m.restart();
    m.stopService();
    m.install(false);
    m.takeOver();
    m.setMacWindowsEnabled(true);
    m.tryAI({Vendor::claude()});
    m.linkLinear(QStringLiteral("key"));
    m.remove(QStringLiteral("/p"));
    m.pickFolder();
    m.disconnectMacWindows();

    // Nothing started: no loop, no request, no watcher; the link never left `looking`.
    EXPECT_EQ(m.tasksInFlight(), 0);
    EXPECT_FALSE(o.net.started());
    EXPECT_FALSE(m.windowBridge().looping());
    EXPECT_EQ(m.link(), Model::Link::looking);
    EXPECT_FALSE(m.installing());
    EXPECT_FALSE(m.trying());
    EXPECT_TRUE(o.folders.requests().empty());
    // The session still ends, once, before anything would be sent.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, QStringLiteral("restored"));
    EXPECT_EQ(frames[0].reason, QStringLiteral("disconnected_by_mac"));
    // The switch keeps the user's value, without a task to tell the agent.
    m.setStartsWithMac(false);
    EXPECT_FALSE(m.startsWithMac());
    EXPECT_EQ(m.tasksInFlight(), 0);
}

TEST(ModelOffline, ReadsTheTwoSettingsButNeverWritesThem) {
    struct Case {
        const char *name;
        std::optional<QVariant> setupDone, tells;
        bool wantSetupDone, wantTells;
    };
    const Case cases[] = {
        {"absent", {}, {}, false, true},
        {"booleans", QVariant(true), QVariant(false), true, false},
        {"non-Boolean tells reads true", QVariant(QStringLiteral("no")), QVariant(0), false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Offline o;
        if (c.setupDone) o.defaults.setValue(QStringLiteral("setupDone"), *c.setupDone);
        if (c.tells) o.defaults.setValue(QStringLiteral("tells"), *c.tells);
        Model &m = o.make();
        EXPECT_EQ(m.setupDone(), c.wantSetupDone);
        EXPECT_EQ(m.tells(), c.wantTells);
        m.setSetupDone(true);
        m.setTells(false);
        EXPECT_TRUE(m.setupDone());
        EXPECT_FALSE(m.tells());
        EXPECT_EQ(o.defaults.writes(), 0);
    }
}

TEST(ModelOffline, VisibleNeverGoesBelowZero) {
    Offline o;
    Model &m = o.make();
    m.shown(false);
    EXPECT_EQ(m.visible(), 0);
    m.shown(true);
    m.shown(true);
    m.shown(false);
    EXPECT_EQ(m.visible(), 1);
    m.shown(false);
    m.shown(false);
    EXPECT_EQ(m.visible(), 0);
}

TEST(ModelOffline, ANewerToastGetsItsFullTimeAndAnOlderTimerNeverClearsIt) {
    Offline o;
    Model &m = o.make();
    int changes = 0;
    QObject::connect(&m, &Model::toastChanged, [&] { ++changes; });
    m.say(QStringLiteral("one"));
    o.clock.advance(2000ms);
    m.say(QStringLiteral("two"));
    QCoreApplication::processEvents();  // the first timer wakes, cancelled
    o.clock.advance(500ms);             // 2.5 s after the first toast
    EXPECT_EQ(m.toast(), QStringLiteral("two"));
    o.clock.advance(1800ms);            // 2.3 s after the second
    EXPECT_EQ(m.toast(), QStringLiteral("two"));
    o.clock.advance(100ms);
    EXPECT_EQ(m.toast(), QString());
    EXPECT_EQ(changes, 3);
    EXPECT_TRUE(kd::waitUntil([&] { return m.tasksInFlight() == 0; }));
}

TEST(ModelOffline, SettersNotifyOnlyOnChange) {
    Offline o;
    Model &m = o.make();
    int tabs = 0, sheets = 0;
    QObject::connect(&m, &Model::tabChanged, [&] { ++tabs; });
    QObject::connect(&m, &Model::sheetChanged, [&] { ++sheets; });
    m.setTab(Tab::projects);
    m.setTab(Tab::phones);
    m.setTab(Tab::phones);
    m.setSheet(Sheet::project(QStringLiteral("/a")));
    m.setSheet(Sheet::project(QStringLiteral("/a")));
    m.setSheet(Sheet::moved(QStringLiteral("/a")));
    m.setSheet(std::nullopt);
    m.setSheet(std::nullopt);
    EXPECT_EQ(tabs, 1);
    EXPECT_EQ(sheets, 3);
}

TEST(Sheet, EqualOnlyForTheSameCaseAndPayload) {
    Look a;
    a.path = QStringLiteral("/x");
    a.name = QStringLiteral("x");
    Look b = a;
    b.history = true;
    EXPECT_EQ(Sheet::add(a), Sheet::add(a));
    EXPECT_NE(Sheet::add(a), Sheet::add(b));
    EXPECT_NE(Sheet::add(a), Sheet::history(a));
    EXPECT_EQ(Sheet::aiFail(Vendor::other(QStringLiteral("zed"))), Sheet::aiFail(Vendor::other(QStringLiteral("zed"))));
    EXPECT_NE(Sheet::aiFail(Vendor::codex()), Sheet::aiLogin(Vendor::codex()));
    EXPECT_NE(Sheet::stop(QStringLiteral("r1")), Sheet::removePhone(QStringLiteral("r1")));
    EXPECT_EQ(Sheet::pair(), Sheet::pair());
    EXPECT_NE(Sheet::pair(), Sheet::paired(QString()));
    // Canonically equivalent payloads are the same ("é" composed and decomposed).
    EXPECT_EQ(Sheet::paired(QStringLiteral("caf\u00e9")), Sheet::paired(QStringLiteral("cafe\u0301")));
}

TEST(Tab, RawValuesInOrder) {
    QStringList raws;
    for (Tab t : allTabs) raws << rawValue(t);
    EXPECT_EQ(raws, (QStringList{"projects", "connect", "phones"}));
    EXPECT_EQ(tabFromRaw(QStringLiteral("connect")), Tab::connect);
    EXPECT_FALSE(tabFromRaw(QStringLiteral("Connect")));
}

TEST(ModelProblem, TheServiceMessageOrTheGeneralText) {
    const QString general = QStringLiteral("剛剛沒有成功，再試一次");
    auto of = [](auto e) { return Model::problem(std::make_exception_ptr(e)); };
    EXPECT_EQ(of(DeskError(QStringLiteral("bad_path"), QStringLiteral("找不到"))), QStringLiteral("找不到"));
    EXPECT_EQ(of(DeskError(QStringLiteral("internal"), QStringLiteral("oops"))), general);
    EXPECT_EQ(of(DeskError(QStringLiteral("off"))), general);
    EXPECT_EQ(of(std::runtime_error("boom")), general);
    EXPECT_EQ(Model::problem(nullptr), general);
}
