#include "platform/EmptyDesktop.h"

namespace kd {

namespace {

class NoWindows final : public WindowList {
public:
    std::optional<std::vector<WindowInfo>> all() const override { return std::vector<WindowInfo>{}; }
    std::optional<std::vector<WindowInfo>> onScreen() const override { return std::vector<WindowInfo>{}; }
    // No window is listed, so nothing is known to be in front of it.
    std::optional<std::vector<WindowInfo>> onScreenAbove(quint32) const override { return std::nullopt; }
    std::optional<std::vector<WindowInfo>> single(quint32) const override { return std::vector<WindowInfo>{}; }
    std::vector<QRectF> displayBounds() const override { return {}; }
    QPointF mouseLocation() const override { return {}; }
};

class NoApps final : public RunningApps {
public:
    std::vector<RunningApp> list() const override { return {}; }
    std::optional<RunningApp> byPid(qint32) const override { return std::nullopt; }
    std::optional<qint32> frontmostPid() const override { return std::nullopt; }
    bool unhide(qint32) override { return false; }
    bool activate(qint32) override { return false; }
    std::optional<QString> ownBundleId() const override { return std::nullopt; }
};

class NoPermissions final : public Permissions {
public:
    bool screenRecording() const override { return false; }
    bool accessibility() const override { return false; }
    bool requestScreenRecording() override { return false; }
    bool requestAccessibility() override { return false; }
};

class NoAccessibility final : public Accessibility {
public:
    AXElement application(qint32) override { return {}; }
    AXElement systemWide() override { return {}; }
    std::optional<AXValue> attribute(AXElement, const QString &) override { return std::nullopt; }
    std::optional<AXElement> elementAtPosition(AXElement, float, float) override { return std::nullopt; }
    std::optional<qint32> pid(AXElement) override { return std::nullopt; }
    std::optional<quint32> windowNumber(AXElement) override { return std::nullopt; }
    bool setAttribute(AXElement, const QString &, const AXValue &) override { return false; }
    bool performAction(AXElement, const QString &) override { return false; }
};

class NoEvents final : public SyntheticEvents {
public:
    bool post(const std::vector<SyntheticEvent> &, EventTarget) override { return false; }
};

class NoMonitor final : public InputMonitor {
public:
    std::optional<quint64> addGlobalMonitor(quint64, InputMonitorHandler) override { return std::nullopt; }
    void removeMonitor(quint64) override {}
};

class NoCapture final : public Capture {
public:
    static CaptureError none() {
        return {QStringLiteral("EmptyDesktop"), -1, QStringLiteral("There is no desktop to capture")};
    }
    QCoro::Task<std::vector<ShareableWindow>> shareableWindows() override { throw CaptureFailure(none()); co_return {}; }
    QCoro::Task<std::shared_ptr<CaptureStream>> startStream(quint32, CaptureConfig, CaptureSink) override {
        throw CaptureFailure(none());
        co_return std::shared_ptr<CaptureStream>();
    }
    QCoro::Task<QImage> still(quint32, CaptureConfig) override { throw CaptureFailure(none()); co_return {}; }
    double pixelsPerPoint() const override { return 1; }
};

class NoPasteboard final : public Pasteboard {
public:
    QString name() const override { return QStringLiteral("none"); }
    qint64 changeCount() const override { return 0; }
    std::vector<QStringList> itemTypes() const override { return {}; }
    std::optional<QByteArray> data(qsizetype, const QString &) const override { return std::nullopt; }
    qint64 clear() override { return 0; }
    bool write(const std::vector<PasteboardItem> &) override { return false; }
};

class NoWorkspace final : public Workspace {
public:
    bool openUrl(const QUrl &) override { return false; }
    bool openFile(const QString &) override { return false; }
    bool openFileWithApplication(const QString &, const QString &) override { return false; }
    QCoro::Task<bool> openApplication(const QString &) override { co_return false; }
    bool revealInFileManager(const QString &) override { return false; }
    std::optional<QString> applicationPath(const QString &) const override { return std::nullopt; }
    QImage iconForFile(const QString &) const override { return {}; }
};

class NoSystem final : public OperatingSystem {
public:
    int majorVersion() const override { return 0; }
    QString homeDirectory() const override { return {}; }
    bool fileExists(const QString &) const override { return false; }
};

class NoSettings final : public SettingsDomains {
public:
    std::optional<QVariantMap> read(const QString &) const override { return std::nullopt; }
};

}  // namespace

struct EmptyDesktop::Facets {
    NoWindows windows;
    NoApps apps;
    NoPermissions permissions;
    NoAccessibility accessibility;
    NoEvents events;
    NoMonitor monitor;
    NoCapture capture;
    NoPasteboard pasteboard;
    NoWorkspace workspace;
    NoSystem system;
    NoSettings settings;
};

EmptyDesktop::EmptyDesktop() : facets_(std::make_unique<Facets>()) {}
EmptyDesktop::~EmptyDesktop() = default;

WindowList &EmptyDesktop::windowList() { return facets_->windows; }
RunningApps &EmptyDesktop::runningApps() { return facets_->apps; }
Permissions &EmptyDesktop::permissions() { return facets_->permissions; }
Accessibility &EmptyDesktop::accessibility() { return facets_->accessibility; }
SyntheticEvents &EmptyDesktop::syntheticEvents() { return facets_->events; }
InputMonitor &EmptyDesktop::inputMonitor() { return facets_->monitor; }
Capture &EmptyDesktop::capture() { return facets_->capture; }
Pasteboard &EmptyDesktop::generalPasteboard() { return facets_->pasteboard; }
Workspace &EmptyDesktop::workspace() { return facets_->workspace; }
OperatingSystem &EmptyDesktop::operatingSystem() { return facets_->system; }
SettingsDomains &EmptyDesktop::settingsDomains() { return facets_->settings; }

}  // namespace kd
