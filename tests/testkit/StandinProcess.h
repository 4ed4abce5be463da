#pragma once
// One kd-standin process for a test: `kd-standin serve` on a free loopback port, serving
// the given data directory (KELPDRUM_HUB_HOME), stopped when this object goes. Gives the
// test the stand-in's control file, its knobs (written atomically, in force from the next
// request), its request log, and its end of the hub's windows WebSocket.

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace kd::test {

class StandinProcess {
public:
    explicit StandinProcess(QString dataDir);
    ~StandinProcess();
    StandinProcess(const StandinProcess &) = delete;
    StandinProcess &operator=(const StandinProcess &) = delete;

    // Starts `kd-standin serve` with `serveArgs` and waits until it listens. False when it
    // did not come up; output() tells why.
    bool start(const QStringList &serveArgs = {});
    // Stops it (SIGTERM, then SIGKILL) and waits for the exit.
    void stop();
    bool isRunning() const;
    qint64 pid() const;

    QString dataDir() const { return dataDir_; }
    QString controlPath() const;
    QString knobsPath() const;
    QString logPath() const;
    // From control.json; 0 / empty when it cannot be read.
    int port() const;
    QString token() const;

    void setKnobs(const QJsonObject &knobs);
    // Waits (up to 5 s) until the port accepts, or refuses, connections.
    bool waitListening(bool listening) const;

    // The log's request entries, in order, and how many connections it accepted.
    QList<QJsonObject> requests() const;
    int connections() const;
    // Forgets the log so far (the next entries start a fresh list).
    void clearLog();
    // The vendors of the AI tries that the knob {"ai": {V: {"outcome": "held"}}} holds
    // unanswered, in the order they arrived (answered ones stay listed).
    QStringList heldTries() const;

    // --- the windows WebSocket -----------------------------------------------------------
    // Commands for the stand-in's end of the hub's socket, carried out in order once a hub
    // socket is open (within about 100 ms).
    void sendWindows(const QJsonObject &envelope);           // one envelope, as JSON text
    void sendWindowsText(const QString &text);               // a text message as it stands
    void sendWindowsBinary(const QByteArray &bytes);         // a binary message
    void dropWindows();                                      // cut without a close frame
    void closeWindows(int code);                             // close with `code`
    // The user switched window control: the state takes it and the hubs are told.
    void setWindowSettings(bool enabled, const QStringList &hiddenApps = {});
    // The envelopes the stand-in received from the hub as text messages, in order. Envelopes
    // always leave as text: a binary message, or one that is no JSON object, is none.
    QList<QJsonObject> windowsReceived() const;
    // Log entries of one windows event ("windows_open", "windows_closed", "windows_out", ...).
    QList<QJsonObject> windowsEvents(const QString &event) const;
    // Every windows event, in the order logged, as "EVENT" or "EVENT KIND" ("windows_out close").
    QStringList windowsLog() const;
    // The upgrade requests for "/desk/windows", as logged (header names, status, verdict).
    QList<QJsonObject> windowsUpgrades() const;

    // Runs `kd-standin app-reset` on the same data directory; its exit status.
    int appReset() const;

    QString output() const;

private:
    QList<QJsonObject> logLines() const;
    void queueWindows(const QJsonObject &command);
    QString dataDir_;
    std::unique_ptr<QProcess> process_;
    QByteArray output_;
    qsizetype logSkip_ = 0;
    int windowsQueued_ = 0;
};

}  // namespace kd::test
