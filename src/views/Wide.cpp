#include "views/Wide.h"

#include "views/CardScroll.h"
#include "views/Ink.h"
#include "views/KitFont.h"
#include "views/Label.h"
#include "views/Tile.h"

#include <QHBoxLayout>

#include <algorithm>
#include <QVBoxLayout>

namespace kd {

Wide::Wide(Tile *tile, const QString &title, const QString &sub, bool split, QWidget *content, QList<QWidget *> foot,
           QWidget *parent)
    : QWidget(parent),
      tile_(tile),
      title_(new Label(title, KitFont::system(17, QFont::DemiBold), Ink::ink(), Label::Lines::wrap)),
      content_(content),
      foot_(std::move(foot)),
      split_(split) {
    setFixedWidth(cardWidth);
    // The header and the content scroll where the window is too short; the foot stays.
    auto *body = new QWidget;
    auto *stack = new QVBoxLayout(body);
    stack->setContentsMargins(22, 22, 22, foot_.isEmpty() ? 22 : 0);
    stack->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setSpacing(13);
    if (tile_) header->addWidget(tile_, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(title_);
    if (!sub.isEmpty()) {
        sub_ = new Label(sub, KitFont::system(13), Ink::sec(), Label::Lines::wrap);
        texts->addWidget(sub_);
    }
    header->addLayout(texts, 1);
    stack->addLayout(header);
    stack->addSpacing(16);

    if (content_) stack->addWidget(content_);

    auto *card = new QVBoxLayout(this);
    card->setContentsMargins(0, 0, 0, 0);
    card->setSpacing(0);
    card->addWidget(new CardScroll(body, cardWidth));
    if (!foot_.isEmpty()) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(22, 18, 22, 22);
        row->setSpacing(8);
        // Split, the caller's own gap takes the slack; without one the buttons sit centred.
        const bool gap = std::any_of(foot_.begin(), foot_.end(), [](const QWidget *w) {
            return w->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag;
        });
        if (!split_ || !gap) row->addStretch(1);
        for (QWidget *w : foot_) row->addWidget(w, 0, Qt::AlignVCenter);
        if (split_ && !gap) row->addStretch(1);
        card->addLayout(row);
    }
}

}  // namespace kd
