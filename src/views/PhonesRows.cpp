#include "views/PhonesRows.h"

#include "core/Say.h"
#include "views/AgoThen.h"

#include <QStringList>

namespace kd::PhonesRows {

namespace {

QString txt(const char *utf8) { return QString::fromUtf8(utf8); }

using Tone = Status::Tone;
using Kind = PageAction::Kind;

RowPlan base(QString id, const char *symbol, QString title, QString sub) {
    RowPlan row;
    row.id = std::move(id);
    row.mark = Tile::Mark::symbol(txt(symbol));
    row.title = std::move(title);
    row.sub = std::move(sub);
    return row;
}

RowPlan permission(const char *id, const char *symbol, const char *title, bool granted, const char *on, const char *off,
                   Kind settings) {
    RowPlan row = base(txt(id), symbol, txt(title), txt(granted ? on : off));
    if (granted) row.status = RowPlan::StatusPart{txt("已開啟"), Tone::good, 0};
    else row.button = RowPlan::Button{txt("打開設定"), false, PageAction::of(settings)};
    return row;
}

}  // namespace

QString phoneSub(const DeskState::Phone &p, const QDateTime &now) {
    QString seen;
    if (p.online) seen = txt("現在連著");
    else if (!p.lastSeenAt) seen = txt("配對後還沒連過");
    else seen = agoThen(Say::ago(p.lastSeenAt, now), txt("連過"));
    return seen + txt(" · ") + (p.push ? txt("通知已打開") : txt("還沒開通知"));
}

RowPlan phone(const DeskState::Phone &p, const QDateTime &now) {
    RowPlan row = base(p.id, "iphone", p.name, phoneSub(p, now));
    row.button = RowPlan::Button{txt("移除"), false, PageAction::show(Sheet::removePhone(p.id))};
    return row;
}

RowPlan another() {
    RowPlan row = base(txt("another"), "plus", txt("再連一支手機"), txt("換新手機時用"));
    row.action = PageAction::of(Kind::pairAnother);
    row.chevron = true;
    return row;
}

RowPlan relay(const DeskState::Relay &r) {
    if (!r.set) {
        RowPlan row = base(txt("relay"), "cloud", txt("現在只有同一個網路連得到"), txt("離開這個 Wi-Fi，手機會先把話存著"));
        row.action = PageAction::show(Sheet::relay());
        row.chevron = true;
        return row;
    }
    if (r.connected) {
        RowPlan row = base(txt("relay"), "cloud", txt("在外面也連得到"), txt("經過中繼站，內容全程加密"));
        row.status = RowPlan::StatusPart{txt("已連上"), Tone::good, 0};
        return row;
    }
    RowPlan row = base(txt("relay"), "cloud", txt("中繼站現在連不上"), txt("會一直自己重試"));
    row.status = RowPlan::StatusPart{txt("重試中"), Tone::none, 0};
    return row;
}

std::optional<QString> usingPhone(const std::optional<QString> &bridgePhone, const DeskState &s) {
    if (bridgePhone) return bridgePhone;
    if (s.macWindows && !s.macWindows->activePhones.empty()) return s.macWindows->activePhones.front().name;
    return std::nullopt;
}

QString inUseSub(const std::optional<QString> &phone, const std::optional<QString> &app) {
    QStringList parts;
    if (phone) parts << *phone;
    if (app) parts << *app;
    return parts.join(txt(" · "));
}

RowPlan inUse(const std::optional<QString> &phone, const std::optional<QString> &app) {
    RowPlan row = base(txt("inUse"), "macwindow", txt("手機正在用"), inUseSub(phone, app));
    row.tint = true;
    row.button = RowPlan::Button{txt("斷開"), true, PageAction::of(Kind::disconnectWindows)};
    return row;
}

RowPlan screenRecording(bool granted) {
    return permission("screenRecording", "rectangle.dashed.badge.record", "螢幕錄製權限", granted,
                      "已開啟，可以擷取單一視窗畫面", "需要你在系統設定親手開啟", Kind::screenRecordingSettings);
}

RowPlan accessibility(bool granted) {
    return permission("accessibility", "hand.tap", "輔助使用權限", granted, "已開啟，可以調整視窗大小與點擊輸入",
                      "未開啟時手機只能看，不能點或改大小", Kind::accessibilitySettings);
}

QString accessibilityNote(bool granted, bool desktopSwitch) {
    if (granted || !desktopSwitch) return {};
    return txt("這台電腦的輔助使用（AT-SPI）沒有開，手機只能看。按「打開設定」會打開桌面的輔助使用開關，"
               "之後開的程式就讀得到；Qt 程式要在啟動前設好 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1，再重新打開。");
}

QString switchTitle() { return txt("允許手機查看與操作視窗"); }

QString switchSub() {
    return txt("預設關閉。密碼管理員、鑰匙圈與系統權限視窗會自動隱藏，動到 Mac 滑鼠鍵盤時手機會立即停手。");
}

}  // namespace kd::PhonesRows
