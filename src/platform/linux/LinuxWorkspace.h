#pragma once
// The desktop's own workspace on Linux: web pages and files open with the user's default
// handlers (xdg-open), applications start as programs given by path or as their desktop
// entries say, and an item is shown in the file manager through its D-Bus interface
// (org.freedesktop.FileManager1). An application's identifier is its desktop-entry id.

#include "platform/Workspace.h"
#include "platform/linux/DesktopEntries.h"

#include <QDBusConnection>

namespace kd {

class LinuxWorkspace final : public Workspace {
public:
    // On the session bus.
    LinuxWorkspace();
    // On `bus`, where the file manager is looked for.
    explicit LinuxWorkspace(QDBusConnection bus);

    bool openUrl(const QUrl &url) override;
    bool openFile(const QString &path) override;
    // `appPath` is a program, or a desktop entry (".desktop") whose Exec line runs.
    bool openFileWithApplication(const QString &path, const QString &appPath) override;
    QCoro::Task<bool> openApplication(const QString &appPath) override;
    // Asks the file manager to show the item selected; where no file manager answers on
    // the bus (none runs or can be started, or there is no bus), opens the folder instead.
    bool revealInFileManager(const QString &path) override;
    // The desktop entry of that id.
    std::optional<QString> applicationPath(const QString &bundleId) const override;
    // A desktop entry's icon; nothing for other files.
    QImage iconForFile(const QString &path) const override;

private:
    QDBusConnection bus_;
    mutable DesktopEntries entries_;
};

}  // namespace kd
