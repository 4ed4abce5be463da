#pragma once
// Where on the window the user said the target is. Travels by its case name.

#include <QString>

#include <cstddef>
#include <optional>

namespace kd {

enum class VoiceSpatialHint { topRight, topLeft, bottomRight, bottomLeft, top, bottom, left, right };

// The case name ("topRight").
QString rawValue(VoiceSpatialHint hint);
// Only the eight case names, exactly as written (case included); anything else is no hint.
std::optional<VoiceSpatialHint> voiceSpatialHintFromRawValue(const QString &raw);

inline size_t qHash(VoiceSpatialHint hint, size_t seed = 0) { return size_t(hint) ^ seed; }

}  // namespace kd
