/*
 * Takes an outgoing view off screen in a fixed order: focus dropped, hidden, detached from its
 * parent, then queued for deletion.
 */
#include "views/Retire.h"

#include <QApplication>
#include <QWidget>

namespace kd {

void letGoOfFocus(QWidget *leaving) {
    QWidget *focus = QApplication::focusWidget();
    if (focus && (focus == leaving || leaving->isAncestorOf(focus))) focus->clearFocus();
}

void retire(QWidget *old) {
    letGoOfFocus(old);
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
}

}  // namespace kd
