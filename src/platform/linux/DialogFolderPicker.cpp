#include "platform/linux/DialogFolderPicker.h"

#include "base/Inbox.h"

#include <QDir>
#include <QFileDialog>

#include <memory>

namespace kd {

QCoro::Task<std::optional<QString>> DialogFolderPicker::chooseFolder(FolderRequest request) {
    QPointer<QFileDialog> dialog = new QFileDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    // Qt's own dialog, whatever the platform theme offers: its texts follow the translations
    // the hub loaded. The desktop's own chooser is the portal's (DesktopFolderPicker).
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setDirectory(QDir::homePath());
    dialog->setLabelText(QFileDialog::Accept, request.prompt);
    if (!request.message.isEmpty()) dialog->setWindowTitle(request.message);
    // Every done() says finished, so it can come twice in one turn: the first one answers.
    auto ends = std::make_shared<Inbox<int>>();
    QObject::connect(dialog.data(), &QDialog::finished, dialog.data(),
                     [box = std::weak_ptr<Inbox<int>>(ends)](int result) {
                         if (const auto b = box.lock()) b->put(result);
                     });
    open_.removeAll(nullptr);
    open_ << dialog;
    dialog->open();
    co_await ends->next();
    const int result = ends->take();
    std::optional<QString> chosen;
    if (dialog && result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        chosen = dialog->selectedFiles().constFirst();
    if (dialog) dialog->deleteLater();
    co_return chosen;
}

void DialogFolderPicker::cancel() {
    for (const QPointer<QFileDialog> &d : std::as_const(open_))
        if (d && d->isVisible()) d->reject();
    open_.removeAll(nullptr);
}

}  // namespace kd
