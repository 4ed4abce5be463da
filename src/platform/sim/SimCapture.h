#pragma once
// Capture of the simulated world: the shareable windows, streams whose images are drawn
// from each window's content and re-drawn whenever it changes, and stills. A blinking
// caret changes it too: while a stream of such a window runs, the world's clock is looked
// at every few milliseconds, and the window re-drawn when its caret has turned.

#include "platform/Capture.h"
#include "platform/sim/SimCaptureStream.h"
#include "platform/sim/SimWorld.h"

#include <QTimer>

#include <coroutine>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace kd::sim {

// The calls of the capture service a test can hold pending.
enum class SimCaptureCall { shareableContent, startStream, still, stopStream };

// Where held calls wait. Main thread only.
class SimCaptureHold {
public:
    std::set<SimCaptureCall> kinds;
    // Waits until release() when calls of `kind` are held.
    QCoro::Task<> pass(SimCaptureCall kind);
    // Every waiting call goes on, each on a later turn of the event loop.
    void release();
    int waiting() const { return int(waiting_.size()); }

private:
    struct Wait {
        SimCaptureHold *hold;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { hold->waiting_.push_back(h); }
        void await_resume() const noexcept {}
    };
    std::vector<std::coroutine_handle<>> waiting_;
};

class SimCapture final : public Capture {
public:
    explicit SimCapture(SimWorld &world);

    QCoro::Task<std::vector<ShareableWindow>> shareableWindows() override;
    QCoro::Task<std::shared_ptr<CaptureStream>> startStream(quint32 windowId, CaptureConfig config,
                                                            CaptureSink sink) override;
    QCoro::Task<QImage> still(quint32 windowId, CaptureConfig config) override;
    // The simulated displays draw two pixels a point.
    double pixelsPerPoint() const override { return 2; }

    // Main thread: re-draws the window for every stream of it.
    void windowChanged(quint32 windowId);

    // Rate of new streams' automatic deliveries (and of running ones); 0: only on
    // deliverNow().
    void setFramesPerSecond(double fps);
    double framesPerSecond() const { return fps_; }
    // Every running stream of the window hands over its latest image now.
    void deliverNow(quint32 windowId);
    // Every running stream of the window stops with this error.
    void failStreams(quint32 windowId, const CaptureError &error);
    // Hands `image` to the sink of every running stream of the window as one sample, from a
    // capture thread, and returns once the sinks have taken it. A null image is a sample
    // without pixels (not valid, or no image buffer), which sinks must ignore.
    void deliverSample(quint32 windowId, const QImage &image);

    // Calls of these kinds, once begun, wait until releaseHeld(): a capture still under way
    // while the session changes. A test that holds calls releases them before it ends.
    void hold(std::set<SimCaptureCall> kinds) { hold_->kinds = std::move(kinds); }
    int heldCalls() const { return hold_->waiting(); }
    // Stops holding and lets every waiting call go on.
    void releaseHeld() {
        hold_->kinds.clear();
        hold_->release();
    }

    // Failures for the next calls: while set, each such call throws it.
    std::optional<CaptureError> startFailure;
    std::optional<CaptureError> stillFailure;
    std::optional<CaptureError> contentFailure;

    std::vector<std::shared_ptr<SimCaptureStream>> runningStreams(quint32 windowId) const;
    int stillsTaken() const { return stills_; }

    static CaptureError declined();

private:
    // The window, when it can be captured: open and shareable.
    const SimWindow &capturable(quint32 windowId) const;

    struct Running {
        std::weak_ptr<SimCaptureStream> stream;
        CaptureSink sink;
    };
    // Re-draws every watched window whose caret has turned since it was drawn; stops
    // looking when no such window is watched.
    void lookAtCarets();

    std::vector<Running> streams_;
    QTimer caretLook_;
    std::map<quint32, bool> caretDrawn_;  // by window: whether its streams' latest image shows it
    std::shared_ptr<SimCaptureHold> hold_ = std::make_shared<SimCaptureHold>();
    SimWorld &world_;
    double fps_ = 0;
    int stills_ = 0;
};

}  // namespace kd::sim
