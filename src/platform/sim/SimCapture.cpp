#include "platform/sim/SimCapture.h"

#include "platform/sim/SimRenderer.h"

#include <QCoro/QCoroTimer>

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <thread>

namespace kd::sim {

namespace {
const QString domain = QStringLiteral("com.apple.ScreenCaptureKit.SCStreamErrorDomain");

// The capture service answers on its own queue; its callers resume later.
QCoro::Task<> later() { co_await QCoro::sleepFor(std::chrono::milliseconds(0)); }

QSize pixelsFor(const SimWindow &w, const CaptureConfig &config) {
    if (config.width > 0 && config.height > 0) return {config.width, config.height};
    return {std::max(1, int(std::lround(w.bounds.width() * 2))), std::max(1, int(std::lround(w.bounds.height() * 2)))};
}

// The stream as its owner sees it: stopping it may be held.
class HeldStopStream final : public CaptureStream {
public:
    HeldStopStream(std::shared_ptr<SimCaptureStream> inner, std::shared_ptr<SimCaptureHold> hold)
        : inner_(std::move(inner)), hold_(std::move(hold)) {}
    quint32 windowId() const override { return inner_->windowId(); }
    QCoro::Task<void> stop() override {
        // The hold and the stream stay alive through the wait.
        auto hold = hold_;
        auto inner = inner_;
        co_await hold->pass(SimCaptureCall::stopStream);
        co_await inner->stop();
    }

private:
    std::shared_ptr<SimCaptureStream> inner_;
    std::shared_ptr<SimCaptureHold> hold_;
};

// How often a watched caret's clock is looked at: a turn shows within this, in real time.
constexpr std::chrono::milliseconds kCaretLook{20};

}  // namespace

SimCapture::SimCapture(SimWorld &world) : world_(world) {
    caretLook_.setInterval(kCaretLook);
    QObject::connect(&caretLook_, &QTimer::timeout, [this] { lookAtCarets(); });
}

QCoro::Task<> SimCaptureHold::pass(SimCaptureCall kind) {
    if (kinds.count(kind)) co_await Wait{this};
}

void SimCaptureHold::release() {
    for (auto h : std::exchange(waiting_, {}))
        QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
}

CaptureError SimCapture::declined() {
    return {domain, -3801, QStringLiteral("The user declined TCCs for application, window, display capture")};
}

QCoro::Task<std::vector<ShareableWindow>> SimCapture::shareableWindows() {
    co_await later();
    auto hold = hold_;
    co_await hold->pass(SimCaptureCall::shareableContent);
    if (!world_.screenRecording) throw CaptureFailure(declined());
    if (contentFailure) throw CaptureFailure(*contentFailure);
    std::vector<ShareableWindow> out;
    for (quint32 n : world_.orderedWindows()) {
        const SimWindow &w = *world_.window(n);
        if (!w.shareable) continue;
        ShareableWindow s;
        s.windowId = w.number;
        s.frame = w.bounds;
        s.title = w.captureTitle ? w.captureTitle : w.title;
        s.onScreen = world_.isOnScreen(w);
        if (const SimApp *app = world_.app(w.pid))
            s.owningApplication = ShareableApplication{app->pid, app->bundleId.value_or(QString()), app->name};
        out.push_back(s);
    }
    co_return out;
}

QCoro::Task<std::shared_ptr<CaptureStream>> SimCapture::startStream(quint32 windowId, CaptureConfig config,
                                                                    CaptureSink sink) {
    co_await later();
    auto hold = hold_;
    co_await hold->pass(SimCaptureCall::startStream);
    if (!world_.screenRecording) throw CaptureFailure(declined());
    if (startFailure) throw CaptureFailure(*startFailure);
    const SimWindow *w = world_.window(windowId);
    if (!w || !w->shareable)
        throw CaptureFailure({domain, -3815, QStringLiteral("Failed to find any displays or windows to capture")});
    auto stream = std::make_shared<SimCaptureStream>(windowId, config, sink, fps_);
    stream->publish(SimRenderer::render(world_, windowId, pixelsFor(*w, config)));
    std::erase_if(streams_, [](const Running &r) { return r.stream.expired(); });
    streams_.push_back({stream, std::move(sink)});
    if (SimRenderer::blinks(*w)) {
        // Other streams of the window keep what they were last drawn with until it turns.
        if (runningStreams(windowId).size() == 1) caretDrawn_[windowId] = SimRenderer::caretShown(world_, *w);
        if (!caretLook_.isActive()) caretLook_.start();
    }
    co_return std::make_shared<HeldStopStream>(stream, hold_);
}

QCoro::Task<QImage> SimCapture::still(quint32 windowId, CaptureConfig config) {
    co_await later();
    auto hold = hold_;
    co_await hold->pass(SimCaptureCall::still);
    if (!world_.screenRecording) throw CaptureFailure(declined());
    if (stillFailure) throw CaptureFailure(*stillFailure);
    const SimWindow *w = world_.window(windowId);
    if (!w || !w->shareable)
        throw CaptureFailure({domain, -3815, QStringLiteral("Failed to find any displays or windows to capture")});
    ++stills_;
    co_return SimRenderer::render(world_, windowId, pixelsFor(*w, config));
}

std::vector<std::shared_ptr<SimCaptureStream>> SimCapture::runningStreams(quint32 windowId) const {
    std::vector<std::shared_ptr<SimCaptureStream>> out;
    for (const auto &r : streams_)
        if (auto s = r.stream.lock(); s && s->running() && s->windowId() == windowId) out.push_back(s);
    return out;
}

void SimCapture::deliverSample(quint32 windowId, const QImage &image) {
    std::vector<CaptureSink> sinks;
    for (const auto &r : streams_)
        if (auto s = r.stream.lock(); s && s->running() && s->windowId() == windowId) sinks.push_back(r.sink);
    if (sinks.empty()) return;
    // Sinks never run on the main thread.
    std::thread([&] {
        for (const auto &sink : sinks)
            if (sink.onImage) sink.onImage(image);
    }).join();
}

void SimCapture::lookAtCarets() {
    std::set<quint32> watched;
    for (const auto &r : streams_)
        if (auto s = r.stream.lock(); s && s->running())
            if (const SimWindow *w = world_.window(s->windowId()); w && SimRenderer::blinks(*w)) watched.insert(w->number);
    if (watched.empty()) {
        caretLook_.stop();
        return;
    }
    for (quint32 n : watched)
        if (SimRenderer::caretShown(world_, *world_.window(n)) != caretDrawn_[n]) windowChanged(n);
}

void SimCapture::windowChanged(quint32 windowId) {
    const SimWindow *w = world_.window(windowId);
    if (!w) return;
    if (SimRenderer::blinks(*w)) caretDrawn_[windowId] = SimRenderer::caretShown(world_, *w);
    for (const auto &s : runningStreams(windowId)) s->publish(SimRenderer::render(world_, windowId, pixelsFor(*w, s->config())));
}

void SimCapture::setFramesPerSecond(double fps) {
    fps_ = fps;
    for (const auto &r : streams_)
        if (auto s = r.stream.lock()) s->setFramesPerSecond(fps);
}

void SimCapture::deliverNow(quint32 windowId) {
    for (const auto &s : runningStreams(windowId)) s->deliverNow();
}

void SimCapture::failStreams(quint32 windowId, const CaptureError &error) {
    for (const auto &s : runningStreams(windowId)) s->fail(error);
}

}  // namespace kd::sim
