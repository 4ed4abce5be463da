// bench-frames: runs every registered benchmark, then sums up each frame pipeline against
// its bare encode and the fingerprint against their targets.
//
// Benchmarks of other parts register themselves in their own file in this folder and are
// run and shown like the rest; the listing's "ListWindows/200" and the send backlog's
// "SendBacklog/unread" get their summary lines below.

#include "BenchFrames.h"
#include "X11BenchDesk.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Shows the runs as the console reporter does and keeps each benchmark's median time per
// iteration over its repetitions (a load spike on a shared machine moves it least) and its
// counters.
class SummaryReporter final : public benchmark::ConsoleReporter {
public:
    struct Seen {
        std::vector<double> seconds;  // per iteration, one entry per repetition
        std::map<std::string, double> counters;
        double msPerIteration() const {
            if (seconds.empty()) return 0;
            std::vector<double> s = seconds;
            std::sort(s.begin(), s.end());
            const size_t n = s.size();
            return (n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2) * 1e3;
        }
    };
    std::map<std::string, Seen> seen;

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations <= 0) continue;
            Seen &s = seen[r.benchmark_name()];
            s.seconds.push_back(r.real_accumulated_time / double(r.iterations));
            for (const auto &[name, c] : r.counters) s.counters[name] = c.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void within(const char *name, double targetMs) const {
        const auto it = seen.find(name);
        if (it == seen.end()) return;
        const double ms = it->second.msPerIteration();
        std::printf("  %s: %.3f ms  [target < %g ms: %s]\n", name, ms, targetMs, ms < targetMs ? "met" : "MISSED");
    }

    void printSummary() const {
        std::printf("\nSummary (median real time per frame, %dx%d):\n", kd::bench::kFrameWidth, kd::bench::kFrameHeight);
        // Each pipeline, the bare encode of its frame, and its target (0: none).
        const struct {
            const char *pipeline;
            const char *bare;
            double target;
        } pairs[] = {{"ui", "ui", 1.05}, {"noise", "noise", 0}, {"noise-steady", "noise", 2.0}};
        for (const auto &p : pairs) {
            const auto pipe = seen.find(std::string("FramePipeline/") + p.pipeline);
            const auto bare = seen.find(std::string("BareJpeg/") + p.bare);
            if (pipe == seen.end() || bare == seen.end() || bare->second.msPerIteration() <= 0) continue;
            const double ratio = pipe->second.msPerIteration() / bare->second.msPerIteration();
            const auto encodes = pipe->second.counters.find("encodes");
            char target[64] = "";
            if (p.target > 0)
                std::snprintf(target, sizeof target, "  [target %.2fx: %s]", p.target,
                              ratio <= p.target ? "met" : "MISSED");
            std::printf("  FramePipeline/%s over BareJpeg/%s: %.3fx (%.2f ms / %.2f ms), ladder encodes: %.0f%s\n",
                        p.pipeline, p.bare, ratio, pipe->second.msPerIteration(), bare->second.msPerIteration(),
                        encodes == pipe->second.counters.end() ? 0.0 : encodes->second, target);
        }
        within("Fingerprint/ui", 1.0);
        within("ListWindows/200", 50.0);
        within("Atspi/elementAtPosition", 5.0);
        within("Atspi/focusCheck", 5.0);
        within("X11Capture/window", 1.0);
        x11Stream();
        sendBacklog();
    }

    void sendBacklog() const {
        const auto backlog = named("SendBacklog/unread");
        if (backlog == seen.end()) return;
        const auto counter = [&](const char *name) {
            const auto c = backlog->second.counters.find(name);
            return c == backlog->second.counters.end() ? 0.0 : c->second;
        };
        const double growth = counter("rss_growth_MB");
        const bool met = growth <= 80 && counter("stalled_cuts") >= 1;
        std::printf("  SendBacklog/unread: resident memory +%.1f MB over %.0f lists, %.0f stalled socket(s) cut"
                    "  [target +80 MB: %s]\n",
                    growth, counter("lists"), counter("stalled_cuts"), met ? "met" : "MISSED");
    }

    // The hub's CPU per changed frame of a real window, against the reference figures
    // measured on this kind of machine (x0vncserver and x11vnc are never run here) and the
    // bare read and encode of the same window in this run.
    // A benchmark by its name, whatever its run options added to the name.
    std::map<std::string, Seen>::const_iterator named(const std::string &name) const {
        for (auto it = seen.begin(); it != seen.end(); ++it)
            if (it->first == name || it->first.rfind(name + "/iterations:", 0) == 0 || it->first.rfind(name + "/manual_time", 0) == 0)
                return it;
        return seen.end();
    }

    void x11Stream() const {
        const auto pipe = named("X11Stream/pipeline");
        if (pipe == seen.end()) return;
        constexpr double x0vncserver = 4.8, x11vnc = 5.7, target = 0.8 * x0vncserver;
        const double ms = pipe->second.msPerIteration();
        std::printf("  X11Stream/pipeline: %.3f ms CPU per changed frame  [target <= %.2f ms (0.8 x x0vncserver's %.1f ms): %s]\n",
                    ms, target, x0vncserver, ms <= target ? "met" : "MISSED");
        if (const auto d = named("X11Stream/pipeline/default"); d != seen.end())
            std::printf("  X11Stream/pipeline/default: %.3f ms CPU per changed frame\n", d->second.msPerIteration());
        const auto bare = named("X11Bare/grab+jpeg");
        if (bare == seen.end() || bare->second.msPerIteration() <= 0) return;
        std::printf("  X11Bare/grab+jpeg: %.3f ms CPU  (reference: x0vncserver %.1f ms, x11vnc %.1f ms CPU per frame; "
                    "MIT-SHM grab 0.21 ms; TurboJPEG encode 2.6 ms)\n",
                    bare->second.msPerIteration(), x0vncserver, x11vnc);
        // The reference figures came from a quieter machine: against the bare read and
        // encode of this run, x0vncserver's frame is 4.8 / (0.21 + 2.6) of one.
        constexpr double referenceBare = 0.21 + 2.6;
        const double ratio = ms / bare->second.msPerIteration();
        std::printf("  X11Stream/pipeline over X11Bare/grab+jpeg: %.2fx  [x0vncserver %.2fx, target <= %.2fx: %s]\n", ratio,
                    x0vncserver / referenceBare, target / referenceBare, ratio <= target / referenceBare ? "met" : "MISSED");
    }
};

}  // namespace

int main(int argc, char **argv) {
    // The X11 benchmarks run this program again as the painter of their window.
    if (argc >= 2 && std::strcmp(argv[1], "--x11-painter") == 0) return kd::bench::runX11BenchPainter(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);  // fonts for the drawn frames
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Draw the frames before any timing starts.
    (void)kd::bench::uiFrame();
    (void)kd::bench::noiseFrame();
    // In the hub every captured frame is an image of its own that is freed after it was
    // sent; from the first one on, glibc serves blocks up to a frame's size from its heap
    // instead of mapping fresh pages for each. Free one here so the pipelines run so too,
    // whichever runs first.
    (void)QImage(kd::bench::kFrameWidth, kd::bench::kFrameHeight, QImage::Format_ARGB32).copy();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
