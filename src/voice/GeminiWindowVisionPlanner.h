#pragma once
// The cascade stage that asks the Antigravity command-line tool (agy, shown as "Gemini")
// to plan one action on the window's screenshot. The tool runs with streamed JSON output
// in a private folder, under a sealed permission policy (no writing, no commands, no MCP
// tools, no URLs, none of the sensitive folders; only the folder and its screenshot
// readable) and the system sandbox where there is one; it runs once more without naming a
// model when the preferred one is refused. Every conversation the tool reported is then
// deleted, also after a cancel, by the same tool in the same sandbox, and the folder is
// removed. Runs that grew the tool's writable folders past the cap fail the stage.

#include "voice/LocalVisionToolSettings.h"
#include "voice/WindowVoiceCascadeStage.h"
#include "voice/WindowVoiceVisionResponse.h"

#include <QStringList>

#include <optional>

namespace kd {

class GeminiWindowVisionPlanner final : public WindowVoiceCascadeStage {
public:
    GeminiWindowVisionPlanner(LocalVisionToolSettings settings, double cleanupTimeoutSeconds = 5)
        : settings_(std::move(settings)), cleanupTimeoutSeconds_(cleanupTimeoutSeconds) {}

    static constexpr const char *preferredAgyModel = "gemini-4-hydrogen-low";
    static constexpr const char *folderPrefix = "kd-voice-gemini";
    static constexpr double longestCleanupSeconds = 4.5;

    // What agy's stream said, condensed.
    struct ParsedAgyOutput {
        QStringList conversationIDs = {};  // non-empty, in order of first appearance, once each
        std::optional<WindowVoiceVisionResponse> response = std::nullopt;
        bool hasDeniedActions = false;
        bool isError = false;
        std::optional<QString> errorText = std::nullopt;
        bool operator==(const ParsedAgyOutput &) const = default;
    };
    // Never fails; a line it cannot use is skipped.
    static ParsedAgyOutput parseAgyNDJSON(const QString &output);

    // The policy given after "--settings", for the private folder `dir`.
    static QJsonObject policyDocument(const IsolatedVisionTempDir &dir, const QString &realHome,
                                      const std::optional<QString> &realDataDir);

    QString providerName() const override { return settings_.providerName; }
    bool isAvailable() const override;
    QCoro::Task<VoiceCascadeOutcome> planVision(WindowVoiceVisionRequest request, std::stop_token stop) override;

    const LocalVisionToolSettings &settings() const { return settings_; }
    double cleanupTimeoutSeconds() const { return cleanupTimeoutSeconds_; }

private:
    LocalVisionToolSettings settings_;
    double cleanupTimeoutSeconds_;
};

}  // namespace kd
