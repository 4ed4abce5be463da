#pragma once
// The stand-in service's end of the hub's windows WebSocket ("/desk/windows").
//
// DeskService checks the upgrade request (token, signature, enrolled key) and hands the
// untouched connection here; the WebSocket handshake itself is Qt's. Every message from
// the hub is logged as one line (`event` "windows_in": `kind` "text" or "binary", `bytes`,
// and `message`, the parsed object, when it is a JSON object), as are the socket's opening
// ("windows_open") and its end ("windows_closed": the close `code` and `reason` the hub
// sent, 1000 and "" when it sent none).
//
// What the stand-in sends to the hub comes from a queue: the folder "standin-windows-outbox"
// in the data directory, one JSON file per command ("*.json", taken in name order, removed
// once carried out; write them atomically). A command waits until a hub socket is open,
// then acts on every open one:
//   {"send": {...}}       the object as one compact text message (an envelope)
//   {"text": "..."}       the text as it stands (malformed or oversized messages)
//   {"binary": "Base64"}  the bytes as one binary message
//   {"drop": true}        cuts the connection without a close frame
//   {"close": 1000}       closes it with that code (one of the codes Qt names, 1000-1011)
//   {"settings": {"enabled": true, "hiddenApps": [...]}}
//                         the user changed window control: the service's state takes it
//                         and every hub is told (a "settings" envelope)
// Each command carried out is logged ("windows_out": `kind`, `bytes`).
//
// The phone side: phones (kd-phone) connect to "/desk/phone" with the bearer token and an
// "x-kd-phone-name" header; DeskService checks the token and hands the connection here.
// Each phone gets a session id. The stand-in relays as the service does: a phone's text
// message (its WindowClientFrame) goes to every hub as {"t":"client","sessionId","frame"};
// a hub's "server" envelope goes, frame only, to the phone of its session (to every phone
// when it names none). It tells the hubs "phone_connected" (`sessionId`, `deviceId`,
// `deviceName`) when a phone comes, or when a hub connects while phones are there, and
// "phone_disconnected" when one leaves. When the last hub socket ends, every phone's relay
// is closed (1001, "hub_gone"): there is no session left to relay. Logged: "phone_open",
// "phone_in" (`sessionId`, `type`, `bytes`), "phone_out" (`sessionId`, `type`), "phone_closed".
//
// Window control's settings are sent to a hub when it connects once they have been switched
// on or changed since the stand-in started; a hub is off until told, so a service that never
// had window control on says nothing.

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QFileSystemWatcher;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace standin {

class WindowsChannel : public QObject {
    Q_OBJECT
public:
    static inline const QString outboxFolderName = QStringLiteral("standin-windows-outbox");
    using Log = std::function<void(const QJsonObject &)>;

    WindowsChannel(const QString &dataDir, Log log, QObject *parent = nullptr);

    // Makes the outbox folder (0700) and starts watching it.
    bool start(QString *error);
    // Takes over an upgrade request that was accepted, nothing of it read yet.
    void take(QTcpSocket *socket);
    // The same for a phone's upgrade to "/desk/phone".
    void takePhone(QTcpSocket *socket);
    // Looks for queued commands now.
    void pollOutbox();

    // Window control's settings as the service's state has them: {"enabled", "hiddenApps"}.
    // Sent to every hub at once when `tell`.
    void setSettings(const QJsonObject &settings, bool tell);
    // Called with a "settings" command's object; the state applies it, then setSettings().
    std::function<void(const QJsonObject &)> onSettingsCommand;

    struct Phone {
        QPointer<QWebSocket> ws;
        QString sessionId;
        QString deviceId;
        QString name;
        double connectedAt = 0;
    };
    QList<Phone> phones() const;
    bool hubConnected() const;

signals:
    // A phone came or went, or a hub socket opened or ended.
    void relayChanged();

private:
    void opened();
    void phoneOpened();
    void runCommand(const QJsonObject &command);
    void sendToHubs(const QJsonObject &envelope);
    void hubMessage(const QString &text);
    void phoneMessage(const Phone &phone, const QString &text);
    void hubEnded();
    static QJsonObject greeting(const Phone &phone);

    QString outbox_;
    Log log_;
    QWebSocketServer *server_;
    QWebSocketServer *phoneServer_;
    QFileSystemWatcher *watcher_ = nullptr;
    QList<QPointer<QWebSocket>> hubs_;
    QList<Phone> phones_;
    QJsonObject settings_;
    bool settingsTold_ = false;  // switched on or changed since start
};

}  // namespace standin
