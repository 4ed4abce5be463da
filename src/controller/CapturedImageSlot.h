#pragma once
// The one latest-image slot of a capture stream. The capture thread offers every sample;
// a newer image replaces one the main thread has not taken yet, so a slow encoder never
// piles up full-size images. The main thread takes images until the slot is empty, or
// parks the slot while no frame may be sent: offers then only replace the pending image,
// until unpark() hands the latest one back to the main thread.

#include <QImage>
#include <QPointer>

#include <mutex>
#include <optional>

namespace kd {

class WindowController;

class CapturedImageSlot {
public:
    CapturedImageSlot(quint32 windowId, quint64 session, WindowController *owner)
        : windowId_(windowId), session_(session), owner_(owner) {}

    quint32 windowId() const { return windowId_; }
    // The session generation the stream was started for.
    quint64 session() const { return session_; }
    // Main thread only: the controller the images go to, absent once it is gone.
    WindowController *owner() const { return owner_.data(); }

    // Any thread. Keeps `image` as the pending one. True when the main thread has to be
    // woken: nothing was pending and nothing is being handled.
    bool offer(const QImage &image) {
        std::lock_guard lock(mutex_);
        if (pending_) ++replaced_;
        pending_ = image;
        if (draining_ || parked_) return false;
        draining_ = true;
        return true;
    }

    // Main thread, instead of taking: no offer wakes it until unpark().
    void park() {
        std::lock_guard lock(mutex_);
        parked_ = true;
        draining_ = false;
    }
    // Main thread. True when an image is pending and nothing is taking images: the caller
    // takes them now.
    bool unpark() {
        std::lock_guard lock(mutex_);
        parked_ = false;
        if (!pending_ || draining_) return false;
        draining_ = true;
        return true;
    }

    // Main thread. The pending image, or nothing; after nothing, the next offer wakes the
    // main thread again.
    std::optional<QImage> take() {
        std::lock_guard lock(mutex_);
        if (!pending_) {
            draining_ = false;
            return std::nullopt;
        }
        return std::exchange(pending_, std::nullopt);
    }

    bool hasPending() const {
        std::lock_guard lock(mutex_);
        return pending_.has_value();
    }
    // Images that a newer one replaced before they were taken.
    int replaced() const {
        std::lock_guard lock(mutex_);
        return replaced_;
    }

private:
    const quint32 windowId_;
    const quint64 session_;
    const QPointer<WindowController> owner_;
    mutable std::mutex mutex_;
    std::optional<QImage> pending_;
    bool draining_ = false;
    bool parked_ = false;
    int replaced_ = 0;
};

}  // namespace kd
