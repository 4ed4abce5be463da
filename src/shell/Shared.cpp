#include "shell/Shared.h"

#include "base/Clock.h"
#include "client/AppKey.h"
#include "client/DeskAPI.h"
#include "core/Model.h"
#include "platform/DesktopWithWorkspace.h"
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

#include <QCoreApplication>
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
    std::unique_ptr<sim::SimDesktop> simDesktop;
    std::unique_ptr<LinuxWorkspace> workspace;
    std::unique_ptr<DesktopWithWorkspace> desktop;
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
    // The windows a phone reaches come from the simulated desktop; pages and files open
    // with the user's own handlers.
    try {
        p.simDesktop = sim::SimDesktop::fromScenarioFile(p.setup.scenarioFile);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "desktop: %s; starting with an empty desktop\n", e.what());
        p.simDesktop = std::make_unique<sim::SimDesktop>();
    }
    p.workspace = std::make_unique<LinuxWorkspace>();
    p.desktop = std::make_unique<DesktopWithWorkspace>(*p.simDesktop, *p.workspace);
    p.notifications = std::make_unique<FreedesktopNotifications>(QStringLiteral("KelpDrum Hub"));
    // The hub's own copy buttons write the user's clipboard, never the simulated one.
    p.clipboard = std::make_unique<SystemClipboard>();
    platform.clipboard = p.clipboard.get();
    platform.defaults = p.defaults.get();
    platform.reachability = p.reachability.get();
    platform.folders = p.folders.get();
    platform.desktop = p.desktop.get();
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
    if (!p.model) {
        if (p.setup.scenarioFile.isEmpty())
            p.setup.scenarioFile = p.setup.service.resources + QStringLiteral("/scenarios/desktop.json");
        build(p);
    }
    return *p.model;
}

bool Shared::hasModel() { return parts() && parts()->model; }

QString Shared::keyStoreDescription() { return parts() ? parts()->keyStore : QString(); }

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
