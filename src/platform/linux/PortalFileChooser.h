#pragma once
// The desktop's own folder chooser through the XDG desktop portal
// (org.freedesktop.portal.FileChooser, OpenFile in directory mode, over D-Bus). The portal
// takes the request at once and answers later through the Response signal of a Request
// object of its own, which only the portal's connection may send. Taking the request is
// bounded; the user's choice is not, but it ends when the portal leaves the bus or when the
// request is cancelled, which closes the portal's chooser.

#include "platform/FolderPicker.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>

class QDBusMessage;
class QDBusServiceWatcher;

namespace kd {

template <class T>
class Inbox;

class PortalFileChooser : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        chosen,       // `folder` holds the folder
        cancelled,    // the user, the portal or cancel() ended the request without one
        unavailable,  // no portal took the request: none on the bus, none with a file
                      // chooser, or none that answered in time
    };
    struct Answer {
        Outcome outcome = Outcome::unavailable;
        QString folder;
    };

    static constexpr int defaultCallLimitMs = 5000;

    // On `bus`; the portal must take a request within `callLimitMs`. One that lets a request
    // go unanswered that long is not asked again.
    explicit PortalFileChooser(QDBusConnection bus = QDBusConnection::sessionBus(),
                               int callLimitMs = defaultCallLimitMs, QObject *parent = nullptr);
    ~PortalFileChooser() override;

    // Asks for one local folder, the chooser starting in `startIn`.
    QCoro::Task<Answer> chooseFolder(const FolderRequest &request, const QString &startIn);
    // Ends every open request as cancelled and asks the portal to close its chooser.
    void cancel();
    // Requests the portal has not answered yet.
    int pending() const { return int(open_.size()); }

private slots:
    void response(const QDBusMessage &message);
    void portalGone();

private:
    struct Event;
    using Box = Inbox<Event>;
    // What one request has come to so far.
    struct Progress {
        QString path;  // its Request object
        bool taken = false;
    };

    QCoro::Task<Answer> wait(std::shared_ptr<Box> box, QString path);
    // Where an event leaves the request: its answer, or none while it is still open.
    std::optional<Answer> follow(const Event &e, Progress &progress, const std::shared_ptr<Box> &box);
    QString requestPath(const QString &token) const;
    QDBusMessage openFile(const FolderRequest &request, const QString &startIn, const QString &token) const;
    void listen(const QString &path, const std::shared_ptr<Box> &box);
    void stopListening(const QString &path);

    QDBusConnection bus_;
    int callLimitMs_;
    bool silent_ = false;
    quint64 serial_ = 0;
    QDBusServiceWatcher *watcher_;
    // The open requests, by the path of their Request object.
    std::map<QString, std::shared_ptr<Box>> open_;
};

}  // namespace kd
