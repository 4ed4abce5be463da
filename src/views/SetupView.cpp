/*
 * Turns the Model's values into one face at a time and puts it in body_. The Model's signals run
 * redraw, which works out a fresh plan and then either writes new words into the step list on
 * screen, drops a rebuilt face that looks the same, or swaps the new face in. steps and stepRow
 * note the labels they make in a Words, and words_ must belong to the face on screen, because take
 * later writes through it. Both ways out of redraw, and a show event, end in followScreen, which
 * may start an install. The pills built here act on the Model, and what they change comes back as
 * signals.
 */
#include "views/SetupView.h"

#include "core/Model.h"
#include "views/Blank.h"
#include "views/Cap.h"
#include "views/Choice.h"
#include "views/Column.h"
#include "views/DrawnParts.h"
#include "views/Group_.h"
#include "views/Ink.h"
#include "views/InstallButton.h"
#include "views/KitFont.h"
#include "views/Label.h"
#include "views/Pill.h"
#include "views/Row.h"
#include "views/Scroll.h"
#include "views/Spin.h"
#include "views/Symbols.h"
#include "views/Tile.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <cmath>

namespace kd {

namespace {

// The literals in this file are UTF-8, Chinese texts and symbol names alike, so they are decoded
// as such.
QString txt(const char *utf8) { return QString::fromUtf8(utf8); }

// The check's dark colour on the mint disc.
const QColor kCheck(6, 42, 44);

// `view` with space around it.
QWidget *padded(QWidget *view, int left, int top, int right, int bottom) {
    // The box starts without a parent, so the caller has to put it in a layout, which then owns it
    // along with the view inside.
    auto *box = new QWidget;
    auto *l = column(box);
    l->setContentsMargins(left, top, right, bottom);
    l->addWidget(view);
    return box;
}

// A step's marker: a mint disc with a check once done, else a ring with the number.
class Marker : public QWidget {
public:
    // Number and state are fixed for the marker's life. A step that becomes done therefore needs a
    // new row; new words alone cannot show it.
    Marker(int n, bool done) : n_(n), done_(done) {
        setObjectName(done ? QStringLiteral("done") : QStringLiteral("step"));
        setFixedSize(28, 28);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(0, 0, 28, 28);
        if (done_) {
            p.setPen(Qt::NoPen);
            p.setBrush(Ink::mint());
            p.drawEllipse(r);
            Symbols::draw(p, txt("checkmark"), 12, QFont::Bold, r.center(), kCheck);
            return;
        }
        // A pen is centred on the outline it follows, so the ring is drawn in by half its width:
        // with 1.6 it runs from 0.8 to 27.2 and its stroke fills exactly 0 to 28. Without that,
        // the outer half would be cut off at the widget's edge.
        constexpr qreal w = 1.6;
        p.setPen(QPen(Ink::white(0.24), w));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r.adjusted(w / 2, w / 2, -w / 2, -w / 2));
        p.setPen(Ink::ink());
        p.setFont(KitFont::system(13, QFont::DemiBold));
        p.drawText(r, Qt::AlignCenter, QString::number(n_));
    }

private:
    int n_;
    bool done_;
};

// A button drawn as its text alone, in tertiary ink.
class PlainButton : public QAbstractButton {
public:
    // Tab reaches the button but a click does not move the focus to it. The fixed policy holds it
    // at sizeHint, so the area that takes clicks is no larger than the text.
    explicit PlainButton(const QString &text) {
        setText(text);
        setAccessibleName(text);
        setFont(KitFont::system(13));
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        // Rounded up, with two pixels to spare in width, so that a fractional advance is not
        // clipped: 91.3 gives 92 + 2 = 94. It measures with the same font() that paintEvent draws
        // with.
        const QFontMetricsF fm(font());
        return {int(std::ceil(fm.horizontalAdvance(text()))) + 2, int(std::ceil(fm.height()))};
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setOpacity(isDown() ? 0.7 : 1.0);
        p.setPen(Ink::ter());
        p.setFont(font());
        p.drawText(QRectF(rect()), Qt::AlignCenter, text());
    }
};

// The pill is also the connection's context object, so the action is disconnected when the pill is
// destroyed with its face. The action is stored and runs later: whatever it captures must outlive
// this call.
template <class F>
Pill *pill(const QString &text, bool main, bool large, F action) {
    auto *p = new Pill(text, main, large);
    QObject::connect(p, &QAbstractButton::clicked, p, action);
    return p;
}

}  // namespace

// The first redraw comes before the widget is visible, so it draws a face but cannot start an
// install; showEvent makes up for that.
SetupView::SetupView(Model &m, QWidget *parent) : QWidget(parent), m_(m), body_(this) {
    // The loop works because these signals share one pointer type; one with other arguments needs
    // its own connect. The last three matter beyond the list: the done screen reads both switches,
    // and the recent folders' lines depend on the time.
    for (auto signal : {&Model::linkChanged, &Model::sChanged, &Model::installingChanged, &Model::installProblemChanged,
                        &Model::tryingChanged, &Model::startsWithMacChanged, &Model::tellsChanged, &Model::nowChanged})
        connect(&m_, signal, this, &SetupView::redraw);
    redraw();
}

// Qt marks the widget visible before it sends this event, so followScreen already sees it on
// screen.
void SetupView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    followScreen();
}

// Qt also sends a hide event when the window is minimised, and isVisible() then stays true. The
// flag is kept in that case, so restoring the window does not count as a new arrival and starts no
// install.
void SetupView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    if (!isVisible()) listOnScreen_ = false;
}

// Acts on the change from off screen to on screen, not on the state. A link that turns missing
// while the list is already showing starts nothing here; going from the problem card back to the
// list does count as an arrival.
void SetupView::followScreen() {
    const bool onScreen = isVisible() && plan_.face == SetupPlan::Face::list;
    const bool arrived = onScreen && !listOnScreen_;
    // Stored before install is called: if that call signals a change and leads back here through
    // redraw, the list no longer counts as just arrived.
    listOnScreen_ = onScreen;
    // The Model starts no second install while one runs.
    if (arrived && m_.link() == Model::Link::missing) m_.install(false);
}

void SetupView::redraw() {
    SetupPlan fresh = SetupPlan::of(SetupPlan::Inputs::of(m_));
    const bool list = fresh.face == SetupPlan::Face::list;
    if (face() && list && plan_.sameFrame(fresh)) {
        // take reads the fresh plan, so it has to run before the plan is moved away.
        take(fresh);
        plan_ = std::move(fresh);
        followScreen();
        return;
    }
    // Replaced before makeFace, which builds from plan_. From here on the old face's kind is known
    // only by its object name.
    plan_ = std::move(fresh);
    // Gathered apart from words_, so that a face that ends up dropped leaves the labels of the one
    // on screen alone.
    Words words;
    QWidget *made = makeFace(words);
    made->setObjectName(QString::number(int(plan_.face)));
    // The done and problem faces read more of the Model than the plan holds: one that shows
    // nothing new keeps the face on screen, with hover, focus and any press under way. A
    // step list of another frame is always drawn afresh: its buttons act on what it lists.
    if (!list && face() && made->objectName() == face()->objectName() && drawnParts(made) == drawnParts(face())) {
        // It was never shown or given a parent, so it can be deleted on the spot.
        delete made;
    } else {
        // The old face may hold the button whose click led here; the new one is scrolled and
        // focused as the old one was.
        body_.replace(made, {});
        words_ = std::move(words);
    }
    followScreen();
}

// Labels and plan rows are paired by index, which holds because both lists were filled in the
// plan's order. The pointers turn null when their widget is destroyed, and the footnote's is null
// when recent folders took its place.
void SetupView::take(const SetupPlan &fresh) {
    const auto put = [](Label *label, const QString &text) {
        if (label && label->text() != text) label->setText(text);
    };
    for (qsizetype i = 0; i < words_.stepSubs.size() && i < qsizetype(fresh.rows.size()); ++i)
        put(words_.stepSubs[i], fresh.rows[size_t(i)].sub);
    for (qsizetype i = 0; i < words_.recents.size() && i < qsizetype(fresh.recents.size()); ++i) {
        // Only the name and the line change here. The row's button keeps the path it was built
        // with, so another path needs a fresh face.
        Row *row = words_.recents[i];
        const SetupPlan::Recent &r = fresh.recents[size_t(i)];
        if (!row) continue;
        if (row->title() != r.name) row->setTitle(r.name);
        if (row->sub() != r.sub) row->setSub(r.sub);
    }
    put(words_.footnote, fresh.footnote);
}

QWidget *SetupView::makeFace(Words &words) {
    switch (plan_.face) {
    // The plan must choose this face only while the Model holds an install problem, as the
    // optional is read unchecked.
    case SetupPlan::Face::problem: return problem(*m_.installProblem());
    case SetupPlan::Face::done: return done();
    case SetupPlan::Face::list: break;
    }
    return steps(words);
}

// Builds the scrolling list and, under it, the skip row. Exactly one of words.recents and
// words.footnote is filled.
QWidget *SetupView::steps(Words &words) {
    auto *list = new QWidget;
    auto *l = column(list);
    l->setContentsMargins(26, 0, 26, 0);

    auto *title = new Label(txt("準備好這台 Mac"), KitFont::system(23, QFont::DemiBold), Ink::ink());
    l->addWidget(padded(title, 6, 0, 6, 0));
    auto *subtitle = new Label(txt("三步，之後就都在手機上。"), KitFont::system(14), Ink::sec());
    l->addWidget(padded(subtitle, 6, 2, 6, 18));

    // 54 matches where a step's text begins in stepRow: margin 14, marker 28, spacing 12.
    auto *group = new Group_(54, Ink::row());
    for (const SetupPlan::StepRow &row : plan_.rows) group->add(stepRow(row, words));
    l->addWidget(group);

    if (!plan_.recents.empty()) {
        l->addWidget(new Cap(txt("最近用過的，直接挑一個")));
        auto *recents = new Group_(56, Ink::row());
        for (const SetupPlan::Recent &r : plan_.recents) {
            Model &m = m_;
            // A copy for the button, since r points into plan_, which the next redraw replaces.
            const QString path = r.path;
            auto *row = new Row(new Tile(Tile::Mark::symbol(txt("folder")), false, 32), r.name, r.sub,
                                pill(txt("加入"), false, false, [&m, path] { m.consider(path); }));
            row->setObjectName(r.path);
            recents->add(row);
            words.recents << row;
        }
        l->addWidget(recents);
    } else {
        auto *note = new Label(plan_.footnote, KitFont::system(13), Ink::ter(), Label::Lines::wrap);
        note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->addWidget(padded(note, 6, 14, 6, 0));
        words.footnote = note;
    }
    // Takes up spare height, so the rows stay together at the top in a tall window.
    l->addStretch(1);

    // A window too short for the whole list scrolls it rather than squeezing its rows, and
    // then shows a faint indicator, so that what lies below is not taken for missing.
    auto *area = new QScrollArea;
    area->setObjectName(QStringLiteral("list"));
    Scroll::quiet(*area, list);
    Scroll::indicate(*area);

    auto *face = new QWidget;
    auto *stack = column(face);
    stack->addWidget(area, 1);
    if (plan_.skip) {
        // At the window's foot, under the list: always in view.
        auto *skip = new PlainButton(txt("先跳過，之後再說"));
        skip->setObjectName(QStringLiteral("skip"));
        Model &m = m_;
        // Only ends setup: the switches are not applied and nothing is asked.
        QObject::connect(skip, &QAbstractButton::clicked, skip, [&m] { m.setSetupDone(true); });
        auto *row = new QWidget;
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(26, 0, 26, 18);
        h->addStretch(1);
        h->addWidget(skip);
        stack->addWidget(row);
    }
    return face;
}

// Only a done step looks different in marker and title; current and later ones are told apart by
// the trailing part the plan gives them.
QWidget *SetupView::stepRow(const SetupPlan::StepRow &row, Words &words) {
    auto *box = new QWidget;
    box->setMinimumHeight(58);
    auto *h = new QHBoxLayout(box);
    h->setContentsMargins(14, 9, 14, 9);
    h->setSpacing(12);
    const bool done = row.mark == SetupPlan::Mark::done;
    h->addWidget(new Marker(row.n, done), 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(new Label(row.title, KitFont::system(14.5, QFont::DemiBold), done ? Ink::sec() : Ink::ink()));
    auto *sub = new Label(row.sub, KitFont::system(12.5), Ink::sec());
    texts->addWidget(sub);
    words.stepSubs << sub;
    h->addLayout(texts, 1);

    Model &m = m_;
    if (row.trailing == SetupPlan::Trailing::spinner) {
        h->addWidget(new Spin(15), 0, Qt::AlignVCenter);
    } else if (row.trailing == SetupPlan::Trailing::button) {
        Pill *action = nullptr;
        if (row.n == 1) {
            action = pill(row.button, true, false, [&m] { m.pickFolder(); });
            action->setEnabled(m.link() == Model::Link::on);
        } else if (row.n == 2) {
            // The tools as listed when pressed: a row kept on screen may have been drawn
            // before a tool was installed or removed, which changes nothing it shows.
            action = pill(row.button, true, false, [&m] { m.tryAI(SetupPlan::triesOf(m.s())); });
        } else {
            // The old code is cleared before the sheet opens, so the pairing card does not start
            // with it; the new one is asked for last.
            action = pill(row.button, true, false, [&m] {
                m.setCode(std::nullopt);
                m.setSheet(Sheet::pair());
                m.newCode();
            });
        }
        h->addWidget(action, 0, Qt::AlignVCenter);
    }
    return box;
}

QWidget *SetupView::done() {
    auto *below = new QWidget;
    auto *l = column(below);
    Model &m = m_;
    auto *group = new Group_(14, Ink::row());
    group->setFixedWidth(380);
    auto *starts = new Choice(txt("登入 Mac 時自動打開"), txt("重開機後手機還連得到"), m.startsWithMac());
    // Shown at once: the Model takes the value straight away.
    starts->applyWhenAsked([&m](bool on) { m.setStartsWithMac(on); });
    group->add(starts);
    auto *tells = new Choice(txt("缺一步時通知我"), txt("平常不會吵你"), m.tells());
    tells->applyWhenAsked([&m](bool on) { m.setTells(on); });
    group->add(tells);
    l->addWidget(group, 0, Qt::AlignHCenter);
    l->addSpacing(18);
    l->addWidget(pill(txt("完成"), true, true,
                      [&m] {
                          // Setup ends first; then the switch's value is applied to the agent
                          // and the login item again, changed or not.
                          m.setSetupDone(true);
                          m.setStartsWithMac(m.startsWithMac());
                          // With the switch off, finishing setup makes no request to notify.
                          if (m.tells()) m.askToNotify();
                      }),
                 0, Qt::AlignHCenter);
    return new Blank(new BigIcon(new Tile(Tile::Mark::asset(txt("tavelo")), false, 68)), txt("準備好了"),
                     txt("接下來在手機上說就好。\n這台 Mac 只要開著，不用管它。"), below);
}

QWidget *SetupView::problem(const Service::SetupResult &result) {
    using K = Service::SetupResult::Kind;
    Model &m = m_;
    const auto icon = [](const char *symbol) { return new BigIcon(new Tile(Tile::Mark::symbol(txt(symbol)), false, 68)); };
    switch (result.kind()) {
    case K::needsNode: {
        // This click passes true, where the automatic install in followScreen passes false: here
        // the card has first told the user about the download. The text and the enabled state are
        // read once, and a change of installing redraws the card.
        auto *install = pill(m.installing() ? txt("正在裝…") : txt("幫我裝好"), true, true, [&m] { m.install(true); });
        install->setEnabled(!m.installing());
        return new Blank(icon("shippingbox"), txt("還差一個元件"),
                         txt("背景服務需要 Node，這台 Mac 還沒有。按一下，我們從官方網站下載裝好（約 50 MB），不會動到別的東西。"),
                         install);
    }
    case K::failed: {
        auto *below = new QWidget;
        auto *l = column(below);
        l->addWidget(new InstallButton(m, txt("再試一次")), 0, Qt::AlignHCenter);
        l->addSpacing(8);
        // Copied because result is only borrowed for this call, while the button may be pressed
        // much later.
        const QString reason = result.text();
        l->addWidget(pill(txt("複製原因"), false, false,
                          [&m, reason] {
                              m.copy(reason);
                              m.say(txt("已複製"));
                          }),
                     0, Qt::AlignHCenter);
        return new Blank(icon("exclamationmark.circle"), txt("背景服務沒有裝起來"),
                         txt("再試一次通常就好。還是不行的話，把原因貼給 AI 看。"), below);
    }
    case K::ok: break;
    }
    // redraw names and places whatever it gets, so a result with nothing to report still yields a
    // widget, an empty one.
    return new QWidget;
}

}  // namespace kd
