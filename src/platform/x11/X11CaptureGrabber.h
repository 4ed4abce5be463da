#pragma once
// The pixels of one X window, read on one connection (the capture thread's own). With
// Composite and MIT-SHM the window is redirected automatically, so that it keeps its own
// pixels while covered, and its pixmap is read into reused shared-memory segments;
// without them the screen is read over the window's bounds, which shows the window only
// while nothing covers it. XDamage says when the window changed. An image read through
// MIT-SHM shows the segment's memory itself (made opaque in place, not copied); the
// segment is read into again only once every such image has gone, and `depth` segments at
// most are used, so that as many images can be held at once.
//
// A pixmap the server has just made for the window (on redirection, on a map, after a
// resize) is filled from the screen under it, which may hold other windows' pixels until
// the window repaints: the parts known to be foreign are blacked out and the window asked
// to repaint them, and repaintAsked() tells the caller to wait for that.

#include "platform/Capture.h"
#include "platform/x11/X11Connection.h"

#include <QImage>
#include <QRegion>
#include <QSize>

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <vector>

namespace kd::x11 {

class X11CaptureSegment;

// Why a capture failed: the codes of this side's capture errors.
enum class X11CaptureFault {
    noServer = 1,  // no X server answered
    noExtension,   // the server lacks XDamage
    noWindow,      // no such window, or one without pixels
    closed,        // the window went away
    serverLost,    // the X server went away
    covered,       // another window covers it, and the screen is all there is to read
    notShown,      // minimized or otherwise unmapped
    pixelFormat,   // not 32-bit true colour
    failed,        // the server refused a request or did not answer in time
    timedOut,      // the capture thread did not answer in time
};
CaptureError captureError(X11CaptureFault fault);

class X11CaptureGrabber {
public:
    enum class Path { composite, screen };
    // `busy`: every segment is still held by an image handed out.
    enum class Outcome { image, busy, notShown, covered, gone, failed };
    // What one event says of the window.
    enum class Change { none, damaged, reshaped, hidden, shown, gone };

    // Watches `window` (its structure and its damage) and, on the composite path, redirects
    // it. Nothing, with `error` set, when it cannot be captured.
    static std::unique_ptr<X11CaptureGrabber> open(X11Connection &x, xcb_window_t window, int depth,
                                                   CaptureError &error);
    ~X11CaptureGrabber();
    X11CaptureGrabber(const X11CaptureGrabber &) = delete;
    X11CaptureGrabber &operator=(const X11CaptureGrabber &) = delete;

    Path path() const { return path_; }
    xcb_window_t window() const { return window_; }
    // The window's size as last known, in pixels.
    QSize size() const { return size_; }
    // Parts of the pixels are blacked out until the window repaints them.
    bool repaintAsked() const { return repaintAsked_; }

    // What an event of this connection means for the window.
    Change take(const xcb_generic_event_t &event);
    // Clears the damage seen so far, so that the next change is reported again.
    void rearm();
    // Asks the window to repaint all of itself (its new pixmap starts from the screen).
    void askRepaint();
    // Reads the window's pixels as they are now into `into` (whose earlier image is let go
    // first): its own size, QImage::Format_ARGB32, opaque. Clears the damage first.
    Outcome grab(QImage &into);

private:
    struct Placement {
        QRect onRoot;
        int border = 0;
        bool viewable = false;
    };

    X11CaptureGrabber(X11Connection &x, xcb_window_t window, int depth);
    // Replies within the bound of the open or read under way.
    template <class Reply, class Cookie>
    XPtr<Reply> ask(Cookie cookie) {
        return x_.reply<Reply>(cookie, deadline_);
    }
    bool start(CaptureError &error);
    Outcome grabPixmap(QImage &into);
    Outcome grabScreen(QImage &into);
    // Names the window's current pixmap; false when it has none (not viewable) or the
    // server refused.
    bool namePixmap();
    void dropPixmap();
    // Blacks out what in the new pixmap is not the window's own and asks it to repaint that.
    void blackOutForeign(const QRegion &foreign);
    std::optional<Placement> placement();
    // The parts of `onRoot` that other windows in front of this one cover, on the root.
    std::optional<QRegion> coveredParts(const QRect &onRoot);
    // Whether the window is gone, as the server says (after a request failed); a server
    // that does not answer leaves it in place.
    bool vanished();
    // A segment of at least `bytes` that no image holds; null when all `depth` are held or
    // the server cannot attach one.
    std::shared_ptr<X11CaptureSegment> segmentFor(std::size_t bytes);

    X11Connection &x_;
    const xcb_window_t window_;
    QDeadlineTimer deadline_;
    Path path_ = Path::composite;
    xcb_window_t damage_ = 0;
    quint8 damageEvent_ = 0;
    unsigned int rearmedAt_ = 0;  // the request that last cleared the damage
    xcb_pixmap_t pixmap_ = 0;
    const int depth_;
    std::vector<std::shared_ptr<X11CaptureSegment>> segments_;
    bool shm_ = false;
    QSize size_;
    int border_ = 0;
    bool viewable_ = false;
    bool gone_ = false;
    bool repaintAsked_ = false;
};

}  // namespace kd::x11
