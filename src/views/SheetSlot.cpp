#include "views/SheetSlot.h"

#include "core/Sheet.h"

#include <QWidget>

namespace kd {

QWidget *makeSheetHost(Model &, const Sheet &, QWidget *parent) {
    // Until the cards exist, an open card draws nothing and leaves the window usable.
    auto *host = new QWidget(parent);
    host->setObjectName(QStringLiteral("sheetHost"));
    host->setAttribute(Qt::WA_TransparentForMouseEvents);
    return host;
}

}  // namespace kd
