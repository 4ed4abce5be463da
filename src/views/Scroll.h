#pragma once
// The vertical scroller of the main window's tab pages: no scroll bars drawn, and the
// page's content in a centred column with margins of 26 points at the sides, 24 below
// and 2 above.

#include <QScrollArea>

class QVBoxLayout;

namespace kd {

class Scroll : public QScrollArea {
    Q_OBJECT
public:
    // Takes ownership of `content`.
    explicit Scroll(QWidget *content, QWidget *parent = nullptr);

    QWidget *content() const { return content_; }
    QVBoxLayout *column() const { return column_; }

private:
    QWidget *content_;
    QVBoxLayout *column_;
};

}  // namespace kd
