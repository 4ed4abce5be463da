// Entry points whose bodies are still to come. Each answers what the phone would get from
// a hub that cannot do it yet; they go away as the real operations land in their own files.
#include "controller/WindowController.h"

namespace kd {
namespace {

WindowServerFrame unsupported() {
    WindowServerFrame f;
    f.type = QStringLiteral("error");
    f.code = QStringLiteral("unknown_frame");
    f.message = QStringLiteral("不支援的操作");
    return f;
}

WindowServerFrame unsupportedAck(const WindowClientFrame &frame) {
    WindowServerFrame f;
    f.type = QStringLiteral("ack");
    f.ok = false;
    f.method = frame.type;
    f.error = QStringLiteral("unknown_frame");
    f.inputSeq = frame.inputSeq;
    return f;
}

}  // namespace

QCoro::Task<WindowServerFrame> WindowController::handleInputAsync(WindowClientFrame frame) {
    co_return unsupportedAck(frame);
}

WindowServerFrame WindowController::handleFileBegin(const WindowClientFrame &) { return unsupported(); }
std::optional<WindowServerFrame> WindowController::handleFileChunk(const WindowClientFrame &) { return unsupported(); }
WindowServerFrame WindowController::handleFileEnd(const WindowClientFrame &) { return unsupported(); }
std::optional<WindowServerFrame> WindowController::handleFileCancel(const WindowClientFrame &) { return unsupported(); }
WindowServerFrame WindowController::handleFileOpenWith(const WindowClientFrame &) { return unsupported(); }

void WindowController::handleVoiceCommand(const WindowClientFrame &) {}

}  // namespace kd
