#include "views/SheetHost.h"

#include "core/Model.h"
#include "views/Ink.h"
#include "views/Retire.h"
#include "views/SheetBody.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kd {

namespace {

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

SheetHost::SheetHost(Model &m, Sheet sheet, QWidget *parent)
    : QWidget(parent),
      m_(m),
      sheet_(std::move(sheet)),
      surface_(new Surface(this)),
      border_(new Border(surface_)),
      body_(new SheetBody(m_, sheet_)) {
    static const bool accessible = [] {
        QAccessible::installFactory(&modalFactory);
        return true;
    }();
    (void)accessible;
    setFocusPolicy(Qt::StrongFocus);
    surface_->stack()->addWidget(body_);
    // Shown now rather than with the host, so the card is measured and placed at once.
    body_->show();
    border_->raise();
    connect(body_, &SheetBody::redrawn, this, [this] {
        place();
        takeFocus();
    });
    connect(&m_, &Model::sheetChanged, this, &SheetHost::follow);
    if (parent) setGeometry(parent->rect());
    place();
}

QWidget *SheetHost::surface() const { return surface_; }

void SheetHost::follow() {
    if (closing_ || m_.sheet() == std::optional<Sheet>(sheet_)) return;
    // The window lets this card go (after its fade); until then it must not act.
    closing_ = true;
    letGoOfFocus(this);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    body_->setEnabled(false);
}

void SheetHost::close() { m_.setSheet(std::nullopt); }

void SheetHost::takeFocus() {
    if (!isVisible() || closing_) return;
    QWidget *focus = QApplication::focusWidget();
    if (focus && isAncestorOf(focus)) return;
    // A card with a field to type into (the key card) opens with the field focused; the
    // host holds the focus otherwise, so that Escape reaches it.
    QWidget *card = body_->card();
    if (auto *field = card ? card->findChild<QLineEdit *>() : nullptr; field && field->isEnabled())
        field->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

void SheetHost::place() {
    QWidget *card = body_->card();
    surface_->setVisible(card != nullptr);
    if (!card) return;
    surface_->stack()->activate();
    const QSize hint = surface_->sizeHint();
    const int w = hint.width();
    // Never past the window less its margins: a taller card's body scrolls above its foot.
    const int room = std::max(0, height() - 2 * margin);
    const int h = std::min(room, surface_->hasHeightForWidth() ? surface_->heightForWidth(w) : hint.height());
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

void SheetHost::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Also when the window comes on screen with the card already open.
    if (!closing_) takeFocus();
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
    // A control in a part that scrolls comes into view, the innermost scroller first.
    for (QWidget *w = chain[to]->parentWidget(); w && w != this; w = w->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(w)) area->ensureWidgetVisible(chain[to]);
    return true;
}

}  // namespace kd
