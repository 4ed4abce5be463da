// What the phones page decides: the phone rows, the relay, the phone in use and the
// permission rows.

#include "views/PhonesRows.h"

#include <gtest/gtest.h>

using namespace kd;
using Tone = Status::Tone;
using Kind = PageAction::Kind;

namespace {
// Reads the bytes as UTF-8, which the Chinese literals below need to compare equal to the rows'
// text.
QString u(const char *s) { return QString::fromUtf8(s); }
// A fixed local noon handed to the rows as the present, so the expected words do not depend on
// when the test runs.
const QDateTime kNow(QDate(2024, 6, 10), QTime(12, 0));
}  // namespace

TEST(PhonesRows, PhoneRows) {
    // Varies just the three fields the subtitle depends on; id and name stay the same, so title,
    // mark and button can be checked once for all cases.
    const auto phone = [](bool online, std::optional<double> seen, bool push) {
        DeskState::Phone p;
        p.id = u("ph-1");
        p.name = u("小林的 iPhone");
        p.online = online;
        p.lastSeenAt = seen;
        p.push = push;
        return p;
    };
    // lastSeenAt counts milliseconds since the epoch, held in a double. 300'000 ms before noon is
    // 11:55, which must read as "5 分鐘前".
    const double fiveMinutes = double(kNow.toMSecsSinceEpoch() - 300'000);
    // 9:41 on the same date is 2 hours 19 minutes before noon, far enough back for the row to give
    // the time of day instead of a count of minutes.
    const double morning = double(QDateTime(kNow.date(), QTime(9, 41)).toMSecsSinceEpoch());
    const struct {
        DeskState::Phone p;
        const char *sub;
    } cases[] = {
        {phone(true, fiveMinutes, true), "現在連著 · 通知已打開"},
        {phone(true, std::nullopt, false), "現在連著 · 還沒開通知"},
        {phone(false, std::nullopt, false), "配對後還沒連過 · 還沒開通知"},
        {phone(false, fiveMinutes, true), "5 分鐘前連過 · 通知已打開"},
        {phone(false, morning, false), "今天 9:41 連過 · 還沒開通知"},
    };
    // The first case has both online and a last-seen time five minutes back: being online wins,
    // and the time is not shown. Without either, the row says the phone was paired but has not
    // connected yet.
    for (const auto &c : cases) {
        const RowPlan row = PhonesRows::phone(c.p, kNow);
        EXPECT_EQ(row.sub, u(c.sub));
        EXPECT_EQ(row.title, u("小林的 iPhone"));
        EXPECT_EQ(row.mark, Tile::Mark::symbol(u("iphone")));
        EXPECT_FALSE(row.action);
        // The button opens the removal sheet for this phone's id; the row itself carries no
        // action, so a tap elsewhere on it leads nowhere.
        EXPECT_EQ(row.button, (RowPlan::Button{u("移除"), false, PageAction::show(Sheet::removePhone(u("ph-1")))}));
    }
    const RowPlan another = PhonesRows::another();
    EXPECT_EQ(another.title, u("再連一支手機"));
    EXPECT_EQ(another.sub, u("換新手機時用"));
    EXPECT_EQ(another.action, PageAction::of(Kind::pairAnother));
    EXPECT_TRUE(another.chevron);
}

TEST(PhonesRows, Relay) {
    const struct {
        bool set, connected;
        const char *title;
        const char *sub;
        std::optional<RowPlan::StatusPart> status;
        bool tappable;
    } cases[] = {
        {false, true, "現在只有同一個網路連得到", "離開這個 Wi-Fi，手機會先把話存著", std::nullopt, true},
        {true, true, "在外面也連得到", "經過中繼站，內容全程加密", RowPlan::StatusPart{u("已連上"), Tone::good, 0}, false},
        {true, false, "中繼站現在連不上", "會一直自己重試", RowPlan::StatusPart{u("重試中"), Tone::none, 0}, false},
    };
    // The first case is connected but not set: the missing setting decides, and the connection
    // flag is ignored.
    for (const auto &c : cases) {
        const RowPlan row = PhonesRows::relay(DeskState::Relay{c.set, c.connected});
        EXPECT_EQ(row.title, u(c.title));
        EXPECT_EQ(row.sub, u(c.sub));
        EXPECT_EQ(row.status, c.status);
        EXPECT_EQ(row.action.has_value(), c.tappable);
        // The chevron goes with the action: a relay that is set up shows a status and leads
        // nowhere, whether connected or retrying.
        EXPECT_EQ(row.chevron, c.tappable);
        if (c.tappable) {
            EXPECT_EQ(row.action, PageAction::show(Sheet::relay()));
        }
    }
}

TEST(PhonesRows, ThePhoneInUseFallsBackToTheSnapshot) {
    DeskState s;
    // The name is sought in steps: the one passed in, then the first active phone in the snapshot,
    // then nothing. Here the snapshot has no macWindows at all; next it has one with an empty
    // list, which must also give nothing.
    EXPECT_EQ(PhonesRows::usingPhone(std::nullopt, s), std::nullopt);
    s.macWindows = DeskState::MacWindows{};
    EXPECT_EQ(PhonesRows::usingPhone(std::nullopt, s), std::nullopt);
    s.macWindows->activePhones = {{u("a"), u("小林的 iPhone"), 0}, {u("b"), u("備用機"), 0}};
    EXPECT_EQ(PhonesRows::usingPhone(std::nullopt, s), u("小林的 iPhone"));
    // A name passed in wins even though the snapshot lists two other phones.
    EXPECT_EQ(PhonesRows::usingPhone(u("橘子"), s), u("橘子"));

    const struct {
        std::optional<QString> phone, app;
        const char *sub;
    } cases[] = {
        {u("橘子"), u("Safari"), "橘子 · Safari"},
        {u("橘子"), std::nullopt, "橘子"},
        {std::nullopt, u("Safari"), "Safari"},
        {std::nullopt, std::nullopt, ""},
    };
    // The separator appears only between two known parts; with one missing the other stands alone,
    // and with both missing the subtitle is empty.
    for (const auto &c : cases) {
        const RowPlan row = PhonesRows::inUse(c.phone, c.app);
        EXPECT_EQ(row.sub, u(c.sub));
        EXPECT_EQ(row.title, u("手機正在用"));
        EXPECT_TRUE(row.tint);
        EXPECT_EQ(row.mark, Tile::Mark::symbol(u("macwindow")));
        EXPECT_EQ(row.button, (RowPlan::Button{u("斷開"), true, PageAction::of(Kind::disconnectWindows)}));
    }
}

TEST(PhonesRows, TellsHowToTurnOnTheDesktopsAccessibilitySwitch) {
    // The note appears only for this pair of arguments, false then true; the two calls at the end
    // change one argument each and must get an empty string.
    const QString note = PhonesRows::accessibilityNote(false, true);
    EXPECT_TRUE(note.contains(u("AT-SPI")));
    EXPECT_TRUE(note.contains(u("打開設定")));
    EXPECT_TRUE(note.contains(u("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1")));
    // Granted, or granted in the system's privacy settings: the rows say enough.
    EXPECT_EQ(PhonesRows::accessibilityNote(true, true), QString());
    EXPECT_EQ(PhonesRows::accessibilityNote(false, false), QString());
}

TEST(PhonesRows, PermissionRows) {
    const RowPlan screenOn = PhonesRows::screenRecording(true), screenOff = PhonesRows::screenRecording(false);
    const RowPlan axOn = PhonesRows::accessibility(true), axOff = PhonesRows::accessibility(false);
    EXPECT_EQ(screenOn.sub, u("已開啟，可以擷取單一視窗畫面"));
    EXPECT_EQ(screenOff.sub, u("需要你在系統設定親手開啟"));
    EXPECT_EQ(axOn.sub, u("已開啟，可以調整視窗大小與點擊輸入"));
    EXPECT_EQ(axOff.sub, u("未開啟時手機只能看，不能點或改大小"));
    // A granted permission shows a status and no button; a permission not granted offers the
    // button that opens its own settings page.
    for (const RowPlan *on : {&screenOn, &axOn}) {
        EXPECT_EQ(on->status, (RowPlan::StatusPart{u("已開啟"), Tone::good, 0}));
        EXPECT_FALSE(on->button);
    }
    EXPECT_EQ(screenOff.button, (RowPlan::Button{u("打開設定"), false, PageAction::of(Kind::screenRecordingSettings)}));
    EXPECT_EQ(axOff.button, (RowPlan::Button{u("打開設定"), false, PageAction::of(Kind::accessibilitySettings)}));
    for (const RowPlan *r : {&screenOn, &screenOff, &axOn, &axOff}) {
        EXPECT_FALSE(r->action);
        // Holds for all four rows: a status and a button are never present together.
        EXPECT_FALSE(r->status && r->button);
    }
    EXPECT_EQ(screenOn.mark, Tile::Mark::symbol(u("rectangle.dashed.badge.record")));
    EXPECT_EQ(axOn.mark, Tile::Mark::symbol(u("hand.tap")));
    EXPECT_EQ(screenOn.title, u("螢幕錄製權限"));
    EXPECT_EQ(axOn.title, u("輔助使用權限"));
}
