#pragma once
// The shared Model over a kd-standin, for the main window's pages and cards: the snapshot
// and the action replies the test writes, the simulated desktop's workspace, pasteboard
// and permissions, and the wall clock set after every time the tests use.

#include "client/DeskState.h"
#include "testkit/ModelRig.h"

#include <QJsonObject>

#include <vector>

namespace kd::test {

class PageRig : public ModelRig {
public:
    PageRig();

    // Serves `s` as the service's state and polls it once.
    void serve(const DeskState &s);
    // Answers the action at `path` (under "/desk/") with `result`, or with an error.
    void answer(const QString &path, const QJsonObject &result);
    void fail(const QString &path, const QString &code, const QString &message);
    // Every action the Model sent, by its path under "/desk/", in order.
    std::vector<QString> sentPaths() const;

    // A snapshot of this hub's known service with nothing in it.
    static DeskState state();

private:
    void push();
    QJsonObject replies_;
};

}  // namespace kd::test
