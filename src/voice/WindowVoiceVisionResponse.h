#pragma once
// A vision model's answer as the prompt asks for it: one JSON object whose keys are the
// field names. `action` is required and must be a string; every other key may be missing
// or null (both absent); a value of the wrong type makes the whole object unreadable;
// unknown keys are ignored. Which answers become plans is the converter's business, so any
// action word reads here.

#include "base/Json.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace kd {

struct WindowVoiceVisionResponse {
    QString action;  // "tap", "type", "scroll", "key", "refuse" or "none", any letter case
    std::optional<double> x;  // window fractions
    std::optional<double> y;
    std::optional<QString> text;
    std::optional<QString> key;
    std::optional<std::vector<QString>> modifiers;
    std::optional<double> dx;
    std::optional<double> dy;
    std::optional<bool> submitReturn;
    std::optional<QString> summary;

    bool operator==(const WindowVoiceVisionResponse &) const = default;

    // Throws DecodeError for bytes that are not such an object.
    static WindowVoiceVisionResponse fromJson(const QByteArray &bytes) { return json::parse<WindowVoiceVisionResponse>(bytes); }
    // Absent fields are left out; throws EncodeError for a number JSON cannot hold.
    QJsonObject toJson() const { return json::writeRecord(*this); }

    static auto jsonFields() {
        using R = WindowVoiceVisionResponse;
        return std::make_tuple(json::field("action", &R::action), json::field("x", &R::x), json::field("y", &R::y),
                               json::field("text", &R::text), json::field("key", &R::key),
                               json::field("modifiers", &R::modifiers), json::field("dx", &R::dx),
                               json::field("dy", &R::dy), json::field("submitReturn", &R::submitReturn),
                               json::field("summary", &R::summary));
    }
};

}  // namespace kd
