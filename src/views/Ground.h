#pragma once
// A plain ground for a view's children: a rounded rectangle filled with one colour, the
// whole size of the widget.

#include <QColor>
#include <QWidget>

namespace kd {

class Ground : public QWidget {
public:
    Ground(const QColor &colour, qreal radius, QWidget *parent = nullptr);

    QColor colour() const { return colour_; }
    qreal radius() const { return radius_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor colour_;
    qreal radius_;
};

}  // namespace kd
