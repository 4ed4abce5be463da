#include "platform/linux/SystemClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace kd {

// Only a GUI application has a clipboard.
QClipboard *SystemClipboard::board() {
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

void SystemClipboard::setText(const QString &text) {
    if (QClipboard *b = board()) b->setText(text, QClipboard::Clipboard);
}

}  // namespace kd
