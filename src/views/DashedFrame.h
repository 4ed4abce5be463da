#pragma once
// A dashed rounded outline drawn behind a view, where something can be dropped: a
// 1.6-point line inside the border, dashes of 5 points with gaps of 4, mint while a drag
// hovers over the page and faint white otherwise.

#include <QWidget>

namespace kd {

class DashedFrame : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `inside`, laid out to fill the frame.
    DashedFrame(qreal radius, QWidget *inside, QWidget *parent = nullptr);

    bool lit() const { return lit_; }
    void setLit(bool on);
    QColor strokeColour() const;
    qreal radius() const { return radius_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal radius_;
    bool lit_ = false;
};

}  // namespace kd
