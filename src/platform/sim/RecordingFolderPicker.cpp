#include "platform/sim/RecordingFolderPicker.h"

namespace kd {

QCoro::Task<std::optional<QString>> RecordingFolderPicker::chooseFolder(FolderRequest request) {
    requests_.push_back(request);
    if (!queued_.empty()) {
        std::optional<QString> a = std::move(queued_.front());
        queued_.pop_front();
        co_return a;
    }
    auto reply = std::make_shared<Reply>();
    waiters_.push_back(reply);
    co_await reply->next();
    co_return reply->take();
}

void RecordingFolderPicker::answer(std::optional<QString> answer) {
    if (waiters_.empty()) {
        queued_.push_back(std::move(answer));
        return;
    }
    std::shared_ptr<Reply> oldest = std::move(waiters_.front());
    waiters_.pop_front();
    oldest->put(std::move(answer));
}

void RecordingFolderPicker::cancel() {
    while (!waiters_.empty()) answer(std::nullopt);
}

}  // namespace kd
