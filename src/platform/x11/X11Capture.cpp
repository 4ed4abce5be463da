#include "platform/x11/X11Capture.h"

#include "base/Inbox.h"
#include "platform/Desktop.h"
#include "platform/x11/X11CaptureFeed.h"
#include "platform/x11/X11CaptureStream.h"
#include "platform/x11/X11CaptureThread.h"

#include <QCoreApplication>
#include <QTimer>

#include <map>
#include <variant>

namespace kd::x11 {

namespace {
constexpr std::chrono::seconds kStillBound{10};
constexpr std::chrono::seconds kEndBound{5};
constexpr unsigned long kTeardownWaitMs = 2000;
}  // namespace

X11Capture::X11Capture(QString display, Desktop &desktop) : display_(std::move(display)), desktop_(desktop) {}

X11Capture::~X11Capture() {
    for (const QPointer<QThread> &t : threads_) {
        if (!t) continue;
        t->quit();
        // A thread still held up by a server that does not answer is left to end by itself.
        if (t->wait(kTeardownWaitMs)) delete t.data();
    }
}

void X11Capture::keep(QThread *thread) {
    std::erase_if(threads_, [](const QPointer<QThread> &t) { return t.isNull(); });
    if (thread) threads_.emplace_back(thread);
}

QCoro::Task<std::vector<ShareableWindow>> X11Capture::shareableWindows() {
    const auto windows = desktop_.windowList().all();
    if (!windows)
        throw CaptureFailure({QStringLiteral("X11Capture"), qint64(X11CaptureFault::failed),
                              QStringLiteral("The window list could not be read")});
    // One look at the applications for all the windows: each look reads every window.
    std::map<qint32, RunningApp> apps;
    for (RunningApp &a : desktop_.runningApps().list()) apps.emplace(a.pid, std::move(a));
    std::vector<ShareableWindow> out;
    out.reserve(windows->size());
    for (const WindowInfo &w : *windows) {
        ShareableWindow s;
        s.windowId = w.number;
        s.frame = w.bounds.value_or(QRectF());
        s.title = w.name;
        s.onScreen = w.onScreen;
        if (w.ownerPid > 0) {
            const auto it = apps.find(w.ownerPid);
            const RunningApp *app = it == apps.end() ? nullptr : &it->second;
            s.owningApplication = ShareableApplication{
                w.ownerPid, app && app->bundleId ? *app->bundleId : QString(),
                app && !app->name.isEmpty() ? app->name : w.ownerName};
        }
        out.push_back(std::move(s));
    }
    co_return out;
}

QCoro::Task<std::shared_ptr<CaptureStream>> X11Capture::startStream(quint32 windowId, CaptureConfig config,
                                                                    CaptureSink sink) {
    co_return co_await X11CaptureStream::start(display_, windowId, config, std::move(sink),
                                               [this](QThread *t) { keep(t); });
}

QCoro::Task<QImage> X11Capture::still(quint32 windowId, CaptureConfig config) {
    using Result = std::variant<QImage, CaptureError>;
    auto box = std::make_shared<Inbox<Result>>();
    // From the capture thread to the main thread, where the box is read.
    auto put = [box](Result r) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [box, r = std::move(r)]() mutable { box->put(std::move(r)); },
            Qt::QueuedConnection);
    };
    CaptureSink sink;
    sink.onImage = [put](const QImage &image) { put(image); };
    sink.onError = [put](const CaptureError &error) { put(error); };
    auto *feed = new X11CaptureFeed({display_, windowId, config, true}, std::move(sink),
                                    [put](std::optional<CaptureError> error) {
                                        if (error) put(*error);
                                    });
    X11CaptureThread thread(feed, QStringLiteral("kd-x11-still"));
    keep(thread.thread());
    thread.post([feed] { feed->start(); });
    QTimer::singleShot(kStillBound, QCoreApplication::instance(),
                       [box] { box->put(captureError(X11CaptureFault::timedOut)); });
    while (box->empty()) co_await box->next();
    Result result = box->take();
    thread.post([feed] { feed->stop(); });
    thread.quit();
    co_await thread.ended(kEndBound);
    if (const auto *error = std::get_if<CaptureError>(&result)) throw CaptureFailure(*error);
    co_return std::get<QImage>(std::move(result));
}

}  // namespace kd::x11
