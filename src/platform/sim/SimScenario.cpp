#include "platform/sim/SimScenario.h"

#include <QFile>

#include <algorithm>
#include <functional>
#include <set>

namespace kd::sim {

namespace {

AXValue attributeValue(const QJsonValue &v, const QString &path) {
    if (v.isNull()) return AXNoValue{};
    if (v.isString()) return v.toString();
    if (v.isBool()) return v.toBool();
    if (v.isDouble()) return v.toDouble();
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        if (o.size() == 2 && o.value("x").isDouble() && o.value("y").isDouble())
            return QPointF(o.value("x").toDouble(), o.value("y").toDouble());
        if (o.size() == 2 && o.value("width").isDouble() && o.value("height").isDouble())
            return QSizeF(o.value("width").toDouble(), o.value("height").toDouble());
    }
    json::fail(path, QStringLiteral("expected text, boolean, number, null, a point or a size"));
}

QColor colour(const std::optional<QString> &name, QColor fallback, const QString &path) {
    if (!name) return fallback;
    const QColor c = QColor::fromString(*name);
    if (!c.isValid()) json::fail(path, QStringLiteral("not a colour: \"%1\"").arg(*name));
    return c;
}

SimElementSpec specOf(const SimElementRecord &r, const QString &path) {
    SimElementSpec s;
    s.role = r.role;
    s.subrole = r.subrole;
    s.title = r.title;
    s.description = r.description;
    s.placeholder = r.placeholder;
    s.value = r.value;
    s.enabled = r.enabled;
    if (r.frame) s.frame = r.frame->rect();
    s.identifier = r.id.value_or(QString());
    if (r.actions) s.actions = *r.actions;
    if (r.failingReads) s.failingReads.insert(r.failingReads->begin(), r.failingReads->end());
    if (r.failingWrites) s.failingWrites.insert(r.failingWrites->begin(), r.failingWrites->end());
    if (r.attributes)
        for (auto it = r.attributes->begin(); it != r.attributes->end(); ++it)
            s.extra[it.key()] = attributeValue(it.value(), json::child(json::child(path, QStringLiteral("attributes")), it.key()));
    if (r.press) s.onPress = SimReaction{r.press->action, r.press->window};
    return s;
}

quint64 modifierFlags(const std::optional<std::vector<QString>> &names, const QString &path) {
    static const std::pair<const char *, quint64> known[] = {
        {"command", eventflags::command}, {"shift", eventflags::shift},
        {"option", eventflags::option},   {"control", eventflags::control}};
    quint64 flags = 0;
    for (size_t i = 0; names && i < names->size(); ++i) {
        const auto it = std::find_if(std::begin(known), std::end(known),
                                     [&](const auto &k) { return (*names)[i] == QLatin1String(k.first); });
        if (it == std::end(known))
            json::fail(json::child(path, qsizetype(i)), QStringLiteral("unknown modifier \"%1\"").arg((*names)[i]));
        flags |= it->second;
    }
    return flags;
}

// Windows that the application's keys and presses name.
std::set<quint32> reactionWindows(const SimAppRecord &app) {
    std::set<quint32> out;
    for (const auto &k : app.keys.value_or(std::vector<SimKeyRecord>{})) out.insert(k.window);
    const std::function<void(const std::vector<SimElementRecord> &)> walk = [&](const std::vector<SimElementRecord> &rs) {
        for (const auto &r : rs) {
            if (r.press) out.insert(r.press->window);
            if (r.children) walk(*r.children);
        }
    };
    for (const auto &w : app.windows.value_or(std::vector<SimWindowRecord>{}))
        if (w.elements) walk(*w.elements);
    return out;
}

void addElements(SimWorld &world, qint32 pid, quint64 parent, const std::vector<SimElementRecord> &records,
                 const QString &path) {
    for (size_t i = 0; i < records.size(); ++i) {
        const QString here = json::child(path, qsizetype(i));
        const quint64 id = world.addElement(parent, specOf(records[i], here));
        if (records[i].focused.value_or(false)) world.setFocusedElement(pid, id);
        if (records[i].children) addElements(world, pid, id, *records[i].children, json::child(here, QStringLiteral("children")));
    }
}

void checkApps(const std::vector<SimAppRecord> &apps, const QString &listPath, std::set<qint32> &pids,
               std::set<quint32> &numbers) {
    for (size_t a = 0; a < apps.size(); ++a) {
        const QString path = json::child(listPath, qsizetype(a));
        if (!pids.insert(apps[a].pid).second) json::fail(json::child(path, QStringLiteral("pid")), QStringLiteral("pid used twice"));
        std::set<quint32> own;
        for (size_t w = 0; apps[a].windows && w < apps[a].windows->size(); ++w) {
            const auto &win = (*apps[a].windows)[w];
            own.insert(win.number);
            if (!numbers.insert(win.number).second)
                json::fail(json::child(json::child(json::child(path, QStringLiteral("windows")), qsizetype(w)), QStringLiteral("number")),
                           QStringLiteral("window number used twice"));
            const QString wpath = json::child(json::child(path, QStringLiteral("windows")), qsizetype(w));
            colour(win.background, Qt::white, json::child(wpath, QStringLiteral("background")));
            if (win.caretBlinkMs && *win.caretBlinkMs <= 0)
                json::fail(json::child(wpath, QStringLiteral("caretBlinkMs")), QStringLiteral("a caret blinks every so many milliseconds, more than 0"));
            if (win.elements)
                for (size_t e = 0; e < win.elements->size(); ++e) {
                    const std::function<void(const SimElementRecord &, const QString &)> walk =
                        [&](const SimElementRecord &r, const QString &p) {
                            specOf(r, p);
                            if (r.children)
                                for (size_t c = 0; c < r.children->size(); ++c)
                                    walk((*r.children)[c], json::child(json::child(p, QStringLiteral("children")), qsizetype(c)));
                        };
                    walk((*win.elements)[e], json::child(json::child(wpath, QStringLiteral("elements")), qsizetype(e)));
                }
        }
        colour(apps[a].iconColor, QColor(), json::child(path, QStringLiteral("iconColor")));
        for (size_t k = 0; apps[a].keys && k < apps[a].keys->size(); ++k)
            modifierFlags((*apps[a].keys)[k].modifiers,
                          json::child(json::child(json::child(path, QStringLiteral("keys")), qsizetype(k)), QStringLiteral("modifiers")));
        for (quint32 n : reactionWindows(apps[a]))
            if (!own.count(n)) json::fail(path, QStringLiteral("a key or press names window %1, which is not the application's").arg(n));
    }
}

void check(const SimScenario &s) {
    std::set<qint32> pids;
    std::set<quint32> numbers;
    checkApps(s.apps, QStringLiteral("$.apps"), pids, numbers);
    if (s.launchableApps) {
        checkApps(*s.launchableApps, QStringLiteral("$.launchableApps"), pids, numbers);
        for (size_t a = 0; a < s.launchableApps->size(); ++a)
            if ((*s.launchableApps)[a].bundlePath.value_or(QString()).isEmpty())
                json::fail(json::child(json::child(QStringLiteral("$.launchableApps"), qsizetype(a)), QStringLiteral("bundlePath")),
                           QStringLiteral("an application started by opening its bundle needs a bundle path"));
    }
    if (s.stacking) {
        std::set<quint32> seen;
        for (size_t i = 0; i < s.stacking->size(); ++i) {
            const quint32 n = (*s.stacking)[i];
            const QString path = json::child(QStringLiteral("$.stacking"), qsizetype(i));
            if (!numbers.count(n)) json::fail(path, QStringLiteral("no window %1").arg(n));
            if (!seen.insert(n).second) json::fail(path, QStringLiteral("window %1 listed twice").arg(n));
        }
    }
}


void addWindowRecord(SimWorld &world, qint32 pid, const SimWindowRecord &wr) {
    SimWindow win;
    win.number = wr.number;
    win.pid = pid;
    win.title = wr.title;
    win.bounds = wr.bounds.rect();
    win.layer = wr.layer.value_or(0);
    win.shown = wr.shown.value_or(true);
    win.minimized = wr.minimized.value_or(false);
    win.hasAXElement = wr.axElement.value_or(true);
    win.axNumberKnown = wr.axNumberKnown.value_or(true);
    win.shareable = wr.shareable.value_or(true);
    win.background = colour(wr.background, Qt::white, QString());
    win.caretBlinkMs = wr.caretBlinkMs;
    if (wr.subrole) win.subrole = *wr.subrole;
    world.addWindow(win);
    // Checked when the scenario was read, so the paths of errors are not needed here.
    if (wr.elements && win.hasAXElement)
        addElements(world, pid, world.windowElement(win.number), *wr.elements, QStringLiteral("$"));
}

// The application with the windows it opens with (its closed ones wait for a reaction).
void addApp(SimWorld &world, const SimAppRecord &r) {
    SimApp app;
    app.pid = r.pid;
    app.bundleId = r.bundleId;
    app.name = r.name;
    app.policy = r.policy.value_or(ActivationPolicy::regular);
    app.hidden = r.hidden.value_or(false);
    app.bundlePath = r.bundlePath.value_or(QString());
    app.iconColor = colour(r.iconColor, QColor(), QString());
    app.activationDelayMs = r.activates.value_or(true) ? std::optional<qint64>(r.activationDelayMs.value_or(0)) : std::nullopt;
    world.addApp(app);
    for (const SimWindowRecord &wr : r.windows.value_or(std::vector<SimWindowRecord>{}))
        if (!wr.closed.value_or(false)) addWindowRecord(world, r.pid, wr);
}

// The application's keys, and a builder for every window it may open again after closing it.
void addReactions(SimWorld &world, const SimAppRecord &r) {
    for (const SimKeyRecord &k : r.keys.value_or(std::vector<SimKeyRecord>{}))
        world.keyBindings.push_back({r.bundleId.value_or(QString()), k.key, modifierFlags(k.modifiers, QStringLiteral("$")),
                                     k.global.value_or(false), {k.action, k.window}});
    const std::set<quint32> named = reactionWindows(r);
    for (const SimWindowRecord &wr : r.windows.value_or(std::vector<SimWindowRecord>{}))
        if (named.count(wr.number) || wr.closed.value_or(false))
            world.windowBuilders[wr.number] = [pid = r.pid, wr](SimWorld &w) { addWindowRecord(w, pid, wr); };
}

}  // namespace

SimScenario SimScenario::parse(const QByteArray &bytes) {
    SimScenario s = json::parse<SimScenario>(bytes);
    check(s);
    return s;
}

SimScenario SimScenario::fromFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw DecodeError(path, QStringLiteral("cannot read the file: %1").arg(f.errorString()));
    return parse(f.readAll());
}

void SimScenario::applyTo(SimWorld &world) const {
    if (ownBundleId) world.ownBundleId = *ownBundleId;
    if (displays) {
        world.displays.clear();
        for (const auto &d : *displays) world.displays.push_back(d.rect());
    }
    if (mouse) world.setMouseLocation(QPointF(mouse->x, mouse->y));
    if (permissions) {
        world.screenRecording = permissions->screenRecording;
        world.accessibility = permissions->accessibility;
        world.grantOnRequest = permissions->grantOnRequest.value_or(false);
    }
    if (journal) world.journalPath = *journal;
    if (hiddenApps) world.hiddenApps = *hiddenApps;
    if (installedApps) world.installedApps = *installedApps;
    if (system) {
        if (system->osMajorVersion) world.osMajorVersion = *system->osMajorVersion;
        if (system->home) world.homeDirectory = *system->home;
        for (const QString &f : system->files.value_or(std::vector<QString>{})) world.existingPaths.insert(f);
    }
    for (const auto &[domain, settings] : settingsDomains.value_or(std::map<QString, QJsonObject>{}))
        world.settingsDomains[domain] = settings.toVariantMap();

    std::optional<qint32> active;
    for (size_t a = 0; a < apps.size(); ++a) {
        addReactions(world, apps[a]);
        addApp(world, apps[a]);
        if (apps[a].active.value_or(false)) active = apps[a].pid;
    }
    for (const SimAppRecord &r : launchableApps.value_or(std::vector<SimAppRecord>{})) {
        addReactions(world, r);
        world.launchableApps[r.bundlePath.value_or(QString())] = {r.bundleId.value_or(QString()), [r](SimWorld &w) {
                                                                      addApp(w, r);
                                                                      return r.pid;
                                                                  }};
    }
    // Windows stack as listed unless the scenario gives an order.
    if (stacking) world.setStacking(*stacking);
    if (active) world.activateNow(*active);

    if (pasteboard) {
        std::vector<PasteboardItem> items;
        for (const auto &item : *pasteboard) {
            PasteboardItem p;
            for (const auto &[type, text] : item) p[type] = text.toUtf8();
            items.push_back(p);
        }
        world.pasteboard().otherAppWrites(QStringLiteral("scenario"), items);
    }
}

}  // namespace kd::sim
