#pragma once
// The overlay that carries one card over the main window: a dimmed backdrop across the
// whole window and, centred on it, the card for its sheet on a rounded surface with a
// faint border and a soft shadow. The window builds one for each value of Model.sheet,
// fades it in, and fades out and drops the last one when the sheet changes; from that
// moment the old card takes no more input.
//
// A click on the backdrop and Escape close the card; a click anywhere on the card, its
// padding included, stays with the card. Keyboard focus stays inside the card while it is
// open.

#include "core/Sheet.h"

#include <QImage>
#include <QWidget>

namespace kd {

class Model;
class SheetBody;

class SheetHost : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal cornerRadius = 22;
    static constexpr qreal shadowRadius = 25;
    static constexpr qreal shadowDrop = 12;
    // The least space between the card and the window's top and bottom edges.
    static constexpr int margin = 20;

    SheetHost(Model &m, Sheet sheet, QWidget *parent = nullptr);

    const Sheet &sheet() const { return sheet_; }
    SheetBody *body() const { return body_; }
    // The rounded surface the body lies on; hidden when the body draws no card.
    QWidget *surface() const;
    // Model.sheet has moved on from this card: it is on its way out and takes no input.
    bool isClosing() const { return closing_; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    class Surface;
    class Border;

    void follow();
    void close();
    void place();
    void takeFocus();
    const QImage &shadow(QSize size);

    Model &m_;
    Sheet sheet_;
    Surface *surface_;
    Border *border_;
    SheetBody *body_;
    bool closing_ = false;
    bool pressed_ = false;
    QImage shadow_;
    QSize shadowFor_;
};

}  // namespace kd
