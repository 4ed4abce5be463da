#pragma once
// The X server the X11 benchmarks capture: Xvfb at 1920 x 1080 with one full-screen
// window that another process (this program again, run as the painter) repaints a given
// number of times a second, alternating two pictures of a desktop application. Started on
// first use, ended when the application ends.

#include <QString>
#include <QtGlobal>

namespace kd::bench {

class X11BenchDesk {
public:
    static constexpr int kWidth = 1920;
    static constexpr int kHeight = 1080;

    // The desk, or null when no Xvfb could be started (the reason went to stderr).
    static X11BenchDesk *get();

    QString display() const { return display_; }
    quint32 window() const { return window_; }
    // Full repaints a second; 0 leaves the window still.
    void setRepaintsPerSecond(int n);

private:
    X11BenchDesk() = default;
    bool start();
    void end();

    QString display_;
    quint32 window_ = 0;
    qint64 xvfb_ = 0;
    qint64 painter_ = 0;
    int painterInput_ = -1;
};

// The painter's side, when this program runs with "--x11-painter DISPLAY": makes the
// window, prints its id, then repaints it at the rate read from its standard input
// ("fps N" lines) until that closes.
int runX11BenchPainter(int argc, char **argv);

}  // namespace kd::bench
