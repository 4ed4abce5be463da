#pragma once
// kd-phone run to its end with voice commands, and what the phone was told about them, for
// the voice tests on the simulated and on the real X desktop.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <string>

namespace kd::test {

struct VoiceRun {
    int status = -1;
    std::string output;
    // The voiceStatus frames the phone got, in order.
    QList<QJsonObject> frames;
};

// Runs kd-phone on the hub of `dataDir` with `steps`, each answered within `seconds`; its
// transcript goes to `transcript` (replaced).
VoiceRun runVoice(const QString &dataDir, const QString &transcript, const QStringList &steps, int seconds = 30);

// One line per frame: its state and summary.
QStringList toldOf(const QList<QJsonObject> &frames);

}  // namespace kd::test
