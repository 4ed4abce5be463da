// Window capture on a real X server: stills and streams of the fixture window compared
// with the picture it paints, a covered window still giving its own pixels, images only
// on change and never faster than asked, a window that resizes, hides, closes, a server
// that hangs or goes away, and nothing left behind once a capture has stopped.

#include "../fixtures/window/FixturePicture.h"
#include "base/WaitFor.h"
#include "platform/EmptyDesktop.h"
#include "platform/x11/X11CaptureGrabber.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Desktop.h"
#include "testkit/ImageDifference.h"
#include "testkit/TempHome.h"
#include "testkit/X11Session.h"
#include "X11Probe.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <unistd.h>

using namespace kd;
using namespace kd::test;
using namespace kd::x11;
using namespace std::chrono_literals;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

// What a stream handed its sink, and when, from which thread.
class Received {
public:
    // Two clocks for two uses: wall time can be compared with the time the fixture application
    // logs from its own process, while steady time measures gaps between images and does not jump
    // when the system clock is set.
    struct Image {
        qint64 wallMs;
        qint64 steadyMs;
        QImage image;
    };

    // `hold`: keep the images handed over as they are (the capture may not reuse them
    // meanwhile); otherwise keep copies and let the originals go at once.
    CaptureSink sink(bool hold = false) {
        // Both callbacks point back at this object, so it must outlive the stream; the tests
        // declare it before the stream and stop the stream before they return. They run on the
        // capture's thread while the test reads from the main one, so every access takes the lock.
        CaptureSink s;
        s.onImage = [this, hold](const QImage &image) {
            std::lock_guard lock(m_);
            if (QThread::currentThread() == qApp->thread()) onMainThread_ = true;
            // Assigning a QImage shares its pixels and so keeps the capture's buffer in use,
            // whereas copy() makes separate pixels and lets the buffer go when the callback
            // returns.
            images_.push_back({QDateTime::currentMSecsSinceEpoch(), clock_.elapsed(), hold ? image : image.copy()});
        };
        s.onError = [this](const CaptureError &e) {
            std::lock_guard lock(m_);
            if (QThread::currentThread() == qApp->thread()) onMainThread_ = true;
            errors_.push_back(e);
            // Remembered so that a test can show that no image followed the error.
            imagesAtError_ = images_.size();
        };
        return s;
    }
    // The vector is copied but its images still share their pixels, so in hold mode the result
    // keeps the buffers in use just as images_ does.
    std::vector<Image> images() {
        std::lock_guard lock(m_);
        return images_;
    }
    size_t count() {
        std::lock_guard lock(m_);
        return images_.size();
    }
    std::vector<CaptureError> errors() {
        std::lock_guard lock(m_);
        return errors_;
    }
    size_t imagesAtError() {
        std::lock_guard lock(m_);
        return imagesAtError_;
    }
    void release() {
        std::lock_guard lock(m_);
        images_.clear();
    }
    // Sticky: one call on the main thread, image or error, sets it for good.
    bool calledOnMainThread() {
        std::lock_guard lock(m_);
        return onMainThread_;
    }
    // Waits for an image after the first `after` that satisfies `pred`.
    std::optional<Image> waitFor(const std::function<bool(const QImage &)> &pred, size_t after = 0,
                                 std::chrono::milliseconds within = 10s) {
        // `after` is an index into the current list, not a time, and release() starts the
        // numbering again from zero. Each poll tests a snapshot, so `pred` runs without the lock
        // and does not hold up the capture's thread. Empty when the time runs out.
        std::optional<Image> found;
        waitUntil(
            [&] {
                const auto all = images();
                for (size_t i = after; i < all.size(); ++i)
                    if (pred(all[i].image)) {
                        found = all[i];
                        return true;
                    }
                return false;
            },
            within);
        return found;
    }

private:
    std::mutex m_;
    // Started on construction, because elapsed() on a timer that was never started has no defined
    // value.
    QElapsedTimer clock_ = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    std::vector<Image> images_;
    std::vector<CaptureError> errors_;
    size_t imagesAtError_ = 0;
    bool onMainThread_ = false;
};

// The largest difference of any channel between two images of one size; -1 when the
// sizes or formats differ.
int maxDifference(const QImage &a, const QImage &b) {
    // The rows are read below as raw QRgb values, which is only right for 32-bit images, and equal
    // sizes keep the indexes inside both.
    if (a.size() != b.size() || a.format() != QImage::Format_ARGB32 || b.format() != QImage::Format_ARGB32) return -1;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *ra = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *rb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            worst = std::max({worst, std::abs(qRed(ra[x]) - qRed(rb[x])), std::abs(qGreen(ra[x]) - qGreen(rb[x])),
                              std::abs(qBlue(ra[x]) - qBlue(rb[x])), std::abs(qAlpha(ra[x]) - qAlpha(rb[x]))});
    }
    return worst;
}

// Exact to the last bit, alpha included. Another size gives -1, not 0, so a picture of the wrong
// size is no match.
bool isPicture(const QImage &image, QSize size) { return maxDifference(image, fixturePicture(size)) == 0; }
bool isFill(const QImage &image, QRgb colour) {
    if (image.isNull()) return false;
    // Samples the first pixel, the middle and the last, so an image repainted only from the top
    // down does not pass. The colour is made opaque first: 0x0000ff00 is compared as 0xff00ff00.
    for (QPoint p : {QPoint(0, 0), QPoint(image.width() / 2, image.height() / 2), QPoint(image.width() - 1, image.height() - 1)})
        if (image.pixel(p) != (colour | 0xff000000u)) return false;
    return true;
}

// Our own shared-memory segments that `ipcs -m` lists (marked for removal or not).
int ownSegments() {
    QProcess p;
    p.start(u("ipcs"), {u("-m"), u("-p")});
    // With -1 neither "none left" nor "at least one" holds, so a missing or stuck ipcs fails the
    // test instead of passing it.
    if (!p.waitForFinished(10000)) return -1;
    int n = 0;
    const QByteArray pid = QByteArray::number(qint64(::getpid()));
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // With -p the columns are the segment's id, its owner, the creator's pid and the last
        // user's pid. simplified() collapses the padding, so the creator is field 2. Counting by
        // creator leaves out segments that other processes made.
        if (f.size() >= 3 && f[2] == pid) ++n;
    }
    return n;
}

// The task starts running when it is called, up to its first wait. A failure counts as finished
// too, since the caller only asks whether the still came to an end. `capture` and `done` must
// outlive the task.
QCoro::Task<> stillOf(Capture &capture, quint32 window, bool *done) {
    try {
        co_await capture.still(window, CaptureConfig{.width = 0, .height = 0});
    } catch (const CaptureFailure &) {
    }
    *done = true;
}

// Takes the pointer by value, so the stream lives until its stop has finished.
QCoro::Task<> stopOf(std::shared_ptr<CaptureStream> stream, bool *done) {
    co_await stream->stop();
    *done = true;
}

// Linux keeps one directory per thread there, so this counts every thread of the process, not just
// the capture's.
int ownThreads() { return int(QDir(u("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

struct X11CaptureTest : ::testing::Test {
    TempHome home;
    std::unique_ptr<X11Session> session;
    EmptyDesktop none;
    std::unique_ptr<X11Desktop> desktop;

    void SetUp() override { open({}); }
    // The desktop is connected to the old session's server, so it goes before that session is
    // replaced. A derived fixture calls this with its own options in place of the plain SetUp.
    void open(X11Session::Options options) {
        desktop.reset();
        session = std::make_unique<X11Session>(home, options);
        ASSERT_TRUE(session->ok());
        desktop = X11Desktop::open(none.workspace(), session->display());
        ASSERT_TRUE(desktop);
    }
    Capture &capture() { return desktop->capture(); }

    std::unique_ptr<FixtureApp> picture(QSize size, QPoint at, const QString &title = u("picture")) {
        return session->launch({u("--title"), title, u("--size"), u("%1x%2").arg(size.width()).arg(size.height()),
                                u("--at"), u("%1,%2").arg(at.x()).arg(at.y())});
    }
    QImage still(quint32 window, CaptureConfig config = native()) {
        // A failed capture comes out of here as a CaptureFailure, which several tests rely on.
        return awaitBlocking(capture().still(window, config), 30s);
    }
    std::shared_ptr<CaptureStream> stream(quint32 window, Received &into, CaptureConfig config = native(),
                                          bool hold = false) {
        return awaitBlocking(capture().startStream(window, config, into.sink(hold)), 30s);
    }
    void stop(const std::shared_ptr<CaptureStream> &s) { awaitBlocking(s->stop(), 30s); }
    // The client window's place on the root, as the server has it.
    QRect onRoot(quint32 window) {
        // Uses a connection of its own, apart from the desktop under test. The geometry's own x
        // and y are relative to the parent, which may be the window manager's frame, so the
        // position comes from translating the window's origin to the root. Any failure gives an
        // empty rectangle, which intersects nothing.
        auto x = X11Connection::open(session->display());
        if (!x) return {};
        auto t = x->reply<xcb_translate_coordinates_reply_t>(xcb_translate_coordinates(x->raw(), window, x->root(), 0, 0));
        auto g = x->reply<xcb_get_geometry_reply_t>(xcb_get_geometry(x->raw(), window));
        return t && g ? QRect(t->dst_x, t->dst_y, g->width, g->height) : QRect();
    }
    // A width and height of 0 ask for the window's own size, with no scaling.
    static CaptureConfig native() {
        CaptureConfig c;
        c.width = 0;
        c.height = 0;
        return c;
    }
    static CaptureConfig sized(int w, int h) {
        CaptureConfig c;
        c.width = w;
        c.height = h;
        return c;
    }
};

TEST_F(X11CaptureTest, AStillIsTheWindowsOwnPictureAtTheSizeAsked) {
    const QSize size(320, 240);
    auto app = picture(size, QPoint(40, 40));
    ASSERT_TRUE(app);

    const QImage own = still(app->window());
    EXPECT_EQ(own.format(), QImage::Format_ARGB32);
    EXPECT_EQ(own.size(), size);
    EXPECT_EQ(maxDifference(own, fixturePicture(size)), 0);

    // Scaled as one into the size asked; a box of another shape gets black bars.
    struct Case {
        QSize asked;
        QRect content;
    };
    // The window is 4:3. Into 160x160 it scales by min(160/320, 160/240) = 0.5 to 160x120, leaving
    // (160 - 120) / 2 = 20 black rows above and below. 640x480 has the same shape, so it is filled
    // completely.
    for (const Case &c : {Case{QSize(640, 480), QRect(0, 0, 640, 480)}, Case{QSize(160, 160), QRect(0, 20, 160, 120)}}) {
        SCOPED_TRACE(c.asked.width());
        const QImage image = still(app->window(), sized(c.asked.width(), c.asked.height()));
        ASSERT_EQ(image.size(), c.asked);
        const QImage expected = fixturePicture(size).scaled(c.content.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // The capture's scaling need not match Qt's smooth scaling pixel for pixel, so only the
        // mean is bounded, and the bars are cut off first.
        EXPECT_LT(meanDifference(image.copy(c.content), expected), 6.0);
        if (c.content.top() > 0) {
            EXPECT_EQ(image.pixel(c.asked.width() / 2, 0), qRgb(0, 0, 0));
            EXPECT_EQ(image.pixel(c.asked.width() / 2, c.asked.height() - 1), qRgb(0, 0, 0));
        }
    }
}

TEST_F(X11CaptureTest, PixelsTheServerDrewComeOutOpaque) {
    // The server fills this window with its background pixel, whose fourth byte is padding
    // (zero); an odd size leaves pixels past the last whole block.
    BareWindow bare(session->display(), QRect(50, 50, 101, 37), QByteArray("bare"));
    ASSERT_TRUE(waitUntil([&] { return serverViewable(session->display(), bare.id()); }, 10s));
    const QImage image = still(bare.id());
    ASSERT_EQ(image.size(), QSize(101, 37));
    // Counted instead of checked one by one, so a bad image gives one failure and not up to 101 *
    // 37 = 3737 of them.
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) wrong += image.pixel(x, y) != 0xffffffffu;
    EXPECT_EQ(wrong, 0);
}

TEST_F(X11CaptureTest, ACoveredWindowGivesItsOwnPixels) {
    const QSize size(320, 240);
    auto covered = picture(size, QPoint(60, 60), u("covered"));
    ASSERT_TRUE(covered);
    auto cover = picture(QSize(300, 200), QPoint(200, 160), u("cover"));
    ASSERT_TRUE(cover);
    ASSERT_TRUE(cover->command(u("fill ff0000")));
    ASSERT_TRUE(cover->waitForEvent(u("painted")));
    // The cover is in front, over part of the other window.
    const QRect a = onRoot(covered->window());
    const QRect b = onRoot(cover->window());
    ASSERT_TRUE(a.intersects(b));
    const QPoint overlap = (a & b).center();
    // Red on the screen at this point proves that the cover is really in front. Without that, the
    // exact comparison below could pass on a window that was never covered.
    ASSERT_TRUE(waitUntil([&] { return session->server().grab(QRect(overlap, QSize(1, 1))).pixel(0, 0) == qRgb(255, 0, 0); }, 10s));

    EXPECT_EQ(maxDifference(still(covered->window()), fixturePicture(size)), 0);
    // Redirected while busy, it repaints what was covered only a while later: the still
    // waits for that.
    covered->send(u("hang 200"));
    // The application must already be hanging when the still is asked for, or it could repaint at
    // once and the wait would go untested.
    ASSERT_TRUE(covered->waitForEvent(u("hanging")));
    EXPECT_EQ(maxDifference(still(covered->window()), fixturePicture(size)), 0);
    ASSERT_TRUE(covered->waitForEvent(u("command")));
    Received got;
    auto s = stream(covered->window(), got);
    const auto first = got.waitFor([](const QImage &) { return true; });
    ASSERT_TRUE(first);
    EXPECT_EQ(maxDifference(first->image, fixturePicture(size)), 0);
    // And what the user sees stays as it was.
    EXPECT_EQ(session->server().grab(QRect(overlap, QSize(1, 1))).pixel(0, 0), qRgb(255, 0, 0));
    stop(s);
}

TEST_F(X11CaptureTest, AnUnchangedWindowSendsNoSecondImage) {
    auto app = picture(QSize(320, 240), QPoint(40, 40));
    ASSERT_TRUE(app);
    Received got;
    auto s = stream(app->window(), got);
    ASSERT_TRUE(got.waitFor([](const QImage &i) { return isPicture(i, QSize(320, 240)); }));
    // The condition never holds, so this simply lets two seconds pass, time enough for a needless
    // second image to arrive.
    waitUntil([] { return false; }, 2s);
    EXPECT_EQ(got.count(), 1u);
    stop(s);
    // Asked after the stop, so it covers the stream's whole life.
    EXPECT_FALSE(got.calledOnMainThread());
}

TEST_F(X11CaptureTest, AChangeArrivesWithinAFewFramesOfItsPaint) {
    auto app = picture(QSize(320, 240), QPoint(40, 40));
    ASSERT_TRUE(app);
    Received got;
    CaptureConfig thirty = native();
    // About 33 ms, so the 100 ms allowed below is three frame intervals from the paint to the
    // image's arrival.
    thirty.minFrameInterval = 1.0 / 30;
    auto s = stream(app->window(), got, thirty);
    ASSERT_TRUE(got.waitFor([](const QImage &) { return true; }));
    for (const char *fill : {"00ff00", "0000ff", "ffff00"}) {
        SCOPED_TRACE(fill);
        // Taken before the command: the new image may arrive before the paint is read from the
        // log, and counting later would skip it.
        const size_t before = got.count();
        const QRgb colour = QColor(u("#") + u(fill)).rgb();
        ASSERT_TRUE(app->command(u("fill ") + u(fill)));
        // Matching the colour as well keeps an earlier paint event from being taken for this one.
        const auto painted = app->waitForLog([&](const QJsonObject &o) {
            return o.value(u("event")) == u("painted") && o.value(u("fill")) == u(fill);
        });
        ASSERT_TRUE(painted);
        const auto arrived = got.waitFor([&](const QImage &i) { return isFill(i, colour); }, before);
        ASSERT_TRUE(arrived);
        // Both are wall-clock milliseconds on the same machine, one from the application's process
        // and one from ours.
        EXPECT_LE(arrived->wallMs - painted->value(u("atMs")).toInteger(), 100);
    }
    stop(s);
}

TEST_F(X11CaptureTest, AFloodOfChangesIsReadOncePerFrameInterval) {
    auto app = picture(QSize(320, 240), QPoint(40, 40));
    ASSERT_TRUE(app);
    Received got;
    CaptureConfig ten = native();
    ten.minFrameInterval = 0.1;
    auto s = stream(app->window(), got, ten);
    ASSERT_TRUE(got.waitFor([](const QImage &) { return true; }));
    QElapsedTimer t;
    t.start();
    for (int i = 0; t.elapsed() < 1500; ++i) {
        // Two colours in turn, so each command changes the pixels and none can be skipped as
        // unchanged.
        app->send(i % 2 ? u("fill 102030") : u("fill 302010"));
        waitUntil([] { return false; }, 3ms);
    }
    waitUntil([] { return false; }, 300ms);
    // Reads start an interval apart; an image goes out once its read is done, so the gaps
    // between arrivals vary by what a read takes.
    const auto images = got.images();
    ASSERT_GE(images.size(), 5u);
    // The flood and the wait after it last 1800 ms, which at 100 ms apiece makes 18 images; one
    // more for the first and one for rounding gives at most 20. The lower bound of 5 shows that
    // constant changes do not starve the stream.
    EXPECT_LE(images.size(), size_t(1 + 1800 / 100 + 1));
    // 10 ms under the interval, to allow for reads that take unequal time.
    for (size_t i = 1; i < images.size(); ++i) EXPECT_GE(images[i].steadyMs - images[i - 1].steadyMs, 90) << i;
    stop(s);
}

TEST_F(X11CaptureTest, HeldImagesAreNeverOverwrittenAndHoldTheStreamBack) {
    auto app = picture(QSize(320, 240), QPoint(40, 40));
    ASSERT_TRUE(app);
    Received got;
    CaptureConfig two = native();
    // The stream may have two images out at once, and holding both leaves it nothing to write the
    // next one into.
    two.queueDepth = 2;
    auto s = stream(app->window(), got, two, /*hold=*/true);
    ASSERT_TRUE(got.waitFor([](const QImage &i) { return isPicture(i, QSize(320, 240)); }));
    ASSERT_TRUE(app->command(u("fill 00ff00")));
    ASSERT_TRUE(got.waitFor([](const QImage &i) { return isFill(i, qRgb(0, 255, 0)); }));
    // Both images are held: a third change waits.
    ASSERT_TRUE(app->command(u("fill 0000ff")));
    waitUntil([] { return false; }, 500ms);
    auto held = got.images();
    ASSERT_EQ(held.size(), 2u);
    // Compared only after the third change, so a buffer reused while still held would show up as
    // the wrong picture.
    EXPECT_TRUE(isPicture(held[0].image, QSize(320, 240)));
    EXPECT_TRUE(isFill(held[1].image, qRgb(0, 255, 0)));
    // `held` shares its pixels with the sink's list, so both must let go before the stream gets
    // its buffers back.
    held.clear();
    got.release();
    // No new command is sent: the change made while the stream was held back must not be lost.
    EXPECT_TRUE(got.waitFor([](const QImage &i) { return isFill(i, qRgb(0, 0, 255)); }));
    stop(s);
}

TEST_F(X11CaptureTest, AResizedOrRestoredWindowIsReadAgainWithNothingOfWhatLayUnderIt) {
    // Something red lies under the window, where its new pixmaps start from.
    auto under = picture(QSize(500, 400), QPoint(40, 40), u("under"));
    ASSERT_TRUE(under);
    ASSERT_TRUE(under->command(u("fill ff0000")));
    // Lies wholly over the red window, and still does at 400x300: from 60 to 459 across and 60 to
    // 359 down, inside 40 to 539 and 40 to 439. Red showing through anywhere would therefore be
    // caught.
    auto app = picture(QSize(320, 240), QPoint(60, 60));
    ASSERT_TRUE(app);
    Received got;
    auto s = stream(app->window(), got);
    ASSERT_TRUE(got.waitFor([](const QImage &i) { return isPicture(i, QSize(320, 240)); }));

    ASSERT_TRUE(app->command(u("resize 400 300")));
    EXPECT_TRUE(got.waitFor([](const QImage &i) { return isPicture(i, QSize(400, 300)); }));
    // The same picture was already sent before the hide, so only images from here on can prove
    // that the restored window was read again.
    const size_t beforeHide = got.count();
    ASSERT_TRUE(app->command(u("minimize")));
    waitUntil([] { return false; }, 300ms);
    ASSERT_TRUE(app->command(u("raise")));
    EXPECT_TRUE(got.waitFor([](const QImage &i) { return isPicture(i, QSize(400, 300)); }, beforeHide));
    waitUntil([] { return false; }, 300ms);
    // Each image must be one complete picture, so no red, half-painted or in-between state was
    // ever sent.
    for (const auto &i : got.images())
        EXPECT_TRUE(isPicture(i.image, QSize(320, 240)) || isPicture(i.image, QSize(400, 300)));
    // Hiding a window pauses its stream and does not end it.
    EXPECT_TRUE(got.errors().empty());
    stop(s);
}

TEST_F(X11CaptureTest, AClosedWindowEndsItsStreamWithAnError) {
    auto app = picture(QSize(320, 240), QPoint(40, 40));
    ASSERT_TRUE(app);
    Received got;
    auto s = stream(app->window(), got);
    ASSERT_TRUE(got.waitFor([](const QImage &) { return true; }));
    app->kill();
    ASSERT_TRUE(waitUntil([&] { return !got.errors().empty(); }, 10s));
    EXPECT_EQ(got.errors().front().code, qint64(X11CaptureFault::closed));
    // Gives a second error or a late image time to appear before the counts are checked.
    waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(got.errors().size(), 1u);
    EXPECT_EQ(got.count(), got.imagesAtError());
    // Stopping a stream that has already ended must still complete.
    stop(s);
    EXPECT_FALSE(got.calledOnMainThread());
}

TEST_F(X11CaptureTest, AWindowThatIsNotThereCannotBeCaptured) {
    auto x = X11Connection::open(session->display());
    ASSERT_TRUE(x);
    // No window at all, the root, which is no client's window, and an id that nothing here is
    // expected to have.
    for (quint32 window : {quint32(0), quint32(x->root()), quint32(0x7ffffff0)}) {
        SCOPED_TRACE(window);
        Received got;
        // Written out instead of using EXPECT_THROW because the code inside the failure is checked
        // as well.
        try {
            awaitBlocking(capture().startStream(window, native(), got.sink()), 30s);
            ADD_FAILURE() << "a stream started";
        } catch (const CaptureFailure &f) {
            EXPECT_EQ(f.error.code, qint64(X11CaptureFault::noWindow));
        }
        EXPECT_THROW(still(window), CaptureFailure);
    }
}

TEST_F(X11CaptureTest, StoppingLeavesNoThreadAndNoSharedMemory) {
    auto app = picture(QSize(320, 240), QPoint(40, 40));
    ASSERT_TRUE(app);
    // Threads are compared with a count taken beforehand, as the process already has some of its
    // own; shared memory can be compared with zero.
    const int threads = ownThreads();
    ASSERT_EQ(ownSegments(), 0);

    Received got;
    auto s = stream(app->window(), got);
    ASSERT_TRUE(got.waitFor([](const QImage &) { return true; }));
    // Shows that ownSegments() does see the capture's memory, without which the zero expected
    // afterwards would prove nothing.
    EXPECT_GE(ownSegments(), 1);
    EXPECT_GT(ownThreads(), threads);
    stop(s);
    // Polled, since a thread may stay listed for a moment after the stop has returned.
    EXPECT_TRUE(waitUntil([&] { return ownThreads() == threads; }, 5s)) << ownThreads() << " threads, " << threads << " before";
    EXPECT_TRUE(waitUntil([&] { return ownSegments() == 0; }, 5s)) << ownSegments();

    (void)still(app->window());
    // A single still has to clean up after itself in the same way, with no stop to ask for it.
    EXPECT_TRUE(waitUntil([&] { return ownThreads() == threads && ownSegments() == 0; }, 5s));
}

TEST_F(X11CaptureTest, AServerThatGoesAwayEndsTheStreamWithAnError) {
    auto app = picture(QSize(320, 240), QPoint(40, 40));
    ASSERT_TRUE(app);
    Received got;
    auto s = stream(app->window(), got);
    ASSERT_TRUE(got.waitFor([](const QImage &) { return true; }));
    ASSERT_EQ(::kill(pid_t(session->server().pid()), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return !got.errors().empty(); }, 10s));
    // Whether the window's end or the server's is seen first, the stream ended by itself.
    const qint64 code = got.errors().front().code;
    EXPECT_TRUE(code == qint64(X11CaptureFault::serverLost) || code == qint64(X11CaptureFault::closed)) << code;
    stop(s);
    // With the server gone a new still must fail, not wait for an answer that cannot come.
    EXPECT_THROW(still(app->window()), CaptureFailure);
}

TEST_F(X11CaptureTest, AServerThatHangsNeverHoldsUpTheMainThread) {
    auto app = picture(QSize(320, 240), QPoint(40, 40));
    ASSERT_TRUE(app);
    Received got;
    auto s = stream(app->window(), got);
    ASSERT_TRUE(got.waitFor([](const QImage &) { return true; }));

    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer tick;
    // restart() returns the milliseconds since the previous tick. The timer fires from the main
    // thread's event loop, so anything that blocks that thread stretches one gap, and `longest`
    // keeps the worst.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.restart());
    });
    // A stopped server keeps its connections open, so requests get neither an answer nor an error,
    // which is harder to notice than a server that has died.
    ASSERT_EQ(::kill(pid_t(session->server().pid()), SIGSTOP), 0);
    sinceTick.start();
    tick.start(10);
    // A still and a stop both wait on their capture threads, never here.
    bool stillDone = false;
    auto stillTask = stillOf(capture(), app->window(), &stillDone);
    bool stopped = false;
    auto stopTask = stopOf(s, &stopped);
    // The server stays silent for 1500 ms, far beyond the 200 ms allowed between ticks, so a
    // single blocking wait on this thread would show.
    waitUntil([] { return false; }, 1500ms);
    ::kill(pid_t(session->server().pid()), SIGCONT);
    // Both tasks write to flags on this function's stack, so they should be finished before it
    // returns.
    EXPECT_TRUE(waitUntil([&] { return stillDone && stopped; }, 20s));
    tick.stop();
    EXPECT_LT(longest, 200);
}

// Without Composite or MIT-SHM the screen is read over the window's bounds.
class X11ScreenCaptureTest : public X11CaptureTest, public ::testing::WithParamInterface<const char *> {
protected:
    // Starts the server with the named extension switched off, then runs the same set-up as the
    // other tests.
    void SetUp() override { open({.serverArgs = {u("-extension"), u(GetParam())}}); }
};

TEST_P(X11ScreenCaptureTest, ReadsWhatIsOnScreenAndSaysSoOfACoveredWindow) {
    const QSize size(320, 240);
    auto app = picture(size, QPoint(60, 60));
    ASSERT_TRUE(app);
    EXPECT_EQ(maxDifference(still(app->window()), fixturePicture(size)), 0);
    Received got;
    auto s = stream(app->window(), got);
    // The stream has to be running before the cover appears, so that it is the covering that holds
    // it back.
    ASSERT_TRUE(got.waitFor([&](const QImage &i) { return isPicture(i, size); }));

    // Covered, it sends nothing (never the other window's pixels) and a still says why.
    auto cover = picture(QSize(200, 200), QPoint(100, 100), u("cover"));
    ASSERT_TRUE(cover);
    // Painted while covered, so the stream has a change that it must not send yet.
    ASSERT_TRUE(app->command(u("fill 00ff00")));
    try {
        (void)still(app->window());
        ADD_FAILURE() << "a covered window was read from the screen";
    } catch (const CaptureFailure &f) {
        EXPECT_EQ(f.error.code, qint64(X11CaptureFault::covered));
        // The message names both extensions whichever one is missing, as reading a covered window
        // takes the two together.
        EXPECT_TRUE(f.error.message.contains(u("Composite")) && f.error.message.contains(u("MIT-SHM"))) << f.error.message.toStdString();
    }
    cover->kill();
    // Once the cover is gone the held-back green must arrive without another paint command.
    EXPECT_TRUE(got.waitFor([](const QImage &i) { return isFill(i, qRgb(0, 255, 0)); }));
    // A single pixel of the cover in any image sent so far would fail the picture's exact
    // comparison.
    for (const auto &i : got.images()) EXPECT_TRUE(isPicture(i.image, size) || isFill(i.image, qRgb(0, 255, 0)));
    stop(s);
}

// Test names allow no hyphen, so "MIT-SHM" needs another spelling.
INSTANTIATE_TEST_SUITE_P(Without, X11ScreenCaptureTest, ::testing::Values("Composite", "MIT-SHM"),
                         [](const auto &info) { return std::string(info.param) == "Composite" ? "Composite" : "MitShm"; });

}  // namespace
