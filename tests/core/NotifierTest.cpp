// The "need" notification: its words, its replacement, the tells switch, and a tap's
// destination.

#include "base/Json.h"
#include "core/Notifier.h"
#include "platform/sim/RecordingNotifications.h"
#include "testkit/DeskStateFixture.h"
#include "testkit/TempHome.h"
#include "testkit/ModelRig.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace kd;

namespace {
using test::deskStateFixture;
DeskState state(const std::function<void(QJsonObject &)> &edit = {}) {
    QJsonObject o = deskStateFixture();
    if (edit) edit(o);
    return json::decode<DeskState>(o);
}
// Sets one field of the fixture's entry for a tool.
std::function<void(QJsonObject &)> ai(const QString &vendor, const QString &key, const QJsonValue &value) {
    return [=](QJsonObject &o) {
        QJsonArray ais = o.value(QStringLiteral("ais")).toArray();
        for (qsizetype i = 0; i < ais.size(); ++i) {
            QJsonObject a = ais.at(i).toObject();
            if (a.value(QStringLiteral("vendor")).toString() != vendor) continue;
            if (value.isUndefined()) a.remove(key);
            else a.insert(key, value);
            ais.replace(i, a);
        }
        o.insert(QStringLiteral("ais"), ais);
    };
}
DeskState::Need need(const char *kind, const char *id, qint64 waiting) { return {QLatin1String(kind), QLatin1String(id), waiting}; }
}  // namespace

TEST(Notifier, Texts) {
    using T = std::optional<Notifier::Text>;
    const QString body3 = QStringLiteral("有 3 件事停在這裡，點一下去處理");
    struct Case {
        const char *what;
        DeskState::Need need;
        DeskState snapshot;
        T expected;
    } cases[] = {
        {"project posts nothing", need("project", "/x", 5), state(), std::nullopt},
        {"unknown kind posts nothing", need("later", "x", 5), state(), std::nullopt},
        {"github whatever waiting says", need("github", "github", 0), state(),
         Notifier::Text{QStringLiteral("GitHub 登入過期了"), QStringLiteral("PR 先沒人顧，點一下去處理")}},
        {"ai with nothing waiting", need("ai", "codex", 0), state(), std::nullopt},
        {"ai of another name, even when listed", need("ai", "aider", 3), state(), std::nullopt},
        {"ai named but not in the snapshot", need("ai", "codex", 3),
         state([](QJsonObject &o) { o.insert(QStringLiteral("ais"), QJsonArray{}); }), std::nullopt},
        {"codex failing", need("ai", "codex", 3), state(), Notifier::Text{QStringLiteral("Codex 沒有回話"), body3}},
        {"grok waiting for a login", need("ai", "grok", 3), state(), Notifier::Text{QStringLiteral("Grok 要重新登入"), body3}},
        {"antigravity failing for a login", need("ai", "antigravity", 3),
         state(ai(QStringLiteral("antigravity"), QStringLiteral("why"), QStringLiteral("login"))),
         Notifier::Text{QStringLiteral("Gemini 要重新登入"), body3}},
        {"antigravity failing for no reason", need("ai", "antigravity", 3),
         state(ai(QStringLiteral("antigravity"), QStringLiteral("why"), QJsonValue::Undefined)),
         Notifier::Text{QStringLiteral("Gemini 沒有回話"), body3}},
        {"raw names are exact", need("ai", "Codex", 3), state(), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Notifier::text(c.need, c.snapshot), c.expected);
    }
}

TEST(Notifier, OneNotificationCarriesTheNeedsId) {
    sim::RecordingNotifications centre;
    Notifier::tell(centre, need("ai", "codex", 2), state());
    Notifier::tell(centre, need("github", "github", 1), state());
    Notifier::tell(centre, need("project", "/x", 1), state());
    ASSERT_EQ(centre.posts().size(), 2u);
    ASSERT_EQ(centre.shown().size(), 1u);
    const auto &shown = centre.shown().at(QStringLiteral("need"));
    EXPECT_EQ(shown.title, QStringLiteral("GitHub 登入過期了"));
    EXPECT_EQ(shown.userInfo, (QVariantMap{{QStringLiteral("id"), QStringLiteral("github")}}));
    Notifier::ask(centre);
    EXPECT_EQ(centre.permissionRequests(), 1);
}

TEST(Notifier, ATapOpensTheConnectionsPageWithTheRightCard) {
    test::ModelRig rig;
    Model &m = rig.make();
    ASSERT_TRUE(rig.standin.start()) << qPrintable(rig.standin.output());
    QJsonObject s = deskStateFixture();
    s.insert(QStringLiteral("app"), QStringLiteral("known"));
    rig.serveState(s);
    rig.look();
    ASSERT_TRUE(m.s());

    struct Case {
        QVariant id;
        std::optional<Sheet> sheet;
    } cases[] = {
        {QStringLiteral("grok"), Sheet::aiLogin(Vendor::grok())},      // state login
        {QStringLiteral("codex"), Sheet::aiFail(Vendor::codex())},     // state fail
        {QStringLiteral("claude"), Sheet::aiFail(Vendor::claude())},   // state ok: still the failure card
        {QStringLiteral("github"), Sheet::githubOut()},
        {QStringLiteral("/some/project"), Sheet::general()},           // leaves the open card alone
        {QVariant(7), Sheet::general()},                               // not a string: as an empty id
        {QVariant(), Sheet::general()},                                // no id at all
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id.toString().toStdString());
        m.setTab(Tab::projects);
        m.setSheet(Sheet::general());
        Notifications::UserInfo info;
        if (c.id.isValid()) info.insert(QStringLiteral("id"), c.id);
        Notifier::open(m, info);
        EXPECT_EQ(m.tab(), Tab::connect);
        EXPECT_EQ(m.sheet(), c.sheet);
    }
}

TEST(Notifier, TheNeedHookFollowsTellsAtThatMoment) {
    test::ModelRig rig;
    Model &m = rig.make();
    sim::RecordingNotifications centre;
    int shownWindow = 0;
    Notifier::install(m, centre, [&] { ++shownWindow; });
    ASSERT_TRUE(rig.standin.start()) << qPrintable(rig.standin.output());
    QJsonObject s = deskStateFixture();
    s.insert(QStringLiteral("app"), QStringLiteral("known"));
    const auto serveNeed = [&](int waiting) {
        s.insert(QStringLiteral("need"), QJsonObject{{QStringLiteral("kind"), QStringLiteral("ai")},
                                                     {QStringLiteral("id"), QStringLiteral("codex")},
                                                     {QStringLiteral("waiting"), waiting}});
        rig.serveState(s);
        rig.look();
    };

    m.setTells(false);
    serveNeed(1);
    EXPECT_TRUE(centre.posts().empty());
    m.setTells(true);
    rig.look();  // the same need again: the hook does not run
    EXPECT_TRUE(centre.posts().empty());
    serveNeed(2);
    ASSERT_EQ(centre.posts().size(), 1u);
    EXPECT_EQ(centre.posts().back().body, QStringLiteral("有 2 件事停在這裡，點一下去處理"));

    centre.tap(centre.posts().back().userInfo);
    EXPECT_EQ(m.tab(), Tab::connect);
    EXPECT_EQ(m.sheet(), Sheet::aiFail(Vendor::codex()));
    EXPECT_EQ(shownWindow, 1);
}
