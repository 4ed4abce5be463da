#include "platform/x11/X11CaptureSegment.h"

#include "platform/x11/X11Connection.h"

#include <sys/ipc.h>
#include <sys/shm.h>

namespace kd::x11 {

std::unique_ptr<X11CaptureSegment> X11CaptureSegment::attach(X11Connection &x, std::size_t bytes) {
    if (!x.extension(&xcb_shm_id)) return nullptr;
    const int shmid = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmid < 0) return nullptr;
    void *p = ::shmat(shmid, nullptr, SHM_RDONLY);
    if (p == reinterpret_cast<void *>(-1)) {
        ::shmctl(shmid, IPC_RMID, nullptr);
        return nullptr;
    }
    const xcb_shm_seg_t seg = xcb_generate_id(x.raw());
    const bool attached = x.check(xcb_shm_attach_checked(x.raw(), seg, quint32(shmid), 0));
    // Attached or not, nobody else is to find it: it goes once both sides have detached.
    ::shmctl(shmid, IPC_RMID, nullptr);
    if (!attached) {
        ::shmdt(p);
        return nullptr;
    }
    return std::unique_ptr<X11CaptureSegment>(new X11CaptureSegment(x, seg, static_cast<unsigned char *>(p), bytes));
}

X11CaptureSegment::~X11CaptureSegment() {
    if (x_.ok()) {
        xcb_shm_detach(x_.raw(), seg_);
        x_.flush();
    }
    ::shmdt(data_);
}

}  // namespace kd::x11
