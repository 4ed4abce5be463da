#pragma once
// A folder chooser for tests: it records every request and ends each one with the next
// queued answer, or waits until the test answers.

#include "base/Inbox.h"
#include "platform/FolderPicker.h"

#include <deque>
#include <memory>
#include <vector>

namespace kd {

class RecordingFolderPicker final : public FolderPicker {
public:
    QCoro::Task<std::optional<QString>> chooseFolder(FolderRequest request) override;

    // The answer for the next request (none = cancelled).
    void queue(std::optional<QString> answer) { queued_.push_back(std::move(answer)); }
    // Ends the oldest waiting request, or queues the answer when none waits.
    void answer(std::optional<QString> answer);
    // Ends every waiting request with none.
    void cancel() override;
    const std::vector<FolderRequest> &requests() const { return requests_; }
    int waiting() const { return int(waiters_.size()); }

private:
    using Reply = Inbox<std::optional<QString>>;
    std::vector<FolderRequest> requests_;
    std::deque<std::optional<QString>> queued_;
    // One inbox per waiting request, the oldest first.
    std::deque<std::shared_ptr<Reply>> waiters_;
};

}  // namespace kd
