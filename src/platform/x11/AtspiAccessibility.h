#pragma once
// Other applications' user interface through AT-SPI2, the Linux accessibility bus that GTK,
// Qt, Firefox, Chromium, LibreOffice and Electron speak: element handles over (bus name,
// object path) pairs, attribute reads and writes through the role map, hit-testing,
// actions, the focused element followed from the registry's events, and the mapping of an
// accessibility window to its X window. Every call of this facet is done within
// `AtspiBus::callBound` as a whole and fails closed: what was not answered in time reads
// as failed, never as a value.

#include "platform/Accessibility.h"
#include "platform/WindowList.h"
#include "platform/x11/AtspiBus.h"
#include "platform/x11/AtspiFocus.h"
#include "platform/x11/AtspiHandles.h"
#include "platform/x11/AtspiRoles.h"
#include "platform/x11/X11Connection.h"

#include <QRect>

#include <map>
#include <optional>
#include <vector>

namespace kd::x11 {

class AtspiAccessibility final : public Accessibility {
public:
    // Children read of one element at most (the most any walk of the hub takes of one).
    static constexpr int kMaxChildren = 40;
    // Levels a hit test goes down at most.
    static constexpr int kMaxHitDepth = 64;
    // Texts are cut to this many UTF-16 units (at a character boundary).
    static constexpr qsizetype kMaxText = 4096;
    // Objects looked at at most when looking for the focus in a window.
    static constexpr int kFocusSearchNodes = 300;

    // `windows` gives the X11 windows that accessibility windows are matched against.
    AtspiAccessibility(AtspiBus &bus, X11Connection &x, const WindowList &windows);

    AXElement application(qint32 pid) override;
    AXElement systemWide() override;
    std::optional<AXValue> attribute(AXElement element, const QString &name) override;
    std::optional<AXElement> elementAtPosition(AXElement root, float x, float y) override;
    std::optional<qint32> pid(AXElement element) override;
    std::optional<quint32> windowNumber(AXElement element) override;
    bool setAttribute(AXElement element, const QString &name, const AXValue &value) override;
    bool performAction(AXElement element, const QString &action) override;

    AtspiBus &bus() { return bus_; }
    size_t handleCount() const { return handles_.objectCount(); }

private:
    using Deadline = QDeadlineTimer;
    struct Target;  // what a handle names, resolved for one call

    // Nothing when the handle names nothing or its application cannot be reached; with
    // `unlisted` set when the registry answered and lists no application of that process.
    std::optional<Target> resolve(AXElement element, Deadline d, bool *unlisted = nullptr);
    std::optional<QString> busOf(qint32 pid, Deadline d, bool *unlisted = nullptr);
    AXElement elementFor(const AtspiRef &ref, Deadline d);

    // Reads of one object; nothing when not answered.
    std::optional<quint32> role(const AtspiRef &r, Deadline d);
    std::optional<AtspiStates> states(const AtspiRef &r, Deadline d);
    std::optional<QString> text(const AtspiRef &r, const char *property, Deadline d);
    std::optional<QRect> extents(const AtspiRef &r, Deadline d);
    std::optional<std::vector<AtspiRef>> children(const AtspiRef &r, Deadline d);
    std::optional<bool> isTopLevel(AXElement element, const AtspiRef &r, Deadline d);
    std::optional<AXRoleNames> roleNames(AXElement element, const AtspiRef &r, Deadline d);
    std::optional<AXValue> value(const AtspiRef &r, Deadline d);
    std::optional<AXValue> placeholder(const AtspiRef &r, Deadline d);
    // The application's windows, tool tips and menus left out.
    std::optional<std::vector<AtspiRef>> windowsOf(const QString &bus, Deadline d);
    std::optional<std::optional<AtspiRef>> activeWindowOf(const QString &bus, Deadline d);

    std::optional<AXValue> objectAttribute(AXElement element, const AtspiRef &r, const QString &name, Deadline d);
    std::optional<AXValue> applicationAttribute(qint32 pid, const QString &bus, const QString &name, Deadline d);

    // The focused object of the whole desktop or of one application; nothing inside when
    // none is focused, nothing at all when that could not be found out.
    std::optional<std::optional<AtspiRef>> focusedOnDesktop(Deadline d);
    std::optional<std::optional<AtspiRef>> focusedInApplication(const QString &bus, Deadline d);
    std::optional<std::optional<AtspiRef>> checkLead(const std::optional<AtspiRef> &lead, Deadline d);
    std::optional<std::optional<AtspiRef>> searchFocus(const AtspiRef &window, Deadline d);

    // The X side: the active window's process, a window's frame, requests to the window
    // manager.
    std::optional<qint32> activePid(Deadline d);
    std::optional<quint32> matchWindow(qint32 pid, const QRect &extents, const std::optional<QString> &title,
                                       const std::vector<WindowInfo> &list, Deadline d);
    std::optional<quint32> windowNumberOf(const AtspiRef &window, Deadline d);
    std::optional<AtspiRef> windowAt(qint32 pid, const QString &bus, QPoint p, Deadline d);
    bool activateWindow(quint32 window);
    bool iconifyWindow(quint32 window);
    bool isIconic(quint32 window, Deadline d);

    std::optional<std::vector<QString>> actionNames(const AtspiRef &r, Deadline d);
    bool doAction(const AtspiRef &r, const std::vector<const char *> &wanted, Deadline d);

    AtspiBus &bus_;
    X11Connection &x_;
    const WindowList &windows_;
    AtspiFocus focus_;
    AtspiHandles handles_;
    std::map<qint32, QString> busOfPid_;
    // The active window looked through last without finding a focused object: until the
    // events say otherwise, it has none.
    std::optional<AtspiRef> searched_;
};

}  // namespace kd::x11
