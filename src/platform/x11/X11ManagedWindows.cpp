/*
 * Reads the window manager's list of windows and what each window says of itself, and turns it
 * into plain records, front first. The root's properties are read first, then the requests for the
 * listed windows are sent together before their replies are collected, so the wait does not grow
 * by a round trip per question. One deadline covers the whole reading: an answer that comes too
 * late voids the result, while a window that vanished is merely left out. Icons are fetched
 * separately, and the choice of icon and the decoding of titles work on bytes already read.
 */
#include "platform/x11/X11ManagedWindows.h"

#include "platform/x11/X11WindowOwner.h"

#include <algorithm>
#include <cstring>

namespace kd::x11 {

namespace {

using PropertyReply = XPtr<xcb_get_property_reply_t>;

// A reply that did not come, as opposed to an error answer (a window gone meanwhile).
struct Outcome {
    // Once set it stays set, so one check after a group of replies covers them all.
    bool late = false;
};

// An error answer, such as one for a window just closed, gives null and leaves the outcome alone.
// Null without an error means nothing came before the deadline, and the caller must give up the
// reading.
template <class Reply, class Cookie>
XPtr<Reply> take(X11Connection &x, Cookie cookie, QDeadlineTimer deadline, Outcome &outcome) {
    XPtr<xcb_generic_error_t> error;
    auto r = x.reply<Reply>(cookie, deadline, &error);
    if (!r && !error) outcome.late = true;
    return r;
}

// The value when the property is there with this type (any type for XCB_GET_PROPERTY_TYPE_ANY).
std::optional<QByteArray> bytesOf(const PropertyReply &r, xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY) {
    // A property that is not set still gets a reply, with the type None, so a reply alone does not
    // prove there is a value.
    if (!r || r->type == XCB_ATOM_NONE || r->format != 8) return std::nullopt;
    if (type != XCB_GET_PROPERTY_TYPE_ANY && r->type != type) return std::nullopt;
    return QByteArray(static_cast<const char *>(xcb_get_property_value(r.get())), xcb_get_property_value_length(r.get()));
}

std::vector<quint32> wordsOf(const PropertyReply &r) {
    if (!r || r->type == XCB_ATOM_NONE || r->format != 32) return {};
    const auto *v = static_cast<const quint32 *>(xcb_get_property_value(r.get()));
    // The length is given in bytes, and each value takes four.
    return std::vector<quint32>(v, v + xcb_get_property_value_length(r.get()) / 4);
}

std::optional<quint32> wordOf(const PropertyReply &r) {
    const auto w = wordsOf(r);
    if (w.empty()) return std::nullopt;
    return w.front();
}

xcb_get_property_cookie_t ask(X11Connection &x, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                              quint32 words) {
    // The 0 after the connection keeps the property in place, as reading can also delete it. The
    // length is counted in 32-bit words, so 256 allows 1024 bytes.
    return xcb_get_property(x.raw(), 0, w, property, type, 0, words);
}

// Every request of one window, sent before any reply is waited for.
struct WindowRequests {
    xcb_window_t id;
    xcb_get_property_cookie_t pid, netName, name, type, state, desktop, wmClass, gtkId, transientFor;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    std::optional<xcb_res_query_client_ids_cookie_t> client;
};

// Only sends. Each cookie must later be collected by readSome(), which is where the waiting
// happens.
WindowRequests sendRequests(X11Connection &x, xcb_window_t w, bool askServer) {
    // Rounded up to whole words, so a limit that is not a multiple of four is not cut short.
    constexpr quint32 titleWords = (X11ManagedWindows::kTitleBytes + 3) / 4;
    WindowRequests q{};
    q.id = w;
    q.pid = ask(x, w, x.atom(Atom::_NET_WM_PID), XCB_ATOM_CARDINAL, 1);
    q.netName = ask(x, w, x.atom(Atom::_NET_WM_NAME), x.atom(Atom::UTF8_STRING), titleWords);
    q.name = ask(x, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, titleWords);
    q.type = ask(x, w, x.atom(Atom::_NET_WM_WINDOW_TYPE), XCB_ATOM_ATOM, 32);
    q.state = ask(x, w, x.atom(Atom::_NET_WM_STATE), XCB_ATOM_ATOM, 64);
    q.desktop = ask(x, w, x.atom(Atom::_NET_WM_DESKTOP), XCB_ATOM_CARDINAL, 1);
    q.wmClass = ask(x, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256);
    q.gtkId = ask(x, w, x.atom(Atom::_GTK_APPLICATION_ID), x.atom(Atom::UTF8_STRING), 256);
    q.transientFor = ask(x, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1);
    q.attributes = xcb_get_window_attributes(x.raw(), w);
    q.geometry = xcb_get_geometry(x.raw(), w);
    // A window's geometry is relative to its parent, which is often the window manager's frame.
    // Translating its corner (0, 0) gives the place on the root instead.
    q.origin = xcb_translate_coordinates(x.raw(), w, x.root(), 0, 0);
    if (askServer) {
        // Any resource id names the client that owns it, so the window's own id is enough to ask
        // for the process behind it.
        const xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        q.client = xcb_res_query_client_ids(x.raw(), 1, &spec);
    }
    return q;
}

// A list of an unknown type followed by the dialog type gives dialog, as the first type found in
// the table decides.
WindowKind kindOf(X11Connection &x, const std::vector<quint32> &types, bool transient) {
    const std::pair<Atom, WindowKind> known[] = {
        {Atom::_NET_WM_WINDOW_TYPE_NORMAL, WindowKind::normal},
        {Atom::_NET_WM_WINDOW_TYPE_DIALOG, WindowKind::dialog},
        {Atom::_NET_WM_WINDOW_TYPE_UTILITY, WindowKind::utility},
        {Atom::_NET_WM_WINDOW_TYPE_TOOLBAR, WindowKind::toolbar},
        {Atom::_NET_WM_WINDOW_TYPE_SPLASH, WindowKind::splash},
        {Atom::_NET_WM_WINDOW_TYPE_DOCK, WindowKind::dock},
        {Atom::_NET_WM_WINDOW_TYPE_DESKTOP, WindowKind::desktop},
        {Atom::_NET_WM_WINDOW_TYPE_NOTIFICATION, WindowKind::notification},
        {Atom::_NET_WM_WINDOW_TYPE_MENU, WindowKind::menu},
        {Atom::_NET_WM_WINDOW_TYPE_DROPDOWN_MENU, WindowKind::menu},
        {Atom::_NET_WM_WINDOW_TYPE_POPUP_MENU, WindowKind::menu},
        {Atom::_NET_WM_WINDOW_TYPE_TOOLTIP, WindowKind::menu},
        {Atom::_NET_WM_WINDOW_TYPE_COMBO, WindowKind::menu},
        {Atom::_NET_WM_WINDOW_TYPE_DND, WindowKind::menu},
    };
    // The list is in the client's order of preference; types this side does not know
    // (a desktop's own extensions) give way to the next.
    for (quint32 t : types)
        for (const auto &[atom, kind] : known)
            if (x.atom(atom) == t) return kind;
    // With no known type, a window that belongs to another one is taken as a dialog.
    return transient ? WindowKind::dialog : WindowKind::normal;
}

}  // namespace

// No value means the list could not be read, while an empty list is a valid answer. With `only`,
// the result holds that one window, or none if the window manager does not list it.
std::optional<ManagedWindows> X11ManagedWindows::readSome(std::optional<xcb_window_t> only) {
    if (!x_.answering()) return std::nullopt;
    // Shared by all the replies below, so many slow answers cannot add up to many times the
    // default wait.
    const QDeadlineTimer deadline(X11Connection::defaultWait);
    Outcome outcome;
    const xcb_window_t root = x_.root();
    // The limit is in words and a window id takes one, so up to 65536 windows are read.
    const auto stackingCookie = ask(x_, root, x_.atom(Atom::_NET_CLIENT_LIST_STACKING), XCB_ATOM_WINDOW, 1 << 16);
    const auto activeCookie = ask(x_, root, x_.atom(Atom::_NET_ACTIVE_WINDOW), XCB_ATOM_WINDOW, 1);
    const auto desktopCookie = ask(x_, root, x_.atom(Atom::_NET_CURRENT_DESKTOP), XCB_ATOM_CARDINAL, 1);
    const auto stackingReply = take<xcb_get_property_reply_t>(x_, stackingCookie, deadline, outcome);
    const auto activeReply = take<xcb_get_property_reply_t>(x_, activeCookie, deadline, outcome);
    const auto desktopReply = take<xcb_get_property_reply_t>(x_, desktopCookie, deadline, outcome);
    // Without a window manager that keeps this list the property has no type, which is reported as
    // no answer and not as a desktop without windows.
    if (outcome.late || !stackingReply || stackingReply->type != XCB_ATOM_WINDOW) return std::nullopt;

    ManagedWindows out;
    out.active = wordOf(activeReply).value_or(XCB_WINDOW_NONE);
    const std::optional<quint32> currentDesktop = wordOf(desktopReply);

    // Bottom to top in the property; front first here.
    std::vector<quint32> stacking = wordsOf(stackingReply);
    std::reverse(stacking.begin(), stacking.end());
    if (only) {
        const bool managed = std::find(stacking.begin(), stacking.end(), *only) != stacking.end();
        // The count is 1 or 0, so a window that is not in the list leaves nothing to ask about.
        stacking.assign(managed ? 1 : 0, *only);
    }

    // The server's word on a window's process, where it has one, over what the window
    // claims: any client can write any _NET_WM_PID, and so pass its window off as another
    // application's (a protected one's, or the hub's) or another application's as its own.
    const bool askServer = x_.extension(&xcb_res_id) != nullptr;
    std::vector<WindowRequests> requests;
    requests.reserve(stacking.size());
    // Sending is kept apart from collecting. With 10 windows and 13 requests each, the 130
    // questions travel together; waiting for each in turn would cost 130 round trips.
    for (quint32 w : stacking)
        if (w != XCB_WINDOW_NONE) requests.push_back(sendRequests(x_, w, askServer));

    for (const WindowRequests &q : requests) {
        ManagedWindow w;
        w.id = q.id;
        // The replies are taken in full before the window is judged, so one that has gone leaves
        // none of these uncollected.
        const auto pid = take<xcb_get_property_reply_t>(x_, q.pid, deadline, outcome);
        const auto netName = take<xcb_get_property_reply_t>(x_, q.netName, deadline, outcome);
        const auto name = take<xcb_get_property_reply_t>(x_, q.name, deadline, outcome);
        const auto type = take<xcb_get_property_reply_t>(x_, q.type, deadline, outcome);
        const auto state = take<xcb_get_property_reply_t>(x_, q.state, deadline, outcome);
        const auto desktop = take<xcb_get_property_reply_t>(x_, q.desktop, deadline, outcome);
        const auto wmClass = take<xcb_get_property_reply_t>(x_, q.wmClass, deadline, outcome);
        const auto gtkId = take<xcb_get_property_reply_t>(x_, q.gtkId, deadline, outcome);
        const auto transientFor = take<xcb_get_property_reply_t>(x_, q.transientFor, deadline, outcome);
        const auto attributes = take<xcb_get_window_attributes_reply_t>(x_, q.attributes, deadline, outcome);
        const auto geometry = take<xcb_get_geometry_reply_t>(x_, q.geometry, deadline, outcome);
        const auto origin = take<xcb_translate_coordinates_reply_t>(x_, q.origin, deadline, outcome);
        XPtr<xcb_res_query_client_ids_reply_t> client;
        if (q.client) client = x_.reply<xcb_res_query_client_ids_reply_t>(*q.client, deadline);
        if (outcome.late) return std::nullopt;
        // Gone between the list and the questions.
        if (!attributes) continue;

        const auto server = client ? localClientPid(*client) : std::nullopt;
        // The window's own claim counts only when the server named no process, and then only if it
        // is a valid one. Otherwise the pid is 0.
        w.pid = server ? *server : validPid(wordOf(pid).value_or(0)).value_or(0);
        // The UTF-8 title is preferred. The older name has no fixed encoding, so the type stored
        // with it decides how it is decoded.
        if (const auto utf8 = bytesOf(netName, x_.atom(Atom::UTF8_STRING))) {
            w.title = decodeTitle(*utf8, true, false);
        } else if (const auto legacy = bytesOf(name)) {
            w.title = decodeTitle(*legacy, name->type == x_.atom(Atom::UTF8_STRING),
                                  name->type == x_.atom(Atom::COMPOUND_TEXT));
        }
        w.kind = kindOf(x_, wordsOf(type), wordOf(transientFor).value_or(XCB_WINDOW_NONE) != XCB_WINDOW_NONE);
        for (quint32 s : wordsOf(state)) {
            if (s == x_.atom(Atom::_NET_WM_STATE_HIDDEN)) w.hidden = true;
            if (s == x_.atom(Atom::_NET_WM_STATE_ABOVE)) w.above = true;
        }
        w.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        // 0xFFFFFFFF is the value for a window shown on all desktops. If either number is missing,
        // the field keeps its default.
        if (const auto d = wordOf(desktop); d && currentDesktop)
            w.onCurrentDesktop = *d == 0xFFFFFFFFu || *d == *currentDesktop;
        // The place comes from the translated corner and the size from the geometry. Both are
        // needed, or the bounds stay as they were.
        if (geometry && origin)
            w.bounds = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        if (const auto cls = bytesOf(wmClass, XCB_ATOM_STRING)) {
            // The property holds two strings, each ended by a zero byte: "xterm\0XTerm\0" splits
            // into "xterm", "XTerm" and an empty rest, which is ignored.
            const QList<QByteArray> parts = cls->split('\0');
            if (!parts.isEmpty()) w.wmInstance = parts.value(0);
            if (parts.size() > 1) w.wmClass = parts.value(1);
        }
        if (const auto id = bytesOf(gtkId, x_.atom(Atom::UTF8_STRING))) w.gtkApplicationId = *id;
        out.frontToBack.push_back(std::move(w));
    }
    // If the connection broke on the way, the records may be incomplete, so none are handed out.
    if (!x_.ok()) return std::nullopt;
    return out;
}

QImage X11ManagedWindows::icon(xcb_window_t window, int size) {
    // Up to 4 MiB: a client's full set of sizes up to 512 pixels.
    const auto words = x_.propertyWords(window, x_.atom(Atom::_NET_WM_ICON), XCB_ATOM_CARDINAL, 1 << 20);
    if (!words) return {};
    return pickIcon(words->data(), words->size(), size);
}

QImage X11ManagedWindows::pickIcon(const quint32 *words, size_t count, int size) {
    // The property is a run of (width, height, width x height ARGB pixels).
    struct Candidate {
        size_t at;
        quint32 width, height;
    };
    std::vector<Candidate> found;
    // A header of two words says how far the next one is: a 16x16 icon takes 2 + 256 words, so the
    // next header is at word 258. The loop ends at the first header that makes no sense and keeps
    // the icons found before it.
    for (size_t i = 0; i + 2 <= count;) {
        const quint32 w = words[i], h = words[i + 1];
        if (w == 0 || h == 0 || w > 4096 || h > 4096) break;
        const size_t pixels = size_t(w) * h;
        // Compares with what is left after the header. The loop condition guarantees i + 2 <=
        // count, so the subtraction cannot wrap.
        if (pixels > count - i - 2) break;
        found.push_back({i + 2, w, h});
        i += 2 + pixels;
    }
    if (found.empty()) return {};
    const Candidate *best = nullptr;
    for (const Candidate &c : found) {
        // The shorter side decides, so a wide but low icon does not pass as large enough.
        const bool fits = std::min(c.width, c.height) >= quint32(size);
        if (!best) {
            best = &c;
            continue;
        }
        const bool bestFits = std::min(best->width, best->height) >= quint32(size);
        // For size 48 among 16, 32, 64 and 128, the choice goes from 16 to 32 to 64 and stays
        // there, as 128 is larger than needed. For size 256 none is large enough, and 128 is
        // taken.
        const quint64 area = quint64(c.width) * c.height, bestArea = quint64(best->width) * best->height;
        // The smallest that is large enough, else the largest there is.
        if (fits && (!bestFits || area < bestArea)) best = &c;
        else if (!fits && !bestFits && area > bestArea) best = &c;
    }
    // The image keeps the icon's own size, which may differ from the one asked for.
    QImage image(int(best->width), int(best->height), QImage::Format_ARGB32);
    if (image.isNull()) return {};
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(image.scanLine(y), words + best->at + size_t(y) * best->width, best->width * 4);
    return image;
}

// Compound text without an escape never leaves its default sets, so it can be read as Latin-1
// directly. Names of other types are read the same way.
QString X11ManagedWindows::decodeTitle(const QByteArray &bytes, bool utf8, bool compoundText) {
    if (utf8) return QString::fromUtf8(bytes);
    if (!compoundText || !bytes.contains('\x1b')) return QString::fromLatin1(bytes);
    // Compound text: ASCII and Latin-1 by default, UTF-8 between ESC % G and ESC % @;
    // text in any other character set it switches to is shown as replacement characters.
    QString out;
    // The left half covers bytes below 0x80 and the right half those from 0xa0 up. An escape can
    // switch either one, so they are tracked apart.
    bool leftKnown = true, rightKnown = true;
    for (qsizetype i = 0; i < bytes.size();) {
        const uchar b = uchar(bytes[i]);
        if (b == 0x1b) {
            // An escape is ESC, then any number of bytes from 0x20 to 0x2f, then one final byte.
            // In ESC $ ( B the final byte is B, and seq becomes "$(B".
            qsizetype j = i + 1;
            while (j < bytes.size() && uchar(bytes[j]) >= 0x20 && uchar(bytes[j]) <= 0x2f) ++j;
            // The text ends inside an escape, so only what was decoded before it is kept.
            if (j >= bytes.size()) break;
            const QByteArray seq = bytes.mid(i + 1, j - i);
            i = j + 1;
            if (seq == "%G") {
                const qsizetype end = bytes.indexOf("\x1b%@", i);
                // Without a closing escape, the rest of the title is read as UTF-8. Otherwise
                // reading goes on after the three bytes of ESC % @.
                const qsizetype stop = end < 0 ? bytes.size() : end;
                out += QString::fromUtf8(bytes.mid(i, stop - i));
                i = end < 0 ? stop : stop + 3;
            } else if (seq == "(B") {
                // ASCII is back in the left half. This exact match must come before the prefix
                // test below, which would also accept it and mark the half as unknown.
                leftKnown = true;
            } else if (seq == "-A") {
                rightKnown = true;
            } else if (seq.startsWith('(') || seq.startsWith("$(")) {
                // The bytes of an unknown set are not joined into characters, so a two-byte
                // character shows as two replacement characters.
                leftKnown = false;
            } else if (seq.startsWith('-') || seq.startsWith(')') || seq.startsWith("$)")) {
                rightKnown = false;
            }
            continue;
        }
        ++i;
        // Control characters below 0x20 do not depend on the chosen set, so a tab or line feed is
        // kept even when the left half is unknown.
        if (b < 0x80) out += (leftKnown || b < 0x20) ? QChar(b) : QChar(QChar::ReplacementCharacter);
        else if (b >= 0xa0) out += rightKnown ? QChar(b) : QChar(QChar::ReplacementCharacter);
        // C1 controls (0x80 to 0x9f) carry only direction marks here: left out.
    }
    return out;
}

}  // namespace kd::x11
