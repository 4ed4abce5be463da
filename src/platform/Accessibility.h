#pragma once
// Other applications' user interface as the accessibility API shows it: element handles,
// attribute reads and writes, hit-testing, actions, and the mapping between an
// accessibility window and its window-list number.
//
// Every call is synchronous on the calling thread (the main thread) and may fail; without
// the Accessibility permission every call fails.

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace kd {

// An opaque handle of one element (system-wide, application, window or control). Handles
// compare by identity; the default handle names nothing.
struct AXElement {
    quint64 id = 0;
    explicit operator bool() const { return id != 0; }
    bool operator==(const AXElement &) const = default;
};

using AXElementList = std::vector<AXElement>;

// A read that succeeded but gave no value.
struct AXNoValue {
    bool operator==(const AXNoValue &) const = default;
};

// An attribute value: text, a boolean, a number, a point (positions), a size, one element
// or a list of elements. Points are screen points, origin at the top left.
using AXValue = std::variant<AXNoValue, QString, bool, double, QPointF, QSizeF, AXElement, AXElementList>;

// A read's answer holding `v`. Built in place: GCC 12 warns falsely about a variant moved
// into an optional.
template <class T>
std::optional<AXValue> someAXValue(T v) {
    std::optional<AXValue> out;
    out.emplace(std::in_place_type<T>, std::move(v));
    return out;
}

// Attribute and action names used by the hub.
namespace ax {
inline constexpr const char *role = "AXRole";
inline constexpr const char *subrole = "AXSubrole";
inline constexpr const char *title = "AXTitle";
inline constexpr const char *description = "AXDescription";
inline constexpr const char *placeholderValue = "AXPlaceholderValue";
inline constexpr const char *value = "AXValue";
inline constexpr const char *enabled = "AXEnabled";
inline constexpr const char *position = "AXPosition";
inline constexpr const char *size = "AXSize";
inline constexpr const char *children = "AXChildren";
inline constexpr const char *windows = "AXWindows";
inline constexpr const char *focusedUIElement = "AXFocusedUIElement";
inline constexpr const char *focusedWindow = "AXFocusedWindow";
inline constexpr const char *minimized = "AXMinimized";
inline constexpr const char *frontmost = "AXFrontmost";
inline constexpr const char *main = "AXMain";
inline constexpr const char *focused = "AXFocused";

inline constexpr const char *raise = "AXRaise";
inline constexpr const char *showMenu = "AXShowMenu";
inline constexpr const char *press = "AXPress";

inline constexpr const char *secureTextFieldRole = "AXSecureTextField";
inline constexpr const char *standardWindowSubrole = "AXStandardWindow";
}  // namespace ax

class Accessibility {
public:
    virtual ~Accessibility() = default;

    // The element of a running application; made without asking the application, so it
    // exists for any pid (reads on it fail when there is no such process).
    virtual AXElement application(qint32 pid) = 0;
    // The element that stands for the whole system; its focused element is the one that
    // has the keyboard focus wherever it is.
    virtual AXElement systemWide() = 0;

    // Reads one attribute. Nothing when the read fails; AXNoValue when it succeeds without
    // a value.
    virtual std::optional<AXValue> attribute(AXElement element, const QString &name) = 0;
    // The deepest element at a screen point, asked of `root` (an application element, or
    // the system-wide element for any application). Coordinates travel as 32-bit floats.
    virtual std::optional<AXElement> elementAtPosition(AXElement root, float x, float y) = 0;
    // The process an element belongs to.
    virtual std::optional<qint32> pid(AXElement element) = 0;
    // The window-list number of an accessibility window (a private call on macOS that may
    // be missing or fail for some windows).
    virtual std::optional<quint32> windowNumber(AXElement element) = 0;

    // Writes an attribute; true when the element accepted it.
    virtual bool setAttribute(AXElement element, const QString &name, const AXValue &value) = 0;
    // Performs an action such as "AXRaise" or "AXShowMenu"; true when it succeeded.
    virtual bool performAction(AXElement element, const QString &action) = 0;
};

}  // namespace kd
