#include "views/SetupSlot.h"

#include <QWidget>

namespace kd {

QWidget *makeSetupView(Model &, QWidget *parent) {
    // Until the setup exists, an empty page of the window's ground.
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("setup"));
    return page;
}

}  // namespace kd
