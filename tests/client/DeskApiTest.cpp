// DeskAPI against a running kd-standin: what goes on the wire, and how replies map.
#include "base/PrivateFiles.h"
#include "base/WaitFor.h"
#include "client/DeskAPI.h"
#include "client/Replies.h"
#include "testkit/StandinProcess.h"
#include "testkit/TempHome.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

using namespace kd;
using namespace std::chrono_literals;

namespace {

// The result of one call, in one word: "value", "none", a DeskError's code (":" message
// when it has one), "decode", "timeout" or "transport".
template <class T>
std::string outcomeOf(QCoro::Task<T> task) {
    try {
        if constexpr (std::is_void_v<T>) {
            awaitBlocking(std::move(task));
            return "value";
        } else {
            auto v = awaitBlocking(std::move(task));
            if constexpr (json::IsOptional<T>::value) return v ? "value" : "none";
            return "value";
        }
    } catch (const DeskError &e) {
        return (e.message.isEmpty() ? e.code : e.code + QLatin1Char(':') + e.message).toStdString();
    } catch (const DecodeError &) {
        return "decode";
    } catch (const TransportError &e) {
        return e.timedOut() ? "timeout" : "transport";
    }
}

// The request headers that belong to the protocol, in the order they arrived.
QStringList protocolHeaders(const QJsonObject &entry) {
    QStringList out;
    for (const QJsonValue &v : entry.value(QStringLiteral("headers")).toArray()) {
        const QString n = v.toString();
        if (n == QStringLiteral("authorization") || n.startsWith(QStringLiteral("x-kd-")) ||
            n == QStringLiteral("content-type"))
            out.append(n);
    }
    return out;
}

QJsonObject lookJson(const QString &path) {
    return QJsonObject{{QStringLiteral("path"), path},   {QStringLiteral("name"), QStringLiteral("p")},
                       {QStringLiteral("place"), QStringLiteral("tmp")}, {QStringLiteral("history"), true},
                       {QStringLiteral("added"), false}};
}

const QRegularExpression kUpperUuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

class DeskApi : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(standin.start()) << standin.output().toStdString(); }

    QJsonObject look() const { return QJsonObject{{QStringLiteral("path"), home.root()}}; }

    test::TempHome home;
    QString dataDir = home.path(QStringLiteral("data/KelpDrum Hub"));
    test::StandinProcess standin{dataDir};
    SigningKey key = SigningKey::generate();
    DeskAPI api{dataDir, key};
};

TEST_F(DeskApi, GetCarriesOnlyTheThreeHeadersAndNoBody) {
    const DeskState s = awaitBlocking(api.state());
    EXPECT_EQ(s.app, QStringLiteral("new"));
    const QJsonObject entry = standin.requests().last();
    EXPECT_EQ(entry.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
    EXPECT_EQ(entry.value(QStringLiteral("path")).toString(), QStringLiteral("/desk/state"));
    EXPECT_EQ(protocolHeaders(entry),
              (QStringList{QStringLiteral("authorization"), QStringLiteral("x-kd-desk-v"), QStringLiteral("x-kd-app-pub")}));
    EXPECT_EQ(entry.value(QStringLiteral("version")).toString(), QStringLiteral("4"));
    EXPECT_EQ(entry.value(QStringLiteral("bodyBytes")).toInt(), 0);
    EXPECT_FALSE(entry.value(QStringLiteral("headers")).toArray().contains(QStringLiteral("content-length")));
}

TEST_F(DeskApi, PostCarriesSixHeadersAndASignatureThatVerifies) {
    EXPECT_EQ(outcomeOf(api.enroll()), "value");
    EXPECT_EQ(outcomeOf(api.post<DeskAPI::Nothing>(QStringLiteral("refresh"), {})), "none");
    const Look l = awaitBlocking(api.ask<Look>(QStringLiteral("project/look"), look(), 300s));
    EXPECT_EQ(l.path, home.root());
    EXPECT_EQ(awaitBlocking(api.state()).app, QStringLiteral("known"));

    const QList<QJsonObject> posts = standin.requests().mid(0, 3);
    ASSERT_EQ(posts.size(), 3);
    QSet<QString> nonces;
    for (const QJsonObject &e : posts) {
        SCOPED_TRACE(e.value(QStringLiteral("path")).toString().toStdString());
        EXPECT_EQ(e.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
        EXPECT_EQ(protocolHeaders(e), (QStringList{QStringLiteral("authorization"), QStringLiteral("x-kd-desk-v"),
                                                   QStringLiteral("x-kd-app-pub"), QStringLiteral("x-kd-app-time"),
                                                   QStringLiteral("x-kd-app-nonce"), QStringLiteral("x-kd-app-sig")}));
        EXPECT_EQ(e.value(QStringLiteral("version")).toString(), QStringLiteral("4"));
        // The stand-in rebuilt the signed text from the bytes it received and verified it.
        EXPECT_EQ(e.value(QStringLiteral("status")).toInt(), 200);
        const QString nonce = e.value(QStringLiteral("nonce")).toString();
        EXPECT_TRUE(kUpperUuid.match(nonce).hasMatch()) << nonce.toStdString();
        nonces.insert(nonce);
    }
    EXPECT_EQ(nonces.size(), 3);
    EXPECT_EQ(posts[0].value(QStringLiteral("body")).toObject(),
              (QJsonObject{{QStringLiteral("pub"), QString::fromLatin1(key.x963PublicKey().toBase64())}}));
    EXPECT_EQ(posts[1].value(QStringLiteral("body")).toObject(), QJsonObject{});
}

TEST(DeskApiText, SignedTextIsSixLinesWithALowerCaseDigest) {
    const QByteArray text = DeskAPI::signingText("POST", QStringLiteral("/desk/refresh"), "1700000000123",
                                                 QStringLiteral("0E5A4F8C-1B2D-4E6F-8A9B-0C1D2E3F4A5B"), "{}");
    EXPECT_EQ(text.count('\n'), 5);
    EXPECT_FALSE(text.endsWith('\n'));
    EXPECT_EQ(text, QByteArray("kd-app-v1\nPOST\n/desk/refresh\n1700000000123\n0E5A4F8C-1B2D-4E6F-8A9B-0C1D2E3F4A5B\n"
                               "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"));
    EXPECT_TRUE(DeskAPI::signingText("GET", QStringLiteral("/desk/windows"), "1", QStringLiteral("N"), {})
                    .endsWith("\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST(DeskApiText, TimeIsTruncatedTowardsZero) {
    const std::pair<double, const char *> cases[] = {
        {1700000000123.0, "1700000000123"}, {1700000000123.999, "1700000000123"}, {0.999, "0"}, {-1.5, "-1"}};
    for (const auto &[ms, text] : cases) EXPECT_EQ(DeskAPI::timeText(ms), QByteArray(text)) << ms;
    EXPECT_THROW(DeskAPI::timeText(std::nan("")), SigningError);
    EXPECT_THROW(DeskAPI::timeText(1e300), SigningError);
}

TEST_F(DeskApi, TimeComesFromTheClock) {
    ManualClock clock(QDateTime::currentMSecsSinceEpoch() - 1234);
    DeskAPI fixed(dataDir, key, clock);
    EXPECT_EQ(outcomeOf(fixed.enroll()), "value");
    EXPECT_EQ(standin.requests().last().value(QStringLiteral("time")).toString(), QString::number(clock.wallMs()));
}

TEST_F(DeskApi, WindowsRequestCarriesFiveSignedHeadersAndNoVersion) {
    const QNetworkRequest req = api.signedWindowsWebSocketRequest();
    EXPECT_EQ(req.url(), QUrl(QStringLiteral("ws://127.0.0.1:%1/desk/windows").arg(standin.port())));
    EXPECT_EQ(req.transferTimeout(), 15000);
    EXPECT_EQ(req.rawHeaderList(), (QList<QByteArray>{"authorization", "x-kd-app-pub", "x-kd-app-time",
                                                      "x-kd-app-nonce", "x-kd-app-sig"}));
    EXPECT_EQ(req.rawHeader("authorization"), "Bearer " + standin.token().toLatin1());
    EXPECT_TRUE(kUpperUuid.match(QString::fromLatin1(req.rawHeader("x-kd-app-nonce"))).hasMatch());
    const QByteArray pub = QByteArray::fromBase64(req.rawHeader("x-kd-app-pub"));
    EXPECT_EQ(pub, key.x963PublicKey());
    const QByteArray text = DeskAPI::signingText("GET", QStringLiteral("/desk/windows"), req.rawHeader("x-kd-app-time"),
                                                 QString::fromLatin1(req.rawHeader("x-kd-app-nonce")), {});
    EXPECT_TRUE(SigningKey::verify(pub, text, QByteArray::fromBase64(req.rawHeader("x-kd-app-sig"))));

    QFile::remove(standin.controlPath());
    EXPECT_THROW(api.signedWindowsWebSocketRequest(), DeskError);
}

// Canned replies of the stand-in for "/desk/project/look": what ask and post make of them.
TEST_F(DeskApi, RepliesMapByStatusFirstThenByEnvelope) {
    const QJsonObject badKey{{QStringLiteral("ok"), false},
                             {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QStringLiteral("bad_key")},
                                                                   {QStringLiteral("message"), QStringLiteral("金鑰不對")}}}};
    const QJsonObject okOnly{{QStringLiteral("ok"), true}};
    QJsonObject both{{QStringLiteral("ok"), true}, {QStringLiteral("result"), lookJson(QStringLiteral("/x"))}};
    both.insert(QStringLiteral("error"), badKey.value(QStringLiteral("error")));
    const QJsonObject noOk{{QStringLiteral("result"), lookJson(QStringLiteral("/x"))}};
    const QJsonObject good{{QStringLiteral("ok"), true}, {QStringLiteral("result"), lookJson(QStringLiteral("/x"))}};
    const QJsonObject nullResult{{QStringLiteral("ok"), true}, {QStringLiteral("result"), QJsonValue::Null}};
    const QJsonObject wrongShape{{QStringLiteral("ok"), true}, {QStringLiteral("result"), 7}};

    struct Case {
        const char *name;
        QJsonObject reply;
        const char *ask;
        const char *post;
    };
    const auto canned = [](int status, const QJsonValue &json) {
        return QJsonObject{{QStringLiteral("status"), status}, {QStringLiteral("json"), json}};
    };
    const auto text = [](int status, const char *body) {
        return QJsonObject{{QStringLiteral("status"), status}, {QStringLiteral("body"), QLatin1String(body)}};
    };
    QJsonObject cutShort = canned(200, good);
    cutShort.insert(QStringLiteral("cut"), 20);
    QJsonObject redirect = canned(302, good);
    redirect.insert(QStringLiteral("location"), QStringLiteral("/desk/state"));
    const Case cases[] = {
        {"401 is off", canned(401, badKey), "off", "off"},
        {"404 with an envelope is old", canned(404, badKey), "old", "old"},
        {"500 with an error", canned(500, badKey), "bad_key:金鑰不對", "bad_key:金鑰不對"},
        {"200 with the same error", canned(200, badKey), "bad_key:金鑰不對", "bad_key:金鑰不對"},
        {"ok only", canned(200, okOnly), "internal", "none"},
        {"a null result", canned(200, nullResult), "internal", "none"},
        {"result and error", canned(200, both), "bad_key:金鑰不對", "bad_key:金鑰不對"},
        {"result without ok", canned(200, noOk), "decode", "decode"},
        {"a result of the wrong shape", canned(200, wrongShape), "decode", "decode"},
        {"plain text", text(200, "Service Unavailable"), "decode", "decode"},
        {"plain text with 500", text(500, "boom"), "decode", "decode"},
        {"a good reply", canned(200, good), "value", "value"},
        {"a redirect is not followed", redirect, "value", "value"},
        {"a reply whose connection is lost after its status", cutShort, "off", "off"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        standin.setKnobs({{QStringLiteral("replies"), QJsonObject{{QStringLiteral("/desk/project/look"), c.reply}}}});
        standin.clearLog();
        EXPECT_EQ(outcomeOf(api.ask<Look>(QStringLiteral("project/look"), look(), 30s)), std::string(c.ask));
        EXPECT_EQ(outcomeOf(api.post<Look>(QStringLiteral("project/look"), look(), 30s)), std::string(c.post));
        EXPECT_EQ(standin.requests().size(), 2);
    }

    standin.setKnobs({{QStringLiteral("replies"), QJsonObject{{QStringLiteral("/desk/state"), canned(200, okOnly)}}}});
    EXPECT_EQ(outcomeOf(api.state()), "internal");

    // However the cut reaches the network layer (as an error, or as an early end), the
    // answer is the same every time.
    standin.setKnobs({{QStringLiteral("replies"), QJsonObject{{QStringLiteral("/desk/project/look"), cutShort}}}});
    std::map<std::string, int> seen;
    for (int i = 0; i < 40; ++i) ++seen[outcomeOf(api.post<Look>(QStringLiteral("project/look"), look(), 30s))];
    EXPECT_EQ(seen, (std::map<std::string, int>{{"off", 40}}));
}

TEST_F(DeskApi, OldServiceSlowServiceAndStoppedService) {
    standin.setKnobs({{QStringLiteral("old"), true}});
    EXPECT_EQ(outcomeOf(api.state()), "old");
    EXPECT_EQ(outcomeOf(api.enroll()), "old");

    standin.setKnobs({{QStringLiteral("delays"), QJsonObject{{QStringLiteral("/desk/refresh"), 5000}}}});
    EXPECT_EQ(outcomeOf(api.post<DeskAPI::Nothing>(QStringLiteral("refresh"), {}, 300ms)), "timeout");
    // A status line and then nothing: still a time-out, not a malformed reply.
    standin.setKnobs({{QStringLiteral("replies"),
                       QJsonObject{{QStringLiteral("/desk/refresh"),
                                    QJsonObject{{QStringLiteral("status"), 200},
                                                {QStringLiteral("json"), QJsonObject{{QStringLiteral("ok"), true}}},
                                                {QStringLiteral("cut"), 3},
                                                {QStringLiteral("hold"), true}}}}}});
    EXPECT_EQ(outcomeOf(api.post<DeskAPI::Nothing>(QStringLiteral("refresh"), {}, 300ms)), "timeout");

    standin.setKnobs({{QStringLiteral("listen"), false}});
    ASSERT_TRUE(standin.waitListening(false));
    EXPECT_EQ(outcomeOf(api.state()), "off");
    standin.setKnobs({{QStringLiteral("listen"), true}});
    ASSERT_TRUE(standin.waitListening(true));
    EXPECT_EQ(outcomeOf(api.state()), "value");
}

QCoro::Task<> tryVendor(DeskAPI &api, QString vendor, std::string *outcome) {
    try {
        QJsonObject body;
        body.insert(QStringLiteral("vendor"), vendor);
        const std::optional<TryResult> r = co_await api.post<TryResult>(QStringLiteral("ai/try"), body, 20s);
        *outcome = r && r->ok ? "value" : "not ok";
    } catch (const TransportError &e) {
        *outcome = e.timedOut() ? "timeout" : "transport";
    } catch (...) {
        *outcome = "failed";
    }
}

// No request waits for another: ten at once all reach the service before any is answered.
TEST_F(DeskApi, TenRequestsAtOnceAllReachTheService) {
    ASSERT_EQ(outcomeOf(api.enroll()), "value");
    QJsonObject held, answered;
    for (int i = 0; i < 10; ++i) {
        held.insert(QStringLiteral("tool%1").arg(i), QJsonObject{{QStringLiteral("outcome"), QStringLiteral("held")}});
        answered.insert(QStringLiteral("tool%1").arg(i), QJsonObject{{QStringLiteral("outcome"), QStringLiteral("ok")}});
    }
    standin.setKnobs({{QStringLiteral("ai"), held}});
    std::vector<std::string> outcomes(10);
    std::vector<QCoro::Task<>> calls;
    for (int i = 0; i < 10; ++i) calls.push_back(tryVendor(api, QStringLiteral("tool%1").arg(i), &outcomes[size_t(i)]));
    const bool arrived = waitUntil([&] { return standin.heldTries().size() == 10; }, 10s);
    standin.setKnobs({{QStringLiteral("ai"), answered}});
    for (auto &call : calls) awaitBlocking(std::move(call), 30s);
    ASSERT_TRUE(arrived) << standin.heldTries().size() << " of 10 reached the service";
    EXPECT_EQ(outcomes, std::vector<std::string>(10, "value"));
}

TEST_F(DeskApi, ANewPortAndTokenArePickedUpByTheNextCall) {
    EXPECT_EQ(outcomeOf(api.state()), "value");
    const QString oldToken = standin.token();
    standin.stop();
    EXPECT_EQ(outcomeOf(api.state()), "off");  // control.json still names the old port
    ASSERT_TRUE(standin.start());
    ASSERT_NE(standin.token(), oldToken);
    EXPECT_EQ(outcomeOf(api.state()), "value");
}

// A control file that cannot be used gives "off", and the stand-in sees no connection.
TEST_F(DeskApi, UnusableControlFileIsOffWithNothingSent) {
    const QString port = QString::number(standin.port());
    const QString token = standin.token();
    const QString control = standin.controlPath();
    const auto write = [&](const QByteArray &bytes, mode_t mode = 0600) {
        QFile::remove(control);
        ASSERT_TRUE(files::writeNew(control, bytes, mode));
    };
    const auto json = [&](QString body) {
        return body.replace(QStringLiteral("%P"), port).replace(QStringLiteral("%T"), token).toUtf8();
    };

    struct Case {
        const char *name;
        std::function<void()> setUp;
        const char *outcome;
    };
    const Case cases[] = {
        {"no file", [&] { QFile::remove(control); }, "off"},
        {"no token", [&] { write(json(QStringLiteral(R"({"port":%P})"))); }, "off"},
        {"no port", [&] { write(json(QStringLiteral(R"({"token":"%T"})"))); }, "off"},
        {"a port as text", [&] { write(json(QStringLiteral(R"({"port":"%P","token":"%T"})"))); }, "off"},
        {"a token as number", [&] { write(json(QStringLiteral(R"({"port":%P,"token":5})"))); }, "off"},
        {"port 0", [&] { write(json(QStringLiteral(R"({"port":0,"token":"%T"})"))); }, "off"},
        {"port 70000", [&] { write(json(QStringLiteral(R"({"port":70000,"token":"%T"})"))); }, "off"},
        {"port -1", [&] { write(json(QStringLiteral(R"({"port":-1,"token":"%T"})"))); }, "off"},
        {"a fractional port", [&] { write(json(QStringLiteral(R"({"port":%P.5,"token":"%T"})"))); }, "off"},
        {"a line break in the token", [&] { write(json(QStringLiteral(R"({"port":%P,"token":"%T\r\nx-evil: 1"})"))); }, "off"},
        {"not JSON", [&] { write("port=1"); }, "off"},
        {"a list", [&] { write("[1,2]"); }, "off"},
        {"writable by the group", [&] { write(json(QStringLiteral(R"({"port":%P,"token":"%T"})")), 0620); }, "off"},
        {"a link to a good file",
         [&] {
             QFile::remove(control);
             const QString real = home.path(QStringLiteral("real-control.json"));
             QFile::remove(real);
             ASSERT_TRUE(files::writeNew(real, json(QStringLiteral(R"({"port":%P,"token":"%T"})"))));
             ASSERT_TRUE(QFile::link(real, control));
         },
         "off"},
        {"an extra key works", [&] { write(json(QStringLiteral(R"({"port":%P,"token":"%T","pid":9})"))); }, "value"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        const int before = standin.connections();
        const bool off = std::string(c.outcome) == "off";
        EXPECT_EQ(outcomeOf(api.state()), c.outcome);
        // Past the control file, an unenrolled app's action is refused by the service.
        EXPECT_EQ(outcomeOf(api.post<DeskAPI::Nothing>(QStringLiteral("refresh"), {})),
                  off ? std::string("off") : std::string("not_enrolled:這個 App 還沒有登記"));
        if (off) {
            EXPECT_EQ(standin.connections(), before);
        }
    }
}

// The control file is judged by what was opened: a group-writable file swapped in for a
// good one between a check and the open is never trusted.
TEST(DeskApiControl, AFileSwappedInAfterTheCheckIsNotTrusted) {
    test::TempHome home;
    const QString dir = home.path(QStringLiteral("data/hub"));
    ASSERT_TRUE(files::ensurePrivateDir(dir));
    const QString control = dir + QStringLiteral("/control.json");
    const QString good = dir + QStringLiteral("/good"), open = dir + QStringLiteral("/open");
    ASSERT_TRUE(files::writeNew(good, R"({"port":1111,"token":"t"})", 0600));
    ASSERT_TRUE(files::writeNew(open, R"({"port":2222,"token":"t"})", 0600));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0620), 0);
    DeskAPI api(dir, SigningKey::generate());

    std::atomic<bool> done{false};
    std::thread swapper([&] {
        const QByteArray target = QFile::encodeName(control), next = QFile::encodeName(dir + QStringLiteral("/next"));
        for (bool g = true; !done; g = !g) {
            if (::link(QFile::encodeName(g ? good : open).constData(), next.constData()) == 0)
                ::rename(next.constData(), target.constData());
        }
    });
    int trusted = 0, refused = 0, untrusted = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 3000 && untrusted == 0 && (trusted < 2000 || refused < 2000)) {
        try {
            const int port = api.signedWindowsWebSocketRequest().url().port();
            ++(port == 1111 ? trusted : untrusted);
        } catch (const DeskError &) {
            ++refused;
        }
    }
    done = true;
    swapper.join();
    EXPECT_EQ(untrusted, 0) << trusted << " trusted, " << refused << " refused";
    EXPECT_GT(trusted, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
