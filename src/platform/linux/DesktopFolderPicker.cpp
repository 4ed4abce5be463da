#include "platform/linux/DesktopFolderPicker.h"

#include <QDir>

namespace kd {

DesktopFolderPicker::DesktopFolderPicker(QDBusConnection bus, int portalLimitMs) : portal_(std::move(bus), portalLimitMs) {}

QCoro::Task<std::optional<QString>> DesktopFolderPicker::chooseFolder(FolderRequest request) {
    const PortalFileChooser::Answer answer = co_await portal_.chooseFolder(request, QDir::homePath());
    std::optional<QString> chosen;
    if (answer.outcome == PortalFileChooser::Outcome::unavailable) chosen = co_await dialog_.chooseFolder(request);
    else if (answer.outcome == PortalFileChooser::Outcome::chosen) chosen = answer.folder;
    co_return chosen;
}

void DesktopFolderPicker::cancel() {
    portal_.cancel();
    dialog_.cancel();
}

}  // namespace kd
