#pragma once
// The wide card frame, 440 points wide: a header of a tile beside a title and an
// optional subtitle, the caller's content, and a footer row of buttons. Unless `split`
// is set the buttons sit at the trailing edge; with it the footer keeps the caller's own
// order, gaps included (put a Gap where the space should go), and a footer without a gap
// is centred. The frame draws no ground: the card host does.

#include <QList>
#include <QWidget>

namespace kd {

class Label;
class Tile;

class Wide : public QWidget {
    Q_OBJECT
public:
    static constexpr int cardWidth = 440;

    // Takes ownership of everything it is given; `content` may be null and `foot` empty.
    Wide(Tile *tile, const QString &title, const QString &sub, bool split, QWidget *content, QList<QWidget *> foot,
         QWidget *parent = nullptr);

    Tile *tile() const { return tile_; }
    Label *titleLabel() const { return title_; }
    // Null when the subtitle is empty.
    Label *subLabel() const { return sub_; }
    QWidget *content() const { return content_; }
    QList<QWidget *> foot() const { return foot_; }
    bool split() const { return split_; }

private:
    Tile *tile_;
    Label *title_;
    Label *sub_ = nullptr;
    QWidget *content_;
    QList<QWidget *> foot_;
    bool split_;
};

}  // namespace kd
