#pragma once
// A relative time followed by more words: one blank between them only when the time ends
// in a digit (a clock time, "今天 9:41"); "剛剛", a minute count and a date run on
// directly ("剛剛回過話", "5 分鐘前連過").

#include <QString>

namespace kd {

inline QString agoThen(const QString &ago, const QString &words) {
    if (!ago.isEmpty() && ago.back().isDigit()) return ago + QLatin1Char(' ') + words;
    return ago + words;
}

}  // namespace kd
