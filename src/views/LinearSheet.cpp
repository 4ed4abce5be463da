#include "views/LinearSheet.h"

#include "core/Model.h"
#include "views/Gap.h"
#include "views/Ink.h"
#include "views/KitFont.h"
#include "views/Label.h"
#include "views/Pill.h"
#include "views/Step.h"
#include "views/Tile.h"
#include "views/Wide.h"

#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QUrl>
#include <QVBoxLayout>

namespace kd {

namespace {
QString txt(const char *utf8) { return QString::fromUtf8(utf8); }
const QColor kFieldGround(23, 23, 27);
constexpr char16_t kMask = 0x2022;  // a bullet
constexpr qreal kFieldRadius = 12;

// Masks each character with a small bullet: the CJK face's default disc is a full em wide.
class BulletStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *data) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return kMask;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};
}  // namespace

LinearSheet::KeyField::KeyField(QWidget *parent) : QLineEdit(parent) {
    auto *style = new BulletStyle;
    style->setParent(this);
    setStyle(style);
    setEchoMode(QLineEdit::Password);
    setPlaceholderText(txt("貼上金鑰"));
    setFrame(false);
    // A CJK face gives the mask's dot a full em, which spreads a key across the field:
    // while the field holds a key, its dots are packed as close as the letters they hide.
    // The placeholder keeps the plain font.
    plain_ = KitFont::system(14);
    packed_ = plain_;
    const QFontMetricsF metrics(plain_);
    const qreal dot = metrics.horizontalAdvance(QChar(kMask));
    const qreal letter = metrics.horizontalAdvance(QLatin1Char('o'));
    if (letter > 0 && dot > letter) packed_.setLetterSpacing(QFont::PercentageSpacing, 100 * letter / dot);
    setFont(plain_);
    connect(this, &QLineEdit::textChanged, this, [this](const QString &text) { setFont(text.isEmpty() ? plain_ : packed_); });
    // 14 points in from either side: the line edit keeps 2 of its own inside its margins.
    setTextMargins(12, 0, 12, 0);
    setFixedHeight(42);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, Ink::ink());
    pal.setColor(QPalette::PlaceholderText, Ink::ter());
    pal.setColor(QPalette::Highlight, Ink::mint());
    pal.setColor(QPalette::HighlightedText, Ink::win());
    setPalette(pal);
}

void LinearSheet::KeyField::setWrong(bool on) {
    if (wrong_ == on) return;
    wrong_ = on;
    update();
}

QColor LinearSheet::KeyField::outline() const { return wrong_ ? Ink::amber() : Ink::white(0.14); }

QSize LinearSheet::KeyField::sizeHint() const { return {QLineEdit::sizeHint().width(), 42}; }

void LinearSheet::KeyField::paintEvent(QPaintEvent *event) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath ground;
        ground.addRoundedRect(QRectF(rect()), kFieldRadius, kFieldRadius);
        p.fillPath(ground, kFieldGround);
        // A 1-point line inside the same shape.
        p.setPen(QPen(outline(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kFieldRadius - 0.5, kFieldRadius - 0.5);
    }
    QLineEdit::paintEvent(event);
}

QString LinearSheet::keysPage() { return txt("https://linear.app/settings/account/security"); }

LinearSheet::LinearSheet(Model &m, QWidget *parent)
    : QWidget(parent),
      m_(m),
      field_(new KeyField),
      hint_(new Label(QString(), KitFont::system(13), Ink::sec(), Label::Lines::wrap)),
      linear_(new Pill(txt("帶我去 Linear"))),
      cancel_(new Pill(txt("取消"))),
      connect_(new Pill(txt("連接"), true)) {
    auto *content = new QWidget;
    auto *l = new QVBoxLayout(content);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    l->addWidget(new Step(1, txt("在 Linear 的設定裡建一把個人金鑰")));
    l->addWidget(new Step(2, txt("貼到下面")));
    l->addWidget(field_);
    hint_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->addWidget(hint_);

    card_ = new Wide(new Tile(Tile::Mark::asset(txt("agent.linear")), false, 32), QString(),
                     txt("連上後只會看，不會自己改票。要看哪個團隊，下一步選"), true, content,
                     {linear_, new Gap, cancel_, connect_});
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card_);
    setFixedWidth(card_->width());

    connect(linear_, &QAbstractButton::clicked, this, [this] { m_.openUrl(QUrl(keysPage())); });
    connect(cancel_, &QAbstractButton::clicked, this, [this] { m_.setSheet(std::nullopt); });
    connect(connect_, &QAbstractButton::clicked, this, &LinearSheet::submit);
    // Return submits whatever the field holds, an empty key included.
    connect(field_, &QLineEdit::returnPressed, this, &LinearSheet::submit);
    connect(field_, &QLineEdit::textChanged, this, &LinearSheet::redraw);
    connect(&m_, &Model::sChanged, this, &LinearSheet::redraw);
    connect(&m_, &Model::linearWrongChanged, this, &LinearSheet::redraw);
    redraw();
    field_->setFocus();
}

void LinearSheet::redraw() {
    const bool connected = m_.s() && m_.s()->linear.connected;
    card_->titleLabel()->setText(connected ? txt("換一把 Linear 金鑰") : txt("連接 Linear"));
    const std::optional<QString> &wrong = m_.linearWrong();
    field_->setWrong(wrong.has_value());
    hint_->setText(wrong ? *wrong : txt("存進 Mac 的鑰匙圈，之後不會再顯示。"));
    hint_->setColour(wrong ? Ink::amber() : Ink::sec());
    connect_->setText(wrong ? txt("再試一次") : txt("連接"));
    // A key of spaces is still a key.
    connect_->setEnabled(!field_->text().isEmpty());
}

void LinearSheet::submit() { m_.linkLinear(field_->text()); }

}  // namespace kd
