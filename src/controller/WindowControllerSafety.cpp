// The checks every input passes before anything is posted: protected windows over the
// point or the window, system authorization dialogs, secure or forbidden focused
// elements, and the gate of the phone's file drops. Each reads the screen afresh; nothing
// is cached between inputs.
#include "controller/WindowController.h"

#include "base/Text.h"
#include "platform/Desktop.h"
#include "windows/WindowPrivacy.h"
#include "windows/WindowVoiceSafety.h"
#include "windows/AXWindowSubtreeWalker.h"

#include <algorithm>
#include <array>

namespace kd {

namespace {

// Status-bar strips of protected applications (their menu-bar extras) float at this
// layer across every display; a strip this thin covers no window's content.
constexpr int kStatusLayer = 25;
constexpr double kStatusStripMaxHeight = 32;

// On X11 an owner name is a desktop entry's Name or, without an entry, the WM_CLASS class:
// the keyring's prompt, polkit's agents, pinentry and the screen lockers come after the
// Mac's own. xscreensaver is not among them: the only window of it a window manager lists is
// its settings app's, whose name holds it too.
constexpr const char *kModalOwnerFragments[] = {
    "securityagent", "localauthentication", "authorizationhost", "loginwindow", "usernotificationcenter",
    "coreservicesuiagent", "gcr-prompter", "polkit-gnome-authentication-agent", "polkit-kde-authentication-agent",
    "polkit-mate-authentication-agent", "mate-polkit", "lxpolkit", "xfce-polkit", "pinentry", "light-locker",
    "xsecurelock", "i3lock"};

const QString kHubBundlePrefix = QStringLiteral("net.kelpdrum.hub");

bool isStatusStrip(int layer, const QRectF &bounds) {
    return layer == kStatusLayer && bounds.height() > 0 && bounds.height() <= kStatusStripMaxHeight;
}

// The window server's containment: the origin edges belong to the rectangle, the far
// edges do not.
bool containsPoint(const QRectF &r, QPointF p) {
    const QRectF n = r.normalized();
    return n.width() > 0 && n.height() > 0 && p.x() >= n.left() && p.x() < n.right() && p.y() >= n.top() &&
           p.y() < n.bottom();
}

// Some area in common; rectangles that only touch do not overlap.
bool overlaps(const QRectF &a, const QRectF &b) { return a.normalized().intersects(b.normalized()); }

std::optional<QString> stringAttribute(Accessibility &ax, AXElement element, const char *name) {
    const auto value = ax.attribute(element, QLatin1String(name));
    if (!value) return std::nullopt;
    if (const QString *s = std::get_if<QString>(&*value)) return *s;
    return std::nullopt;
}

std::optional<AXElement> elementAttribute(Accessibility &ax, AXElement element, const char *name) {
    const auto value = ax.attribute(element, QLatin1String(name));
    if (!value) return std::nullopt;
    if (const AXElement *e = std::get_if<AXElement>(&*value); e && *e) return *e;
    return std::nullopt;
}

WindowServerFrame fileStatusError(std::optional<quint32> windowId, const QString &transferId, const QString &code,
                                  const QString &message) {
    WindowServerFrame f;
    f.type = QStringLiteral("fileStatus");
    f.fileState = QStringLiteral("error");
    f.windowId = windowId;
    f.transferId = transferId;
    f.error = code;
    f.message = message;
    f.summary = message;
    return f;
}

}  // namespace

std::map<qint32, QString> WindowController::bundleIdsByPid() const {
    std::map<qint32, QString> out;
    for (const RunningApp &app : desk().runningApps().list())
        if (app.bundleId && !app.bundleId->isEmpty()) out.emplace(app.pid, *app.bundleId);
    return out;
}

// --- protected windows in front ------------------------------------------------------------

bool WindowController::hasBlockedWindowOverlapping(QPointF point, quint32 above) {
    if (blockedWindowOverlapProvider) return blockedWindowOverlapProvider(point, above);
    const auto list = desk().windowList().onScreenAbove(above);
    // Not knowing what lies in front is no reason to click through it.
    if (!list) return true;
    const auto bundles = bundleIdsByPid();
    for (const WindowInfo &entry : *list) {
        if (!entry.bounds || !containsPoint(*entry.bounds, point)) continue;
        const auto bundle = bundles.find(entry.ownerPid);
        // Status strips count here: one of a protected application over the point is hit.
        if (isBlocked(bundle == bundles.end() ? QString() : bundle->second, entry.ownerName,
                      entry.name.value_or(QString())))
            return true;
    }
    return false;
}

bool WindowController::hasBlockedWindowOverlappingWindow(const QRectF &frame, quint32 above) {
    if (blockedWindowOverlapProvider) {
        // The hook answers for points only: sample the centre, the inset corners and the
        // inset edge middles.
        const double ix = std::min(0.12 * frame.width(), 24.0);
        const double iy = std::min(0.12 * frame.height(), 24.0);
        const double minX = frame.left(), maxX = frame.right(), minY = frame.top(), maxY = frame.bottom();
        const double midX = frame.center().x(), midY = frame.center().y();
        const std::array<QPointF, 9> samples{
            QPointF(midX, midY),           QPointF(minX + ix, minY + iy), QPointF(maxX - ix, minY + iy),
            QPointF(minX + ix, maxY - iy), QPointF(maxX - ix, maxY - iy), QPointF(midX, minY + iy),
            QPointF(midX, maxY - iy),      QPointF(minX + ix, midY),      QPointF(maxX - ix, midY)};
        return std::any_of(samples.begin(), samples.end(),
                           [&](QPointF p) { return hasBlockedWindowOverlapping(p, above); });
    }
    const auto list = desk().windowList().onScreenAbove(above);
    if (!list) return true;
    const auto bundles = bundleIdsByPid();
    const bool hasArea = frame.width() > 0 && frame.height() > 0;
    for (const WindowInfo &entry : *list) {
        if (!entry.bounds) continue;
        if (isStatusStrip(entry.layer, *entry.bounds)) continue;
        const bool hit = hasArea ? overlaps(*entry.bounds, frame) : containsPoint(*entry.bounds, frame.topLeft());
        if (!hit) continue;
        const auto bundle = bundles.find(entry.ownerPid);
        if (isBlocked(bundle == bundles.end() ? QString() : bundle->second, entry.ownerName,
                      entry.name.value_or(QString())))
            return true;
    }
    return false;
}

// --- system dialogs ---------------------------------------------------------------------------

const QSet<QString> &WindowController::systemAuthModalBundleIds() {
    static const QSet<QString> ids{
        QStringLiteral("com.apple.securityagent"),        QStringLiteral("com.apple.localauthentication.uiagent"),
        QStringLiteral("com.apple.authorizationhost"),    QStringLiteral("com.apple.screensaver.engine"),
        QStringLiteral("com.apple.loginwindow"),          QStringLiteral("com.apple.usernotificationcenter"),
        QStringLiteral("com.apple.coreservices.uiagent"),
        // The X11 desktop's prompts that have desktop entries: the keyring's, KDE's polkit agent.
        QStringLiteral("gcr-prompter"),                   QStringLiteral("org.kde.polkit-kde-authentication-agent-1"),
    };
    return ids;
}

bool WindowController::hasSystemAuthOrElevatedBlockedModal() {
    std::vector<SkydiveOnScreenWindow> windows;
    if (visibleOnScreenWindowsProvider) {
        windows = visibleOnScreenWindowsProvider();
    } else {
        const auto list = desk().windowList().onScreen();
        // An unreadable screen may hide a password prompt.
        if (!list) return true;
        const auto bundles = bundleIdsByPid();
        for (const WindowInfo &entry : *list) {
            const auto bundle = bundles.find(entry.ownerPid);
            windows.push_back({bundle == bundles.end() ? QString() : bundle->second, entry.ownerName,
                               entry.name.value_or(QString()), entry.layer, entry.bounds.value_or(QRectF())});
        }
    }

    const QString own = ownBundleId().value_or(QString()).toLower();
    for (const SkydiveOnScreenWindow &w : windows) {
        const QString id = text::trimmed(w.bundleId).toLower();
        const QString name = text::trimmed(w.appName).toLower();
        // The system's own prompts block at any layer and any size, the hub's included.
        if (systemAuthModalBundleIds().contains(id)) return true;
        for (const char *fragment : kModalOwnerFragments)
            if (name.contains(QLatin1String(fragment))) return true;
        if (w.layer <= 0) continue;
        if (isStatusStrip(w.layer, w.bounds)) continue;
        if ((!own.isEmpty() && id == own) || id.startsWith(kHubBundlePrefix)) continue;
        // Floating protected windows block; apps only hidden from the phone do not.
        if (WindowPrivacy::isBlocked(w.bundleId, w.appName, w.title, std::nullopt, {})) return true;
    }
    return false;
}

// --- the focused element ----------------------------------------------------------------------

bool WindowController::isSecureOrForbiddenAXElement(AXElement element) {
    Accessibility &ax = desk().accessibility();
    const auto role = stringAttribute(ax, element, ax::role);
    const auto subrole = stringAttribute(ax, element, ax::subrole);
    const QString secure = QLatin1String(ax::secureTextFieldRole);
    if (role && role->compare(secure, Qt::CaseInsensitive) == 0) return true;
    if (subrole && subrole->compare(secure, Qt::CaseInsensitive) == 0) return true;

    const int cut = AXWindowSubtreeWalker::maxText;
    AXWindowCandidate c;
    c.role = role.value_or(QString());
    if (subrole && !subrole->isEmpty()) c.subrole = subrole;
    c.title = text::graphemePrefix(stringAttribute(ax, element, ax::title).value_or(QString()), cut);
    c.description = text::graphemePrefix(stringAttribute(ax, element, ax::description).value_or(QString()), cut);
    c.placeholder = text::graphemePrefix(stringAttribute(ax, element, ax::placeholderValue).value_or(QString()), cut);
    return WindowVoiceSafety::isForbiddenCandidate(c);
}

bool WindowController::isSystemWideFocusSafeForPid(qint32 pid, bool requirePidMatch) {
    if (axSystemFocusedElementProvider) {
        const auto focus = axSystemFocusedElementProvider();
        if (!focus) return true;
        if (requirePidMatch && focus->first != 0 && focus->first != pid) return false;
        if (!focus->second) return true;
        return !WindowVoiceSafety::isForbiddenCandidate(*focus->second);
    }
    Accessibility &ax = desk().accessibility();
    const auto element = elementAttribute(ax, ax.systemWide(), ax::focusedUIElement);
    if (!element) return true;
    if (requirePidMatch) {
        const auto owner = ax.pid(*element);
        if (owner && *owner != 0 && *owner != pid) return false;
    }
    return !isSecureOrForbiddenAXElement(*element);
}

bool WindowController::isFocusedElementSecureOrForbidden(qint32 pid, bool checkSystemWidePidMatch) {
    if (!isSystemWideFocusSafeForPid(pid, checkSystemWidePidMatch)) return true;
    if (axFocusedElementProvider) {
        const auto focused = axFocusedElementProvider(pid);
        return focused && WindowVoiceSafety::isForbiddenCandidate(*focused);
    }
    Accessibility &ax = desk().accessibility();
    // An application that cannot say where its focus is (one that hangs) may sit in a
    // password field, and takes whatever it is sent once it wakes: nothing goes until it
    // answers. Nothing focused, or an application without accessibility, is no such case.
    const auto focus = ax.attribute(ax.application(pid), QLatin1String(ax::focusedUIElement));
    if (!focus) return true;
    const AXElement *element = std::get_if<AXElement>(&*focus);
    return element && *element && isSecureOrForbiddenAXElement(*element);
}

// --- the file-drop gate -----------------------------------------------------------------------

std::variant<FileDropAccess, QString> WindowController::validateFileDropAccess(std::optional<quint32> windowId,
                                                                                const QString &) {
    if (!permissions().accessibility) return QStringLiteral("read_only");
    if (stateMachine.pausedByMac) return QStringLiteral("paused_by_mac");
    if (!stateMachine.activeWindowId || !windowId || *windowId != *stateMachine.activeWindowId)
        return QStringLiteral("window_mismatch");
    const auto saved = stateMachine.saved.find(*windowId);
    if (saved == stateMachine.saved.end()) return QStringLiteral("window_mismatch");
    const SavedWindowGeometry geo = saved->second;
    // Ends the session when the window turned protected; the reason is what was found.
    if (!enforceActiveWindowPrivacy()) return QStringLiteral("blocked_window");
    return FileDropAccess{geo, *windowId};
}

WindowServerFrame WindowController::fileDropAccessDeniedFrame(std::optional<quint32> windowId,
                                                              const QString &transferId, const QString &reason) {
    if (reason == QLatin1String("read_only"))
        return fileStatusError(windowId, transferId, reason,
                               QStringLiteral("目前為「只能看」模式，請先在 Mac 開啟輔助使用權限"));
    if (reason == QLatin1String("paused_by_mac"))
        return fileStatusError(windowId, transferId, reason, QStringLiteral("Mac 目前有人在使用，已暫停檔案傳送"));
    if (reason == QLatin1String("blocked_window"))
        return fileStatusError(windowId, transferId, reason, QStringLiteral("這個視窗受到安全保護，無法傳送檔案"));
    return fileStatusError(windowId, transferId, QStringLiteral("window_mismatch"),
                           QStringLiteral("目標視窗已切換或關閉，無法傳送檔案"));
}

}  // namespace kd
