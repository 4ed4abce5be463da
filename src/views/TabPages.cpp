#include "views/TabPages.h"

#include <QWidget>

namespace kd {

QWidget *makeTabPage(Tab tab, Model &, QWidget *parent) {
    // Until the pages exist, each tab shows an empty page of the window's ground.
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("page.") + rawValue(tab));
    return page;
}

}  // namespace kd
