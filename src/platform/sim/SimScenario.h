#pragma once
// A simulated desktop as a JSON file, shared by tests, the demo and the phone stand-in:
// applications with their windows (front to back) and accessibility trees, permissions,
// displays, the pointer and the pasteboard. Read strictly: one bad value fails the file.
//
// Also: applications that are installed but not running ("launchableApps", started by
// opening their bundle), the keys applications react to and what pressing a control does
// (SimReactions), the host's version, home folder and files ("system"), and other
// applications' settings ("settingsDomains").
//
// Element frames are relative to their window's top left; window bounds are in screen
// points. "attributes" adds raw accessibility attributes: text, booleans, numbers, null
// (a read without value), {"x","y"} points and {"width","height"} sizes.

#include "base/Json.h"
#include "platform/sim/SimWorld.h"

#include <map>
#include <optional>
#include <vector>

namespace kd::json {
template <>
struct Codec<kd::ActivationPolicy> : EnumCodec<kd::ActivationPolicy, Codec<kd::ActivationPolicy>> {
    static constexpr std::pair<kd::ActivationPolicy, const char *> names[] = {
        {kd::ActivationPolicy::regular, "regular"},
        {kd::ActivationPolicy::accessory, "accessory"},
        {kd::ActivationPolicy::prohibited, "prohibited"},
    };
};
template <>
struct Codec<kd::sim::SimReactionKind> : EnumCodec<kd::sim::SimReactionKind, Codec<kd::sim::SimReactionKind>> {
    static constexpr std::pair<kd::sim::SimReactionKind, const char *> names[] = {
        {kd::sim::SimReactionKind::open, "open"},
        {kd::sim::SimReactionKind::submit, "submit"},
        {kd::sim::SimReactionKind::close, "close"},
    };
};
}  // namespace kd::json

namespace kd::sim {

// What pressing a control does: {"action": "submit", "window": 3001}.
struct SimPressRecord {
    SimReactionKind action = SimReactionKind::open;
    quint32 window = 0;
    static auto jsonFields() {
        return std::make_tuple(json::field("action", &SimPressRecord::action),
                               json::field("window", &SimPressRecord::window));
    }
};

// A key an application reacts to: {"key": 49, "modifiers": ["control"], "global": true,
// "action": "open", "window": 3001}. Modifiers are "command", "shift", "option", "control".
struct SimKeyRecord {
    quint16 key = 0;
    std::optional<std::vector<QString>> modifiers;
    std::optional<bool> global;
    SimReactionKind action = SimReactionKind::open;
    quint32 window = 0;
    static auto jsonFields() {
        using R = SimKeyRecord;
        return std::make_tuple(json::field("key", &R::key), json::field("modifiers", &R::modifiers),
                               json::field("global", &R::global), json::field("action", &R::action),
                               json::field("window", &R::window));
    }
};

// The host: {"osMajorVersion": 26, "home": "/Users/mei", "files": ["/Users/mei/.codex/..."]}.
struct SimSystemRecord {
    std::optional<int> osMajorVersion;
    std::optional<QString> home;
    std::optional<std::vector<QString>> files;
    static auto jsonFields() {
        using R = SimSystemRecord;
        return std::make_tuple(json::field("osMajorVersion", &R::osMajorVersion), json::field("home", &R::home),
                               json::field("files", &R::files));
    }
};

struct SimRectRecord {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    QRectF rect() const { return {x, y, width, height}; }
    static auto jsonFields() {
        return std::make_tuple(json::field("x", &SimRectRecord::x), json::field("y", &SimRectRecord::y),
                               json::field("width", &SimRectRecord::width), json::field("height", &SimRectRecord::height));
    }
};

struct SimPointRecord {
    double x = 0;
    double y = 0;
    static auto jsonFields() {
        return std::make_tuple(json::field("x", &SimPointRecord::x), json::field("y", &SimPointRecord::y));
    }
};

struct SimElementRecord {
    QString role;
    std::optional<QString> subrole;
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> placeholder;
    std::optional<QString> value;
    std::optional<QString> id;  // a name to find the element by
    std::optional<bool> enabled;
    std::optional<bool> focused;
    std::optional<SimRectRecord> frame;
    std::optional<std::vector<QString>> actions;
    std::optional<std::vector<QString>> failingReads;
    std::optional<std::vector<QString>> failingWrites;
    std::optional<QJsonObject> attributes;
    std::optional<std::vector<SimElementRecord>> children;
    std::optional<SimPressRecord> press;
    static auto jsonFields() {
        using R = SimElementRecord;
        return std::make_tuple(
            json::field("role", &R::role), json::field("subrole", &R::subrole), json::field("title", &R::title),
            json::field("description", &R::description), json::field("placeholder", &R::placeholder),
            json::field("value", &R::value), json::field("id", &R::id), json::field("enabled", &R::enabled),
            json::field("focused", &R::focused), json::field("frame", &R::frame), json::field("actions", &R::actions),
            json::field("failingReads", &R::failingReads), json::field("failingWrites", &R::failingWrites),
            json::field("attributes", &R::attributes), json::field("children", &R::children),
            json::field("press", &R::press));
    }
};

struct SimWindowRecord {
    quint32 number = 0;
    std::optional<QString> title;
    SimRectRecord bounds;
    std::optional<int> layer;
    std::optional<bool> shown;
    std::optional<bool> minimized;
    std::optional<bool> axElement;
    std::optional<bool> axNumberKnown;
    std::optional<bool> shareable;
    std::optional<QString> background;
    std::optional<QString> subrole;
    std::optional<std::vector<SimElementRecord>> elements;
    std::optional<bool> closed;  // not open until a reaction opens it
    std::optional<qint64> caretBlinkMs;
    static auto jsonFields() {
        using R = SimWindowRecord;
        return std::make_tuple(json::field("number", &R::number), json::field("title", &R::title),
                               json::field("bounds", &R::bounds), json::field("layer", &R::layer),
                               json::field("shown", &R::shown), json::field("minimized", &R::minimized),
                               json::field("axElement", &R::axElement), json::field("axNumberKnown", &R::axNumberKnown),
                               json::field("shareable", &R::shareable), json::field("background", &R::background),
                               json::field("subrole", &R::subrole), json::field("elements", &R::elements),
                               json::field("closed", &R::closed), json::field("caretBlinkMs", &R::caretBlinkMs));
    }
};

struct SimAppRecord {
    qint32 pid = 0;
    std::optional<QString> bundleId;
    QString name;
    std::optional<ActivationPolicy> policy;
    std::optional<bool> hidden;
    std::optional<bool> active;
    std::optional<QString> bundlePath;
    std::optional<QString> iconColor;
    std::optional<qint64> activationDelayMs;
    std::optional<bool> activates;  // false: activation requests never land
    std::optional<std::vector<SimWindowRecord>> windows;
    std::optional<std::vector<SimKeyRecord>> keys;
    static auto jsonFields() {
        using R = SimAppRecord;
        return std::make_tuple(json::field("pid", &R::pid), json::field("bundleId", &R::bundleId),
                               json::field("name", &R::name), json::field("policy", &R::policy),
                               json::field("hidden", &R::hidden), json::field("active", &R::active),
                               json::field("bundlePath", &R::bundlePath), json::field("iconColor", &R::iconColor),
                               json::field("activationDelayMs", &R::activationDelayMs),
                               json::field("activates", &R::activates), json::field("windows", &R::windows),
                               json::field("keys", &R::keys));
    }
};

struct SimPermissionsRecord {
    bool screenRecording = true;
    bool accessibility = true;
    std::optional<bool> grantOnRequest;
    static auto jsonFields() {
        using R = SimPermissionsRecord;
        return std::make_tuple(json::field("screenRecording", &R::screenRecording),
                               json::field("accessibility", &R::accessibility),
                               json::field("grantOnRequest", &R::grantOnRequest));
    }
};

struct SimScenario {
    std::optional<QString> name;
    std::optional<QString> ownBundleId;
    std::optional<std::vector<SimRectRecord>> displays;
    std::optional<SimPointRecord> mouse;
    std::optional<SimPermissionsRecord> permissions;
    std::vector<SimAppRecord> apps;
    std::optional<std::vector<quint32>> stacking;  // window numbers front to back; default: as listed
    std::optional<std::vector<std::map<QString, QString>>> pasteboard;  // items: type -> UTF-8 text
    std::optional<std::map<QString, QString>> installedApps;           // bundle id -> path
    std::optional<std::vector<QString>> hiddenApps;
    std::optional<double> captureFps;
    std::optional<SimSystemRecord> system;
    std::optional<std::map<QString, QJsonObject>> settingsDomains;  // domain -> settings
    // Installed, not running: opening the bundle path starts them.
    std::optional<std::vector<SimAppRecord>> launchableApps;
    // Where the world notes what was typed into its controls and each pasteboard change,
    // one JSON line each, for tests that drive it from another process.
    std::optional<QString> journal;
    static auto jsonFields() {
        using R = SimScenario;
        return std::make_tuple(json::field("name", &R::name), json::field("ownBundleId", &R::ownBundleId),
                               json::field("displays", &R::displays), json::field("mouse", &R::mouse),
                               json::field("permissions", &R::permissions), json::field("apps", &R::apps),
                               json::field("stacking", &R::stacking), json::field("pasteboard", &R::pasteboard),
                               json::field("installedApps", &R::installedApps),
                               json::field("hiddenApps", &R::hiddenApps), json::field("captureFps", &R::captureFps),
                               json::field("system", &R::system), json::field("settingsDomains", &R::settingsDomains),
                               json::field("launchableApps", &R::launchableApps),
                               json::field("journal", &R::journal));
    }

    // Throws DecodeError for malformed or mistyped JSON and for contradictions (a pid or a
    // window number used twice, a stacking entry that names no window, a key or press
    // whose window is not one of its application's, an unknown modifier).
    static SimScenario parse(const QByteArray &bytes);
    // Throws DecodeError also when the file cannot be read.
    static SimScenario fromFile(const QString &path);

    // Builds the scenario's desktop into an empty world.
    void applyTo(SimWorld &world) const;
};

}  // namespace kd::sim
