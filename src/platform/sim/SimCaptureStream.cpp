#include "platform/sim/SimCaptureStream.h"

#include <algorithm>
#include <chrono>

namespace kd::sim {

SimCaptureStream::SimCaptureStream(quint32 windowId, CaptureConfig config, CaptureSink sink, double framesPerSecond)
    : window_(windowId), config_(config), sink_(std::move(sink)), fps_(framesPerSecond) {
    worker_ = std::thread([this] { run(); });
}

SimCaptureStream::~SimCaptureStream() { stopNow(); }

QCoro::Task<void> SimCaptureStream::stop() {
    stopNow();
    co_return;
}

void SimCaptureStream::stopNow() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
    stopped_ = true;
}

void SimCaptureStream::publish(const QImage &image) {
    {
        std::lock_guard lock(mutex_);
        latest_ = image;
        ++latestVersion_;
    }
    wake_.notify_all();
}

void SimCaptureStream::deliverNow() {
    {
        std::lock_guard lock(mutex_);
        demand_ = true;
    }
    wake_.notify_all();
}

void SimCaptureStream::fail(const CaptureError &error) {
    {
        std::lock_guard lock(mutex_);
        failure_ = error;
    }
    wake_.notify_all();
}

void SimCaptureStream::setFramesPerSecond(double fps) {
    {
        std::lock_guard lock(mutex_);
        fps_ = fps;
    }
    wake_.notify_all();
}

void SimCaptureStream::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        auto woken = [this] { return stopping_ || demand_ || failure_.has_value(); };
        if (fps_ > 0) {
            const double interval = std::max(config_.minFrameInterval, 1.0 / fps_);
            wake_.wait_for(lock, std::chrono::duration<double>(interval), woken);
        } else {
            wake_.wait(lock, [&] { return woken() || fps_ > 0; });
        }
        if (stopping_) break;
        ++passes_;
        if (failure_) {
            const CaptureError error = *failure_;
            failure_.reset();
            lock.unlock();
            if (sink_.onError) sink_.onError(error);
            lock.lock();
            break;
        }
        const bool changed = latestVersion_ != deliveredVersion_;
        if (!(demand_ || (fps_ > 0 && changed)) || latest_.isNull()) {
            demand_ = false;
            continue;
        }
        demand_ = false;
        const QImage image = latest_;
        deliveredVersion_ = latestVersion_;
        lock.unlock();
        if (sink_.onImage) sink_.onImage(image);
        ++delivered_;
        lock.lock();
    }
    stopped_ = true;
}

}  // namespace kd::sim
