#include "voice/GeminiWindowVisionPlanner.h"

#include "voice/AsyncCLIRunner.h"
#include "voice/HubAgentPreferences.h"
#include "voice/WindowVoiceVisionConverter.h"

#include <QJsonArray>
#include <QJsonObject>

namespace kd {

using namespace localvision;

namespace {

const QStringList baseDenyRules{"write_file(*)", "command(*)",      "mcp(*)",
                                "execute_url(*)", "download_url(*)", "read_url(*)"};
const QStringList protectedBelowHome{"/.ssh",   "/.aws",         "/.config",  "/.gnupg",   "/.gemini",
                                     "/.antigravity", "/.claude", "/.codex",   "/.grok",    "/Documents",
                                     "/Desktop", "/Downloads",   "/Library/Keychains", "/Library"};

QString stripTrailingSlashes(QString p) {
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    return p;
}

bool holds(const QString &folder, const QString &path) {
    if (folder == path) return true;
    if (folder == QLatin1String("/")) return path.startsWith(QLatin1Char('/'));
    return path.startsWith(folder + QLatin1Char('/'));
}

bool namesModelProblem(const QString &text, int exitCode) {
    for (const char *sign : {"gemini-4-hydrogen-low", "unknown model", "invalid model", "unsupported model", "model not found"})
        if (text.contains(QLatin1String(sign))) return true;
    return exitCode != 0 && text.contains(QLatin1String("--model"));
}

}  // namespace

QJsonObject GeminiWindowVisionPlanner::policyDocument(const IsolatedVisionTempDir &dir, const QString &realHome,
                                                      const std::optional<QString> &realDataDir) {
    QStringList candidates;
    for (const QString &suffix : protectedBelowHome) candidates << realHome + suffix;
    candidates << realHome << QStringLiteral("/Users") << QStringLiteral("/Volumes");
    if (realDataDir && !realDataDir->isEmpty()) candidates << *realDataDir;
    const QString folder = stripTrailingSlashes(dir.path);
    QStringList denied, deny = baseDenyRules;
    for (const QString &candidate : candidates) {
        const QString path = stripTrailingSlashes(candidate);
        if (denied.contains(path) || holds(path, folder)) continue;
        denied << path;
        deny << QStringLiteral("read_file(") + path + QLatin1Char(')');
    }
    const QStringList allow{QStringLiteral("read_file(") + dir.path + QLatin1Char(')'),
                            QStringLiteral("read_file(") + dir.imagePath + QLatin1Char(')')};
    return QJsonObject{{"permissions", QJsonObject{{"deny", QJsonArray::fromStringList(deny)},
                                                   {"allow", QJsonArray::fromStringList(allow)}}}};
}

bool GeminiWindowVisionPlanner::isAvailable() const {
    return settings_.resolver.resolveGemini(HubAgentPreferences::load(settings_.dataDir)).has_value();
}

QCoro::Task<VoiceCascadeOutcome> GeminiWindowVisionPlanner::planVision(WindowVoiceVisionRequest request, std::stop_token stop) {
    const LocalVisionToolSettings s = settings_;
    const double cleanupSeconds = std::min(longestCleanupSeconds, cleanupTimeoutSeconds_);
    const auto resolved = s.resolver.resolveGemini(HubAgentPreferences::load(s.dataDir));
    if (!resolved) co_return VoiceCascadeOutcome::unavailable(QStringLiteral("gemini_not_installed_or_disabled"));
    auto prepared = prepareToolRun(s, folderPrefix, request.jpegData, resolved->executablePath);
    if (const auto *ended = std::get_if<VoiceCascadeOutcome>(&prepared)) co_return *ended;
    const ToolRunGround ground = std::get<ToolRunGround>(std::move(prepared));
    FolderCleanup cleanup(ground.dir);
    const IsolatedVisionTempDir &dir = ground.dir;
    const QString &executable = ground.executable;

    const QString prompt = WindowVoiceVisionConverter::buildSealedPrompt(request, dir.imagePath);
    CLIEnvironment env = AsyncCLIRunner::sanitizedEnvironment(executable, false, AsyncCLIRunner::processEnvironment());
    env[QStringLiteral("TMPDIR")] = dir.path;
    const std::optional<QString> policy = compactJson(policyDocument(dir, ground.real.home, ground.real.dataDir));
    if (!policy) co_return VoiceCascadeOutcome::failed(QStringLiteral("settings_encode_failed"));
    const std::optional<VisionSandbox> runnable =
        runnableSandbox(s, VisionSandboxVendor::gemini, ground, resolved->leadingArgs);
    if (!runnable) co_return VoiceCascadeOutcome::unavailable(QString::fromLatin1(VisionSandbox::unusableReason));
    const VisionSandbox &sandbox = *runnable;
    const CLIRunOptions options = sandbox.runOptions();
    WritableGrowth growth = co_await WritableGrowth::begin(sandbox.writableFolders(), s.providerName);

    // The planning runs: the first names the preferred model, the retry lets the tool pick.
    QStringList conversationIDs;
    std::optional<VoiceCascadeOutcome> outcome;
    const QString program = sandbox.program(executable);
    const std::optional<QString> workingFolder = dir.path;
    for (int attempt = 0; attempt < 2 && !outcome; ++attempt) {
        if (stop.stop_requested()) {
            outcome = VoiceCascadeOutcome::failed(QStringLiteral("cancelled"));
            break;
        }
        QStringList toolArgs = resolved->leadingArgs;
        toolArgs << QStringLiteral("-p") << prompt << QStringLiteral("--output-format") << QStringLiteral("stream-json")
                 << QStringLiteral("--disable-slash-commands") << QStringLiteral("--effort") << QStringLiteral("low");
        if (attempt == 0) toolArgs << QStringLiteral("--model") << QString::fromLatin1(preferredAgyModel);
        toolArgs << QStringLiteral("--add-dir") << dir.path << QStringLiteral("--settings") << *policy
                 << QStringLiteral("--print-timeout") << QStringLiteral("22s");
        const QStringList args = sandbox.arguments(executable, toolArgs);
        const CLIRunResult result = co_await AsyncCLIRunner::run(program, args, env, workingFolder, s.timeoutSeconds,
                                                                 AsyncCLIRunner::toolOutputLimit, stop, s.clock, options);
        const QString out = utf8OrEmpty(result.stdoutData);
        const ParsedAgyOutput parsed = parseAgyNDJSON(out);
        for (const QString &id : parsed.conversationIDs)
            if (!conversationIDs.contains(id)) conversationIDs << id;
        if (result.cancelled || stop.stop_requested()) {
            outcome = VoiceCascadeOutcome::failed(QStringLiteral("cancelled"));
            break;
        }
        if (parsed.response && result.exitCode == 0 && !result.timedOut && !parsed.isError) {
            outcome = WindowVoiceVisionConverter::outcome(*parsed.response, s.providerName);
            break;
        }
        if (attempt == 0 && !result.timedOut) {
            const QString said = (utf8OrEmpty(result.stderrData) + QLatin1Char('\n') + out + QLatin1Char('\n') +
                                  parsed.errorText.value_or(QString()))
                                     .toLower();
            if (namesModelProblem(said, result.exitCode) && !stop.stop_requested()) continue;
        }
        outcome = VoiceCascadeOutcome::failed(parsed.hasDeniedActions ? QStringLiteral("agy_denied_actions")
                                              : result.timedOut       ? QStringLiteral("timeout")
                                                                      : QStringLiteral("agy_failed"));
    }

    if (co_await growth.exceeded()) outcome = VoiceCascadeOutcome::failed(QStringLiteral("tool_storage_exceeded"));

    // The tool keeps every conversation it had; delete them, whatever became of the command.
    // The same program in the same sandbox, without the screenshot: what a planning run left
    // in its writable folders is run, if at all, only in there.
    dir.removeImage();
    for (const QString &id : conversationIDs) {
        if (!WindowVoiceVisionConverter::isValidConversationID(id)) continue;
        const QStringList args =
            sandbox.arguments(executable, resolved->leadingArgs + QStringList{"conversations", "clean", "--yes", id});
        const CLIRunResult ignored =
            co_await AsyncCLIRunner::runUncancellable(program, args, env, cleanupSeconds, s.clock, options);
        (void)ignored;
    }
    if (co_await growth.exceeded()) outcome = VoiceCascadeOutcome::failed(QStringLiteral("tool_storage_exceeded"));
    co_return *outcome;
}

}  // namespace kd
