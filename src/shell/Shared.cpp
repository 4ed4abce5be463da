#include "shell/Shared.h"

#include "base/Clock.h"
#include "client/AppKey.h"
#include "client/DeskAPI.h"
#include "core/Model.h"
#include "platform/DesktopWithWorkspace.h"
#include "platform/EmptyDesktop.h"
#include "platform/linux/DesktopKeyStore.h"
#include "platform/linux/DesktopFolderPicker.h"
#include "platform/linux/FreedesktopNotifications.h"
#include "platform/linux/LinuxTerminal.h"
#include "platform/linux/LinuxWorkspace.h"
#include "platform/linux/NetworkReachability.h"
#include "platform/linux/SettingsDefaults.h"
#include "platform/linux/SystemClipboard.h"
#include "platform/linux/XdgLoginItem.h"
#include "platform/sim/MemoryDefaults.h"
#include "platform/sim/MemoryReachability.h"
#include "platform/sim/RecordingFolderPicker.h"
#include "platform/sim/RecordingNotifications.h"
#include "platform/sim/SimDesktop.h"
#include "platform/x11/X11Desktop.h"
#include "shell/DesktopChoice.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QVariant>

#include <cstdio>
#include <memory>

namespace kd {

namespace {

// Everything the Model is built with, in the order it must be freed (last first).
struct Parts {
    Shared::Setup setup;
    std::unique_ptr<XdgLoginItem> autostart;
    std::unique_ptr<LinuxTerminal> terminal;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<Reachability> reachability;
    std::unique_ptr<FolderPicker> folders;
    std::unique_ptr<SystemClipboard> clipboard;
    std::unique_ptr<LinuxWorkspace> workspace;
    // One of these is the desktop the phone reaches.
    std::unique_ptr<sim::SimDesktop> simDesktop;
    std::unique_ptr<EmptyDesktop> noDesktop;
    std::unique_ptr<DesktopWithWorkspace> withWorkspace;
    std::unique_ptr<x11::X11Desktop> x11Desktop;
    Desktop *desktop = nullptr;
    QString desktopDescription;
    std::unique_ptr<Notifications> notifications;
    QString keyStore;
    std::unique_ptr<Model> model;
};

Parts *&parts() {
    static Parts *p = nullptr;
    return p;
}

Parts &ready() {
    if (!parts()) parts() = new Parts;
    return *parts();
}

// The desktop the phone reaches. Pages and files open with the user's own handlers on
// either side; the simulated desktop's applications stay simulated.
void chooseDesktop(Parts &p) {
    const DesktopChoice choice = DesktopChoice::choose(!p.setup.scenarioFile.isEmpty(), QGuiApplication::platformName(),
                                                       QProcessEnvironment::systemEnvironment());
    if (!choice.note.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(choice.note));
    if (choice.side == DesktopChoice::Side::x11) {
        p.x11Desktop = x11::X11Desktop::open(*p.workspace);
        if (p.x11Desktop) {
            p.desktop = p.x11Desktop.get();
            p.desktopDescription = QStringLiteral("desktop: the X server at %1").arg(p.x11Desktop->connection().display());
            return;
        }
        // Never the simulation in its place: a desktop without windows or permissions.
        p.noDesktop = std::make_unique<EmptyDesktop>();
        p.withWorkspace = std::make_unique<DesktopWithWorkspace>(*p.noDesktop, *p.workspace);
        p.desktop = p.withWorkspace.get();
        p.desktopDescription = QStringLiteral("desktop: no X server answers at \"%1\"; the phone sees no windows")
                                   .arg(qEnvironmentVariable("DISPLAY"));
        return;
    }
    QString file = p.setup.scenarioFile;
    if (file.isEmpty()) file = p.setup.service.resources + QStringLiteral("/scenarios/desktop.json");
    try {
        p.simDesktop = sim::SimDesktop::fromScenarioFile(file);
        p.desktopDescription = QStringLiteral("desktop: simulated, from %1").arg(file);
    } catch (const std::exception &e) {
        p.desktopDescription = QStringLiteral("desktop: %1; starting with an empty simulated desktop").arg(e.what());
        p.simDesktop = std::make_unique<sim::SimDesktop>();
    }
    p.withWorkspace = std::make_unique<DesktopWithWorkspace>(*p.simDesktop, *p.workspace);
    p.desktop = p.withWorkspace.get();
}

void build(Parts &p) {
    ModelPlatform platform;
    platform.clock = &Clock::system();
    if (Shared::testing()) {
        // Nothing polls, enrols, posts or persists.
        p.defaults = std::make_unique<MemoryDefaults>();
        p.reachability = std::make_unique<MemoryReachability>();
        p.folders = std::make_unique<RecordingFolderPicker>();
        p.notifications = std::make_unique<sim::RecordingNotifications>();
        platform.defaults = p.defaults.get();
        platform.reachability = p.reachability.get();
        platform.folders = p.folders.get();
        p.model = std::make_unique<Model>(Service::fromEnvironment(p.setup.service), nullptr, platform);
        return;
    }
    p.autostart = std::make_unique<XdgLoginItem>();
    p.terminal = std::make_unique<LinuxTerminal>();
    Service::Settings settings = p.setup.service;
    settings.loginItem = p.autostart.get();
    settings.terminal = p.terminal.get();
    Service service = Service::fromEnvironment(settings);

    DesktopKeyStore keys;
    SigningKey key = AppKey::load(AppKey::defaultService, keys);
    p.keyStore = keys.description();
    auto api = std::make_shared<DeskAPI>(service.dataDir(), std::move(key));

    p.defaults = std::make_unique<SettingsDefaults>();
    p.reachability = std::make_unique<NetworkReachability>();
    p.folders = std::make_unique<DesktopFolderPicker>();
    p.workspace = std::make_unique<LinuxWorkspace>();
    chooseDesktop(p);
    p.notifications = std::make_unique<FreedesktopNotifications>(QStringLiteral("KelpDrum Hub"));
    // The hub's own copy buttons write the user's clipboard, never the simulated one.
    p.clipboard = std::make_unique<SystemClipboard>();
    platform.clipboard = p.clipboard.get();
    platform.defaults = p.defaults.get();
    platform.reachability = p.reachability.get();
    platform.folders = p.folders.get();
    platform.desktop = p.desktop;
    p.model = std::make_unique<Model>(std::move(service), std::move(api), platform);
}

}  // namespace

std::function<void()> Shared::open;

bool Shared::testing() {
    static const bool t = QCoreApplication::instance() && QCoreApplication::instance()->property(testingSwitch).toBool();
    return t;
}

void Shared::prepare(Setup setup) { ready().setup = std::move(setup); }

Model &Shared::model() {
    Parts &p = ready();
    if (!p.model) build(p);
    return *p.model;
}

bool Shared::hasModel() { return parts() && parts()->model; }

QString Shared::keyStoreDescription() { return parts() ? parts()->keyStore : QString(); }

QString Shared::desktopDescription() { return parts() ? parts()->desktopDescription : QString(); }

Notifications &Shared::notifications() {
    model();
    return *parts()->notifications;
}

void Shared::end() {
    open = nullptr;
    Parts *p = parts();
    parts() = nullptr;
    if (!p) return;
    p->model.reset();
    delete p;
}

}  // namespace kd
