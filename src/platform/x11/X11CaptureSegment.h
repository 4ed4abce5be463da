#pragma once
// One System V shared-memory segment that the X server writes images into (MIT-SHM). It is
// marked for removal as soon as the server has attached it, so the kernel frees it once
// both sides have let go, even when the hub dies. Images handed out may show its memory
// directly: while any does, it is held, and the server is not asked to write into it; the
// memory itself stays mapped until the last holder has let go, on whatever thread.

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <QImage>
#include <QSize>

#include <atomic>
#include <cstddef>
#include <memory>

namespace kd::x11 {

class X11Connection;

class X11CaptureSegment : public std::enable_shared_from_this<X11CaptureSegment> {
public:
    // A segment of `bytes` attached on both sides; nothing when the server cannot attach it
    // (another host, another user, no MIT-SHM).
    static std::shared_ptr<X11CaptureSegment> attach(X11Connection &x, std::size_t bytes);
    ~X11CaptureSegment();
    X11CaptureSegment(const X11CaptureSegment &) = delete;
    X11CaptureSegment &operator=(const X11CaptureSegment &) = delete;

    // The server lets go of it (on the connection's thread, before the connection goes).
    void detach(X11Connection &x);

    xcb_shm_seg_t id() const { return seg_; }
    unsigned char *data() const { return data_; }
    std::size_t size() const { return bytes_; }
    // Whether an image handed out still shows this memory.
    bool held() const { return holders_.load(std::memory_order_acquire) > 0; }
    // An image of the first `size` pixels (rows back to back) showing this memory; the
    // segment is held while it or any copy of it lives.
    QImage image(QSize size);

private:
    X11CaptureSegment(xcb_shm_seg_t seg, unsigned char *data, std::size_t bytes)
        : seg_(seg), data_(data), bytes_(bytes) {}

    xcb_shm_seg_t seg_;
    unsigned char *data_;
    std::size_t bytes_;
    bool attached_ = true;
    std::atomic<int> holders_{0};
};

}  // namespace kd::x11
