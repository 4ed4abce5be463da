#include "views/SheetHost.h"

#include "core/Model.h"
#include "views/Ink.h"
#include "views/SheetBody.h"
#include "views/Spring.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kd {

namespace {

constexpr qreal kFadeResponse = 0.18;
const QString kSurfaceName = QStringLiteral("sheetSurface");

QPainterPath rounded(const QRectF &r, qreal radius) {
    QPainterPath p;
    p.addRoundedRect(r, radius, radius);
    return p;
}

// The card's surface is a modal view to assistive technology.
class ModalAccessible : public QAccessibleWidget {
public:
    explicit ModalAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::Dialog) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.modal = true;
        return s;
    }
};

QAccessibleInterface *modalFactory(const QString &cls, QObject *object) {
    auto *w = qobject_cast<QWidget *>(object);
    if (w && cls == QLatin1String("QWidget") && w->objectName() == kSurfaceName) return new ModalAccessible(w);
    return nullptr;
}

// One pass of a box blur of width 2r+1 over the alpha of a row or column of pixels.
void boxPass(std::vector<float> &line, int r) {
    const int n = int(line.size());
    std::vector<float> out(size_t(n), 0.0f);
    float sum = 0;
    for (int i = -r; i <= r; ++i) sum += (i >= 0 && i < n) ? line[size_t(i)] : 0.0f;
    for (int i = 0; i < n; ++i) {
        out[size_t(i)] = sum / float(2 * r + 1);
        const int add = i + r + 1, drop = i - r;
        if (add < n) sum += line[size_t(add)];
        if (drop >= 0) sum -= line[size_t(drop)];
    }
    line.swap(out);
}

}  // namespace

// The rounded ground under the card. It keeps every click that lands on it, so none
// reaches the backdrop.
class SheetHost::Surface : public QWidget {
public:
    explicit Surface(QWidget *parent) : QWidget(parent) {
        setObjectName(kSurfaceName);
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
    }
    QVBoxLayout *stack() const { return layout_; }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(rounded(QRectF(rect()), cornerRadius), Ink::sheet());
    }
    void mousePressEvent(QMouseEvent *e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent *e) override { e->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *e) override { e->accept(); }

private:
    QVBoxLayout *layout_;
};

// The hairline over the card's edge, drawn above everything on it.
class SheetHost::Border : public QWidget {
public:
    explicit Border(QWidget *parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        constexpr qreal w = 0.5;
        p.setPen(QPen(Ink::white(0.12), w));
        p.setBrush(Qt::NoBrush);
        p.drawPath(rounded(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2), cornerRadius - w / 2));
    }
};

SheetHost::SheetHost(Model &m, QWidget *parent)
    : QWidget(parent),
      m_(m),
      surface_(new Surface(this)),
      border_(new Border(surface_)),
      effect_(new QGraphicsOpacityEffect(this)),
      fading_(new QVariantAnimation(this)) {
    static const bool accessible = [] {
        QAccessible::installFactory(&modalFactory);
        return true;
    }();
    (void)accessible;
    setFocusPolicy(Qt::StrongFocus);
    effect_->setEnabled(false);
    setGraphicsEffect(effect_);
    fading_->setEasingCurve(Spring::curve());
    fading_->setDuration(Spring::duration(kFadeResponse));
    connect(fading_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { setFade(v.toReal()); });
    connect(fading_, &QVariantAnimation::finished, this, &SheetHost::faded);
    connect(&m_, &Model::sheetChanged, this, &SheetHost::follow);
    if (parent) {
        followed_ = parent;
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    hide();
    follow();
}

SheetHost::~SheetHost() {
    if (followed_) followed_->removeEventFilter(this);
}

QWidget *SheetHost::surface() const { return surface_; }

bool SheetHost::isFading() const { return fading_->state() == QAbstractAnimation::Running; }

void SheetHost::retire() {
    if (!body_) return;
    // The old card may hold the button whose click led here: it goes once that is done,
    // and out of sight at once.
    SheetBody *old = body_;
    body_ = nullptr;
    surface_->stack()->removeWidget(old);
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
}

void SheetHost::follow() {
    const std::optional<Sheet> &sheet = m_.sheet();
    if (!sheet) {
        // The closing card stays in view while the host fades, but takes no input.
        if (isHidden()) {
            retire();
            return;
        }
        QWidget *focus = QApplication::focusWidget();
        if (focus && (focus == this || isAncestorOf(focus))) focus->clearFocus();
        setAttribute(Qt::WA_TransparentForMouseEvents);
        if (body_) body_->setEnabled(false);
        fadeTo(0);
        return;
    }
    retire();
    body_ = new SheetBody(m_, *sheet);
    connect(body_, &SheetBody::redrawn, this, [this] {
        place();
        takeFocus();
    });
    surface_->stack()->addWidget(body_);
    // Shown now rather than when the event loop next runs, so the card is laid out at once.
    body_->show();
    border_->raise();
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    place();
    if (isHidden()) {
        setFade(0);
        show();
    }
    raise();
    fadeTo(1);
    takeFocus();
}

void SheetHost::close() { m_.setSheet(std::nullopt); }

void SheetHost::fadeTo(qreal target) {
    fading_->stop();
    if (std::abs(fade_ - target) < 1e-9) {
        faded();
        return;
    }
    fading_->setStartValue(fade_);
    fading_->setEndValue(target);
    fading_->start();
}

void SheetHost::setFade(qreal value) {
    // The spring overshoots its end a little; opacity cannot.
    fade_ = std::clamp(value, 0.0, 1.0);
    effect_->setOpacity(fade_);
    effect_->setEnabled(fade_ < 1);
    update();
}

void SheetHost::faded() {
    if (fade_ > 0 || m_.sheet()) return;
    hide();
    retire();
}

void SheetHost::takeFocus() {
    if (!isVisible()) return;
    QWidget *focus = QApplication::focusWidget();
    if (focus && isAncestorOf(focus)) return;
    // A card with a field to type into (the key card) opens with the field focused; the
    // host holds the focus otherwise, so that Escape reaches it.
    QWidget *card = body_ ? body_->card() : nullptr;
    if (auto *field = card ? card->findChild<QLineEdit *>() : nullptr; field && field->isEnabled())
        field->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

void SheetHost::place() {
    if (!body_) return;
    QWidget *card = body_->card();
    surface_->setVisible(card != nullptr);
    if (!card) return;
    surface_->stack()->activate();
    const QSize hint = surface_->sizeHint();
    const int w = hint.width();
    const int h = surface_->hasHeightForWidth() ? surface_->heightForWidth(w) : hint.height();
    const QRect r(QPoint((width() - w) / 2, std::max(0, (height() - h) / 2)), QSize(w, h));
    if (surface_->geometry() != r) surface_->setGeometry(r);
    border_->setGeometry(surface_->rect());
    update();
}

bool SheetHost::event(QEvent *event) {
    // The card grew, shrank or was drawn afresh: centre it again.
    if (event->type() == QEvent::LayoutRequest) place();
    return QWidget::event(event);
}

bool SheetHost::eventFilter(QObject *watched, QEvent *event) {
    if (watched == followed_ && event->type() == QEvent::Resize) setGeometry(followed_->rect());
    return QWidget::eventFilter(watched, event);
}

void SheetHost::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Also when the window comes on screen with a card already open.
    if (body_ && m_.sheet()) takeFocus();
}

void SheetHost::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    place();
}

const QImage &SheetHost::shadow(QSize size) {
    const qreal dpr = devicePixelRatioF();
    if (shadowFor_ == size && qFuzzyCompare(shadow_.devicePixelRatio(), dpr)) return shadow_;
    shadowFor_ = size;
    // A Gaussian of sigma = radius / 2, as three box blurs.
    const qreal sigma = shadowRadius / 2 * dpr;
    const int box = std::max(1, int(std::lround((std::sqrt(12 * sigma * sigma / 3 + 1) - 1) / 2)));
    const int pad = 3 * box + 2;
    const QSize px(int(std::ceil(size.width() * dpr)) + 2 * pad, int(std::ceil(size.height() * dpr)) + 2 * pad);
    QImage shape(px, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter p(&shape);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(rounded(QRectF(pad, pad, size.width() * dpr, size.height() * dpr), cornerRadius * dpr), Qt::black);
    }
    std::vector<std::vector<float>> alpha(size_t(px.height()), std::vector<float>(size_t(px.width())));
    for (int y = 0; y < px.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(shape.constScanLine(y));
        for (int x = 0; x < px.width(); ++x) alpha[size_t(y)][size_t(x)] = float(qAlpha(row[x]));
        for (int pass = 0; pass < 3; ++pass) boxPass(alpha[size_t(y)], box);
    }
    std::vector<float> column(size_t(px.height()));
    for (int x = 0; x < px.width(); ++x) {
        for (int y = 0; y < px.height(); ++y) column[size_t(y)] = alpha[size_t(y)][size_t(x)];
        for (int pass = 0; pass < 3; ++pass) boxPass(column, box);
        for (int y = 0; y < px.height(); ++y) alpha[size_t(y)][size_t(x)] = column[size_t(y)];
    }
    shadow_ = QImage(px, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < px.height(); ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(shadow_.scanLine(y));
        for (int x = 0; x < px.width(); ++x) row[x] = qRgba(0, 0, 0, std::clamp(int(std::lround(alpha[size_t(y)][size_t(x)] * 0.5f)), 0, 255));
    }
    shadow_.setDevicePixelRatio(dpr);
    shadow_.setOffset(QPoint(pad, pad));
    return shadow_;
}

void SheetHost::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 128));
    if (!surface_->isVisible()) return;
    const QRect card = surface_->geometry();
    const QImage &s = shadow(card.size());
    const QPointF pad = QPointF(s.offset()) / s.devicePixelRatio();
    p.drawImage(QPointF(card.topLeft()) + QPointF(0, shadowDrop) - pad, s);
}

void SheetHost::mousePressEvent(QMouseEvent *event) {
    // Only what the card did not keep lands here: the backdrop.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void SheetHost::mouseReleaseEvent(QMouseEvent *event) {
    const bool tap = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (tap) close();
}

void SheetHost::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool SheetHost::focusNextPrevChild(bool next) {
    // Tab cycles through the card's controls and never leaves it for the window behind.
    QList<QWidget *> chain;
    for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
        if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            chain << w;
    if (chain.isEmpty()) return QWidget::focusNextPrevChild(next);
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    const qsizetype n = chain.size();
    const qsizetype to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
    chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

}  // namespace kd
