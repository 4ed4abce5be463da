// Every test executable runs its tests inside one QApplication, so event loops, timers and
// coroutines work as they do in the hub, under a reaper that ends what the tests leave.
#include "testkit/Reaper.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    kd::test::runUnderReaper();
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // The hub's process-wide switch for the test runner (Shared::testing).
    app.setProperty("kd.testRunner", true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
