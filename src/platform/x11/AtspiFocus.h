#pragma once
// What the accessibility events said last about the keyboard focus: AT-SPI has no query
// for the focused element, so the registry's "focused" state changes and window
// activations are followed from the start. These are only leads: whoever answers from them
// checks the object again (still focused, still showing) before trusting it.

#include "platform/x11/AtspiBus.h"

#include <QObject>

#include <map>
#include <optional>

namespace kd::x11 {

class AtspiFocus final : public QObject {
    Q_OBJECT
public:
    explicit AtspiFocus(AtspiBus &bus, QObject *parent = nullptr);

    // The object that gained the focus last, anywhere; nothing when it lost it since, or
    // the events stopped (the registry went away) and nothing has gained it since.
    std::optional<AtspiRef> focused() const { return focused_; }
    // The same within one application.
    std::optional<AtspiRef> focusedIn(const QString &bus) const;
    // The window activated last (and not deactivated since), anywhere / in one application.
    std::optional<AtspiRef> activeWindow() const { return active_; }
    std::optional<AtspiRef> activeWindowIn(const QString &bus) const;

    // A lead that did not hold when checked, or one found by looking.
    void forget(const AtspiRef &object);
    void noteFocused(const AtspiRef &object);

private:
    void stateChanged(const AtspiRef &object, const QString &state, bool on);
    void windowActivated(const AtspiRef &window, bool active);
    void applicationGone(const QString &bus);
    void reset();

    std::optional<AtspiRef> focused_;
    std::optional<AtspiRef> active_;
    std::map<QString, QString> focusedIn_;  // bus -> path
    std::map<QString, QString> activeIn_;
};

}  // namespace kd::x11
