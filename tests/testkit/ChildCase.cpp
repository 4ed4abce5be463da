#include "testkit/ChildCase.h"

#include <QCoreApplication>
#include <QProcess>

namespace kd::test {

ChildResult runChildCase(const QString &suite, const QString &name, const std::map<QString, QString> &env,
                         std::chrono::milliseconds timeout) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const auto &[key, value] : env) {
        if (value.isEmpty()) e.remove(key);
        else e.insert(key, value);
    }
    p.setProcessEnvironment(e);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_also_run_disabled_tests"),
             QStringLiteral("--gtest_filter=DISABLED_") + suite + QLatin1Char('.') + name});
    ChildResult r;
    // Read as it comes, so that a talkative child never blocks on a full pipe.
    QByteArray out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (p.state() != QProcess::NotRunning && std::chrono::steady_clock::now() < deadline) {
        p.waitForReadyRead(100);
        out += p.readAll();
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
    }
    out += p.readAll();
    r.output = out;
    if (p.exitStatus() == QProcess::NormalExit) r.status = p.exitCode();
    return r;
}

}  // namespace kd::test
