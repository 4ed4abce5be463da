// The sheet host in the main window: how a card closes (backdrop, Escape, never a click on
// the card), what it draws, the closing card fading without taking input, the focus it
// keeps, a fresh card for every change of Model.sheet with state inside it surviving
// polls, and the Model replacing an open card.

#include "base/WaitFor.h"
#include "views/AIFailSheet.h"
#include "views/AddSheet.h"
#include "views/CardRig.h"
#include "views/Choice.h"
#include "views/Gallery.h"
#include "views/Ink.h"
#include "views/Label.h"
#include "views/Wide.h"
#include "views/LinearSheet.h"
#include "views/Pill.h"
#include "views/SheetBody.h"
#include "views/SheetHost.h"
#include "views/ViewPrint.h"
#include "views/WindowView.h"

#include <QAccessible>
#include <QGraphicsOpacityEffect>
#include <QApplication>
#include <QJsonArray>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

Look folderLook(const QString &name, bool github) {
    Look l;
    l.path = u("/Users/lin/code/") + name;
    l.name = name;
    l.place = u("code");
    if (github) l.github = u("kelpdrum/") + name;
    l.history = true;
    return l;
}

// The point in the window at the centre of `w`.
QPointF centreOf(const QWidget &w, const QWidget &window) {
    return QPointF(w.mapTo(&window, QPoint(w.width() / 2, w.height() / 2)));
}

// How far the window has faded the host in.
qreal opacity(const QWidget &host) {
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(host.graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

// Lets the window's fade-in run to its end.
void settled(CardRig &rig) {
    ASSERT_TRUE(rig.host());
    ASSERT_TRUE(waitUntil([&] { return opacity(*rig.host()) >= 1.0; }, std::chrono::seconds(5)));
}

// The window as drawn with no card open.
Shot bare(CardRig &rig) {
    rig.model->setSheet(std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return rig.window().findChildren<SheetHost *>().isEmpty(); }, std::chrono::seconds(5)));
    return shoot(rig.window(), Ink::win(), 900, 700);
}

}  // namespace

TEST(SheetHost, BackdropAndEscapeCloseButTheCardKeepsItsClicks) {
    CardRig rig;
    Model &m = *rig.model;
    struct Case {
        const char *name;
        std::function<void(CardRig &)> act;
        bool closes;
    };
    const Case cases[] = {
        {"a tap on the backdrop", [](CardRig &r) { click(r.window(), QPointF(20, 20)); }, true},
        {"a tap on the backdrop below the card", [](CardRig &r) { click(r.window(), QPointF(450, 690)); }, true},
        {"a tap on the card's padding",
         [](CardRig &r) {
             const QRect s = r.host()->surface()->geometry();
             click(r.window(), QPointF(s.left() + 8, s.top() + 8));
         },
         false},
        {"a tap on the card's title",
         [](CardRig &r) { click(r.window(), centreOf(*r.card()->findChild<Label *>(), r.window())); }, false},
        {"a press on the card released over the backdrop",
         [](CardRig &r) {
             const QPointF in = centreOf(*r.host()->surface(), r.window());
             QWidget *target = r.window().childAt(in.toPoint());
             QMouseEvent down(QEvent::MouseButtonPress, target->mapFrom(&r.window(), in), r.window().mapToGlobal(in),
                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(target, &down);
             QMouseEvent up(QEvent::MouseButtonRelease, target->mapFrom(&r.window(), QPointF(10, 10)),
                            r.window().mapToGlobal(QPointF(10, 10)), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
             QApplication::sendEvent(target, &up);
         },
         false},
        {"Escape", [](CardRig &r) { press(*QApplication::focusWidget(), Qt::Key_Escape); }, true},
        {"another key", [](CardRig &r) { press(*QApplication::focusWidget(), Qt::Key_Space); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rig.open(Sheet::add(folderLook(u("app"), true)));
        settled(rig);
        ASSERT_TRUE(rig.card());
        // A changed switch is not saved by closing.
        static_cast<AddSheet *>(rig.card())->writeSwitch()->click();
        rig.forget();
        c.act(rig);
        EXPECT_EQ(m.sheet().has_value(), !c.closes);
        EXPECT_TRUE(rig.requests().isEmpty());
    }
}

TEST(SheetHost, EscapeClosesTheLinearCardFromItsField) {
    CardRig rig;
    rig.open(Sheet::linear());
    auto *field = rig.card()->findChild<LinearSheet::KeyField *>();
    ASSERT_TRUE(field);
    // The key card asks for its field's focus, and gets it.
    EXPECT_TRUE(field->hasFocus());
    field->setText(u("lin_api_typed"));
    press(*field, Qt::Key_Escape);
    EXPECT_FALSE(rig.model->sheet());
    EXPECT_TRUE(rig.requests().isEmpty());
    // The key went nowhere: a card shown again starts with an empty field.
    rig.open(Sheet::linear());
    EXPECT_TRUE(rig.card()->findChild<LinearSheet::KeyField *>()->text().isEmpty());
}

TEST(SheetHost, AProjectNoLongerListedDrawsNoCardButTheBackdropStillCloses) {
    CardRig rig;
    rig.layOut();
    const Shot before = bare(rig);
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "backdrop");
        rig.open(Sheet::project(u("/Users/lin/gone")));
        settled(rig);
        EXPECT_FALSE(rig.card());
        EXPECT_FALSE(rig.host()->surface()->isVisible());
        EXPECT_TRUE(rig.host()->isVisible());
        // Only the backdrop: the window behind at half brightness, everywhere.
        const Shot shot = shoot(rig.window(), Ink::win(), 900, 700);
        for (const QPointF at : {QPointF(450, 350), QPointF(30, 30), QPointF(880, 680)})
            EXPECT_TRUE(near(shot.at(at.x(), at.y()), over(before.at(at.x(), at.y()), Qt::black, 0.5)));
        if (escape) press(*QApplication::focusWidget(), Qt::Key_Escape);
        else click(rig.window(), QPointF(450, 350));
        EXPECT_FALSE(rig.model->sheet());
    }
}

TEST(SheetHost, DrawsTheBackdropTheSurfaceItsBorderAndShadow) {
    CardRig rig;
    rig.layOut();
    const Shot before = bare(rig);
    rig.open(Sheet::relay());
    settled(rig);
    const Shot shot = shoot(rig.window(), Ink::win(), 900, 700);
    Board board(u("sheet-host"), Ink::win(), 2);
    board.add(u("the projects page"), before);
    board.add(u("the relay card over it"), shot);
    const auto backdrop = [&](qreal x, qreal y) { return over(before.at(x, y), Qt::black, 0.5); };

    const QRect card = rig.host()->surface()->geometry();
    EXPECT_EQ(rig.host()->geometry(), QRect(0, 0, 900, 700));
    EXPECT_EQ(card.width(), 340);
    EXPECT_NEAR(card.center().x(), 450, 1);
    EXPECT_NEAR(card.center().y(), 350, 1);
    EXPECT_TRUE(near(shot.at(10, 10), backdrop(10, 10)));
    EXPECT_TRUE(near(shot.at(890, 690), backdrop(890, 690)));
    // The ground inside, and the 0.5-point line of white at 12 % just inside the edge.
    EXPECT_TRUE(near(shot.at(card.left() + 30, card.top() + 6), Ink::sheet()));
    const QColor edge = shot.at(card.left() + 100, card.top() + 0.25);
    EXPECT_GT(edge.red(), Ink::sheet().red());
    EXPECT_LT(edge.red(), over(Ink::sheet(), Qt::white, 0.12).red() + 2);
    // Corners of radius 22: the very corner shows the backdrop, not the ground.
    EXPECT_TRUE(near(shot.at(card.left() + 1, card.top() + 1), backdrop(card.left() + 1, card.top() + 1), 6));
    // The shadow falls below the card, darker than the backdrop; above it, hardly at all.
    const qreal x = card.center().x();
    EXPECT_LT(shot.at(x, card.bottom() + 14).red(), backdrop(x, card.bottom() + 14).red() - 4);
    EXPECT_GE(shot.at(x, card.top() - 14).red(), backdrop(x, card.top() - 14).red() - 3);

    // To assistive technology the surface is a modal view.
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(rig.host()->surface());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::Dialog);
    EXPECT_TRUE(a->state().modal);
}

TEST(SheetHost, TheClosingCardFadesWithoutTakingInput) {
    CardRig rig;
    Model &m = *rig.model;
    rig.layOut();  // the window fades only what it opens on screen
    rig.open(Sheet::removePhone(u("ph-a1")));
    QPointer<SheetHost> closing = rig.host();
    ASSERT_TRUE(closing);
    EXPECT_LT(opacity(*closing), 1.0);
    settled(rig);
    EXPECT_FALSE(closing->isClosing());

    static_cast<QWidget *>(rig.button(u("移除")))->setFocus();
    rig.button(u("取消"))->click();
    EXPECT_FALSE(m.sheet());
    // Still in view while it fades, but neither a click nor the keyboard reaches it.
    ASSERT_TRUE(closing);
    EXPECT_FALSE(rig.host());
    EXPECT_TRUE(closing->isClosing());
    EXPECT_TRUE(closing->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(closing->body()->isEnabled());
    QWidget *focus = QApplication::focusWidget();
    EXPECT_FALSE(focus && closing->isAncestorOf(focus));
    rig.forget();
    Pill *remove = closing->body()->findChildren<Pill *>().last();
    ASSERT_EQ(remove->text(), u("移除"));
    remove->click();
    EXPECT_TRUE(rig.requests().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return closing.isNull(); }, std::chrono::seconds(5)));

    // A card opened while the last one fades takes input at once.
    rig.open(Sheet::relay());
    QPointer<SheetHost> relay = rig.host();
    m.setSheet(Sheet::general());
    ASSERT_TRUE(rig.host());
    EXPECT_NE(rig.host(), relay.data());
    EXPECT_TRUE(relay && relay->isClosing());
    EXPECT_FALSE(rig.host()->isClosing());
    EXPECT_FALSE(rig.host()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(rig.host()->sheet(), Sheet::general());
    settled(rig);
    EXPECT_TRUE(rig.host()->isVisible());
}

TEST(SheetHost, KeyboardFocusStaysInTheCard) {
    CardRig rig;
    rig.open(Sheet::removeProject(u("/Users/lin/code/kelp-web")));
    settled(rig);
    // The page behind has controls of its own; Tab never reaches them.
    ASSERT_FALSE(rig.window().pageView()->findChildren<QAbstractButton *>().isEmpty());
    EXPECT_TRUE(rig.host()->hasFocus());
    QStringList visited;
    for (int i = 0; i < 4; ++i) {
        QWidget *f = QApplication::focusWidget();
        ASSERT_TRUE(f);
        press(*f, Qt::Key_Tab);
        auto *p = qobject_cast<Pill *>(QApplication::focusWidget());
        visited << (p && rig.host()->isAncestorOf(p) ? p->text() : u("?"));
    }
    EXPECT_EQ(plain(visited), plain(QStringList{u("取消"), u("移除"), u("取消"), u("移除")}));
    // With a card's control focused, Escape still closes.
    press(*QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(rig.model->sheet());
}

TEST(SheetHost, EveryChangeOfTheSheetBringsAFreshCard) {
    CardRig rig;
    Model &m = *rig.model;
    rig.open(Sheet::add(folderLook(u("one"), true)));
    auto *first = static_cast<AddSheet *>(rig.card());
    first->writeSwitch()->click();
    first->botSwitch()->click();
    EXPECT_FALSE(first->write());
    EXPECT_TRUE(first->bot());

    // Another folder's card: its own switches, from the start.
    m.setSheet(Sheet::add(folderLook(u("two"), true)));
    auto *second = static_cast<AddSheet *>(rig.card());
    ASSERT_NE(static_cast<QWidget *>(second), static_cast<QWidget *>(first));
    EXPECT_TRUE(second->write());
    EXPECT_FALSE(second->bot());
    EXPECT_EQ(second->card()->titleLabel()->text(), u("two"));

    // The same value again changes nothing: the card stays with its state.
    second->writeSwitch()->click();
    m.setSheet(Sheet::add(folderLook(u("two"), true)));
    EXPECT_EQ(static_cast<AddSheet *>(rig.card()), second);
    EXPECT_FALSE(second->write());
}

TEST(SheetHost, CardStateSurvivesPollsAndStartsAfreshOnReopening) {
    CardRig rig;
    Model &m = *rig.model;

    // The add card's switches, through a poll that changes the state.
    rig.open(Sheet::add(folderLook(u("app"), true)));
    auto *add = static_cast<AddSheet *>(rig.card());
    add->writeSwitch()->click();
    add->botSwitch()->click();
    QJsonObject changed = CardRig::fixture();
    changed[u("phones")] = QJsonArray{};
    rig.serve(changed);
    ASSERT_EQ(static_cast<AddSheet *>(rig.card()), add);
    EXPECT_FALSE(add->writeSwitch()->isChecked());
    EXPECT_TRUE(add->botSwitch()->isChecked());
    rig.forget();
    add->addButton()->click();
    EXPECT_FALSE(m.sheet());
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(plain(rig.requests()),
              plain(QStringList{u("project/add {\"bot\":true,\"history\":true,\"path\":\"/Users/lin/code/app\",\"write\":false}")}));
    rig.open(Sheet::add(folderLook(u("app"), true)));
    add = static_cast<AddSheet *>(rig.card());
    EXPECT_TRUE(add->writeSwitch()->isChecked());
    EXPECT_FALSE(add->botSwitch()->isChecked());

    // The raw-message toggle, through a poll that changes the tool's entry and the clock.
    rig.open(Sheet::aiFail(Vendor::codex()));
    auto *fail = static_cast<AIFailSheet *>(rig.card());
    fail->toggleButton()->click();
    EXPECT_TRUE(fail->rawBox()->isVisibleTo(fail));
    QPlainTextEdit *box = fail->rawBox();
    QJsonObject moved = CardRig::fixture();
    QJsonArray ais = moved[u("ais")].toArray();
    QJsonObject codex = ais[1].toObject();
    codex[u("raw")] = u("rate limited again");
    codex[u("where")] = u("kelp-web");
    ais[1] = codex;
    moved[u("ais")] = ais;
    rig.clock.advance(std::chrono::minutes(5));
    rig.serve(moved);
    ASSERT_EQ(static_cast<AIFailSheet *>(rig.card()), fail);
    EXPECT_TRUE(fail->raw());
    EXPECT_EQ(fail->rawBox(), box);
    EXPECT_TRUE(box->isVisibleTo(fail));
    EXPECT_EQ(box->toPlainText(), u("rate limited again"));
    EXPECT_TRUE(fail->card()->subLabel()->text().endsWith(u("在「kelp-web」")));
    EXPECT_EQ(fail->toggleButton()->text(), u("收起來"));
    rig.open(Sheet::aiFail(Vendor::codex()));
    fail = static_cast<AIFailSheet *>(rig.card());
    EXPECT_FALSE(fail->raw());
    EXPECT_FALSE(fail->rawBox()->isVisibleTo(fail));
}

TEST(SheetHost, ANewPhoneTurnsThePairingCardIntoPaired) {
    CardRig rig;
    Model &m = *rig.model;
    rig.open(Sheet::pair());
    QPointer<SheetBody> pairing = rig.body();
    QJsonObject more = CardRig::fixture();
    QJsonArray phones = more[u("phones")].toArray();
    phones.append(QJsonObject{{u("id"), u("ph-c3")}, {u("name"), u("阿美的 Pixel")}, {u("pairedAt"), 1718006300000.0},
                              {u("push"), false}, {u("online"), true}});
    more[u("phones")] = phones;
    rig.serve(more);
    EXPECT_EQ(m.sheet(), Sheet::paired(u("阿美的 Pixel")));
    ASSERT_TRUE(rig.body());
    EXPECT_NE(rig.body(), pairing.data());
    EXPECT_EQ(plain(rig.title()), plain(u("「阿美的 Pixel」連上了")));
    EXPECT_EQ(rig.host()->surface()->width(), 340);
}

TEST(SheetHost, CardsThatCloseThemselvesFromTheirOwnButtons) {
    // Every card's button that ends in the Model closing or replacing the card, pressed
    // with the host answering at once: the card that held the button lives until its
    // click is over (the sanitizers watch).
    CardRig rig;
    const struct {
        Sheet sheet;
        QString button;
    } presses[] = {
        {Sheet::add(folderLook(u("app"), false)), u("加入")},
        {Sheet::history(folderLook(u("app"), false)), u("幫我建好並加入")},
        {Sheet::project(u("/Users/lin/code/kelp-web")), u("從清單移除")},
        {Sheet::removeProject(u("/Users/lin/code/kelp-web")), u("移除")},
        {Sheet::stop(u("run-7f3a")), u("停下")},
        {Sheet::aiFail(Vendor::codex()), u("再試一次")},
        {Sheet::aiMissing(Vendor::grok()), u("打開官方網頁")},
        {Sheet::aiLogin(Vendor::grok()), u("打開終端機")},
        {Sheet::removePhone(u("ph-a1")), u("移除")},
        {Sheet::githubOut(), u("打開終端機登入")},
        {Sheet::linearTeams(), u("換一把金鑰")},
        {Sheet::relay(), u("知道了")},
    };
    for (const auto &p : presses) {
        SCOPED_TRACE(plain(std::optional<Sheet>(p.sheet)));
        rig.open(p.sheet);
        QPointer<QWidget> card = rig.card();
        Pill *button = rig.button(p.button);
        ASSERT_TRUE(button);
        QPointer<SheetHost> host = rig.host();
        button->click();
        EXPECT_NE(rig.model->sheet(), std::optional<Sheet>(p.sheet));
        EXPECT_NE(rig.host(), host.data());
        ASSERT_TRUE(waitUntil([&] { return host.isNull(); }, std::chrono::seconds(5)));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(card);
    }
}

TEST(SheetHost, ACardTallerThanTheWindowScrollsItsBodyAndKeepsItsFoot) {
    // The GitHub card with six projects and a subtitle of two lines, in the window at its
    // own size.
    QJsonObject s = CardRig::fixture();
    QJsonArray projects;
    for (int i = 0; i < 6; ++i)
        projects.append(QJsonObject{{u("path"), u("/Users/lin/code/p") + QString::number(i)},
                                    {u("name"), u("p") + QString::number(i)}, {u("place"), u("code")},
                                    {u("write"), true}, {u("bot"), i == 0}, {u("lost"), false},
                                    {u("blocked"), false}, {u("doing"), QJsonArray{}},
                                    {u("github"), u("kelpdrum/p") + QString::number(i)}});
    s[u("projects")] = projects;
    s[u("github")] = QJsonObject{{u("installed"), true}, {u("state"), u("in")},
                                 {u("login"), u("lin-kelp-with-a-rather-long-github-login")}};
    CardRig rig(s);
    WindowView &window = rig.window();
    window.resize(WindowView::windowWidth, WindowView::windowHeight);
    rig.open(Sheet::github());
    auto *card = static_cast<Wide *>(rig.card());
    ASSERT_GT(card->subLabel()->height(), card->subLabel()->fontMetrics().height() * 3 / 2);
    Board board(u("sheet-host-tall"), Ink::win());
    board.add(u("six projects in the window"), shoot(window, Ink::win(), WindowView::windowWidth, WindowView::windowHeight));

    // The card keeps clear of the window's edges.
    const QRect surface = rig.host()->surface()->geometry();
    EXPECT_GE(surface.top(), SheetHost::margin);
    EXPECT_LE(surface.bottom() + 1, window.height() - SheetHost::margin);
    // Its foot is whole and in view.
    Pill *ok = rig.button(u("好"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->visibleRegion().boundingRect(), ok->rect());
    EXPECT_TRUE(surface.contains(QRect(ok->mapTo(rig.host(), QPoint()), ok->size())));
    // Its body scrolls, and says so; at its end the last line is in view.
    QScrollArea *body = nullptr;
    for (QWidget *w = card->titleLabel(); w && w != card; w = w->parentWidget())
        if (auto *a = qobject_cast<QScrollArea *>(w)) body = a;
    ASSERT_TRUE(body);
    QScrollBar *bar = body->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_TRUE(bar->isVisible());
    Label *last = card->findChildren<Label *>().last();
    ASSERT_EQ(plain(last->text()), "回覆別人");
    EXPECT_TRUE(last->visibleRegion().isEmpty());
    bar->setValue(bar->maximum());
    EXPECT_EQ(last->visibleRegion().boundingRect(), last->rect());
    board.add(u("scrolled to its end"), shoot(window, Ink::win(), WindowView::windowWidth, WindowView::windowHeight));
    // Tab brings the control it reaches into view, inside the list and the body both.
    auto *list = card->content()->findChild<QScrollArea *>();
    ASSERT_TRUE(list);
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    bar->setValue(bar->maximum());
    Choice *first = list->findChildren<Choice *>().value(0);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->visibleRegion().isEmpty());
    ok->setFocus(Qt::TabFocusReason);
    press(*ok, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), first);
    EXPECT_EQ(first->visibleRegion().boundingRect(), first->rect());

    // In a window tall enough the whole card shows again, with nothing to scroll.
    window.resize(900, 900);
    rig.layOut();
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(last->visibleRegion().boundingRect(), last->rect());
    EXPECT_EQ(rig.host()->surface()->height(), rig.host()->surface()->sizeHint().height());
}
