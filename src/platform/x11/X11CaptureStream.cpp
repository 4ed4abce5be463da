#include "platform/x11/X11CaptureStream.h"

#include "base/Inbox.h"
#include "platform/x11/X11CaptureFeed.h"

#include <QCoreApplication>
#include <QTimer>

namespace kd::x11 {

namespace {
// Bounds on what the capture thread is waited for; its own waits on the server are shorter.
constexpr std::chrono::seconds kStartBound{10};
constexpr std::chrono::seconds kStopBound{5};
}  // namespace

X11CaptureStream::X11CaptureStream(quint32 window, X11CaptureFeed *feed)
    : window_(window), feed_(feed), thread_(feed, QStringLiteral("kd-x11-capture")) {}

QCoro::Task<std::shared_ptr<X11CaptureStream>> X11CaptureStream::start(QString display, quint32 window,
                                                                        CaptureConfig config, CaptureSink sink,
                                                                        std::function<void(QThread *)> started) {
    auto box = std::make_shared<Inbox<std::optional<CaptureError>>>();
    auto *feed = new X11CaptureFeed({std::move(display), window, config, false}, std::move(sink),
                                    [box](std::optional<CaptureError> error) {
                                        QMetaObject::invokeMethod(
                                            QCoreApplication::instance(),
                                            [box, error = std::move(error)]() mutable { box->put(std::move(error)); },
                                            Qt::QueuedConnection);
                                    });
    std::shared_ptr<X11CaptureStream> stream(new X11CaptureStream(window, feed));
    if (started) started(stream->thread_.thread());
    stream->thread_.post([feed] { feed->start(); });
    QTimer::singleShot(kStartBound, QCoreApplication::instance(),
                       [box] { box->put(captureError(X11CaptureFault::timedOut)); });
    while (box->empty()) co_await box->next();
    if (const std::optional<CaptureError> error = box->take()) {
        co_await stream->stop();
        throw CaptureFailure(*error);
    }
    co_return stream;
}

QCoro::Task<void> X11CaptureStream::stop() {
    if (!stopping_) {
        stopping_ = true;
        X11CaptureFeed *feed = feed_;
        thread_.post([feed] { feed->stop(); });
        thread_.quit();
    }
    co_await thread_.ended(kStopBound);
}

}  // namespace kd::x11
