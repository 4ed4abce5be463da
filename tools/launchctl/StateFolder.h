#pragma once
// What the stand-in launchd remembers between calls, in $XDG_DATA_HOME/launchctl-standin
// (else ~/.local/share/launchctl-standin):
//   calls.log           every call's arguments, one JSON array a line
//   disabled.json       label -> true (disabled) or false (enabled)
//   jobs/LABEL.json     a bootstrapped job and the pid it runs as
//   bootstrap-failures  knob: a count of bootstraps still to fail, or "always"
//   keepalive-throttle  knob: seconds between two starts of a KeepAlive job (default 10)
//   lock                held by each call, so concurrent calls see each other whole

#include "Job.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace standin {

class StateFolder {
public:
    StateFolder();
    ~StateFolder();
    StateFolder(const StateFolder &) = delete;
    StateFolder &operator=(const StateFolder &) = delete;

    static QString path();
    bool ready() const { return ready_; }

    void recordCall(const QStringList &args);
    // Takes the folder's lock until this object goes.
    void lock();

    QMap<QString, bool> disabled() const;
    void setDisabled(const QString &label, bool disabled);

    std::optional<Job> job(const QString &label) const;
    std::vector<Job> jobs() const;
    bool saveJob(const Job &job);
    void removeJob(const QString &label);

    // True when this bootstrap must fail, counting it down.
    bool takeBootstrapFailure();
    // How long a KeepAlive job waits after one start before it is started again.
    qint64 keepAliveThrottleMs() const;

private:
    QString jobPath(const QString &label) const;
    bool ready_ = false;
    int lockFd_ = -1;
};

}  // namespace standin
