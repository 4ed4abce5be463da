#pragma once
// Keys on X11: the one table from the virtual key codes the hub posts (the positions of an
// ANSI keyboard, as the phone and the voice plans name them) to X keysyms, the modifier
// flags as the Linux shortcut keys (command and control are both Control), the keysym of
// a typed character, and the server's keyboard mapping with its spare keycodes, where a
// keysym the keyboard lacks is bound for the moment.

#include "platform/x11/X11Connection.h"

#include <QtGlobal>

#include <optional>
#include <vector>

namespace kd::x11 {

using Keysym = quint32;

// The keysym of a virtual key code; nothing for a code outside the table.
std::optional<Keysym> keysymForVirtualKey(quint16 code);

// The modifier keys that stand for `flags`, in the order they are pressed (Control, Alt,
// Shift). Command is Control: the phone's ⌘C, ⌘V and ⌘A are Ctrl+C, Ctrl+V and Ctrl+A here.
std::vector<Keysym> modifierKeysyms(quint64 flags);

// The keysym that types `codePoint` (Latin-1 as itself, the rest as Unicode keysyms; tab,
// line feed, carriage return, backspace and escape as their keys); nothing for another
// control character.
std::optional<Keysym> keysymForCharacter(char32_t codePoint);

// The core keyboard mapping of the server: the keysyms of every keycode, read with a bound.
class X11KeyboardMap {
public:
    struct Key {
        quint8 keycode = 0;
        bool shift = false;  // the keysym is on the shifted level
    };

    // Nothing when the server did not answer in time.
    static std::optional<X11KeyboardMap> read(X11Connection &x);

    // A keycode whose first (or else second) level types `keysym`, the lowest first.
    std::optional<Key> find(Keysym keysym) const;
    // Keycodes that type nothing at any level, free for a keysym of the moment.
    std::vector<quint8> spareKeycodes() const;
    std::vector<Keysym> keysyms(quint8 keycode) const;
    // Changes the copy only; the server is changed by the caller.
    void set(quint8 keycode, const std::vector<Keysym> &keysyms);

    quint8 minKeycode() const { return min_; }
    quint8 maxKeycode() const { return quint8(min_ + count() - 1); }
    int keysymsPerKeycode() const { return width_; }
    bool operator==(const X11KeyboardMap &) const = default;

private:
    int count() const { return width_ ? int(syms_.size()) / width_ : 0; }

    quint8 min_ = 8;
    int width_ = 0;
    std::vector<Keysym> syms_;
};

}  // namespace kd::x11
