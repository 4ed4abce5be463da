#include "windows/WindowDropNames.h"

#include <gtest/gtest.h>

using namespace kd;

namespace {

QString repeat(const QString &s, int n) {
    QString out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

const QString fallback = QStringLiteral("傳來的檔案");

}  // namespace

TEST(WindowDropNames, SanitizeFileName) {
    const QString e = QStringLiteral("e\u0301");  // one character, two scalars, three bytes
    const QString stem146 = repeat("a", 146);
    const QString ext20 = repeat("x", 20);
    struct Case {
        const char *why;
        QString raw;
        QString expected;
    } cases[] = {
        {"an ordinary name", "報告 (1).pdf", "報告 (1).pdf"},
        {"climbing out", "../../etc/passwd", "passwd"},
        {"backslashes separate too", "C:\\Users\\me\\report.pdf", "report.pdf"},
        {"mixed separators", "..\\../x\\y/z.txt", "z.txt"},
        {"colons inside the last component", "a:b/c:d.txt", "cd.txt"},
        {"trailing slashes ignored", "dir/photo.png//", "photo.png"},
        {"leading dots", ".bashrc", "bashrc"},
        {"dots and blanks at both ends", "  notes.txt.  ", "notes.txt"},
        {"a hidden file below a folder", "x/...hidden. ", "hidden"},
        {"only dots and blanks", " . .. \t", fallback},
        {"two dots", "..", fallback},
        {"one dot", ".", fallback},
        {"a lone slash", "/", fallback},
        {"slashes only", "\\//", fallback},
        {"two dots behind a folder", "a/b/..", fallback},
        {"empty", "", fallback},
        {"nothing but a colon", "a/:", fallback},
        {"right-to-left override", QStringLiteral("invoice\u202Efdp.exe"), "invoicefdp.exe"},
        {"zero-width joiner and space", QStringLiteral("a\u200Db\u200Bc.txt"), "abc.txt"},
        {"NUL", QString::fromUtf16(u"a\0b.txt", 7), "ab.txt"},
        {"tab and line break", "a\tb\nc.txt", "abc.txt"},
        {"private use", QStringLiteral("\uE000x.txt"), "x.txt"},
        {"noncharacters", QStringLiteral("\uFDD0x\uFFFE.txt"), "x.txt"},
        {"unassigned", QStringLiteral("x\u0378.txt"), "x.txt"},
        {"a slash hidden by a format character", QStringLiteral("a/\u200B"), "a"},
        {"dots behind an override", QStringLiteral("x/\u202E.."), fallback},
        {"combining marks are kept", "caf" + e + ".txt", "caf" + e + ".txt"},
        // Length: 100 characters and 180 bytes, the extension kept when it is short.
        {"100 characters stay", repeat("b", 96) + ".pdf", repeat("b", 96) + ".pdf"},
        {"150 characters, extension pdf", stem146 + ".pdf", repeat("a", 96) + ".pdf"},
        {"150 characters, 20-character extension", repeat("a", 129) + "." + ext20,
         (repeat("a", 129) + "." + ext20).left(100)},
        {"no dot", repeat("z", 150), repeat("z", 100)},
        {"70 three-byte characters", repeat("測", 70), repeat("測", 60)},
        {"70 three-byte characters and an extension", repeat("測", 70) + ".txt", repeat("測", 58) + ".txt"},
        {"180 bytes stay", repeat("測", 60), repeat("測", 60)},
        {"a character is never split", repeat(e, 101), repeat(e, 60)},
        {"the cut stem loses its trailing blank", repeat("a", 95) + " " + repeat("b", 60) + ".pdf",
         repeat("a", 95) + ".pdf"},
        {"a long name ending in a dot run", repeat("q", 120) + ". . .", repeat("q", 100)},
    };
    for (const Case &c : cases) {
        const QString got = WindowDropNames::sanitizeFileName(c.raw);
        EXPECT_EQ(got, c.expected) << c.why;
        EXPECT_FALSE(got.isEmpty()) << c.why;
        EXPECT_FALSE(got.contains('/') || got.contains('\\') || got.contains(':')) << c.why;
    }
}

TEST(WindowDropNames, TruncateKeepsWholeCharactersWithinBothLimits) {
    const QString e = QStringLiteral("e\u0301");
    struct Case {
        QString text;
        qsizetype chars, bytes;
        QString expected;
    } cases[] = {
        {"abc", 0, 10, ""},
        {"abc", 10, 0, ""},
        {"abc", -1, -1, ""},
        {"abc", 2, 10, "ab"},
        {"abc", 10, 2, "ab"},
        {"abc", 3, 3, "abc"},
        {"測試", 5, 5, "測"},
        {e + "x", 1, 10, e},
        {e + "x", 5, 2, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WindowDropNames::truncate(c.text, c.chars, c.bytes), c.expected) << c.text.toStdString();
}

TEST(WindowDropNames, StripUnsafeScalarsKeepsSeparatorsUnlessAsked) {
    const QString raw = QStringLiteral("a/b:c\\d\u200E\u0007e");
    EXPECT_EQ(WindowDropNames::stripUnsafeScalars(raw, false), "a/b:c\\de");
    EXPECT_EQ(WindowDropNames::stripUnsafeScalars(raw, true), "abcde");
    EXPECT_EQ(WindowDropNames::trimLeadingDotsAndWhitespace(QStringLiteral(" .\u3000.x. ")), "x. ");
    EXPECT_EQ(WindowDropNames::trimTrailingDotsAndWhitespace(QStringLiteral(" .x.\u2029 .")), " .x");
}

TEST(WindowDropNames, DangerousTypes) {
    struct Case {
        QString name;
        bool dangerous;
    } cases[] = {
        // Not dangerous.
        {"photo.JPG", false},
        {"archive.tar.gz", false},
        {"shortcut", false},  // no dot: no extension at all
        {"report.pdf", false},
        {"script.py.txt", false},  // scripts count only as the final extension
        {"libfoo.so.1", false},
        {".bashrc", false},
        {"", false},
        {".", false},
        {"x.sh/..", false},  // the file is called by the fallback name
        {"a.b.c.d", false},
        // Final extensions.
        {"run.sh", true},
        {"setup.PKG", true},
        {"x.tar.sh", true},
        {"Installer.mobileconfig", true},
        {"site.webloc", true},
        {"x.sh.", true},
        {"x.sh ", true},
        {"x. sh", true},
        {"x.sh:", true},
        {QStringLiteral("x.s\u200Bh"), true},
        {QStringLiteral("x.s\u202Eh"), true},
        {"folder/evil.app/", true},
        {"evil.app\\", true},
        // Bundle words before the final extension, the stem included.
        {"x.app.zip", true},
        {"report.APP.zip", true},
        {"command.txt", true},
        {"tool.pdf", true},
        {"my.pkg.notes", true},
        // A dot-file named after a dangerous extension.
        {".command", true},
        {". sh", true},
        {"..command", true},
        {"dir/.SH", true},
        // What a Linux desktop runs or installs when opened.
        {"Editor.AppImage", true},
        {"setup.deb", true},
        {"launcher.desktop", true},
        {"app.flatpakref", true},
        {"game.AppImage.tar", true},
        {"Desktop.png", false},  // ordinary words stay ordinary before the extension
        {"snap.jpg", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WindowDropNames::isExecutableOrDangerousExtension(c.name), c.dangerous) << c.name.toStdString();
}

TEST(WindowDropNames, BlockedOpeners) {
    struct Case {
        std::optional<QString> id;
        bool blocked;
    } cases[] = {
        {std::nullopt, true},
        {"", true},
        {" \t", true},
        {"  COM.APPLE.TERMINAL  ", true},
        {"\tcom.googlecode.iterm2\n", true},
        {"dev.warp.warp-canary", true},
        {"dev.warp.Warp-Stable", true},
        {"com.apple.installer.helper", true},
        {"net.kovidgoyal.kitty", true},
        {"com.mitchellh.ghostty", true},
        {"com.github.wez.wezterm", true},
        {"org.gnu.Emacs", true},
        {"com.apple.Automator", true},
        {"com.apple.archiveutility", true},
        {"org.gnome.Terminal", true},
        {"org.kde.konsole", true},
        {"com.apple.TextEdit", false},
        {"org.gnome.TextEditor", false},
        {"com.apple.terminalx", false},
        {"dev.warp.warp", false},
        {"org.tabby.helper", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WindowDropNames::isBlockedOpenWithBundleId(c.id), c.blocked) << c.id.value_or("(none)").toStdString();
}
