#pragma once
// What runs on a capture thread: its own connection to the X server, one window's grabber,
// and the timing of its images. The first image goes out once the window is read (after
// the repaint it was asked for, at most a short while later); after that an image goes out
// only when XDamage reports a change, never sooner than the frame interval after the last
// read, so that a flood of damage costs one read per interval. In still mode the first
// image (or the first failure) is all.

#include "platform/Capture.h"
#include "platform/x11/X11CaptureGrabber.h"
#include "platform/x11/X11CaptureImages.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace kd::x11 {

class X11Connection;

class X11CaptureFeed final : public QObject {
    Q_OBJECT
public:
    struct Request {
        QString display;
        quint32 window = 0;
        CaptureConfig config;
        bool still = false;
    };
    // Called once, on the capture thread: nothing when the capture runs, else why not.
    using Started = std::function<void(std::optional<CaptureError>)>;

    X11CaptureFeed(Request request, CaptureSink sink, Started started);
    ~X11CaptureFeed() override;

    // On the capture thread.
    void start();
    // Ends the capture: no callback runs after this, and the window, its damage and the
    // shared memory are let go.
    void stop();

private:
    void onEvent(const xcb_generic_event_t &event);
    // A read at the earliest time the interval allows.
    void schedule();
    void read();
    // Holds reads back until the window has repainted what is not its own yet.
    void awaitRepaint(bool bounded);
    void repainted();
    void end(const CaptureError &error);

    const Request request_;
    const CaptureSink sink_;
    Started started_;
    std::unique_ptr<X11Connection> x_;
    std::unique_ptr<X11CaptureGrabber> grabber_;
    X11CaptureImages images_;
    std::unique_ptr<QTimer> next_;    // the next read
    std::unique_ptr<QTimer> quiet_;   // damage has stopped for a moment: the repaint is done
    std::unique_ptr<QTimer> giveUp_;  // the repaint took too long: read what there is
    QElapsedTimer clock_;
    qint64 lastReadMs_ = -1;
    qint64 intervalMs_ = 0;
    bool dirty_ = false;
    bool awaiting_ = false;
    bool stopped_ = false;
};

}  // namespace kd::x11
