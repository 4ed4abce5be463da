#include "voice/VisionSandboxProfile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace kd {
namespace {

const QStringList protectedRootList{"/Users", "/Volumes", "/private/tmp", "/private/var/folders", "/private/var/tmp"};
const QStringList startListable{"/",           "/Users",       "HOME",         "/private",
                                "/private/tmp", "/private/var", "/private/var/tmp", "/private/var/folders"};
const QStringList systemRoots{"/",           "/Users",       "HOME",           "/private",           "/private/tmp",
                              "/tmp",        "/private/var", "/private/var/tmp", "/private/var/folders"};
const QStringList sensitiveBelowHome{"/.ssh",
                                     "/.aws",
                                     "/.gnupg",
                                     "/.config/gh",
                                     "/.codex",
                                     "/.grok",
                                     "/Documents",
                                     "/Desktop",
                                     "/Downloads",
                                     "/Library/Application Support/Google/Chrome",
                                     "/Library/Application Support/Google/Chrome Beta",
                                     "/Library/Application Support/Google/Chrome Canary",
                                     "/Library/Application Support/KelpDrum Hub",
                                     "/Library/Application Support/1Password",
                                     "/Library/Safari",
                                     "/Library/Cookies"};
// What agy reads of its own: its sign-in, settings, extensions, programs and state.
const QStringList geminiBelowHome{"/Library/Keychains",
                                  "/.gemini",
                                  "/.antigravity",
                                  "/Library/Application Support/Google",
                                  "/Library/Application Support/Antigravity",
                                  "/Library/Application Support/Gemini",
                                  "/Library/Application Support/com.google.GeminiMacOS",
                                  "/Library/Application Support/com.google.GeminiMacOS.launcher",
                                  "/Library/Application Support/google-heartbeat-storage",
                                  "/Library/Caches",
                                  "/Library/Logs",
                                  "/Library/Preferences"};
// Where a planning run of agy must write, from the tool's layout: the conversations and
// their working folders (brain, implicit) of the command-line tool and of the app, the
// keychain its sign-in is refreshed in, and the caches and logs. Its settings, extensions
// and programs, the rest of .gemini and .antigravity, stay read-only: what a run planted
// there would later run outside the sandbox.
const QStringList geminiWritableBelowHome{"/Library/Keychains",
                                          "/.gemini/antigravity-cli/conversations",
                                          "/.gemini/antigravity-cli/brain",
                                          "/.gemini/antigravity-cli/implicit",
                                          "/.gemini/antigravity/conversations",
                                          "/.gemini/antigravity/brain",
                                          "/.gemini/antigravity/implicit",
                                          "/Library/Caches",
                                          "/Library/Logs"};

QStringList withHome(const QStringList &list, const QString &home) {
    QStringList out;
    for (const QString &p : list) out << (p == QLatin1String("HOME") ? home : p);
    return out;
}

// Ascending by code point, duplicates removed. UTF-8 bytes sort in code-point order, which
// UTF-16 units do not.
QStringList sortedUnique(QStringList list) {
    std::sort(list.begin(), list.end(), [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

QString item(const QString &path, bool literal) {
    return (literal ? QStringLiteral("(literal \"") : QStringLiteral("(subpath \"")) +
           VisionSandboxProfile::sbplEscape(path) + QStringLiteral("\")");
}

QString rule(const QString &opening, const QStringList &items) {
    return opening + items.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QStringList items(const QStringList &paths, bool literal) {
    QStringList out;
    for (const QString &p : paths) out << item(p, literal);
    return out;
}

QStringList items(const std::vector<VisionSandboxProfile::Item> &list) {
    QStringList out;
    for (const auto &i : list) out << item(i.path, i.literal);
    return out;
}

}  // namespace

QString VisionSandboxProfile::normalizePath(const QString &path) {
    if (path.size() < 2) return path;
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    return p;
}

QString VisionSandboxProfile::parentFolder(const QString &path) {
    const QString p = normalizePath(path);
    if (p == QLatin1String("/")) return p;
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QString();
    if (slash == 0) return QStringLiteral("/");
    return normalizePath(p.left(slash));
}

QString VisionSandboxProfile::canonicalRealPath(const QString &path) {
    auto real = [](const QString &p) -> std::optional<QString> {
        char buf[PATH_MAX];
        if (!::realpath(QFile::encodeName(p).constData(), buf)) return std::nullopt;
        return QFile::decodeName(buf);
    };
    const QString start = normalizePath(path);
    if (auto r = real(start)) return normalizePath(*r);
    // Resolve the deepest ancestor that exists and keep the rest as written.
    QString current = start;
    QStringList rest;
    while (!current.isEmpty() && current != QLatin1String("/")) {
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        rest.prepend(slash < 0 ? current : current.mid(slash + 1));
        current = slash < 0 ? QString() : (slash == 0 ? QStringLiteral("/") : current.left(slash));
        if (current.isEmpty()) break;
        if (auto r = real(current)) {
            QString joined = *r;
            for (const QString &part : rest) {
                if (!joined.endsWith(QLatin1Char('/'))) joined += QLatin1Char('/');
                joined += part;
            }
            return normalizePath(joined);
        }
    }
    return normalizePath(start);
}

QString VisionSandboxProfile::sbplEscape(const QString &path) {
    QString out;
    out.reserve(path.size());
    for (const QChar c : path) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('"'))
            out += QStringLiteral("\\\"");
        else if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            continue;
        else
            out += c;
    }
    return out;
}

QStringList VisionSandboxProfile::ancestors(const QString &path) {
    QStringList list;
    QString current = normalizePath(path);
    while (!current.isEmpty() && current != QLatin1String("/")) {
        const QString parent = parentFolder(current);
        if (parent == current || parent.isEmpty()) break;
        list << parent;
        current = parent;
    }
    if (!list.contains(QStringLiteral("/"))) list << QStringLiteral("/");
    return list;
}

bool VisionSandboxProfile::isSameOrAncestor(const QString &a, const QString &b) {
    const QString x = normalizePath(a);
    const QString y = normalizePath(b);
    if (x == y) return true;
    if (x == QLatin1String("/")) return y.startsWith(QLatin1Char('/'));
    return y.startsWith(x + QLatin1Char('/'));
}

VisionSandboxProfile::Rules VisionSandboxProfile::rules(VisionSandboxVendor vendor, const QString &realHome,
                                                        const QString &realExec, const QStringList &leadingArgs,
                                                        const QString &realTmpDir,
                                                        const std::optional<QString> &realDataDir) {
    const QString home = normalizePath(realHome);
    const QString exec = normalizePath(realExec);
    const QString tmp = normalizePath(realTmpDir);
    const std::optional<QString> dataDir =
        realDataDir && !realDataDir->isEmpty() ? std::optional<QString>(normalizePath(*realDataDir)) : std::nullopt;

    Rules r;
    r.vendor = vendor;
    r.protectedRoots = protectedRootList;
    if (std::none_of(protectedRootList.begin(), protectedRootList.end(),
                     [&](const QString &root) { return isSameOrAncestor(root, home); }))
        r.protectedRoots << home;

    QStringList listable = withHome(startListable, home);
    const QString library = home + QStringLiteral("/Library");
    const QString appSupport = home + QStringLiteral("/Library/Application Support");
    for (const QString &p : {tmp, exec, home, library, appSupport}) listable << ancestors(p);
    listable << library << appSupport;

    const QStringList roots = withHome(systemRoots, home);
    QStringList literals, subpaths;
    auto parentRule = [&](const QString &path) {
        const QString parent = parentFolder(path);
        if (parent.isEmpty() || roots.contains(parent)) return;
        if (dataDir && isSameOrAncestor(parent, *dataDir)) return;
        subpaths << parent;
    };

    static const QString nvm = QStringLiteral("/.nvm/versions/node/");
    static const QString bundle = QStringLiteral(".app/Contents/");
    static const QString localClaude = QStringLiteral("/.local/share/claude/");
    std::optional<QString> installRoot;
    bool parentRuleApplies = true;
    if (const qsizetype at = exec.indexOf(nvm); at >= 0) {
        const qsizetype after = at + nvm.size();
        const qsizetype slash = after < exec.size() ? exec.indexOf(QLatin1Char('/'), after) : -1;
        if (slash >= 0)
            installRoot = exec.left(slash);
        else
            parentRuleApplies = false;
    } else if (const qsizetype at = exec.indexOf(bundle); at >= 0) {
        installRoot = exec.left(at + 4);  // through ".app"
    } else if (const qsizetype at = exec.indexOf(localClaude); at >= 0) {
        installRoot = normalizePath(exec.left(at + localClaude.size()));
    }
    if (installRoot) {
        subpaths << *installRoot;
        listable << ancestors(*installRoot);
    } else {
        literals << exec;
        if (parentRuleApplies) parentRule(exec);
    }

    for (const QString &arg : leadingArgs) {
        if (arg.startsWith(QLatin1Char('-'))) continue;
        const QString expanded = arg.startsWith(QLatin1String("~/")) ? home + QLatin1Char('/') + arg.mid(2) : arg;
        if (!expanded.startsWith(QLatin1Char('/')) || !QFileInfo::exists(expanded)) continue;
        const QString canonical = canonicalRealPath(expanded);
        literals << canonical;
        listable << ancestors(canonical);
        parentRule(canonical);
    }

    r.listable = sortedUnique(listable);
    r.literals = sortedUnique(literals);
    r.subpaths = sortedUnique(subpaths);
    r.privateFolder = tmp;

    if (vendor == VisionSandboxVendor::claude) {
        r.toolRead = {{home + QStringLiteral("/.claude"), false},
                      {home + QStringLiteral("/.claude.json"), true},
                      {home + QStringLiteral("/Library/Application Support/Claude"), false},
                      {home + QStringLiteral("/Library/Keychains"), false},
                      {home + QStringLiteral("/Library/Caches"), false},
                      {home + QStringLiteral("/Library/Preferences"), false}};
        r.toolWrite = {{home + QStringLiteral("/.claude/debug"), false},
                       {home + QStringLiteral("/.claude/statsig"), false},
                       {home + QStringLiteral("/Library/Keychains"), false},
                       {home + QStringLiteral("/Library/Caches"), false}};
    } else {
        for (const QString &p : geminiBelowHome) r.toolRead.push_back({home + p, false});
        for (const QString &p : geminiWritableBelowHome) r.toolWrite.push_back({home + p, false});
    }

    QStringList sensitive;
    for (const QString &p : sensitiveBelowHome) sensitive << home + p;
    if (dataDir) sensitive << *dataDir;
    sensitive.removeIf([&](const QString &p) { return isSameOrAncestor(p, tmp); });
    r.sensitive = sortedUnique(sensitive);
    return r;
}

QString VisionSandboxProfile::text(const Rules &r) {
    QStringList lines{QStringLiteral("(version 1)"), QStringLiteral("(allow default)")};
    const QStringList protectedItems = items(r.protectedRoots, false);
    lines << rule(QStringLiteral("(deny file-read-data "), protectedItems);
    lines << rule(QStringLiteral("(deny file-write* "), protectedItems);
    lines << QStringLiteral("(allow file-read-metadata)");
    lines << rule(QStringLiteral("(allow file-read-data "), items(r.listable, true));
    if (!r.literals.isEmpty() || !r.subpaths.isEmpty())
        lines << rule(QStringLiteral("(allow file-read-data "), items(r.literals, true) + items(r.subpaths, false));
    lines << QStringLiteral("(allow file-read-data file-write* (subpath \"") + sbplEscape(r.privateFolder) +
                 QStringLiteral("\"))");
    // The profile lies in the private folder, and every later run of the stage (a retry, the
    // clean-up) is started with it: a run must not rewrite the sandbox of the next.
    lines << QStringLiteral("(deny file-write* (literal \"") + sbplEscape(r.privateFolder + QLatin1Char('/') + fileName) +
                 QStringLiteral("\"))");
    lines << rule(QStringLiteral("(allow file-read-data "), items(r.toolRead));
    lines << rule(QStringLiteral("(allow file-write* "), items(r.toolWrite));
    if (!r.sensitive.isEmpty()) {
        const QStringList sensitiveItems = items(r.sensitive, false);
        lines << rule(QStringLiteral("(deny file-read-data "), sensitiveItems);
        lines << rule(QStringLiteral("(deny file-write* "), sensitiveItems);
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString VisionSandboxProfile::build(VisionSandboxVendor vendor, const QString &realHome, const QString &realExec,
                                    const QStringList &leadingArgs, const QString &realTmpDir,
                                    const std::optional<QString> &realDataDir) {
    return text(rules(vendor, realHome, realExec, leadingArgs, realTmpDir, realDataDir));
}

}  // namespace kd
