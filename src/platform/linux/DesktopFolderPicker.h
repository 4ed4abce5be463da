#pragma once
// The folder chooser a Linux user expects: the desktop's own, through the XDG desktop
// portal, where a portal takes the request; else Qt's dialog. Either starts in the home
// folder.

#include "platform/FolderPicker.h"
#include "platform/linux/DialogFolderPicker.h"
#include "platform/linux/PortalFileChooser.h"

namespace kd {

class DesktopFolderPicker final : public FolderPicker {
public:
    // The portal on `bus`, which must take a request within `portalLimitMs`.
    explicit DesktopFolderPicker(QDBusConnection bus = QDBusConnection::sessionBus(),
                                 int portalLimitMs = PortalFileChooser::defaultCallLimitMs);

    QCoro::Task<std::optional<QString>> chooseFolder(FolderRequest request) override;
    void cancel() override;

private:
    PortalFileChooser portal_;
    DialogFolderPicker dialog_;
};

}  // namespace kd
