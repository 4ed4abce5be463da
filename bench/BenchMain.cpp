// bench-frames: runs every registered benchmark, then sums up each frame pipeline against
// its bare encode and the fingerprint against their targets.
//
// Benchmarks of other parts register themselves in their own file in this folder and are
// run and shown like the rest; the listing's "ListWindows/200" gets its summary line below
// as soon as a file registers it.

#include "BenchFrames.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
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
        for (const char *kind : {"ui", "noise"}) {
            const auto pipe = seen.find(std::string("FramePipeline/") + kind);
            const auto bare = seen.find(std::string("BareJpeg/") + kind);
            if (pipe == seen.end() || bare == seen.end() || bare->second.msPerIteration() <= 0) continue;
            const double ratio = pipe->second.msPerIteration() / bare->second.msPerIteration();
            const auto encodes = pipe->second.counters.find("encodes");
            std::printf("  FramePipeline/%s over BareJpeg/%s: %.3fx (%.2f ms / %.2f ms), ladder encodes: %.0f%s\n", kind,
                        kind, ratio, pipe->second.msPerIteration(), bare->second.msPerIteration(),
                        encodes == pipe->second.counters.end() ? 0.0 : encodes->second,
                        std::string(kind) == "ui" ? (ratio <= 1.10 ? "  [target 1.10x: met]" : "  [target 1.10x: MISSED]")
                                                  : "");
        }
        within("Fingerprint/ui", 1.0);
        within("ListWindows/200", 50.0);
        within("Atspi/elementAtPosition", 5.0);
        within("Atspi/focusCheck", 5.0);
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);  // fonts for the drawn frames
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Draw the frames before any timing starts.
    (void)kd::bench::uiFrame();
    (void)kd::bench::noiseFrame();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
