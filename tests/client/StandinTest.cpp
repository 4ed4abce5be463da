// kd-standin as the hub's client meets it: the signature checks, who the app is, app-reset,
// the scenario, the actions' effect on the state and the knobs.
#include "base/PrivateFiles.h"
#include "base/WaitFor.h"
#include "client/DeskAPI.h"
#include "client/Replies.h"
#include "testkit/StandinProcess.h"
#include "testkit/TempHome.h"

#include <QCoro/QCoroNetworkReply>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUuid>
#include <gtest/gtest.h>

using namespace kd;
using namespace std::chrono_literals;

namespace {

struct Answer {
    int status = 0;
    QString code;  // the envelope's error code, if any
};

QCoro::Task<Answer> sendRaw(QNetworkAccessManager *net, QNetworkRequest req, QByteArray body) {
    QNetworkReply *reply = net->sendCustomRequest(req, "POST", body);
    co_await reply;
    Answer a;
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonObject o = QJsonDocument::fromJson(reply->readAll()).object();
    a.code = o.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString();
    reply->deleteLater();
    co_return a;
}

std::string codeOf(QCoro::Task<std::optional<DeskAPI::Nothing>> task) {
    try {
        awaitBlocking(std::move(task));
        return "ok";
    } catch (const DeskError &e) {
        return e.code.toStdString();
    }
}

class Standin : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(standin.start()) << standin.output().toStdString(); }

    // A signed POST built by hand, so a test can replay or alter it.
    QNetworkRequest signedPost(const QString &path, const QByteArray &body, const QString &nonce) const {
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(standin.port()).arg(path)));
        const QByteArray time = QByteArray::number(QDateTime::currentMSecsSinceEpoch());
        req.setRawHeader("authorization", "Bearer " + standin.token().toLatin1());
        req.setRawHeader("x-kd-desk-v", "4");
        req.setRawHeader("x-kd-app-pub", key.x963PublicKey().toBase64());
        req.setRawHeader("x-kd-app-time", time);
        req.setRawHeader("x-kd-app-nonce", nonce.toLatin1());
        req.setRawHeader("x-kd-app-sig", key.sign(DeskAPI::signingText("POST", path, time, nonce, body)).toBase64());
        return req;
    }

    QString state(const char *key) {
        const DeskState s = awaitBlocking(api.state());
        return QString::fromLatin1(key) == QStringLiteral("app") ? s.app : QString();
    }

    test::TempHome home;
    QString dataDir = home.path(QStringLiteral("data/KelpDrum Hub"));
    test::StandinProcess standin{dataDir};
    SigningKey key = SigningKey::generate();
    DeskAPI api{dataDir, key};
    QNetworkAccessManager net;
};

TEST_F(Standin, RefusesReplayedNoncesStaleTimesAndBadSignatures) {
    awaitBlocking(api.enroll());
    const QString nonce = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QNetworkRequest req = signedPost(QStringLiteral("/desk/refresh"), "{}", nonce);
    EXPECT_EQ(awaitBlocking(sendRaw(&net, req, "{}")).status, 200);
    const Answer replay = awaitBlocking(sendRaw(&net, req, "{}"));
    EXPECT_EQ(replay.status, 403);
    EXPECT_EQ(replay.code, QStringLiteral("replayed_nonce"));

    const QString other = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const Answer altered = awaitBlocking(sendRaw(&net, signedPost(QStringLiteral("/desk/refresh"), "{}", other), "{ }"));
    EXPECT_EQ(altered.code, QStringLiteral("bad_signature"));
    const Answer lower = awaitBlocking(
        sendRaw(&net, signedPost(QStringLiteral("/desk/refresh"), "{}", other.toLower()), "{}"));
    EXPECT_EQ(lower.code, QStringLiteral("bad_nonce"));

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const std::pair<qint64, const char *> skews[] = {
        {-6 * 60 * 1000, "stale_time"}, {6 * 60 * 1000, "stale_time"}, {-4 * 60 * 1000, "ok"}, {4 * 60 * 1000, "ok"}};
    for (const auto &[skew, code] : skews) {
        SCOPED_TRACE(skew);
        ManualClock clock(now + skew);
        DeskAPI skewed(dataDir, key, clock);
        EXPECT_EQ(codeOf(skewed.post<DeskAPI::Nothing>(QStringLiteral("refresh"), {})), code);
    }

    // The log holds neither the token nor a signature.
    QFile log(standin.logPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray all = log.readAll();
    EXPECT_FALSE(all.contains(standin.token().toLatin1()));
    EXPECT_FALSE(all.contains(req.rawHeader("x-kd-app-sig")));
    EXPECT_TRUE(all.contains(nonce.toLatin1()));
}

// Only the exact bearer token is let in; anything else is 401, which the client reads as "off".
TEST_F(Standin, RefusesAnyTokenButItsOwn) {
    awaitBlocking(api.enroll());
    const QString token = standin.token();
    QString changed = token;
    changed[0] = changed[0] == QLatin1Char('a') ? QLatin1Char('b') : QLatin1Char('a');
    const std::pair<const char *, QString> cases[] = {
        {"one character changed", changed},
        {"one character more", token + QStringLiteral("0")},
        {"one character less", token.chopped(1)},
        {"empty", QString()},
    };
    for (const auto &[name, wrong] : cases) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(files::replace(standin.controlPath(),
                                   QStringLiteral(R"({"port":%1,"token":"%2"})").arg(standin.port()).arg(wrong).toUtf8()));
        standin.clearLog();
        try {
            awaitBlocking(api.state());
            ADD_FAILURE() << "state() was let in";
        } catch (const DeskError &e) {
            EXPECT_EQ(e, DeskError::off());
        }
        EXPECT_EQ(codeOf(api.post<DeskAPI::Nothing>(QStringLiteral("refresh"), {})), "off");
        const QList<QJsonObject> seen = standin.requests();
        ASSERT_EQ(seen.size(), 2);
        for (const QJsonObject &e : seen) {
            EXPECT_EQ(e.value(QStringLiteral("status")).toInt(), 401);
            EXPECT_EQ(e.value(QStringLiteral("verdict")).toString(), QStringLiteral("bad_token"));
        }
    }

    // No authorization header at all.
    QNetworkRequest bare(QUrl(QStringLiteral("http://127.0.0.1:%1/desk/refresh").arg(standin.port())));
    EXPECT_EQ(awaitBlocking(sendRaw(&net, bare, "{}")).status, 401);
}

TEST_F(Standin, KnowsWhichAppCallsAndForgetsItOnAppReset) {
    EXPECT_EQ(state("app"), QStringLiteral("new"));
    EXPECT_EQ(codeOf(api.post<DeskAPI::Nothing>(QStringLiteral("refresh"), {})), "not_enrolled");
    awaitBlocking(api.enroll());
    EXPECT_EQ(state("app"), QStringLiteral("known"));

    DeskAPI stranger(dataDir, SigningKey::generate());
    EXPECT_EQ(awaitBlocking(stranger.state()).app, QStringLiteral("other"));
    EXPECT_THROW(awaitBlocking(stranger.enroll()), DeskError);
    EXPECT_EQ(codeOf(stranger.post<DeskAPI::Nothing>(QStringLiteral("refresh"), {})), "other_app");

    // The enrolled key survives a restart.
    standin.stop();
    ASSERT_TRUE(standin.start());
    EXPECT_EQ(state("app"), QStringLiteral("known"));

    standin.setKnobs({{QStringLiteral("resetFails"), true}});
    EXPECT_EQ(standin.appReset(), 1);
    EXPECT_EQ(state("app"), QStringLiteral("known"));
    standin.setKnobs({});
    EXPECT_EQ(standin.appReset(), 0);
    EXPECT_EQ(awaitBlocking(stranger.state()).app, QStringLiteral("new"));
    awaitBlocking(stranger.enroll());
    EXPECT_EQ(state("app"), QStringLiteral("other"));
}

TEST_F(Standin, ServesAScenarioSnapshot) {
    standin.stop();
    ASSERT_TRUE(standin.start({QStringLiteral("--scenario"), test::sourcePath(QStringLiteral("tests/fixtures/desk-state.json"))}));
    const DeskState s = awaitBlocking(api.state());
    EXPECT_EQ(s.app, QStringLiteral("new"));
    EXPECT_EQ(s.version, QStringLiteral("1.8.2"));
    EXPECT_FALSE(s.projects.empty());
}

// Every action, with a body as the hub sends it, and what it does to the next snapshot.
TEST_F(Standin, ActionsChangeTheState) {
    awaitBlocking(api.enroll());
    const QString folder = home.path(QStringLiteral("home/code/kelp"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/.git")));
    const auto body = [](std::initializer_list<std::pair<const char *, QJsonValue>> kv) {
        QJsonObject o;
        for (const auto &[k, v] : kv) o.insert(QLatin1String(k), v);
        return o;
    };

    const Look look = awaitBlocking(api.ask<Look>(QStringLiteral("project/look"), body({{"path", folder}}), 300s));
    EXPECT_EQ(look.name, QStringLiteral("kelp"));
    EXPECT_EQ(look.place, QStringLiteral("code"));
    EXPECT_TRUE(look.history);
    EXPECT_FALSE(look.added);

    awaitBlocking(api.post<DeskAPI::Nothing>(QStringLiteral("project/add"),
                                             body({{"path", folder}, {"write", true}, {"bot", false}, {"history", true}})));
    EXPECT_TRUE(awaitBlocking(api.ask<Look>(QStringLiteral("project/look"), body({{"path", folder}}), 300s)).added);
    awaitBlocking(api.post<DeskAPI::Nothing>(QStringLiteral("project/update"), body({{"path", folder}, {"bot", true}})));
    DeskState s = awaitBlocking(api.state());
    ASSERT_EQ(s.projects.size(), 1u);
    EXPECT_TRUE(s.projects[0].write);
    EXPECT_TRUE(s.projects[0].bot);
    const QString moved = home.path(QStringLiteral("home/elsewhere/kelp2"));
    awaitBlocking(api.post<DeskAPI::Nothing>(QStringLiteral("project/update"), body({{"path", folder}, {"moveTo", moved}})));
    EXPECT_EQ(awaitBlocking(api.state()).projects.at(0).path, moved);
    EXPECT_EQ(codeOf(api.post<DeskAPI::Nothing>(QStringLiteral("project/remove"), body({{"path", folder}}))), "no_project");
    awaitBlocking(api.post<DeskAPI::Nothing>(QStringLiteral("project/remove"), body({{"path", moved}})));
    EXPECT_TRUE(awaitBlocking(api.state()).projects.empty());
    EXPECT_EQ(codeOf(api.post<DeskAPI::Nothing>(QStringLiteral("project/add"), body({{"path", folder}}))), "bad_request");

    EXPECT_EQ(codeOf(api.post<DeskAPI::Nothing>(QStringLiteral("run/stop"), body({{"id", "nope"}}))), "no_run");
    EXPECT_EQ(codeOf(api.post<DeskAPI::Nothing>(QStringLiteral("refresh"), {})), "ok");

    awaitBlocking(api.post<DeskAPI::Nothing>(QStringLiteral("windows/settings"), body({{"enabled", true}})));
    s = awaitBlocking(api.state());
    ASSERT_TRUE(s.macWindows);
    EXPECT_TRUE(s.macWindows->enabled);
    EXPECT_EQ(codeOf(api.post<DeskAPI::Nothing>(QStringLiteral("windows/disconnect"), {})), "ok");

    EXPECT_EQ(codeOf(api.post<DeskAPI::Nothing>(QStringLiteral("linear/link"), body({{"key", "wrong"}}))), "bad_key");
    EXPECT_THROW(awaitBlocking(api.ask<std::vector<LinearTeam>>(QStringLiteral("linear/teams"), {}, 30s)), DeskError);
    awaitBlocking(api.post<DeskAPI::Nothing>(QStringLiteral("linear/link"), body({{"key", "lin_api_secret_0123"}})));
    const auto teams = awaitBlocking(api.ask<std::vector<LinearTeam>>(QStringLiteral("linear/teams"), {}, 30s));
    ASSERT_EQ(teams.size(), 2u);
    awaitBlocking(api.post<DeskAPI::Nothing>(QStringLiteral("linear/read"), body({{"ids", QJsonArray{teams[1].id}}})));
    s = awaitBlocking(api.state());
    EXPECT_TRUE(s.linear.connected);
    EXPECT_EQ(s.linear.reads, std::optional<std::vector<QString>>(std::vector<QString>{teams[1].name}));
    EXPECT_TRUE(awaitBlocking(api.ask<std::vector<LinearTeam>>(QStringLiteral("linear/teams"), {}, 30s)).at(1).on);

    const auto code = awaitBlocking(api.post<PairCode>(QStringLiteral("phone/pair"), {}, 30s));
    ASSERT_TRUE(code);
    EXPECT_GT(code->exp, static_cast<double>(QDateTime::currentMSecsSinceEpoch()));
    EXPECT_EQ(codeOf(api.post<DeskAPI::Nothing>(QStringLiteral("phone/remove"), body({{"id", "nope"}}))), "no_phone");

    // A Linear key never reaches the log.
    QFile log(standin.logPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_FALSE(log.readAll().contains("lin_api_secret_0123"));
}

TEST_F(Standin, AiTriesFollowTheirKnobs) {
    awaitBlocking(api.enroll());
    standin.setKnobs(
        {{QStringLiteral("ai"),
          QJsonObject{{QStringLiteral("codex"), QJsonObject{{QStringLiteral("outcome"), QStringLiteral("fail")},
                                                            {QStringLiteral("why"), QStringLiteral("quota")},
                                                            {QStringLiteral("raw"), QStringLiteral("429")}}},
                      {QStringLiteral("grok"), QJsonObject{{QStringLiteral("outcome"), QStringLiteral("held")}}}}}});
    const auto vendor = [](const char *v) { return QJsonObject{{QStringLiteral("vendor"), QLatin1String(v)}}; };
    const auto aiState = [](const DeskState &s, const Vendor &v) {
        for (const auto &ai : s.ais)
            if (ai.vendor == v) return std::optional<DeskState::AIState>(ai.state);
        return std::optional<DeskState::AIState>();
    };

    const auto claude = awaitBlocking(api.post<TryResult>(QStringLiteral("ai/try"), vendor("claude"), 120s));
    ASSERT_TRUE(claude);
    EXPECT_TRUE(claude->ok);
    const auto codex = awaitBlocking(api.post<TryResult>(QStringLiteral("ai/try"), vendor("codex"), 120s));
    ASSERT_TRUE(codex);
    EXPECT_FALSE(codex->ok);
    EXPECT_EQ(codex->why, DeskState::Why::quota);

    auto held = api.post<TryResult>(QStringLiteral("ai/try"), vendor("grok"), 120s);
    // While the held try is under way the snapshot says so; changing its knob answers it.
    ASSERT_TRUE(waitUntil([&] { return standin.heldTries() == QStringList{QStringLiteral("grok")}; }));
    const DeskState s = awaitBlocking(api.state());
    EXPECT_EQ(aiState(s, Vendor::grok()), DeskState::AIState::trying);
    EXPECT_EQ(aiState(s, Vendor::claude()), DeskState::AIState::ok);
    EXPECT_EQ(aiState(s, Vendor::codex()), DeskState::AIState::fail);
    standin.setKnobs({{QStringLiteral("ai"), QJsonObject{{QStringLiteral("grok"), QJsonObject{{QStringLiteral("outcome"), QStringLiteral("ok")}}}}}});
    const auto grok = awaitBlocking(std::move(held));
    ASSERT_TRUE(grok);
    EXPECT_TRUE(grok->ok);
    EXPECT_EQ(aiState(awaitBlocking(api.state()), Vendor::grok()), DeskState::AIState::ok);
}

}  // namespace
