#pragma once
// Process-wide values: whether the process is the test runner, the one Model (built on
// first use, with the service control, the signing key and the service client, and kept
// until the process ends) and the function that opens the main window once the tray
// icon has appeared.

#include "core/Service.h"

#include <QString>

#include <functional>

namespace kd {

class Model;
class Notifications;

class Shared {
public:
    // What the process entry knows before the Model exists.
    struct Setup {
        Service::Settings service = Service::Settings::defaults();
        // The simulated desktop whose windows a phone reaches; empty: the X server the hub
        // runs on, or the demo's scenario without a display.
        QString scenarioFile;
    };

    // True in the test runner: its Model has no service client, and nothing is put in
    // the tray. Read once, from the application object's switch the runner sets.
    static bool testing();
    static constexpr const char *testingSwitch = "kd.testRunner";

    // Before the first model(): how to build it.
    static void prepare(Setup setup);
    static Model &model();
    static bool hasModel();
    // Which key store holds the signing key (one line, never the key); empty in the test runner.
    static QString keyStoreDescription();
    // Which desktop the phone reaches (one line); empty in the test runner.
    static QString desktopDescription();
    // The desktop's notifications, for the delegate.
    static Notifications &notifications();

    // Opens the main window; empty until the tray icon has appeared.
    static std::function<void()> open;

    // Frees the Model and everything built with it, at the very end of the process.
    static void end();
};

}  // namespace kd
