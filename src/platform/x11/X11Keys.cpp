/*
 * Translates virtual key codes, modifier flags and characters into keysyms, and keeps a local copy
 * of the server's keyboard mapping to find which keycode types a keysym. The translations are pure
 * lookups that need no connection. The mapping is a flat array with a fixed number of keysyms for
 * each keycode, so the entry for a keycode and level lies at (keycode - min_) * width_ + level.
 * Only read() talks to the server, and the other methods work on the copy it filled.
 */
#include "platform/x11/X11Keys.h"

#include "platform/SyntheticEvents.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace kd::x11 {

namespace {

// Virtual key code → keysym. Letters, digits and punctuation by their place on an ANSI
// keyboard; the modifier keys as the Linux shortcut modifiers.
constexpr std::pair<quint16, Keysym> kVirtualKeys[] = {
    {0, XKB_KEY_a},           {1, XKB_KEY_s},           {2, XKB_KEY_d},
    {3, XKB_KEY_f},           {4, XKB_KEY_h},           {5, XKB_KEY_g},
    {6, XKB_KEY_z},           {7, XKB_KEY_x},           {8, XKB_KEY_c},
    {9, XKB_KEY_v},           {11, XKB_KEY_b},          {12, XKB_KEY_q},
    {13, XKB_KEY_w},          {14, XKB_KEY_e},          {15, XKB_KEY_r},
    {16, XKB_KEY_y},          {17, XKB_KEY_t},          {18, XKB_KEY_1},
    {19, XKB_KEY_2},          {20, XKB_KEY_3},          {21, XKB_KEY_4},
    {22, XKB_KEY_6},          {23, XKB_KEY_5},          {24, XKB_KEY_equal},
    {25, XKB_KEY_9},          {26, XKB_KEY_7},          {27, XKB_KEY_minus},
    {28, XKB_KEY_8},          {29, XKB_KEY_0},          {30, XKB_KEY_bracketright},
    {31, XKB_KEY_o},          {32, XKB_KEY_u},          {33, XKB_KEY_bracketleft},
    {34, XKB_KEY_i},          {35, XKB_KEY_p},          {36, XKB_KEY_Return},
    {37, XKB_KEY_l},          {38, XKB_KEY_j},          {39, XKB_KEY_apostrophe},
    {40, XKB_KEY_k},          {41, XKB_KEY_semicolon},  {42, XKB_KEY_backslash},
    {43, XKB_KEY_comma},      {44, XKB_KEY_slash},      {45, XKB_KEY_n},
    {46, XKB_KEY_m},          {47, XKB_KEY_period},     {48, XKB_KEY_Tab},
    {49, XKB_KEY_space},      {50, XKB_KEY_grave},      {51, XKB_KEY_BackSpace},
    {53, XKB_KEY_Escape},     {54, XKB_KEY_Control_R},  {55, XKB_KEY_Control_L},
    {56, XKB_KEY_Shift_L},    {57, XKB_KEY_Caps_Lock},  {58, XKB_KEY_Alt_L},
    {59, XKB_KEY_Control_L},  {60, XKB_KEY_Shift_R},    {61, XKB_KEY_Alt_R},
    {62, XKB_KEY_Control_R},  {65, XKB_KEY_KP_Decimal}, {67, XKB_KEY_KP_Multiply},
    {69, XKB_KEY_KP_Add},     {71, XKB_KEY_Num_Lock},   {75, XKB_KEY_KP_Divide},
    {76, XKB_KEY_KP_Enter},   {78, XKB_KEY_KP_Subtract}, {81, XKB_KEY_KP_Equal},
    {82, XKB_KEY_KP_0},       {83, XKB_KEY_KP_1},       {84, XKB_KEY_KP_2},
    {85, XKB_KEY_KP_3},       {86, XKB_KEY_KP_4},       {87, XKB_KEY_KP_5},
    {88, XKB_KEY_KP_6},       {89, XKB_KEY_KP_7},       {91, XKB_KEY_KP_8},
    {92, XKB_KEY_KP_9},       {96, XKB_KEY_F5},         {97, XKB_KEY_F6},
    {98, XKB_KEY_F7},         {99, XKB_KEY_F3},         {100, XKB_KEY_F8},
    {101, XKB_KEY_F9},        {103, XKB_KEY_F11},       {109, XKB_KEY_F10},
    {111, XKB_KEY_F12},       {114, XKB_KEY_Insert},    {115, XKB_KEY_Home},
    {116, XKB_KEY_Page_Up},   {117, XKB_KEY_Delete},    {118, XKB_KEY_F4},
    {119, XKB_KEY_End},       {120, XKB_KEY_F2},        {121, XKB_KEY_Page_Down},
    {122, XKB_KEY_F1},        {123, XKB_KEY_Left},      {124, XKB_KEY_Right},
    {125, XKB_KEY_Down},      {126, XKB_KEY_Up},
};

// The lookup is a binary search, which needs ascending codes. Equal neighbours fail too, so a code
// entered twice stops the build instead of hiding one of its entries.
constexpr bool sortedByCode() {
    for (size_t i = 1; i < std::size(kVirtualKeys); ++i)
        if (kVirtualKeys[i - 1].first >= kVirtualKeys[i].first) return false;
    return true;
}
static_assert(sortedByCode());

}  // namespace

std::optional<Keysym> keysymForVirtualKey(quint16 code) {
    const auto end = std::end(kVirtualKeys);
    const auto it = std::lower_bound(std::begin(kVirtualKeys), end, code,
                                     [](const auto &entry, quint16 c) { return entry.first < c; });
    // The search stops at the first code not below the one asked for. Code 10 is not in the table
    // and lands on the entry for 11, so the codes must be compared before the keysym is used.
    if (it == end || it->first != code) return std::nullopt;
    return it->second;
}

std::vector<Keysym> modifierKeysyms(quint64 flags) {
    std::vector<Keysym> keys;
    // Both flags set together still give a single Control, so it is not pressed twice.
    if (flags & (eventflags::command | eventflags::control)) keys.push_back(XKB_KEY_Control_L);
    if (flags & eventflags::option) keys.push_back(XKB_KEY_Alt_L);
    if (flags & eventflags::shift) keys.push_back(XKB_KEY_Shift_L);
    return keys;
}

std::optional<Keysym> keysymForCharacter(char32_t cp) {
    switch (cp) {
    case U'\t': return XKB_KEY_Tab;
    case U'\n':
    case U'\r': return XKB_KEY_Return;
    case U'\b': return XKB_KEY_BackSpace;
    case 0x1b: return XKB_KEY_Escape;
    default: break;
    }
    // Turns away the remaining control characters, delete, values beyond Unicode and the
    // surrogates, which are no characters on their own.
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000)) return std::nullopt;
    // Latin-1 keysyms equal their code points, so é (U+00E9) is 0xE9. Above that the Unicode
    // offset is added, and € (U+20AC) becomes 0x010020AC.
    if (cp < 0x100) return Keysym(cp);
    return Keysym(0x01000000u | cp);
}

std::optional<X11KeyboardMap> X11KeyboardMap::read(X11Connection &x) {
    const xcb_setup_t *setup = xcb_get_setup(x.raw());
    const quint8 min = setup->min_keycode;
    // Both ends are included: keycodes 8 to 255 make 248. X keycodes start at 8 or above, so the
    // count fits the 8-bit field of the request.
    const int count = int(setup->max_keycode) - int(min) + 1;
    auto r = x.reply<xcb_get_keyboard_mapping_reply_t>(xcb_get_keyboard_mapping(x.raw(), min, quint8(count)));
    if (!r || r->keysyms_per_keycode == 0) return std::nullopt;
    X11KeyboardMap map;
    map.min_ = min;
    map.width_ = r->keysyms_per_keycode;
    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(r.get());
    const int n = xcb_get_keyboard_mapping_keysyms_length(r.get());
    // The other methods index by keycode and level without checking the array's end, so a table of
    // any other size is refused.
    if (n != count * map.width_) return std::nullopt;
    map.syms_.assign(syms, syms + n);
    return map;
}

std::optional<X11KeyboardMap::Key> X11KeyboardMap::find(Keysym keysym) const {
    // The level is the outer loop, so a key that types the keysym without Shift wins over a lower
    // keycode that needs it. Levels past the second are not searched, because Key can only ask for
    // Shift.
    for (int level = 0; level < std::min(width_, 2); ++level)
        for (int k = 0; k < count(); ++k)
            if (syms_[size_t(k * width_ + level)] == keysym) return Key{quint8(min_ + k), level == 1};
    return std::nullopt;
}

std::vector<quint8> X11KeyboardMap::spareKeycodes() const {
    std::vector<quint8> spare;
    for (int k = 0; k < count(); ++k) {
        const auto first = syms_.begin() + k * width_;
        // A keycode with a keysym on even one level is in use and must not be lent out.
        if (std::all_of(first, first + width_, [](Keysym s) { return s == XKB_KEY_NoSymbol; }))
            spare.push_back(quint8(min_ + k));
    }
    return spare;
}

std::vector<Keysym> X11KeyboardMap::keysyms(quint8 keycode) const {
    // Worked out as int, so a keycode below the minimum turns negative and is caught, where
    // unsigned arithmetic would wrap round.
    const int k = int(keycode) - int(min_);
    if (k < 0 || k >= count()) return {};
    const auto first = syms_.begin() + k * width_;
    return std::vector<Keysym>(first, first + width_);
}

void X11KeyboardMap::set(quint8 keycode, const std::vector<Keysym> &keysyms) {
    const int k = int(keycode) - int(min_);
    if (k < 0 || k >= count()) return;
    // Writes the whole row so nothing of the old binding remains. With a width of 4, the list {a,
    // A} is stored as a, A, NoSymbol, NoSymbol, and a list longer than the width is cut.
    for (int i = 0; i < width_; ++i)
        syms_[size_t(k * width_ + i)] = i < int(keysyms.size()) ? keysyms[size_t(i)] : Keysym(XKB_KEY_NoSymbol);
}

}  // namespace kd::x11
