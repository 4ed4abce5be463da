#pragma once
// The state of the simulated desktop: applications with z-ordered windows, their
// accessibility trees, the pointer, the permissions and the logs of what the hub did.
// The facets of SimDesktop are views over it; tests drive it directly.
//
// Main thread only, like the desktop it stands for.

#include "base/Clock.h"
#include "platform/Accessibility.h"
#include "platform/InputMonitor.h"
#include "platform/Permissions.h"
#include "platform/RunningApps.h"
#include "platform/SyntheticEvents.h"
#include "platform/sim/SimPasteboard.h"
#include "platform/sim/SimReactions.h"

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QVariantMap>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace kd::sim {

struct SimApp {
    qint32 pid = 0;
    std::optional<QString> bundleId;
    QString name;
    ActivationPolicy policy = ActivationPolicy::regular;
    bool hidden = false;
    QString bundlePath;
    QColor iconColor;  // invalid: the application has no icon
    // How long an activation request takes to land; nothing: it never does.
    std::optional<qint64> activationDelayMs = 0;
};

struct SimWindow {
    quint32 number = 0;
    qint32 pid = 0;
    std::optional<QString> title;
    QRectF bounds;  // screen points
    int layer = 0;
    bool shown = true;  // on screen unless minimized or its application is hidden
    bool minimized = false;
    QColor background = Qt::white;
    QString subrole = QStringLiteral("AXStandardWindow");
    bool hasAXElement = true;   // the application shows the window to accessibility
    bool axNumberKnown = true;  // the accessibility-to-window-number mapping works for it
    // The frame accessibility reports, when it is not exactly the window list's bounds.
    std::optional<QRectF> axFrame;
    bool shareable = true;      // the capture service lists it
    bool boundsReadable = true; // the window list gives its bounds
    // The title the capture service reports when it is not the window list's `title` (the
    // list may carry no name, or an empty one, for a window the capture service names).
    std::optional<QString> captureTitle;
    // Its content is speckle, like a photo or a video, which compresses poorly; the same
    // speckle every time it is drawn.
    bool noisy = false;
    // The focused text control shows a caret that is on for this long, then off for as
    // long, on the world's clock, so the window's picture changes by itself.
    std::optional<qint64> caretBlinkMs;
};

// One control of a window's accessibility tree, as a scenario or a test describes it.
struct SimElementSpec {
    QString role;
    std::optional<QString> subrole;
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> placeholder;
    std::optional<QString> value;
    std::optional<bool> enabled;
    std::optional<QRectF> frame;  // relative to the window's top left; absent: no position or size
    QString identifier;           // a name to find it by; not an attribute
    std::vector<QString> actions;
    std::map<QString, AXValue> extra;  // further attributes, as given; they win over the fields above
    std::set<QString> failingReads;    // attributes whose reads fail
    std::set<QString> failingWrites;   // attributes whose writes are refused
    std::optional<SimReaction> onPress;  // what "AXPress" does besides being noted
};

enum class SimElementKind { systemWide, application, window, control };

struct SimElement {
    quint64 id = 0;
    SimElementKind kind = SimElementKind::control;
    qint32 pid = 0;
    quint32 window = 0;
    quint64 parent = 0;
    std::vector<quint64> children;
    std::map<QString, AXValue> attributes;  // controls only
    std::optional<QRectF> frame;            // relative to the window
    QString identifier;
    std::set<QString> actions;
    std::set<QString> failingReads;
    std::set<QString> failingWrites;
    std::optional<SimReaction> onPress;
};

struct PostedEvent {
    SyntheticEvent event;
    EventTarget target;
    qint64 atMs = 0;  // monotonic
};

struct AXWrite {
    quint64 element = 0;
    QString attribute;
    AXValue value;
};

struct AXAction {
    quint64 element = 0;
    QString action;
};

struct WorkspaceCall {
    QString op;      // "openUrl", "openFile", "openFileWithApplication", "openApplication", "reveal"
    QString target;  // the URL or path
    QString app;     // the application path, when one was given
    bool operator==(const WorkspaceCall &) const = default;
};

// An installed application that is not running: opening its bundle starts it.
struct SimLaunchable {
    QString bundleId;
    std::function<qint32(SimWorld &)> launch;  // adds the application and its first windows; answers its pid
};

class SimWorld : public QObject {
    Q_OBJECT
public:
    explicit SimWorld(Clock &clock = Clock::system(), QObject *parent = nullptr);

    Clock &clock() const { return clock_; }

    // --- building -----------------------------------------------------------------------
    void addApp(const SimApp &app);
    // Adds a window behind every window (or in front of all of them).
    void addWindow(const SimWindow &window, bool atFront = false);
    // Adds a control under `parent` (a window or control element); answers its element.
    quint64 addElement(quint64 parent, const SimElementSpec &spec);
    void removeWindow(quint32 number);
    void quitApp(qint32 pid);

    // --- applications -------------------------------------------------------------------
    const SimApp *app(qint32 pid) const;
    const std::vector<qint32> &appOrder() const { return appOrder_; }
    std::optional<qint32> activePid() const;
    // Follows the application's activation delay; a request for a missing process is
    // only counted.
    void requestActivation(qint32 pid);
    void activateNow(qint32 pid);
    void setActivationDelay(qint32 pid, std::optional<qint64> ms);
    int activationRequests(qint32 pid) const;
    void setHidden(qint32 pid, bool hidden);

    // --- windows ------------------------------------------------------------------------
    const SimWindow *window(quint32 number) const;
    // Front to back: higher layers first, then stacking order.
    std::vector<quint32> orderedWindows() const;
    // One application's windows, front to back.
    std::vector<quint32> windowsOf(qint32 pid) const;
    bool isOnScreen(const SimWindow &w) const;
    // In front of the application's other windows, and of all windows when it is active.
    void raiseWindow(quint32 number);
    void setWindowTitle(quint32 number, std::optional<QString> title);
    void setWindowBounds(quint32 number, QRectF bounds);
    void setWindowShown(quint32 number, bool shown);
    void setMinimized(quint32 number, bool minimized);
    void setWindowLayer(quint32 number, int layer);
    // Replaces the stacking order (front to back); windows left out keep their relative
    // order behind the named ones.
    void setStacking(const std::vector<quint32> &frontToBack);
    // The front-most on-screen window containing the point, of `pid` when given.
    std::optional<quint32> topWindowAt(QPointF point, std::optional<qint32> pid = std::nullopt) const;

    // --- accessibility tree -------------------------------------------------------------
    const SimElement *element(quint64 id) const;
    quint64 systemWideElement() const { return 1; }
    // The application element of `pid`, made on demand (also for processes that do not exist).
    quint64 applicationElement(qint32 pid);
    quint64 windowElement(quint32 number) const;  // 0 when there is none
    quint64 elementNamed(const QString &identifier) const;  // 0 when there is none
    std::optional<quint64> focusedElement(qint32 pid) const;
    void setFocusedElement(qint32 pid, std::optional<quint64> element);
    void setElementAttribute(quint64 element, const QString &name, const AXValue &value);
    void removeElementAttribute(quint64 element, const QString &name);
    void setElementFrame(quint64 element, std::optional<QRectF> frame);
    void setReadFails(quint64 element, const QString &attribute, bool fails);
    std::optional<QRectF> screenFrame(quint64 element) const;
    // A control's text attribute, empty when it has none.
    QString text(quint64 element, const QString &attribute) const;
    bool isTextInput(quint64 element) const;
    // The deepest element of a window at a screen point; the window element when no control
    // contains it.
    quint64 hitTest(quint32 window, QPointF point) const;

    // Accessibility reads made through the facet, all and by attribute.
    void countRead(const QString &attribute);
    int axReads() const { return axReads_; }
    int axReads(const QString &attribute) const;
    void resetAXReads();

    // --- input --------------------------------------------------------------------------
    QPointF mouseLocation() const { return mouse_; }
    void setMouseLocation(QPointF p) { mouse_ = p; }
    // What a posted batch does: the pointer moves, clicks focus and raise, keys type, and
    // events at the HID tap pass the input monitor with their tag.
    void applyPosted(const std::vector<SyntheticEvent> &events, EventTarget target);
    const std::vector<PostedEvent> &postedEvents() const { return posted_; }
    void clearPostedEvents() { posted_.clear(); }

    // The Mac's own user. Each of these also reaches the input monitor, untagged.
    void userMoveMouse(double dx, double dy);
    void userClick(QPointF at, bool right = false);
    void userKey(quint16 keyCode, const QString &text = {});
    void userScroll(double dy);
    // An event exactly as given (for example one without a low-level event).
    void injectMonitoredEvent(const MonitoredEvent &event);

    // Typing into the focused control of an application.
    void typeText(qint32 pid, const QString &text);
    void pasteInto(qint32 pid);

    // --- the rest -----------------------------------------------------------------------
    SimPasteboard &pasteboard() { return pasteboard_; }

    // When set, every value written to a control and every pasteboard change is appended
    // here as one JSON line ("value": window, element, text; "pasteboard": change count,
    // writer, plain text, types), so a test can watch a world that lives in another process.
    QString journalPath;

    bool screenRecording = true;
    bool accessibility = true;
    bool grantOnRequest = false;  // a permission request grants it
    AccessibilitySwitch accessibilitySwitch = AccessibilitySwitch::privacySettings;
    int screenRecordingRequests = 0;
    int accessibilityRequests = 0;

    std::optional<QString> ownBundleId = QStringLiteral("net.kelpdrum.hub");
    std::vector<QRectF> displays{QRectF(0, 0, 1920, 1080)};
    bool windowListReadable = true;
    // Every event fails to be made, or only those the predicate picks: it sees each event
    // with the number of the post() call that carries it (counted from 1 over the world's
    // life), so a test can fail one batch ("the second click pair") or one kind of event
    // ("only the pointer move"). A batch with one such event posts nothing.
    bool eventCreationFails = false;
    std::function<bool(const SyntheticEvent &, int postNumber)> eventCreationFailsFor;
    // Counts a post() call and answers whether all of its events can be made.
    bool countPost(const std::vector<SyntheticEvent> &events);
    int postCalls() const { return postCalls_; }
    std::vector<QString> hiddenApps;  // the apps the user hid from the phone
    std::map<QString, QString> installedApps;  // bundle id -> path, beside the running ones
    // Icons of installed applications that are not running, by application path.
    std::map<QString, QColor> installedAppIcons;

    // Another process holding the keyboard focus system-wide (a password prompt of a
    // background agent, say): while set, the system-wide focused element is this one,
    // whichever application is in front. An application element stands for a process
    // without windows.
    std::optional<quint64> systemWideFocus;

    // The host system and other applications' settings.
    int osMajorVersion = 26;
    QString homeDirectory = QStringLiteral("/Users/mei");
    std::set<QString> existingPaths;  // beside the applications' bundles, which exist anyway
    std::map<QString, QVariantMap> settingsDomains;
    std::set<QString> unopenableSettingsDomains;
    // By bundle path.
    std::map<QString, SimLaunchable> launchableApps;
    // What applications do beyond typing (SimReactions), the windows they build when a
    // reaction opens one that is closed, and what they did.
    std::vector<SimKeyBinding> keyBindings;
    std::map<quint32, std::function<void(SimWorld &)>> windowBuilders;
    std::vector<SimReactionRecord> reactionLog;

    std::vector<AXWrite> axWrites;
    std::vector<AXAction> axActions;
    std::vector<WorkspaceCall> workspaceCalls;

    // Listeners, set by SimDesktop.
    std::function<void(const MonitoredEvent &)> onMonitoredEvent;
    std::function<void(quint32)> onWindowChanged;

private:
    quint64 newElement(SimElementKind kind, qint32 pid, quint32 window, quint64 parent);
    void removeElementTree(quint64 id);
    void windowChanged(quint32 number);
    void journal(const QJsonObject &line) const;
    void clickAt(QPointF at);
    void keyDown(const SyntheticEvent &e, std::optional<qint32> pid);
    void monitor(MonitoredEventType type, double dx, double dy, std::optional<qint64> userData);
    // Activations whose delay has passed take effect when the desktop is next looked at,
    // so a manual clock needs no timers.
    void settle() const;
    void activate(qint32 pid) const;

    Clock &clock_;
    mutable std::map<qint32, SimApp> apps_;
    std::vector<qint32> appOrder_;
    std::map<quint32, SimWindow> windows_;
    mutable std::vector<quint32> stacking_;  // front to back, every layer
    std::map<quint64, SimElement> elements_;
    std::map<qint32, quint64> appElements_;
    std::map<quint32, quint64> windowElements_;
    std::map<qint32, quint64> focused_;
    std::map<qint32, int> activationRequests_;
    mutable std::map<qint32, qint64> pendingActivations_;  // pid -> monotonic ms when it lands
    mutable std::optional<qint32> activePid_;
    quint64 nextElement_ = 2;
    QPointF mouse_;
    std::vector<PostedEvent> posted_;
    int axReads_ = 0;
    int postCalls_ = 0;
    std::map<QString, int> axReadsBy_;
    SimPasteboard pasteboard_;
};

}  // namespace kd::sim
