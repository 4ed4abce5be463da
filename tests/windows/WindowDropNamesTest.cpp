#include "windows/WindowDropNames.h"

#include "platform/sim/SimPasteboard.h"
#include "testkit/TempHome.h"

#include <QFile>
#include <QImage>
#include <QUrl>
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

TEST(WindowDropNames, StillImagesGetAPNGCopyWithinTheirBounds) {
    test::TempHome home;
    auto save = [&](const QString &name, const QImage &image, const char *format) {
        const QString path = home.path(name);
        EXPECT_TRUE(image.save(path, format)) << name.toStdString();
        return path;
    };
    QImage small(40, 30, QImage::Format_RGB32);
    small.fill(Qt::red);
    QImage mono(8193, 2, QImage::Format_Mono);
    mono.fill(0);
    QImage tooManyPixels(5000, 5001, QImage::Format_Mono);
    tooManyPixels.fill(1);
    const QString jpeg = save("photo.jpg", small, "JPEG");
    const QString upper = save("PHOTO.PNG", small, "PNG");
    // Bytes of one format under the name of another are read as the named one, and fail.
    const QString pngNamedJpeg = save("disguised.jpg", small, "PNG");
    const QString bmpNamedPng = save("disguised.png", small, "BMP");
    const QString gif = home.path("anim.gif");
    QFile::copy(upper, gif);
    const QString notAnImage = home.path("fake.png");
    QFile f(notAnImage);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    f.close();

    const qint64 mib = 1024 * 1024;
    struct Case {
        const char *why;
        QString path;
        qint64 size;
        bool copied;
    } cases[] = {
        {"a JPEG", jpeg, 2 * mib, true},
        {"an upper-case extension", upper, 1000, true},
        {"15 MiB exactly", jpeg, 15 * mib, true},
        {"one byte more", jpeg, 15 * mib + 1, false},
        {"a 20 MiB JPEG", jpeg, 20 * mib, false},
        {"an empty file", jpeg, 0, false},
        {"a GIF", gif, 1000, false},
        {"8,193 pixels wide", save("wide.png", mono, "PNG"), 1000, false},
        {"more than 25,000,000 pixels", save("big.png", tooManyPixels, "PNG"), 1000, false},
        {"not an image", notAnImage, 13, false},
        {"PNG bytes named .jpg", pngNamedJpeg, 1000, false},
        {"BMP bytes named .png", bmpNamedPng, 1000, false},
        {"missing", home.path("gone.png"), 1000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const auto png = WindowDropNames::pngDataIfStillImage(c.path, c.size);
        EXPECT_EQ(png.has_value(), c.copied);
        if (png) {
            EXPECT_EQ(QImage::fromData(*png, "PNG").size(), QSize(40, 30));
        }
    }
}

// One item replaces whatever was there: the file's URL, and the PNG for an image.
TEST(WindowDropNames, ADropGoesOnThePasteboardAsOneItem) {
    test::TempHome home;
    QImage small(40, 30, QImage::Format_RGB32);
    small.fill(Qt::red);
    const QString jpeg = home.path("photo.jpg");
    ASSERT_TRUE(small.save(jpeg, "JPEG"));
    const qint64 mib = 1024 * 1024;
    sim::SimPasteboard pb;
    pb.otherAppWrites(QStringLiteral("Notes"), {{{QLatin1String(pasteboardtype::plainText), "old"}}});
    const QString spaced = home.path("my notes.txt");
    const auto count = WindowDropNames::writeDropToPasteboard(spaced, 5, pb);
    EXPECT_EQ(count, pb.changeCount());
    EXPECT_EQ(pb.items(), (std::vector<PasteboardItem>{
                              {{QLatin1String(pasteboardtype::fileUrl), QUrl::fromLocalFile(spaced).toEncoded()}}}));
    EXPECT_TRUE(pb.items()[0].begin()->second.endsWith("my%20notes.txt"));
    WindowDropNames::writeDropToPasteboard(jpeg, 2 * mib, pb);
    ASSERT_EQ(pb.itemTypes().size(), 1u);
    EXPECT_EQ(pb.itemTypes()[0], (QStringList{QLatin1String(pasteboardtype::fileUrl), QLatin1String(pasteboardtype::png)}));
}
