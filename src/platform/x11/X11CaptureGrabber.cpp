#include "platform/x11/X11CaptureGrabber.h"

#include "platform/x11/X11CaptureSegment.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>

#include <atomic>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <vector>

namespace kd::x11 {

CaptureError captureError(X11CaptureFault fault) {
    auto message = [fault] {
        switch (fault) {
        case X11CaptureFault::noServer:
            return QStringLiteral("No X server answered");
        case X11CaptureFault::noExtension:
            return QStringLiteral("The X server has no XDamage extension to tell when a window changes");
        case X11CaptureFault::noWindow:
            return QStringLiteral("There is no such window to capture");
        case X11CaptureFault::closed:
            return QStringLiteral("The window was closed");
        case X11CaptureFault::serverLost:
            return QStringLiteral("The X server went away");
        case X11CaptureFault::covered:
            return QStringLiteral("The window is covered: without the X server's Composite and MIT-SHM extensions "
                                  "only what is on screen can be captured");
        case X11CaptureFault::notShown:
            return QStringLiteral("The window is not on screen (minimized or hidden)");
        case X11CaptureFault::pixelFormat:
            return QStringLiteral("The window's pixels are not 32-bit true colour");
        case X11CaptureFault::failed:
            return QStringLiteral("The X server did not hand over the window's pixels");
        case X11CaptureFault::timedOut:
            return QStringLiteral("The capture did not answer in time");
        }
        return QString();
    };
    return {QStringLiteral("X11Capture"), qint64(fault), message()};
}

namespace {

constexpr uint32_t kAllPlanes = ~0u;
// How long the server may take over everything one open or one read asks of it.
constexpr std::chrono::milliseconds kOpenWait{2000};
constexpr std::chrono::milliseconds kGrabWait{1000};

// Whether pixels of this depth and visual are what the copy expects: 32 bits a pixel,
// blue in the lowest byte, as QImage::Format_ARGB32 holds them on this machine.
bool readable(X11Connection &x, uint8_t depth, xcb_visualid_t visual) {
    const xcb_setup_t *setup = xcb_get_setup(x.raw());
    const bool littleEndian = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
    if ((setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) != littleEndian) return false;
    bool formatOk = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == depth) formatOk = f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
    if (!formatOk) return false;
    for (auto d = xcb_screen_allowed_depths_iterator(x.screen()); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == visual)
                return (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR || v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR) &&
                       v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
    return false;
}

QRect screenRect(X11Connection &x) { return QRect(0, 0, x.screen()->width_in_pixels, x.screen()->height_in_pixels); }

}  // namespace

std::unique_ptr<X11CaptureGrabber> X11CaptureGrabber::open(X11Connection &x, xcb_window_t window, int depth,
                                                           CaptureError &error) {
    std::unique_ptr<X11CaptureGrabber> g(new X11CaptureGrabber(x, window, depth));
    if (!g->start(error)) return nullptr;
    return g;
}

X11CaptureGrabber::X11CaptureGrabber(X11Connection &x, xcb_window_t window, int depth)
    : x_(x), window_(window), depth_(std::max(1, depth)) {}

X11CaptureGrabber::~X11CaptureGrabber() {
    // Images still held keep the memory; the server is done with it now.
    for (const auto &s : segments_) s->detach(x_);
    segments_.clear();
    if (!x_.ok()) return;
    // Closing the connection would undo all of it too; a grabber may go before its
    // connection does.
    if (pixmap_) xcb_free_pixmap(x_.raw(), pixmap_);
    if (damage_) xcb_damage_destroy(x_.raw(), damage_);
    if (path_ == Path::composite && !gone_)
        xcb_composite_unredirect_window(x_.raw(), window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    if (!gone_) xcb_change_window_attributes(x_.raw(), window_, XCB_CW_EVENT_MASK, &none);
    x_.flush();
}

bool X11CaptureGrabber::start(CaptureError &error) {
    deadline_ = QDeadlineTimer(kOpenWait);
    xcb_connection_t *c = x_.raw();
    auto fail = [&](X11CaptureFault f) {
        error = captureError(x_.ok() ? f : X11CaptureFault::serverLost);
        return false;
    };
    if (window_ == 0 || window_ == x_.root()) return fail(X11CaptureFault::noWindow);

    // Structure events first, so that nothing that happens from here on is missed.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (!x_.check(xcb_change_window_attributes_checked(c, window_, XCB_CW_EVENT_MASK, &mask)))
        return fail(X11CaptureFault::noWindow);
    auto attrs = ask<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes(c, window_));
    auto geometry = ask<xcb_get_geometry_reply_t>(xcb_get_geometry(c, window_));
    if (!attrs || !geometry || attrs->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) return fail(X11CaptureFault::noWindow);
    size_ = QSize(geometry->width, geometry->height);
    border_ = geometry->border_width;
    viewable_ = attrs->map_state == XCB_MAP_STATE_VIEWABLE;

    const xcb_query_extension_reply_t *damage = x_.extension(&xcb_damage_id);
    if (!damage) return fail(X11CaptureFault::noExtension);
    // The server takes no other damage request before the version is agreed.
    if (!ask<xcb_damage_query_version_reply_t>(xcb_damage_query_version(c, 1, 1)))
        return fail(X11CaptureFault::failed);
    damageEvent_ = quint8(damage->first_event + XCB_DAMAGE_NOTIFY);

    bool composite = false;
    if (x_.extension(&xcb_composite_id))
        if (auto v = ask<xcb_composite_query_version_reply_t>(xcb_composite_query_version(c, 0, 4)))
            composite = v->major_version > 0 || v->minor_version >= 2;  // 0.2 names window pixmaps
    if (x_.extension(&xcb_shm_id)) {
        auto v = ask<xcb_shm_query_version_reply_t>(xcb_shm_query_version(c));
        // A server on another machine answers but cannot attach our memory.
        shm_ = v && segmentFor(std::size_t(std::max(1, size_.width())) * std::max(1, size_.height()) * 4);
        if (!shm_) segments_.clear();
    }
    path_ = composite && shm_ ? Path::composite : Path::screen;

    if (path_ == Path::composite) {
        if (!readable(x_, geometry->depth, attrs->visual)) return fail(X11CaptureFault::pixelFormat);
    } else {
        if (!readable(x_, x_.screen()->root_depth, x_.screen()->root_visual)) return fail(X11CaptureFault::pixelFormat);
    }

    damage_ = xcb_generate_id(c);
    if (!x_.check(xcb_damage_create_checked(c, damage_, window_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY))) {
        damage_ = 0;
        return fail(vanished() ? X11CaptureFault::noWindow : X11CaptureFault::failed);
    }

    if (path_ == Path::screen) {
        if (!viewable_) return true;
        const auto place = placement();
        if (!place) return fail(vanished() ? X11CaptureFault::noWindow : X11CaptureFault::failed);
        const auto covered = coveredParts(place->onRoot);
        if (!covered) return fail(X11CaptureFault::failed);
        if (!covered->isEmpty()) return fail(X11CaptureFault::covered);
        return true;
    }

    // What is on screen over the window now is what the new pixmap starts with: the
    // window's own pixels where it shows, other windows' (or nothing) where it does not.
    std::optional<Placement> place;
    std::optional<QRegion> covered;
    if (viewable_) {
        place = placement();
        if (place) covered = coveredParts(place->onRoot);
        if (!place || !covered) return fail(vanished() ? X11CaptureFault::noWindow : X11CaptureFault::failed);
    }
    if (!x_.check(xcb_composite_redirect_window_checked(c, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC)))
        return fail(vanished() ? X11CaptureFault::noWindow : X11CaptureFault::failed);
    if (viewable_ && namePixmap()) {
        QRegion foreign = QRegion(place->onRoot) - QRegion(screenRect(x_)) + *covered;
        foreign.translate(-place->onRoot.topLeft());
        if (!foreign.isEmpty()) blackOutForeign(foreign);
    }
    return true;
}

X11CaptureGrabber::Change X11CaptureGrabber::take(const xcb_generic_event_t &event) {
    const quint8 type = event.response_type & 0x7f;
    if (damage_ && type == damageEvent_) {
        const auto &e = reinterpret_cast<const xcb_damage_notify_event_t &>(event);
        // Damage reported before the last reset is part of what that reset cleared: its
        // event only arrived later.
        const bool before = int16_t(uint16_t(e.sequence - uint16_t(rearmedAt_))) < 0;
        return e.damage == damage_ && !before ? Change::damaged : Change::none;
    }
    switch (type) {
    case XCB_CONFIGURE_NOTIFY: {
        const auto &e = reinterpret_cast<const xcb_configure_notify_event_t &>(event);
        if (e.window != window_) return Change::none;
        const QSize size(e.width, e.height);
        if (size == size_ && e.border_width == border_) return Change::none;
        size_ = size;
        border_ = e.border_width;
        // The server made a new pixmap; the named one keeps the old size and pixels.
        dropPixmap();
        return Change::reshaped;
    }
    case XCB_MAP_NOTIFY: {
        const auto &e = reinterpret_cast<const xcb_map_notify_event_t &>(event);
        if (e.window != window_) return Change::none;
        viewable_ = true;
        dropPixmap();
        return Change::shown;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto &e = reinterpret_cast<const xcb_unmap_notify_event_t &>(event);
        if (e.window != window_) return Change::none;
        viewable_ = false;
        return Change::hidden;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto &e = reinterpret_cast<const xcb_destroy_notify_event_t &>(event);
        if (e.window != window_) return Change::none;
        gone_ = true;
        // A named pixmap outlives its window until it is freed; the damage went with it.
        dropPixmap();
        damage_ = 0;
        return Change::gone;
    }
    default:
        return Change::none;
    }
}

void X11CaptureGrabber::askRepaint() {
    if (gone_ || !x_.ok()) return;
    rearm();
    xcb_clear_area(x_.raw(), 1, window_, 0, 0, 0, 0);
    x_.flush();
}

void X11CaptureGrabber::rearm() {
    if (!damage_ || gone_) return;
    rearmedAt_ = xcb_damage_subtract(x_.raw(), damage_, XCB_NONE, XCB_NONE).sequence;
    x_.flush();
}

X11CaptureGrabber::Outcome X11CaptureGrabber::grab(QImage &into) {
    // An image it held of an earlier read lets go of its segment first.
    into = QImage();
    if (gone_) return Outcome::gone;
    if (!x_.ok()) return Outcome::failed;
    deadline_ = QDeadlineTimer(kGrabWait);
    return path_ == Path::composite ? grabPixmap(into) : grabScreen(into);
}

namespace {

// The fourth byte of a 24-bit window is padding, whatever it holds; a 32-bit window's
// premultiplied pixels come out as if laid on black. Most windows' padding is opaque
// already: a line of memory that needs no change is only read, never written, so that it
// reaches the encoder on another thread without leaving this one's cache dirty.
void makeOpaque(quint32 *p, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
    auto *q = reinterpret_cast<__m128i *>(p);
    for (; i + 16 <= n; i += 16, q += 4) {
        const __m128i a = _mm_loadu_si128(q), b = _mm_loadu_si128(q + 1), c = _mm_loadu_si128(q + 2),
                      d = _mm_loadu_si128(q + 3);
        const __m128i all = _mm_and_si128(_mm_and_si128(a, b), _mm_and_si128(c, d));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(all, alpha), alpha)) == 0xffff) continue;
        _mm_storeu_si128(q, _mm_or_si128(a, alpha));
        _mm_storeu_si128(q + 1, _mm_or_si128(b, alpha));
        _mm_storeu_si128(q + 2, _mm_or_si128(c, alpha));
        _mm_storeu_si128(q + 3, _mm_or_si128(d, alpha));
    }
#endif
    for (; i < n; ++i)
        if ((p[i] & 0xff000000u) != 0xff000000u) p[i] |= 0xff000000u;
}

void copyOpaque(const unsigned char *src, int srcStride, QImage &into, QPoint at, QSize size) {
    for (int y = 0; y < size.height(); ++y) {
        const auto *s = reinterpret_cast<const quint32 *>(src + std::size_t(y) * srcStride);
        auto *d = reinterpret_cast<quint32 *>(into.scanLine(at.y() + y)) + at.x();
        for (int x = 0; x < size.width(); ++x) d[x] = s[x] | 0xff000000u;
    }
}

}  // namespace

X11CaptureGrabber::Outcome X11CaptureGrabber::grabPixmap(QImage &into) {
    xcb_connection_t *c = x_.raw();
    if (!viewable_) {
        rearm();
        return Outcome::notShown;
    }
    std::size_t bytes = std::size_t(size_.width()) * size_.height() * 4;
    auto segment = segmentFor(bytes);
    if (!segment) return Outcome::busy;
    rearm();
    if (!pixmap_ && !namePixmap()) {
        if (vanished()) return Outcome::gone;
        return viewable_ ? Outcome::failed : Outcome::notShown;
    }
    // Named again, the window may have another size.
    bytes = std::size_t(size_.width()) * size_.height() * 4;
    if (size_.isEmpty()) return Outcome::failed;
    if (segment->size() < bytes) {
        segment = segmentFor(bytes);
        if (!segment) return Outcome::busy;
    }
    auto r = ask<xcb_shm_get_image_reply_t>(xcb_shm_get_image(c, pixmap_, int16_t(border_), int16_t(border_),
                                                              uint16_t(size_.width()), uint16_t(size_.height()), kAllPlanes,
                                                              XCB_IMAGE_FORMAT_Z_PIXMAP, segment->id(), 0));
    if (!r || r->size < bytes) return vanished() ? Outcome::gone : Outcome::failed;
    // The memory was last written by the server, in another process.
    std::atomic_thread_fence(std::memory_order_acquire);
    makeOpaque(reinterpret_cast<quint32 *>(segment->data()), bytes / 4);
    into = segment->image(size_);
    return Outcome::image;
}

X11CaptureGrabber::Outcome X11CaptureGrabber::grabScreen(QImage &into) {
    xcb_connection_t *c = x_.raw();
    rearm();
    const auto place = placement();
    if (!place) return vanished() ? Outcome::gone : Outcome::failed;
    if (!place->viewable) return Outcome::notShown;
    const auto covered = coveredParts(place->onRoot);
    if (!covered) return Outcome::failed;
    if (!covered->isEmpty()) return Outcome::covered;
    const QRect shown = place->onRoot & screenRect(x_);
    if (shown.isEmpty()) return Outcome::notShown;
    size_ = place->onRoot.size();
    const QPoint at = shown.topLeft() - place->onRoot.topLeft();
    const std::size_t bytes = std::size_t(shown.width()) * shown.height() * 4;
    if (shm_) {
        auto segment = segmentFor(bytes);
        if (!segment) return Outcome::busy;
        auto r = ask<xcb_shm_get_image_reply_t>(xcb_shm_get_image(
            c, x_.root(), int16_t(shown.x()), int16_t(shown.y()), uint16_t(shown.width()), uint16_t(shown.height()),
            kAllPlanes, XCB_IMAGE_FORMAT_Z_PIXMAP, segment->id(), 0));
        if (!r || r->size < bytes) return Outcome::failed;
        std::atomic_thread_fence(std::memory_order_acquire);
        if (shown == place->onRoot) {
            makeOpaque(reinterpret_cast<quint32 *>(segment->data()), bytes / 4);
            into = segment->image(size_);
            return Outcome::image;
        }
        // Only what is on screen is there to read; the rest is black.
        into = QImage(size_, QImage::Format_ARGB32);
        into.fill(Qt::black);
        copyOpaque(segment->data(), shown.width() * 4, into, at, shown.size());
        return Outcome::image;
    }
    auto r = ask<xcb_get_image_reply_t>(xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x_.root(), int16_t(shown.x()),
                                                      int16_t(shown.y()), uint16_t(shown.width()),
                                                      uint16_t(shown.height()), kAllPlanes));
    if (!r || std::size_t(xcb_get_image_data_length(r.get())) < bytes) return Outcome::failed;
    into = QImage(size_, QImage::Format_ARGB32);
    if (shown != place->onRoot) into.fill(Qt::black);
    copyOpaque(xcb_get_image_data(r.get()), shown.width() * 4, into, at, shown.size());
    return Outcome::image;
}

bool X11CaptureGrabber::namePixmap() {
    dropPixmap();
    auto g = ask<xcb_get_geometry_reply_t>(xcb_get_geometry(x_.raw(), window_));
    if (!g) return false;
    size_ = QSize(g->width, g->height);
    border_ = g->border_width;
    const xcb_pixmap_t p = xcb_generate_id(x_.raw());
    if (!x_.check(xcb_composite_name_window_pixmap_checked(x_.raw(), window_, p))) {
        // Only a viewable window has a pixmap to name.
        auto a = ask<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes(x_.raw(), window_));
        viewable_ = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        return false;
    }
    pixmap_ = p;
    return true;
}

void X11CaptureGrabber::dropPixmap() {
    if (pixmap_ && x_.ok()) xcb_free_pixmap(x_.raw(), pixmap_);
    pixmap_ = 0;
}

void X11CaptureGrabber::blackOutForeign(const QRegion &foreign) {
    xcb_connection_t *c = x_.raw();
    std::vector<xcb_rectangle_t> rects;
    for (const QRect &r : foreign)
        rects.push_back({int16_t(r.x() + border_), int16_t(r.y() + border_), uint16_t(r.width()), uint16_t(r.height())});
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const uint32_t values[] = {0, 0};  // black foreground, no graphics exposures
    xcb_create_gc(c, gc, pixmap_, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
    xcb_poly_fill_rectangle(c, pixmap_, gc, uint32_t(rects.size()), rects.data());
    xcb_free_gc(c, gc);
    // The window repaints those parts on the exposures; the damage from our own fill is
    // forgotten first, so that the damage that follows is the window's.
    x_.sync();
    rearm();
    for (const QRect &r : foreign)
        xcb_clear_area(c, 1, window_, int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height()));
    x_.flush();
    repaintAsked_ = true;
}

std::optional<X11CaptureGrabber::Placement> X11CaptureGrabber::placement() {
    xcb_connection_t *c = x_.raw();
    const auto tc = xcb_translate_coordinates(c, window_, x_.root(), 0, 0);
    const auto gc = xcb_get_geometry(c, window_);
    const auto ac = xcb_get_window_attributes(c, window_);
    auto t = ask<xcb_translate_coordinates_reply_t>(tc);
    auto g = ask<xcb_get_geometry_reply_t>(gc);
    auto a = ask<xcb_get_window_attributes_reply_t>(ac);
    if (!t || !g || !a) return std::nullopt;
    return Placement{QRect(t->dst_x, t->dst_y, g->width, g->height), g->border_width,
                     a->map_state == XCB_MAP_STATE_VIEWABLE};
}

std::optional<QRegion> X11CaptureGrabber::coveredParts(const QRect &onRoot) {
    xcb_connection_t *c = x_.raw();
    // The window's top-level ancestor (its frame, under a window manager) is what stacks
    // among the root's children.
    xcb_window_t top = window_;
    for (int depth = 0;; ++depth) {
        auto t = ask<xcb_query_tree_reply_t>(xcb_query_tree(c, top));
        if (!t || depth > 32) return std::nullopt;
        if (t->parent == x_.root() || t->parent == XCB_NONE) break;
        top = t->parent;
    }
    auto tree = ask<xcb_query_tree_reply_t>(xcb_query_tree(c, x_.root()));
    if (!tree) return std::nullopt;
    const xcb_window_t *kids = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    int at = 0;
    while (at < n && kids[at] != top) ++at;
    if (at == n) return std::nullopt;
    // Children come bottom to top: everything after the window's own is in front of it.
    std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> above;
    for (int i = at + 1; i < n; ++i) above.push_back({xcb_get_window_attributes(c, kids[i]), xcb_get_geometry(c, kids[i])});
    QRegion covered;
    for (const auto &[ac, gc] : above) {
        auto a = ask<xcb_get_window_attributes_reply_t>(ac);
        auto g = ask<xcb_get_geometry_reply_t>(gc);
        // A window that went meanwhile covers nothing; a server that stopped answering
        // leaves the question open.
        if (!x_.ok()) return std::nullopt;
        if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) continue;
        covered += QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width) & onRoot;
    }
    return covered;
}

bool X11CaptureGrabber::vanished() {
    if (gone_) return true;
    if (!x_.ok()) return false;
    XPtr<xcb_generic_error_t> error;
    auto a = x_.reply<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes(x_.raw(), window_),
                                                         QDeadlineTimer(X11Connection::defaultWait), &error);
    if (!a && error && error->error_code == XCB_WINDOW) gone_ = true;
    return gone_;
}

std::shared_ptr<X11CaptureSegment> X11CaptureGrabber::segmentFor(std::size_t bytes) {
    for (const auto &s : segments_)
        if (!s->held() && s->size() >= bytes) return s;
    // One too small, and free, makes room for one of the size needed.
    for (auto it = segments_.begin(); it != segments_.end(); ++it)
        if (!(*it)->held()) {
            (*it)->detach(x_);
            segments_.erase(it);
            break;
        }
    if (int(segments_.size()) >= depth_) return nullptr;
    auto s = X11CaptureSegment::attach(x_, bytes);
    if (s) segments_.push_back(s);
    return s;
}

}  // namespace kd::x11
