#include "platform/x11/AtspiRoles.h"

#include "platform/Accessibility.h"

#include <algorithm>
#include <array>

namespace kd::x11::AtspiRoles {

namespace {

// How a row is refined by the element's states or place.
enum class Refine {
    none,
    window,    // a window: "AXStandardWindow", or "AXDialog" when modal
    dialog,    // always "AXDialog"
    text,      // "AXTextArea" when multi-line, else "AXTextField"
    combo,     // "AXComboBox" when editable, else "AXPopUpButton"
    container, // "AXWindow" when it is a top-level window, else what the row says
};

// Where "AXValue" comes from.
enum class Value { none, text, number };

struct Row {
    quint32 atspi;
    const char *role;
    const char *subrole;  // nullptr: none
    Refine refine;
    Value value;
};

// Sorted by AT-SPI role number. Roles missing here read as "AXUnknown".
constexpr Row kRows[] = {
    {1, "AXStaticText", nullptr, Refine::none, Value::text},       // accelerator label
    {2, "AXWindow", "AXDialog", Refine::dialog, Value::none},      // alert
    {5, "AXGroup", nullptr, Refine::none, Value::none},            // calendar
    {6, "AXGroup", nullptr, Refine::container, Value::none},       // canvas
    {7, "AXCheckBox", nullptr, Refine::none, Value::none},
    {8, "AXMenuItem", nullptr, Refine::none, Value::none},         // check menu item
    {10, "AXCell", nullptr, Refine::none, Value::none},            // column header
    {11, "AXComboBox", nullptr, Refine::combo, Value::none},
    {14, "AXGroup", nullptr, Refine::none, Value::none},           // desktop frame
    {15, "AXSlider", nullptr, Refine::none, Value::number},          // dial
    {16, "AXWindow", "AXDialog", Refine::dialog, Value::none},
    {18, "AXGroup", nullptr, Refine::container, Value::none},      // drawing area
    {19, "AXWindow", nullptr, Refine::window, Value::none},        // file chooser
    {20, "AXGroup", nullptr, Refine::container, Value::none},      // filler
    {23, "AXWindow", nullptr, Refine::window, Value::none},        // frame
    {26, "AXImage", nullptr, Refine::none, Value::none},           // icon
    {27, "AXImage", nullptr, Refine::none, Value::none},
    {28, "AXGroup", nullptr, Refine::none, Value::none},           // internal frame
    {29, "AXStaticText", nullptr, Refine::none, Value::text},      // label
    {31, "AXList", nullptr, Refine::none, Value::none},
    {32, "AXCell", nullptr, Refine::none, Value::none},            // list item
    {33, "AXMenu", nullptr, Refine::none, Value::none},
    {34, "AXMenuBar", nullptr, Refine::none, Value::none},
    {35, "AXMenuItem", nullptr, Refine::none, Value::none},
    {37, "AXTab", nullptr, Refine::none, Value::none},             // page tab
    {38, "AXTabGroup", nullptr, Refine::none, Value::none},        // page tab list
    {39, "AXGroup", nullptr, Refine::container, Value::none},      // panel
    {40, "AXSecureTextField", nullptr, Refine::none, Value::none}, // password text
    {41, "AXMenu", nullptr, Refine::none, Value::none},            // popup menu
    {42, "AXProgressIndicator", nullptr, Refine::none, Value::number},
    {43, "AXButton", nullptr, Refine::none, Value::none},          // push button
    {44, "AXRadioButton", nullptr, Refine::none, Value::none},
    {45, "AXMenuItem", nullptr, Refine::none, Value::none},        // radio menu item
    {46, "AXGroup", nullptr, Refine::container, Value::none},      // root pane
    {47, "AXCell", nullptr, Refine::none, Value::none},            // row header
    {48, "AXScrollBar", nullptr, Refine::none, Value::number},
    {49, "AXScrollArea", nullptr, Refine::none, Value::none},      // scroll pane
    {50, "AXSplitter", nullptr, Refine::none, Value::none},        // separator
    {51, "AXSlider", nullptr, Refine::none, Value::number},
    {52, "AXIncrementor", nullptr, Refine::none, Value::text},     // spin button
    {53, "AXSplitGroup", nullptr, Refine::none, Value::none},      // split pane
    {54, "AXGroup", nullptr, Refine::none, Value::none},           // status bar
    {55, "AXTable", nullptr, Refine::none, Value::none},
    {56, "AXCell", nullptr, Refine::none, Value::none},            // table cell
    {57, "AXCell", nullptr, Refine::none, Value::none},            // table column header
    {58, "AXCell", nullptr, Refine::none, Value::none},            // table row header
    {59, "AXMenuItem", nullptr, Refine::none, Value::none},        // tear-off menu item
    {60, "AXTextArea", nullptr, Refine::none, Value::text},        // terminal
    {61, "AXTextField", nullptr, Refine::text, Value::text},       // text
    {62, "AXButton", nullptr, Refine::none, Value::none},          // toggle button
    {63, "AXToolbar", nullptr, Refine::none, Value::none},
    {64, "AXHelpTag", nullptr, Refine::none, Value::none},         // tool tip
    {65, "AXOutline", nullptr, Refine::none, Value::none},         // tree
    {66, "AXOutline", nullptr, Refine::none, Value::none},         // tree table
    {67, "AXUnknown", nullptr, Refine::container, Value::none},
    {68, "AXGroup", nullptr, Refine::none, Value::none},           // viewport
    {69, "AXWindow", nullptr, Refine::window, Value::none},        // window
    {71, "AXGroup", nullptr, Refine::none, Value::none},           // header
    {72, "AXGroup", nullptr, Refine::none, Value::none},           // footer
    {73, "AXStaticText", nullptr, Refine::none, Value::text},      // paragraph
    {75, "AXApplication", nullptr, Refine::none, Value::none},
    {76, "AXComboBox", nullptr, Refine::none, Value::text},        // autocomplete
    {79, "AXTextField", nullptr, Refine::text, Value::text},       // entry
    {81, "AXStaticText", nullptr, Refine::none, Value::text},      // caption
    {82, "AXWebArea", nullptr, Refine::none, Value::none},         // document frame
    {83, "AXHeading", nullptr, Refine::none, Value::none},
    {85, "AXGroup", nullptr, Refine::none, Value::none},           // section
    {87, "AXGroup", nullptr, Refine::none, Value::none},           // form
    {88, "AXLink", nullptr, Refine::none, Value::none},
    {90, "AXRow", nullptr, Refine::none, Value::none},             // table row
    {91, "AXRow", nullptr, Refine::none, Value::none},             // tree item
    {94, "AXWebArea", nullptr, Refine::none, Value::none},         // document text
    {95, "AXWebArea", nullptr, Refine::none, Value::none},         // document web
    {98, "AXList", nullptr, Refine::none, Value::none},            // list box
    {99, "AXGroup", nullptr, Refine::none, Value::none},           // grouping
    {101, "AXGroup", nullptr, Refine::none, Value::none},          // notification
    {102, "AXGroup", nullptr, Refine::none, Value::none},          // info bar
    {103, "AXLevelIndicator", nullptr, Refine::none, Value::number}, // level bar
    {116, "AXStaticText", nullptr, Refine::none, Value::text},     // static
    {129, "AXMenuButton", nullptr, Refine::none, Value::none},     // push button menu
};

constexpr bool sorted() {
    for (size_t i = 1; i < std::size(kRows); ++i)
        if (kRows[i - 1].atspi >= kRows[i].atspi) return false;
    return true;
}
static_assert(sorted(), "the rows are looked up by binary search");

const Row *find(quint32 atspiRole) {
    const auto it = std::lower_bound(std::begin(kRows), std::end(kRows), atspiRole,
                                     [](const Row &r, quint32 n) { return r.atspi < n; });
    return it != std::end(kRows) && it->atspi == atspiRole ? it : nullptr;
}

QString s(const char *latin1) { return QString::fromLatin1(latin1); }

AXRoleNames window(AtspiStates states) {
    return {s("AXWindow"), states.has(AtspiStates::modal) ? s("AXDialog") : s(ax::standardWindowSubrole)};
}

}  // namespace

AXRoleNames map(quint32 atspiRole, AtspiStates states, bool topLevel) {
    const Row *row = find(atspiRole);
    if (!row) return topLevel ? window(states) : AXRoleNames{s("AXUnknown"), std::nullopt};
    AXRoleNames out{s(row->role), row->subrole ? std::optional<QString>(s(row->subrole)) : std::nullopt};
    switch (row->refine) {
    case Refine::none: break;
    case Refine::window: return window(states);
    case Refine::dialog: break;
    case Refine::text:
        if (states.has(AtspiStates::multiLine)) out.role = s("AXTextArea");
        break;
    case Refine::combo:
        if (!states.has(AtspiStates::editable)) out.role = s("AXPopUpButton");
        break;
    case Refine::container:
        if (topLevel) return window(states);
        break;
    }
    return out;
}

bool mayBeTopLevel(quint32 atspiRole) {
    const Row *row = find(atspiRole);
    return !row || row->refine == Refine::container;
}

bool needsStates(quint32 atspiRole, bool topLevel) {
    const Row *row = find(atspiRole);
    if (!row) return topLevel;
    switch (row->refine) {
    case Refine::window:
    case Refine::text:
    case Refine::combo: return true;
    case Refine::container: return topLevel;
    case Refine::none:
    case Refine::dialog: return false;
    }
    return false;
}

bool isSecure(quint32 atspiRole) { return atspiRole == passwordText; }

bool valueIsText(quint32 atspiRole) {
    const Row *row = find(atspiRole);
    return row && row->value == Value::text;
}

bool valueIsNumber(quint32 atspiRole) {
    const Row *row = find(atspiRole);
    return row && row->value == Value::number;
}

}  // namespace kd::x11::AtspiRoles
