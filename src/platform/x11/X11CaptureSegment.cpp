/*
 * Creates a System V shared memory block mapped by both this process and the X server, and wraps
 * it in images without copying. The two mappings end separately: detach() ends the server's, the
 * destructor this process's, so images still held stay readable after a detach.
 */
#include "platform/x11/X11CaptureSegment.h"

#include "platform/x11/X11Connection.h"

#include <sys/ipc.h>
#include <sys/shm.h>

namespace kd::x11 {

std::shared_ptr<X11CaptureSegment> X11CaptureSegment::attach(X11Connection &x, std::size_t bytes) {
    if (bytes == 0 || !x.extension(&xcb_shm_id)) return nullptr;
    const int shmid = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmid < 0) return nullptr;
    void *p = ::shmat(shmid, nullptr, 0);
    if (p == reinterpret_cast<void *>(-1)) {
        ::shmctl(shmid, IPC_RMID, nullptr);
        return nullptr;
    }
    const xcb_shm_seg_t seg = xcb_generate_id(x.raw());
    // Waiting for the answer keeps the removal below from overtaking the server, which looks the
    // block up by its id.
    const bool attached = x.check(xcb_shm_attach_checked(x.raw(), seg, quint32(shmid), 0));
    // Attached or not, nobody else is to find it: it goes once both sides have detached.
    ::shmctl(shmid, IPC_RMID, nullptr);
    if (!attached) {
        ::shmdt(p);
        return nullptr;
    }
    return std::shared_ptr<X11CaptureSegment>(new X11CaptureSegment(seg, static_cast<unsigned char *>(p), bytes));
}

X11CaptureSegment::~X11CaptureSegment() { ::shmdt(data_); }

void X11CaptureSegment::detach(X11Connection &x) {
    if (!attached_) return;
    attached_ = false;
    if (x.ok()) {
        xcb_shm_detach(x.raw(), seg_);
        x.flush();
    }
}

QImage X11CaptureSegment::image(QSize size) {
    // Each image and copy shares one QImage buffer; its cleanup lets go of the segment.
    auto *keep = new std::shared_ptr<X11CaptureSegment>(shared_from_this());
    holders_.fetch_add(1, std::memory_order_acq_rel);
    return QImage(
        data_, size.width(), size.height(), qsizetype(size.width()) * 4, QImage::Format_ARGB32,
        [](void *p) {
            // Runs on whichever thread drops the last copy. The count falls first, because the
            // delete may destroy the segment and unmap its memory.
            auto *k = static_cast<std::shared_ptr<X11CaptureSegment> *>(p);
            (*k)->holders_.fetch_sub(1, std::memory_order_acq_rel);
            delete k;
        },
        keep);
}

}  // namespace kd::x11
