#pragma once
// One simulated capture stream. The main thread publishes the window's latest image into
// a one-image slot; a worker thread hands it to the sink, either at a set rate (only when
// it changed) or when asked.

#include "platform/Capture.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kd::sim {

class SimCaptureStream final : public CaptureStream {
public:
    // `framesPerSecond` 0: images go out only on deliverNow().
    SimCaptureStream(quint32 windowId, CaptureConfig config, CaptureSink sink, double framesPerSecond);
    ~SimCaptureStream() override;

    quint32 windowId() const override { return window_; }
    QCoro::Task<void> stop() override;

    const CaptureConfig &config() const { return config_; }
    // Main thread: a newer image of the window replaces one not yet handed over.
    void publish(const QImage &image);
    // Hands the latest image to the sink now, from the worker, even when unchanged.
    void deliverNow();
    // Ends the stream from the capture side: the sink's onError gets `error`.
    void fail(const CaptureError &error);
    void setFramesPerSecond(double fps);

    bool running() const { return !stopped_.load(); }
    int delivered() const { return delivered_.load(); }
    // How often the worker has woken to look for an image to hand over, at its rate or when
    // asked: a test waits for a few more to tell that nothing more is coming.
    int passes() const { return passes_.load(); }

private:
    void run();
    void stopNow();

    const quint32 window_;
    const CaptureConfig config_;
    const CaptureSink sink_;

    std::mutex mutex_;
    std::condition_variable wake_;
    QImage latest_;
    quint64 latestVersion_ = 0;
    quint64 deliveredVersion_ = 0;
    bool stopping_ = false;
    bool demand_ = false;
    std::optional<CaptureError> failure_;
    double fps_ = 0;

    std::atomic<bool> stopped_{false};
    std::atomic<int> delivered_{0};
    std::atomic<int> passes_{0};
    std::thread worker_;
};

}  // namespace kd::sim
