#pragma once
// The messages on the service's window socket and how they are read and written.
//
// The service sends BridgeOutboundMessage; the hub answers with BridgeServerEnvelope (a
// frame for the phone) and BridgeMetaEnvelope (its permissions). Every record here also
// reads and writes the other way, for the stand-ins that play the service and the phone.
//
// Reading is all or nothing: one bad value anywhere, nested frame included, and the
// whole message is refused. Writing never writes null; a message that cannot be written
// is not sent.

#include "base/Json.h"
#include "windows/WindowClientFrame.h"
#include "windows/WindowServerFrame.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace kd {

struct BridgeOutboundMessage {
    // "settings", "phone_connected", "phone_disconnected", "client"; others are ignored.
    QString t;
    std::optional<bool> enabled;
    std::optional<std::vector<QString>> hiddenApps;  // bundle ids and app names
    std::optional<QString> sessionId;
    std::optional<QString> deviceId;
    std::optional<QString> deviceName;
    std::optional<QString> reason;
    std::optional<WindowClientFrame> frame;

    bool operator==(const BridgeOutboundMessage &) const = default;

    static auto jsonFields() {
        using F = BridgeOutboundMessage;
        return std::make_tuple(json::field("t", &F::t), json::field("enabled", &F::enabled),
                               json::field("hiddenApps", &F::hiddenApps), json::field("sessionId", &F::sessionId),
                               json::field("deviceId", &F::deviceId), json::field("deviceName", &F::deviceName),
                               json::field("reason", &F::reason), json::field("frame", &F::frame));
    }
};

struct BridgeServerEnvelope {
    QString t = QStringLiteral("server");
    std::optional<QString> sessionId;  // left out when there is no session
    WindowServerFrame frame;

    bool operator==(const BridgeServerEnvelope &) const = default;

    static auto jsonFields() {
        using F = BridgeServerEnvelope;
        return std::make_tuple(json::field("t", &F::t), json::field("sessionId", &F::sessionId),
                               json::field("frame", &F::frame));
    }
};

struct BridgeMetaEnvelope {
    QString t = QStringLiteral("meta");
    bool screenRecording = false;
    bool accessibility = false;
    std::optional<qint64> windowCount;  // rows of the "windows" frame that follows

    bool operator==(const BridgeMetaEnvelope &) const = default;

    static auto jsonFields() {
        using F = BridgeMetaEnvelope;
        return std::make_tuple(json::field("t", &F::t), json::field("screenRecording", &F::screenRecording),
                               json::field("accessibility", &F::accessibility),
                               json::field("windowCount", &F::windowCount));
    }
};

class WindowProtocol {
public:
    WindowProtocol() = delete;

    // The whole message, or none when any part of it does not read.
    template <class Message>
    static std::optional<Message> decode(const QByteArray &bytes) {
        try {
            return json::parse<Message>(bytes);
        } catch (const DecodeError &) {
            return std::nullopt;
        }
    }

    // One compact UTF-8 JSON object, or none when the message cannot be written.
    template <class Message>
    static std::optional<QByteArray> encode(const Message &message) {
        try {
            return json::serialize(message);
        } catch (const EncodeError &) {
            return std::nullopt;
        }
    }

    // The same bytes as the general writer above. A stream frame's `data` (the Base64 of a
    // JPEG, a third of a megabyte at full size) needs no escaping, so it is copied into the
    // written envelope as it is instead of going through the writer character by character.
    static std::optional<QByteArray> encode(const BridgeServerEnvelope &envelope);

    // The envelope as the text a socket sends (QWebSocket takes text messages only as a
    // QString): the same characters as encode(), with a frame's `data` copied in from its
    // own QString rather than converted to UTF-8 and back.
    static std::optional<QString> encodeText(const BridgeServerEnvelope &envelope);
};

}  // namespace kd
