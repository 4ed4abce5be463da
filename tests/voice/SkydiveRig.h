#pragma once
// Running the Skydive hand-off on the manual clock: a task is started, the event loop is
// turned (the simulated workspace answers on it) and the clock moves only when a test says
// so, or in small steps until the task ends.

#include "base/Clock.h"
#include "controller/SkydiveControlling.h"
#include "platform/sim/SimDesktop.h"
#include "testkit/TempHome.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>

namespace kd {
inline void PrintTo(const SkydiveExecutionResult &r, std::ostream *os) {
    static const char *kinds[] = {"submitted", "refused", "unavailable", "failed"};
    *os << kinds[int(r.kind)] << " \"" << r.text.toStdString() << "\"";
}
}  // namespace kd

namespace kd::test {

template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done() const { return value.has_value() || error; }
};

template <class T>
QCoro::Task<> into(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) {
    try {
        out->value.emplace(co_await std::move(task));
    } catch (...) {
        out->error = std::current_exception();
    }
}

// Turns the event loop until nothing is left to do now.
inline void pump() {
    for (int i = 0; i < 8; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

template <class T>
std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task) {
    auto out = std::make_shared<Outcome<T>>();
    into(std::move(task), out);
    pump();
    return out;
}

inline void advance(ManualClock &clock, std::chrono::milliseconds d) {
    clock.advance(d);
    pump();
}

// Moves the clock 10 ms at a time until the task ends (at most `limit`), then answers it.
template <class T>
T finish(ManualClock &clock, const std::shared_ptr<Outcome<T>> &out,
         std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    using namespace std::chrono_literals;
    for (auto waited = 0ms; !out->done() && waited < limit; waited += 10ms) advance(clock, 10ms);
    if (out->error) std::rethrow_exception(out->error);
    if (!out->value) throw std::runtime_error("the task did not end on the manual clock");
    return *out->value;
}

// The scenario file with Skydive installed, edited by `edit` before it is read.
inline std::unique_ptr<sim::SimDesktop> skydiveDesktop(ManualClock &clock,
                                                       const std::function<QByteArray(QByteArray)> &edit = {}) {
    QFile f(sourcePath(QStringLiteral("resources/scenarios/skydive.json")));
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("no Skydive scenario");
    const QByteArray bytes = f.readAll();
    return std::make_unique<sim::SimDesktop>(sim::SimScenario::parse(edit ? edit(bytes) : bytes), clock);
}

}  // namespace kd::test
