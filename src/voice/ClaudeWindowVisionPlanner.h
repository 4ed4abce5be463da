#pragma once
// The cascade stage that asks Claude Code's command-line tool to plan one action on the
// window's screenshot. The tool runs once in a private folder holding only the screenshot
// (and the prompt, which it reads on its standard input), with every tool but reading that
// folder denied, a minimal environment, a time limit and the system sandbox where there is
// one; it runs once more without "--restricted" and
// "--safe-mode" when an older tool rejects them. Screening and carrying out the plan are
// the pipeline's business.

#include "voice/LocalVisionToolSettings.h"
#include "voice/WindowVoiceCascadeStage.h"
#include "voice/WindowVoiceVisionResponse.h"

#include <QStringList>

#include <optional>

namespace kd {

class ClaudeWindowVisionPlanner final : public WindowVoiceCascadeStage {
public:
    explicit ClaudeWindowVisionPlanner(LocalVisionToolSettings settings) : settings_(std::move(settings)) {}

    static constexpr const char *folderPrefix = "kd-voice-claude";
    // The answer's shape, given after "--json-schema".
    static const QString &responseSchema();
    static const QStringList &deniedTools();

    QString providerName() const override { return settings_.providerName; }
    bool isAvailable() const override;
    QCoro::Task<VoiceCascadeOutcome> planVision(WindowVoiceVisionRequest request, std::stop_token stop) override;

    // The tool's standard output as an answer: its structured output, its result text or
    // the answer itself; none when it reports an error.
    static std::optional<WindowVoiceVisionResponse> parseClaudeJSON(const QString &output);

    const LocalVisionToolSettings &settings() const { return settings_; }

private:
    LocalVisionToolSettings settings_;
};

}  // namespace kd
