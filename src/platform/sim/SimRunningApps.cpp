#include "platform/sim/SimRunningApps.h"

#include <QPainter>
#include <QPainterPath>

namespace kd::sim {

QImage SimRunningApps::drawIcon(const QColor &colour) {
    if (!colour.isValid()) return {};
    QImage icon(64, 64, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(4, 4, 56, 56), 12, 12);
    p.fillPath(path, colour);
    p.fillRect(QRectF(20, 20, 24, 24), colour.lighter(150));
    p.end();
    return icon;
}

QImage SimRunningApps::iconOf(const SimApp &app) const {
    if (!app.iconColor.isValid()) return {};
    auto it = icons_.find(app.pid);
    if (it != icons_.end()) return it->second;
    QImage icon = drawIcon(app.iconColor);
    icons_[app.pid] = icon;
    return icon;
}

RunningApp SimRunningApps::record(const SimApp &app) const {
    RunningApp r;
    r.pid = app.pid;
    r.bundleId = app.bundleId;
    r.name = app.name;
    r.policy = app.policy;
    r.active = world_.activePid() == app.pid;
    r.hidden = app.hidden;
    r.bundlePath = app.bundlePath;
    r.icon = iconOf(app);
    return r;
}

std::vector<RunningApp> SimRunningApps::list() const {
    std::vector<RunningApp> out;
    for (qint32 pid : world_.appOrder())
        if (const SimApp *app = world_.app(pid)) out.push_back(record(*app));
    return out;
}

std::optional<RunningApp> SimRunningApps::byPid(qint32 pid) const {
    const SimApp *app = world_.app(pid);
    if (!app) return std::nullopt;
    return record(*app);
}

bool SimRunningApps::unhide(qint32 pid) {
    if (!world_.app(pid)) return false;
    world_.setHidden(pid, false);
    return true;
}

bool SimRunningApps::activate(qint32 pid) {
    const bool exists = world_.app(pid) != nullptr;
    world_.requestActivation(pid);
    return exists;
}

}  // namespace kd::sim
