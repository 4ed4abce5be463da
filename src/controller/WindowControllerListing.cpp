// The window list the phone sees: every ordinary window of every ordinary application,
// named from the running applications and the capture service, without what the privacy
// rules refuse, with thumbnails and cached icons inside their budgets, fitted into one
// "windows" frame.
#include "controller/WindowController.h"

#include "base/Clock.h"
#include "base/Text.h"
#include "controller/ClampedConversion.h"
#include "controller/WindowFrameEncoder.h"
#include "controller/WindowStageGeometry.h"
#include "platform/Desktop.h"

#include <algorithm>
#include <set>

namespace kd {

namespace {

constexpr double kMinWidth = 100;
constexpr double kMinHeight = 80;
constexpr int kMaxThumbnailRows = 16;
constexpr qint64 kThumbnailBudget = 420'000;
constexpr int kMinThumbWidth = 160;
constexpr int kMaxThumbWidth = 400;
constexpr int kMinThumbHeight = 120;

}  // namespace

QCoro::Task<std::vector<MacWindowInfo>> WindowController::listWindows(int thumbWidth, bool captureThumbnails) {
    if (listWindowsOverride) co_return co_await listWindowsOverride();

    const WindowPermissions perms = permissions();
    const std::vector<WindowInfo> entries = desk().windowList().all().value_or(std::vector<WindowInfo>{});

    const std::optional<QString> own = ownBundleId();
    std::map<qint32, QString> bundleOf, nameOf;
    std::set<qint32> regular;
    for (const RunningApp &app : desk().runningApps().list()) {
        if (app.bundleId && !app.bundleId->isEmpty()) bundleOf[app.pid] = *app.bundleId;
        if (!app.name.isEmpty()) nameOf[app.pid] = app.name;
        if (app.policy == ActivationPolicy::regular && app.bundleId != own) regular.insert(app.pid);
    }

    // Also the source of fallback names and titles, so asked even without thumbnails.
    std::map<quint32, ShareableWindow> shareable;
    if (perms.screenRecording) {
        try {
            std::vector<ShareableWindow> windows = co_await desk().capture().shareableWindows();
            // A later window of the same number replaces an earlier one.
            for (ShareableWindow &w : windows) shareable[w.windowId] = std::move(w);
        } catch (const CaptureFailure &) {
        }
    }

    std::set<quint32> listed;
    qint64 thumbnailBytes = 0;
    std::vector<MacWindowInfo> rows;
    for (const WindowInfo &entry : entries) {
        if (listed.count(entry.number)) continue;
        if (entry.layer != 0) continue;
        if (!regular.count(entry.ownerPid)) continue;

        const auto sc = shareable.find(entry.number);
        const ShareableWindow *scWindow = sc == shareable.end() ? nullptr : &sc->second;
        const auto owner = scWindow ? scWindow->owningApplication : std::nullopt;
        QString bundleId;
        if (auto b = bundleOf.find(entry.ownerPid); b != bundleOf.end())
            bundleId = b->second;
        else if (owner)
            bundleId = owner->bundleId;
        QString appName;
        if (!entry.ownerName.isEmpty())
            appName = entry.ownerName;
        else if (auto n = nameOf.find(entry.ownerPid); n != nameOf.end())
            appName = n->second;
        else if (owner)
            appName = owner->applicationName;
        // The list's own title wins whenever it has one, even an empty one.
        QString title;
        if (entry.name)
            title = *entry.name;
        else if (scWindow && scWindow->title)
            title = *scWindow->title;

        if (!entry.bounds) continue;
        if (entry.bounds->width() < kMinWidth || entry.bounds->height() < kMinHeight) continue;

        const bool onScreen = entry.onScreen;
        const bool minimized = perms.accessibility && axWindowIsMinimized(entry.ownerPid, entry.number);
        if (WindowStageGeometry::isUntitledOffscreenBackingWindow(onScreen, title, minimized)) continue;
        if (isBlocked(bundleId, appName, title)) continue;
        listed.insert(entry.number);

        std::optional<QString> thumbnail;
        if (captureThumbnails && thumbWidth > 0 && onScreen && perms.screenRecording && scWindow &&
            int(rows.size()) < kMaxThumbnailRows && thumbnailBytes < kThumbnailBudget) {
            const int width = std::clamp(thumbWidth, kMinThumbWidth, kMaxThumbWidth);
            const ShareableWindow window = *scWindow;
            std::optional<QString> text = co_await captureThumbnail(window, width);
            if (text) {
                const qint64 size = text->size();  // Base64 is ASCII: characters are bytes
                // A large one is left out; a smaller one later may still fit.
                if (thumbnailBytes + size <= kThumbnailBudget) {
                    thumbnail = std::move(text);
                    thumbnailBytes += size;
                }
            }
        }

        MacWindowInfo row;
        row.id = entry.number;
        row.pid = entry.ownerPid;
        row.appName = appName.isEmpty() ? bundleId : appName;
        row.bundleId = bundleId;
        row.title = text::graphemePrefix(title.isEmpty() ? appName : title, WindowFrameEncoder::kLongestTitle);
        row.width = clamped::roundHalfAway<qint64>(entry.bounds->width());
        row.height = clamped::roundHalfAway<qint64>(entry.bounds->height());
        row.minimized = minimized;
        row.onScreen = onScreen;
        row.thumbnail = std::move(thumbnail);
        row.appIcon = cachedAppIcon(entry.ownerPid, bundleId, row.appName);
        rows.push_back(std::move(row));
    }

    rows = WindowStageGeometry::filterAndDeduplicateAppWindows(rows);
    co_return WindowFrameEncoder::fitWindowsListFrame(std::move(rows), clock_.wallMs(),
                                                      WindowFrameEncoder::kWindowsFrameMaxBytes);
}

std::optional<QString> WindowController::cachedAppIcon(qint32 pid, const QString &bundleId, const QString &appName) {
    const QString key = text::isBlank(bundleId) ? appName : bundleId;
    if (key.isEmpty()) return std::nullopt;
    if (auto hit = appIconCache.find(key); hit != appIconCache.end()) return hit->second;

    QImage image;
    if (const auto app = desk().runningApps().byPid(pid)) image = app->icon;
    if (image.isNull() && !bundleId.isEmpty())
        if (const auto path = desk().workspace().applicationPath(bundleId)) image = desk().workspace().iconForFile(*path);
    if (image.isNull()) return std::nullopt;

    // A failed encoding is not remembered, so the next listing tries again.
    auto icon = WindowFrameEncoder::encodeAppIcon(image, WindowFrameEncoder::kAppIconSize,
                                                  WindowFrameEncoder::kAppIconMaxBytes);
    if (icon) appIconCache[key] = *icon;
    return icon;
}

QCoro::Task<std::optional<QString>> WindowController::captureThumbnail(ShareableWindow window, int targetWidth) {
    const double w = std::max(1.0, window.frame.width());
    const double h = std::max(1.0, window.frame.height());
    CaptureConfig config;
    config.width = targetWidth;
    config.height = std::max(kMinThumbHeight, clamped::roundHalfAway<int>(h / w * targetWidth));
    config.showsCursor = false;
    config.capturesAudio = false;
    QImage image;
    try {
        image = co_await desk().capture().still(window.windowId, config);
    } catch (const CaptureFailure &) {
        co_return std::nullopt;
    }
    if (image.isNull()) co_return std::nullopt;
    const auto jpeg =
        WindowFrameEncoder::encodeJPEG(image, WindowFrameEncoder::kThumbnailQuality, WindowFrameEncoder::kThumbnailMaxBytes);
    if (!jpeg) co_return std::nullopt;
    co_return QString::fromLatin1(jpeg->toBase64());
}

}  // namespace kd
