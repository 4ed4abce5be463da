#pragma once
// A rounded group of rows: its visible children stacked without spacing on a fill, with
// a 1-point divider above every row but the first, starting `inset` points in from the
// leading edge. Hidden children do not count.

#include <QColor>
#include <QPainterPath>
#include <QWidget>

class QVBoxLayout;

namespace kd {

class Group_ : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal radius = 15;

    Group_(qreal inset, const QColor &fill, QWidget *parent = nullptr);

    // Appends a row; the group takes ownership.
    void add(QWidget *row);
    // Removes and deletes every row.
    void clear();
    QList<QWidget *> rows() const;
    // The rows that show, in order: the ones the dividers go between.
    QList<QWidget *> shownRows() const;
    // The y of each divider, top to bottom, in the group's coordinates.
    QList<int> dividerYs() const;
    qreal inset() const { return inset_; }
    QColor fill() const { return fill_; }
    // The group's rounded shape in `child`'s coordinates, for children that paint a ground.
    QPainterPath shapeFor(const QWidget *child) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    void fitHeight();

    qreal inset_;
    QColor fill_;
    QVBoxLayout *layout_;
};

}  // namespace kd
