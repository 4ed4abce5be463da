#pragma once
// The desktop's clipboard through QClipboard: on X11 the CLIPBOARD selection, which this
// process owns and serves to others until something else takes it or the process ends.

#include "platform/Clipboard.h"

namespace kd {

class SystemClipboard final : public Clipboard {
public:
    void setText(const QString &text) override;
    // The clipboard's plain text; empty when it holds none.
    QString text() const;
};

}  // namespace kd
