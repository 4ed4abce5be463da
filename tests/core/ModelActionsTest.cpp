// Every action's request as the stand-in saw it (path and body) and as the Model sent it
// (time-out), with its toast and its card.

#include "base/WaitFor.h"
#include "testkit/ModelRig.h"
#include "core/VendorLinks.h"
#include "platform/Places.h"
#include "bridge/WindowBridge.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTcpServer>
#include <QWebSocket>
#include <QJsonArray>
#include <QThread>

#include <gtest/gtest.h>
#include <unistd.h>

using namespace kd;
using namespace std::chrono_literals;
using test::ModelRig;

namespace {

struct Started : ModelRig {
    Started() {
        make();
        EXPECT_TRUE(standin.start()) << qPrintable(standin.output());
        look();  // enrols the key, as the first poll does
        standin.clearLog();
    }
    // The one action the last call sent: its path, body and time-out.
    void expectSent(const char *path, const QJsonObject &body, std::chrono::seconds timeout) {
        ASSERT_TRUE(settle());
        const auto acts = actions();
        ASSERT_FALSE(acts.isEmpty());
        EXPECT_EQ(acts.back().value(QStringLiteral("path")).toString(), QStringLiteral("/desk/") + QLatin1String(path));
        EXPECT_EQ(acts.back().value(QStringLiteral("body")).toObject(), body);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().first, QLatin1String(path));
        EXPECT_EQ(sent.back().second, timeout);
    }
};

QJsonObject project(const QString &path, bool write, bool bot) {
    return QJsonObject{{QStringLiteral("path"), path},  {QStringLiteral("name"), QStringLiteral("p")},
                       {QStringLiteral("place"), QStringLiteral("x")}, {QStringLiteral("write"), write},
                       {QStringLiteral("bot"), bot},    {QStringLiteral("lost"), false},
                       {QStringLiteral("blocked"), false}, {QStringLiteral("doing"), QJsonArray{}}};
}

}  // namespace

TEST(ModelActions, ProjectRequestsToastsAndCards) {
    Started rig;
    Model &m = rig.model ? *rig.model : rig.make();
    const QString dir = rig.home.path(QStringLiteral("work/app"));
    QDir().mkpath(dir);
    QDir().mkpath(dir + QStringLiteral("/.git"));

    // Inspect: an open card closes at once; a folder with history opens the add card.
    m.setSheet(Sheet::general());
    m.inspect(dir);
    EXPECT_FALSE(m.sheet());
    rig.expectSent("project/look", {{"path", dir}}, 300s);
    ASSERT_TRUE(m.sheet());
    EXPECT_EQ(m.sheet()->kind(), Sheet::Kind::add);
    const Look look = *m.sheet()->look();

    m.add(look, true, false);
    EXPECT_FALSE(m.sheet());
    rig.expectSent("project/add", {{"path", dir}, {"write", true}, {"bot", false}, {"history", true}}, 60s);
    EXPECT_EQ(m.toast(), QStringLiteral("「app」加好了，手機上馬上看得到"));
    ASSERT_TRUE(m.s());
    ASSERT_EQ(m.s()->projects.size(), 1u);

    // A folder already listed only gets a toast, and no card stays open.
    m.setSheet(Sheet::relay());
    m.inspect(dir);
    ASSERT_TRUE(rig.settle());
    EXPECT_FALSE(m.sheet());
    EXPECT_EQ(m.toast(), QStringLiteral("「app」已經在清單裡了"));

    // Switching only the bot sends no `write` key; the local copy moves at once. Without a
    // confirmation no toast shows, and the poll still follows.
    rig.clock.advance(2400ms);
    ASSERT_EQ(m.toast(), QString());
    const DeskState::Project p = m.s()->projects.front();
    m.set(p, std::nullopt, true);
    EXPECT_TRUE(m.s()->projects.front().bot);
    rig.expectSent("project/update", {{"path", dir}, {"bot", true}}, 60s);
    EXPECT_EQ(m.toast(), QString());
    EXPECT_EQ(rig.standin.requests().back().value(QStringLiteral("path")).toString(), QStringLiteral("/desk/state"));

    // Moving: cancelling the chooser sends nothing and leaves the card open.
    const int before = int(rig.actions().size());
    m.setSheet(Sheet::moved(dir));
    rig.folders.queue(std::nullopt);
    m.move(dir);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(int(rig.actions().size()), before);
    EXPECT_EQ(m.sheet(), Sheet::moved(dir));
    const QString moved = rig.home.path(QStringLiteral("work/app2"));
    QDir().mkpath(moved);
    rig.folders.queue(moved);
    m.move(dir);
    rig.expectSent("project/update", {{"path", dir}, {"moveTo", moved}}, 60s);
    EXPECT_FALSE(m.sheet());
    EXPECT_EQ(m.toast(), QStringLiteral("找到了"));
    EXPECT_EQ(rig.folders.requests().back().prompt, QStringLiteral("就是這個"));

    m.remove(moved);
    rig.expectSent("project/remove", {{"path", moved}}, 60s);
    EXPECT_EQ(m.toast(), QStringLiteral("移除了，檔案沒有動"));

    // A failed action shows the service's message.
    m.stopRun(QStringLiteral("run-9"));
    rig.expectSent("run/stop", {{"id", "run-9"}}, 60s);
    EXPECT_EQ(m.toast(), QStringLiteral("這件工作已經停了"));

    // A folder without history opens the history card, whose confirmation adds it the same way.
    const QString plain = rig.home.path(QStringLiteral("work/plain"));
    QDir().mkpath(plain);
    rig.folders.queue(plain);
    m.pickFolder();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.folders.requests().back(), (FolderRequest{QStringLiteral("挑這個"), QStringLiteral("挑一個資料夾，讓 AI 在裡面做事")}));
    ASSERT_TRUE(m.sheet());
    EXPECT_EQ(m.sheet()->kind(), Sheet::Kind::history);
    m.add(*m.sheet()->look(), false, false);
    rig.expectSent("project/add", {{"path", plain}, {"write", false}, {"bot", false}, {"history", true}}, 60s);

    // The warning card's go-on button remembers that the user was told.
    m.setSheet(Sheet::folder(look));
    m.inspect(dir);
    EXPECT_EQ(rig.defaults.boolValue(QStringLiteral("toldAboutFolders")), true);
}

TEST(ModelActions, EndingTheModelClosesAFolderChooserLeftOpen) {
    Started rig;
    Model &m = *rig.model;
    const int before = int(rig.actions().size());
    const int tasks = m.tasksInFlight();
    m.pickFolder();
    ASSERT_EQ(rig.folders.waiting(), 1);
    EXPECT_GT(m.tasksInFlight(), tasks);
    m.end();
    EXPECT_EQ(rig.folders.waiting(), 0);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(int(rig.actions().size()), before);
    EXPECT_FALSE(m.sheet());
}

TEST(ModelActions, ProjectSwitchOnAChangedProjectSendsButEditsNothing) {
    Started rig;
    Model &m = *rig.model;
    QJsonObject snap = ModelRig::snapshot();
    snap.insert(QStringLiteral("projects"), QJsonArray{project(QStringLiteral("/p"), false, false)});
    rig.serveState(snap);
    rig.look();
    DeskState::Project stale = m.s()->projects.front();
    stale.name = QStringLiteral("older name");
    m.set(stale, true, std::nullopt);
    EXPECT_FALSE(m.s()->projects.front().write);
    rig.expectSent("project/update", {{"path", "/p"}, {"write", true}}, 60s);
}

// The start-with-Mac switch: read from the agent once the loop starts, before the first
// poll, and told to the agent and the login item when the user sets it.
TEST(ModelActions, StartsWithMacComesFromTheAgentAndGoesBackToIt) {
    ModelRig rig;
    Model &m = rig.make();
    ASSERT_TRUE(rig.standin.start()) << qPrintable(rig.standin.output());
    rig.setDisabled(true);
    m.begin();
    ASSERT_TRUE(kd::waitUntil([&] { return m.link() != Model::Link::looking; }));
    EXPECT_FALSE(m.startsWithMac());
    EXPECT_TRUE(rig.launchctlCalls().contains(QStringLiteral("print-disabled gui/") + QString::number(::getuid())));

    const QString target = QStringLiteral("gui/%1/net.kelpdrum.test").arg(::getuid());
    // The poll loop runs on (its pauses wait for the manual clock), so wait for each call.
    m.setStartsWithMac(true);
    EXPECT_TRUE(m.startsWithMac());
    ASSERT_TRUE(kd::waitUntil([&] { return rig.loginItem.calls.size() == 1; }));
    m.setStartsWithMac(false);
    EXPECT_FALSE(m.startsWithMac());
    ASSERT_TRUE(kd::waitUntil([&] { return rig.loginItem.calls.size() == 2; }));
    QStringList told;
    for (const QString &call : rig.launchctlCalls())
        if (call.endsWith(target) && !call.startsWith(QStringLiteral("print"))) told << call;
    EXPECT_EQ(told, (QStringList{QStringLiteral("enable ") + target, QStringLiteral("disable ") + target}));
    EXPECT_EQ(rig.loginItem.calls, (QStringList{QStringLiteral("register"), QStringLiteral("unregister")}));
}

// With a service client every assignment of the two settings is written, also one that
// changes nothing.
TEST(ModelActions, TheTwoSettingsAreWrittenOnEveryAssignment) {
    ModelRig rig;
    Model &m = rig.make();
    m.setSetupDone(true);
    EXPECT_EQ(rig.defaults.writes(), 1);
    m.setSetupDone(true);
    EXPECT_EQ(rig.defaults.writes(), 2);
    EXPECT_EQ(rig.defaults.boolValue(QStringLiteral("setupDone")), true);
    m.setTells(false);
    m.setTells(false);
    EXPECT_EQ(rig.defaults.writes(), 4);
    EXPECT_EQ(rig.defaults.boolValue(QStringLiteral("tells")), false);
    m.setTells(true);
    EXPECT_EQ(rig.defaults.boolValue(QStringLiteral("tells")), true);
    EXPECT_TRUE(m.setupDone());
    EXPECT_TRUE(m.tells());
}

// Choosing a folder: inside Desktop, Documents or Downloads a one-time warning card and
// nothing sent; anywhere else straight to the service.
TEST(ModelActions, PersonalFoldersWarnOnceOthersGoStraightToTheService) {
    struct Case {
        const char *rel;
        std::optional<QString> place;  // none: goes straight on to the service
    };
    const Case cases[] = {
        {"/Desktop/app", QStringLiteral("桌面")},
        {"/Documents/a/b/", QStringLiteral("文件")},
        {"/Downloads/z", QStringLiteral("下載項目")},
        {"/Desktop", std::nullopt},    // the folder itself is not personal
        {"/desktop/x", std::nullopt},  // the prefix is case-sensitive
        {"/code/x", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rel);
        Started rig;
        Model &m = *rig.model;
        const QString path = rig.home.path(QStringLiteral("home")) + QString::fromUtf8(c.rel);
        m.consider(path);
        ASSERT_TRUE(rig.settle());
        if (!c.place) {
            rig.expectSent("project/look", {{"path", path}}, 300s);
            EXPECT_FALSE(m.sheet());
            continue;
        }
        EXPECT_TRUE(rig.actions().isEmpty());
        ASSERT_TRUE(m.sheet());
        ASSERT_EQ(m.sheet()->kind(), Sheet::Kind::folder);
        const Look *look = m.sheet()->look();
        EXPECT_EQ(look->path, path);
        EXPECT_EQ(look->place, *c.place);
        EXPECT_EQ(look->name, QFileInfo(QDir::cleanPath(path)).fileName());
        EXPECT_TRUE(look->history);
        EXPECT_FALSE(look->added);
        EXPECT_FALSE(look->github);
    }
    // Once told, a personal folder goes straight on.
    Started rig;
    rig.defaults.setBool(QStringLiteral("toldAboutFolders"), true);
    const QString path = rig.home.path(QStringLiteral("home/Desktop/app"));
    rig.model->consider(path);
    rig.expectSent("project/look", {{"path", path}}, 300s);
}

TEST(ModelActions, WindowControlAndPhones) {
    Started rig;
    Model &m = *rig.model;
    std::vector<QString> restored;
    m.windowBridge().controller().onServerFrame = [&](const WindowServerFrame &f) {
        if (f.type == QStringLiteral("restored")) restored.push_back(*f.reason);
    };

    // Without a snapshot nothing changes locally, and {enabled: false} still goes out.
    rig.standin.setKnobs(QJsonObject{{QStringLiteral("replies"),
                                      QJsonObject{{QStringLiteral("/desk/state"),
                                                   QJsonObject{{QStringLiteral("status"), 500},
                                                               {QStringLiteral("body"), QStringLiteral("no")}}}}}});
    rig.look();
    ASSERT_FALSE(m.s());
    rig.standin.setKnobs(QJsonObject{});
    m.setMacWindowsEnabled(false);
    EXPECT_FALSE(m.s());
    EXPECT_FALSE(m.macWindowsEnabled());
    rig.expectSent("windows/settings", {{"enabled", false}}, 60s);
    EXPECT_EQ(m.toast(), QStringLiteral("已關閉手機操作視窗"));
    ASSERT_TRUE(m.s());  // the poll after the action
    m.setMacWindowsEnabled(true);
    EXPECT_TRUE(m.macWindowsEnabled());
    rig.expectSent("windows/settings", {{"enabled", true}}, 60s);
    EXPECT_EQ(m.toast(), QStringLiteral("已開啟手機操作視窗"));

    m.disconnectMacWindows();
    EXPECT_EQ(restored, (std::vector<QString>{QStringLiteral("disconnected_by_mac")}));
    rig.expectSent("windows/disconnect", {}, 60s);
    EXPECT_EQ(m.toast(), QStringLiteral("已斷開手機視窗連線，視窗已還原"));

    m.setSheet(Sheet::removePhone(QStringLiteral("ph-1")));
    m.removePhone(QStringLiteral("ph-1"));
    EXPECT_FALSE(m.sheet());
    rig.expectSent("phone/remove", {{"id", "ph-1"}}, 60s);

    // A pairing link, then a failing one: no code at all.
    awaitBlocking(m.newCode());
    ASSERT_TRUE(m.code());
    EXPECT_FALSE(m.code()->link.isEmpty());
    rig.expectSent("phone/pair", {}, 30s);
    rig.standin.setKnobs(QJsonObject{{QStringLiteral("replies"),
                                      QJsonObject{{QStringLiteral("/desk/phone/pair"),
                                                   QJsonObject{{QStringLiteral("status"), 500},
                                                               {QStringLiteral("body"), QStringLiteral("no")}}}}}});
    awaitBlocking(m.newCode());
    EXPECT_FALSE(m.code());
}

TEST(ModelActions, LinearKeyAndTeams) {
    Started rig;
    Model &m = *rig.model;
    // The texts for each failure of the key and of the team list.
    m.linkLinear(QStringLiteral("wrong"));
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(m.linearWrong(), QStringLiteral("Linear 不認得這把金鑰。可能少複製了幾個字，或已經被刪掉。"));
    EXPECT_EQ(m.toast(), QString());

    m.linkLinear(QStringLiteral("lin_api_good"));
    EXPECT_FALSE(m.linearWrong());
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(m.toast(), QStringLiteral("Linear 連上了"));
    EXPECT_EQ(m.sheet(), Sheet::linearTeams());
    ASSERT_TRUE(m.linearTeams());
    ASSERT_EQ(m.linearTeams()->size(), 2u);
    EXPECT_EQ(rig.sent.back(), std::make_pair(QStringLiteral("linear/teams"), std::chrono::seconds(30)));

    // Reading: the last team switched off sends an empty list.
    const LinearTeam eng = m.linearTeams()->at(0);
    m.read(eng, true);
    rig.expectSent("linear/read", {{"ids", QJsonArray{eng.id}}}, 60s);
    m.read(eng, false);
    rig.expectSent("linear/read", {{"ids", QJsonArray{}}}, 60s);
    const int before = int(rig.actions().size());
    LinearTeam gone = eng;
    gone.id = QStringLiteral("team-gone");
    m.read(gone, true);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(int(rig.actions().size()), before);

    struct Case {
        const char *name;
        QJsonObject reply;
        QString want;
    };
    auto env = [](const char *code, const char *message) {
        return QJsonObject{{QStringLiteral("status"), 400},
                           {QStringLiteral("json"),
                            QJsonObject{{QStringLiteral("ok"), false},
                                        {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code},
                                                                              {QStringLiteral("message"), message}}}}}};
    };
    const Case teams[] = {
        {"bad key", env("bad_key", "x"), QStringLiteral("Linear 不認得現在這把金鑰了，換一把就好。")},
        {"other error", env("busy", "忙"), QStringLiteral("現在讀不到團隊，等一下再打開一次。")},
        {"no result", QJsonObject{{QStringLiteral("status"), 200}, {QStringLiteral("json"), QJsonObject{{QStringLiteral("ok"), true}}}},
         QStringLiteral("現在讀不到團隊，等一下再打開一次。")},
    };
    for (const Case &c : teams) {
        SCOPED_TRACE(c.name);
        rig.standin.setKnobs(QJsonObject{{QStringLiteral("replies"), QJsonObject{{QStringLiteral("/desk/linear/teams"), c.reply}}}});
        m.openLinearTeams();
        EXPECT_FALSE(m.linearTeams());
        EXPECT_FALSE(m.linearWrong());
        ASSERT_TRUE(rig.settle());
        EXPECT_EQ(m.linearWrong(), c.want);
        EXPECT_FALSE(m.linearTeams());
    }
    // A key refused with another code shows the service's message.
    rig.standin.setKnobs(QJsonObject{{QStringLiteral("replies"), QJsonObject{{QStringLiteral("/desk/linear/link"), env("limit", "太多次了")}}}});
    m.linkLinear(QStringLiteral("lin_api_x"));
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(m.linearWrong(), QStringLiteral("太多次了"));
}

namespace {

// The stand-in's answer to each tool's try: "ok", "fail", or "held" until changed.
void tries(ModelRig &rig, std::initializer_list<std::pair<const char *, const char *>> outcomes) {
    QJsonObject ai;
    for (const auto &[vendor, outcome] : outcomes)
        ai.insert(QLatin1String(vendor), QJsonObject{{QStringLiteral("outcome"), QLatin1String(outcome)}});
    rig.standin.setKnobs(QJsonObject{{QStringLiteral("ai"), ai}});
}

}  // namespace

TEST(ModelActions, TryAIMarksToolsInTheOrderTheyAnswer) {
    Started rig;
    Model &m = *rig.model;
    tries(rig, {{"claude", "held"}, {"codex", "fail"}, {"grok", "held"}});
    std::vector<Vendor> marked;
    QObject::connect(&m, &Model::justAnsweredChanged, [&] {
        for (const Vendor &v : m.justAnswered())
            if (std::find(marked.begin(), marked.end(), v) == marked.end()) marked.push_back(v);
    });
    m.setSheet(Sheet::aiFail(Vendor::codex()));
    m.tryAI({Vendor::grok(), Vendor::codex(), Vendor::claude(), Vendor::antigravity()});
    EXPECT_FALSE(m.sheet());
    EXPECT_TRUE(m.trying());
    // antigravity and codex answer at once (the log notes a try when it is answered), and
    // nothing is marked before the early poll, 0.3 s in.
    ASSERT_TRUE(kd::waitUntil([&] { return rig.actions().size() == 2 && rig.standin.heldTries().size() == 2; }));
    EXPECT_TRUE(marked.empty());
    rig.clock.advance(300ms);
    ASSERT_TRUE(kd::waitUntil([&] { return marked.size() == 1; }));
    tries(rig, {{"claude", "ok"}, {"codex", "fail"}, {"grok", "held"}});
    ASSERT_TRUE(kd::waitUntil([&] { return marked.size() == 2; }));
    EXPECT_TRUE(m.trying());
    tries(rig, {{"claude", "ok"}, {"codex", "fail"}, {"grok", "ok"}});
    ASSERT_TRUE(rig.settle());
    EXPECT_FALSE(m.trying());
    EXPECT_EQ(marked, (std::vector<Vendor>{Vendor::antigravity(), Vendor::claude(), Vendor::grok()}));
    int tries = 0;
    for (const auto &[path, t] : rig.sent)
        if (path == QStringLiteral("ai/try")) {
            ++tries;
            EXPECT_EQ(t, 120s);
        }
    EXPECT_EQ(tries, 4);
    QStringList vendors;
    for (const auto &a : rig.actions()) vendors << a.value(QStringLiteral("body")).toObject().value(QStringLiteral("vendor")).toString();
    vendors.sort();
    EXPECT_EQ(vendors, (QStringList{"antigravity", "claude", "codex", "grok"}));

    // A card other than aiFail stays; an empty list still polls twice and sends nothing.
    rig.standin.clearLog();
    m.setSheet(Sheet::linearTeams());
    m.tryAI({});
    rig.clock.advance(300ms);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(m.sheet(), Sheet::linearTeams());
    EXPECT_TRUE(rig.actions().isEmpty());
    EXPECT_EQ(rig.standin.requests().size(), 2);
}

// Two answers that reach the hub while its main thread is busy land in one turn of the
// event loop: the check takes both, once each, and goes on to the third.
TEST(ModelActions, TryAITakesAnswersThatLandInOneTurn) {
    Started rig;
    Model &m = *rig.model;
    tries(rig, {{"claude", "held"}, {"codex", "held"}, {"grok", "held"}});
    m.tryAI({Vendor::claude(), Vendor::codex(), Vendor::grok()});
    ASSERT_TRUE(kd::waitUntil([&] { return rig.standin.heldTries().size() == 3; }));
    rig.clock.advance(300ms);
    ASSERT_TRUE(kd::waitUntil([&] { return rig.standin.requests().size() == 1; }));  // the early poll
    QCoreApplication::processEvents();

    tries(rig, {{"claude", "ok"}, {"codex", "fail"}, {"grok", "held"}});
    // Busy: no event is handled until both answers are out and have had time to arrive.
    const auto answered = [&] { return rig.actions().size(); };
    for (int i = 0; i < 1000 && answered() < 2; ++i) QThread::msleep(10);
    ASSERT_EQ(answered(), 2);
    QThread::msleep(300);
    QCoreApplication::processEvents();
    ASSERT_TRUE(kd::waitUntil([&] { return m.justAnswered().contains(Vendor::claude()); }));
    EXPECT_TRUE(m.trying());

    tries(rig, {{"claude", "ok"}, {"codex", "fail"}, {"grok", "ok"}});
    ASSERT_TRUE(rig.settle());
    EXPECT_FALSE(m.trying());
    EXPECT_EQ(m.justAnswered(), (Model::Vendors{Vendor::claude(), Vendor::grok()}));
}

// The methods that close the open card may be handed that card's own payload.
TEST(ModelActions, ACardsOwnPayloadOutlivesClosingTheCard) {
    Started rig;
    Model &m = *rig.model;
    const QString dir = rig.home.path(QStringLiteral("work/a folder with a long enough name"));
    QDir().mkpath(dir + QStringLiteral("/.git"));
    // The card holds the only copy of its text, so closing the card frees it.
    const auto own = [](const QString &s) { return QString::fromUtf8(s.toUtf8()); };
    Look look;
    look.path = own(dir);
    look.name = QStringLiteral("a folder with a long enough name");
    look.place = QStringLiteral("work");
    look.history = true;
    m.setSheet(Sheet::folder(look));
    look.path = dir;
    m.inspect(m.sheet()->look()->path);
    rig.expectSent("project/look", {{"path", dir}}, 300s);
    EXPECT_EQ(m.sheet(), Sheet::add(look)) << "the folder came back as a card to add";

    // The closed card's place may hold the next card at once (a view that shows the next
    // waiting card as soon as one closes): the link is still that of the tool handed in.
    m.setSheet(Sheet::aiMissing(Vendor::codex()));
    const auto next = QObject::connect(&m, &Model::sheetChanged, [&] {
        if (!m.sheet()) m.setSheet(Sheet::aiMissing(Vendor::grok()));
    });
    m.installAI(*m.sheet()->vendor());
    QObject::disconnect(next);
    EXPECT_EQ(m.sheet(), Sheet::aiMissing(Vendor::grok()));
    ASSERT_FALSE(rig.desktop.world().workspaceCalls.empty());
    EXPECT_EQ(rig.desktop.world().workspaceCalls.back().target, VendorLinks().download(Vendor::codex()).toString());
}

TEST(ModelActions, InstallRunsTheScriptOnceAndANeedsNodeLeavesTheLink) {
    Started rig;
    Model &m = *rig.model;
    rig.standin.stop();
    QFile::remove(rig.standin.controlPath());
    rig.look();
    ASSERT_EQ(m.link(), Model::Link::missing);
    m.install(false);
    m.install(false);
    EXPECT_TRUE(m.installing());
    ASSERT_TRUE(kd::waitUntil([&] { return rig.setupRuns() == 1; }));
    rig.releaseSetup(3);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.setupRuns(), 1);
    EXPECT_FALSE(m.installing());
    EXPECT_EQ(m.installProblem(), Service::SetupResult::needsNode());
    EXPECT_EQ(m.link(), Model::Link::missing);
}

TEST(ModelActions, ServiceControlSetsTheLinkAtOnce) {
    Started rig;
    Model &m = *rig.model;
    rig.look();
    ASSERT_EQ(m.link(), Model::Link::on);
    ASSERT_TRUE(m.s());
    rig.setLoaded(true);
    m.restart();
    EXPECT_EQ(m.link(), Model::Link::starting);
    EXPECT_FALSE(m.s());
    ASSERT_TRUE(rig.settle());
    rig.look();
    ASSERT_TRUE(m.s());
    m.stopService();
    EXPECT_EQ(m.link(), Model::Link::off);
    EXPECT_FALSE(m.s());
    ASSERT_TRUE(rig.settle());
    QFile log(rig.home.path(QStringLiteral("launchctl.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString calls = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(calls.contains(QStringLiteral("bootout gui/")));
    EXPECT_TRUE(calls.contains(QStringLiteral("kickstart -k gui/")));
    // The log is not there yet.
    m.openLog();
    EXPECT_EQ(m.toast(), QStringLiteral("還沒有記錄檔"));
}

TEST(ModelActions, TakeOverThatCannotResetSaysSoAndPollsAgain) {
    Started rig;
    Model &m = *rig.model;
    // No agent file, so the reset command cannot be found.
    m.takeOver();
    EXPECT_EQ(m.link(), Model::Link::starting);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(m.toast(), QStringLiteral("沒有成功，再試一次"));
    EXPECT_EQ(m.link(), Model::Link::on);
}

TEST(ModelActions, TheLogAndThePrivacyPanesOpenThroughTheWorkspace) {
    Started rig;
    Model &m = *rig.model;
    sim::SimWorld &world = rig.desktop.world();
    const QString log = Places::logs() + QStringLiteral("/KelpDrum Hub/hub.log");
    QDir().mkpath(QFileInfo(log).absolutePath());
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    m.openLog();
    EXPECT_EQ(m.toast(), QString());
    ASSERT_FALSE(world.workspaceCalls.empty());
    EXPECT_EQ(world.workspaceCalls.back(), (sim::WorkspaceCall{QStringLiteral("openFile"), log, {}}));

    // Asking for a permission shows its change at once, then opens its pane.
    world.screenRecording = false;
    world.accessibility = false;
    world.grantOnRequest = true;
    WindowBridge &bridge = m.windowBridge();
    bridge.pollPermissionsAndSync();
    ASSERT_FALSE(bridge.screenRecording());
    m.openScreenRecordingSettings();
    EXPECT_EQ(world.screenRecordingRequests, 1);
    EXPECT_TRUE(bridge.screenRecording());
    EXPECT_EQ(world.workspaceCalls.back().target,
              QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"));
    m.openAccessibilitySettings();
    EXPECT_EQ(world.accessibilityRequests, 1);
    EXPECT_TRUE(bridge.accessibility());
    EXPECT_EQ(world.workspaceCalls.back().target,
              QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));
}

// A download page or a login in the terminal each start a watcher that asks the service to
// look again every 10 s, 30 times, beside any other watcher.
TEST(ModelActions, DownloadsAndLoginsWatchForTheChange) {
    Started rig;
    Model &m = *rig.model;
    auto refreshes = [&] {
        int n = 0;
        for (const QJsonObject &a : rig.actions()) {
            if (a.value(QStringLiteral("path")).toString() != QStringLiteral("/desk/refresh")) continue;
            EXPECT_EQ(a.value(QStringLiteral("body")).toObject(), QJsonObject{});
            ++n;
        }
        return n;
    };
    m.setSheet(Sheet::aiMissing(Vendor::grok()));
    m.installAI(Vendor::grok());
    EXPECT_FALSE(m.sheet());
    const auto &calls = rig.desktop.world().workspaceCalls;
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, QStringLiteral("openUrl"));
    EXPECT_EQ(calls[0].target, VendorLinks().download(Vendor::grok()).toString());

    m.setSheet(Sheet::aiLogin(Vendor::claude()));
    m.runInTerminal(QStringLiteral("claude login"));
    EXPECT_FALSE(m.sheet());
    EXPECT_EQ(rig.terminal.opened.size(), 1);

    for (int pass = 1; pass <= 30; ++pass) {
        ASSERT_TRUE(kd::waitUntil([&] { return rig.clock.sleepers() == 2; })) << pass;
        EXPECT_EQ(refreshes(), 2 * (pass - 1));
        rig.clock.advance(10s);
        ASSERT_TRUE(kd::waitUntil([&] { return refreshes() == 2 * pass; })) << pass;
    }
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(refreshes(), 60);
    EXPECT_EQ(rig.clock.sleepers(), 0);
    for (const auto &[path, t] : rig.sent)
        if (path == QStringLiteral("refresh")) {
            EXPECT_EQ(t, 60s);
        }
}

// Quitting ends the window session once, with "app_shutdown", also when the socket closes
// only afterwards.
TEST(ModelActions, ShutdownEndsTheSessionOnce) {
    ModelRig rig;
    Model &m = rig.make();
    // A service port that takes the connection and never answers it: the socket stays open
    // until the shutdown closes it.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QDir().mkpath(rig.dataDir);
    QFile control(rig.standin.controlPath());
    ASSERT_TRUE(control.open(QIODevice::WriteOnly));
    control.write(QJsonDocument(QJsonObject{{QStringLiteral("port"), int(silent.serverPort())},
                                            {QStringLiteral("token"), QStringLiteral("t0k")}})
                      .toJson());
    control.close();
    control.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    std::vector<QString> restored;
    WindowBridge &bridge = m.windowBridge();
    bridge.controller().onServerFrame = [&](const WindowServerFrame &f) {
        if (f.type == QStringLiteral("restored")) restored.push_back(*f.reason);
    };
    bridge.start();
    ASSERT_TRUE(kd::waitUntil([&] { return silent.hasPendingConnections(); }));
    bridge.shutdown();
    EXPECT_FALSE(bridge.looping());
    ASSERT_TRUE(kd::waitUntil([&] { return !bridge.findChild<QWebSocket *>(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(restored, (std::vector<QString>{QStringLiteral("app_shutdown")}));
    bridge.controller().onServerFrame = nullptr;
}
