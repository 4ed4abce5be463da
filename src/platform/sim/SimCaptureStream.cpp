#include "platform/sim/SimCaptureStream.h"

#include <algorithm>
#include <chrono>

namespace kd::sim {

SimCaptureStream::SimCaptureStream(quint32 windowId, CaptureConfig config, CaptureSink sink, double framesPerSecond)
    : window_(windowId), state_(std::make_shared<State>(config, std::move(sink), framesPerSecond)) {
    worker_ = std::thread([state = state_] { run(state); });
}

SimCaptureStream::~SimCaptureStream() { stopNow(); }

QCoro::Task<void> SimCaptureStream::stop() {
    stopNow();
    co_return;
}

void SimCaptureStream::stopNow() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (worker_.joinable()) {
        // A thread cannot join itself; the worker sees `stopping` when the callback
        // returns and ends on its own, holding the state until then.
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach();
        else
            worker_.join();
    }
    state_->stopped = true;
}

void SimCaptureStream::publish(const QImage &image) {
    {
        std::lock_guard lock(state_->mutex);
        state_->latest = image;
        ++state_->latestVersion;
    }
    state_->wake.notify_all();
}

void SimCaptureStream::deliverNow() {
    {
        std::lock_guard lock(state_->mutex);
        state_->demand = true;
    }
    state_->wake.notify_all();
}

void SimCaptureStream::fail(const CaptureError &error) {
    {
        std::lock_guard lock(state_->mutex);
        state_->failure = error;
    }
    state_->wake.notify_all();
}

void SimCaptureStream::setFramesPerSecond(double fps) {
    {
        std::lock_guard lock(state_->mutex);
        state_->fps = fps;
    }
    state_->wake.notify_all();
}

void SimCaptureStream::run(const std::shared_ptr<State> &state) {
    State &s = *state;
    std::unique_lock lock(s.mutex);
    for (;;) {
        auto woken = [&s] { return s.stopping || s.demand || s.failure.has_value(); };
        if (s.fps > 0) {
            const double interval = std::max(s.config.minFrameInterval, 1.0 / s.fps);
            s.wake.wait_for(lock, std::chrono::duration<double>(interval), woken);
        } else {
            s.wake.wait(lock, [&] { return woken() || s.fps > 0; });
        }
        if (s.stopping) break;
        ++s.passes;
        if (s.failure) {
            const CaptureError error = *s.failure;
            s.failure.reset();
            lock.unlock();
            if (s.sink.onError) s.sink.onError(error);
            lock.lock();
            break;
        }
        const bool changed = s.latestVersion != s.deliveredVersion;
        if (!(s.demand || (s.fps > 0 && changed)) || s.latest.isNull()) {
            s.demand = false;
            continue;
        }
        s.demand = false;
        const QImage image = s.latest;
        s.deliveredVersion = s.latestVersion;
        lock.unlock();
        if (s.sink.onImage) s.sink.onImage(image);
        ++s.delivered;
        lock.lock();
    }
    s.stopped = true;
}

}  // namespace kd::sim
