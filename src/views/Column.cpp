#include "views/Column.h"

#include <QVBoxLayout>

namespace kd {

QVBoxLayout *column(QWidget *owner, int spacing) {
    auto *l = new QVBoxLayout(owner);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

}  // namespace kd
