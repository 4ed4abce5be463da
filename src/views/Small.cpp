#include "views/Small.h"

#include "views/CardScroll.h"
#include "views/Ink.h"
#include "views/KitFont.h"
#include "views/Label.h"
#include "views/Tile.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kd {

Small::Small(BigIcon *icon, const QString &title, const QString &text, QList<QWidget *> foot, QWidget *parent)
    : QWidget(parent),
      icon_(icon),
      title_(new Label(title, KitFont::system(18, QFont::DemiBold), Ink::ink(), Label::Lines::wrap)),
      text_(new Label(text, KitFont::system(13.5), Ink::sec(), Label::Lines::wrap)),
      foot_(std::move(foot)) {
    setFixedWidth(cardWidth);
    title_->setAlignment(Qt::AlignHCenter);
    text_->setAlignment(Qt::AlignHCenter);

    // The icon and the texts scroll where the window is too short; the foot stays.
    auto *body = new QWidget;
    auto *stack = new QVBoxLayout(body);
    stack->setContentsMargins(22, 22, 22, 0);
    stack->setSpacing(6);
    if (icon_) {
        stack->addWidget(icon_, 0, Qt::AlignHCenter);
        stack->addSpacing(6);
    }
    stack->addWidget(title_);
    stack->addWidget(text_);

    auto *card = new QVBoxLayout(this);
    card->setContentsMargins(0, 0, 0, 0);
    card->setSpacing(0);
    card->addWidget(new CardScroll(body, cardWidth));
    auto *row = new QHBoxLayout;
    // 12 points more than the column's own 6.
    row->setContentsMargins(22, 6 + 12, 22, 22);
    row->setSpacing(8);
    row->addStretch(1);
    for (QWidget *w : foot_) row->addWidget(w, 0, Qt::AlignVCenter);
    row->addStretch(1);
    card->addLayout(row);
}

}  // namespace kd
