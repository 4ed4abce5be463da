#pragma once
// One simulated capture stream. The main thread publishes the window's latest image into
// a one-image slot; a worker thread hands it to the sink, either at a set rate (only when
// it changed) or when asked.

#include "platform/Capture.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace kd::sim {

class SimCaptureStream final : public CaptureStream {
public:
    // `framesPerSecond` 0: images go out only on deliverNow().
    SimCaptureStream(quint32 windowId, CaptureConfig config, CaptureSink sink, double framesPerSecond);
    ~SimCaptureStream() override;

    quint32 windowId() const override { return window_; }
    // From any other thread it waits for an image being handed over. From the capture
    // thread itself (inside a sink callback) it only marks the stream stopped: the worker
    // ends once the callback returns.
    QCoro::Task<void> stop() override;

    const CaptureConfig &config() const { return state_->config; }
    // Main thread: a newer image of the window replaces one not yet handed over.
    void publish(const QImage &image);
    // Hands the latest image to the sink now, from the worker, even when unchanged.
    void deliverNow();
    // Ends the stream from the capture side: the sink's onError gets `error`.
    void fail(const CaptureError &error);
    void setFramesPerSecond(double fps);

    bool running() const { return !state_->stopped.load(); }
    int delivered() const { return state_->delivered.load(); }
    // How often the worker has woken to look for an image to hand over, at its rate or when
    // asked: a test waits for a few more to tell that nothing more is coming.
    int passes() const { return state_->passes.load(); }

private:
    // What the worker touches. The worker keeps its own reference, so the stream may be
    // destroyed on the worker thread (its last reference dropped inside a callback) while
    // the worker still unwinds.
    struct State {
        State(CaptureConfig c, CaptureSink s, double fps) : config(c), sink(std::move(s)), fps(fps) {}
        const CaptureConfig config;
        const CaptureSink sink;

        std::mutex mutex;
        std::condition_variable wake;
        QImage latest;
        quint64 latestVersion = 0;
        quint64 deliveredVersion = 0;
        bool stopping = false;
        bool demand = false;
        std::optional<CaptureError> failure;
        double fps = 0;

        std::atomic<bool> stopped{false};
        std::atomic<int> delivered{0};
        std::atomic<int> passes{0};
    };

    static void run(const std::shared_ptr<State> &state);
    void stopNow();

    const quint32 window_;
    const std::shared_ptr<State> state_;
    std::thread worker_;
};

}  // namespace kd::sim
