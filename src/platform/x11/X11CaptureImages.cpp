/*
 * Scales a window read at another size into a small pool of images. QImage's own share count is
 * the only record of who holds one: an entry is free again once the pool has the sole reference.
 */
#include "platform/x11/X11CaptureImages.h"

#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace kd::x11 {

X11CaptureImages::X11CaptureImages(QSize asked, int depth) : asked_(asked), depth_(std::max(1, depth)) {}

QSize X11CaptureImages::fit(QSize window, QSize box) {
    if (window.isEmpty() || box.isEmpty()) return box;
    // The tighter side decides: a 1000x500 window in an 800x600 box gives s = min(0.8, 1.2) = 0.8,
    // so 800x400.
    const double s = std::min(double(box.width()) / window.width(), double(box.height()) / window.height());
    return QSize(std::clamp(int(std::lround(window.width() * s)), 1, box.width()),
                 std::clamp(int(std::lround(window.height() * s)), 1, box.height()));
}

bool X11CaptureImages::room(QSize window) { return !scales(window) || free(); }

QImage *X11CaptureImages::free() {
    for (QImage &image : fitted_)
        if (image.isDetached()) {
            // The last receiver let go on its own thread; what it read is done with.
            std::atomic_thread_fence(std::memory_order_acquire);
            return &image;
        }
    if (int(fitted_.size()) >= depth_) return nullptr;
    fitted_.emplace_back(asked_, QImage::Format_ARGB32);
    return &fitted_.back();
}

QImage X11CaptureImages::handOut(const QImage &read) {
    if (read.isNull() || !scales(read.size())) return read;
    QImage *image = free();
    if (!image) return {};
    const QSize shown = fit(read.size(), image->size());
    const QRect target(QPoint((image->width() - shown.width()) / 2, (image->height() - shown.height()) / 2), shown);
    // A reused image still has its previous contents, which would show in the bars.
    if (target != image->rect()) image->fill(Qt::black);
    {
        // The scope ends the painter before the return: copying a QImage under painting is deep,
        // so the entry would not count as held.
        QPainter p(image);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(target, read);
    }
    return *image;
}

}  // namespace kd::x11
