#include "views/TabBar.h"

#include "core/Model.h"
#include "views/Ink.h"
#include "views/KitAccessible.h"
#include "views/KitFont.h"
#include "views/Symbols.h"
#include "views/WindowView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kd {

namespace {
constexpr qreal kSide = 16, kHeight = 34, kSymbol = 14, kSymbolGap = 6;

QPainterPath capsule(const QRectF &r) {
    QPainterPath p;
    p.addRoundedRect(r, r.height() / 2, r.height() / 2);
    return p;
}
}  // namespace

TabButton::TabButton(Tab tab, QWidget *parent) : FocusRinged(parent), tab_(tab) {
    KitAccessible::install();
    setText(TabBar::label(tab));
    setAccessibleName(text());
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void TabButton::setSelected(bool on) {
    if (selected_ == on) return;
    selected_ = on;
    update();
}

void TabButton::setDot(bool on) {
    if (dot_ == on) return;
    dot_ = on;
    update();
}

QRectF TabButton::dotRect() const { return {width() - 7.0 - 7.0, 7.0, 7.0, 7.0}; }

QColor TabButton::textColour() const { return selected_ ? QColor(Qt::white) : Ink::sec(); }

QSize TabButton::sizeHint() const {
    const QFontMetricsF fm(KitFont::system(14, QFont::Medium));
    const qreal w = 2 * kSide + kSymbol + kSymbolGap + fm.horizontalAdvance(text());
    return {int(std::ceil(w)), int(kHeight)};
}

void TabButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    if (selected_) p.fillPath(capsule(r), Ink::white(0.15));
    if (ring()) {
        p.setPen(ringPen());
        p.drawPath(capsule(r.adjusted(0.75, 0.75, -0.75, -0.75)));
    }
    const QColor ink = textColour();
    const QFont font = KitFont::system(14, QFont::Medium);
    const QFontMetricsF fm(font);
    const qreal content = kSymbol + kSymbolGap + fm.horizontalAdvance(text());
    const qreal x = (r.width() - content) / 2;
    Symbols::draw(p, TabBar::symbol(tab_), kSymbol, QFont::Medium, QPointF(x + kSymbol / 2, r.center().y()), ink);
    p.setPen(ink);
    p.setFont(font);
    p.drawText(QRectF(x + kSymbol + kSymbolGap, 0, r.width(), r.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               text());
    if (dot_) {
        p.setPen(Qt::NoPen);
        p.setBrush(Ink::amber());
        p.drawEllipse(dotRect());
    }
}

TabBar::TabBar(Model &m, QWidget *parent) : QWidget(parent), m_(m) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(3);
    for (Tab t : allTabs) {
        auto *b = new TabButton(t);
        connect(b, &QAbstractButton::clicked, this, [this, t] {
            if (m_.tab() != t) m_.setTab(t);
            m_.setJustAnswered({});
        });
        row->addWidget(b);
        buttons_.push_back(b);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&m_, &Model::tabChanged, this, &TabBar::follow);
    connect(&m_, &Model::linkChanged, this, &TabBar::follow);
    connect(&m_, &Model::sChanged, this, &TabBar::follow);
    follow();
}

TabButton *TabBar::button(Tab tab) const {
    for (TabButton *b : buttons_)
        if (b->tab() == tab) return b;
    return nullptr;
}

QString TabBar::label(Tab tab) {
    switch (tab) {
    case Tab::projects: return QStringLiteral("專案");
    case Tab::connect: return QStringLiteral("連線");
    case Tab::phones: return QStringLiteral("手機");
    }
    return {};
}

QString TabBar::symbol(Tab tab) {
    switch (tab) {
    case Tab::projects: return QStringLiteral("folder");
    case Tab::connect: return QStringLiteral("powerplug");
    case Tab::phones: return QStringLiteral("iphone");
    }
    return {};
}

void TabBar::follow() {
    const std::optional<DeskState::Need> need = m_.need();
    for (TabButton *b : buttons_) {
        b->setSelected(b->tab() == m_.tab());
        b->setDot(WindowView::needs(b->tab(), need));
    }
}

void TabBar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(capsule(QRectF(rect())), Ink::white(0.07));
}

}  // namespace kd
