// What answering the phone's "list" costs on a busy desktop: 200 windows of 40
// applications, sixteen thumbnails captured and encoded within their budget (a few of them
// photos that crowd it), icons from the controller's cache, and the rows fitted into one
// "windows" frame.

#include "base/Clock.h"
#include "base/WaitFor.h"
#include "controller/WindowController.h"
#include "controller/WindowFrameEncoder.h"
#include "platform/sim/SimDesktop.h"

#include <benchmark/benchmark.h>

#include <QDir>

namespace kd::bench {

namespace {

constexpr int kApps = 40;
constexpr int kWindowsPerApp = 5;

void buildDesktop(sim::SimWorld &world) {
    for (int a = 0; a < kApps; ++a) {
        sim::SimApp app;
        app.pid = 1000 + a;
        app.name = QStringLiteral("App %1").arg(a);
        app.bundleId = QStringLiteral("com.example.app%1").arg(a);
        app.iconColor = QColor::fromHsv((a * 37) % 360, 180, 200);
        world.addApp(app);
        for (int w = 0; w < kWindowsPerApp; ++w) {
            sim::SimWindow window;
            window.number = quint32(10000 + a * kWindowsPerApp + w);
            window.pid = app.pid;
            window.title = QStringLiteral("Document %1 of %2 — a title of ordinary length").arg(w).arg(app.name);
            window.bounds = QRectF(40 * w, 30 * w, 900 + 20 * w, 640 + 10 * w);
            window.background = QColor::fromHsv((a * 37 + w * 11) % 360, 40, 240);
            // Among the first windows listed, photos enough to crowd the thumbnail budget.
            window.noisy = a < 3 && w < 4;
            world.addWindow(window);
        }
    }
    world.activateNow(1000);
}

void listWindows(benchmark::State &state) {
    sim::SimDesktop desktop;
    buildDesktop(desktop.world());
    WindowController controller(std::nullopt, QDir::tempPath(), &desktop, Clock::system());
    std::vector<MacWindowInfo> rows = awaitBlocking(controller.listWindows(360, true));  // the icons are cached
    for (auto _ : state) {
        rows = awaitBlocking(controller.listWindows(360, true));
        benchmark::DoNotOptimize(rows.data());
    }
    int thumbnails = 0;
    for (const auto &r : rows) thumbnails += r.thumbnail ? 1 : 0;
    state.counters["rows"] = double(rows.size());
    state.counters["thumbnails"] = thumbnails;
    state.counters["frame_kB"] = double(WindowFrameEncoder::encodedBytes(rows, 0)) / 1000.0;
}

const bool registered = [] {
    benchmark::RegisterBenchmark("ListWindows/200", listWindows)->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

}  // namespace kd::bench
