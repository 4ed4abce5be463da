// kd-standin's end of the windows WebSocket, met by a plain socket with the hub's signed
// request: who may open it, what it logs of the hub's messages, and the commands a test
// queues for it.

#include "base/WaitFor.h"
#include "client/DeskState.h"
#include "client/DeskAPI.h"
#include "client/SigningKey.h"
#include "testkit/StandinProcess.h"
#include "testkit/TempHome.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kd;
using namespace std::chrono_literals;

namespace {

// One client socket and what happened to it.
struct Client {
    Client() {
        ws.setProxy(QNetworkProxy::NoProxy);
        QObject::connect(&ws, &QWebSocket::connected, [this] { opened = true; });
        QObject::connect(&ws, &QWebSocket::disconnected, [this] { ended = true; });
        QObject::connect(&ws, &QWebSocket::textMessageReceived, [this](const QString &t) { texts.append(t); });
        QObject::connect(&ws, &QWebSocket::binaryMessageReceived, [this](const QByteArray &b) { binaries.append(b); });
    }
    // Opens with `request`; true when the handshake succeeded.
    bool open(const QNetworkRequest &request) {
        ws.open(request);
        waitUntil([&] { return opened || ended; });
        return opened;
    }
    QWebSocket ws;
    bool opened = false;
    bool ended = false;
    QStringList texts;
    QList<QByteArray> binaries;
};

class StandinWindows : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(standin.start()) << standin.output().toStdString();
        awaitBlocking(api.enroll());
    }

    test::TempHome home;
    QString dataDir = home.path(QStringLiteral("data/KelpDrum Hub"));
    test::StandinProcess standin{dataDir};
    DeskAPI api{dataDir, SigningKey::generate()};
};

}  // namespace

// Only the enrolled app with a valid token and a fresh, valid signature over GET
// "/desk/windows" and an empty body gets the socket; the others are told why.
TEST_F(StandinWindows, OpensOnlyForTheSignedEnrolledApp) {
    DeskAPI stranger(dataDir, SigningKey::generate());
    const QNetworkRequest replayed = api.signedWindowsWebSocketRequest();
    {
        Client first;
        ASSERT_TRUE(first.open(replayed));
    }
    struct Case {
        const char *name;
        std::function<QNetworkRequest()> request;
        int status;
        const char *verdict;
    };
    const std::vector<Case> cases = {
        {"wrong token",
         [&] {
             QNetworkRequest r = api.signedWindowsWebSocketRequest();
             r.setRawHeader("authorization", "Bearer nope");
             return r;
         },
         401, "bad_token"},
        {"unsigned",
         [&] {
             QNetworkRequest r = api.signedWindowsWebSocketRequest();
             r.setRawHeader("x-kd-app-sig", QByteArray());
             return r;
         },
         403, "unsigned"},
        {"time not signed",
         [&] {
             QNetworkRequest r = api.signedWindowsWebSocketRequest();
             r.setRawHeader("x-kd-app-time", QByteArray::number(r.rawHeader("x-kd-app-time").toLongLong() + 1));
             return r;
         },
         403, "bad_signature"},
        {"replayed nonce", [&] { return replayed; }, 403, "replayed_nonce"},
        {"another app's key", [&] { return stranger.signedWindowsWebSocketRequest(); }, 403, "other_app"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        EXPECT_FALSE(client.open(c.request()));
        const QJsonObject logged = standin.windowsUpgrades().back();
        EXPECT_EQ(logged.value(QStringLiteral("status")).toInt(), c.status);
        EXPECT_EQ(logged.value(QStringLiteral("verdict")).toString(), QLatin1String(c.verdict));
    }

    // Refused or held on purpose, and open again once the knob is gone.
    standin.setKnobs({{QStringLiteral("windows"), QJsonObject{{QStringLiteral("refuse"), true}}}});
    {
        Client refused;
        EXPECT_FALSE(refused.open(api.signedWindowsWebSocketRequest()));
        EXPECT_EQ(standin.windowsUpgrades().back().value(QStringLiteral("verdict")).toString(),
                  QStringLiteral("windows_refused"));
    }
    standin.setKnobs({{QStringLiteral("windows"), QJsonObject{{QStringLiteral("hold"), true}}}});
    {
        Client held;
        held.ws.open(api.signedWindowsWebSocketRequest());
        ASSERT_TRUE(waitUntil([&] { return standin.windowsUpgrades().size() == int(cases.size()) + 3; }));
        EXPECT_EQ(standin.windowsUpgrades().back().value(QStringLiteral("verdict")).toString(),
                  QStringLiteral("windows_held"));
        EXPECT_FALSE(held.opened || held.ended);
    }
    standin.setKnobs({});
    Client again;
    EXPECT_TRUE(again.open(api.signedWindowsWebSocketRequest()));
    EXPECT_EQ(standin.windowsEvents(QStringLiteral("windows_open")).size(), 2);
}

// What the hub sends is logged in order; what the test queues goes out in order, once,
// and a close command closes with its code.
TEST_F(StandinWindows, LogsTheHubsMessagesAndSendsTheQueuedOnes) {
    // Queued before any socket: held until one is open.
    const QJsonObject settings{{QStringLiteral("t"), QStringLiteral("settings")}, {QStringLiteral("enabled"), true}};
    standin.sendWindows(settings);
    standin.sendWindowsText(QStringLiteral("not json"));
    standin.sendWindowsBinary(QByteArray("\x00\x01\x02", 3));

    Client hub;
    ASSERT_TRUE(hub.open(api.signedWindowsWebSocketRequest()));
    ASSERT_TRUE(waitUntil([&] { return hub.texts.size() == 2 && hub.binaries.size() == 1; }));
    EXPECT_EQ(QJsonDocument::fromJson(hub.texts[0].toUtf8()).object(), settings);
    EXPECT_EQ(hub.texts[1], QStringLiteral("not json"));
    EXPECT_EQ(hub.binaries[0], QByteArray("\x00\x01\x02", 3));

    const QJsonObject metaEnvelope{{QStringLiteral("t"), QStringLiteral("meta")},
                                   {QStringLiteral("screenRecording"), true},
                                   {QStringLiteral("accessibility"), false}};
    hub.ws.sendTextMessage(QString::fromUtf8(QJsonDocument(metaEnvelope).toJson(QJsonDocument::Compact)));
    hub.ws.sendBinaryMessage(QByteArray("raw"));
    ASSERT_TRUE(waitUntil([&] { return standin.windowsEvents(QStringLiteral("windows_in")).size() == 2; }));
    EXPECT_EQ(standin.windowsReceived(), (QList<QJsonObject>{metaEnvelope}));
    const QJsonObject binary = standin.windowsEvents(QStringLiteral("windows_in")).back();
    EXPECT_EQ(binary.value(QStringLiteral("kind")).toString(), QStringLiteral("binary"));
    EXPECT_EQ(binary.value(QStringLiteral("bytes")).toInt(), 3);

    standin.closeWindows(1008);
    ASSERT_TRUE(waitUntil([&] { return hub.ended; }));
    EXPECT_EQ(hub.ws.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_EQ(hub.texts.size(), 2);
    EXPECT_EQ(standin.windowsEvents(QStringLiteral("windows_out")).size(), 4);
}

// An end of the socket is logged before it goes out, so a test that sees the end may read
// the log at once. The log's own order shows it: the stand-in's end comes before the
// socket's closing, which a close or a cut brings about at once.
TEST_F(StandinWindows, LogsAnEndBeforeItGoesOut) {
    struct Case {
        const char *name;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"close", [&] { standin.closeWindows(1000); }},
        {"drop", [&] { standin.dropWindows(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        standin.clearLog();
        Client hub;
        ASSERT_TRUE(hub.open(api.signedWindowsWebSocketRequest()));
        c.end();
        ASSERT_TRUE(waitUntil([&] { return hub.ended && standin.windowsLog().contains(QStringLiteral("windows_closed")); }));
        EXPECT_EQ(standin.windowsLog().join(QStringLiteral(", ")).toStdString(),
                  std::string("windows_open, windows_out ") + c.name + ", windows_closed");
    }
}

namespace {

QNetworkRequest phoneRequest(const test::StandinProcess &standin, const QByteArray &token, const QByteArray &name) {
    QNetworkRequest r(QUrl(QStringLiteral("ws://127.0.0.1:%1/desk/phone").arg(standin.port())));
    r.setRawHeader("authorization", "Bearer " + token);
    if (!name.isEmpty()) r.setRawHeader("x-kd-phone-name", name);
    return r;
}

QJsonObject parsed(const QString &text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }

void send(QWebSocket &ws, const QJsonObject &o) {
    ws.sendTextMessage(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

}  // namespace

// The phone side: only the service's token opens it; a phone's frames reach the hubs as
// "client" envelopes of its session, and the hubs' "server" frames reach the phone of
// their session (every phone when they name none); phones coming and going are told, and
// told again to a hub that connects later, after the settings once they were switched on;
// the state shows the phone; the last hub's end closes the phones' relays.
TEST_F(StandinWindows, RelaysPhonesAndTheHub) {
    Client hub;
    ASSERT_TRUE(hub.open(api.signedWindowsWebSocketRequest()));
    Client stranger;
    EXPECT_FALSE(stranger.open(phoneRequest(standin, "not-the-token", "x")));
    EXPECT_TRUE(hub.texts.isEmpty());

    Client phone;
    ASSERT_TRUE(phone.open(phoneRequest(standin, standin.token().toUtf8(), "Test 手機")));
    ASSERT_TRUE(waitUntil([&] { return hub.texts.size() == 1; }));
    const QJsonObject hello = parsed(hub.texts[0]);
    EXPECT_EQ(hello.value(QStringLiteral("t")).toString(), QStringLiteral("phone_connected"));
    EXPECT_EQ(hello.value(QStringLiteral("deviceName")).toString(), QStringLiteral("Test 手機"));
    const QString session = hello.value(QStringLiteral("sessionId")).toString();
    ASSERT_FALSE(session.isEmpty());
    EXPECT_FALSE(hello.value(QStringLiteral("deviceId")).toString().isEmpty());

    const QJsonObject ping{{QStringLiteral("type"), QStringLiteral("ping")}, {QStringLiteral("seq"), 1}};
    send(phone.ws, ping);
    phone.ws.sendTextMessage(QStringLiteral("[not an object]"));
    ASSERT_TRUE(waitUntil([&] { return hub.texts.size() == 2; }));
    EXPECT_EQ(parsed(hub.texts[1]), (QJsonObject{{QStringLiteral("t"), QStringLiteral("client")},
                                               {QStringLiteral("sessionId"), session},
                                               {QStringLiteral("frame"), ping}}));

    const QJsonObject pong{{QStringLiteral("type"), QStringLiteral("pong")}, {QStringLiteral("seq"), 1}};
    const QJsonObject other{{QStringLiteral("type"), QStringLiteral("state")}};
    send(hub.ws, {{QStringLiteral("t"), QStringLiteral("server")}, {QStringLiteral("sessionId"), session}, {QStringLiteral("frame"), pong}});
    send(hub.ws, {{QStringLiteral("t"), QStringLiteral("server")}, {QStringLiteral("sessionId"), QStringLiteral("elsewhere")},
                  {QStringLiteral("frame"), other}});
    send(hub.ws, {{QStringLiteral("t"), QStringLiteral("server")}, {QStringLiteral("frame"), other}});
    send(hub.ws, {{QStringLiteral("t"), QStringLiteral("meta")}, {QStringLiteral("screenRecording"), true},
                  {QStringLiteral("accessibility"), true}});
    ASSERT_TRUE(waitUntil([&] { return standin.windowsReceived().size() == 4; }));
    ASSERT_TRUE(waitUntil([&] { return phone.texts.size() == 2; }));
    EXPECT_EQ(parsed(phone.texts[0]), pong);
    EXPECT_EQ(parsed(phone.texts[1]), other);

    standin.setWindowSettings(true, {QStringLiteral("Slack")});
    ASSERT_TRUE(waitUntil([&] { return hub.texts.size() == 3; }));
    const QJsonObject settings{{QStringLiteral("t"), QStringLiteral("settings")},
                               {QStringLiteral("enabled"), true},
                               {QStringLiteral("hiddenApps"), QJsonArray{QStringLiteral("Slack")}}};
    EXPECT_EQ(parsed(hub.texts[2]), settings);
    const DeskState state = awaitBlocking(api.state());
    ASSERT_TRUE(state.macWindows);
    EXPECT_TRUE(state.macWindows->enabled);
    EXPECT_TRUE(state.macWindows->bridgeConnected);
    ASSERT_EQ(state.macWindows->activePhones.size(), 1u);
    EXPECT_EQ(state.macWindows->activePhones[0].name, QStringLiteral("Test 手機"));
    ASSERT_EQ(state.phones.size(), 1u);
    EXPECT_TRUE(state.phones[0].online);

    Client later;
    ASSERT_TRUE(later.open(api.signedWindowsWebSocketRequest()));
    ASSERT_TRUE(waitUntil([&] { return later.texts.size() == 2; }));
    EXPECT_EQ(parsed(later.texts[0]), settings);
    EXPECT_EQ(parsed(later.texts[1]), hello);

    phone.ws.close();
    ASSERT_TRUE(waitUntil([&] { return hub.texts.size() == 4 && later.texts.size() == 3; }));
    EXPECT_EQ(parsed(hub.texts[3]), (QJsonObject{{QStringLiteral("t"), QStringLiteral("phone_disconnected")},
                                               {QStringLiteral("sessionId"), session}}));

    // Three phones are there when the hubs go; every one's relay is closed.
    Client phones[3];
    for (Client &p : phones) ASSERT_TRUE(p.open(phoneRequest(standin, standin.token().toUtf8(), {})));
    ASSERT_TRUE(waitUntil([&] { return hub.texts.size() == 7; }));
    EXPECT_EQ(parsed(hub.texts[4]).value(QStringLiteral("deviceName")).toString(), QStringLiteral("kd-phone"));
    hub.ws.close();
    ASSERT_TRUE(waitUntil([&] { return hub.ended; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(phones[0].ended);  // a hub is still there
    later.ws.abort();
    for (Client &p : phones) {
        EXPECT_TRUE(waitUntil([&] { return p.ended; }));
        EXPECT_EQ(p.ws.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
        EXPECT_EQ(p.ws.closeReason(), QStringLiteral("hub_gone"));
    }
    EXPECT_FALSE(awaitBlocking(api.state()).phones[0].online);
}
