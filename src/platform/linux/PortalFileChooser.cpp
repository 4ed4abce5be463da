#include "platform/linux/PortalFileChooser.h"

#include "base/Inbox.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>
#include <QWindow>

#include <optional>

namespace kd {

namespace {

QString txt(const char *s) { return QString::fromLatin1(s); }

const QString kPortal = txt("org.freedesktop.portal.Desktop");
const QString kDesktopPath = txt("/org/freedesktop/portal/desktop");
const QString kFileChooser = txt("org.freedesktop.portal.FileChooser");
const QString kRequest = txt("org.freedesktop.portal.Request");
const QString kResponse = txt("Response");

// The window the chooser belongs to, as the portal names windows; none off X11.
QString parentWindow() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return {};
    const QWindow *w = QGuiApplication::focusWindow();
    return w ? txt("x11:") + QString::number(w->winId(), 16) : QString();
}

}  // namespace

struct PortalFileChooser::Event {
    enum class Kind {
        taken,     // the portal took the request; `handle` is its Request object
        refused,   // the call failed or was not answered in time
        answered,  // the Response signal: `code` and `results`
        ended,     // cancelled here, or the portal left the bus
    };
    Kind kind = Kind::ended;
    QString handle;
    bool timedOut = false;
    uint code = 2;
    QVariantMap results;
};

PortalFileChooser::PortalFileChooser(QDBusConnection bus, int callLimitMs, QObject *parent)
    : QObject(parent),
      bus_(std::move(bus)),
      callLimitMs_(callLimitMs),
      watcher_(new QDBusServiceWatcher(kPortal, bus_, QDBusServiceWatcher::WatchForUnregistration, this)) {
    connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this, &PortalFileChooser::portalGone);
}

PortalFileChooser::~PortalFileChooser() { cancel(); }

QString PortalFileChooser::requestPath(const QString &token) const {
    // The portal names a request after its caller's unique name and the caller's token.
    QString sender = bus_.baseService();
    if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kDesktopPath + txt("/request/") + sender + QLatin1Char('/') + token;
}

QDBusMessage PortalFileChooser::openFile(const FolderRequest &request, const QString &startIn,
                                         const QString &token) const {
    QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kDesktopPath, kFileChooser, txt("OpenFile"));
    QVariantMap options;
    options.insert(txt("handle_token"), token);
    options.insert(txt("accept_label"), request.prompt);
    options.insert(txt("modal"), true);
    options.insert(txt("multiple"), false);
    options.insert(txt("directory"), true);
    // A path as the portal takes it: its bytes with a closing NUL.
    if (!startIn.isEmpty()) options.insert(txt("current_folder"), QByteArray(startIn.toUtf8()).append('\0'));
    call << parentWindow() << (request.message.isEmpty() ? request.prompt : request.message) << options;
    return call;
}

void PortalFileChooser::listen(const QString &path, const std::shared_ptr<Box> &box) {
    open_[path] = box;
    // Naming the portal's service, the bus delivers only what the portal's own connection sends.
    bus_.connect(kPortal, path, kRequest, kResponse, this, SLOT(response(QDBusMessage)));
}

void PortalFileChooser::stopListening(const QString &path) {
    if (open_.erase(path) == 0) return;
    bus_.disconnect(kPortal, path, kRequest, kResponse, this, SLOT(response(QDBusMessage)));
}

namespace {
// Made outside coroutine frames: GCC 12 mishandles braced temporaries there.
PortalFileChooser::Answer answerOf(PortalFileChooser::Outcome outcome, QString folder = {}) {
    PortalFileChooser::Answer a;
    a.outcome = outcome;
    a.folder = std::move(folder);
    return a;
}

QCoro::Task<PortalFileChooser::Answer> ready(PortalFileChooser::Answer answer) { co_return answer; }
}  // namespace

QCoro::Task<PortalFileChooser::Answer> PortalFileChooser::chooseFolder(const FolderRequest &request,
                                                                       const QString &startIn) {
    if (!bus_.isConnected() || silent_) return ready(answerOf(Outcome::unavailable));
    const QString token = txt("kd") + QString::number(++serial_);
    const QString path = requestPath(token);
    auto box = std::make_shared<Box>();
    // Listening before asking: the answer may come before the reply to the call.
    listen(path, box);
    auto *call = new QDBusPendingCallWatcher(bus_.asyncCall(openFile(request, startIn, token), callLimitMs_), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [weak = std::weak_ptr<Box>(box)](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        w->deleteLater();
        const auto b = weak.lock();
        if (!b) return;
        Event e;
        if (reply.isValid()) {
            e.kind = Event::Kind::taken;
            e.handle = reply.value().path();
        } else {
            e.kind = Event::Kind::refused;
            e.timedOut = reply.error().type() == QDBusError::NoReply || reply.error().type() == QDBusError::Timeout;
        }
        b->put(std::move(e));
    });
    return wait(std::move(box), path);
}

QCoro::Task<PortalFileChooser::Answer> PortalFileChooser::wait(std::shared_ptr<Box> box, QString path) {
    QPointer<PortalFileChooser> self(this);
    Progress progress;
    progress.path = std::move(path);
    std::optional<Answer> answer;
    while (!answer) {
        while (box->empty()) co_await box->next();
        if (!self) co_return answerOf(Outcome::cancelled);
        answer = follow(box->take(), progress, box);
    }
    stopListening(progress.path);
    co_return *answer;
}

std::optional<PortalFileChooser::Answer> PortalFileChooser::follow(const Event &e, Progress &progress,
                                                                   const std::shared_ptr<Box> &box) {
    switch (e.kind) {
    case Event::Kind::taken:
        progress.taken = true;
        // An older portal names the request itself.
        if (!e.handle.isEmpty() && e.handle != progress.path) {
            stopListening(progress.path);
            progress.path = e.handle;
            listen(progress.path, box);
        }
        return std::nullopt;
    case Event::Kind::refused:
        // A portal that never answered is not asked again; one that said no may be later.
        if (e.timedOut) silent_ = true;
        return answerOf(progress.taken ? Outcome::cancelled : Outcome::unavailable);
    case Event::Kind::answered: {
        const QVariant v = e.results.value(txt("uris"));
        const QStringList uris =
            v.canConvert<QDBusArgument>() ? qdbus_cast<QStringList>(v.value<QDBusArgument>()) : v.toStringList();
        const QUrl url = uris.isEmpty() ? QUrl() : QUrl(uris.constFirst());
        if (e.code == 0 && url.isLocalFile() && !url.toLocalFile().isEmpty())
            return answerOf(Outcome::chosen, url.toLocalFile());
        return answerOf(Outcome::cancelled);
    }
    case Event::Kind::ended: break;
    }
    return answerOf(Outcome::cancelled);
}

void PortalFileChooser::response(const QDBusMessage &message) {
    const auto it = open_.find(message.path());
    if (it == open_.end()) return;
    const QList<QVariant> args = message.arguments();
    Event e;
    e.kind = Event::Kind::answered;
    if (args.size() >= 2) {
        e.code = args[0].toUInt();
        e.results = qdbus_cast<QVariantMap>(args[1]);
    }
    it->second->put(std::move(e));
}

void PortalFileChooser::portalGone() {
    for (auto &[path, box] : open_) box->put(Event{});
}

void PortalFileChooser::cancel() {
    for (auto &[path, box] : open_) {
        // Closing a request the portal has not made yet does nothing.
        bus_.asyncCall(QDBusMessage::createMethodCall(kPortal, path, kRequest, txt("Close")), callLimitMs_);
        box->put(Event{});
    }
}

}  // namespace kd
