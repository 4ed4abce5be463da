#pragma once
// The desktop's clipboard through QClipboard: on X11 the CLIPBOARD selection, which this
// process owns and serves to others until something else takes it or the process ends.

#include "platform/Clipboard.h"

class QClipboard;

namespace kd {

class SystemClipboard final : public Clipboard {
public:
    void setText(const QString &text) override;
    // Qt's clipboard; null in a process without a GUI application.
    static QClipboard *board();
};

}  // namespace kd
