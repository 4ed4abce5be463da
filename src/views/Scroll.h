#pragma once
// The vertical scroller of the main window's tab pages: no scroll bars on either axis,
// and inside it a column of the page's views without spacing, 26 points in from the
// sides, 2 from the top and 24 from the bottom. The column keeps to the top when the
// page is shorter than the window.

#include <QScrollArea>

class QScrollBar;
class QVBoxLayout;

namespace kd {

class Scroll : public QScrollArea {
    Q_OBJECT
public:
    // Takes ownership of `content`, the column's first view, when one is given.
    explicit Scroll(QWidget *content = nullptr, QWidget *parent = nullptr);

    // Appends a view to the column; the scroller takes ownership.
    void add(QWidget *view);
    // Space between the last view and the next one.
    void addSpacing(int points);
    QWidget *column() const { return column_; }

    // Makes `area` a scroller of `content` as quiet as the pages': no frame, no scroll bars,
    // and no ground of its own or of `content`, so that what is behind shows through.
    static void quiet(QScrollArea &area, QWidget *content);

    // The scroll indicator of the dark interface: a faint rounded knob this wide, with no
    // track or arrows, kept `inset` points from the ends of the bar.
    static constexpr int indicatorWidth = 7;
    static void faint(QScrollBar &bar, int inset = 0);
    // Lets a quiet scroller show the faint indicator while its content does not fit. The
    // indicator takes its width from the right margin of the content's layout, so the
    // content keeps its width either way.
    static void indicate(QScrollArea &area, int inset = 0);

private:
    QWidget *column_;
    QVBoxLayout *stack_;
};

}  // namespace kd
