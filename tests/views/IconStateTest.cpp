// The menu-bar icon's state from the Model: the rule table, and the Model it is read from.

#include "base/WaitFor.h"
#include "core/Model.h"
#include "core/Service.h"
#include "testkit/ModelRig.h"
#include "testkit/TempHome.h"
#include "views/IconState.h"
#include "views/Ink.h"
#include "bridge/WindowBridge.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace kd;
using L = Model::Link;

TEST(IconState, RuleTable) {
    struct Row {
        L link;
        bool phone, need, runs;
        IconState want;
    };
    const Row rows[] = {
        // Everything at once while on: the phone wins, then the need, then the work.
        {L::on, true, true, true, IconState::phoneUsing},
        {L::on, false, true, true, IconState::need},
        {L::on, false, false, true, IconState::working},
        {L::on, false, false, false, IconState::idle},
        {L::on, true, false, false, IconState::phoneUsing},
        // The link decides before anything else.
        {L::looking, true, true, true, IconState::starting},
        {L::starting, true, true, true, IconState::starting},
        {L::off, true, true, true, IconState::off},
        {L::off, false, false, false, IconState::off},
        {L::missing, true, false, true, IconState::need},
        {L::old, false, false, false, IconState::need},
        {L::otherApp, true, true, true, IconState::need},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(iconState(r.link, r.phone, r.need, r.runs), r.want)
            << int(r.link) << " phone " << r.phone << " need " << r.need << " runs " << r.runs;
    }
}

// The dot of each state; the icon drawn with it is checked pixel by pixel in MenuIconTest.
TEST(IconState, Dots) {
    EXPECT_FALSE(dot(IconState::idle).has_value());
    EXPECT_FALSE(dot(IconState::off).has_value());
    EXPECT_EQ(dot(IconState::working), Ink::mint());
    EXPECT_EQ(dot(IconState::phoneUsing), QColor(29, 134, 240));
    EXPECT_EQ(dot(IconState::need), Ink::amber());
    const QColor starting = *dot(IconState::starting);
    EXPECT_EQ(starting.rgb(), QColor(Qt::white).rgb());
    EXPECT_NEAR(starting.alphaF(), 0.6, 1e-6);
}

namespace {

QJsonObject snapshot(bool runs, bool need, bool phone) {
    QJsonObject s{
        {QStringLiteral("app"), QStringLiteral("known")}, {QStringLiteral("version"), QStringLiteral("1")},
        {QStringLiteral("name"), QStringLiteral("desk")}, {QStringLiteral("asleep"), false},
        {QStringLiteral("awake"), true}, {QStringLiteral("projects"), QJsonArray{}},
        {QStringLiteral("recents"), QJsonArray{}}, {QStringLiteral("ais"), QJsonArray{}},
        {QStringLiteral("github"), QJsonObject{{QStringLiteral("installed"), true}, {QStringLiteral("state"), QStringLiteral("in")}}},
        {QStringLiteral("linear"), QJsonObject{{QStringLiteral("connected"), false}}},
        {QStringLiteral("phones"), QJsonArray{}},
        {QStringLiteral("relay"), QJsonObject{{QStringLiteral("set"), false}, {QStringLiteral("connected"), false}}},
        {QStringLiteral("lan"), true},
    };
    QJsonArray list;
    if (runs)
        list.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("r1")}, {QStringLiteral("vendor"), QStringLiteral("claude")},
                                {QStringLiteral("title"), QStringLiteral("修好登入頁")}, {QStringLiteral("reviewing"), false},
                                {QStringLiteral("startedAt"), 1.0}});
    s.insert(QStringLiteral("runs"), list);
    if (need)
        s.insert(QStringLiteral("need"), QJsonObject{{QStringLiteral("kind"), QStringLiteral("github")},
                                                      {QStringLiteral("id"), QStringLiteral("gh")},
                                                      {QStringLiteral("waiting"), 0}});
    QJsonArray phones;
    if (phone)
        phones.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("p1")}, {QStringLiteral("name"), QStringLiteral("小明的 iPhone")},
                                  {QStringLiteral("connectedAt"), 1.0}});
    s.insert(QStringLiteral("macWindows"), QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("hiddenApps"), QJsonArray{}},
                                                       {QStringLiteral("bridgeConnected"), true},
                                                       {QStringLiteral("activePhones"), phones}});
    return s;
}

}  // namespace

// What the icon reads comes from the Model: its link, its need, its snapshot's runs and
// whether a phone uses the windows (here, as the snapshot reports it).
TEST(IconState, FromTheModel) {
    struct Row {
        const char *name;
        bool runs, need, phone;
        IconState want;
    };
    const Row rows[] = {
        {"nothing going on", false, false, false, IconState::idle},
        {"work running", true, false, false, IconState::working},
        {"a waiting step", true, true, false, IconState::need},
        {"a phone using the windows", true, true, true, IconState::phoneUsing},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        test::ModelRig rig;
        rig.make();
        rig.serve(snapshot(row.runs, row.need, row.phone));
        ASSERT_EQ(rig.model->link(), L::on);
        EXPECT_EQ(iconState(*rig.model), row.want);
    }
}

TEST(IconState, AModelWithoutAServiceIsStarting) {
    test::TempHome home;
    ManualClock clock;
    ModelPlatform p;
    p.clock = &clock;
    Model m(Service(QStringLiteral("net.kelpdrum.test"), home.path(QStringLiteral("data/hub"))), nullptr, p);
    EXPECT_EQ(m.link(), L::looking);
    EXPECT_EQ(iconState(m), IconState::starting);
    EXPECT_NEAR(dot(iconState(m))->alphaF(), 0.6, 1e-6);
    m.windowBridge().shutdown();
}
