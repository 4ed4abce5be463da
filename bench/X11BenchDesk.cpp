/*
 * Runs the X server and the painter process for the X11 benchmarks. The parent's half, the class,
 * starts both on the first get() and learns of each through a pipe: the display number from the
 * server, then the window id from the painter. The painter's standard input stays open as the
 * control channel: rate lines go down it, and closing it is the order to quit. The child's half,
 * runX11BenchPainter, talks to the server through plain xcb and uses Qt just to draw its pictures.
 */
#include "X11BenchDesk.h"

#include "BenchFrames.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace kd::bench {

namespace {

// One line from `fd` (without its newline), or nothing after `ms`.
std::optional<std::string> readLine(int fd, int ms) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Recomputed for every byte, so the limit covers the whole line and a slow writer cannot
        // stretch it.
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0) return std::nullopt;
        char c;
        // A closed pipe reads 0, so a child that dies early is noticed at once instead of at the
        // timeout. This needs the caller to have closed its own copy of the write end.
        if (::read(fd, &c, 1) != 1) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

void endProcess(qint64 &pid) {
    // Zero means not started or already ended; kill() with 0 would signal this program's whole
    // process group.
    if (pid <= 0) return;
    ::kill(pid_t(pid), SIGTERM);
    ::waitpid(pid_t(pid), nullptr, 0);
    pid = 0;
}

X11BenchDesk *theDesk = nullptr;

}  // namespace

X11BenchDesk *X11BenchDesk::get() {
    static bool tried = false;
    // A failed start is remembered too, so later benchmarks skip at once rather than wait out the
    // timeouts again.
    if (tried) return theDesk;
    tried = true;
    auto desk = std::unique_ptr<X11BenchDesk>(new X11BenchDesk);
    if (!desk->start()) {
        desk->end();
        return nullptr;
    }
    theDesk = desk.release();
    // Both processes end with the application, before Qt is torn down.
    qAddPostRoutine([] {
        theDesk->end();
        delete theDesk;
        theDesk = nullptr;
    });
    return theDesk;
}

bool X11BenchDesk::start() {
    int number[2];
    if (::pipe2(number, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server writes its display number to descriptor 3.
    posix_spawn_file_actions_adddup2(&actions, number[1], 3);
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
    const char *xvfbArgs[] = {"Xvfb", "-displayfd", "3", "-screen", "0", size.c_str(), "-nolisten", "tcp", nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char **>(xvfbArgs), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(number[1]);
    if (rc != 0) {
        ::close(number[0]);
        std::fprintf(stderr, "X11 benchmarks: Xvfb could not be started (%s)\n", std::strerror(rc));
        return false;
    }
    // Stored before the wait for the display number, so that end() can stop the server if none
    // comes.
    xvfb_ = pid;
    const auto n = readLine(number[0], 20000);
    ::close(number[0]);
    if (!n || n->empty()) {
        std::fprintf(stderr, "X11 benchmarks: Xvfb gave no display\n");
        return false;
    }
    display_ = QStringLiteral(":") + QString::fromStdString(*n);

    int in[2], out[2];
    // Close-on-exec matters most for in[1]: if the painter inherited that write end, its input
    // would never reach end of file and end() would wait for ever.
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string display = display_.toStdString();
    const char *painterArgs[] = {self.c_str(), "--x11-painter", display.c_str(), nullptr};
    const int prc = posix_spawn(&pid, self.c_str(), &actions, nullptr, const_cast<char **>(painterArgs), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (prc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return false;
    }
    painter_ = pid;
    painterInput_ = in[1];
    const auto id = readLine(out[0], 30000);
    ::close(out[0]);
    if (!id) {
        std::fprintf(stderr, "X11 benchmarks: the painter gave no window\n");
        return false;
    }
    // Text that is not a number gives 0, which is never a window id in X, so the start fails.
    window_ = quint32(std::strtoul(id->c_str(), nullptr, 10));
    return window_ != 0;
}

void X11BenchDesk::end() {
    if (painterInput_ >= 0) ::close(painterInput_);  // the painter ends when its input does
    painterInput_ = -1;
    // Blocks until the painter has gone, so its input must be closed first. The server goes last,
    // while nobody is drawing on it.
    if (painter_ > 0) ::waitpid(pid_t(painter_), nullptr, 0);
    painter_ = 0;
    endProcess(xvfb_);
}

void X11BenchDesk::setRepaintsPerSecond(int n) {
    const std::string line = "fps " + std::to_string(n) + "\n";
    if (painterInput_ >= 0 && ::write(painterInput_, line.data(), line.size()) < 0) std::perror("painter");
    // The painter has taken it, and the last repaint has landed.
    ::usleep(200 * 1000);
}

int runX11BenchPainter(int argc, char **argv) {
    if (argc < 3) return 2;
    // Must precede the QGuiApplication, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);  // fonts for the drawn picture
    const int w = X11BenchDesk::kWidth, h = X11BenchDesk::kHeight;
    QImage pictures[2] = {uiFrame().copy(0, 0, w, h).convertToFormat(QImage::Format_ARGB32), {}};
    // The second differs as an application's does from one moment to the next: a clock, a
    // line of text, a selection.
    pictures[1] = pictures[0].copy();
    {
        QPainter p(&pictures[1]);
        p.fillRect(QRect(w - 260, 8, 240, 40), QColor(0x20, 0x60, 0xc0));
        p.fillRect(QRect(360, 300, 900, 28), QColor(0xff, 0xe8, 0x90));
        p.fillRect(QRect(40, 620, 500, 200), QColor(0x30, 0x30, 0x30));
    }

    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(argv[2], &screenNumber);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
    xcb_screen_t *screen = it.data;
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t values[] = {1};  // override-redirect: there is no window manager
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, uint16_t(w), uint16_t(h), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, values);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    // Both pictures are kept in the server, so a repaint is one small copy request instead of 1920
    // * 1080 * 4 = 8,294,400 bytes sent again.
    xcb_pixmap_t pixmaps[2];
    for (int i = 0; i < 2; ++i) {
        pixmaps[i] = xcb_generate_id(c);
        xcb_create_pixmap(c, screen->root_depth, pixmaps[i], window, uint16_t(w), uint16_t(h));
        // Strips bound the size of a request: 64 rows of 7,680 bytes are 491,520 bytes. The last
        // strip starts at row 1024 and has 56 rows.
        constexpr int rows = 64;
        for (int y = 0; y < h; y += rows) {
            const int n = std::min(rows, h - y);
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmaps[i], gc, uint16_t(w), uint16_t(n), 0, int16_t(y), 0,
                          screen->root_depth, uint32_t(n * pictures[i].bytesPerLine()), pictures[i].constScanLine(y));
        }
    }
    xcb_map_window(c, window);
    xcb_copy_area(c, pixmaps[0], window, gc, 0, 0, 0, 0, uint16_t(w), uint16_t(h));
    // A round trip: the reply comes after the server has handled everything before it, so the
    // window is mapped and painted before its id is printed.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::printf("%u\n", window);
    // Standard output is a pipe here and fully buffered; without the flush the parent would time
    // out waiting for the id.
    std::fflush(stdout);

    int fps = 0;
    quint64 shown = 0;
    auto next = std::chrono::steady_clock::now();
    std::string pending;
    for (;;) {
        int wait = -1;
        if (fps > 0) {
            const auto now = std::chrono::steady_clock::now();
            // Clamped at 0 when a repaint is overdue, because poll() takes a negative wait as
            // endless.
            wait = int(std::max<qint64>(0, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()));
        }
        pollfd p{0, POLLIN, 0};
        const int r = ::poll(&p, 1, wait);
        if (r > 0) {
            char buf[256];
            const ssize_t got = ::read(0, buf, sizeof buf);
            if (got <= 0) break;
            pending.append(buf, size_t(got));
            // A read may end in the middle of a line; the rest stays in `pending` until its
            // newline arrives.
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
                if (pending.compare(0, 4, "fps ") == 0) {
                    fps = std::atoi(pending.c_str() + 4);
                    // Restarts the schedule, so time spent still is not made up for with a burst
                    // of repaints.
                    next = std::chrono::steady_clock::now();
                }
            continue;
        }
        // An interrupted poll can get here while the window is still, and the division below needs
        // a rate above 0.
        if (fps <= 0) continue;
        // Counts up first: picture 0 is already showing, so the first repaint brings picture 1 and
        // each one changes the window.
        xcb_copy_area(c, pixmaps[++shown % 2], window, gc, 0, 0, 0, 0, uint16_t(w), uint16_t(h));
        xcb_flush(c);
        // Steps from the last due time, not from now, so late wake-ups do not lower the rate. At
        // 30 a second the step is 33,333 microseconds.
        next += std::chrono::microseconds(1000000 / fps);
        if (xcb_connection_has_error(c)) break;
    }
    xcb_disconnect(c);
    return 0;
}

}  // namespace kd::bench
