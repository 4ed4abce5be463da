// The hub process: builds the service control, the signing key, the service client and the
// Model, starts the Model, and ends the window sessions on the way out. There is no window
// yet: the hub runs headless and reports each change of its link to the service on stdout.

#include "base/Clock.h"
#include "base/WaitFor.h"
#include "client/AppKey.h"
#include "client/DeskAPI.h"
#include "core/Model.h"
#include "core/Notifier.h"
#include "core/Service.h"
#include "platform/DesktopWithWorkspace.h"
#include "platform/LoginItem.h"
#include "platform/linux/DialogFolderPicker.h"
#include "platform/linux/FileKeyStore.h"
#include "platform/linux/FreedesktopNotifications.h"
#include "platform/linux/LinuxTerminal.h"
#include "platform/linux/LinuxWorkspace.h"
#include "platform/linux/NetworkReachability.h"
#include "platform/linux/SettingsDefaults.h"
#include "platform/linux/XdgLoginItem.h"
#include "platform/sim/SimDesktop.h"
#include "bridge/WindowBridge.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMetaEnum>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &b, 1);
}

// SIGINT and SIGTERM quit the event loop, so the exit path runs as for any other quit.
void quitOnSignals(QCoreApplication &app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char b;
        [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &b, 1);
        QCoreApplication::quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QString linkName(kd::Model::Link link) {
    return QString::fromLatin1(QMetaEnum::fromType<kd::Model::Link>().valueToKey(int(link)));
}

}  // namespace

int main(int argc, char **argv) {
    const bool headless = !hasDisplay();
    if (headless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KelpDrum Hub"));
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("KelpDrum Hub"));
    parser.addHelpOption();
    const QCommandLineOption loginItem(QString::fromLatin1(kd::kLoginItemFlag + 2),
                                       QStringLiteral("Started as a login item: stay in the background."));
    const QCommandLineOption launchctl(QStringLiteral("launchctl"), QStringLiteral("launchd's control program."),
                                       QStringLiteral("path"));
    const QCommandLineOption resources(QStringLiteral("resources"),
                                       QStringLiteral("The resource folder that holds hub/scripts/setup.sh."),
                                       QStringLiteral("folder"));
    const QCommandLineOption serviceProgram(QStringLiteral("service-program"),
                                            QStringLiteral("The background service program handed to the setup script."),
                                            QStringLiteral("path"));
    const QCommandLineOption install(QStringLiteral("install"),
                                     QStringLiteral("Install the background service when it is missing, as the "
                                                    "first-run setup does."));
    const QCommandLineOption scenario(QStringLiteral("scenario"),
                                      QStringLiteral("The simulated desktop whose windows the phone reaches."),
                                      QStringLiteral("file"));
    parser.addOptions({loginItem, launchctl, resources, serviceProgram, install, scenario});
    parser.process(app);

    // 1. Service, signing key, service client, Model.
    kd::XdgLoginItem autostart;
    kd::LinuxTerminal terminal;
    kd::Service::Settings settings = kd::Service::Settings::defaults();
    settings.loginItem = &autostart;
    settings.terminal = &terminal;
    if (parser.isSet(launchctl)) settings.launchctl = parser.value(launchctl);
    if (parser.isSet(resources)) settings.resources = parser.value(resources);
    if (parser.isSet(serviceProgram)) settings.serviceProgram = parser.value(serviceProgram);
    kd::Service service = kd::Service::fromEnvironment(settings);

    kd::FileKeyStore keyStore;
    kd::SigningKey key = kd::AppKey::load(kd::AppKey::defaultService, keyStore);
    auto api = std::make_shared<kd::DeskAPI>(service.dataDir(), std::move(key));

    kd::SettingsDefaults defaults;
    kd::NetworkReachability reachability;
    kd::DialogFolderPicker folders;
    // The windows a phone reaches come from the simulated desktop; pages and files open
    // with the user's own handlers.
    const QString scenarioFile = parser.isSet(scenario)
                                     ? parser.value(scenario)
                                     : settings.resources + QStringLiteral("/scenarios/desktop.json");
    std::unique_ptr<kd::sim::SimDesktop> simDesktop;
    try {
        simDesktop = kd::sim::SimDesktop::fromScenarioFile(scenarioFile);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "desktop: %s; starting with an empty desktop\n", e.what());
        simDesktop = std::make_unique<kd::sim::SimDesktop>();
    }
    kd::LinuxWorkspace workspace;
    kd::DesktopWithWorkspace desktop(*simDesktop, workspace);

    kd::ModelPlatform platform;
    platform.desktop = &desktop;
    platform.clock = &kd::Clock::system();
    platform.defaults = &defaults;
    platform.reachability = &reachability;
    platform.folders = &folders;
    kd::Model model(service, api, platform);

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto report = [&model] { std::printf("link: %s\n", qPrintable(linkName(model.link()))); };
    report();
    QObject::connect(&model, &kd::Model::linkChanged, &model, report);
    QObject::connect(&model, &kd::Model::installProblemChanged, &model, [&model] {
        const auto &p = model.installProblem();
        if (!p) return;
        if (p->kind() == kd::Service::SetupResult::Kind::needsNode)
            std::printf("install: the service's runtime is not here yet; it comes with the next install\n");
        else std::printf("install: failed: %s\n", qPrintable(p->text()));
    });
    if (parser.isSet(install)) {
        // As the first-run setup does: install while the link is missing, and when the
        // script reports the runtime missing, install again with it, once each.
        auto asked = std::make_shared<bool>(false);
        QObject::connect(&model, &kd::Model::linkChanged, &model, [&model, asked] {
            if (*asked || model.link() != kd::Model::Link::missing) return;
            *asked = true;
            model.install(false);
        });
        auto withNode = std::make_shared<bool>(false);
        QObject::connect(&model, &kd::Model::installProblemChanged, &model, [&model, withNode] {
            const auto &p = model.installProblem();
            if (*withNode || !p || p->kind() != kd::Service::SetupResult::Kind::needsNode) return;
            *withNode = true;
            model.install(true);
        });
    }

    // The exit path: every window session ends with "app_shutdown" before the socket closes.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &model, [&model] {
        model.windowBridge().shutdown();
        model.end();
    });
    quitOnSignals(app);

    // 3. Waiting work is told through the desktop's notifications; a tap opens its card
    // (there is no window to show yet).
    kd::FreedesktopNotifications notifications(QStringLiteral("KelpDrum Hub"));
    kd::Notifier::install(model, notifications, {});

    // 4. Start the window channel, the network watch and the poll loop.
    model.begin();
    const int status = app.exec();
    // Let the cancelled loops and the socket's close run out before the process ends.
    kd::waitUntil([&model] { return model.tasksInFlight() == 0; }, std::chrono::seconds(2));
    QCoreApplication::processEvents();
    return status;
}
