#pragma once
// Plans a voice command on the window snapshot by asking OpenAI's chat-completions API:
// one request per command with the command, the window's size, its safe elements and the
// snapshot inline. Switched on only by the environment. The answer is handed back as it
// came; the converter judges it. The key lives in memory only and goes out only in the
// request's authorization header: a redirect is followed only to the same scheme, host and
// port, and no message or error ever holds the key.

#include "voice/AsyncCLIRunner.h"
#include "voice/WindowVoiceVisionPlanner.h"

#include <QUrl>

#include <chrono>
#include <optional>

namespace kd {

class OpenAIWindowVisionPlanner final : public WindowVoiceVisionPlanner {
public:
    static constexpr const char *defaultModel = "gpt-4.1-mini";
    static constexpr std::chrono::milliseconds defaultTimeout{8000};
    static QUrl defaultHost();  // https://api.openai.com

    OpenAIWindowVisionPlanner(QString apiKey, QString model, QUrl host = defaultHost(),
                              std::chrono::milliseconds timeout = defaultTimeout);

    // A planner when KELPDRUM_WINDOWS_OPENAI_VISION is exactly "1" and OPENAI_API_KEY is
    // not blank; the model from KELPDRUM_WINDOWS_VISION_MODEL or the default.
    static std::optional<OpenAIWindowVisionPlanner> fromEnvironment(const CLIEnvironment &env,
                                                                    QUrl host = defaultHost(),
                                                                    std::chrono::milliseconds timeout = defaultTimeout);

    static const QString &systemPrompt();
    // The request body for `request` (compact JSON).
    static QByteArray requestBody(const WindowVoiceVisionRequest &request, const QString &model);

    // None for a refused request (status outside 200 to 299, a redirect elsewhere) or an
    // answer without content; throws for a transport failure, a time-out, a cancel, a body
    // that is not JSON and content that is not an answer object.
    QCoro::Task<std::optional<WindowVoiceVisionResponse>> plan(WindowVoiceVisionRequest request,
                                                               std::stop_token stop) override;

    const QString &model() const { return model_; }
    const QUrl &host() const { return host_; }
    std::chrono::milliseconds timeout() const { return timeout_; }

private:
    QString apiKey_;
    QString model_;
    QUrl host_;
    std::chrono::milliseconds timeout_;
};

}  // namespace kd
