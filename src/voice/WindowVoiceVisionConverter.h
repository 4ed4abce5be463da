#pragma once
// The shared ground between the vision stages and the rest of voice control: the sealed
// prompt given to the local AI tools, and the reading of a model's answer (found in noisy
// text, screened for forbidden content, turned into a plan with a clean summary and
// reported as an outcome). Pure functions, callable from anywhere.

#include "voice/VoiceCascadeOutcome.h"
#include "voice/WindowVoicePlan.h"
#include "voice/WindowVoiceVisionRequest.h"
#include "voice/WindowVoiceVisionResponse.h"

#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

namespace kd {

class WindowVoiceVisionConverter {
public:
    WindowVoiceVisionConverter() = delete;

    static constexpr double planConfidence = 0.75;
    static constexpr int summaryLimit = 48;
    static constexpr int promptElementLimit = 40;
    static const QString &defaultProviderName();  // "Vision"
    // The fixed instructions between the image path and the command.
    static const QString &sealedInstructions();

    // The instructions, the command, the window's size and its safe elements; the tool
    // reads the screenshot from `imagePath`.
    static QString buildSealedPrompt(const WindowVoiceVisionRequest &request, const QString &imagePath);

    // The first 40 of `candidates` as compact JSON objects (id, role, x and y rounded to
    // three decimals, halves away from zero); "[]" when there are none or they cannot be
    // written.
    static QString elementsJson(const std::vector<AXWindowCandidate> &candidates);

    // An answer object in a model's free text: the whole text, the inside of a code fence,
    // or the span from the first "{" to the last "}".
    static std::optional<WindowVoiceVisionResponse> decodeVisionResponse(const QString &jsonString);
    // An answer in a parsed JSON value: an object, or a string holding one.
    static std::optional<WindowVoiceVisionResponse> decodeVisionResponse(const QJsonValue &any);

    static VoiceCascadeOutcome outcome(const WindowVoiceVisionResponse &response,
                                       const std::optional<QString> &providerName);
    static std::optional<WindowVoicePlan> planFromVision(const WindowVoiceVisionResponse &response,
                                                         const std::optional<QString> &providerName);
    // One line of at most 48 characters, the fallback when blank, marked "Provider：" once.
    static QString sanitizeSummary(const std::optional<QString> &summary, const QString &fallback,
                                   const std::optional<QString> &providerName);
    // 8 to 80 ASCII letters, digits, "_" and "-", not starting with "-": safe to hand the
    // tool as its own argument.
    static bool isValidConversationID(const QString &id);
};

}  // namespace kd
