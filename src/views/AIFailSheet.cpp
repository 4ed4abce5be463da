#include "views/AIFailSheet.h"

#include "core/Model.h"
#include "core/Say.h"
#include "core/VendorLinks.h"
#include "views/Gap.h"
#include "views/Ground.h"
#include "views/Ink.h"
#include "views/KitFont.h"
#include "views/Label.h"
#include "views/Pill.h"
#include "views/Retire.h"
#include "views/Scroll.h"
#include "views/Tile.h"
#include "views/Wide.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

namespace kd {

namespace {

QString txt(const char *utf8) { return QString::fromUtf8(utf8); }

QPlainTextEdit *messageBox() {
    auto *box = new QPlainTextEdit;
    box->setReadOnly(true);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setFrameShape(QFrame::NoFrame);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setFixedHeight(90);
    Scroll::faint(*box->verticalScrollBar());
    box->document()->setDocumentMargin(0);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(KitFont::qtPointSize(12));
    box->setFont(mono);
    QPalette pal = box->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, Ink::sec());
    pal.setColor(QPalette::Highlight, Ink::mint());
    pal.setColor(QPalette::HighlightedText, Ink::win());
    box->setPalette(pal);
    box->viewport()->setAutoFillBackground(false);
    return box;
}

}  // namespace

QString AIFailSheet::subtitle(const std::optional<DeskState::AI> &entry, const QDateTime &now) {
    QStringList parts;
    const QString when = Say::ago(entry ? entry->failedAt : std::nullopt, now);
    if (!when.isEmpty()) parts << when;
    if (entry && entry->where) parts << txt("在「") + *entry->where + txt("」");
    return parts.join(txt("，"));
}

AIFailSheet::AIFailSheet(Model &m, Vendor v, QWidget *parent)
    : QWidget(parent),
      m_(m),
      v_(std::move(v)),
      // The reason box: white at 5.5 % with 13-point corners.
      content_(new Ground(Ink::white(0.055), 13)),
      reason_(new Label(QString(), KitFont::system(15, QFont::DemiBold), Ink::ink(), Label::Lines::wrap)),
      help_(new Label(QString(), KitFont::system(13), Ink::sec(), Label::Lines::wrap)),
      rawGap_(new QWidget),
      rawBox_(messageBox()),
      outer_(new QVBoxLayout(this)) {
    auto *column = new QVBoxLayout(content_);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(2);
    reason_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    help_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(reason_);
    column->addWidget(help_);
    // 8 points above the message box, the column's own two on each side of the gap included.
    rawGap_->setFixedHeight(8 - 2 * 2);
    column->addWidget(rawGap_);
    column->addWidget(rawBox_);
    outer_->setContentsMargins(0, 0, 0, 0);
    connect(&m_, &Model::sChanged, this, &AIFailSheet::redraw);
    connect(&m_, &Model::nowChanged, this, &AIFailSheet::redraw);
    redraw();
    setFixedWidth(card_->width());
}

void AIFailSheet::redraw() {
    const std::optional<DeskState::AI> entry = m_.ai(v_);
    const Say::WhyText why = Say::why(entry ? entry->why : std::nullopt, v_);
    const bool login = entry && entry->why == DeskState::Why::login;
    const QString sub = subtitle(entry, m_.now());

    if (!card_ || framedLogin_ != login || sub.isEmpty() != (card_->subLabel() == nullptr)) frame(sub, login);
    else if (card_->subLabel()) card_->subLabel()->setText(sub);

    reason_->setText(why.title);
    help_->setText(why.help);
    const QString message = entry && entry->raw ? *entry->raw : txt("沒有留下訊息");
    if (rawBox_->toPlainText() != message) rawBox_->setPlainText(message);
    rawGap_->setVisible(raw_);
    rawBox_->setVisible(raw_);
    toggle_->setText(raw_ ? txt("收起來") : txt("看原始訊息"));
    toggle_->updateGeometry();
}

void AIFailSheet::frame(const QString &sub, bool login) {
    framedLogin_ = login;
    if (card_) {
        // The reason box stays: its message keeps its scroll and selection.
        content_->setParent(nullptr);
        outer_->removeWidget(card_);
        letGoOfFocus(card_);
        card_->hide();
        card_->deleteLater();
    }
    toggle_ = new Pill(QString());
    connect(toggle_, &QAbstractButton::clicked, this, [this] {
        raw_ = !raw_;
        redraw();
    });
    retry_ = new Pill(txt("再試一次"), !login);
    connect(retry_, &QAbstractButton::clicked, this, [this] { m_.tryAI({v_}); });
    QList<QWidget *> foot{toggle_, new Gap, retry_};
    terminal_ = nullptr;
    if (login) {
        terminal_ = new Pill(txt("打開終端機登入"), true);
        const QString command = VendorLinks::login(v_);
        connect(terminal_, &QAbstractButton::clicked, this, [this, command] { m_.runInTerminal(command); });
        foot << terminal_;
    }
    card_ = new Wide(new Tile(Tile::Mark::asset(v_.asset()), false, 32), v_.name() + txt(" 沒有回話"), sub, true, content_,
                     foot);
    content_->show();
    outer_->addWidget(card_);
}

}  // namespace kd
