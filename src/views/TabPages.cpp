#include "views/TabPages.h"

#include "views/ConnectPage.h"
#include "views/PhonesPage.h"
#include "views/ProjectsPage.h"

#include <QWidget>

namespace kd {

QWidget *makeTabPage(Tab tab, Model &m, QWidget *parent) {
    QWidget *page = nullptr;
    switch (tab) {
    case Tab::projects: page = new ProjectsPage(m, parent); break;
    case Tab::connect: page = new ConnectPage(m, parent); break;
    case Tab::phones: page = new PhonesPage(m, parent); break;
    }
    page->setObjectName(QStringLiteral("page.") + rawValue(tab));
    return page;
}

}  // namespace kd
