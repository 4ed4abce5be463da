#include "platform/linux/DesktopEntries.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>

#include <glib.h>

#include <memory>
#include <set>

namespace kd {

namespace {

constexpr const char *kGroup = "Desktop Entry";

struct KeyFileDeleter {
    void operator()(GKeyFile *k) const { g_key_file_free(k); }
};

QString stringOf(GKeyFile *k, const char *key, bool localized) {
    char *v = localized ? g_key_file_get_locale_string(k, kGroup, key, nullptr, nullptr)
                        : g_key_file_get_string(k, kGroup, key, nullptr);
    if (!v) return {};
    QString out = QString::fromUtf8(v);
    g_free(v);
    return out;
}

bool boolOf(GKeyFile *k, const char *key) { return g_key_file_get_boolean(k, kGroup, key, nullptr); }

// The file name of the program an Exec line runs; "env VAR=x program" runs the program.
QString programOf(const QString &exec) {
    if (exec.isEmpty()) return {};
    gchar **argv = nullptr;
    gint argc = 0;
    if (!g_shell_parse_argv(exec.toUtf8().constData(), &argc, &argv, nullptr)) return {};
    QStringList args;
    for (gint i = 0; i < argc; ++i) args << QString::fromUtf8(argv[i]);
    g_strfreev(argv);
    qsizetype i = 0;
    if (!args.isEmpty() && QFileInfo(args[0]).fileName() == QLatin1String("env"))
        for (i = 1; i < args.size() && args[i].contains(QLatin1Char('='));) ++i;
    return i < args.size() ? QFileInfo(args[i]).fileName() : QString();
}

QDateTime modified(const QString &folder) { return QFileInfo(folder).lastModified(); }

}  // namespace

QStringList DesktopEntries::folders() {
    QStringList roots;
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    roots << (dataHome.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share") : dataHome);
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty()) dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString &d : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) roots << d;
    QStringList out;
    for (const QString &r : roots) {
        const QString f = QDir::cleanPath(r + QStringLiteral("/applications"));
        if (!out.contains(f)) out << f;
    }
    return out;
}

std::optional<DesktopEntry> DesktopEntries::read(const QString &path, const QString &id) {
    std::unique_ptr<GKeyFile, KeyFileDeleter> k(g_key_file_new());
    if (!g_key_file_load_from_file(k.get(), QFile::encodeName(path).constData(), G_KEY_FILE_NONE, nullptr))
        return std::nullopt;
    if (!g_key_file_has_group(k.get(), kGroup)) return std::nullopt;
    if (stringOf(k.get(), "Type", false) != QLatin1String("Application")) return std::nullopt;
    if (boolOf(k.get(), "Hidden")) return std::nullopt;
    DesktopEntry e;
    e.id = id.isEmpty() ? QFileInfo(path).completeBaseName() : id;
    e.path = path;
    e.name = stringOf(k.get(), "Name", true);
    e.icon = stringOf(k.get(), "Icon", false);
    e.startupWMClass = stringOf(k.get(), "StartupWMClass", false);
    e.executable = programOf(stringOf(k.get(), "Exec", false));
    return e;
}

void DesktopEntries::refreshIfChanged() {
    if (scanned_) {
        // The same folders, and none of those read last time changed since.
        bool same = folders() == folders_;
        for (size_t i = 0; same && i < stamps_.size(); ++i) same = modified(stamps_[i].first) == stamps_[i].second;
        if (same) return;
    }
    scan();
}

void DesktopEntries::scan() {
    scanned_ = true;
    entries_.clear();
    byId_.clear();
    byClass_.clear();
    byExecutable_.clear();
    stamps_.clear();
    folders_ = folders();
    std::set<QString> taken;
    for (const QString &folder : folders_) {
        stamps_.emplace_back(folder, modified(folder));
        QDirIterator subs(folder, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        QStringList subfolders;
        while (subs.hasNext()) subfolders << subs.next();
        subfolders.sort();
        for (const QString &s : subfolders) stamps_.emplace_back(s, modified(s));

        QDirIterator files(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList paths;
        while (files.hasNext()) paths << files.next();
        paths.sort();
        for (const QString &path : paths) {
            QString id = QDir(folder).relativeFilePath(path);
            id.chop(int(qstrlen(".desktop")));
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            // An earlier folder's entry of this id hides this one, also when it is hidden.
            if (!taken.insert(id).second) continue;
            auto e = read(path, id);
            if (!e) continue;
            const size_t i = entries_.size();
            entries_.push_back(std::move(*e));
            const DesktopEntry &entry = entries_.back();
            byId_.emplace(entry.id, i);
            if (!entry.startupWMClass.isEmpty()) byClass_.emplace(entry.startupWMClass, i);
            if (!entry.executable.isEmpty()) byExecutable_.emplace(entry.executable, i);
        }
    }
}

const DesktopEntry *DesktopEntries::byId(const QString &id) {
    if (id.isEmpty()) return nullptr;
    if (!scanned_) scan();
    const auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &entries_[it->second];
}

const DesktopEntry *DesktopEntries::byWindowClass(const QString &windowClass) {
    if (windowClass.isEmpty()) return nullptr;
    if (!scanned_) scan();
    const auto it = byClass_.find(windowClass);
    return it == byClass_.end() ? nullptr : &entries_[it->second];
}

const DesktopEntry *DesktopEntries::byExecutable(const QString &fileName) {
    if (fileName.isEmpty()) return nullptr;
    if (!scanned_) scan();
    if (byExecutable_.count(fileName) != 1) return nullptr;
    return &entries_[byExecutable_.find(fileName)->second];
}

QImage DesktopEntries::iconImage(const DesktopEntry &entry, int size) {
    if (entry.icon.isEmpty()) return {};
    if (QDir::isAbsolutePath(entry.icon)) {
        if (!qGuiApp) return QImage(entry.icon);
        return QIcon(entry.icon).pixmap(size, size).toImage();
    }
    if (!qGuiApp) return {};
    const QIcon icon = QIcon::fromTheme(entry.icon);
    if (icon.isNull()) return {};
    return icon.pixmap(size, size).toImage();
}

}  // namespace kd
