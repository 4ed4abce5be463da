// Frames, thumbnails and icons under their byte caps, and fingerprints of frames.

#include "controller/WindowFrameEncoder.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QRandomGenerator>

#include <turbojpeg.h>

#include <cmath>
#include <limits>

using namespace kd;

namespace {

// The same size and seed give the same pixels in a new buffer, which the fingerprint tests rely
// on. Noise compresses badly, so the byte sizes at different qualities lie well apart. Alpha is
// forced to opaque.
QImage noise(int w, int h, quint32 seed = 7) {
    QImage img(w, h, QImage::Format_ARGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<quint32 *>(img.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = rng.generate() | 0xff000000u;
    }
    return img;
}

// Reads only the header. A header that cannot be read gives an invalid size, which matches none of
// the sizes expected below.
QSize jpegSize(const QByteArray &jpeg) {
    tjhandle h = tjInitDecompress();
    int w = 0, hgt = 0, sub = 0, cs = 0;
    const int rc = tjDecompressHeader3(h, reinterpret_cast<const unsigned char *>(jpeg.constData()),
                                       static_cast<unsigned long>(jpeg.size()), &w, &hgt, &sub, &cs);
    tjDestroy(h);
    return rc == 0 ? QSize(w, hgt) : QSize();
}

// The JPEG decoded to RGB bytes, row after row.
std::vector<unsigned char> decodeRgb(const QByteArray &jpeg, QSize size) {
    std::vector<unsigned char> rgb(size_t(size.width()) * size_t(size.height()) * 3);
    tjhandle h = tjInitDecompress();
    // A pitch of 0 tells the library that rows are tightly packed, which is how the buffer was
    // sized: three bytes per pixel and no padding.
    tjDecompress2(h, reinterpret_cast<const unsigned char *>(jpeg.constData()), static_cast<unsigned long>(jpeg.size()),
                  rgb.data(), size.width(), 0, size.height(), TJPF_RGB, 0);
    tjDestroy(h);
    return rgb;
}

std::vector<double> qualities(const std::vector<JpegAttempt> &attempts) {
    std::vector<double> out;
    for (const auto &a : attempts) out.push_back(a.quality);
    return out;
}

}  // namespace

// The first quality is held between 0.25 and 0.85, and NaN becomes 0.25. After it come the fixed
// steps 0.48, 0.34 and 0.22 at full size, then 0.35 on a smaller copy.
TEST(WindowFrameEncoder, LadderClampsTheFirstQualityAndTriesEveryStep) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const QImage img = noise(400, 300);
    const struct {
        double initial;
        double first;
    } cases[] = {{0.95, 0.85}, {0.1, 0.25}, {nan, 0.25}, {-3, 0.25}, {0.62, 0.62}, {0.48, 0.48}, {0.85, 0.85}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.initial);
        std::vector<JpegAttempt> attempts;
        // A cap of one byte is never met: every step is tried, a repeated 0.48 included.
        EXPECT_FALSE(WindowFrameEncoder::encodeJPEG(img, c.initial, 1, &attempts));
        // An initial 0.48 is tried twice in a row, so the number of attempts is five whatever the
        // start.
        EXPECT_EQ(qualities(attempts), (std::vector<double>{c.first, 0.48, 0.34, 0.22, 0.35}));
        ASSERT_EQ(attempts.size(), 5u);
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(QSize(attempts[i].width, attempts[i].height), QSize(400, 300));
        // 65 percent of each side: 400 becomes 260 and 300 becomes 195.
        EXPECT_EQ(QSize(attempts[4].width, attempts[4].height), QSize(260, 195));
        for (const auto &a : attempts) EXPECT_GT(a.bytes, 0);
    }
}

// The cap is inclusive: a cap of exactly the 0.62 size takes one attempt, and one byte less moves
// on to 0.48.
TEST(WindowFrameEncoder, FirstEncodingWithinTheCapWins) {
    const QImage img = noise(400, 300);
    const qint64 at62 = WindowFrameEncoder::jpegData(img, 0.62)->size();
    const qint64 at48 = WindowFrameEncoder::jpegData(img, 0.48)->size();
    const qint64 at22 = WindowFrameEncoder::jpegData(img, 0.22)->size();
    // Needed for the second case: only if the 0.48 encoding is smaller does it fit a cap one byte
    // below the 0.62 size.
    ASSERT_GT(at62, at48);
    const struct {
        qint64 cap;
        size_t attempts;
    } cases[] = {{at62, 1}, {at62 - 1, 2}, {at48, 2}, {at22, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cap);
        std::vector<JpegAttempt> attempts;
        const auto jpeg = WindowFrameEncoder::encodeJPEG(img, 0.62, c.cap, &attempts);
        ASSERT_TRUE(jpeg);
        EXPECT_EQ(attempts.size(), c.attempts);
        EXPECT_LE(jpeg->size(), c.cap);
        // The last attempt recorded is the one returned, and encoding the same image at that
        // quality again gives the same bytes.
        EXPECT_EQ(*jpeg, WindowFrameEncoder::jpegData(img, attempts.back().quality));
    }
}

TEST(WindowFrameEncoder, ShrinksToSixtyFivePercentLastAndGivesUpAfterThat) {
    const QImage img = noise(1000, 600);
    const qint64 full22 = WindowFrameEncoder::jpegData(img, 0.22)->size();
    const qint64 shrunk35 = WindowFrameEncoder::jpegData(WindowFrameEncoder::resize(img, 650, 390), 0.35)->size();
    // The cap used below is the size of the shrunken copy. Were the full image at 0.22 no larger,
    // the ladder would stop there and never shrink.
    ASSERT_LT(shrunk35, full22);

    std::vector<JpegAttempt> attempts;
    const auto jpeg = WindowFrameEncoder::encodeJPEG(img, 0.62, shrunk35, &attempts);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpegSize(*jpeg), QSize(650, 390));
    EXPECT_EQ(attempts.size(), 5u);
    // There is no sixth step, so one byte less yields nothing at all.
    EXPECT_FALSE(WindowFrameEncoder::encodeJPEG(img, 0.62, shrunk35 - 1));

    // Small sides are raised to 160 each, the aspect ratio not kept.
    attempts.clear();
    // 65 percent would be 130 by 65. Both are below the minimum, so a 2:1 picture ends up square.
    EXPECT_FALSE(WindowFrameEncoder::encodeJPEG(noise(200, 100), 0.62, 1, &attempts));
    ASSERT_EQ(attempts.size(), 5u);
    EXPECT_EQ(QSize(attempts[4].width, attempts[4].height), QSize(160, 160));
}

// Such a cap is turned down before any encoding, as the empty list of attempts shows. That differs
// from a cap of 1, which costs all five attempts.
TEST(WindowFrameEncoder, NothingFitsACapOfZeroOrLess) {
    const QImage img = noise(64, 64);
    for (qint64 cap : {qint64(0), qint64(-1), std::numeric_limits<qint64>::min()}) {
        std::vector<JpegAttempt> attempts;
        EXPECT_FALSE(WindowFrameEncoder::encodeJPEG(img, 0.62, cap, &attempts));
        EXPECT_TRUE(attempts.empty());
    }
    // A null image fails however generous the cap is.
    EXPECT_FALSE(WindowFrameEncoder::encodeJPEG(QImage(), 0.62, 1'000'000));
}

// The capture's BGRA bytes go to the encoder as they are: colours keep their channels,
// and padded rows are read by their stride.
TEST(WindowFrameEncoder, EncodesBgraBytesWithTheirColoursAndStride) {
    // A row holds 256 bytes of pixels and 48 of padding, 304 in all. Reading it as 256 would slant
    // the picture and let the filler in.
    const int w = 64, h = 32, stride = w * 4 + 48;
    std::vector<uchar> bytes(size_t(stride) * h, 0x55);  // the padding must never show
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto *px = reinterpret_cast<quint32 *>(bytes.data() + size_t(y) * stride) + x;
            *px = x < w / 2 ? 0xffff0000u : 0xff0000ffu;  // red left, blue right
        }
    // Wraps the buffer without copying it, so the stride of 304 reaches the encoder. The copy in
    // the loop below has its own rows, which covers the unpadded case.
    const QImage padded(bytes.data(), w, h, stride, QImage::Format_ARGB32);
    for (const QImage &img : {padded, padded.copy()}) {
        const auto jpeg = WindowFrameEncoder::jpegData(img, 0.85);
        ASSERT_TRUE(jpeg);
        ASSERT_EQ(jpegSize(*jpeg), QSize(w, h));
        const auto rgb = decodeRgb(*jpeg, QSize(w, h));
        auto at = [&](int x, int y, int c) { return int(rgb[(size_t(y) * w + x) * 3 + c]); };
        // JPEG is lossy, so the limits are loose, and the points lie well away from the colour
        // edge at x = 32. With red and blue swapped, all four checks would fail.
        EXPECT_GT(at(8, 16, 0), 200);
        EXPECT_LT(at(8, 16, 2), 60);
        EXPECT_LT(at(56, 16, 0), 60);
        EXPECT_GT(at(56, 16, 2), 200);
    }
}

TEST(WindowFrameEncoder, FingerprintSeesEveryPixelAndTheSize) {
    const QImage a = noise(1920, 1440);
    const QImage same = noise(1920, 1440);
    // Two separate buffers, so equal fingerprints can only come from equal content and not from
    // shared memory.
    ASSERT_NE(a.constBits(), same.constBits());
    EXPECT_EQ(WindowFrameEncoder::fingerprint(a), WindowFrameEncoder::fingerprint(same));

    // One channel of one pixel, anywhere: a typed character is a handful of such pixels.
    const QPoint spots[] = {{0, 0}, {1, 0}, {1919, 0}, {977, 611}, {5, 1439}, {1919, 1439}};
    for (const QPoint p : spots) {
        SCOPED_TRACE(testing::Message() << p.x() << "," << p.y());
        QImage changed = a.copy();
        auto *px = reinterpret_cast<quint32 *>(changed.scanLine(p.y())) + p.x();
        *px ^= 0x00000100u;
        EXPECT_NE(WindowFrameEncoder::fingerprint(changed), WindowFrameEncoder::fingerprint(a));
    }

    // The same bytes in another shape differ.
    const QImage wide = noise(100, 50, 3);
    QImage tall(50, 100, QImage::Format_ARGB32);
    // Both shapes take 20,000 bytes (100 x 4 x 50 and 50 x 4 x 100) and neither has padding, so
    // one copy fills the other exactly. Only the dimensions can tell them apart.
    std::memcpy(tall.bits(), wide.constBits(), size_t(wide.sizeInBytes()));
    EXPECT_NE(WindowFrameEncoder::fingerprint(wide), WindowFrameEncoder::fingerprint(tall));

    // Padding between rows is not part of the picture.
    const int stride = 100 * 4 + 16;
    std::vector<uchar> bytes(size_t(stride) * 50, 0xAB);
    // Copies the 400 pixel bytes of each row and leaves the 16 after them at the filler value.
    for (int y = 0; y < 50; ++y) std::memcpy(bytes.data() + size_t(y) * stride, wide.constScanLine(y), 400);
    const QImage padded(bytes.data(), 100, 50, stride, QImage::Format_ARGB32);
    EXPECT_EQ(WindowFrameEncoder::fingerprint(padded), WindowFrameEncoder::fingerprint(wide));
    // The image still reads from this buffer, so the change reaches it. Index 400 is the first
    // byte after the pixels of row 0.
    bytes[400] = 0x01;  // padding only
    EXPECT_EQ(WindowFrameEncoder::fingerprint(padded), WindowFrameEncoder::fingerprint(wide));

    // Zero is the value for a null image.
    EXPECT_EQ(WindowFrameEncoder::fingerprint(QImage()), 0u);
}

TEST(WindowFrameEncoder, StreamSampleIsFingerprintedEncodedAndWrittenAsBase64) {
    const QImage img = noise(640, 480);
    const auto sample = WindowFrameEncoder::encodeStreamSample(img, 0.62, 420'000);
    EXPECT_EQ(sample.fingerprint, WindowFrameEncoder::fingerprint(img));
    EXPECT_FALSE(sample.unchanged);
    ASSERT_TRUE(sample.base64);
    const QByteArray jpeg = QByteArray::fromBase64(*sample.base64, QByteArray::AbortOnBase64DecodingErrors);
    EXPECT_EQ(jpeg, WindowFrameEncoder::encodeJPEG(img, 0.62, 420'000));
    EXPECT_EQ(sample.jpegBytes, jpeg.size());
    EXPECT_EQ(QSize(sample.width, sample.height), QSize(640, 480));
    EXPECT_EQ(sample.encodes, 1);
    // The text is one unbroken line.
    EXPECT_FALSE(sample.base64->contains('\n'));

    // Given the fingerprint of the previous sample, an equal picture is reported as unchanged and
    // never encoded.
    const auto again = WindowFrameEncoder::encodeStreamSample(img, 0.62, 420'000, sample.fingerprint);
    EXPECT_TRUE(again.unchanged);
    EXPECT_FALSE(again.base64);
    EXPECT_EQ(again.encodes, 0);

    // Only the shrunken copy fits: its size is reported, after all five encodes.
    const qint64 shrunk = WindowFrameEncoder::jpegData(WindowFrameEncoder::resize(img, 416, 312), 0.35)->size();
    // Any other fingerprint counts as a changed picture, so adding one is enough to make the
    // encoder run.
    const auto small = WindowFrameEncoder::encodeStreamSample(img, 0.62, shrunk, sample.fingerprint + 1);
    ASSERT_TRUE(small.base64);
    EXPECT_EQ(QSize(small.width, small.height), QSize(416, 312));
    EXPECT_EQ(small.encodes, 5);

    // Nothing fits ten bytes. There is no text, just as for an unchanged picture, so a caller has
    // to look at the unchanged flag to tell the two apart.
    const auto none = WindowFrameEncoder::encodeStreamSample(img, 0.62, 10);
    EXPECT_FALSE(none.unchanged);
    EXPECT_FALSE(none.base64);
    EXPECT_EQ(none.encodes, 5);
}

TEST(WindowFrameEncoder, AppIconsTryThreePngSizesThenASmallJpeg) {
    // Noise barely compresses, so each size's PNG is about its raw size: 56 px ~12.5 kB,
    // 44 px ~7.8 kB, 36 px ~5.2 kB; the 44-pixel JPEG is far smaller.
    const QImage icon = noise(128, 128, 11);
    // The PNG sides are tried in the order requested, 44, 36. With 56 requested, a cap of 10,000
    // rejects about 12.5 kB and takes 44; a cap of 4,000 rejects all three and falls to the JPEG.
    // A requested size of zero or less still gives an icon, 44 or 36 pixels wide depending on the
    // cap.
    const struct {
        int size;
        qint64 cap;
        const char *format;
        int side;
    } cases[] = {
        {56, 20'000, "png", 56}, {56, 10'000, "png", 44}, {56, 6'000, "png", 36},
        {56, 4'000, "jpeg", 44}, {0, 20'000, "png", 44},  {-5, 6'000, "png", 36},
        {56, 50, nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " within " << c.cap);
        const auto text = WindowFrameEncoder::encodeAppIcon(icon, c.size, c.cap);
        if (!c.format) {
            EXPECT_FALSE(text);
            continue;
        }
        ASSERT_TRUE(text);
        // Invalid base64 decodes to an empty array here, so it would fail the signature checks
        // below.
        const QByteArray bytes = QByteArray::fromBase64(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        EXPECT_LE(bytes.size(), c.cap);
        if (QByteArrayView(c.format) == "png") {
            EXPECT_TRUE(bytes.startsWith("\x89PNG"));
            const QImage back = QImage::fromData(bytes, "PNG");
            EXPECT_EQ(back.size(), QSize(c.side, c.side));
        } else {
            // The two bytes that open every JPEG stream.
            EXPECT_TRUE(bytes.startsWith("\xff\xd8"));
            EXPECT_EQ(jpegSize(bytes), QSize(c.side, c.side));
        }
    }
    EXPECT_FALSE(WindowFrameEncoder::encodeAppIcon(QImage(), 56, 6'000));
}
