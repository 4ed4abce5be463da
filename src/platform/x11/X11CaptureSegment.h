#pragma once
// One System V shared-memory segment that the X server writes images into (MIT-SHM). It is
// marked for removal as soon as the server has attached it, so the kernel frees it once
// both sides have let go, even when the hub dies.

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <memory>

namespace kd::x11 {

class X11Connection;

class X11CaptureSegment {
public:
    // A segment of `bytes` attached on both sides; nothing when the server cannot attach it
    // (another host, another user, no MIT-SHM).
    static std::unique_ptr<X11CaptureSegment> attach(X11Connection &x, std::size_t bytes);
    ~X11CaptureSegment();
    X11CaptureSegment(const X11CaptureSegment &) = delete;
    X11CaptureSegment &operator=(const X11CaptureSegment &) = delete;

    xcb_shm_seg_t id() const { return seg_; }
    const unsigned char *data() const { return data_; }
    std::size_t size() const { return bytes_; }

private:
    X11CaptureSegment(X11Connection &x, xcb_shm_seg_t seg, unsigned char *data, std::size_t bytes)
        : x_(x), seg_(seg), data_(data), bytes_(bytes) {}

    X11Connection &x_;
    xcb_shm_seg_t seg_;
    unsigned char *data_;
    std::size_t bytes_;
};

}  // namespace kd::x11
