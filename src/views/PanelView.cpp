/*
 * Builds a narrow panel: a status head with a menu, a middle body chosen by the Model's link
 * state, and a row that opens the main window. The connected Model and WindowBridge signals all
 * lead to redraw(), which makes a complete fresh body and compares its shape() with the one on
 * screen. Equal shapes only pass their texts across; otherwise the fresh body takes the old one's
 * place. While the panel is hidden, redraw() just marks it stale and showEvent() catches up.
 * Buttons that lead to the main window set the Model's tab or sheet first and call the open
 * callback last.
 */
#include "views/PanelView.h"

#include "bridge/WindowBridge.h"
#include "core/Say.h"
#include "views/Chevron.h"
#include "views/Column.h"
#include "views/FocusRinged.h"
#include "views/Ground.h"
#include "views/Ink.h"
#include "views/KitFont.h"
#include "views/Label.h"
#include "views/Pill.h"
#include "views/Retire.h"
#include "views/Row.h"
#include "views/Spin.h"
#include "views/Status.h"
#include "views/Symbols.h"
#include "views/Tile.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace kd {

namespace {

QString txt(const char *utf8) { return QString::fromUtf8(utf8); }

const QColor kPhoneBlue(29, 134, 240);

// A centred secondary text across the full width.
QWidget *note(const QString &text) {
    auto *box = new QWidget;
    auto *l = column(box);
    l->setContentsMargins(16, 0, 16, 0);
    auto *label = new Label(text, KitFont::system(14), Ink::sec(), Label::Lines::wrap);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    l->addWidget(label);
    return box;
}

// A stack of views with the given space above and below and between them.
QWidget *padded(QList<QWidget *> views, int vertical, int spacing = 0) {
    auto *box = new QWidget;
    auto *l = column(box, spacing);
    l->setContentsMargins(0, vertical, 0, vertical);
    // A spinner is centred at its own size; every other view gets no alignment flag and so fills
    // the width, which gives a wrapped note its full line length. The class is matched by its
    // meta-object name, namespace included.
    for (QWidget *v : views) l->addWidget(v, 0, v->inherits("kd::Spin") ? Qt::AlignHCenter : Qt::Alignment());
    return box;
}

QIcon symbolIcon(const QString &name) {
    // The pixmap holds 32 by 32 pixels, but with a ratio of 2 the painter still works in 16 by 16
    // units, so (8, 8) is the centre.
    QPixmap px(QSize(16, 16) * 2);
    px.setDevicePixelRatio(2);
    px.fill(Qt::transparent);
    QPainter p(&px);
    p.setRenderHint(QPainter::Antialiasing);
    Symbols::draw(p, name, 13, QFont::Normal, QPointF(8, 8), Ink::ink());
    // The painter has to let go of the pixmap before it is copied into the icon.
    p.end();
    return QIcon(px);
}

class Disc : public QWidget {
public:
    explicit Disc(QColor colour) : colour_(colour) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour_);
        p.drawEllipse(QRectF(0, 0, 8, 8));
    }

private:
    QColor colour_;
};

// The row that opens the main window: the whole rounded rectangle takes clicks.
class OpenButton : public FocusRinged<QAbstractButton> {
public:
    OpenButton() {
        setText(txt("打開 tavelo"));
        setAccessibleName(text());
        setFocusPolicy(Qt::TabFocus);
        setFixedHeight(42);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        auto *l = new QHBoxLayout(this);
        l->setContentsMargins(13, 0, 13, 0);
        l->setSpacing(0);
        auto *label = new Label(text(), KitFont::system(14, QFont::DemiBold), Ink::ink());
        // The label and the chevron lie over the button, so both let the mouse through and a click
        // on the words still lands on the button itself.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *chevron = new Chevron;
        chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        l->addWidget(label, 0, Qt::AlignVCenter);
        l->addStretch(1);
        l->addWidget(chevron, 0, Qt::AlignVCenter);
    }
    // The panel's width less its 6 of margin on either side.
    QSize sizeHint() const override { return {PanelView::panelWidth - 12, 42}; }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 14, 14);
        p.fillPath(path, Ink::white(0.07));
        if (ring()) {
            p.setPen(ringPen());
            // The ring is pulled in by 0.75 to stay within the widget, and its radius shrinks by
            // the same amount, 14 - 0.75 = 13.25, so it runs parallel to the filled edge.
            p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 13.25, 13.25);
        }
    }
};

// The overflow menu's label: the "ellipsis" symbol, sized to fit.
class MoreButton : public FocusRinged<QToolButton> {
public:
    // The menu opens on the press itself. The style sheet removes the frame and the menu arrow
    // from the style's measurements, while paintEvent() draws the symbol and the ring without
    // calling the base class.
    MoreButton() {
        setAccessibleName(txt("更多"));
        setPopupMode(QToolButton::InstantPopup);
        setAutoRaise(true);
        setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"
                                     "QToolButton::menu-indicator { image: none; width: 0; }"));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override {
        const QRectF ink = Symbols::outline(txt("ellipsis"), 14).boundingRect();
        // Half a stroke falls outside the outline at each end, so one whole stroke width is added
        // to the ink's width. The height comes to 14 + 2 = 16.
        const qreal pad = Symbols::strokeFor(14, QFont::DemiBold);
        return {int(std::ceil(ink.width() + pad)) + 2, int(std::ceil(14.0)) + 2};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        Symbols::draw(p, txt("ellipsis"), 14, QFont::DemiBold, QRectF(rect()).center(), Ink::sec());
        if (ring()) {
            // The label is sized to fit, so the ring sits just inside its edge.
            p.setPen(ringPen());
            const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
            p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        }
    }
};

// The overflow menu in the panel's dark colours and the kit's face.
void styleMenu(QMenu *menu) {
    menu->setFont(KitFont::system(13));
    // Style sheets take colours as text, so each one is spelled out with its red, green and blue
    // as numbers up to 255 and its alpha as a fraction.
    const auto rgba = [](const QColor &c) {
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
    };
    menu->setStyleSheet(QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; padding: 4px; }"
                                       "QMenu::item { padding: 5px 18px 5px 8px; border-radius: 5px; }"
                                       "QMenu::item:selected { background: %4; }"
                                       "QMenu::icon { padding-left: 6px; }"
                                       "QMenu::separator { height: 1px; background: %5; margin: 4px 6px; }")
                            .arg(rgba(Ink::sheet()), rgba(Ink::ink()), rgba(Ink::white(0.12)), rgba(Ink::white(0.1)),
                                 rgba(Ink::line())));
}

// The shape of a body: its parts in order and where its buttons lead (rows name their
// run, or their waiting step and its destination), but not its texts. Two bodies of one
// shape act alike, so the one on screen can take the other's texts in place.
QStringList shape(const QWidget *body) {
    // The list is compared entry by entry, so a part added, removed or moved makes the shapes
    // differ. A run whose title changes keeps its shape; a phone banner that gains its detail line
    // has one more Label and does not.
    QStringList out;
    for (const QWidget *w : body->findChildren<QWidget *>()) {
        QString part = QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(':') + w->objectName();
        // A pill's words and a tile's mark count as shape because takeTexts() copies only Label
        // texts; left out, a change in either would never reach the screen.
        if (auto *p = qobject_cast<const Pill *>(w)) part += QLatin1Char(':') + p->text();
        else if (auto *t = qobject_cast<const Tile *>(w)) part += QLatin1Char(':') + t->mark().name;
        out << part;
    }
    return out;
}

// Gives the body on screen the texts of a fresh one of the same shape.
void takeTexts(QWidget *shown, const QWidget *fresh) {
    // Labels are paired by position alone, which is right only because the caller has found both
    // shapes equal. Unchanged texts are skipped, so labels that stay the same are not touched.
    const QList<Label *> to = shown->findChildren<Label *>();
    const QList<Label *> from = fresh->findChildren<Label *>();
    for (qsizetype i = 0; i < to.size() && i < from.size(); ++i)
        if (to[i]->text() != from[i]->text()) to[i]->setText(from[i]->text());
}

}  // namespace

PanelView::PanelView(Model &m, std::function<void()> open, std::function<void()> quit, QWidget *parent)
    : QWidget(parent), m_(m), open_(std::move(open)), quit_(std::move(quit)) {
    if (!quit_) quit_ = [] { QCoreApplication::quit(); };
    setFixedWidth(panelWidth);
    stack_ = column(this);
    stack_->setContentsMargins(6, 6, 6, 6);

    // The header: the status line and the overflow menu.
    auto *header = new QWidget;
    header->setFixedHeight(46);
    auto *hl = new QHBoxLayout(header);
    hl->setContentsMargins(12, 0, 12, 0);
    hl->setSpacing(0);
    head_ = new Status(QString(), Status::Tone::none);
    head_->label()->setFont(KitFont::system(14, QFont::DemiBold));
    hl->addWidget(head_, 0, Qt::AlignVCenter);
    hl->addStretch(1);
    more_ = new MoreButton;
    menu_ = new QMenu(more_);
    styleMenu(menu_);
    menu_->addAction(symbolIcon(txt("arrow.clockwise")), txt("重新啟動"), this, [this] { m_.restart(); });
    menu_->addAction(symbolIcon(txt("doc.text")), txt("打開記錄檔"), this, [this] { m_.openLog(); });
    menu_->addAction(symbolIcon(txt("laptopcomputer")), txt("啟動和通知"), this, [this] {
        // The sheet is set before the window opens, so the window finds it already in the Model.
        m_.setSheet(Sheet::general());
        if (open_) open_();
    });
    menu_->addSeparator();
    menu_->addAction(symbolIcon(txt("power")), txt("停止 tavelo"), this, [this] { m_.stopService(); });
    menu_->addAction(txt("關掉這個小圖示"), this, [this] { quit_(); });
    more_->setMenu(menu_);
    hl->addWidget(more_, 0, Qt::AlignVCenter);
    stack_->addWidget(header);

    openButton_ = new OpenButton;
    connect(openButton_, &QAbstractButton::clicked, this, [this] {
        if (open_) open_();
    });
    stack_->addWidget(openButton_);

    // Everything the panel reads; isPhoneUsingWindows and need() follow sChanged and linkChanged.
    connect(&m_, &Model::linkChanged, this, &PanelView::redraw);
    connect(&m_, &Model::sChanged, this, &PanelView::redraw);
    connect(&m_, &Model::nowChanged, this, &PanelView::redraw);
    WindowBridge &bridge = m_.windowBridge();
    connect(&bridge, &WindowBridge::activePhoneNameChanged, this, &PanelView::redraw);
    connect(&bridge, &WindowBridge::activeAppNameChanged, this, &PanelView::redraw);
    // No body exists yet, so this call builds one even though the panel is not visible; later
    // calls on a hidden panel only mark it stale.
    redraw();
}

// Sends the user to a place in the main window. The sheet is handed over even when it is empty, so
// the Model is told of a destination without one too.
void PanelView::go(Tab tab, std::optional<Sheet> sheet) {
    if (m_.tab() != tab) m_.setTab(tab);
    m_.setSheet(std::move(sheet));
    if (open_) open_();
}

void PanelView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Shows and hides that come from the window system are left out here and in hideEvent() alike,
    // so the Model's shown(true) and shown(false) stay paired. The widget already counts as
    // visible at this point, so a stale panel gets past the check in redraw().
    if (event->spontaneous()) return;
    // What changed while the panel was hidden is drawn now.
    if (stale_) redraw();
    m_.shown(true);
}

void PanelView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) m_.shown(false);
}

void PanelView::redraw() {
    // A hidden panel builds nothing; it catches up when it is shown.
    if (middle_ && !isVisible()) {
        stale_ = true;
        return;
    }
    stale_ = false;
    // The head is updated in place on every pass, as it lies outside the body whose shape is
    // compared below.
    drawHead();
    // The fresh body has no parent, so each path below must either delete it or put it into the
    // layout, which adopts it.
    QWidget *fresh = makeMiddle();
    if (middle_ && shape(fresh) == shape(middle_)) {
        // Only texts changed (a run's duration, a name): the body on screen takes them in
        // place, keeping the pointer's hover, the keyboard focus and any press under way.
        takeTexts(middle_, fresh);
        // It was never on screen and none of its buttons can be in the middle of a click, so it
        // goes at once instead of through retire().
        delete fresh;
        return;
    }
    if (middle_) {
        // The old body may hold the button whose click led here: let it finish first.
        stack_->removeWidget(middle_);
        retire(middle_);
    }
    middle_ = fresh;
    // The header is at 0 and the open row was added right after it, so inserting at 1 puts the
    // body between them, both the first time and after an old body was removed.
    stack_->insertWidget(1, middle_);
    // Tab order can only link widgets of one window, so this waits until the body is in the
    // layout.
    orderFocus();
    updateGeometry();
    // As a window of its own the panel fits itself to the new body; inside another widget its size
    // is left to the layout around it.
    if (isWindow() && isVisible()) adjustSize();
}

void PanelView::orderFocus() {
    // Tab goes down the panel as it reads: the menu, the body's buttons, the open row.
    QWidget *last = more_;
    for (QWidget *w : middle_->findChildren<QWidget *>()) {
        // The bit is tested rather than the whole value, so policies that include tab focus along
        // with clicks, such as Qt::StrongFocus, count as well.
        if (!(w->focusPolicy() & Qt::TabFocus)) continue;
        setTabOrder(last, w);
        last = w;
    }
    // This closes the chain, and when the body has no focusable view it links the menu straight to
    // the open row.
    setTabOrder(last, openButton_);
}

void PanelView::drawHead() {
    using L = Model::Link;
    QString text;
    Status::Tone tone = Status::Tone::none;
    // States that set no tone keep the neutral one: stopped, looking and starting. Being online
    // splits in two, since an open need asks for attention although the service runs.
    switch (m_.link()) {
    case L::on:
        if (m_.need()) {
            text = txt("在線，缺一步");
            tone = Status::Tone::look;
        } else {
            text = txt("在線");
            tone = Status::Tone::good;
        }
        break;
    case L::off: text = txt("沒有在跑"); break;
    case L::missing:
        text = txt("還沒設定好");
        tone = Status::Tone::look;
        break;
    case L::old:
        text = txt("要更新");
        tone = Status::Tone::look;
        break;
    case L::otherApp:
        text = txt("由另一個 tavelo 管理");
        tone = Status::Tone::look;
        break;
    case L::looking:
    case L::starting: text = txt("正在啟動"); break;
    }
    head_->setText(text);
    head_->setTone(tone);
}

// Builds the body for the current link state and returns it without a parent; redraw() decides
// whether it is shown or thrown away. It reads only the Model and the bridge, so calling it
// changes nothing on screen.
QWidget *PanelView::makeMiddle() {
    using L = Model::Link;
    auto *box = new QWidget;
    auto *l = column(box);
    switch (m_.link()) {
    case L::looking:
    case L::starting: l->addWidget(padded({new Spin(15), note(txt("等幾秒就好"))}, 20, 10)); break;
    case L::on:
        // Online but with no state received yet, the body stays empty; sChanged brings the next
        // redraw.
        if (m_.s()) addOn(l, *m_.s());
        break;
    case L::off: {
        auto *restart = new Pill(txt("重新啟動"), true);
        connect(restart, &QAbstractButton::clicked, this, [this] { m_.restart(); });
        // The pill sits between two stretches in a row of its own, because padded() would
        // otherwise pull it across the full width.
        auto *row = new QWidget;
        auto *rl = new QHBoxLayout(row);
        rl->setContentsMargins(0, 0, 0, 0);
        rl->addStretch(1);
        rl->addWidget(restart);
        rl->addStretch(1);
        l->addWidget(padded({note(txt("手機現在連不到這台 Mac。\n說過的話都還在。")), row}, 20, 13));
        break;
    }
    case L::missing: l->addWidget(padded({note(txt("打開 tavelo，三步就好"))}, 24)); break;
    case L::old:
    case L::otherApp: l->addWidget(padded({note(txt("打開 tavelo 看一下"))}, 24)); break;
    }
    return box;
}

// Stacks the parts from the top: the phone banner, the pending step, one row per run, then a
// closing line. With two runs and a need that is the need row, two run rows and the line about
// sleep.
void PanelView::addOn(QVBoxLayout *stack, const DeskState &s) {
    if (m_.isPhoneUsingWindows()) stack->addWidget(phoneBanner(s));
    // needRow() gives nullptr when what the need points to can't be found, and the row is then
    // left out.
    if (s.need)
        if (QWidget *row = needRow(*s.need, s)) stack->addWidget(row);
    for (const DeskState::Run &run : s.runs) stack->addWidget(runRow(run));

    if (!s.runs.empty()) {
        auto *box = new QWidget;
        auto *l = column(box);
        l->setContentsMargins(14, 4, 14, 10);
        l->addWidget(new Label(txt("做事的時候，Mac 不會自己睡著"), KitFont::system(12.5), Ink::ter()));
        stack->addWidget(box);
    } else if (s.need) {
        stack->addWidget(padded({note(txt("現在沒有人在做事"))}, 14));
    } else {
        stack->addWidget(padded({note(txt("現在沒有人在做事\n有事從手機說"))}, 20));
    }
}

QWidget *PanelView::phoneBanner(const DeskState &s) {
    WindowBridge &bridge = m_.windowBridge();
    // The bridge's own name for the phone comes first; the first active phone in the service's
    // state fills in only when the bridge has none.
    std::optional<QString> phone = bridge.activePhoneName();
    if (!phone && s.macWindows && !s.macWindows->activePhones.empty()) phone = s.macWindows->activePhones.front().name;
    QStringList parts;
    if (phone) parts << *phone;
    if (bridge.activeAppName()) parts << *bridge.activeAppName();
    // With both names known they are joined by the dot; a single name stands without it, and with
    // neither the text is empty and its label is not created below.
    const QString detail = parts.join(txt(" · "));

    // The opacity of 0.16 becomes an alpha of 41, from 40.8 rounded.
    auto *ground = new Ground(QColor(kPhoneBlue.red(), kPhoneBlue.green(), kPhoneBlue.blue(), qRound(0.16 * 255)), 12);
    ground->setObjectName(QStringLiteral("phoneBanner"));
    auto *row = new QHBoxLayout(ground);
    row->setContentsMargins(12, 9, 12, 9);
    row->setSpacing(10);
    row->addWidget(new Disc(kPhoneBlue), 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->addWidget(new Label(txt("手機正在用"), KitFont::system(13.5, QFont::DemiBold), Ink::ink()));
    if (!detail.isEmpty()) texts->addWidget(new Label(detail, KitFont::system(12), Ink::sec()));
    row->addLayout(texts, 1);
    row->addSpacing(6);
    auto *cut = new Pill(txt("斷開"), true);
    connect(cut, &QAbstractButton::clicked, this, [this] { m_.disconnectMacWindows(); });
    row->addWidget(cut, 0, Qt::AlignVCenter);

    // The outer widget holds the margins, so the tinted ground keeps 6 clear at its sides and 8
    // below.
    auto *outer = new QWidget;
    auto *ol = column(outer);
    ol->setContentsMargins(6, 0, 6, 8);
    ol->addWidget(ground);
    return outer;
}

// Turns the pending step into a row whose button leads to where it is settled. The kinds "ai" and
// "github" have their own rows; any other kind is looked up as a project by its id. The result is
// nullptr when the vendor, its entry or the project is not found.
QWidget *PanelView::needRow(const DeskState::Need &need, const DeskState &) {
    const auto make = [this, &need](Tile::Mark mark, const QString &title, const QString &sub, const QString &button,
                             Tab tab, std::optional<Sheet> sheet) {
        auto *pill = new Pill(button, true);
        // The click comes long after this call has returned, so the handler keeps its own copies
        // of the tab and the sheet; `need` is only borrowed while the row is being built.
        connect(pill, &QAbstractButton::clicked, this, [this, tab, sheet] { go(tab, sheet); });
        auto *row = new Row(new Tile(std::move(mark), false, 32), title, sub, pill);
        // Named by its step and where its button leads, so a row that leads elsewhere is a new row.
        row->setObjectName(QStringLiteral("need:") + need.kind + QLatin1Char(':') + need.id + QLatin1Char(':') +
                           rawValue(tab) + QLatin1Char(':') + (sheet ? QString::number(int(sheet->kind())) + sheet->text() : QString()));
        return row;
    };
    // With 3 waiting it reads "有 3 件事停在這裡". Below 1 it is empty, and the AI rows then show their
    // own second line instead.
    const QString waiting = need.waiting >= 1 ? txt("有 ") + QString::number(need.waiting) + txt(" 件事停在這裡") : QString();

    if (need.kind == QLatin1String("ai")) {
        const std::optional<Vendor> tool = Vendor::fromRawValue(need.id);
        if (!tool) return nullptr;
        const std::optional<DeskState::AI> entry = m_.ai(*tool);
        if (!entry) return nullptr;
        const auto mark = Tile::Mark::asset(tool->asset());
        if (entry->state == DeskState::AIState::login)
            return make(mark, tool->name() + txt(" 要重新登入"), waiting.isEmpty() ? txt("登入後就能用") : waiting,
                        txt("處理"), Tab::connect, Sheet::aiLogin(*tool));
        // Every state other than login is told as a failure, with the time since it failed as the
        // fallback second line.
        return make(mark, tool->name() + txt(" 沒有回話"), waiting.isEmpty() ? Say::ago(entry->failedAt, m_.now()) : waiting,
                    txt("看看"), Tab::connect, Sheet::aiFail(*tool));
    }
    if (need.kind == QLatin1String("github"))
        return make(Tile::Mark::asset(txt("agent.github")), txt("GitHub 登入過期了"), txt("PR 先沒人顧"), txt("處理"),
                    Tab::connect, Sheet::githubOut());

    const std::optional<DeskState::Project> project = m_.project(need.id);
    if (!project) return nullptr;
    const auto mark = Tile::Mark::symbol(txt("folder"));
    // A blocked folder is tested first and leads to the projects tab alone; one that can't be
    // found also brings up the sheet for its old path.
    if (project->blocked)
        return make(mark, txt("看不到「") + project->name + txt("」"), txt("macOS 沒有讓我們看"), txt("看看"), Tab::projects,
                    std::nullopt);
    return make(mark, txt("找不到「") + project->name + txt("」"), txt("搬家了嗎？"), txt("看看"), Tab::projects,
                Sheet::moved(project->path));
}

QWidget *PanelView::runRow(const DeskState::Run &run) {
    const QString title = run.vendor.name() + txt(" ") + (run.reviewing ? txt("在審") : txt("在做")) + txt("「") + run.title +
                          txt("」");
    // The duration is measured against the Model's time, so it moves on with nowChanged. As plain
    // text it is not part of the shape.
    const QString lasted = Say::lasted(run.startedAt, m_.now());
    const QString sub = run.project ? *run.project + txt(" · ") + lasted : lasted;
    auto *stop = new Pill(txt("停"));
    // Copied because the run belongs to the Model's state, which may have been replaced by the
    // time the button is clicked.
    const QString id = run.id;
    connect(stop, &QAbstractButton::clicked, this, [this, id] {
        // Nothing is stopped here: the click puts up the stop sheet for this run and opens the
        // main window to show it.
        m_.setSheet(Sheet::stop(id));
        if (open_) open_();
    });
    auto *row = new Row(new Tile(Tile::Mark::asset(run.vendor.asset()), false, 32), title, sub, stop);
    // The name makes the run's id part of shape(). When another run takes this place the body is
    // rebuilt, so a stop button never keeps the id of a run whose row now shows a different one.
    row->setObjectName(QStringLiteral("run:") + run.id);
    return row;
}

}  // namespace kd
