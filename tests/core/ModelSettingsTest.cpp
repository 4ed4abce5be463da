// The two settings of this Mac: the start-with-Mac switch moves at once and, once the
// agent has been told, shows what the agent really says; asks to show alerts reach the
// notification centre.

#include "base/WaitFor.h"
#include "bridge/WindowBridge.h"
#include "testkit/ModelRig.h"
#include "core/Notifier.h"
#include "platform/sim/RecordingNotifications.h"
#include "testkit/StandinLaunchctl.h"

#include <gtest/gtest.h>

using namespace kd;
using test::ModelRig;

TEST(ModelSettings, StartsWithMacShowsTheAgentsRealValueOnceApplied) {
    // launchd that takes the change: the new value stays.
    {
        ModelRig rig;
        Service::Settings s = rig.settings();
        s.launchctl = test::StandinLaunchctl::program();
        Model &m = rig.make(s);
        m.setStartsWithMac(false);
        EXPECT_FALSE(m.startsWithMac());
        ASSERT_TRUE(rig.settle());
        EXPECT_FALSE(m.startsWithMac());
        m.setStartsWithMac(true);
        ASSERT_TRUE(rig.settle());
        EXPECT_TRUE(m.startsWithMac());
    }
    // launchd that ignores it (it never lists the label as disabled): the switch returns.
    {
        ModelRig rig;
        Model &m = rig.make();
        int changes = 0;
        QObject::connect(&m, &Model::startsWithMacChanged, [&] { ++changes; });
        m.setStartsWithMac(false);
        EXPECT_FALSE(m.startsWithMac());
        ASSERT_TRUE(rig.settle());
        EXPECT_TRUE(m.startsWithMac());
        EXPECT_EQ(changes, 2);
    }
}

TEST(ModelSettings, StartsWithMacChangesApplyInTurnTheLatestLast) {
    ModelRig rig;
    Service::Settings s = rig.settings();
    s.launchctl = test::StandinLaunchctl::program();
    Model &m = rig.make(s);
    // Flips faster than launchctl runs: the agent ends with the last wish, applied after
    // the others, and the switch shows it.
    for (const bool last : {true, false}) {
        test::StandinLaunchctl::clearCalls();
        m.setStartsWithMac(!last);
        m.setStartsWithMac(last);
        m.setStartsWithMac(!last);
        m.setStartsWithMac(last);
        ASSERT_TRUE(rig.settle());
        EXPECT_EQ(m.startsWithMac(), last);
        EXPECT_EQ(awaitBlocking(m.service().startsWithMac()), last);
        QStringList changes;
        for (const QStringList &call : test::StandinLaunchctl::calls())
            if (call.value(0) != QStringLiteral("print-disabled")) changes << call.value(0);
        EXPECT_EQ(changes, (QStringList{last ? QStringLiteral("disable") : QStringLiteral("enable"),
                                        last ? QStringLiteral("enable") : QStringLiteral("disable")}));
    }
}

TEST(ModelSettings, StartsWithMacWithoutAServiceClientReadsNothing) {
    ModelRig rig;
    ModelPlatform p;
    p.clock = &rig.clock;
    Model m(Service(QStringLiteral("net.kelpdrum.test"), rig.dataDir, rig.settings()), nullptr, p);
    m.setStartsWithMac(false);
    EXPECT_EQ(m.tasksInFlight(), 0);
    EXPECT_FALSE(m.startsWithMac());
    m.windowBridge().shutdown();
}

TEST(ModelSettings, AsksForAlertsGoToTheNotificationCentre) {
    ModelRig rig;
    Model &m = rig.make();
    m.askToNotify();  // no centre wired yet: nothing happens
    sim::RecordingNotifications centre;
    Notifier::install(m, centre, {});
    m.askToNotify();
    m.askToNotify();
    EXPECT_EQ(centre.permissionRequests(), 2);
}
