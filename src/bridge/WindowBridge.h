#pragma once
// The hub's one WebSocket to the background service, over which the service relays a
// paired phone's window-protocol messages. Owns the WindowController, keeps the facts of
// the phone session the interface shows, and reconnects 3 s after every socket end, with
// no backoff and no retry limit.
//
// One socket's life: the signed request comes from DeskAPI (a request that cannot be made
// leaves `connected` false and is tried again after the pause); `connected` turns true as
// soon as the socket is opened, without waiting for the handshake, and a "meta" envelope is
// sent first. A handshake not done within the request's time-out (15 s, on the Clock) is
// given up. Every end of the socket ends the window session with "bridge_disconnected".
// The socket has no proxy, no pings of its own and no receive time-out.
//
// Inbound messages (at most 1,000,000 UTF-8 bytes; a larger one ends the socket) are
// handled strictly one at a time, in arrival order, each finished before the next is taken,
// an awaited list, open, input or file frame included; a voice command runs as its own
// task. While a message is being handled the next ones wait in a bounded inbox, and past
// its bound the socket's reads pause. A message that does not decode is dropped without an
// answer; so is one whose handling throws, and the socket stays. Anything else that throws
// during a socket's life ends that socket, and the loop goes on after its pause.
//
// Envelopes always leave as text messages. Sends made while the handshake is still under
// way wait for it; nothing is sent while there is no socket. A send that fails is dropped.
// What waits to be sent is bounded: while more than 8 MiB wait, the stream sends no new
// frame (its latest image waits in its slot); past 64 MiB, or with nothing written for
// 30 s (on the Clock) while something waits, the socket is cut as stalled, and its end
// goes as any other's.
// Main thread only; built once and kept for the life of the process.

#include "base/DetachedTasks.h"
#include "controller/WindowController.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebSocket>

#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

class QNetworkRequest;

namespace kd {

class Clock;
class DeskAPI;
class Desktop;
class TaskHandle;
class WindowBridgeInbox;
struct BridgeOutboundMessage;

class WindowBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
    Q_PROPERTY(std::optional<QString> activePhoneName READ activePhoneName NOTIFY activePhoneNameChanged)
    Q_PROPERTY(std::optional<QString> activeAppName READ activeAppName NOTIFY activeAppNameChanged)
    Q_PROPERTY(bool pausedByMac READ pausedByMac NOTIFY pausedByMacChanged)
    Q_PROPERTY(bool screenRecording READ screenRecording NOTIFY screenRecordingChanged)
    Q_PROPERTY(bool accessibility READ accessibility NOTIFY accessibilityChanged)
    Q_PROPERTY(bool looping READ looping NOTIFY loopTaskChanged)

public:
    static constexpr qint64 maxInboundMessageBytes = 1'000'000;
    // While more than this waits to be sent, the stream's frames are held back.
    static constexpr qint64 framePauseBytes = 8 * 1024 * 1024;
    // Past this waiting to be sent, or with nothing written for stallTime, the socket is
    // given up as stalled.
    static constexpr qint64 stallBytes = 64 * 1024 * 1024;
    static constexpr std::chrono::seconds stallTime{30};

    // Uses `dataDir` when given, else the client's data directory, else none. Builds the
    // controller with the user's private temporary folder, wires its callbacks and probes
    // the permissions once. Starts nothing. `clock` paces the reconnect loop.
    WindowBridge(std::shared_ptr<DeskAPI> api, std::optional<QString> dataDir, Desktop *desktop,
                 Clock &clock, QObject *parent = nullptr);
    ~WindowBridge() override;

    // True from the moment a socket is opened until it is torn down.
    bool connected() const { return connected_; }
    // Window control switched on by the service's last "settings"; false until the first.
    bool enabled() const { return enabled_; }
    const std::optional<QString> &activePhoneName() const { return activePhoneName_; }
    // Written only by the controller's onActiveAppChanged.
    const std::optional<QString> &activeAppName() const { return activeAppName_; }
    bool pausedByMac() const { return pausedByMac_; }
    // The permissions as last probed.
    bool screenRecording() const { return screenRecording_; }
    bool accessibility() const { return accessibility_; }
    // The reconnect loop's handle; null until start(), and again after shutdown().
    const TaskHandle *loopTask() const { return loopTask_.get(); }
    bool looping() const { return loopTask_ != nullptr; }

    WindowController &controller() { return *controller_; }

    // Starts the reconnect loop; nothing without a service client or when it runs already.
    void start();
    // Probes both permissions again; only when one changed, tells the service (a "meta"
    // envelope) and the phone in session (a "state" frame).
    void pollPermissionsAndSync();
    // Probes and stores both permissions; true when either changed.
    bool refreshPermissions();
    // The exit path: stop the loop, end every session with "app_shutdown", close the socket
    // with 1001. What was under way then still needs the event loop to run out.
    void shutdown();
    // The bridge's and its controller's tasks still running, the loop included; the exit
    // path runs the event loop until there are none, so that no frame outlives the app.
    int tasksInFlight() const { return tasks_.running() + controller_->detachedTasks.running(); }
    // Bytes the current socket still has to send, those waiting for it included.
    qint64 sendBacklog() const;
    // Sockets given up as stalled so far.
    int stalls() const { return stalls_; }

signals:
    void connectedChanged();
    void enabledChanged();
    void activePhoneNameChanged();
    void activeAppNameChanged();
    void pausedByMacChanged();
    void screenRecordingChanged();
    void accessibilityChanged();
    void loopTaskChanged();
    // A text message handed to the socket, or queued for it (also while the handshake is
    // under way).
    void sent(const QString &text);

private:
    QCoro::Task<> loop(std::stop_token stop);
    QCoro::Task<> connectOnce(std::stop_token stop);
    QWebSocket *openSocket(const QNetworkRequest &request);
    // Gives up a socket whose handshake is not done when `limit` has passed.
    QCoro::Task<> watchHandshake(QPointer<QWebSocket> ws, std::chrono::milliseconds limit, std::stop_token stop);
    // Runs while something waits to be sent; gives the socket up when nothing of it is
    // written for stallTime.
    QCoro::Task<> watchSends(QPointer<QWebSocket> ws, std::stop_token stop);
    // After every send and write: holds the stream's frames back or lets them go, gives up
    // a socket past stallBytes, and keeps the watch running while something waits.
    void sendsChanged();
    void giveUpStalled(QWebSocket *ws);
    qint64 writtenBytes() const;
    // One message from the service, decoded and acted on; the receive loop awaits it.
    QCoro::Task<> handleInbound(QByteArray bytes);
    void handleSettings(const BridgeOutboundMessage &message);
    void handlePhoneConnected(const BridgeOutboundMessage &message);
    void handlePhoneDisconnected(const BridgeOutboundMessage &message);
    // One phone frame; its reply, if any, goes to `sessionId`.
    QCoro::Task<> handleClientFrame(WindowClientFrame frame, std::optional<QString> sessionId);
    // The bridge's flag follows the controller's after an operation, before its reply.
    void copyPause();
    void endSocket();
    void disconnectSocket();
    // Probes the permissions, then sends them.
    void sendMeta(std::optional<qint64> windowCount);
    // Sends the permissions as stored.
    void sendStoredMeta(std::optional<qint64> windowCount);
    void sendServerFrame(const WindowServerFrame &frame, const std::optional<QString> &sessionId);
    template <class Envelope>
    void sendJSON(const Envelope &envelope);
    void sendText(const QString &text);
    // Whether the socket takes a message now, and handing one to it.
    bool socketTakes(const QWebSocket *ws) const;
    void hand(QWebSocket *ws, const QString &text);

    // Each observable field notifies only when an assignment changes it. Defined here: the
    // dispatch's translation unit uses it too.
    template <class T>
    void assign(T &field, T value, void (WindowBridge::*changed)()) {
        if (field == value) return;
        field = std::move(value);
        (this->*changed)();
    }
    void setConnected(bool v);
    void setActivePhoneName(std::optional<QString> v);
    void setActiveAppName(std::optional<QString> v);
    void setPausedByMac(bool v);

    bool connected_ = false;
    bool enabled_ = false;
    std::optional<QString> activePhoneName_;
    std::optional<QString> activeAppName_;
    bool pausedByMac_ = false;
    bool screenRecording_ = false;
    bool accessibility_ = false;
    WindowController *controller_;
    std::shared_ptr<DeskAPI> api_;
    QPointer<QWebSocket> socket_;
    QPointer<WindowBridgeInbox> inbox_;  // the current socket's, owned by its receive loop
    std::unique_ptr<TaskHandle> handshakeWatch_;
    // Sends the socket does not take yet (its handshake is under way, or its buffer holds
    // enough), in order, as UTF-8.
    std::deque<QByteArray> waiting_;
    qint64 waitingBytes_ = 0;
    qint64 handedBytes_ = 0;  // what the current socket's buffer took, all told
    bool stalled_ = false;        // the current socket is being given up as stalled
    int stalls_ = 0;
    std::unique_ptr<TaskHandle> sendWatch_;
    std::unique_ptr<TaskHandle> loopTask_;
    std::optional<QString> activeSessionId_;
    Clock &clock_;
    DetachedTasks tasks_;
};

}  // namespace kd
