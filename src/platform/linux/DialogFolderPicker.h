#pragma once
// The folder chooser as Qt's own window-modal file dialog, opened with open() so that no
// nested event loop runs. It starts in the user's home folder, and its texts are Qt's,
// in the language of the translations the application loaded (QtTranslations).

#include "platform/FolderPicker.h"

#include <QList>
#include <QPointer>

class QFileDialog;

namespace kd {

class DialogFolderPicker final : public FolderPicker {
public:
    QCoro::Task<std::optional<QString>> chooseFolder(FolderRequest request) override;
    // Closes every dialog still open, each answering none.
    void cancel() override;

private:
    QList<QPointer<QFileDialog>> open_;
};

}  // namespace kd
