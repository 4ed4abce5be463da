#pragma once
// A Model over a kd-standin in a TempHome, shared by the Model's, the views' and the
// end-to-end tests: a manual clock, a simulated desktop, in-memory defaults, reachability,
// clipboard and key store, a recording folder picker, terminal and login item, and a
// Service whose launchctl and setup script are small fixtures the test steers through
// files (settings()), or the stand-in launchctl with the bundled setup script and service
// (standinSettings()).
//
// On the way out it ends the Model, lets the manual clock run out what waits on it, and
// fails the test when a task the Model started is still running after a short while.

#include "base/Clock.h"
#include "client/DeskAPI.h"
#include "core/Model.h"
#include "core/Service.h"
#include "platform/sim/MemoryClipboard.h"
#include "platform/sim/MemoryDefaults.h"
#include "platform/sim/MemoryKeyStore.h"
#include "platform/sim/MemoryReachability.h"
#include "platform/sim/RecordingFolderPicker.h"
#include "platform/sim/RecordingLoginItem.h"
#include "platform/sim/RecordingTerminal.h"
#include "platform/sim/SimDesktop.h"
#include "testkit/StandinProcess.h"
#include "testkit/TempHome.h"

#include <QJsonObject>
#include <QList>

#include <chrono>
#include <memory>
#include <vector>

namespace kd::test {

class ModelRig {
public:
    explicit ModelRig(QString label = QStringLiteral("net.kelpdrum.test"));
    virtual ~ModelRig();

    TempHome home;
    QString dataDir;
    QString label;
    StandinProcess standin;
    ManualClock clock;
    sim::SimDesktop desktop{clock};
    sim::RecordingTerminal terminal;
    sim::RecordingLoginItem loginItem;
    MemoryDefaults defaults;
    MemoryReachability net;
    RecordingFolderPicker folders;
    MemoryClipboard clipboard;
    MemoryKeyStore keys;
    std::shared_ptr<DeskAPI> api;
    std::unique_ptr<Model> model;
    std::vector<std::pair<QString, std::chrono::seconds>> sent;  // path, time-out

    // launchctl: the fake one (loaded while setLoaded(true), disabled while
    // setDisabled(true)); setup: the held script.
    Service::Settings settings() const;
    // The stand-in launchctl, the bundled setup script and kd-standin as the service.
    Service::Settings standinSettings() const;
    Model &make(const Service::Settings &s);
    Model &make() { return make(settings()); }

    void setLoaded(bool loaded);
    void setDisabled(bool disabled);
    void setPlist(bool present);
    // The fake launchctl's calls, one line each.
    QStringList launchctlCalls() const;
    // The held setup script ends with this status; how often it ran.
    void releaseSetup(int status);
    int setupRuns() const;

    void look();
    // Waits until every task the Model started has ended, but for a toast's timer.
    bool settle(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Canned state snapshot (the `result` of GET /desk/state).
    void serveState(const QJsonObject &snapshot);
    // Starts the stand-in when it is not running, serves `snapshot`, and polls once.
    void serve(const QJsonObject &snapshot);
    // Requests other than the state poll, from the stand-in's log.
    QList<QJsonObject> actions() const;
    static QJsonObject snapshot(const QString &app = QStringLiteral("known"));
};

}  // namespace kd::test
