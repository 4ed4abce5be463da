#pragma once
// The applications the desktop knows, from their XDG desktop entries in the applications
// folders of $XDG_DATA_HOME and then of each of $XDG_DATA_DIRS (an earlier folder's entry
// hides a later one of the same id). An application is found by its entry id, by the
// window class its entry declares (StartupWMClass) or by the program it runs (Exec). The
// folders are read on first use and again by `refreshIfChanged` when one of them has
// changed since.

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace kd {

struct DesktopEntry {
    // The entry's path below applications/ with '/' as '-' and without ".desktop":
    // "org.gnome.TextEditor".
    QString id;
    QString path;
    QString name;  // Name, in the user's language
    QString icon;  // Icon: a name in the icon theme, or an absolute path
    QString startupWMClass;
    // The file name of the program its Exec line runs ("gnome-text-editor").
    QString executable;
};

class DesktopEntries {
public:
    // Reads the folders again when they are other folders now or one of them changed.
    void refreshIfChanged();

    // Each answers nothing when no entry matches. An executable that several entries run
    // names none of them.
    const DesktopEntry *byId(const QString &id);
    const DesktopEntry *byWindowClass(const QString &windowClass);
    const DesktopEntry *byExecutable(const QString &fileName);
    // The entry at this path, whether or not it lies in one of the folders.
    static std::optional<DesktopEntry> read(const QString &path, const QString &id = {});

    // The entry's icon at `size` pixels: its file, else the icon theme's image of that
    // name; null when there is none.
    static QImage iconImage(const DesktopEntry &entry, int size);
    // The applications folders searched, first first.
    static QStringList folders();

private:
    void scan();

    std::vector<DesktopEntry> entries_;
    std::map<QString, size_t> byId_;
    std::multimap<QString, size_t> byClass_, byExecutable_;
    QStringList folders_;
    // Every folder read, subfolders too, with its modification time then.
    std::vector<std::pair<QString, QDateTime>> stamps_;
    bool scanned_ = false;
};

}  // namespace kd
