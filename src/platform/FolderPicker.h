#pragma once
// The folder chooser. It is awaited as a coroutine and never runs a nested event loop
// inside its caller: the event loop goes on while the chooser is open.

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace kd {

struct FolderRequest {
    QString prompt;   // the confirm button's text
    QString message;  // a line above the folders; empty for none
    bool operator==(const FolderRequest &) const = default;
};

class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // Shows the chooser (folders only) and ends with the chosen folder's path, or none
    // when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> chooseFolder(FolderRequest request) = 0;
    // Ends every chooser still open as if the user had cancelled it (the hub is quitting).
    virtual void cancel() {}
};

}  // namespace kd
