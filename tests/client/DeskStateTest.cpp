#include "client/DeskState.h"

#include "testkit/DeskStateFixture.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kd;

namespace {

using test::deskStateFixture;
using test::deskStateFixtureBytes;

// Replaces (or, with no value, removes) the value at a dotted path such as "runs.0.project".
QJsonValue edited(const QJsonValue &v, QStringList path, const std::optional<QJsonValue> &to) {
    const QString head = path.takeFirst();
    if (v.isArray()) {
        QJsonArray a = v.toArray();
        const int i = head.toInt();
        if (i < 0 || i >= a.size()) throw std::out_of_range("no such element in the fixture");
        if (path.isEmpty()) {
            if (to) a.replace(i, *to);
            else a.removeAt(i);
        } else {
            a.replace(i, edited(a.at(i), path, to));
        }
        return a;
    }
    QJsonObject o = v.toObject();
    if (path.isEmpty()) {
        if (to) o.insert(head, *to);
        else o.remove(head);
    } else {
        o.insert(head, edited(o.value(head), path, to));
    }
    return o;
}

QJsonValue jsonValue(const char *text) { return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0); }

DeskState decodeEdited(const char *path, const char *value) {
    std::optional<QJsonValue> to;
    if (value) to = jsonValue(value);
    return json::decode<DeskState>(edited(deskStateFixture(), QString::fromLatin1(path).split(QLatin1Char('.')), to));
}

}  // namespace

TEST(DeskState, DecodesTheFullFixture) {
    const DeskState s = json::parse<DeskState>(deskStateFixtureBytes());
    EXPECT_EQ(s.app, "known");
    EXPECT_EQ(s.name, QStringLiteral("小林的 MacBook Pro"));
    EXPECT_TRUE(s.awake);
    EXPECT_TRUE(s.lan);

    ASSERT_EQ(s.runs.size(), 3u);
    EXPECT_EQ(s.runs[0].id, "run-7f3a");
    EXPECT_EQ(s.runs[0].vendor, Vendor::claude());
    EXPECT_EQ(s.runs[0].project, QStringLiteral("kelp-web"));
    EXPECT_TRUE(s.runs[1].reviewing);
    EXPECT_DOUBLE_EQ(s.runs[1].startedAt, 1718005980500.25);
    EXPECT_EQ(s.runs[2].vendor, Vendor::antigravity());
    EXPECT_FALSE(s.runs[2].project);

    ASSERT_EQ(s.projects.size(), 4u);
    EXPECT_EQ(s.projects[0].id(), "/Users/lin/code/kelp-web");
    EXPECT_EQ(s.projects[1].doing, (std::vector<Vendor>{Vendor::codex(), Vendor::grok()}));
    EXPECT_FALSE(s.projects[2].github);  // null
    EXPECT_TRUE(s.projects[2].blocked);
    EXPECT_FALSE(s.projects[3].github);  // absent
    EXPECT_TRUE(s.projects[3].lost);

    ASSERT_EQ(s.recents.size(), 2u);
    EXPECT_EQ(s.recents[1].with, Vendor::other(QStringLiteral("aider")));
    EXPECT_EQ(s.recents[1].id(), "/Users/lin/code/scratch");

    ASSERT_EQ(s.ais.size(), 6u);
    const DeskState::AIState states[] = {DeskState::AIState::ok,    DeskState::AIState::fail,
                                         DeskState::AIState::trying, DeskState::AIState::login,
                                         DeskState::AIState::new_,  DeskState::AIState::missing};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(s.ais[i].state, states[i]) << i;
    EXPECT_EQ(s.ais[1].id(), Vendor::codex());
    EXPECT_EQ(s.ais[1].why, DeskState::Why::quota);
    EXPECT_EQ(s.ais[1].where, QStringLiteral("kelp-pay"));
    EXPECT_FALSE(s.ais[2].answeredAt);
    EXPECT_FALSE(s.ais[3].why);

    EXPECT_EQ(s.github.login, QStringLiteral("lin-kelp"));
    EXPECT_EQ(s.linear.reads, (std::vector<QString>{QStringLiteral("設計"), QStringLiteral("Web")}));
    EXPECT_EQ(s.linear.rules, true);
    EXPECT_FALSE(s.linear.error);

    ASSERT_EQ(s.phones.size(), 2u);
    EXPECT_FALSE(s.phones[1].lastSeenAt);
    EXPECT_TRUE(s.relay.set && s.relay.connected);

    ASSERT_TRUE(s.need);
    EXPECT_EQ(s.need->kind, "ai");
    EXPECT_EQ(s.need->waiting, 2);

    ASSERT_TRUE(s.macWindows);
    EXPECT_EQ(s.macWindows->hiddenApps.size(), 2u);
    ASSERT_EQ(s.macWindows->activePhones.size(), 1u);
    EXPECT_EQ(s.macWindows->activePhones[0].name, QStringLiteral("小林的 iPhone"));
    EXPECT_EQ(s.macWindows->windowCount, 12);
}

// One edit of the fixture each: whether the whole snapshot still decodes.
TEST(DeskState, StrictDecoding) {
    struct Case {
        const char *path;
        const char *value;  // nullptr removes the key
        bool ok;
    } cases[] = {
        // required keys, at the top and in nested records
        {"lan", nullptr, false},
        {"lan", "null", false},
        {"lan", "1", false},
        {"app", "\"\"", true},
        {"runs", "null", false},
        {"runs", "{}", false},
        {"runs", "[]", true},
        {"github", nullptr, false},
        {"relay", "[]", false},
        {"phones.0.push", nullptr, false},
        {"phones.1.pairedAt", "null", false},
        {"macWindows.activePhones.0.connectedAt", nullptr, false},
        {"macWindows.hiddenApps", nullptr, false},
        {"macWindows.hiddenApps.0", "7", false},
        {"projects.1.doing.0", "null", false},
        {"projects.3.doing", "[\"claude\", 1]", false},
        // optional keys: absent or null is none, a mistyped value fails
        {"need", "null", true},
        {"need", nullptr, true},
        {"need", "\"ai\"", false},
        {"macWindows", "null", true},
        {"runs.0.project", "null", true},
        {"runs.0.project", nullptr, true},
        {"runs.0.project", "3", false},
        {"github.login", "false", false},
        {"linear.reads", "null", true},
        {"linear.reads", "[\"a\", null]", false},
        {"linear.rules", "\"yes\"", false},
        {"ais.0.answeredAt", "\"yesterday\"", false},
        {"macWindows.permission", "{}", false},
        // enumerations
        {"ais.0.state", "\"broken\"", false},
        {"ais.0.state", "\"OK\"", false},
        {"ais.0.state", "null", false},
        {"ais.0.state", "1", false},
        {"ais.1.why", "\"bored\"", true},
        {"ais.1.why", "\"\"", true},
        {"ais.1.why", "3", false},
        {"ais.1.why", "[\"quota\"]", false},
        {"ais.1.why", "null", true},
        {"runs.0.vendor", "3", false},
        {"runs.0.vendor", "null", false},
        {"runs.0.vendor", "\"\"", true},
        // numbers: integers must be whole and fit; any number is a time
        {"need.waiting", "2.5", false},
        {"need.waiting", "\"2\"", false},
        {"need.waiting", "2.0", true},
        {"need.waiting", "-1", true},
        {"need.waiting", "1e300", false},
        {"need.waiting", "9223372036854775807", true},
        {"need.waiting", "9223372036854775808", false},
        {"macWindows.windowCount", "1.5", false},
        {"macWindows.windowCount", "null", true},
        {"runs.0.startedAt", "1718003400000", true},
        {"runs.0.startedAt", "1.5e12", true},
        {"runs.0.startedAt", "\"1718003400000\"", false},
        {"pairedAt", "true", true},  // unknown at the top: ignored
        // unknown keys are ignored anywhere
        {"future", "{\"x\": [1, 2]}", true},
        {"runs.0.colour", "\"teal\"", true},
        {"macWindows.extra", "null", true},
    };
    for (const auto &c : cases) {
        bool decoded = true;
        try {
            (void)decodeEdited(c.path, c.value);
        } catch (const DecodeError &) {
            decoded = false;
        }
        EXPECT_EQ(decoded, c.ok) << c.path << " = " << (c.value ? c.value : "(removed)");
    }
}

TEST(DeskState, WhatOptionalsAndEnumsReadAs) {
    EXPECT_FALSE(decodeEdited("need", "null").need);
    EXPECT_FALSE(decodeEdited("need", nullptr).need);
    EXPECT_FALSE(decodeEdited("macWindows", "null").macWindows);
    EXPECT_FALSE(decodeEdited("runs.0.project", "null").runs[0].project);
    EXPECT_EQ(decodeEdited("ais.1.why", "\"bored\"").ais[1].why, DeskState::Why::unknown);
    EXPECT_FALSE(decodeEdited("ais.1.why", "null").ais[1].why);
    EXPECT_EQ(decodeEdited("runs.0.vendor", "\"\"").runs[0].vendor, Vendor::other(QString()));

    const char *whys[] = {"login", "quota", "slow", "network", "denied", "unknown"};
    for (int i = 0; i < 6; ++i) {
        const QByteArray v = QByteArray("\"") + whys[i] + "\"";
        const auto w = decodeEdited("ais.1.why", v.constData()).ais[1].why;
        ASSERT_TRUE(w);
        EXPECT_EQ(static_cast<int>(*w), i);
        EXPECT_EQ(wireName(*w), whys[i]);
    }
    EXPECT_EQ(wireName(DeskState::AIState::new_), "new");
}

TEST(DeskState, NonObjectsFail) {
    for (const char *text : {"[]", "\"state\"", "null", "{", ""}) {
        EXPECT_THROW(json::parse<DeskState>(text), DecodeError) << text;
    }
}

TEST(DeskState, EqualityComparesEveryField) {
    const DeskState a = json::parse<DeskState>(deskStateFixtureBytes());
    EXPECT_EQ(a, json::parse<DeskState>(deskStateFixtureBytes()));

    // Fields the hub itself never reads still tell two snapshots apart.
    struct Case {
        const char *path;
        const char *value;
    } changes[] = {
        {"version", "\"1.8.3\""},
        {"asleep", "true"},
        {"macWindows.bridgeConnected", "false"},
        {"macWindows.windowCount", nullptr},
        {"phones.0.pairedAt", "1717000000001"},
        {"projects.1.doing", "[\"grok\", \"codex\"]"},
        {"ais.1.why", "\"bored\""},
        {"need", nullptr},
        {"linear.reads", "[]"},
        {"recents.1.with", "\"Aider\""},
    };
    for (const auto &c : changes) EXPECT_NE(a, decodeEdited(c.path, c.value)) << c.path;

    // An empty list and no list differ.
    EXPECT_NE(decodeEdited("linear.reads", "[]"), decodeEdited("linear.reads", nullptr));
}

TEST(DeskState, CanonicallyEquivalentTextIsEqualAndKept) {
    const QString composed = QStringLiteral("Caf\u00e9");
    const QString decomposed = QStringLiteral("Cafe\u0301");
    DeskState a = json::parse<DeskState>(deskStateFixtureBytes());
    DeskState b = a;
    a.projects[0].name = composed;
    b.projects[0].name = decomposed;
    a.linear.reads->at(0) = composed;
    b.linear.reads->at(0) = decomposed;
    EXPECT_EQ(a, b);
    EXPECT_EQ(b.projects[0].name.size(), 5);  // the text as received, not normalised
    EXPECT_EQ(b.projects[0].name, decomposed);

    // Decoded from JSON too.
    const QByteArray nfd = QStringLiteral("\"Cafe\u0301\"").toUtf8();
    const DeskState fromWire = decodeEdited("projects.0.name", nfd.constData());
    EXPECT_EQ(fromWire.projects[0].name, decomposed);
    EXPECT_EQ(fromWire.projects[0], a.projects[0]);

    b.projects[0].name = QStringLiteral("cafe\u0301");
    EXPECT_NE(a, b);
}

TEST(DeskState, NaNEqualsNothing) {
    DeskState a = json::parse<DeskState>(deskStateFixtureBytes());
    a.runs[0].startedAt = std::numeric_limits<double>::quiet_NaN();
    const DeskState b = a;
    EXPECT_NE(a, b);
    EXPECT_NE(a.runs[0], b.runs[0]);

    DeskState::Phone p;
    p.lastSeenAt = std::nan("");
    EXPECT_NE(p, p);
    p.lastSeenAt = 0.0;
    DeskState::Phone q = p;
    q.lastSeenAt = -0.0;
    EXPECT_EQ(p, q);
}
