#pragma once
// The part of a card above its foot. It asks for its content's whole height at the card's
// width, so a card that fits shows all of it; where the window is too short the sheet
// host gives the card less room, this part gets what is left over the foot, and its
// content scrolls under a faint indicator. It holds every view of the card whose height
// follows its width, so the card itself keeps a plain height that can give way.

#include <QScrollArea>

namespace kd {

class CardScroll : public QScrollArea {
    Q_OBJECT
public:
    // Takes ownership of `content`, laid out `width` points wide.
    CardScroll(QWidget *content, int width, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int width_;
};

}  // namespace kd
