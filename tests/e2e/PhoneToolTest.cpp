// kd-phone against a relay the test plays itself, for what the stand-in cannot stage at
// will: frames that arrive in one read together with the relay's close.

#include "base/WaitFor.h"
#include "testkit/TempHome.h"
#include "windows/WindowProtocol.h"
#include "windows/WindowServerFrame.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

using namespace kd;
using namespace std::chrono_literals;

namespace {

QString text(const WindowServerFrame &f) { return QString::fromUtf8(*WindowProtocol::encode(f)); }

// Answers the phone's first ping with a pong, a streamed frame and the session's end, then
// closes at once: all of it goes out in one write.
TEST(PhoneTool, LingeringTellsTheFramesThatCameWithTheRelaysClose) {
    test::TempHome home;
    QWebSocketServer relay(QStringLiteral("relay"), QWebSocketServer::NonSecureMode);
    // No port is given, so the system picks a free one; serverPort() tells it to the control file
    // below.
    ASSERT_TRUE(relay.listen(QHostAddress::LocalHost));
    QObject::connect(&relay, &QWebSocketServer::newConnection, &relay, [&relay] {
        QWebSocket *ws = relay.nextPendingConnection();
        QObject::connect(ws, &QWebSocket::textMessageReceived, ws, [ws](const QString &message) {
            const QJsonObject ping = QJsonDocument::fromJson(message.toUtf8()).object();
            if (ping.value(QStringLiteral("type")) != QStringLiteral("ping")) return;
            WindowServerFrame pong;
            pong.type = QStringLiteral("pong");
            // The number and time are taken from the ping, so the pong answers that very one.
            pong.seq = ping.value(QStringLiteral("seq")).toInteger();
            pong.sentAtMs = ping.value(QStringLiteral("sentAtMs")).toInteger();
            pong.hubAtMs = 1;
            WindowServerFrame frame;
            frame.type = QStringLiteral("frame");
            frame.seq = 1;
            WindowServerFrame restored;
            restored.type = QStringLiteral("restored");
            restored.reason = QStringLiteral("app_shutdown");
            // The order is the point: the session's end comes after a frame and directly before
            // the close, so a phone that stopped reading at the close would lose it.
            for (const WindowServerFrame &f : {pong, frame, restored}) ws->sendTextMessage(text(f));
            ws->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("hub_gone"));
        });
        // The server owns the socket as its parent; this frees it as soon as the connection is
        // gone.
        QObject::connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
    });
    const QString dataDir = home.path(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(dataDir));
    QFile control(dataDir + QStringLiteral("/control.json"));
    ASSERT_TRUE(control.open(QIODevice::WriteOnly));
    control.write(QJsonDocument(QJsonObject{{QStringLiteral("port"), relay.serverPort()},
                                            {QStringLiteral("token"), QStringLiteral("t")}})
                      .toJson());
    control.close();

    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(test::binPath(QStringLiteral("kd-phone")),
            {QStringLiteral("--home"), dataDir, QStringLiteral("--timeout"), QStringLiteral("60"),
             QStringLiteral("--linger")});
    // The relay's handlers run in this thread, so its events must be handled during the wait.
    // QProcess::waitForFinished would block them and the phone would get no answer.
    ASSERT_TRUE(waitUntil([&] { return p.state() == QProcess::NotRunning; }, 90s));
    const QByteArray out = p.readAll();
    EXPECT_TRUE(out.contains("phone: session ended (app_shutdown)\n")) << out.constData();
    // The close has to be the last thing told, which together with the check above puts the
    // session's end before it.
    EXPECT_TRUE(out.endsWith("phone: the relay closed (1001 hub_gone)\n")) << out.constData();
    EXPECT_EQ(p.exitCode(), 0) << out.constData();
}

}  // namespace
