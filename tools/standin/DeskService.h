#pragma once
// The stand-in background service: the HTTP half of the desk API on 127.0.0.1.
//
// It writes control.json (port and a random token, 0600) into the data directory (0700),
// refuses a wrong bearer token (401) and unknown paths (404), checks the signature of every
// request with a body (time within 5 minutes, a nonce not seen before, ECDSA P-256 over the
// exact body bytes) and refuses a bad one with an error envelope (403). It serves the state
// snapshot from a scenario and carries out the actions with a plausible effect on it.
//
// The enrolled key is kept in the data directory ("standin-state.json") and read again for
// every request, so it survives restarts and app-reset takes effect at once. The windows
// WebSocket (GET "/desk/windows" with an upgrade) is checked the same way, signature over an
// empty body, and needs the enrolled key; WindowsChannel speaks it. Phones of the stand-in's
// own (kd-phone) upgrade "/desk/phone" with the bearer token alone, and WindowsChannel
// relays them; a phone on the relay shows in the state's `phones` and
// `macWindows.activePhones`, and `macWindows.bridgeConnected` follows the hub's socket. Every request
// is logged as one JSON line (method, path, header names, the protocol version, the time
// and nonce values, the body's keys and values) -- never the token, the signature, or a Linear key.

#include "HttpListener.h"
#include "Knobs.h"
#include "WindowsChannel.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <vector>

namespace standin {

struct Options {
    QString dataDir;
    QString scenarioPath;  // empty: the built-in scenario
    QString knobsPath;     // empty: "standin-knobs.json" in the data directory
    QString logPath;       // empty: "standin-requests.jsonl" in the data directory
    quint16 port = 0;      // 0: any free port
    Knobs flags;           // knobs given on the command line
};

class DeskService : public QObject {
    Q_OBJECT
public:
    static inline const QString stateFileName = QStringLiteral("standin-state.json");
    static inline const QString knobsFileName = QStringLiteral("standin-knobs.json");
    static inline const QString logFileName = QStringLiteral("standin-requests.jsonl");

    explicit DeskService(Options options, QObject *parent = nullptr);
    ~DeskService() override;

    // Makes the data directory, loads the scenario, listens and writes control.json.
    bool start(QString *error);
    quint16 port() const { return port_; }

    // The app-reset command: forgets the enrolled key. Exit status.
    static int appReset(const QString &dataDir);

private:
    struct Reply {
        Reply(int s, QByteArray b, QString v, QByteArray l = {})
            : status(s), body(std::move(b)), verdict(std::move(v)), location(std::move(l)) {}
        int status;
        QByteArray body;
        QString verdict;  // for the log: how the request was judged
        QByteArray location;
        qint64 cut = -1;
        bool hold = false;
    };

    static QJsonObject requestEntry(const HttpRequest &req);
    void handle(const HttpRequest &req, const HttpListener::Respond &respond);
    // The windows WebSocket: verified like a signed request, then handed to windows_.
    bool upgrade(QTcpSocket *socket, const HttpRequest &req);
    void finish(QJsonObject entry, const Reply &reply, const HttpListener::Respond &respond);
    std::optional<Reply> checkSignature(const HttpRequest &req);
    Reply act(const QString &action, const QJsonObject &body, const QByteArray &pub);
    Reply stateReply(const QByteArray &pub) const;
    Reply enroll(const QJsonObject &body, const QByteArray &pub);
    void startTry(const QString &vendor, const TryKnob *knob);
    Reply finishTry(const QString &vendor, const TryKnob *knob);

    // Window control's settings as the state has them, for the windows channel.
    QJsonObject windowSettings() const;
    void applyWindowSettings(const QJsonObject &settings);
    // The phones the relay has and whether a hub is there, into the state.
    void relayChanged();

    void pollKnobs();
    void releaseHeld();
    bool writeControl();
    QString enrolledKey() const;
    bool saveEnrolledKey(const QString &pub) const;
    void log(const QJsonObject &entry);

    Options options_;
    HttpListener *listener_;
    WindowsChannel *windows_;
    QTimer knobTimer_;
    Knobs knobs_;
    quint16 port_ = 0;
    QByteArray token_;
    int logFd_ = -1;
    QHash<QByteArray, qint64> nonces_;  // nonce -> when it was seen
    QJsonObject state_;                 // the snapshot, without `app`
    QJsonArray linearTeams_;
    struct HeldTry {
        QString vendor;
        QJsonObject entry;
        HttpListener::Respond respond;
    };
    std::vector<HeldTry> held_;  // ai/try requests waiting for their release, oldest first
};

}  // namespace standin
