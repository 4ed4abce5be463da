#pragma once
// The images one capture hands out, at most `depth` of them still held by their receivers
// at a time (the stream's queue depth), each reused once every receiver has let it go: a
// window is read straight into one when it needs no scaling, else into a buffer of its
// own size that is then fitted into one at the asked size (scaled as one, centred, black
// around it).

#include <QImage>
#include <QSize>

#include <vector>

namespace kd::x11 {

class X11CaptureImages {
public:
    // `asked` empty: the window's own size.
    X11CaptureImages(QSize asked, int depth);

    // Where to read a window of size `window` into; null while `depth` images are still
    // held. The next handOut() gives it out.
    QImage *reserve(QSize window);
    // The image just read, at the size asked for. Held by the caller until it lets go.
    QImage handOut();

    static QSize fit(QSize window, QSize box);

private:
    QSize asked_;
    int depth_;
    std::vector<QImage> images_;
    QImage read_;  // the window at its own size, when the asked size differs
    int reserved_ = -1;
    bool scaling_ = false;
};

}  // namespace kd::x11
