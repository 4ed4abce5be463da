#pragma once
// Window capture on an X server. The windows offered are the desktop's window list; each
// stream and each still runs on a thread of its own with its own connection (see
// X11CaptureFeed), so the main thread never waits on the server. Images are in root pixels
// (a point is an X pixel), scaled to the size asked; the cursor is never drawn in.

#include "platform/Capture.h"

#include <QPointer>
#include <QString>
#include <QThread>

#include <vector>

namespace kd {
class Desktop;
}

namespace kd::x11 {

class X11Capture final : public Capture {
public:
    // Captures windows of the X server at `display` (":N"); `desktop` lists them.
    X11Capture(QString display, Desktop &desktop);
    // Ends every capture thread still running, waiting a bounded time for each.
    ~X11Capture() override;

    QCoro::Task<std::vector<ShareableWindow>> shareableWindows() override;
    QCoro::Task<std::shared_ptr<CaptureStream>> startStream(quint32 windowId, CaptureConfig config,
                                                            CaptureSink sink) override;
    QCoro::Task<QImage> still(quint32 windowId, CaptureConfig config) override;
    // A point is an X pixel.
    double pixelsPerPoint() const override { return 1; }

private:
    void keep(QThread *thread);

    const QString display_;
    Desktop &desktop_;
    std::vector<QPointer<QThread>> threads_;
};

}  // namespace kd::x11
