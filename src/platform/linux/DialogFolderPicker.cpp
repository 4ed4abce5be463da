#include "platform/linux/DialogFolderPicker.h"

#include "base/Inbox.h"

#include <QFileDialog>
#include <QPointer>

#include <memory>

namespace kd {

QCoro::Task<std::optional<QString>> DialogFolderPicker::chooseFolder(FolderRequest request) {
    QPointer<QFileDialog> dialog = new QFileDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, request.prompt);
    if (!request.message.isEmpty()) dialog->setWindowTitle(request.message);
    // Every done() says finished, so it can come twice in one turn: the first one answers.
    auto ends = std::make_shared<Inbox<int>>();
    QObject::connect(dialog.data(), &QDialog::finished, dialog.data(),
                     [box = std::weak_ptr<Inbox<int>>(ends)](int result) {
                         if (const auto b = box.lock()) b->put(result);
                     });
    dialog->open();
    co_await ends->next();
    const int result = ends->take();
    std::optional<QString> chosen;
    if (dialog && result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        chosen = dialog->selectedFiles().constFirst();
    if (dialog) dialog->deleteLater();
    co_return chosen;
}

}  // namespace kd
