/*
 * Runs the phone program as a child process, blocks until it ends or its time budget runs out,
 * then collects the merged console output, the exit code and the voice frames parsed from the
 * JSON-lines transcript. toldOf flattens such frames to text.
 */
#include "VoiceRun.h"

#include "testkit/TempHome.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>

namespace kd::test {

VoiceRun runVoice(const QString &dataDir, const QString &transcript, const QStringList &steps, int seconds) {
    // Otherwise a run that writes no transcript would report an earlier run's frames.
    QFile::remove(transcript);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(binPath(QStringLiteral("kd-phone")), QStringList{QStringLiteral("--home"), dataDir,
                                                             QStringLiteral("--transcript"), transcript,
                                                             QStringLiteral("--timeout"), QString::number(seconds)} +
                                                     steps);
    // Every list entry adds its share: 30 seconds and two entries give 120000 ms.
    p.waitForFinished((seconds * int(steps.size()) + 60) * 1000);
    VoiceRun run;
    run.output = QString::fromUtf8(p.readAll()).toStdString();
    run.status = p.exitCode();
    QFile f(transcript);
    if (!f.open(QIODevice::ReadOnly)) return run;
    // The empty piece after a final newline parses to an empty object, which the test below drops.
    for (const QByteArray &bytes : f.readAll().split('\n')) {
        const QJsonObject line = QJsonDocument::fromJson(bytes).object();
        const QJsonObject frame = line.value(QStringLiteral("frame")).toObject();
        if (line.value(QStringLiteral("dir")) == QStringLiteral("in") &&
            frame.value(QStringLiteral("type")) == QStringLiteral("voiceStatus"))
            run.frames.append(frame);
    }
    return run;
}

// A missing field reads as empty, but the separating space stays.
QStringList toldOf(const QList<QJsonObject> &frames) {
    QStringList out;
    for (const QJsonObject &f : frames)
        out << f.value(QStringLiteral("voiceState")).toString() + QLatin1Char(' ') +
                   f.value(QStringLiteral("summary")).toString();
    return out;
}

}  // namespace kd::test
