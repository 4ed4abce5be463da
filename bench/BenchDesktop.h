#pragma once
// A desktop of the benchmarks' own for the real-desktop measurements: Xvfb, openbox, a
// session bus with the accessibility bus and its registry, and the fixture window program
// (tests/fixtures/window) in its widgets mode, all in a private temporary folder. Every
// process it starts ends, by its pid, when it goes.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace kd::bench {

class BenchDesktop {
public:
    BenchDesktop();
    ~BenchDesktop();
    BenchDesktop(const BenchDesktop &) = delete;
    BenchDesktop &operator=(const BenchDesktop &) = delete;

    // Everything came up; `why` says what did not.
    bool ok() const { return why_.isEmpty(); }
    QString why() const { return why_; }
    QString display() const { return display_; }
    QString sessionBus() const { return sessionBus_; }
    qint64 fixturePid() const { return fixturePid_; }

private:
    QProcess &spawn(const QString &program, const QStringList &args);
    bool start();

    QTemporaryDir dir_;
    std::vector<std::unique_ptr<QProcess>> processes_;
    QString display_, sessionBus_, why_;
    qint64 fixturePid_ = 0;
};

}  // namespace kd::bench
