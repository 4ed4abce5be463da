// The poll: the link state machine, enrolment, new phones and needs, and the poll loop's
// pauses, against a kd-standin process and a manual clock.

#include "base/WaitFor.h"
#include "testkit/ModelRig.h"
#include "bridge/WindowBridge.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace kd;
using namespace std::chrono_literals;
using test::ModelRig;

namespace {

QJsonObject phone(const char *id, const char *name) {
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("pairedAt"), 1.0},
                       {QStringLiteral("push"), true}, {QStringLiteral("online"), true}};
}

QJsonObject need(const char *kind, const char *id, int waiting) {
    return QJsonObject{{QStringLiteral("kind"), kind}, {QStringLiteral("id"), id}, {QStringLiteral("waiting"), waiting}};
}

}  // namespace

// One row: the conditions of a poll and what it leaves behind. A row with a reply runs the
// stand-in; without one the service is not running (no control file: "off"). `primeMs`
// runs a first failing poll that long before the poll checked.
TEST(ModelLink, StateMachineTable) {
    enum class Reply { none, known, other, old };
    struct Row {
        const char *name;
        Reply reply;
        bool installing, plist, loaded;
        std::optional<int> primeMs;
        Model::Link want;
        bool wantSnapshot;
    };
    const Row rows[] = {
        {"snapshot", Reply::known, false, false, false, {}, Model::Link::on, true},
        {"other app", Reply::other, false, false, false, {}, Model::Link::otherApp, true},
        {"old keeps the snapshot", Reply::old, false, false, false, {}, Model::Link::old, true},
        {"failure while installing", Reply::none, true, true, false, {}, Model::Link::starting, false},
        {"failure, no agent file", Reply::none, false, false, true, {}, Model::Link::missing, false},
        {"failure, agent not loaded", Reply::none, false, true, false, {}, Model::Link::off, false},
        {"failure, loaded, first poll", Reply::none, false, true, true, {}, Model::Link::starting, false},
        {"failure, loaded, 29.9 s", Reply::none, false, true, true, 29'900, Model::Link::starting, false},
        {"failure, loaded, 30 s", Reply::none, false, true, true, 30'000, Model::Link::off, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ModelRig rig;
        Model &m = rig.make();
        rig.setPlist(row.plist);
        rig.setLoaded(row.loaded);
        if (row.reply != Reply::none) {
            ASSERT_TRUE(rig.standin.start()) << qPrintable(rig.standin.output());
            if (row.reply == Reply::old) {
                rig.serveState(ModelRig::snapshot());
                rig.look();
                ASSERT_TRUE(m.s());
                rig.standin.setKnobs(QJsonObject{{QStringLiteral("old"), true}});
            } else {
                rig.serveState(ModelRig::snapshot(row.reply == Reply::other ? QStringLiteral("other") : QStringLiteral("known")));
            }
        }
        if (row.installing) {
            m.install(false);
            ASSERT_TRUE(m.installing());
        }
        if (row.primeMs) {
            rig.look();
            EXPECT_EQ(m.link(), Model::Link::starting);
            rig.clock.advance(std::chrono::milliseconds(*row.primeMs));
        }
        rig.look();
        EXPECT_EQ(m.link(), row.want);
        EXPECT_EQ(m.s().has_value(), row.wantSnapshot);
    }
}

TEST(ModelLink, AGoodPollOrAnUnloadedAgentRestartsTheStartingWindow) {
    ModelRig rig;
    Model &m = rig.make();
    rig.setPlist(true);
    rig.setLoaded(true);
    rig.look();
    rig.clock.advance(20s);
    ASSERT_TRUE(rig.standin.start());
    rig.look();
    EXPECT_EQ(m.link(), Model::Link::on);
    rig.standin.stop();
    QFile::remove(rig.standin.controlPath());
    rig.clock.advance(20s);
    rig.look();  // 40 s after the first failure, but the window began again
    EXPECT_EQ(m.link(), Model::Link::starting);
    rig.setLoaded(false);
    rig.look();
    EXPECT_EQ(m.link(), Model::Link::off);
    rig.setLoaded(true);
    rig.clock.advance(40s);
    rig.look();
    EXPECT_EQ(m.link(), Model::Link::starting);
}

TEST(ModelLink, EnrolsANewAppOnceAndReadsAgain) {
    ModelRig rig;
    Model &m = rig.make();
    ASSERT_TRUE(rig.standin.start());
    rig.look();
    EXPECT_EQ(m.link(), Model::Link::on);
    ASSERT_TRUE(m.s());
    EXPECT_EQ(m.s()->app, QStringLiteral("known"));
    QStringList paths;
    for (const auto &r : rig.standin.requests()) paths << r.value(QStringLiteral("path")).toString();
    EXPECT_EQ(paths, (QStringList{"/desk/state", "/desk/enroll", "/desk/state"}));

    // A service that still says "new" after the enrolment: the link is on, and no second
    // enrolment happens in the same poll.
    rig.standin.clearLog();
    rig.serveState(ModelRig::snapshot(QStringLiteral("new")));
    rig.look();
    EXPECT_EQ(m.link(), Model::Link::on);
    paths.clear();
    for (const auto &r : rig.standin.requests()) paths << r.value(QStringLiteral("path")).toString();
    EXPECT_EQ(paths, (QStringList{"/desk/state", "/desk/enroll", "/desk/state"}));
}

TEST(ModelLink, NewPhonesAndNeeds) {
    ModelRig rig;
    Model &m = rig.make();
    ASSERT_TRUE(rig.standin.start());
    std::vector<DeskState::Need> hooked;
    m.setOnNeed([&](const DeskState::Need &n, const DeskState &) { hooked.push_back(n); });
    auto serve = [&](QJsonArray phones, std::optional<QJsonObject> nd) {
        QJsonObject s = ModelRig::snapshot();
        s.insert(QStringLiteral("phones"), phones);
        if (nd) s.insert(QStringLiteral("need"), *nd);
        rig.serveState(s);
        rig.look();
    };

    // The first poll: phones but nothing to compare with, so no pairing change; the need
    // is new.
    m.setSheet(Sheet::pair());
    m.setCode(PairCode{QStringLiteral("kd://pair/1"), 1.0});
    serve({phone("a", "Ann")}, need("ai", "codex", 1));
    EXPECT_EQ(m.sheet(), Sheet::pair());
    EXPECT_TRUE(m.code());
    ASSERT_EQ(hooked.size(), 1u);

    // Two new phones: the first in list order names the card; the code goes.
    serve({phone("a", "Ann"), phone("b", "Bo"), phone("c", "Cy")}, need("ai", "codex", 1));
    EXPECT_EQ(m.sheet(), Sheet::paired(QStringLiteral("Bo")));
    EXPECT_FALSE(m.code());
    EXPECT_EQ(hooked.size(), 1u);  // an unchanged need calls nothing

    // A new phone under another card: the card stays, the code still goes.
    m.setSheet(Sheet::general());
    m.setCode(PairCode{QStringLiteral("kd://pair/2"), 1.0});
    serve({phone("a", "Ann"), phone("d", "Di")}, need("ai", "codex", 2));
    EXPECT_EQ(m.sheet(), Sheet::general());
    EXPECT_FALSE(m.code());
    ASSERT_EQ(hooked.size(), 2u);  // waiting + 1
    EXPECT_EQ(hooked.back().waiting, 2);

    // "old" keeps the snapshot; the need reads as none while the link is not on.
    rig.standin.setKnobs(QJsonObject{{QStringLiteral("old"), true}});
    rig.look();
    EXPECT_EQ(m.link(), Model::Link::old);
    ASSERT_TRUE(m.s());
    EXPECT_EQ(m.s()->phones.size(), 2u);
    EXPECT_FALSE(m.need());

    // After a failed poll the same need counts as new again.
    rig.standin.stop();
    QFile::remove(rig.standin.controlPath());
    rig.look();
    EXPECT_FALSE(m.s());
    ASSERT_TRUE(rig.standin.start());
    serve({phone("a", "Ann"), phone("d", "Di")}, need("ai", "codex", 2));
    EXPECT_EQ(hooked.size(), 3u);
    EXPECT_EQ(m.sheet(), Sheet::general());
    ASSERT_TRUE(m.need());
    EXPECT_EQ(m.need()->id, QStringLiteral("codex"));
}

TEST(ModelLink, PollsEvery2sWhileSeenOrNotOnAndEvery8sOtherwise) {
    ModelRig rig;
    Model &m = rig.make();
    ASSERT_TRUE(rig.standin.start());
    auto pauses = [&] {
        // The poll loop's pauses: the window bridge's 3 s pause, 15 s handshake limit and 1 s
        // look at its sends left out.
        std::vector<qint64> out;
        for (auto d : rig.clock.requested())
            if (d.count() != 3000 && d.count() != 15000 && d.count() != 1000) out.push_back(d.count());
        return out;
    };
    auto polls = [&] {
        int n = 0;
        for (const auto &r : rig.standin.requests())
            if (r.value(QStringLiteral("path")).toString() == QStringLiteral("/desk/state")) ++n;
        return n;
    };
    m.begin();
    ASSERT_TRUE(kd::waitUntil([&] { return pauses().size() == 1; }));
    EXPECT_EQ(m.link(), Model::Link::on);
    EXPECT_EQ(pauses().back(), 8000);
    EXPECT_TRUE(m.startsWithMac());

    // Coming on screen polls at once, and the next pause is short.
    const int before = polls();
    m.shown(true);
    ASSERT_TRUE(kd::waitUntil([&] { return polls() == before + 1 && m.tasksInFlight() == 1; }));
    rig.clock.advance(8000ms);
    ASSERT_TRUE(kd::waitUntil([&] { return pauses().size() == 2; }));
    EXPECT_EQ(pauses().back(), 2000);

    // Nobody looks but the link is not on: still 2 s.
    m.shown(false);
    rig.standin.setKnobs(QJsonObject{{QStringLiteral("old"), true}});
    rig.clock.advance(2000ms);
    ASSERT_TRUE(kd::waitUntil([&] { return pauses().size() == 3; }));
    EXPECT_EQ(m.link(), Model::Link::old);
    EXPECT_EQ(pauses().back(), 2000);
    EXPECT_TRUE(rig.net.started());
    EXPECT_TRUE(m.windowBridge().looping());
}

// A poll that brings the same snapshot changes nothing the views draw: only the clock.
TEST(ModelLink, AnUnchangedPollNotifiesOnlyTheClock) {
    ModelRig rig;
    Model &m = rig.make();
    QJsonObject snap = ModelRig::snapshot();
    snap.insert(QStringLiteral("phones"), QJsonArray{phone("a", "Ann")});
    snap.insert(QStringLiteral("need"), need("ai", "codex", 1));
    rig.serve(snap);
    ASSERT_EQ(m.link(), Model::Link::on);
    int others = 0, nows = 0;
    for (auto signal : {&Model::sChanged, &Model::linkChanged, &Model::sheetChanged, &Model::codeChanged,
                        &Model::startingSinceChanged, &Model::toastChanged})
        QObject::connect(&m, signal, [&] { ++others; });
    QObject::connect(&m, &Model::nowChanged, [&] { ++nows; });
    int needs = 0;
    m.setOnNeed([&](const DeskState::Need &, const DeskState &) { ++needs; });
    rig.look();
    EXPECT_EQ(others, 0);
    EXPECT_EQ(nows, 0);
    rig.clock.advance(2s);
    rig.look();
    EXPECT_EQ(others, 0);
    EXPECT_EQ(nows, 1);
    EXPECT_EQ(needs, 0);
}
