#include "platform/x11/X11CaptureFeed.h"

#include "platform/x11/X11Connection.h"

#include <cmath>

namespace kd::x11 {

namespace {

// Damage that stops for this long means the window has finished repainting.
constexpr int kQuietMs = 20;
// After the first damage of a repaint, a window that keeps drawing is read after this.
constexpr int kRepaintingMs = 200;
// A window asked to repaint what was blacked out is read after this in any case.
constexpr int kRepaintAskedMs = 500;

QSize askedSize(const CaptureConfig &c) { return c.width > 0 && c.height > 0 ? QSize(c.width, c.height) : QSize(); }

std::unique_ptr<QTimer> singleShot(QObject *owner, void (X11CaptureFeed::*slot)(), X11CaptureFeed *feed) {
    auto t = std::make_unique<QTimer>();
    t->setSingleShot(true);
    t->setTimerType(Qt::PreciseTimer);
    QObject::connect(t.get(), &QTimer::timeout, owner, [feed, slot] { (feed->*slot)(); });
    return t;
}

}  // namespace

X11CaptureFeed::X11CaptureFeed(Request request, CaptureSink sink, Started started)
    : request_(std::move(request)), sink_(std::move(sink)), started_(std::move(started)),
      images_(askedSize(request_.config), request_.still ? 1 : request_.config.queueDepth) {}

X11CaptureFeed::~X11CaptureFeed() { stop(); }

void X11CaptureFeed::start() {
    clock_.start();
    const double interval = request_.config.minFrameInterval;
    intervalMs_ = std::isfinite(interval) && interval > 0 ? qint64(std::ceil(std::min(interval, 3600.0) * 1000)) : 0;
    auto report = [this](std::optional<CaptureError> error) {
        if (error) stopped_ = true;
        if (auto s = std::exchange(started_, {})) s(std::move(error));
    };

    x_ = X11Connection::open(request_.display);
    if (!x_) return report(captureError(X11CaptureFault::noServer));
    CaptureError error;
    grabber_ = X11CaptureGrabber::open(*x_, request_.window, request_.still ? 1 : request_.config.queueDepth, error);
    if (!grabber_) return report(error);
    connect(x_.get(), &X11Connection::lost, this, [this] { end(captureError(X11CaptureFault::serverLost)); });
    x_->addEventHandler([this](const xcb_generic_event_t &e) { onEvent(e); });
    next_ = singleShot(this, &X11CaptureFeed::read, this);
    quiet_ = singleShot(this, &X11CaptureFeed::repainted, this);
    giveUp_ = singleShot(this, &X11CaptureFeed::repainted, this);

    report(std::nullopt);
    if (grabber_->repaintAsked()) {
        awaitRepaint(true);
    } else {
        dirty_ = true;
        schedule();
    }
}

void X11CaptureFeed::stop() {
    stopped_ = true;
    next_.reset();
    quiet_.reset();
    giveUp_.reset();
    grabber_.reset();
    x_.reset();
}

void X11CaptureFeed::onEvent(const xcb_generic_event_t &event) {
    if (stopped_ || !grabber_) return;
    switch (grabber_->take(event)) {
    case X11CaptureGrabber::Change::damaged:
        if (awaiting_) {
            grabber_->rearm();
            quiet_->start(kQuietMs);
            if (!giveUp_->isActive()) giveUp_->start(kRepaintingMs);
        } else {
            dirty_ = true;
            schedule();
        }
        break;
    case X11CaptureGrabber::Change::reshaped:
    case X11CaptureGrabber::Change::shown:
        // The server's new pixmap starts from the screen under the window; the window's own
        // repaint, asked for here in case it would not come by itself, makes it the window's.
        grabber_->askRepaint();
        awaitRepaint(false);
        break;
    case X11CaptureGrabber::Change::gone:
        end(captureError(X11CaptureFault::closed));
        break;
    case X11CaptureGrabber::Change::hidden:
    case X11CaptureGrabber::Change::none:
        break;
    }
}

void X11CaptureFeed::schedule() {
    if (stopped_ || awaiting_ || !dirty_ || next_->isActive()) return;
    const qint64 now = clock_.elapsed();
    const qint64 due = lastReadMs_ < 0 ? now : lastReadMs_ + intervalMs_;
    next_->start(int(std::clamp<qint64>(due - now, 0, intervalMs_)));
}

void X11CaptureFeed::read() {
    if (stopped_ || awaiting_ || !dirty_) return;
    // Every image is still held by its receiver: look again after an interval.
    auto later = [this] { next_->start(int(std::max<qint64>(intervalMs_, 5))); };
    if (!images_.room(grabber_->size())) return later();
    dirty_ = false;
    lastReadMs_ = clock_.elapsed();
    QImage read;
    switch (grabber_->grab(read)) {
    case X11CaptureGrabber::Outcome::image: {
        const QImage image = images_.handOut(read);
        read = QImage();  // a segment shown only by the read is free again
        if (image.isNull()) {
            dirty_ = true;
            return later();
        }
        // A still is one image; what it leaves goes with its thread.
        if (request_.still) stopped_ = true;
        if (sink_.onImage) sink_.onImage(image);
        return;
    }
    case X11CaptureGrabber::Outcome::busy:
        dirty_ = true;
        return later();
    case X11CaptureGrabber::Outcome::gone:
        return end(captureError(X11CaptureFault::closed));
    case X11CaptureGrabber::Outcome::notShown:
        // A stream waits for the window to come back; its map brings a repaint.
        if (request_.still) end(captureError(X11CaptureFault::notShown));
        return;
    case X11CaptureGrabber::Outcome::covered:
        // Nothing of another window goes out; the window's repaint when it is uncovered
        // brings the next read.
        if (request_.still) end(captureError(X11CaptureFault::covered));
        return;
    case X11CaptureGrabber::Outcome::failed:
        if (!x_->ok()) return end(captureError(X11CaptureFault::serverLost));
        if (request_.still) end(captureError(X11CaptureFault::failed));
        return;
    }
}

void X11CaptureFeed::awaitRepaint(bool bounded) {
    awaiting_ = true;
    dirty_ = false;
    next_->stop();
    quiet_->stop();
    giveUp_->stop();
    if (bounded) giveUp_->start(kRepaintAskedMs);
}

void X11CaptureFeed::repainted() {
    if (stopped_ || !awaiting_) return;
    awaiting_ = false;
    quiet_->stop();
    giveUp_->stop();
    dirty_ = true;
    schedule();
}

void X11CaptureFeed::end(const CaptureError &error) {
    if (stopped_) return;
    stopped_ = true;
    if (next_) next_->stop();
    if (quiet_) quiet_->stop();
    if (giveUp_) giveUp_->stop();
    if (sink_.onError) sink_.onError(error);
}

}  // namespace kd::x11
