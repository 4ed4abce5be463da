#pragma once
// What a file dropped from the phone may be called on the Mac, and whether its type is too
// dangerous to take in or to hand to an application. A name from the phone must never
// reach outside its folder, hide its real type behind invisible characters, or bring in an
// executable, script, installer, bundle or link file, not even as an inner part of a name
// (a bundle inside an archive).
//
// Character counts are grapheme clusters; byte counts are UTF-8 bytes. White space is
// text::isWhitespaceOrNewline.

#include "platform/Pasteboard.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kd {

class WindowDropNames {
public:
    WindowDropNames() = delete;

    // The name a drop gets when nothing usable is left of the phone's.
    static inline const QString fallbackFileName = QStringLiteral("傳來的檔案");

    // Drops noncharacters and every scalar of category Cc, Cf, Co or Cn (NUL, controls,
    // zero-width and direction overrides, unassigned code points); with the flag also the
    // slash, the colon and the backslash.
    static QString stripUnsafeScalars(const QString &text, bool stripPathAndColon);

    // Removes leading dots and white space.
    static QString trimLeadingDotsAndWhitespace(const QString &text);
    // Removes trailing dots and white space.
    static QString trimTrailingDotsAndWhitespace(const QString &text);

    // The longest run of whole characters from the start within both limits; empty when
    // either limit is below 1.
    static QString truncate(const QString &text, qsizetype maxChars, qsizetype maxUTF8Bytes);

    // The last path component (slash or backslash), without unsafe scalars, colons, leading
    // dots and white space at either end, at most 100 characters and 180 bytes with the
    // extension kept where it fits. Never empty.
    static QString sanitizeFileName(const QString &rawName);

    // True for a final extension that runs, installs, mounts or links, for such a bundle
    // word anywhere before it (report.app.zip, command.txt), and for a dot-file named
    // after a dangerous extension (".command"). Takes a raw or a cleaned name.
    static bool isExecutableOrDangerousExtension(const QString &name);

    // True for an application that may never be asked to open a dropped file: terminals,
    // script and automation tools, installers, disk and archive tools. No identifier, or an
    // empty one, is blocked too.
    static bool isBlockedOpenWithBundleId(const std::optional<QString> &bundleId);

    // Still images that also go on the pasteboard as PNG, and the bounds of that copy.
    static constexpr qint64 maxStillImageFileBytes = 15 * 1024 * 1024;
    static constexpr int maxStillImageSide = 8192;
    static constexpr qint64 maxStillImagePixels = 25'000'000;

    // A PNG copy of a still image file (by its extension), bounded before and after
    // decoding; none for other files, files above 15 MiB and images above 8,192 pixels a
    // side or 25,000,000 in all.
    static std::optional<QByteArray> pngDataIfStillImage(const QString &path, qint64 fileSize);
    // Replaces the pasteboard's contents with one item: the file's URL and, for a still
    // image, its PNG copy. Answers the pasteboard's change count after writing; none when
    // the pasteboard refused the write (nothing of the drop is on it then).
    static std::optional<qint64> writeDropToPasteboard(const QString &path, qint64 fileSize, Pasteboard &pasteboard);
};

}  // namespace kd
