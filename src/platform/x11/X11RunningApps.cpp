#include "platform/x11/X11RunningApps.h"

#include "base/ProcessStartTime.h"

#include <QCoreApplication>

#include <algorithm>
#include <set>

namespace kd::x11 {

namespace {

// The windows a user works in, as opposed to panels, notices, menus and the desktop.
bool ordinary(const ManagedWindow &w) {
    return w.kind == WindowKind::normal || w.kind == WindowKind::dialog || w.kind == WindowKind::utility ||
           w.kind == WindowKind::toolbar;
}

// The window that stands for its process: the front one it works in, shown ones first
// (a minimized one only when all are).
const ManagedWindow *frontWindow(const std::vector<const ManagedWindow *> &windows) {
    for (const ManagedWindow *w : windows)
        if (ordinary(*w) && !w->hidden && w->onCurrentDesktop) return w;
    for (const ManagedWindow *w : windows)
        if (ordinary(*w)) return w;
    return windows.empty() ? nullptr : windows.front();
}

}  // namespace

std::vector<RunningApp> X11RunningApps::build(const ManagedWindows &mw) const {
    apps_.refresh();
    const qint32 own = qint32(QCoreApplication::applicationPid());
    std::map<qint32, std::vector<const ManagedWindow *>> byPid;
    byPid[own];
    for (const ManagedWindow &w : mw.frontToBack)
        if (w.pid != 0) byPid[w.pid].push_back(&w);

    std::vector<RunningApp> out;
    for (const auto &[pid, windows] : byPid) {
        RunningApp a;
        a.pid = pid;
        // The first window that has a desktop entry names the application; without one,
        // the front window's class does.
        std::optional<X11AppIdentity> identity;
        for (const ManagedWindow *w : windows) {
            X11AppIdentity id = apps_.resolve(*w);
            if (id.entry) {
                identity = std::move(id);
                break;
            }
            if (!identity || identity->name.isEmpty()) identity = std::move(id);
        }
        if (pid == own) identity = X11AppIdentity{std::nullopt, X11AppResolver::ownBundleId, X11AppResolver::ownName};
        a.bundleId = identity->bundleId;
        a.name = identity->name;
        if (identity->entry) a.bundlePath = identity->entry->path;
        else if (pid == own) a.bundlePath = QCoreApplication::applicationFilePath();

        const bool hasOrdinary = std::any_of(windows.begin(), windows.end(), [](auto *w) { return ordinary(*w); });
        const bool hasMain = std::any_of(windows.begin(), windows.end(), [](auto *w) {
            return w->kind == WindowKind::normal || w->kind == WindowKind::dialog;
        });
        // The hub lives in the tray, whatever windows it has open.
        a.policy = pid == own ? ActivationPolicy::accessory
                   : hasMain  ? ActivationPolicy::regular
                              : ActivationPolicy::accessory;
        a.active = std::any_of(windows.begin(), windows.end(), [&](auto *w) { return w->id == mw.active; });
        a.hidden = hasOrdinary && std::all_of(windows.begin(), windows.end(), [](auto *w) {
                       return !ordinary(*w) || w->hidden;
                   });
        if (const ManagedWindow *front = frontWindow(windows)) a.icon = iconOf(*front, *identity);
        else if (identity->entry) a.icon = iconOf(ManagedWindow{}, *identity);
        out.push_back(std::move(a));
    }

    // Icons of windows that have gone are forgotten.
    std::set<xcb_window_t> present;
    for (const ManagedWindow &w : mw.frontToBack) present.insert(w.id);
    std::erase_if(windowIcons_, [&](const auto &kv) { return !present.count(kv.first); });

    // Launch order: by the processes' start times.
    std::vector<std::pair<quint64, size_t>> order;
    for (size_t i = 0; i < out.size(); ++i)
        order.emplace_back(processStartTime(out[i].pid).value_or(~quint64(0)), i);
    std::sort(order.begin(), order.end(), [&](const auto &a, const auto &b) {
        return a.first != b.first ? a.first < b.first : out[a.second].pid < out[b.second].pid;
    });
    std::vector<RunningApp> sorted;
    sorted.reserve(out.size());
    for (const auto &[t, i] : order) sorted.push_back(std::move(out[i]));
    return sorted;
}

QImage X11RunningApps::iconOf(const ManagedWindow &front, const X11AppIdentity &identity) const {
    // The entry's icon first: window managers put a default icon of their own on windows
    // that have none (openbox does), so a window's icon may not be the application's.
    if (identity.entry) {
        auto it = entryIcons_.find(identity.entry->path);
        if (it == entryIcons_.end())
            it = entryIcons_.emplace(identity.entry->path, DesktopEntries::iconImage(*identity.entry, kIconSize)).first;
        if (!it->second.isNull()) return it->second;
    }
    if (front.id == XCB_WINDOW_NONE) return {};
    auto it = windowIcons_.find(front.id);
    if (it == windowIcons_.end()) {
        // A client may offer one size only, of up to 4 MiB: what is kept is no larger than
        // an icon is ever shown.
        QImage icon = windows_.icon(front.id, kIconSize);
        if (icon.width() > kIconSize || icon.height() > kIconSize)
            icon = icon.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        it = windowIcons_.emplace(front.id, std::move(icon)).first;
    }
    return it->second;
}

std::vector<RunningApp> X11RunningApps::list() const {
    const auto mw = windows_.read();
    // Without the window list, the hub is the one process known to run.
    return build(mw ? *mw : ManagedWindows{});
}

std::optional<RunningApp> X11RunningApps::byPid(qint32 pid) const {
    for (RunningApp &a : list())
        if (a.pid == pid) return std::move(a);
    return std::nullopt;
}

std::optional<qint32> X11RunningApps::frontmostPid() const {
    const auto active = x_.propertyWord(x_.root(), x_.atom(Atom::_NET_ACTIVE_WINDOW), XCB_ATOM_WINDOW);
    if (!active || *active == XCB_WINDOW_NONE) return std::nullopt;
    const auto one = windows_.readOne(*active);
    if (!one || one->frontToBack.empty() || one->frontToBack.front().pid == 0) return std::nullopt;
    return one->frontToBack.front().pid;
}

bool X11RunningApps::unhide(qint32 pid) { return requestActive(pid); }

bool X11RunningApps::activate(qint32 pid) { return requestActive(pid); }

bool X11RunningApps::requestActive(qint32 pid) {
    const auto mw = windows_.read();
    if (!mw || pid == 0) return false;
    std::vector<const ManagedWindow *> windows;
    for (const ManagedWindow &w : mw->frontToBack)
        if (w.pid == pid && w.kind != WindowKind::desktop) windows.push_back(&w);
    const ManagedWindow *front = frontWindow(windows);
    if (!front) return false;

    // Source indication 2 (a pager, acting for the user): window managers honour it
    // without their focus-stealing checks, and restore the window when it is minimized.
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = front->id;
    e.type = x_.atom(Atom::_NET_ACTIVE_WINDOW);
    e.data.data32[0] = 2;
    e.data.data32[1] = XCB_CURRENT_TIME;
    e.data.data32[2] = XCB_WINDOW_NONE;
    const auto cookie = xcb_send_event_checked(x_.raw(), 0, x_.root(),
                                               XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                               reinterpret_cast<const char *>(&e));
    return x_.check(cookie);
}

}  // namespace kd::x11
