#include "voice/ClaudeWindowVisionPlanner.h"

#include "base/Text.h"
#include "voice/AsyncCLIRunner.h"
#include "voice/HubAgentPreferences.h"
#include "voice/WindowVoiceVisionConverter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kd {

using namespace localvision;

const QString &ClaudeWindowVisionPlanner::responseSchema() {
    static const QString schema = QStringLiteral(
        R"({"type":"object","additionalProperties":false,"required":["action"],"properties":{"action":{"type":"string",)"
        R"("enum":["tap","type","scroll","key","refuse","none"]},"x":{"type":["number","null"]},"y":{"type":["number","null"]},)"
        R"("text":{"type":["string","null"]},"key":{"type":["string","null"]},"modifiers":{"type":["array","null"],)"
        R"("items":{"type":"string"}},"dx":{"type":["number","null"]},"dy":{"type":["number","null"]},)"
        R"("submitReturn":{"type":["boolean","null"]},"summary":{"type":["string","null"]}}})");
    return schema;
}

const QStringList &ClaudeWindowVisionPlanner::deniedTools() {
    static const QStringList tools{"Bash(*)",         "Edit(*)", "Write(*)", "WebFetch(*)", "WebSearch(*)",
                                   "NotebookEdit(*)", "Task(*)", "MCPTool(*)"};
    return tools;
}

bool ClaudeWindowVisionPlanner::isAvailable() const {
    return settings_.resolver.resolveClaude(HubAgentPreferences::load(settings_.dataDir)).has_value();
}

std::optional<WindowVoiceVisionResponse> ClaudeWindowVisionPlanner::parseClaudeJSON(const QString &output) {
    using Conv = WindowVoiceVisionConverter;
    const QString trimmed = text::trimmed(output);
    if (trimmed.isEmpty()) return std::nullopt;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(trimmed.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return Conv::decodeVisionResponse(trimmed);
    const QJsonObject o = doc.object();
    if (const QJsonValue e = o.value(QLatin1String("is_error")); e.isBool() && e.toBool()) return std::nullopt;
    for (const QJsonValue &candidate : {o.value(QLatin1String("structured_output")), o.value(QLatin1String("result")), QJsonValue(o)})
        if (auto r = Conv::decodeVisionResponse(candidate)) return r;
    return Conv::decodeVisionResponse(trimmed);
}

QCoro::Task<VoiceCascadeOutcome> ClaudeWindowVisionPlanner::planVision(WindowVoiceVisionRequest request, std::stop_token stop) {
    const LocalVisionToolSettings s = settings_;
    const auto resolved = s.resolver.resolveClaude(HubAgentPreferences::load(s.dataDir));
    if (!resolved) co_return VoiceCascadeOutcome::unavailable(QStringLiteral("claude_not_installed_or_disabled"));
    auto prepared = prepareToolRun(s, folderPrefix, request.jpegData, resolved->executablePath);
    if (const auto *ended = std::get_if<VoiceCascadeOutcome>(&prepared)) co_return *ended;
    const ToolRunGround ground = std::get<ToolRunGround>(std::move(prepared));
    FolderCleanup cleanup(ground.dir);
    const IsolatedVisionTempDir &dir = ground.dir;
    const QString &executable = ground.executable;

    const QString folderRule = dir.path.startsWith(QLatin1Char('/')) ? dir.path.mid(1) : dir.path;
    const QString allowedRead = QStringLiteral("Read(//") + folderRule + QStringLiteral("/**)");
    const QJsonObject settingsDoc{
        {"permissions", QJsonObject{{"blockReadsOutsideWorkingDirectories", true},
                                    {"deny", QJsonArray::fromStringList(deniedTools())}}}};
    const std::optional<QString> settingsText = compactJson(settingsDoc);
    if (!settingsText) co_return VoiceCascadeOutcome::failed(QStringLiteral("settings_encode_failed"));

    const std::optional<VisionSandbox> runnable =
        runnableSandbox(s, VisionSandboxVendor::claude, ground, resolved->leadingArgs);
    if (!runnable) co_return VoiceCascadeOutcome::unavailable(QString::fromLatin1(VisionSandbox::unusableReason));
    const VisionSandbox &sandbox = *runnable;
    // The prompt holds the user's spoken words: the tool reads it from a private file on its
    // standard input, never from its command line, which every local user can read.
    const QString prompt = WindowVoiceVisionConverter::buildSealedPrompt(request, dir.imagePath);
    const std::optional<QString> promptFile = dir.writeFile(QStringLiteral("prompt.txt"), prompt.toUtf8());
    if (!promptFile) co_return VoiceCascadeOutcome::failed(QStringLiteral("temp_dir_failed"));
    CLIRunOptions options = sandbox.runOptions();
    options.stdinPath = *promptFile;
    WritableGrowth growth = co_await WritableGrowth::begin(sandbox.writableFolders(), s.providerName);

    CLIEnvironment env = AsyncCLIRunner::sanitizedEnvironment(executable, true, AsyncCLIRunner::processEnvironment());
    env[QStringLiteral("TMPDIR")] = dir.path;
    env[QStringLiteral("CLAUDE_CODE_TMPDIR")] = dir.path;

    auto toolArgs = [&](bool withFirstRunFlags) {
        QStringList args = resolved->leadingArgs;
        args << QStringLiteral("-p") << QStringLiteral("--no-session-persistence") << QStringLiteral("--output-format")
             << QStringLiteral("json") << QStringLiteral("--model") << QStringLiteral("haiku");
        if (withFirstRunFlags) args << QStringLiteral("--restricted") << QStringLiteral("--safe-mode");
        args << QStringLiteral("--strict-mcp-config") << QStringLiteral("--disable-slash-commands")
             << QStringLiteral("--setting-sources") << QString() << QStringLiteral("--settings") << *settingsText
             << QStringLiteral("--tools") << QStringLiteral("Read") << QStringLiteral("--allowedTools") << allowedRead
             << QStringLiteral("--permission-mode") << QStringLiteral("dontAsk") << QStringLiteral("--permission-prompts")
             << QStringLiteral("none") << QStringLiteral("--add-dir") << dir.path << QStringLiteral("--json-schema")
             << responseSchema();
        return args;
    };
    const QString program = sandbox.program(executable);
    const std::optional<QString> workingFolder = dir.path;

    for (int attempt = 0; attempt < 2; ++attempt) {
        if (stop.stop_requested()) co_return VoiceCascadeOutcome::failed(QStringLiteral("cancelled"));
        const QStringList args = sandbox.arguments(executable, toolArgs(attempt == 0));
        const CLIRunResult result = co_await AsyncCLIRunner::run(program, args, env, workingFolder, s.timeoutSeconds,
                                                                 AsyncCLIRunner::toolOutputLimit, stop, s.clock, options);
        if (result.cancelled || stop.stop_requested()) co_return VoiceCascadeOutcome::failed(QStringLiteral("cancelled"));
        if (co_await growth.exceeded()) co_return VoiceCascadeOutcome::failed(QStringLiteral("tool_storage_exceeded"));
        if (result.timedOut) co_return VoiceCascadeOutcome::failed(QStringLiteral("timeout"));
        if (result.exitCode != 0) {
            const QString said =
                (utf8OrEmpty(result.stderrData) + QLatin1Char('\n') + utf8OrEmpty(result.stdoutData)).toLower();
            const bool oldTool = said.contains(QLatin1String("unknown option")) &&
                                 (said.contains(QLatin1String("--restricted")) || said.contains(QLatin1String("--safe-mode")));
            if (attempt == 0 && oldTool) continue;
            co_return VoiceCascadeOutcome::failed(QStringLiteral("claude_failed"));
        }
        const auto response = parseClaudeJSON(utf8OrEmpty(result.stdoutData));
        if (!response) co_return VoiceCascadeOutcome::failed(QStringLiteral("claude_bad_json"));
        co_return WindowVoiceVisionConverter::outcome(*response, s.providerName);
    }
    co_return VoiceCascadeOutcome::failed(QStringLiteral("claude_failed"));
}

}  // namespace kd
