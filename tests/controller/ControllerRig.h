#pragma once
// A controller over a small simulated desktop built by each test, on a manual clock, with
// a data directory of its own; everything it sends is kept.

#include "base/Clock.h"
#include "base/WaitFor.h"
#include "controller/WindowController.h"
#include "platform/sim/SimDesktop.h"
#include "testkit/TempHome.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <memory>
#include <vector>

namespace kd::test {

class ControllerRig : public ::testing::Test {
protected:
    TempHome home;
    ManualClock clock;
    sim::SimDesktop desktop{clock};
    sim::SimWorld &world = desktop.world();
    std::unique_ptr<WindowController> controller;

    std::vector<WindowServerFrame> frames;
    std::vector<std::optional<QString>> activeApps;
    std::vector<bool> pauses;

    void SetUp() override;
    void TearDown() override;
    // A controller without a data directory replaces the one of SetUp.
    void rebuild(std::optional<QString> dataDir);

    // --- the desktop --------------------------------------------------------------------
    // A regular application; "com.example.<name lowered>" unless a bundle id is given.
    void addApp(qint32 pid, const QString &name, std::optional<QString> bundleId = std::nullopt,
                ActivationPolicy policy = ActivationPolicy::regular);
    // An on-screen window, behind the others.
    void addWindow(quint32 number, qint32 pid, std::optional<QString> title, QRectF bounds = QRectF(100, 100, 800, 600));
    // Text, Mail and Notes (pids 301-303) with one large window each (3001-3003); Text is
    // active and in front.
    void addOrdinaryDesktop();

    // --- driving ------------------------------------------------------------------------
    // Runs the event loop until the task ends; with a tick, the clock moves on by it
    // whenever a turn of the loop went by without the end while something sleeps on it.
    template <class T>
    T run(QCoro::Task<T> task, std::chrono::milliseconds tick = std::chrono::milliseconds(0)) {
        auto st = std::make_shared<detail::WaitState<T>>();
        auto runner = detail::runInto<T>(std::move(task), st);
        QElapsedTimer t;
        t.start();
        while (!st->done) {
            if (t.elapsed() > 20'000) throw WaitTimeout();
            spin(1);
            if (!st->done && tick.count() > 0 && clock.sleepers() > 0) clock.advance(tick);
        }
        if (st->error) std::rethrow_exception(st->error);
        if constexpr (!std::is_void_v<T>) return std::move(*st->value);
    }
    // Turns of the event loop for `ms` real milliseconds.
    static void spin(int ms = 10);
    // Waits (really) until `pred` holds; false after a wide margin.
    template <class Pred>
    bool eventually(Pred pred) {
        return waitUntil(pred, std::chrono::seconds(20));
    }

    // The open's answer; a test fails when it has none.
    WindowServerFrame open(quint32 windowId, int maxFps = 30, double quality = 0.62);
    // Moves the manual clock on in steps of one second, letting the loop run in between.
    void pass(std::chrono::seconds d);

    // --- what came out ------------------------------------------------------------------
    std::vector<WindowServerFrame> framesOf(const char *type) const;
    std::vector<QString> frameTypes() const;
    std::vector<WindowAuditEntry> auditLines() const;
    QString auditPath() const { return home.path(QStringLiteral("data/windows-audit.jsonl")); }
    // A waiting typing call, as paste-based typing leaves one.
    WindowInputWaiterPtr addTypingWaiter();
};

}  // namespace kd::test
