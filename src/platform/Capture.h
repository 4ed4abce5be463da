#pragma once
// Window capture: the windows that can be captured, per-window streams of BGRA images,
// and still images.
//
// Images are QImage::Format_ARGB32 (BGRA bytes in memory on little-endian machines), in
// pixels. Stream images arrive on a capture thread, never on the main thread; everything
// else is called and resumes on the main thread.

#include <QCoro/QCoroTask>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kd {

// An error of the capture service, passed on unchanged to whoever reports it.
struct CaptureError {
    QString domain;
    qint64 code = 0;
    QString message;  // the localized description

    bool operator==(const CaptureError &) const = default;
};

// Thrown by the capture calls.
class CaptureFailure : public std::runtime_error {
public:
    explicit CaptureFailure(CaptureError e) : std::runtime_error(e.message.toStdString()), error(std::move(e)) {}
    CaptureError error;
};

struct ShareableApplication {
    qint32 pid = 0;
    QString bundleId;
    QString applicationName;

    bool operator==(const ShareableApplication &) const = default;
};

struct ShareableWindow {
    quint32 windowId = 0;
    QRectF frame;  // screen points
    std::optional<QString> title;
    std::optional<ShareableApplication> owningApplication;
    bool onScreen = false;

    bool operator==(const ShareableWindow &) const = default;
};

// How one window is captured. Images are `width` x `height` pixels with the window scaled
// to fit; 0 leaves the platform's default (the window's own size in pixels).
struct CaptureConfig {
    int width = 0;
    int height = 0;
    double minFrameInterval = 1.0 / 30;  // seconds
    int queueDepth = 3;
    bool showsCursor = false;
    bool capturesAudio = false;

    bool operator==(const CaptureConfig &) const = default;
};

// Receives a stream's images and its end. Both callbacks run on the capture thread. A
// sample that is not valid or carries no pixels arrives as a null image, to be ignored.
struct CaptureSink {
    std::function<void(const QImage &)> onImage;
    std::function<void(const CaptureError &)> onError;  // the stream stopped by itself
};

class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    virtual quint32 windowId() const = 0;
    // Stops the capture. No callback runs once this has finished; errors are swallowed.
    virtual QCoro::Task<void> stop() = 0;
};

class Capture {
public:
    virtual ~Capture() = default;

    // Every window the system can capture, on screen or not, desktop windows included.
    // Throws CaptureFailure (for example without the Screen Recording permission).
    virtual QCoro::Task<std::vector<ShareableWindow>> shareableWindows() = 0;

    // Starts capturing one window alone, independent of desktops. Throws CaptureFailure
    // when the output cannot be added or the capture cannot start.
    virtual QCoro::Task<std::shared_ptr<CaptureStream>> startStream(quint32 windowId, CaptureConfig config,
                                                                    CaptureSink sink) = 0;

    // One still image of one window alone. Throws CaptureFailure.
    virtual QCoro::Task<QImage> still(quint32 windowId, CaptureConfig config) = 0;

    // How many pixels of a window's own picture one screen point spans: 2 on a display
    // that draws two pixels a point, 1 where a point is a pixel. A window captured at its
    // full detail is its size in points times this.
    virtual double pixelsPerPoint() const = 0;
};

}  // namespace kd
