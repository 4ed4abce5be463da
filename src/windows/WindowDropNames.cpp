#include "windows/WindowDropNames.h"

#include "base/Text.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <string>

namespace kd {

namespace {

struct Tables {
    // A final extension in this set refuses the file.
    QSet<QString> dangerousExtensions{
        "app",      "command",     "terminal",     "sh",          "zsh",         "bash",     "csh",
        "ksh",      "py",          "rb",           "pl",          "php",         "js",       "mjs",
        "cjs",      "scpt",        "scptd",        "applescript", "pkg",         "mpkg",     "dmg",
        "iso",      "mobileconfig", "action",      "workflow",    "kext",        "plugin",   "prefpane",
        "qlgenerator", "saver",    "xpc",          "dylib",       "so",          "bin",      "run",
        "webloc",   "inetloc",     "fileloc",      "url",         "ftploc",      "afploc",   "vncloc",
        "mailloc",  "shortcut",    "xip",          "sparseimage", "sparsebundle", "jar",     "jnlp",
        "tool",     "appex",       "osax",
        // What a Linux desktop runs or installs when it is opened: launchers, portable
        // applications and packages.
        "desktop",  "appimage",    "deb",          "rpm",         "snap",        "flatpak",  "flatpakref",
        "flatpakrepo",
    };
    // Any part before the final extension in this set refuses the file: the list above
    // without the scripts and the plain libraries and executables, which are common words
    // inside ordinary names.
    QSet<QString> dangerousInnerBundleExtensions{
        "app",      "command",   "terminal",     "scpt",      "scptd",       "applescript", "pkg",
        "mpkg",     "dmg",       "iso",          "mobileconfig", "action",   "workflow",    "kext",
        "plugin",   "prefpane",  "qlgenerator",  "saver",     "xpc",         "webloc",      "inetloc",
        "fileloc",  "url",       "ftploc",       "afploc",    "vncloc",      "mailloc",     "shortcut",
        "xip",      "sparseimage", "sparsebundle", "jar",     "jnlp",        "tool",        "appex",
        "osax",
        // Of the Linux ones, those that are no ordinary word.
        "appimage", "flatpak",   "flatpakref",   "flatpakrepo",
    };
    QSet<QString> blockedOpenWithBundleIds{
        "com.apple.terminal",
        "com.googlecode.iterm2",
        "com.apple.scripteditor2",
        "com.apple.installer",
        "dev.warp.warp-stable",
        "dev.warp.warp-preview",
        "dev.warp.warp-nightly",
        "net.kovidgoyal.kitty",
        "com.mitchellh.ghostty",
        "io.alacritty",
        "com.apple.automator",
        "com.apple.shortcuts",
        "com.apple.diskimagemounter",
        "com.apple.archiveutility",
        "com.github.wez.wezterm",
        "co.zeit.hyper",
        "org.tabby",
        "org.gnu.emacs",
        // Terminals and package installers of Linux desktops, by their desktop-file ids.
        "org.gnome.terminal",
        "org.gnome.console",
        "org.gnome.ptyxis",
        "org.kde.konsole",
        "org.kde.yakuake",
        "org.xfce.terminal",
        "xfce4-terminal",
        "mate-terminal",
        "lxterminal",
        "io.elementary.terminal",
        "com.gexperts.tilix",
        "com.raggesilver.blackbox",
        "org.wezfurlong.wezterm",
        "alacritty",
        "kitty",
        "foot",
        "org.codeberg.dnkl.foot",
        "xterm",
        "uxterm",
        "terminator",
        "guake",
        "debian-xterm",
        "org.gnome.software",
        "org.kde.discover",
        "gdebi",
    };
    QStringList blockedOpenWithPrefixes{"dev.warp.warp-", "com.apple.installer"};
    QSet<QString> stillImageExtensions{"png", "jpg", "jpeg", "webp", "heic", "tiff", "tif"};
};

const Tables &tables() {
    static const Tables t;
    return t;
}

std::u32string scalarsOf(const QString &s) {
    const QList<uint> ucs = s.toUcs4();
    return std::u32string(ucs.begin(), ucs.end());
}

QString fromScalars(const std::u32string &s) { return QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size())); }

bool isNoncharacter(char32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

bool isUnsafeScalar(char32_t c) {
    if (isNoncharacter(c)) return true;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Other_Surrogate: return true;
    default: return false;
    }
}

bool isDotOrWhitespace(char32_t c) { return c == U'.' || text::isWhitespaceOrNewline(c); }

qsizetype utf8Bytes(const QString &s) { return s.toUtf8().size(); }

// The last component of a path; "/" for a path of slashes only, empty for an empty one.
QString lastPathComponent(const QString &path) {
    qsizetype end = path.size();
    while (end > 0 && path.at(end - 1) == QLatin1Char('/')) --end;
    if (end == 0) return path.isEmpty() ? QString() : QStringLiteral("/");
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

// Steps shared by both the name cleaning and the type test: unsafe scalars out, both
// separators alike, the last component only.
QString lastComponentOfRawName(const QString &raw) {
    QString s = WindowDropNames::stripUnsafeScalars(raw, false);
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return lastPathComponent(s);
}

QString trimmedBothEnds(const QString &s) {
    return WindowDropNames::trimTrailingDotsAndWhitespace(WindowDropNames::trimLeadingDotsAndWhitespace(s));
}

// A name over 100 characters or 180 bytes, shortened; the extension is kept when it is
// short and the part before it keeps at least one character.
QString shortened(const QString &name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        const QString ext = WindowDropNames::trimTrailingDotsAndWhitespace(name.mid(dot + 1));
        const qsizetype extChars = text::graphemeCount(ext);
        const qsizetype extBytes = utf8Bytes(ext);
        if (!ext.isEmpty() && extChars <= 16 && extBytes <= 32) {
            const QString base = WindowDropNames::trimTrailingDotsAndWhitespace(WindowDropNames::truncate(
                name.left(dot), std::max<qsizetype>(1, 99 - extChars), std::max<qsizetype>(1, 179 - extBytes)));
            if (!base.isEmpty()) return base + QLatin1Char('.') + ext;
        }
    }
    return WindowDropNames::truncate(name, 100, 180);
}

}  // namespace

QString WindowDropNames::stripUnsafeScalars(const QString &text, bool stripPathAndColon) {
    std::u32string out;
    for (const char32_t c : scalarsOf(text)) {
        if (isUnsafeScalar(c)) continue;
        if (stripPathAndColon && (c == U'/' || c == U':' || c == U'\\')) continue;
        out.push_back(c);
    }
    return fromScalars(out);
}

QString WindowDropNames::trimLeadingDotsAndWhitespace(const QString &text) {
    const std::u32string s = scalarsOf(text);
    size_t b = 0;
    while (b < s.size() && isDotOrWhitespace(s[b])) ++b;
    return b == 0 ? text : fromScalars(s.substr(b));
}

QString WindowDropNames::trimTrailingDotsAndWhitespace(const QString &text) {
    const std::u32string s = scalarsOf(text);
    size_t e = s.size();
    while (e > 0 && isDotOrWhitespace(s[e - 1])) --e;
    return e == s.size() ? text : fromScalars(s.substr(0, e));
}

QString WindowDropNames::truncate(const QString &text, qsizetype maxChars, qsizetype maxUTF8Bytes) {
    if (maxChars < 1 || maxUTF8Bytes < 1) return {};
    QString out;
    qsizetype chars = 0, bytes = 0;
    for (const QString &g : text::graphemes(text)) {
        const qsizetype b = utf8Bytes(g);
        if (chars + 1 > maxChars || bytes + b > maxUTF8Bytes) break;
        out += g;
        ++chars;
        bytes += b;
    }
    return out;
}

QString WindowDropNames::sanitizeFileName(const QString &rawName) {
    const QString component = lastComponentOfRawName(rawName);
    if (component == QLatin1String(".") || component == QLatin1String("..") || component == QLatin1String("/"))
        return fallbackFileName;

    QString name = trimmedBothEnds(stripUnsafeScalars(component, true));
    if (name.isEmpty()) return fallbackFileName;

    if (text::graphemeCount(name) > 100 || utf8Bytes(name) > 180) name = shortened(name);

    name = trimmedBothEnds(name);
    return name.isEmpty() ? fallbackFileName : name;
}

bool WindowDropNames::isExecutableOrDangerousExtension(const QString &name) {
    const QString cleaned = trimTrailingDotsAndWhitespace(stripUnsafeScalars(lastComponentOfRawName(name), true));
    if (cleaned.isEmpty()) return false;
    const Tables &t = tables();

    // A dot-file named after a dangerous extension, such as ".command".
    if (cleaned.startsWith(QLatin1Char('.'))) {
        const QString rest = trimLeadingDotsAndWhitespace(cleaned);
        if (!rest.contains(QLatin1Char('.')) && t.dangerousExtensions.contains(rest.toLower())) return true;
    }

    QStringList pieces;
    for (const QString &raw : cleaned.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        const QString piece = trimmedBothEnds(raw).toLower();
        if (!piece.isEmpty()) pieces.append(piece);
    }
    if (pieces.size() < 2) return false;
    if (t.dangerousExtensions.contains(pieces.last())) return true;
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i)
        if (t.dangerousInnerBundleExtensions.contains(pieces[i])) return true;
    return false;
}

bool WindowDropNames::isBlockedOpenWithBundleId(const std::optional<QString> &bundleId) {
    const QString id = text::trimmed(bundleId.value_or(QString())).toLower();
    if (id.isEmpty()) return true;
    const Tables &t = tables();
    if (t.blockedOpenWithBundleIds.contains(id)) return true;
    return std::any_of(t.blockedOpenWithPrefixes.begin(), t.blockedOpenWithPrefixes.end(),
                       [&](const QString &p) { return id.startsWith(p); });
}

namespace {

bool withinImageBounds(QSize size) {
    return size.width() >= 1 && size.height() >= 1 && size.width() <= WindowDropNames::maxStillImageSide &&
           size.height() <= WindowDropNames::maxStillImageSide &&
           qint64(size.width()) * qint64(size.height()) <= WindowDropNames::maxStillImagePixels;
}

}  // namespace

std::optional<QByteArray> WindowDropNames::pngDataIfStillImage(const QString &path, qint64 fileSize) {
    const QString extension = QFileInfo(path).suffix().toLower();
    if (!tables().stillImageExtensions.contains(extension)) return std::nullopt;
    if (fileSize < 1 || fileSize > maxStillImageFileBytes) return std::nullopt;

    // Bytes from the phone are decoded only as the type their name claims: no other
    // decoder is ever tried on them.
    QByteArray format = extension.toLatin1();
    if (format == "jpg") format = "jpeg";
    if (format == "tif") format = "tiff";
    QImageReader reader(path, format);
    reader.setAutoDetectImageFormat(false);
    if (!reader.canRead()) return std::nullopt;
    // The header's size, where it tells one, bounds the image before anything is decoded.
    if (const QSize header = reader.size(); header.isValid() && !withinImageBounds(header)) return std::nullopt;
    const QImage image = reader.read();
    if (image.isNull() || !withinImageBounds(image.size())) return std::nullopt;

    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image) || png.isEmpty()) return std::nullopt;
    return png;
}

std::optional<qint64> WindowDropNames::writeDropToPasteboard(const QString &path, qint64 fileSize,
                                                             Pasteboard &pasteboard) {
    PasteboardItem item;
    item.emplace(QLatin1String(pasteboardtype::fileUrl), QUrl::fromLocalFile(path).toEncoded());
    if (auto png = pngDataIfStillImage(path, fileSize)) item.emplace(QLatin1String(pasteboardtype::png), std::move(*png));
    pasteboard.clear();
    if (!pasteboard.write({item})) return std::nullopt;
    return pasteboard.changeCount();
}

}  // namespace kd
