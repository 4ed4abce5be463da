#pragma once
// The overlay that carries the Model's open card over the main window: a dimmed backdrop
// across the whole window and, centred on it, the card on a rounded surface with a faint
// border and a soft shadow. It covers its parent and is there exactly while Model.sheet
// holds a case, fading in and out as it comes and goes. Each change of the sheet puts a
// new card on the surface, so state inside a card starts afresh.
//
// A click on the backdrop and Escape close the card; a click anywhere on the card, its
// padding included, stays with the card. Keyboard focus stays inside the card while it is
// open.

#include <QPointer>
#include <QWidget>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace kd {

class Model;
class SheetBody;

class SheetHost : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal cornerRadius = 22;
    static constexpr qreal shadowRadius = 25;
    static constexpr qreal shadowDrop = 12;

    explicit SheetHost(Model &m, QWidget *parent = nullptr);
    ~SheetHost() override;

    // The card's body on screen: null while no card is open. During the fade-out it is
    // the closing card's, which takes no more input.
    SheetBody *body() const { return body_; }
    // The rounded surface the body lies on; hidden when the body draws no card.
    QWidget *surface() const;
    // How far the host has faded in: 0 gone, 1 fully there.
    qreal fade() const { return fade_; }
    bool isFading() const;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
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
    void retire();
    void close();
    void place();
    void fadeTo(qreal target);
    void setFade(qreal value);
    void faded();
    void takeFocus();
    const QImage &shadow(QSize size);

    Model &m_;
    Surface *surface_;
    Border *border_;
    QPointer<SheetBody> body_;
    QPointer<QWidget> followed_;
    QGraphicsOpacityEffect *effect_;
    QVariantAnimation *fading_;
    qreal fade_ = 0;
    bool pressed_ = false;
    QImage shadow_;
    QSize shadowFor_;
};

}  // namespace kd
