// What one captured stream sample costs, from the BGRA image to the envelope text that
// goes on the socket, against one bare TurboJPEG encode of the same image.

#include "BenchFrames.h"

#include "controller/WindowController.h"
#include "controller/WindowFrameEncoder.h"
#include "windows/WindowProtocol.h"

#include <benchmark/benchmark.h>

#include <turbojpeg.h>

namespace kd::bench {

namespace {

// The "frame" the stream builds for the sample, in the envelope the bridge sends it in, as
// the QString that the socket's sendTextMessage takes.
QString sendableFrameText(const QImage &image, const EncodedStreamSample &sample, qint64 seq) {
    const BridgeServerEnvelope envelope{
        QStringLiteral("server"), QStringLiteral("5b0e8f36-2c57-4d8e-9f0a-6c1d2e3f4a5b"),
        WindowController::streamFrame(2001, seq, 1700000000000 + seq, std::nullopt, std::nullopt, image.width(),
                                      image.height(), *sample.base64, sample.jpegBytes)};
    return WindowProtocol::encodeText(envelope).value_or(QString());
}

// `steady`: the second and later frames of one stream, which start their quality ladder
// where the one before settled; otherwise every frame is a stream's first.
void framePipeline(benchmark::State &state, const QImage &image, bool steady) {
    qint64 seq = 0;
    EncodedStreamSample sample;
    qint64 textBytes = 0;
    JpegLadderHint ladder;
    if (steady)
        ladder = WindowFrameEncoder::encodeStreamSample(image, kStreamQuality, WindowFrameEncoder::kStreamFrameMaxBytes)
                     .ladder;
    for (auto _ : state) {
        // A changed frame each time: nothing is skipped as a duplicate.
        sample = WindowFrameEncoder::encodeStreamSample(image, kStreamQuality, WindowFrameEncoder::kStreamFrameMaxBytes,
                                                        std::nullopt, ladder);
        if (steady) ladder = sample.ladder;
        if (!sample.base64) {
            state.SkipWithError("no JPEG fitted the frame cap");
            break;
        }
        const QString text = sendableFrameText(image, sample, ++seq);
        textBytes = text.size();
        benchmark::DoNotOptimize(text.constData());
    }
    state.counters["encodes"] = sample.encodes;
    state.counters["jpeg_kB"] = double(sample.jpegBytes) / 1000.0;
    state.counters["text_kB"] = double(textBytes) / 1000.0;
}

// The same encode the ladder starts with, alone: TurboJPEG, same pixel format,
// subsampling and quality, into a buffer kept between runs.
void bareJpeg(benchmark::State &state, const QImage &image) {
    tjhandle handle = tjInitCompress();
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    for (auto _ : state) {
        const int rc = tjCompress2(handle, image.constBits(), image.width(), int(image.bytesPerLine()), image.height(),
                                   TJPF_BGRA, &buffer, &size, TJSAMP_420, int(kStreamQuality * 100 + 0.5), 0);
        if (rc != 0) {
            state.SkipWithError(tjGetErrorStr2(handle));
            break;
        }
        benchmark::DoNotOptimize(buffer);
    }
    state.counters["jpeg_kB"] = double(size) / 1000.0;
    tjFree(buffer);
    tjDestroy(handle);
}

void fingerprint(benchmark::State &state, const QImage &image) {
    for (auto _ : state) benchmark::DoNotOptimize(WindowFrameEncoder::fingerprint(image));
}

const bool registered = [] {
    benchmark::RegisterBenchmark("FramePipeline/ui", [](benchmark::State &s) { framePipeline(s, uiFrame(), false); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FramePipeline/noise",
                                 [](benchmark::State &s) { framePipeline(s, noiseFrame(), false); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FramePipeline/noise-steady",
                                 [](benchmark::State &s) { framePipeline(s, noiseFrame(), true); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BareJpeg/ui", [](benchmark::State &s) { bareJpeg(s, uiFrame()); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BareJpeg/noise", [](benchmark::State &s) { bareJpeg(s, noiseFrame()); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Fingerprint/ui", [](benchmark::State &s) { fingerprint(s, uiFrame()); })
        ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

}  // namespace kd::bench
