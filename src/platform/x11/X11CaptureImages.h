#pragma once
// The images a capture hands out at the size asked for. A window read at that size goes
// out as it was read; one of another size is fitted into an image of the asked size
// (scaled as one, centred, black around it), at most `depth` of which are held by their
// receivers at a time, each reused once every receiver has let it go.

#include <QImage>
#include <QSize>

#include <vector>

namespace kd::x11 {

class X11CaptureImages {
public:
    // `asked` empty: the window's own size.
    X11CaptureImages(QSize asked, int depth);

    // Whether an image of a window of size `window` can go out now.
    bool room(QSize window);
    // `read` at the size asked for.
    QImage handOut(const QImage &read);

    static QSize fit(QSize window, QSize box);

private:
    bool scales(QSize window) const { return !asked_.isEmpty() && window != asked_; }
    // A fitted image nobody else holds, or a new one while there are fewer than `depth`.
    QImage *free();

    QSize asked_;
    int depth_;
    std::vector<QImage> fitted_;
};

}  // namespace kd::x11
