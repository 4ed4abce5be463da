#pragma once
// One window's capture stream: a feed on a thread of its own, with its own connection to
// the X server. Started, stopped and awaited on the main thread, which never waits on the
// server; the sink's callbacks run on the capture thread.

#include "platform/Capture.h"
#include "platform/x11/X11CaptureThread.h"

#include <QString>

#include <memory>

namespace kd::x11 {

class X11CaptureFeed;

class X11CaptureStream final : public CaptureStream {
public:
    // Starts capturing `window` of the X server at `display`; throws CaptureFailure when
    // the capture cannot start. `started` is told the stream's thread at once.
    static QCoro::Task<std::shared_ptr<X11CaptureStream>> start(QString display, quint32 window, CaptureConfig config,
                                                                CaptureSink sink,
                                                                std::function<void(QThread *)> started = {});
    // A stream dropped without stop() ends its thread without waiting for it.
    ~X11CaptureStream() override = default;

    quint32 windowId() const override { return window_; }
    // Once it has finished, the thread has ended: no callback runs any more, and the window,
    // its damage and the shared memory have been let go.
    QCoro::Task<void> stop() override;

private:
    X11CaptureStream(quint32 window, X11CaptureFeed *feed);

    const quint32 window_;
    X11CaptureFeed *const feed_;  // lives on the thread until the thread ends
    X11CaptureThread thread_;
    bool stopping_ = false;
};

}  // namespace kd::x11
