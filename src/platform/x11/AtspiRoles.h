#pragma once
// The one table from AT-SPI's roles and states to the roles and subroles the hub reads
// ("AXButton", "AXSecureTextField", "AXWindow" with "AXStandardWindow" ...). Every other
// file asks this one; no role number appears anywhere else.

#include <QString>
#include <QtGlobal>

#include <optional>

namespace kd::x11 {

// AT-SPI's state bits (AtspiStateType), as GetState sends them: two 32-bit words.
class AtspiStates {
public:
    enum State : int {
        active = 1,
        checked = 4,
        defunct = 6,
        editable = 7,
        enabled = 8,
        focusable = 11,
        focused = 12,
        iconified = 15,
        modal = 16,
        multiLine = 17,
        sensitive = 24,
        showing = 25,
        singleLine = 26,
        visible = 30,
    };
    AtspiStates() = default;
    explicit AtspiStates(quint64 bits) : bits_(bits) {}
    static AtspiStates fromWords(quint32 low, quint32 high) { return AtspiStates(quint64(high) << 32 | low); }
    bool has(State s) const { return bits_ >> int(s) & 1; }
    quint64 bits() const { return bits_; }

private:
    quint64 bits_ = 0;
};

// What the hub calls an element.
struct AXRoleNames {
    QString role;
    std::optional<QString> subrole;  // absent: the element has none
};

namespace AtspiRoles {

// AT-SPI role numbers (AtspiRole) that other files need to tell apart.
enum : quint32 {
    application = 75,
    passwordText = 40,
};

// The role and subrole of an element with this AT-SPI role and these states. `topLevel`
// is true for a direct child of its application: every toolkit's top-level window, whatever
// it calls itself (a plain Qt top-level is a "filler").
AXRoleNames map(quint32 atspiRole, AtspiStates states, bool topLevel);

// Whether the role alone could be a top-level window under another name, so that the
// element's parent must be asked before it is mapped.
bool mayBeTopLevel(quint32 atspiRole);
// Whether mapping this role looks at the states (so they must be read first).
bool needsStates(quint32 atspiRole, bool topLevel);

// A secure text field: its value is never read or written, whatever is asked.
bool isSecure(quint32 atspiRole);
// Where "AXValue" comes from: the text interface's contents (labels, fields, terminals)
// or the value interface's current number (sliders, scroll bars); neither for the rest.
bool valueIsText(quint32 atspiRole);
bool valueIsNumber(quint32 atspiRole);

}  // namespace AtspiRoles

}  // namespace kd::x11
