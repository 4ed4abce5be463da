// The phones page over a served Model: the pairing card while no phone is paired and the
// request it makes, the lists with the relay and the window-control group in the gallery,
// the switch, the phone in use and the permission rows.

#include "base/WaitFor.h"
#include "bridge/WindowBridge.h"
#include "views/Choice.h"
#include "views/Gallery.h"
#include "views/Ink.h"
#include "views/Label.h"
#include "views/PageRig.h"
#include "views/PageShots.h"
#include "views/PairView.h"
#include "views/PhonesPage.h"
#include "views/Pill.h"
#include "views/QR.h"
#include "views/Row.h"

#include <QJsonObject>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

DeskState::Phone phone(const char *id, const char *name, bool online, std::optional<double> seen, bool push) {
    DeskState::Phone p;
    p.id = u(id);
    p.name = u(name);
    p.online = online;
    p.lastSeenAt = seen;
    p.push = push;
    return p;
}

Row *row(QWidget &page, const QString &title) {
    for (Row *r : page.findChildren<Row *>())
        if (r->title() == title) return r;
    return nullptr;
}

Pill *pillIn(Row *r, const QString &text) {
    if (!r) return nullptr;
    for (Pill *p : r->findChildren<Pill *>())
        if (p->text() == text) return p;
    return nullptr;
}

int pairRequests(const std::vector<QString> &sent) { return int(std::count(sent.begin(), sent.end(), u("phone/pair"))); }

}  // namespace

TEST(PhonesPage, WithoutPhonesTheCardAsksForALinkEachTimeItShowsWithoutOne) {
    PageRig rig;
    rig.serve(PageRig::state());
    const double exp = double(rig.clock.wallMs()) + 15 * 60'000;
    rig.answer(u("phone/pair"), QJsonObject{{u("link"), u("https://kelpdrum.net/pair#k=abc")}, {u("exp"), exp}});
    {
        PhonesPage page(*rig.model);
        ASSERT_TRUE(page.pairView());
        EXPECT_EQ(pairRequests(rig.sentPaths()), 0);  // not before it is on screen
        shoot(page, Ink::win(), kPageWidth, kPageHeight);
        EXPECT_EQ(pairRequests(rig.sentPaths()), 1);
        ASSERT_TRUE(rig.settle());
        ASSERT_TRUE(rig.model->code());
        Board board(u("phones-card"), Ink::win());
        board.add(u("no phone paired: the pairing card, 15 minutes left"), shoot(page, Ink::win(), kPageWidth, kPageHeight));
        EXPECT_EQ(misfits(page), QStringList());
        EXPECT_EQ(page.pairView()->code()->text(), u("https://kelpdrum.net/pair#k=abc"));
        EXPECT_EQ(page.pairView()->detailLabel()->text(), u("還有 15 分鐘，只能用一次"));
        // The card sits 26 points in from both sides.
        EXPECT_EQ(page.pairView()->mapTo(&page, QPoint()).x(), 26);
        EXPECT_EQ(page.pairView()->width(), kPageWidth - 52);
    }
    // Shown again with a link held: no new request.
    {
        PhonesPage page(*rig.model);
        shoot(page, Ink::win(), kPageWidth, kPageHeight);
        EXPECT_EQ(pairRequests(rig.sentPaths()), 1);
    }
    // The only phone removed: the list turns into the card, which asks again when it has no link.
    DeskState paired = PageRig::state();
    paired.phones = {phone("p1", "小林的 iPhone", true, {}, true)};
    rig.serve(paired);
    PhonesPage page(*rig.model);
    shoot(page, Ink::win(), kPageWidth, kPageHeight);
    EXPECT_FALSE(page.pairView());
    rig.model->setCode(std::nullopt);
    rig.serve(PageRig::state());
    ASSERT_TRUE(page.pairView());
    shoot(page, Ink::win(), kPageWidth, kPageHeight);
    EXPECT_EQ(pairRequests(rig.sentPaths()), 2);
    ASSERT_TRUE(rig.settle());
}

TEST(PhonesPage, ListsFitThePage) {
    Board board(u("phones-page"), Ink::win(), 2);
    PageRig rig;
    const double now = double(rig.clock.wallMs());
    DeskState s = PageRig::state();
    s.phones = {phone("p1", "小林的 iPhone 15 Pro", true, now - 60'000, true), phone("p2", "舊手機", false, now - 300'000, false),
                phone("p3", "備用機", false, std::nullopt, false)};
    s.relay = {true, true};
    s.macWindows = DeskState::MacWindows{};
    s.macWindows->enabled = true;
    s.macWindows->activePhones = {{u("p1"), u("小林的 iPhone 15 Pro"), now}};
    rig.serve(s);
    rig.desktop.world().screenRecording = true;
    rig.desktop.world().accessibility = false;
    rig.model->windowBridge().pollPermissionsAndSync();

    PhonesPage page(*rig.model);
    Shot shot = shoot(page, Ink::win(), kPageWidth, kPageHeight);
    board.add(u("three phones, relay on, a phone using a window"), shot);
    EXPECT_EQ(misfits(page), QStringList());
    EXPECT_EQ(textsOf(*page.body()),
              (QStringList{u("可以控制這台 Mac 的手機"), u("小林的 iPhone 15 Pro"), u("現在連著 · 通知已打開"), u("[移除]"), u("舊手機"),
                           u("5 分鐘前連過 · 還沒開通知"), u("[移除]"), u("備用機"), u("配對後還沒連過 · 還沒開通知"), u("[移除]"),
                           u("再連一支手機"), u("換新手機時用"), u("你出門的時候"), u("在外面也連得到"), u("經過中繼站，內容全程加密"),
                           u("已連上"), u("在手機上用這台 Mac 的視窗"), u("允許手機查看與操作視窗"),
                           u("預設關閉。密碼管理員、鑰匙圈與系統權限視窗會自動隱藏，動到 Mac 滑鼠鍵盤時手機會立即停手。"), u("手機正在用"),
                           // The bridge knows no phone and no app: the snapshot's phone, alone.
                           u("小林的 iPhone 15 Pro"), u("[斷開]"), u("螢幕錄製權限"), u("已開啟，可以擷取單一視窗畫面"), u("已開啟"),
                           u("輔助使用權限"), u("未開啟時手機只能看，不能點或改大小"), u("[打開設定]")}));
    ASSERT_TRUE(page.windowSwitch());
    EXPECT_TRUE(page.windowSwitch()->isChecked());
    // The whole page in the gallery, scrolled to its end as well.
    auto *scroll = qobject_cast<QScrollArea *>(page.body());
    ASSERT_TRUE(scroll);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    board.add(u("the same, scrolled to the end"), shoot(page, Ink::win(), kPageWidth, kPageHeight));

    // Accessibility opens its settings pane and asks; the rows follow the bridge at once.
    rig.desktop.world().grantOnRequest = true;
    pillIn(row(page, u("輔助使用權限")), u("打開設定"))->click();
    EXPECT_EQ(rig.desktop.world().accessibilityRequests, 1);
    EXPECT_EQ(rig.desktop.world().workspaceCalls.back().target,
              u("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));
    EXPECT_EQ(row(page, u("輔助使用權限"))->sub(), u("已開啟，可以調整視窗大小與點擊輸入"));

    // Relay set but down, no phone in use, window control off (seen from the top).
    qobject_cast<QScrollArea *>(page.body())->verticalScrollBar()->setValue(0);
    s.relay = {true, false};
    s.macWindows->enabled = false;
    s.macWindows->activePhones.clear();
    s.phones.resize(1);
    s.phones[0].online = false;
    s.phones[0].lastSeenAt = double(QDateTime(QDateTime::fromMSecsSinceEpoch(qint64(now)).date(), QTime(0, 5)).toMSecsSinceEpoch());
    rig.serve(s);
    board.add(u("one phone, relay retrying, window control off"), shoot(page, Ink::win(), kPageWidth, kPageHeight));
    EXPECT_EQ(misfits(page), QStringList());
    EXPECT_FALSE(row(page, u("手機正在用")));
    Row *relay = row(page, u("中繼站現在連不上"));
    ASSERT_TRUE(relay);
    EXPECT_FALSE(relay->isButton());
    EXPECT_FALSE(page.windowSwitch()->isChecked());

    // No relay set: the row opens its card.
    s.relay = {false, false};
    rig.serve(s);
    board.add(u("no relay"), shoot(page, Ink::win(), kPageWidth, kPageHeight));
    row(page, u("現在只有同一個網路連得到"))->activate();
    EXPECT_EQ(rig.model->sheet(), Sheet::relay());
}

// On a desktop whose own switch grants accessibility (AT-SPI), the page says under the
// permission rows what is off and how to turn it on, until it is on.
TEST(PhonesPage, SaysHowToTurnOnTheDesktopsAccessibility) {
    Board board(u("phones-page-desktop-switch"), Ink::win(), 1);
    PageRig rig;
    DeskState s = PageRig::state();
    s.phones = {phone("p1", "小林的 iPhone 15 Pro", true, double(rig.clock.wallMs()), true)};
    rig.serve(s);
    rig.desktop.world().accessibilitySwitch = AccessibilitySwitch::desktopSwitch;
    rig.desktop.world().accessibility = false;
    rig.model->windowBridge().pollPermissionsAndSync();

    PhonesPage page(*rig.model);
    shoot(page, Ink::win(), kPageWidth, kPageHeight);
    EXPECT_EQ(misfits(page), QStringList());
    auto *scroll = qobject_cast<QScrollArea *>(page.body());
    ASSERT_TRUE(scroll);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    board.add(u("accessibility off on an AT-SPI desktop, scrolled to the end"),
              shoot(page, Ink::win(), kPageWidth, kPageHeight));
    auto *note = page.findChild<Label *>(u("accessibilityNote"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->text().contains(u("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1")));

    rig.desktop.world().grantOnRequest = true;
    pillIn(row(page, u("輔助使用權限")), u("打開設定"))->click();
    EXPECT_EQ(row(page, u("輔助使用權限"))->sub(), u("已開啟，可以調整視窗大小與點擊輸入"));
    EXPECT_FALSE(page.findChild<Label *>(u("accessibilityNote")));
}

TEST(PhonesPage, TheSwitchTheDisconnectAndAnotherPhone) {
    PageRig rig;
    DeskState s = PageRig::state();
    s.phones = {phone("p1", "小林的 iPhone", true, {}, true)};
    s.macWindows = DeskState::MacWindows{};
    s.macWindows->activePhones = {{u("p1"), u("小林的 iPhone"), 0}};
    rig.serve(s);
    PhonesPage page(*rig.model);
    shoot(page, Ink::win(), kPageWidth, kPageHeight);
    Choice *toggle = page.windowSwitch();
    ASSERT_TRUE(toggle);
    EXPECT_FALSE(toggle->isChecked());

    // The switch moves at once, before the service answers.
    toggle->click();
    EXPECT_TRUE(rig.model->macWindowsEnabled());
    EXPECT_TRUE(page.windowSwitch()->isChecked());
    EXPECT_EQ(rig.sentPaths(), std::vector<QString>{u("windows/settings")});
    ASSERT_TRUE(rig.settle());

    pillIn(row(page, u("手機正在用")), u("斷開"))->click();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.sentPaths().back(), u("windows/disconnect"));

    pillIn(row(page, u("小林的 iPhone")), u("移除"))->click();
    EXPECT_EQ(rig.model->sheet(), Sheet::removePhone(u("p1")));

    // Another phone: the old link goes, the pair card opens, a new link is asked for.
    rig.model->setCode(PairCode{u("old"), 1e13});
    row(page, u("再連一支手機"))->activate();
    EXPECT_EQ(rig.model->code(), std::nullopt);
    EXPECT_EQ(rig.model->sheet(), Sheet::pair());
    EXPECT_EQ(rig.sentPaths().back(), u("phone/pair"));
    ASSERT_TRUE(rig.settle());
}
