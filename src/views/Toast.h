#pragma once
// The main window's toast: the Model's toast text in a dark capsule at the bottom centre,
// above everything else in the window, shown exactly while the text is not empty.

#include <QWidget>

namespace kd {

class Label;

class Toast : public QWidget {
    Q_OBJECT
public:
    explicit Toast(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const;
    Label *label() const { return label_; }
    // Places the capsule in its parent: 20 points above the bottom, centred, and at
    // least 30 points from either side.
    void place();

    static QColor ground() { return {58, 58, 65}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Label *label_;
};

}  // namespace kd
