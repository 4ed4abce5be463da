#pragma once
// Reads a spoken command, as the phone's speech recogniser wrote it, into an intent: a
// scroll, a key press, typing (optionally into a named field) or a tap on a named element.
// Works on the words alone, from fixed phrase tables in Traditional Chinese, Simplified
// Chinese and English; tying the intent to an element is the grounder's work.
//
// Phrases are matched as plain substrings of the lower-cased text, in table order (the
// first that matches wins). Lengths are counted in user-perceived characters, so what is
// cut from the command is whole characters of the text as written.

#include "voice/VoiceIntent.h"
#include "voice/VoiceSpatialHint.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kd {

class WindowVoiceParser {
public:
    WindowVoiceParser() = delete;

    struct SubmitSplit {
        QString text;          // without the suffix, trimmed when one was cut
        bool submit = false;   // a suffix was cut
        bool operator==(const SubmitSplit &) const = default;
    };
    struct FieldText {
        QString field;
        QString text;
        bool isSearch = false;
        bool operator==(const FieldText &) const = default;
    };
    struct SpatialSplit {
        std::optional<VoiceSpatialHint> hint;
        QString rest;  // the text without the phrase that gave the hint
        bool operator==(const SpatialSplit &) const = default;
    };

    // None for a command that reads as nothing.
    static std::optional<VoiceIntent> parse(const QString &command);

    // Whether the text contains / equals one of the phrases.
    static bool matchesAny(const QString &text, const QStringList &phrases);
    static bool matchesExact(const QString &text, const QStringList &phrases);

    // "… 並送出" and the like at the end of the text.
    static SubmitSplit stripTrailingSubmit(const QString &text);
    // "在" + field + separator + text; none unless both field and text are left.
    static std::optional<FieldText> parseFieldTextCommand(const QString &text);
    // The first spatial phrase of the table that the text holds.
    static SpatialSplit extractSpatialHint(const QString &text);
    // A tap target without lead words ("的", "the "), trailing words ("按鈕", " button")
    // and quotes.
    static QString cleanTargetLabel(const QString &target);
};

}  // namespace kd
