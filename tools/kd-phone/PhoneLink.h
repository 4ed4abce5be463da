#pragma once
// kd-phone's connection to the stand-in service's phone side: a WebSocket to
// "/desk/phone" on loopback with the service's bearer token. Frames go out as the phone's
// WindowClientFrame and come in as the hub's WindowServerFrame, both through the hub's own
// protocol codec; every one is written to the transcript as one JSON line, with the
// payloads (images, file chunks) elided.

#include "windows/WindowClientFrame.h"
#include "windows/WindowServerFrame.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>

class QWebSocket;

namespace phone {

class PhoneLink : public QObject {
public:
    // `transcript` may be empty: then nothing is written.
    explicit PhoneLink(const QString &transcript);
    // Why the transcript could not be made; empty when it was, or when none was asked for.
    const QString &transcriptError() const { return transcriptError_; }
    ~PhoneLink() override;

    // Opens the socket and waits for it; false with `error` when it does not open in time.
    bool open(const QUrl &url, const QByteArray &token, const QString &name, std::chrono::milliseconds timeout,
              QString *error);
    void send(const kd::WindowClientFrame &frame);
    // The next frame from the hub, in order; none when `timeout` passes or the relay closes
    // first (closed() tells which).
    std::optional<kd::WindowServerFrame> next(std::chrono::milliseconds timeout);
    // The next frame already received, without waiting.
    std::optional<kd::WindowServerFrame> queued();
    bool closed() const { return closed_; }
    int closeCode() const { return closeCode_; }
    QString closeReason() const { return closeReason_; }
    // Closes the socket (1000) and waits a moment for the goodbye.
    void close();
    // Waits up to `timeout` for the relay to close.
    bool waitClosed(std::chrono::milliseconds timeout);

    // A frame as JSON with its payloads replaced by their lengths.
    static QJsonObject elided(QJsonObject frame);

private:
    void record(const char *dir, const QJsonObject &frame);
    QWebSocket *ws_;
    std::FILE *transcript_ = nullptr;
    QString transcriptError_;
    std::deque<kd::WindowServerFrame> inbox_;
    bool closed_ = false;
    int closeCode_ = 0;
    QString closeReason_;
};

}  // namespace phone
