#include "platform/x11/X11CaptureImages.h"

#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace kd::x11 {

X11CaptureImages::X11CaptureImages(QSize asked, int depth) : asked_(asked), depth_(std::max(1, depth)) {}

QSize X11CaptureImages::fit(QSize window, QSize box) {
    if (window.isEmpty() || box.isEmpty()) return box;
    const double s = std::min(double(box.width()) / window.width(), double(box.height()) / window.height());
    return QSize(std::clamp(int(std::lround(window.width() * s)), 1, box.width()),
                 std::clamp(int(std::lround(window.height() * s)), 1, box.height()));
}

QImage *X11CaptureImages::reserve(QSize window) {
    reserved_ = -1;
    if (window.isEmpty()) return nullptr;
    const QSize out = asked_.isEmpty() ? window : asked_;
    // An image nobody else holds is ours to write again; one of another size makes room.
    int free = -1;
    for (int i = 0; i < int(images_.size()); ++i) {
        if (!images_[i].isDetached()) continue;
        if (images_[i].size() == out) {
            free = i;
            break;
        }
        if (free < 0) free = i;
    }
    if (free < 0 && int(images_.size()) < depth_) {
        images_.emplace_back();
        free = int(images_.size()) - 1;
    }
    if (free < 0) return nullptr;
    // The last receiver let go on its own thread; what it read is done with.
    std::atomic_thread_fence(std::memory_order_acquire);
    QImage &image = images_[size_t(free)];
    if (image.size() != out || image.format() != QImage::Format_ARGB32) image = QImage(out, QImage::Format_ARGB32);
    reserved_ = free;
    scaling_ = out != window;
    return scaling_ ? &read_ : &image;
}

QImage X11CaptureImages::handOut() {
    if (reserved_ < 0) return {};
    QImage &image = images_[size_t(reserved_)];
    reserved_ = -1;
    if (scaling_ && !read_.isNull()) {
        // The read may have found the window at another size than it was reserved for.
        const QSize shown = fit(read_.size(), image.size());
        const QRect target(QPoint((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2), shown);
        if (target != image.rect()) image.fill(Qt::black);
        QPainter p(&image);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(target, read_);
    }
    return image;
}

}  // namespace kd::x11
