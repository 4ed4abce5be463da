// The pairing card: its three states in the gallery, the QR code read back by a real QR
// reader (zbar), the 5-second clock while shown, and the copy and renew buttons.

#include "base/WaitFor.h"
#include "platform/Pasteboard.h"
#include "views/Gallery.h"
#include "views/Ink.h"
#include "views/Label.h"
#include "views/CardRig.h"
#include "views/PageRig.h"
#include "views/PageShots.h"
#include "views/PairView.h"
#include "views/Pill.h"
#include "views/QR.h"

#include <QApplication>

#include <zbar.h>

#include <gtest/gtest.h>

#include <memory>

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;
using P = PairCountdown::Phase;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

// Every QR code zbar finds in the picture, as text.
QStringList decode(const QImage &picture) {
    // One byte per pixel, the layout that the Y800 format set below stands for.
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    QByteArray bytes;
    // Copied row by row because QImage pads each scan line to a multiple of 4 bytes, while zbar
    // expects rows packed at exactly the width. A 197-pixel row takes 200 bytes in the QImage;
    // copied whole, the padding would skew the picture.
    for (int y = 0; y < grey.height(); ++y) bytes.append(reinterpret_cast<const char *>(grey.constScanLine(y)), grey.width());
    std::unique_ptr<zbar::zbar_image_scanner_t, decltype(&zbar::zbar_image_scanner_destroy)> scanner(
        zbar::zbar_image_scanner_create(), &zbar::zbar_image_scanner_destroy);
    // Every symbology is switched off first and QR alone switched on again, so chance patterns in
    // the picture cannot be reported as some other barcode.
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    std::unique_ptr<zbar::zbar_image_t, decltype(&zbar::zbar_image_destroy)> image(zbar::zbar_image_create(),
                                                                                 &zbar::zbar_image_destroy);
    zbar::zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image.get(), unsigned(grey.width()), unsigned(grey.height()));
    // Without a cleanup handler zbar does not free the data, it only points at it. So bytes has to
    // outlive image, which it does by being declared first.
    zbar::zbar_image_set_data(image.get(), bytes.constData(), unsigned(bytes.size()), nullptr);
    QStringList out;
    // The count is 0 when nothing is found and negative on an error; both leave the list empty.
    if (zbar::zbar_scan_image(scanner.get(), image.get()) > 0)
        for (const zbar::zbar_symbol_t *s = zbar::zbar_image_first_symbol(image.get()); s; s = zbar::zbar_symbol_next(s))
            out << QString::fromUtf8(zbar::zbar_symbol_get_data(s), int(zbar::zbar_symbol_get_data_length(s)));
    return out;
}

// The error correction level a code's format information names, read beside its top-left
// finder: "L", "M", "Q" or "H".
QString level(const QImage &modules) {
    // Collects the 15 format bits, highest first, with a dark module as 1. Column 6 and row 6 are
    // skipped because the timing pattern runs there. This needs one pixel per module and no quiet
    // border, so that x = 0 is the first module.
    int bits = 0;
    const auto read = [&](int x, int y) { bits = (bits << 1) | (qGray(modules.pixel(x, y)) < 128 ? 1 : 0); };
    for (int x = 0; x < 6; ++x) read(x, 8);
    read(7, 8);
    read(8, 8);
    read(8, 7);
    for (int y = 5; y >= 0; --y) read(8, y);
    const int format = bits ^ 0x5412;  // the format information's fixed mask
    // The two highest of the 15 bits name the level: 00 M, 01 L, 10 H, 11 Q, hence the order of
    // the list. For example, bits 0x77C4 unmasked give 0x23D6, and shifted right by 13 that is 1,
    // so L.
    return QStringList{u("M"), u("L"), u("H"), u("Q")}[(format >> 13) & 3];
}

QImage crop(const Shot &shot, const QWidget &part, const QWidget &root) {
    // Widget positions are in points and the shot is in pixels, kScale to a point, so both the
    // corner and the size are scaled before cutting.
    const QPoint at = part.mapTo(&root, QPoint());
    return shot.image.copy(QRect(at * kScale, part.size() * kScale));
}

}  // namespace

TEST(PairView, WaitingValidAndExpired) {
    Board board(u("pair-view"), Ink::win());
    PageRig rig;
    const qint64 t = rig.clock.wallMs();
    PairView card(*rig.model);

    // No link: the spinner, a blank detail line, no buttons.
    board.add(u("waiting for a link"), shoot(card, Ink::win(), kPageWidth - 52, kPageHeight));
    EXPECT_EQ(card.countdown().phase, P::waiting);
    EXPECT_EQ(card.titleLabel()->text(), u("用手機掃一下"));
    EXPECT_EQ(card.detailLabel()->text(), u(" "));
    EXPECT_TRUE(card.spinner()->isVisible());
    EXPECT_FALSE(card.code()->isVisible());
    EXPECT_FALSE(card.buttonRow()->isVisible());
    EXPECT_FALSE(card.darkButton()->isVisible());
    EXPECT_EQ(textsOf(card), (QStringList{u("用手機掃一下"), u("打開 iPhone 上的 tavelo"), u("對準左邊這張碼"), u(" ")}));

    // A link with 15 minutes: the code at full strength and both buttons.
    rig.model->setCode(PairCode{u("https://kelpdrum.net/pair#k=Zm9v&n=小林"), double(t + 15 * 60'000)});
    const Shot valid = shoot(card, Ink::win(), kPageWidth - 52, kPageHeight);
    board.add(u("a link with 15 minutes left"), valid);
    EXPECT_EQ(misfits(card), QStringList());
    EXPECT_EQ(card.detailLabel()->text(), u("還有 15 分鐘，只能用一次"));
    EXPECT_FALSE(card.spinner()->isVisible());
    EXPECT_TRUE(card.buttonRow()->isVisible());
    EXPECT_EQ(card.renewButton()->text(), u("換一張"));
    EXPECT_EQ(card.copyButton()->text(), u("複製連結"));
    EXPECT_FALSE(card.renewButton()->isMain());
    EXPECT_FALSE(card.copyButton()->isMain());
    EXPECT_EQ(card.panel()->size(), QSize(196, 196));
    EXPECT_EQ(card.code()->geometry(), QRect(13, 13, 170, 170));
    EXPECT_NEAR(card.panel()->geometry().center().y(), card.height() / 2, 1);

    // Expired: the faded code under the dark button, no button row.
    rig.model->setCode(PairCode{u("https://kelpdrum.net/pair#k=old"), double(t - 1)});
    const Shot expired = shoot(card, Ink::win(), kPageWidth - 52, kPageHeight);
    board.add(u("expired"), expired);
    EXPECT_EQ(card.titleLabel()->text(), u("這張碼過期了"));
    EXPECT_EQ(card.detailLabel()->text(), u("為了安全，每張只能用 15 分鐘。"));
    EXPECT_TRUE(card.darkButton()->isVisible());
    EXPECT_FALSE(card.buttonRow()->isVisible());
    EXPECT_DOUBLE_EQ(card.code()->opacity(), 0.08);
    EXPECT_EQ(card.darkButton()->height(), 34);
    EXPECT_EQ(card.darkButton()->geometry().center(), card.code()->geometry().center());
    const QPoint mid = card.darkButton()->mapTo(&card, QPoint(4, 17));
    EXPECT_TRUE(near(expired.at(mid.x(), mid.y()), QColor(17, 17, 20), 2));
    EXPECT_TRUE(decode(crop(expired, *card.panel(), card)).isEmpty());
    // Reached with the keyboard, the dark button shows a mint ring.
    const QRectF dark(card.darkButton()->mapTo(&card, QPoint()), card.darkButton()->size());
    EXPECT_EQ(expired.count(like(Ink::mint(), 40), dark), 0);
    card.activateWindow();
    card.darkButton()->setFocus(Qt::TabFocusReason);
    EXPECT_GT(shoot(card, Ink::win(), kPageWidth - 52, kPageHeight).count(like(Ink::mint(), 40), dark), 40);

    // In the pair sheet's frame: the card's 520 points less its margins, 210 high.
    rig.model->setCode(PairCode{u("https://kelpdrum.net/pair#k=Zm9v"), double(t + 61'000)});
    board.add(u("in the pair sheet, 2 minutes"), shoot(card, Ink::sheet(), 520 - 44, 210));
    EXPECT_EQ(misfits(card), QStringList());
    EXPECT_EQ(card.detailLabel()->text(), u("還有 2 分鐘，只能用一次"));
}

TEST(PairView, TheCodeReadsBackAsTheLinkWithSharpModules) {
    PageRig rig;
    PairView card(*rig.model);
    // A plain link, one long enough to need a much larger code, and one with characters outside
    // ASCII, which only reads back if it was encoded as UTF-8.
    const QString links[] = {u("https://kelpdrum.net/pair#k=Zm9vYmFy&h=192.168.1.20:7420"),
                             u("kd://pair?k=") + QString(300, QLatin1Char('x')), u("https://kelpdrum.net/p#n=小林的 Mac")};
    for (const QString &link : links) {
        SCOPED_TRACE(link.left(40).toStdString());
        rig.model->setCode(PairCode{link, double(rig.clock.wallMs() + 600'000)});
        const Shot shot = shoot(card, Ink::win(), kPageWidth - 52, kPageHeight);
        const QImage panel = crop(shot, *card.panel(), card);
        // Compared as a list, so a second code or a damaged text fails as well.
        EXPECT_EQ(decode(panel), QStringList{link});

        // One pixel per module (version and size agree), at the lowest error correction.
        const QImage modules = QR::image(link);
        ASSERT_FALSE(modules.isNull());
        EXPECT_EQ(modules.width(), modules.height());
        // A QR code of version v has 17 + 4v modules a side, so version 1 has 21. A quiet border
        // or scaled modules in the image would usually break this.
        EXPECT_EQ((modules.width() - 17) % 4, 0);
        EXPECT_EQ(level(modules), u("L"));
        // Drawn without smoothing: inside the code only black and white.
        const QRectF code = card.code()->codeRect().translated(card.code()->mapTo(&card, QPoint()));
        // Each module takes a whole number of pixels, so the code falls short of 170 points by
        // less than one pixel per module. If kScale is 2, 33 modules in 340 pixels get 10 each:
        // 330 pixels, or 165 points.
        EXPECT_GE(code.width(), 170 - modules.width() / qreal(kScale));
        const int grey = shot.count([](const QColor &c) { return c.lightness() > 10 && c.lightness() < 245; }, code);
        EXPECT_EQ(grey, 0);
        // Pure black has to be there too, or an empty white area would pass the check for grey.
        EXPECT_GT(shot.count(like(Qt::black, 0), code), 0);
    }
    EXPECT_TRUE(QR::image(QString()).isNull());
    // Even the largest QR code, version 40 at level L, holds 2953 bytes, so 8000 cannot be encoded
    // and the result is a null image.
    EXPECT_TRUE(QR::image(QString(8000, QLatin1Char('x'))).isNull());
    EXPECT_EQ(card.code()->accessibleName(), u("配對碼"));
}

TEST(PairView, TheClockTicksEveryFiveSecondsWhileShown) {
    PageRig rig;
    const qint64 t = rig.clock.wallMs();
    // On the heap so that the test can destroy it while the clock lives on.
    auto card = std::make_unique<PairView>(*rig.model);
    EXPECT_EQ(card->tick(), t);
    rig.model->setCode(PairCode{u("kd://pair/1"), double(t + 62'000)});
    // 62 s round up to 2 minutes. The countdown follows a new code at once, even on a card not yet
    // shown; only the ticking waits for that.
    EXPECT_EQ(card->countdown().minutes, 2);
    EXPECT_FALSE(card->ticking());
    EXPECT_EQ(rig.clock.sleepers(), 0);

    shoot(*card, Ink::win(), 548, 300);
    EXPECT_TRUE(card->ticking());
    rig.clock.advance(4s);
    // 4 s is short of the 5 s step, so the card still counts from t although the clock has moved.
    EXPECT_EQ(card->tick(), t);
    EXPECT_EQ(card->countdown().minutes, 2);
    rig.clock.advance(1s);  // 57 s left: one minute
    EXPECT_EQ(card->tick(), t + 5000);
    EXPECT_EQ(card->countdown().minutes, 1);
    EXPECT_EQ(rig.clock.requested().back(), 5000ms);
    // 65 s have passed since t in all, beyond the 62 s the link had.
    rig.clock.advance(60s);
    EXPECT_EQ(card->countdown().phase, P::expired);
    // isVisibleTo asks about the button's own state relative to the card, whatever the state of
    // the window.
    EXPECT_TRUE(card->darkButton()->isVisibleTo(card.get()));

    // Off screen the clock stops; back on, it runs again; gone, nothing is left waiting.
    card->hide();
    QApplication::processEvents();
    EXPECT_FALSE(card->ticking());
    // The pending sleep may end a little after the hide, so this waits for it and does not check
    // at once.
    EXPECT_TRUE(waitUntil([&] { return rig.clock.sleepers() == 0; }));
    const qint64 stopped = card->tick();
    rig.clock.advance(20s);
    EXPECT_EQ(card->tick(), stopped);
    card->show();
    EXPECT_TRUE(card->ticking());
    rig.clock.advance(5s);
    EXPECT_EQ(card->tick(), rig.clock.wallMs());
    card.reset();
    EXPECT_TRUE(waitUntil([&] { return rig.clock.sleepers() == 0; }));
}

TEST(PairView, CopyLeavesExactlyTheLinkAndRenewAsksTheModel) {
    PageRig rig;
    PairView card(*rig.model);
    const QString link = u("https://kelpdrum.net/pair#k=Zm9v");
    rig.model->setCode(PairCode{link, double(rig.clock.wallMs() + 600'000)});
    shoot(card, Ink::win(), 548, 300);
    // The link goes to the user's clipboard; the pasteboard of the desktop the phone
    // reaches is not the hub's to write.
    Pasteboard &board = rig.desktop.generalPasteboard();
    board.clear();
    const std::vector<PasteboardItem> earlier{
        PasteboardItem{{u(pasteboardtype::plainText), "earlier"}, {u(pasteboardtype::png), "png"}}};
    board.write(earlier);
    card.copyButton()->click();
    EXPECT_EQ(board.items(), earlier);
    EXPECT_EQ(rig.clipboard.text(), link);
    EXPECT_EQ(rig.clipboard.writes(), 1);
    EXPECT_EQ(rig.model->toast(), u("已複製，貼到手機上也能連"));

    // "換一張" asks the Model, which keeps the old link shown until the new one comes.
    rig.answer(u("phone/pair"), QJsonObject{{u("link"), u("https://kelpdrum.net/pair#k=new")}, {u("exp"), 1e13}});
    card.renewButton()->click();
    EXPECT_EQ(rig.sentPaths(), std::vector<QString>{u("phone/pair")});
    EXPECT_EQ(card.code()->text(), link);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(card.code()->text(), u("https://kelpdrum.net/pair#k=new"));
    // So does the dark button over an expired code; a failed request goes back to waiting.
    rig.model->setCode(PairCode{link, 0});
    ASSERT_TRUE(card.darkButton()->isVisible());
    rig.fail(u("phone/pair"), u("internal"), u(""));
    card.darkButton()->click();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(card.countdown().phase, P::waiting);
    const std::vector<QString> paths = rig.sentPaths();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), u("phone/pair")), 2);
}

TEST(PairView, InThePairSheetItFillsTheCardWhateverItsState) {
    CardRig rig;
    const qint64 t = rig.clock.wallMs();
    rig.model->setCode(std::nullopt);
    rig.open(Sheet::pair());
    auto *view = rig.card()->findChild<PairView *>();
    ASSERT_TRUE(view);
    const struct {
        const char *state;
        std::optional<PairCode> code;
    } states[] = {
        {"waiting", std::nullopt},
        {"valid", PairCode{u("https://kelpdrum.net/pair#k=Zm9v"), double(t + 15 * 60'000)}},
        {"expired", PairCode{u("https://kelpdrum.net/pair#k=Zm9v"), double(t - 1)}},
    };
    for (const auto &st : states) {
        SCOPED_TRACE(st.state);
        rig.model->setCode(st.code);
        rig.layOut();
        // The card's whole width less its 22-point margins: the code stays put as the
        // texts beside it change.
        EXPECT_EQ(view->geometry(), QRect(22, 22, 520 - 44, 210));
        EXPECT_EQ(view->panel()->mapTo(rig.card(), QPoint()), QPoint(22, 22 + (210 - PairView::panelSide) / 2));
    }
}
