/*
 * Maps each hint to its name and back through one shared table, so the two directions cannot
 * disagree. A new hint needs a row here, or rawValue gives a null QString for it and its name is
 * not recognised when read back.
 */
#include "voice/VoiceSpatialHint.h"

#include <utility>

namespace kd {

namespace {
constexpr std::pair<VoiceSpatialHint, const char *> kNames[] = {
    {VoiceSpatialHint::topRight, "topRight"},       {VoiceSpatialHint::topLeft, "topLeft"},
    {VoiceSpatialHint::bottomRight, "bottomRight"}, {VoiceSpatialHint::bottomLeft, "bottomLeft"},
    {VoiceSpatialHint::top, "top"},                 {VoiceSpatialHint::bottom, "bottom"},
    {VoiceSpatialHint::left, "left"},               {VoiceSpatialHint::right, "right"},
};
}  // namespace

QString rawValue(VoiceSpatialHint hint) {
    for (const auto &[h, name] : kNames)
        if (h == hint) return QLatin1String(name);
    return {};
}

std::optional<VoiceSpatialHint> voiceSpatialHintFromRawValue(const QString &raw) {
    for (const auto &[h, name] : kNames)
        if (raw == QLatin1String(name)) return h;
    return std::nullopt;
}

}  // namespace kd
