// Every test executable runs its tests inside one QCoreApplication, so event loops,
// timers and coroutines work as they do in the hub.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // The hub's process-wide switch for the test runner (Shared::testing).
    app.setProperty("kd.testRunner", true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
