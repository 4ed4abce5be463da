#pragma once
// Finds the program a vision stage starts: a command line the user configured, else the
// tool's usual install places, then (for claude) the Node versions nvm manages, newest
// first, then the PATH. The standalone Gemini command-line tool is never taken for agy.
// Asked anew for every voice command, so a changed setting or a new install counts from
// the next one. Its five members are its only contact with the system.

#include "voice/HubAgentPreferences.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace kd {

struct ResolvedCLIBinary {
    QString executablePath;   // absolute, unless a configured relative path exists as given
    QStringList leadingArgs;  // from a configured command line; put before the stage's own

    bool operator==(const ResolvedCLIBinary &) const = default;
};

struct LocalCLIVisionResolver {
    std::function<bool(const QString &)> fileExists;
    std::function<bool(const QString &)> isExecutable;
    std::function<QStringList(const QString &)> directoryContents;  // names; none on error
    QString homeDirectory;
    QString pathEnv;

    // The file system, `home`, and the hub's own PATH.
    static LocalCLIVisionResolver standard(const QString &home);

    std::optional<ResolvedCLIBinary> resolveClaude(const HubAgentPreferences &preferences) const;
    std::optional<ResolvedCLIBinary> resolveGemini(const HubAgentPreferences &preferences) const;

    // A program named gemini, or whose name holds gemini but not agy; or a launcher whose
    // first argument is named so (a Node launcher of gemini-cli).
    static bool isStandaloneGeminiCommand(const QString &executablePath, const QStringList &leadingArgs);

    static const QStringList &claudeInstallPaths();  // relative to home where they start with "~"
    static const QStringList &agyInstallPaths();

private:
    std::optional<std::pair<QString, QStringList>> resolveConfiguredCommand(const QString &bin) const;
    std::optional<QString> findInPath(const QString &name, bool includeStandardFallbacks) const;
    QStringList nvmCandidatePaths(const QString &binaryName) const;
    std::optional<QString> firstUsable(const QStringList &paths) const;
    QString expandHome(const QString &path) const;
    bool usable(const QString &path) const;
};

}  // namespace kd
