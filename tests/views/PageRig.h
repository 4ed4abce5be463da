#pragma once
// A Model served by a kd-standin, for the main window's pages and cards: a manual clock, a
// simulated desktop (its workspace, pasteboard and permissions), in-memory defaults and
// reachability, and a snapshot the test writes as a DeskState.

#include "base/Clock.h"
#include "client/DeskState.h"
#include "core/Model.h"
#include "platform/sim/MemoryDefaults.h"
#include "platform/sim/MemoryKeyStore.h"
#include "platform/sim/MemoryReachability.h"
#include "platform/sim/RecordingFolderPicker.h"
#include "platform/sim/SimDesktop.h"
#include "testkit/StandinProcess.h"
#include "testkit/TempHome.h"

#include <QJsonObject>

#include <chrono>
#include <memory>
#include <vector>

namespace kd::test {

class PageRig {
public:
    PageRig();
    ~PageRig();

    TempHome home;
    QString dataDir;
    StandinProcess standin;
    ManualClock clock;
    sim::SimDesktop desktop{clock};
    MemoryDefaults defaults;
    MemoryReachability net;
    RecordingFolderPicker folders;
    MemoryKeyStore keys;
    std::unique_ptr<Model> model;
    // Every action the Model sent, by its path under "/desk/", in order.
    std::vector<QString> sent;

    // Serves `s` as the service's state and polls it once.
    void serve(const DeskState &s);
    // Answers the action at `path` (under "/desk/") with `result`, or with an error.
    void answer(const QString &path, const QJsonObject &result);
    void fail(const QString &path, const QString &code, const QString &message);
    // Waits until the Model's tasks have ended, but for a toast's timer.
    bool settle();

    // A snapshot of this hub's known service with nothing in it.
    static DeskState state();

private:
    void push();
    QJsonObject replies_;
};

}  // namespace kd::test
