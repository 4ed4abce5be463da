// The hub process. On a desktop it puts its icon in the tray, opens its main window
// unless it was started as a login item, and lives on in the tray when the window closes;
// a second launch shows the running hub's window and exits. Without a display it runs
// headless. Either way it reports each change of its link to the service on stdout and
// ends the window sessions on the way out.

#include "base/WaitFor.h"
#include "bridge/WindowBridge.h"
#include "core/Model.h"
#include "platform/LoginItem.h"
#include "platform/Places.h"
#include "shell/Delegate.h"
#include "shell/DesktopChoice.h"
#include "shell/HubTray.h"
#include "shell/MainWindow.h"
#include "shell/Shared.h"
#include "shell/SingleInstance.h"
#include "views/KitFont.h"
#include "views/Motion.h"
#include "voice/IsolatedVisionTempDir.h"
#include "platform/linux/DesktopMotion.h"
#include "platform/linux/QtTranslations.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMetaEnum>
#include <QPointer>
#include <QProcessEnvironment>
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
        // exit(), not quit(): quit() asks the windows first, and the main window refuses to
        // close (it only hides), which would cancel the quit.
        QCoreApplication::exit(0);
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

// Whether the command line names a scenario, read before Qt parses it.
bool scenarioGiven(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--") break;
        if (a == "--scenario" || a.startsWith("--scenario=")) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    const bool headless = !hasDisplay();
    if (headless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // In a Wayland session the phone's windows are XWayland's: the hub runs on them too.
    if (const auto start = kd::DesktopChoice::startPlatform(scenarioGiven(argc, argv),
                                                            QProcessEnvironment::systemEnvironment());
        !start.platform.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", start.platform);
        std::fprintf(stderr, "%s\n", qPrintable(start.note));
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KelpDrum Hub"));
    // The desktop entry and icon the installed hub is known by.
    QGuiApplication::setDesktopFileName(QStringLiteral("net.kelpdrum.hub"));
    QApplication::setQuitOnLastWindowClosed(kd::Delegate::applicationShouldTerminateAfterLastWindowClosed());
    // The file dialog and the text fields' menus in Chinese, as the rest of the hub.
    kd::QtTranslations::install();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("KelpDrum Hub"));
    parser.addHelpOption();
    const QCommandLineOption loginItem(QString::fromLatin1(kd::kLoginItemFlag + 2),
                                       QStringLiteral("Started as a login item: stay in the tray."));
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
                                      QStringLiteral("The simulated desktop whose windows the phone reaches, in place "
                                                     "of the X server the hub runs on."),
                                      QStringLiteral("file"));
    parser.addOptions({loginItem, launchctl, resources, serviceProgram, install, scenario});
    parser.process(app);

    kd::Shared::Setup setup;
    if (parser.isSet(launchctl)) setup.service.launchctl = parser.value(launchctl);
    if (parser.isSet(resources)) setup.service.resources = parser.value(resources);
    if (parser.isSet(serviceProgram)) setup.service.serviceProgram = parser.value(serviceProgram);
    if (parser.isSet(scenario)) setup.scenarioFile = parser.value(scenario);

    // One hub per data directory: a second launch reopens the first hub's window and ends.
    kd::SingleInstance instance(kd::Service::fromEnvironment(setup.service).dataDir());
    switch (instance.claim()) {
    case kd::SingleInstance::Claim::first: break;
    case kd::SingleInstance::Claim::told: return 0;
    case kd::SingleInstance::Claim::unreachable:
        std::fprintf(stderr, "another hub is running but does not answer\n");
        return 1;
    case kd::SingleInstance::Claim::cannotListen:
        std::fprintf(stderr, "cannot listen for later launches: %s\n", qPrintable(instance.error()));
        return 1;
    }

    // What a killed hub left of its vision tools' folders; those of a hub still running for
    // another data directory are held, and stay.
    kd::IsolatedVisionTempDir::clearStale(kd::Places::privateTemp());

    // 1. The Model, with the service control, the signing key and the service client.
    kd::Shared::prepare(setup);
    kd::Model &model = kd::Shared::model();
    std::fprintf(stderr, "%s\n", qPrintable(kd::Shared::keyStoreDescription()));
    std::fprintf(stderr, "%s\n", qPrintable(kd::Shared::desktopDescription()));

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

    kd::Delegate delegate;
    // 2. The scenes: the tray with its panel, and the main window, which opens only when asked.
    std::unique_ptr<kd::HubTray> tray;
    QPointer<kd::MainWindow> window;
    std::unique_ptr<kd::DesktopMotion> motion;
    if (!headless) {
        kd::KitFont::installForApplication();
        motion = std::make_unique<kd::DesktopMotion>();
        QObject::connect(motion.get(), &kd::DesktopMotion::reducedChanged, &app,
                         [&motion] { kd::Motion::shared().setReduced(motion->reduced()); });
        kd::Motion::shared().setReduced(motion->reduced());
        const auto openWindow = [&model, &window] {
            if (!window) window = new kd::MainWindow(model);
            window->present();
        };
        kd::HubTray::Actions actions;
        actions.open = &kd::Delegate::showMainWindow;
        actions.quit = [] { QCoreApplication::exit(0); };  // the main window would refuse quit()
        actions.appeared = [openWindow] { kd::Delegate::iconAppeared(openWindow); };
        tray = std::make_unique<kd::HubTray>(model, std::move(actions));
        if (!kd::Shared::testing()) tray->insert();
        instance.onReopen = [&delegate, &window] { delegate.reopen(window); };
    }

    // The exit path: every window session ends with "app_shutdown" before the socket closes.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, [&delegate] { delegate.applicationWillTerminate(); });
    quitOnSignals(app);

    // 3 and 4. Notifications, the Model's start, and the window unless started as a login item.
    delegate.applicationDidFinishLaunching(parser.isSet(loginItem));
    const int status = app.exec();
    // Let the cancelled loops, the session's tasks and the socket's close run out before the
    // process ends: a frame still suspended when the app goes would never be freed.
    kd::waitUntil([&model] { return model.tasksInFlight() == 0 && model.windowBridge().tasksInFlight() == 0; },
                  std::chrono::seconds(5));
    QCoreApplication::processEvents();
    delete window;
    tray.reset();
    kd::Shared::end();
    return status;
}
