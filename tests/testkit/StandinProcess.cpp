#include "testkit/StandinProcess.h"

#include "base/PrivateFiles.h"
#include "testkit/TempHome.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace kd::test {

namespace {
QProcessEnvironment envFor(const QString &dataDir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KELPDRUM_HUB_HOME"), dataDir);
    return env;
}
}  // namespace

StandinProcess::StandinProcess(QString dataDir) : dataDir_(std::move(dataDir)) {}

StandinProcess::~StandinProcess() { stop(); }

QString StandinProcess::controlPath() const { return dataDir_ + QStringLiteral("/control.json"); }
QString StandinProcess::knobsPath() const { return dataDir_ + QStringLiteral("/standin-knobs.json"); }
QString StandinProcess::logPath() const { return dataDir_ + QStringLiteral("/standin-requests.jsonl"); }

bool StandinProcess::start(const QStringList &serveArgs) {
    stop();
    output_.clear();
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setProcessEnvironment(envFor(dataDir_));
    // Dies with the test, even one that aborts before stopping it.
    process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_->start(binPath(QStringLiteral("kd-standin")), QStringList{QStringLiteral("serve")} + serveArgs);
    if (!process_->waitForStarted(10000)) return false;
    QDeadlineTimer deadline(20000);
    while (!output_.contains("listening on")) {
        if (deadline.hasExpired() || process_->state() != QProcess::Running) {
            output_ += process_->readAll();
            return output_.contains("listening on");
        }
        process_->waitForReadyRead(100);
        output_ += process_->readAll();
    }
    return true;
}

void StandinProcess::stop() {
    if (!process_) return;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
    output_ += process_->readAll();
    process_.reset();
}

bool StandinProcess::isRunning() const { return process_ && process_->state() == QProcess::Running; }

qint64 StandinProcess::pid() const { return process_ ? process_->processId() : 0; }

int StandinProcess::port() const {
    QFile f(controlPath());
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("port")).toInt();
}

QString StandinProcess::token() const {
    QFile f(controlPath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("token")).toString();
}

void StandinProcess::setKnobs(const QJsonObject &knobs) {
    files::replace(knobsPath(), QJsonDocument(knobs).toJson(QJsonDocument::Compact), 0600);
}

bool StandinProcess::waitListening(bool listening) const {
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port()));
        const bool up = probe.waitForConnected(1000);
        probe.abort();
        if (up == listening) return true;
        QThread::msleep(20);
    }
    return false;
}

QList<QJsonObject> StandinProcess::logLines() const {
    QList<QJsonObject> out;
    QFile f(logPath());
    if (!f.open(QIODevice::ReadOnly)) return out;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (qsizetype i = logSkip_; i < lines.size(); ++i)
        if (!lines[i].isEmpty()) out.append(QJsonDocument::fromJson(lines[i]).object());
    return out;
}

QList<QJsonObject> StandinProcess::requests() const {
    QList<QJsonObject> out;
    for (const QJsonObject &o : logLines())
        if (o.value(QStringLiteral("event")).toString() == QStringLiteral("request")) out.append(o);
    return out;
}

int StandinProcess::connections() const {
    int n = 0;
    for (const QJsonObject &o : logLines())
        if (o.value(QStringLiteral("event")).toString() == QStringLiteral("connect")) ++n;
    return n;
}

void StandinProcess::clearLog() {
    QFile f(logPath());
    if (!f.open(QIODevice::ReadOnly)) return;
    logSkip_ = f.readAll().split('\n').size() - 1;
}

QStringList StandinProcess::heldTries() const {
    QStringList out;
    for (const QJsonObject &o : logLines())
        if (o.value(QStringLiteral("event")).toString() == QStringLiteral("held")) out << o.value(QStringLiteral("vendor")).toString();
    return out;
}

void StandinProcess::queueWindows(const QJsonObject &command) {
    const QString outbox = dataDir_ + QStringLiteral("/standin-windows-outbox");
    files::ensurePrivateDir(outbox);
    // Named in order; written beside and renamed, so the stand-in never reads half a file.
    const QString name = QStringLiteral("%1.json").arg(++windowsQueued_, 8, 10, QLatin1Char('0'));
    files::replace(outbox + QLatin1Char('/') + name, QJsonDocument(command).toJson(QJsonDocument::Compact), 0600);
}

void StandinProcess::sendWindows(const QJsonObject &envelope) { queueWindows({{QStringLiteral("send"), envelope}}); }

void StandinProcess::sendWindowsText(const QString &text) { queueWindows({{QStringLiteral("text"), text}}); }

void StandinProcess::sendWindowsBinary(const QByteArray &bytes) {
    queueWindows({{QStringLiteral("binary"), QString::fromLatin1(bytes.toBase64())}});
}

void StandinProcess::dropWindows() { queueWindows({{QStringLiteral("drop"), true}}); }

void StandinProcess::closeWindows(int code) { queueWindows({{QStringLiteral("close"), code}}); }

void StandinProcess::setWindowSettings(bool enabled, const QStringList &hiddenApps) {
    queueWindows({{QStringLiteral("settings"), QJsonObject{{QStringLiteral("enabled"), enabled},
                                                          {QStringLiteral("hiddenApps"), QJsonArray::fromStringList(hiddenApps)}}}});
}

QList<QJsonObject> StandinProcess::windowsReceived() const {
    QList<QJsonObject> out;
    for (const QJsonObject &o : windowsEvents(QStringLiteral("windows_in")))
        if (o.value(QStringLiteral("kind")) == QStringLiteral("text") && o.value(QStringLiteral("message")).isObject())
            out.append(o.value(QStringLiteral("message")).toObject());
    return out;
}

QStringList StandinProcess::windowsLog() const {
    QStringList out;
    for (const QJsonObject &o : logLines()) {
        const QString event = o.value(QStringLiteral("event")).toString();
        if (!event.startsWith(QStringLiteral("windows_"))) continue;
        const QString kind = o.value(QStringLiteral("kind")).toString();
        out << (kind.isEmpty() ? event : event + QLatin1Char(' ') + kind);
    }
    return out;
}

QList<QJsonObject> StandinProcess::windowsEvents(const QString &event) const {
    QList<QJsonObject> out;
    for (const QJsonObject &o : logLines())
        if (o.value(QStringLiteral("event")).toString() == event) out.append(o);
    return out;
}

QList<QJsonObject> StandinProcess::windowsUpgrades() const {
    QList<QJsonObject> out;
    for (const QJsonObject &o : requests())
        if (o.value(QStringLiteral("path")).toString() == QStringLiteral("/desk/windows")) out.append(o);
    return out;
}

int StandinProcess::appReset() const {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setProcessEnvironment(envFor(dataDir_));
    p.start(binPath(QStringLiteral("kd-standin")), {QStringLiteral("app-reset")});
    if (!p.waitForFinished(20000)) return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString StandinProcess::output() const {
    QByteArray out = output_;
    if (process_) out += process_->peek(1 << 20);
    return QString::fromLocal8Bit(out);
}

}  // namespace kd::test
