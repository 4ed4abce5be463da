// What capturing a real X11 window costs, on Xvfb at 1920 x 1080 with a full-screen
// window (X11BenchDesk):
//   X11Capture/window   one read of the window's pixmap through MIT-SHM and its copy into
//                       an opaque BGRA image (real time);
//   X11Stream/pipeline  everything the hub spends per changed frame while the window is
//                       repainted 30 times a second: damage, read and copy on the capture
//                       thread, fingerprint, JPEG and the envelope text (CPU time of this
//                       process, all threads, per frame), at the quality of the reference
//                       measurements (0.80, 4:2:0) and at the stream's default;
//   X11Bare/grab+jpeg   the least any capture does per frame: one MIT-SHM read of the
//                       window and one TurboJPEG encode of it at 0.80, nothing else (CPU
//                       time), while the window is repainted as for the stream.

#include "BenchFrames.h"
#include "X11BenchDesk.h"

#include "base/WaitFor.h"
#include "controller/WindowController.h"
#include "controller/WindowFrameEncoder.h"
#include "platform/EmptyDesktop.h"
#include "platform/x11/X11Capture.h"
#include "platform/x11/X11CaptureGrabber.h"
#include "platform/x11/X11CaptureSegment.h"
#include "platform/x11/X11Connection.h"
#include "windows/WindowProtocol.h"

#include <benchmark/benchmark.h>

#include <turbojpeg.h>
#include <xcb/shm.h>

#include <condition_variable>
#include <ctime>
#include <mutex>

namespace kd::bench {

namespace {

using namespace kd::x11;

double cpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
double processCpuSeconds() { return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }
double threadCpuSeconds() { return cpuSeconds(CLOCK_THREAD_CPUTIME_ID); }

X11BenchDesk *deskOrSkip(benchmark::State &state) {
    X11BenchDesk *desk = X11BenchDesk::get();
    if (!desk) state.SkipWithError("no Xvfb to capture");
    return desk;
}

void captureWindow(benchmark::State &state) {
    X11BenchDesk *desk = deskOrSkip(state);
    if (!desk) return;
    desk->setRepaintsPerSecond(0);
    auto x = X11Connection::open(desk->display());
    CaptureError error;
    auto grabber = x ? X11CaptureGrabber::open(*x, desk->window(), 1, error) : nullptr;
    if (!grabber || grabber->path() != X11CaptureGrabber::Path::composite) {
        state.SkipWithError("the window cannot be read through Composite and MIT-SHM");
        return;
    }
    QImage into;
    for (auto _ : state) {
        if (grabber->grab(into) != X11CaptureGrabber::Outcome::image) {
            state.SkipWithError("a read failed");
            break;
        }
        benchmark::DoNotOptimize(into.constBits());
    }
}

// The images of a running stream, handed from its capture thread to the benchmark's.
class Handover {
public:
    CaptureSink sink() {
        CaptureSink s;
        s.onImage = [this](const QImage &image) {
            const double cpu = threadCpuSeconds();
            {
                std::lock_guard lock(m_);
                latest_ = image;
                ++seen_;
                // The capture thread's own time: its events, reads and copies.
                if (captureCpuAt_ > 0) captureCpu_ += cpu - captureCpuAt_;
                captureCpuAt_ = cpu;
            }
            wake_.notify_one();
        };
        return s;
    }
    // The next image after the one taken last; null after two seconds without one.
    QImage next() {
        std::unique_lock lock(m_);
        if (!wake_.wait_for(lock, std::chrono::seconds(2), [&] { return seen_ > taken_; })) return {};
        taken_ = seen_;
        return std::exchange(latest_, QImage());
    }
    // The capture thread's CPU time since the first image, and the images it sent since.
    std::pair<double, quint64> captureCpu() {
        std::lock_guard lock(m_);
        return {captureCpu_, seen_ - 1};
    }

private:
    std::mutex m_;
    std::condition_variable wake_;
    QImage latest_;
    quint64 seen_ = 0, taken_ = 0;
    double captureCpu_ = 0, captureCpuAt_ = 0;
};

void streamPipeline(benchmark::State &state, double quality) {
    X11BenchDesk *desk = deskOrSkip(state);
    if (!desk) return;
    desk->setRepaintsPerSecond(30);
    EmptyDesktop none;
    X11Capture capture(desk->display(), none);
    Handover handover;
    const CaptureConfig config =
        WindowController::streamConfiguration(X11BenchDesk::kWidth, X11BenchDesk::kHeight, 30, quality, 1);
    std::shared_ptr<CaptureStream> stream;
    try {
        stream = awaitBlocking(capture.startStream(desk->window(), config, handover.sink()), std::chrono::seconds(30));
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
        return;
    }
    (void)handover.next();  // the first image, before the window changed
    quint64 last = 0;
    qint64 seq = 0;
    EncodedStreamSample sample;
    double before = processCpuSeconds();
    double encodeCpu = 0, envelopeCpu = 0;
    const auto [captureBefore, imagesBefore] = handover.captureCpu();
    for (auto _ : state) {
        // A read that found the picture it found last time (two repaints fell between two
        // reads) is dropped as the stream drops it; its cost counts with the next frame.
        QImage image;
        do {
            image = handover.next();
            if (image.isNull()) break;
            const double t0 = threadCpuSeconds();
            sample = WindowFrameEncoder::encodeStreamSample(image, quality, WindowFrameEncoder::kStreamFrameMaxBytes, last);
            encodeCpu += threadCpuSeconds() - t0;
        } while (sample.unchanged);
        if (image.isNull() || !sample.base64) {
            state.SkipWithError(image.isNull() ? "the stream stopped sending" : "a frame did not fit");
            break;
        }
        last = sample.fingerprint;
        const double t1 = threadCpuSeconds();
        const BridgeServerEnvelope envelope{
            QStringLiteral("server"), QStringLiteral("5b0e8f36-2c57-4d8e-9f0a-6c1d2e3f4a5b"),
            WindowController::streamFrame(desk->window(), ++seq, 1700000000000 + seq, std::nullopt, std::nullopt,
                                          image.width(), image.height(), *sample.base64, sample.jpegBytes)};
        const QString text = WindowProtocol::encodeText(envelope).value_or(QString());
        benchmark::DoNotOptimize(text.constData());
        envelopeCpu += threadCpuSeconds() - t1;
        const double now = processCpuSeconds();
        state.SetIterationTime(now - before);
        before = now;
    }
    // Where the time went, in CPU ms per changed frame.
    const double frames = double(std::max<qint64>(1, state.iterations()));
    const auto [captureAfter, imagesAfter] = handover.captureCpu();
    state.counters["capture_ms"] = (captureAfter - captureBefore) * 1e3 / frames;
    state.counters["fp+jpeg_ms"] = encodeCpu * 1e3 / frames;
    state.counters["envelope_ms"] = envelopeCpu * 1e3 / frames;
    state.counters["reads"] = double(imagesAfter - imagesBefore) / frames;
    state.counters["encodes"] = sample.encodes;
    state.counters["jpeg_kB"] = double(sample.jpegBytes) / 1000.0;
    awaitBlocking(stream->stop(), std::chrono::seconds(30));
    desk->setRepaintsPerSecond(0);
}

void bareGrabAndJpeg(benchmark::State &state) {
    X11BenchDesk *desk = deskOrSkip(state);
    if (!desk) return;
    // The same load on the server as the stream's.
    desk->setRepaintsPerSecond(30);
    auto x = X11Connection::open(desk->display());
    const int w = X11BenchDesk::kWidth, h = X11BenchDesk::kHeight;
    auto segment = x ? X11CaptureSegment::attach(*x, size_t(w) * h * 4) : nullptr;
    if (!segment) {
        state.SkipWithError("no MIT-SHM");
        return;
    }
    tjhandle handle = tjInitCompress();
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    for (auto _ : state) {
        const double before = threadCpuSeconds();
        auto r = x->reply<xcb_shm_get_image_reply_t>(xcb_shm_get_image(x->raw(), desk->window(), 0, 0, uint16_t(w),
                                                                       uint16_t(h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                                       segment->id(), 0));
        if (!r || tjCompress2(handle, segment->data(), w, w * 4, h, TJPF_BGRX, &buffer, &size, TJSAMP_420, 80, 0) != 0) {
            state.SkipWithError("a read or an encode failed");
            break;
        }
        benchmark::DoNotOptimize(buffer);
        state.SetIterationTime(threadCpuSeconds() - before);
    }
    state.counters["jpeg_kB"] = double(size) / 1000.0;
    tjFree(buffer);
    tjDestroy(handle);
    desk->setRepaintsPerSecond(0);
}

const bool registered = [] {
    benchmark::RegisterBenchmark("X11Capture/window", captureWindow)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("X11Stream/pipeline", [](benchmark::State &s) { streamPipeline(s, 0.80); })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(150);
    benchmark::RegisterBenchmark("X11Stream/pipeline/default", [](benchmark::State &s) { streamPipeline(s, kStreamQuality); })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(150);
    benchmark::RegisterBenchmark("X11Bare/grab+jpeg", bareGrabAndJpeg)->Unit(benchmark::kMillisecond)->UseManualTime();
    return true;
}();

}  // namespace

}  // namespace kd::bench
