#pragma once
// A clipboard for tests: it keeps the last text written and counts the writes.

#include "platform/Clipboard.h"

namespace kd {

class MemoryClipboard final : public Clipboard {
public:
    void setText(const QString &text) override {
        text_ = text;
        ++writes_;
    }
    const QString &text() const { return text_; }
    int writes() const { return writes_; }

private:
    QString text_;
    int writes_ = 0;
};

}  // namespace kd
