#include "views/ConnectRows.h"

#include "core/Say.h"
#include "views/AgoThen.h"

#include <QStringList>

namespace kd::ConnectRows {

namespace {

QString txt(const char *utf8) { return QString::fromUtf8(utf8); }

using Tone = Status::Tone;
using Kind = PageAction::Kind;

RowPlan::StatusPart status(const char *text, Tone tone) { return {txt(text), tone, 0}; }
RowPlan::Button button(const char *text, bool main, PageAction action) { return {txt(text), main, std::move(action)}; }

RowPlan base(QString id, const QString &asset, QString title) {
    RowPlan row;
    row.id = std::move(id);
    row.mark = Tile::Mark::asset(asset);
    row.title = std::move(title);
    return row;
}

}  // namespace

QString githubCliPage() { return txt("https://cli.github.com/"); }

QString answered(const DeskState::AI &ai, const QDateTime &now) {
    if (!ai.answeredAt) return {};
    return agoThen(Say::ago(ai.answeredAt, now), txt("回過話"));
}

QString failed(const DeskState::AI &ai, const QDateTime &now) {
    return agoThen(Say::ago(ai.failedAt, now), txt("沒有回話"));
}

RowPlan ai(const DeskState::AI &ai, bool online, bool justAnswered, const QDateTime &now) {
    RowPlan row = base(ai.vendor.wire(), ai.vendor.asset(), ai.vendor.name());
    if (!online) {
        const QString said = answered(ai, now);
        row.sub = said.isEmpty() ? txt("還沒回過話") : said;
        row.status = status("等網路", Tone::none);
        return row;
    }
    using S = DeskState::AIState;
    switch (ai.state) {
    case S::ok:
        row.sub = answered(ai, now);
        row.status = status(justAnswered ? "它回話了" : "能用", Tone::good);
        break;
    case S::new_:
        row.sub = txt("裝好了，還沒回過話");
        row.button = button("試一次", true, PageAction::tryAI(ai.vendor));
        break;
    case S::trying:
        row.sub = txt("正在等它回一句話");
        row.spinner = 15;
        break;
    case S::fail:
        row.sub = failed(ai, now);
        row.action = PageAction::show(Sheet::aiFail(ai.vendor));
        row.status = status("看原因", Tone::look);
        row.chevron = true;
        break;
    case S::login:
        row.sub = txt("要先登入");
        row.button = button("登入", true, PageAction::show(Sheet::aiLogin(ai.vendor)));
        break;
    case S::missing:
        row.sub = txt("這台 Mac 還沒裝");
        row.button = button("怎麼裝", false, PageAction::show(Sheet::aiMissing(ai.vendor)));
        break;
    }
    return row;
}

RowPlan github(const DeskState &s, bool online) {
    RowPlan row = base(txt("github"), txt("agent.github"), txt("GitHub"));
    qint64 watched = 0;
    for (const DeskState::Project &p : s.projects)
        if (p.bot) ++watched;
    const QString n = QString::number(watched);
    if (!online) {
        row.sub = watched > 0 ? txt("顧 ") + n + txt(" 個專案") : txt("還沒有顧任何專案");
        row.status = status("等網路", Tone::none);
    } else if (!s.github.installed) {
        row.sub = txt("要先裝 GitHub 的小工具 gh");
        row.button = button("怎麼裝", false, PageAction::open(githubCliPage()));
    } else if (s.github.state == QLatin1String("out")) {
        row.sub = watched > 0 ? txt("登入過期了，PR 先沒人顧") : txt("還沒登入");
        row.button = button("登入", true, PageAction::show(Sheet::githubOut()));
    } else {
        row.sub = watched > 0 ? txt("看得到你的專案，另外顧 ") + n + txt(" 個：修 CI、照 review 改、解衝突")
                              : txt("看得到你的專案，不會自己動手");
        row.action = PageAction::show(Sheet::github());
        row.status = status("已登入", Tone::good);
        row.chevron = true;
    }
    return row;
}

RowPlan linear(const DeskState &s, bool online) {
    RowPlan row = base(txt("linear"), txt("agent.linear"), txt("Linear"));
    const DeskState::Linear &l = s.linear;
    const std::vector<QString> reads = l.reads.value_or(std::vector<QString>{});
    if (!l.connected) {
        row.sub = txt("連上後，在對話裡就問得到票");
        row.button = button("連接", false, PageAction::of(Kind::linearKey));
    } else if (reads.empty()) {
        row.sub = txt("還沒選要看哪個團隊");
        row.button = button("選團隊", true, PageAction::of(Kind::linearTeams));
    } else {
        if (l.error) {
            row.sub = txt("上次更新票沒有成功");
        } else {
            QStringList teams;
            for (const QString &t : reads) teams << t;
            row.sub = txt("看得到") + teams.join(txt("、")) +
                      (l.rules.value_or(false) ? txt("，也照進度更新票") : txt("，不會自己動手"));
        }
        row.action = PageAction::of(Kind::linearTeams);
        row.status = online ? status("已連上", l.error ? Tone::look : Tone::good) : status("等網路", Tone::none);
        row.chevron = true;
    }
    return row;
}

}  // namespace kd::ConnectRows
