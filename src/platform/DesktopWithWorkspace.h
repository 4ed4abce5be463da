#pragma once
// A desktop whose facets come from another one, except that web pages and the user's
// files open through another workspace: the hub on Linux acts on the simulated desktop's
// windows and applications but opens pages and files for real. Applications stay with the
// base desktop, so a simulated application's bundle path is never started as a program.

#include "platform/Desktop.h"

namespace kd {

class DesktopWithWorkspace final : public Desktop {
public:
    DesktopWithWorkspace(Desktop &base, Workspace &pagesAndFiles) : base_(base), workspace_(base, pagesAndFiles) {}

    WindowList &windowList() override { return base_.windowList(); }
    RunningApps &runningApps() override { return base_.runningApps(); }
    Permissions &permissions() override { return base_.permissions(); }
    Accessibility &accessibility() override { return base_.accessibility(); }
    SyntheticEvents &syntheticEvents() override { return base_.syntheticEvents(); }
    InputMonitor &inputMonitor() override { return base_.inputMonitor(); }
    Capture &capture() override { return base_.capture(); }
    Pasteboard &generalPasteboard() override { return base_.generalPasteboard(); }
    Workspace &workspace() override { return workspace_; }
    OperatingSystem &operatingSystem() override { return base_.operatingSystem(); }
    SettingsDomains &settingsDomains() override { return base_.settingsDomains(); }

private:
    class SplitWorkspace final : public Workspace {
    public:
        SplitWorkspace(Desktop &base, Workspace &pagesAndFiles) : base_(base), pagesAndFiles_(pagesAndFiles) {}

        bool openUrl(const QUrl &url) override { return pagesAndFiles_.openUrl(url); }
        bool openFile(const QString &path) override { return pagesAndFiles_.openFile(path); }
        bool revealInFileManager(const QString &path) override { return pagesAndFiles_.revealInFileManager(path); }
        // The application is one of the base desktop's, whatever the file is.
        bool openFileWithApplication(const QString &path, const QString &appPath) override {
            return apps().openFileWithApplication(path, appPath);
        }
        QCoro::Task<bool> openApplication(const QString &appPath) override { return apps().openApplication(appPath); }
        std::optional<QString> applicationPath(const QString &bundleId) const override {
            return apps().applicationPath(bundleId);
        }
        QImage iconForFile(const QString &path) const override { return apps().iconForFile(path); }

    private:
        Workspace &apps() const { return base_.workspace(); }
        Desktop &base_;
        Workspace &pagesAndFiles_;
    };

    Desktop &base_;
    SplitWorkspace workspace_;
};

}  // namespace kd
