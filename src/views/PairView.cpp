/*
 * Turns the Model's pairing link into a QR code with a countdown beside it. The widgets are built
 * once; afterwards redraw() works out the whole card anew whenever the Model's code or time
 * changes or the card's own tick fires, and it alone decides which parts are visible. Showing the
 * card starts tickLoop() under a TaskHandle, and hiding or destroying the card cancels that
 * handle, so one loop at most belongs to it. The buttons only hand requests to the Model; a new
 * link comes back through codeChanged.
 */
#include "views/PairView.h"

#include "base/Clock.h"
#include "base/TaskHandle.h"
#include "core/Model.h"
#include "views/Ground.h"
#include "views/Ink.h"
#include "views/KitFont.h"
#include "views/Label.h"
#include "views/Pill.h"
#include "views/QR.h"
#include "views/Spin.h"
#include "views/Step.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QVBoxLayout>

#include <chrono>

namespace kd {

namespace {

QString txt(const char *utf8) { return QString::fromUtf8(utf8); }

// With a panel 196 wide this leaves 196 - 2 * 13 = 170 a side for the code.
constexpr int kInset = 13;
const QColor kDark(17, 17, 20);

// The white ground of the code.
class CodePanel : public Ground {
public:
    CodePanel() : Ground(Qt::white, 18) { setFixedSize(PairView::panelSide, PairView::panelSide); }
};

}  // namespace

PairView::Dark::Dark(const QString &text, QWidget *parent) : FocusRinged(parent) {
    setText(text);
    setAccessibleName(text);
    setFont(KitFont::system(14, QFont::DemiBold));
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The text width is rounded up so that no glyph is clipped, then gets 18 on each side. At height
// 34 paintEvent() draws corners of radius 17, which makes the ends full half circles.
QSize PairView::Dark::sizeHint() const {
    return {int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 36, 34};
}

void PairView::Dark::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF r(rect());
    path.addRoundedRect(r, r.height() / 2, r.height() / 2);
    // Drawn the same while pressed.
    p.fillPath(path, kDark);
    if (ring()) {
        const QRectF inner = r.adjusted(0.75, 0.75, -0.75, -0.75);
        p.setPen(ringPen());
        p.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    }
    p.setPen(Qt::white);
    p.setFont(font());
    p.drawText(r, Qt::AlignCenter, text());
}

PairView::PairView(Model &m, QWidget *parent)
    : QWidget(parent),
      m_(m),
      tick_(m.clock().wallMs()),
      panel_(new CodePanel),
      qr_(new QR),
      // The small spinner, as drawn on the light panel.
      spinner_(new Spin(16, Spin::Ground::light)),
      dark_(new Dark(txt("換一張"))),
      title_(new Label(QString(), KitFont::system(20, QFont::DemiBold), Ink::ink())),
      detail_(new Label(QString(), KitFont::system(13), Ink::sec(), Label::Lines::wrap)),
      buttons_(new QWidget),
      renew_(new Pill(txt("換一張"))),
      copy_(new Pill(txt("複製連結"))) {
    // All three share one cell, and redraw() picks among them: the code alone while valid, the
    // faded code with the dark button over it when expired, the spinner alone while waiting.
    auto *code = new QGridLayout(panel_);
    code->setContentsMargins(kInset, kInset, kInset, kInset);
    code->addWidget(qr_, 0, 0);
    code->addWidget(spinner_, 0, 0, Qt::AlignCenter);
    code->addWidget(dark_, 0, 0, Qt::AlignCenter);

    // The column keeps its own height and sits centred beside the code.
    auto *column = new QWidget;
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto *texts = new QVBoxLayout(column);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(8);
    texts->addWidget(title_);
    texts->addWidget(new Step(1, txt("打開 iPhone 上的 tavelo")));
    texts->addWidget(new Step(2, txt("對準左邊這張碼")));
    texts->addSpacing(4);
    texts->addWidget(detail_);
    auto *row = new QHBoxLayout(buttons_);
    // The row's extra 4 points above go with it when it hides.
    row->setContentsMargins(0, 4, 0, 0);
    row->addWidget(renew_);
    row->addWidget(copy_);
    row->addStretch(1);
    texts->addWidget(buttons_);

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(26);
    outer->addWidget(panel_, 0, Qt::AlignVCenter);
    outer->addWidget(column, 1, Qt::AlignVCenter);

    connect(dark_, &QAbstractButton::clicked, this, &PairView::renew);
    connect(renew_, &QAbstractButton::clicked, this, &PairView::renew);
    connect(copy_, &QAbstractButton::clicked, this, &PairView::copyLink);
    connect(&m_, &Model::codeChanged, this, &PairView::redraw);
    connect(&m_, &Model::nowChanged, this, &PairView::redraw);
    // The title and detail labels were created empty, so the first state is drawn here, after
    // every widget it touches exists.
    redraw();
}

PairView::~PairView() {
    if (ticks_) ticks_->cancel();
}

void PairView::redraw() {
    const std::optional<PairCode> &code = m_.code();
    // The later of the two times counts. With 90 seconds left, (90 + 59) / 60 is cut to 2, so the
    // card says 2 minutes.
    countdown_ = PairCountdown::of(code, m_.now().toMSecsSinceEpoch(), tick_);
    const bool expired = countdown_.phase == PairCountdown::Phase::expired;
    const bool waiting = countdown_.phase == PairCountdown::Phase::waiting;
    // Kept so that copyLink() copies the very link that is drawn; it is empty while there is no
    // code.
    shownLink_ = code ? code->link : QString();
    qr_->setText(shownLink_);
    qr_->setOpacity(expired ? 0.08 : 1.0);
    qr_->setVisible(!waiting);
    spinner_->setVisible(waiting);
    dark_->setVisible(expired);
    title_->setText(countdown_.title());
    detail_->setText(countdown_.detail());
    // An expired code has its own button on the panel, and while waiting there is nothing to copy
    // or renew.
    buttons_->setVisible(countdown_.phase == PairCountdown::Phase::valid);
}

void PairView::renew() {
    // The old link stays shown until the new one arrives; the request is the Model's.
    m_.newCode();
}

void PairView::copyLink() {
    m_.copy(shownLink_);
    m_.say(txt("已複製，貼到手機上也能連"));
}

void PairView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The window system can send further show events without a hide that ended the loop, so a
    // running loop is kept rather than doubled.
    if (!ticks_) {
        ticks_ = std::make_unique<TaskHandle>();
        tickLoop(ticks_->token());
    }
    if (!event->spontaneous()) emit shown();
}

void PairView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    // Dropping the handle as well makes ticking() false and lets the next show start a loop with a
    // fresh token.
    if (ticks_) ticks_->cancel();
    ticks_.reset();
}

QCoro::Task<> PairView::tickLoop(std::stop_token stop) {
    using namespace std::chrono_literals;
    // The coroutine can resume after the card is gone, so this pointer is checked after each
    // sleep, before any member is touched.
    QPointer<PairView> self(this);
    Clock &clock = m_.clock();
    for (;;) {
        const bool slept = co_await clock.sleep(5000ms, stop);
        if (!slept || !self) co_return;
        tick_ = clock.wallMs();
        redraw();
    }
}

}  // namespace kd
