#include "voice/LocalCLIVisionResolver.h"

#include "base/Text.h"
#include "voice/VisionSandbox.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace kd {
namespace {

const QStringList standardFallbacks{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"};

// Finder's order for names: runs of digits by their value, the rest without regard to case.
int naturalCompare(const QString &a, const QString &b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            QStringView x = QStringView(a).mid(i, ei - i), y = QStringView(b).mid(j, ej - j);
            while (x.size() > 1 && x[0] == QLatin1Char('0')) x = x.mid(1);
            while (y.size() > 1 && y[0] == QLatin1Char('0')) y = y.mid(1);
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (const int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        const QChar x = a[i].toCaseFolded(), y = b[j].toCaseFolded();
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

QString lastComponent(const QString &path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

bool namesGemini(const QString &path) {
    const QString name = lastComponent(path).toLower();
    return name == QLatin1String("gemini") || (name.contains(QLatin1String("gemini")) && !name.contains(QLatin1String("agy")));
}

}  // namespace

const QStringList &LocalCLIVisionResolver::claudeInstallPaths() {
    static const QStringList paths{"~/.local/bin/claude",       "~/.claude/local/claude", "/opt/homebrew/bin/claude",
                                   "/usr/local/bin/claude",     "~/.bun/bin/claude",      "~/.volta/bin/claude",
                                   "~/.local/share/mise/shims/claude"};
    return paths;
}

const QStringList &LocalCLIVisionResolver::agyInstallPaths() {
    static const QStringList paths{"/Applications/Gemini.app/Contents/Helpers/agy",
                                   "~/Applications/Gemini.app/Contents/Helpers/agy",
                                   "/Applications/Antigravity.app/Contents/Helpers/agy",
                                   "/Applications/Antigravity.app/Contents/Resources/app/bin/agy",
                                   "~/Applications/Antigravity.app/Contents/Helpers/agy",
                                   "~/.antigravity/bin/agy",
                                   "/opt/homebrew/bin/agy",
                                   "/usr/local/bin/agy"};
    return paths;
}

LocalCLIVisionResolver LocalCLIVisionResolver::standard(const QString &home) {
    LocalCLIVisionResolver r;
    r.fileExists = [](const QString &p) { return QFileInfo::exists(p); };
    // A folder with its search bit is no program.
    r.isExecutable = [](const QString &p) { return VisionSandbox::isExecutableFile(p); };
    r.directoryContents = [](const QString &p) {
        return QDir(p).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    };
    r.homeDirectory = home;
    r.pathEnv = qEnvironmentVariable("PATH");
    return r;
}

QString LocalCLIVisionResolver::expandHome(const QString &path) const {
    if (path.startsWith(QLatin1String("~/"))) return homeDirectory + path.mid(1);
    return path;
}

bool LocalCLIVisionResolver::usable(const QString &path) const {
    return fileExists && isExecutable && fileExists(path) && isExecutable(path);
}

std::optional<QString> LocalCLIVisionResolver::firstUsable(const QStringList &paths) const {
    for (const QString &p : paths)
        if (usable(p)) return p;
    return std::nullopt;
}

std::optional<std::pair<QString, QStringList>> LocalCLIVisionResolver::resolveConfiguredCommand(const QString &bin) const {
    QStringList words = HubAgentPreferences::splitArgv(bin);
    if (words.isEmpty()) return std::nullopt;
    QString program = words.takeFirst();
    if (program == QLatin1String("~"))
        program = homeDirectory;
    else if (program.startsWith(QLatin1String("~/")))
        program = homeDirectory + QLatin1Char('/') + program.mid(2);
    if (!program.contains(QLatin1Char('/'))) {
        if (auto found = findInPath(program, true)) return std::make_pair(*found, words);
        return std::nullopt;
    }
    if (usable(program)) return std::make_pair(program, words);
    return std::nullopt;
}

std::optional<QString> LocalCLIVisionResolver::findInPath(const QString &name, bool includeStandardFallbacks) const {
    QStringList folders = pathEnv.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (includeStandardFallbacks) {
        for (const QString &f : standardFallbacks)
            if (!folders.contains(f)) folders << f;
    }
    for (QString folder : folders) {
        if (folder.endsWith(QLatin1Char('/'))) folder.chop(1);
        const QString candidate = folder + QLatin1Char('/') + name;
        if (usable(candidate)) return candidate;
    }
    return std::nullopt;
}

QStringList LocalCLIVisionResolver::nvmCandidatePaths(const QString &binaryName) const {
    const QString root = homeDirectory + QStringLiteral("/.nvm/versions/node");
    QStringList names = directoryContents ? directoryContents(root) : QStringList();
    names.removeIf([](const QString &n) { return n.startsWith(QLatin1Char('.')); });
    std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return naturalCompare(a, b) > 0; });
    QStringList paths;
    for (const QString &n : names) paths << root + QLatin1Char('/') + n + QStringLiteral("/bin/") + binaryName;
    return paths;
}

std::optional<ResolvedCLIBinary> LocalCLIVisionResolver::resolveClaude(const HubAgentPreferences &preferences) const {
    const auto &pref = preferences.claude;
    if (pref && pref->disabled.value_or(false)) return std::nullopt;
    if (pref && pref->bin) {
        const QString bin = text::trimmed(*pref->bin);
        if (!bin.isEmpty()) {
            if (auto configured = resolveConfiguredCommand(bin)) return ResolvedCLIBinary{configured->first, configured->second};
        }
    }
    QStringList installed;
    for (const QString &p : claudeInstallPaths()) installed << expandHome(p);
    if (auto found = firstUsable(installed)) return ResolvedCLIBinary{*found, {}};
    if (auto found = firstUsable(nvmCandidatePaths(QStringLiteral("claude")))) return ResolvedCLIBinary{*found, {}};
    if (auto found = findInPath(QStringLiteral("claude"), false)) return ResolvedCLIBinary{*found, {}};
    return std::nullopt;
}

std::optional<ResolvedCLIBinary> LocalCLIVisionResolver::resolveGemini(const HubAgentPreferences &preferences) const {
    const auto &pref = preferences.antigravity;
    if (pref && pref->disabled.value_or(false)) return std::nullopt;
    if (pref && pref->bin) {
        const QString bin = text::trimmed(*pref->bin);
        if (!bin.isEmpty()) {
            if (auto configured = resolveConfiguredCommand(bin)) {
                if (isStandaloneGeminiCommand(configured->first, configured->second)) return std::nullopt;
                return ResolvedCLIBinary{configured->first, configured->second};
            }
            QStringList words = HubAgentPreferences::splitArgv(bin);
            if (!words.isEmpty()) {
                const QString program = words.takeFirst();
                if (isStandaloneGeminiCommand(program, words)) return std::nullopt;
            }
        }
    }
    QStringList installed;
    for (const QString &p : agyInstallPaths()) installed << expandHome(p);
    if (auto found = firstUsable(installed)) return ResolvedCLIBinary{*found, {}};
    if (auto found = findInPath(QStringLiteral("agy"), false)) return ResolvedCLIBinary{*found, {}};
    return std::nullopt;
}

bool LocalCLIVisionResolver::isStandaloneGeminiCommand(const QString &executablePath, const QStringList &leadingArgs) {
    if (namesGemini(executablePath)) return true;
    if (leadingArgs.isEmpty()) return false;
    return namesGemini(leadingArgs.first());
}

}  // namespace kd
