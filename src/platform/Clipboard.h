#pragma once
// The clipboard the hub's own copy buttons write to: the user's real one, apart from the
// pasteboard of the desktop whose windows the phone reaches.

#include <QString>

namespace kd {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces the clipboard's contents with `text` as plain text.
    virtual void setText(const QString &text) = 0;
};

}  // namespace kd
