#include "views/ConnectionCards.h"

#include "core/Model.h"
#include "core/VendorLinks.h"
#include "views/Choice.h"
#include "views/Gap.h"
#include "views/Group_.h"
#include "views/Ink.h"
#include "views/KitFont.h"
#include "views/Label.h"
#include "views/PairView.h"
#include "views/Pill.h"
#include "views/Scroll.h"
#include "views/SheetBody.h"
#include "views/Small.h"
#include "views/Spin.h"
#include "views/Symbols.h"
#include "views/Tile.h"
#include "views/Wide.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace kd::ConnectionCards {

namespace {

QString txt(const char *utf8) { return QString::fromUtf8(utf8); }

constexpr int kListRow = 57;
const QColor kCheck(6, 42, 44);

BigIcon *bigIcon(Tile::Mark mark) { return new BigIcon(new Tile(std::move(mark), false, 68)); }
Tile *tile(Tile::Mark mark) { return new Tile(std::move(mark), false, 32); }

template <class F>
Pill *pill(const QString &text, bool main, F action) {
    auto *p = new Pill(text, main);
    QObject::connect(p, &QAbstractButton::clicked, p, action);
    return p;
}

Pill *dismiss(Model &m, const QString &text, bool main = true) {
    return pill(text, main, [&m] { m.setSheet(std::nullopt); });
}

// A text across the card's width, leading-aligned.
Label *paragraph(const QString &text, const QColor &colour) {
    auto *l = new Label(text, KitFont::system(14), colour, Label::Lines::wrap);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

// A group of rows at the top of a list that scrolls without indicators, `height` points high.
QWidget *scrolled(Group_ *group, int height) {
    auto *content = new QWidget;
    auto *l = new QVBoxLayout(content);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(group);
    l->addStretch(1);
    auto *area = new QScrollArea;
    Scroll::quiet(*area, content);
    area->setFixedHeight(height);
    // Tab goes from switch to switch, never to the scroller, which has no ring to show.
    area->setFocusPolicy(Qt::NoFocus);
    return area;
}

// The mark between the Mac and the phone: a mint line with a check on a mint disc.
class LinkMark : public QWidget {
public:
    LinkMark() { setFixedSize(74, 26); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(QRectF(0, 12, 74, 2), Ink::mint());
        p.setPen(Qt::NoPen);
        p.setBrush(Ink::mint());
        p.drawEllipse(QRectF(24, 0, 26, 26));
        Symbols::draw(p, txt("checkmark"), 12, QFont::Bold, QPointF(37, 13), kCheck);
    }
};

}  // namespace

QString aiMissingSub(const Vendor &v) {
    QString sub = txt("用你自己的 ") + v.maker() + txt(" 帳號");
    if (v.kind() == Vendor::Kind::antigravity) sub += txt("，Google 的工具叫 Antigravity");
    return sub;
}

QString aiLoginSub(const Vendor &v, const std::optional<DeskState::Need> &need) {
    if (need && need->id == v.wire() && need->waiting >= 1)
        return QString::number(need->waiting) + txt(" 件事停在這裡，登入後會接著做");
    return txt("登入一次就好");
}

bool githubBotsStranded(const std::optional<DeskState> &s) {
    return s && std::any_of(s->projects.begin(), s->projects.end(), [](const DeskState::Project &p) { return p.bot; });
}

QString githubLogin() { return txt("gh auth login -h github.com -p https -w"); }

int githubListHeight(int projects) { return std::min(kListRow * projects, 172); }

int teamListHeight(int teams) { return std::min(kListRow * teams, 228); }

QWidget *aiMissing(Model &m, const Vendor &v) {
    return new Wide(tile(Tile::Mark::asset(v.asset())), txt("裝 ") + v.name(), aiMissingSub(v), false,
                    SheetBody::steps({txt("按下面的按鈕，會打開官方網頁"), txt("照上面的說明裝好，再登入你的帳號"),
                                      txt("回到這裡，它會自己變成「能用」")}),
                    {dismiss(m, txt("之後再說"), false), pill(txt("打開官方網頁"), true, [&m, v] { m.installAI(v); })});
}

QWidget *aiLogin(Model &m, const Vendor &v) {
    const QString command = VendorLinks::login(v);
    return new Wide(tile(Tile::Mark::asset(v.asset())), v.name() + txt(" 要登入"), aiLoginSub(v, m.need()), false,
                    SheetBody::steps({txt("按「打開終端機」，指令會自己打好"), txt("照畫面登入，密碼只會給 ") + v.maker(),
                                      txt("好了，這裡會自己變成「能用」")}),
                    {dismiss(m, txt("之後再說"), false),
                     pill(txt("打開終端機"), true, [&m, command] { m.runInTerminal(command); })});
}

QWidget *paired(Model &m, const QString &phoneName) {
    auto *card = new QWidget;
    card->setFixedWidth(340);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(6);

    auto *marks = new QHBoxLayout;
    marks->setSpacing(15);
    marks->setContentsMargins(0, 0, 0, 8);
    marks->addStretch(1);
    marks->addWidget(new Tile(Tile::Mark::symbol(txt("laptopcomputer")), false, 66), 0, Qt::AlignVCenter);
    marks->addWidget(new LinkMark, 0, Qt::AlignVCenter);
    marks->addWidget(new Tile(Tile::Mark::symbol(txt("iphone")), false, 66), 0, Qt::AlignVCenter);
    marks->addStretch(1);
    column->addLayout(marks);

    auto *title = new Label(txt("「") + phoneName + txt("」連上了"), KitFont::system(19, QFont::DemiBold), Ink::ink(),
                            Label::Lines::wrap);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    auto *text = new Label(txt("接下來都在手機上說。這個視窗可以關掉。"), KitFont::system(13.5), Ink::sec(), Label::Lines::wrap);
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
    column->addSpacing(12);
    column->addWidget(dismiss(m, txt("好")), 0, Qt::AlignHCenter);
    return card;
}

QWidget *removePhone(Model &m, const QString &phoneId) {
    QString name = txt("它");
    if (m.s())
        for (const DeskState::Phone &p : m.s()->phones)
            if (p.id == phoneId) {
                name = p.name;
                break;
            }
    return new Small(bigIcon(Tile::Mark::symbol(txt("iphone"))), txt("不讓這支手機連了？"),
                     txt("「") + name + txt("」會馬上斷線。之後想再用，要重新掃一次碼。手機上的 tavelo 不會被刪掉。"),
                     {SheetBody::cancel(m), pill(txt("移除"), true, [&m, phoneId] { m.removePhone(phoneId); })});
}

QWidget *github(Model &m) {
    std::vector<DeskState::Project> linked;
    if (m.s())
        for (const DeskState::Project &p : m.s()->projects)
            if (p.github) linked.push_back(p);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    if (linked.empty()) {
        column->addWidget(paragraph(txt("你的專案裡還沒有連到 GitHub 的。先到「專案」加一個。"), Ink::sec()));
    } else {
        auto *group = new Group_(14, Ink::white(0.055));
        for (const DeskState::Project &p : linked) {
            auto *choice =
                new Choice(p.name, p.bot ? txt("開著的 PR 由它顧") : txt("只看，不會自己動手"), p.bot);
            const QString path = p.path;
            // Shown at once: the Model's copy changes to it straight away. A project gone
            // meanwhile (the card, showing the same words, stayed) takes nothing.
            choice->applyWhenAsked([&m, path](bool on) { m.set(*m.project(path), std::nullopt, on); },
                                   [&m, path] { return m.project(path).has_value(); });
            group->add(choice);
        }
        column->addWidget(scrolled(group, githubListHeight(int(linked.size()))));
    }
    auto *boxes = new QHBoxLayout;
    boxes->setSpacing(10);
    boxes->addWidget(SheetBody::does(txt("它自己做"), txt("修 CI\n照 review 改\n解衝突")), 1);
    boxes->addWidget(SheetBody::does(txt("先在手機問你"), txt("合併、上線\n刪除\n回覆別人")), 1);
    column->addLayout(boxes);

    QString sub = txt("用你在這台 Mac 上登入的帳號");
    if (m.s() && m.s()->github.login) sub += txt(" ") + *m.s()->github.login;
    return new Wide(tile(Tile::Mark::asset(txt("agent.github"))), txt("讓 GitHub bot 顧哪些 PR"), sub, false, content,
                    {dismiss(m, txt("好"))});
}

QWidget *githubOut(Model &m) {
    const bool stranded = githubBotsStranded(m.s());
    const QString text = txt("用終端機登入一次，之後這台 Mac 上都能用。") +
                         (stranded ? txt("PR 現在先沒人顧，不會做到一半。") : QString());
    return new Small(bigIcon(Tile::Mark::asset(txt("agent.github"))),
                     stranded ? txt("GitHub 登入過期了") : txt("登入 GitHub"), text,
                     {dismiss(m, txt("之後再說"), false),
                      pill(txt("打開終端機登入"), true, [&m] { m.runInTerminal(githubLogin()); })});
}

QWidget *linearTeams(Model &m) {
    QWidget *content = nullptr;
    if (const auto &wrong = m.linearWrong()) {
        content = paragraph(*wrong, Ink::amber());
    } else if (!m.linearTeams()) {
        content = new QWidget;
        content->setFixedHeight(kListRow);
        auto *l = new QHBoxLayout(content);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(new Spin(15), 0, Qt::AlignCenter);
    } else if (m.linearTeams()->empty()) {
        content = paragraph(txt("這把金鑰看不到任何團隊。換一把有團隊的金鑰。"), Ink::sec());
    } else {
        const std::vector<LinearTeam> &teams = *m.linearTeams();
        auto *group = new Group_(14, Ink::white(0.055));
        for (const LinearTeam &team : teams) {
            auto *choice = new Choice(team.name, team.key + txt("-1、") + team.key + txt("-2⋯"), team.on);
            choice->applyWhenAsked([&m, team](bool on) { m.read(team, on); });
            group->add(choice);
        }
        content = scrolled(group, teamListHeight(int(teams.size())));
    }
    return new Wide(tile(Tile::Mark::asset(txt("agent.linear"))), txt("要看哪個團隊的票"),
                    txt("沒開的團隊，AI 一張都看不到"), true, content,
                    {pill(txt("換一把金鑰"), false,
                          [&m] {
                              m.setLinearWrong(std::nullopt);
                              m.setSheet(Sheet::linear());
                          }),
                     new Gap, dismiss(m, txt("好"))});
}

QWidget *pair(Model &m) {
    auto *card = new QWidget;
    card->setFixedWidth(520);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    auto *view = new PairView(m);
    view->setFixedHeight(210);
    // Across the card's whole width, so that the code stays put as the texts change.
    column->addWidget(view);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new Gap);
    row->addWidget(dismiss(m, txt("好")));
    column->addLayout(row);
    return card;
}

QWidget *relay(Model &m) {
    return new Small(bigIcon(Tile::Mark::symbol(txt("cloud"))), txt("出門後還連不到"),
                     txt("要先架一個中繼站，手機才能從外面連回來。訊息全程加密，中繼站看不到內容。現在出門時，手機會先把話存著，回來再送。"),
                     {dismiss(m, txt("知道了"))});
}

QWidget *general(Model &m) {
    auto *group = new Group_(14, Ink::white(0.055));
    auto *starts = new Choice(txt("登入 Mac 時自動打開"), txt("停電或重開機後，手機還連得到"), m.startsWithMac());
    starts->applyWhenAsked([&m](bool on) { m.setStartsWithMac(on); });
    group->add(starts);
    auto *tells = new Choice(txt("缺一步時通知我"), txt("只有事情做不下去時才會跳"), m.tells());
    tells->applyWhenAsked([&m](bool on) {
        m.setTells(on);
        // Asked every time it is turned on, whatever was answered before.
        if (on) m.askToNotify();
    });
    group->add(tells);
    return new Wide(tile(Tile::Mark::symbol(txt("laptopcomputer"))), txt("啟動和通知"), txt("這台 Mac 的兩個開關"), false,
                    group, {dismiss(m, txt("好"))});
}

}  // namespace kd::ConnectionCards
