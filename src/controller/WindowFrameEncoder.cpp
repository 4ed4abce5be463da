#include "controller/WindowFrameEncoder.h"

#include "base/Json.h"
#include "base/Text.h"

#include <QBuffer>
#include <QColorSpace>
#include <QPainter>

#include <turbojpeg.h>
#include <xxhash.h>
#if defined(__x86_64__) && __has_include(<xxh_x86dispatch.h>)
// The library picks the widest vector unit of this processor at run time.
#include <xxh_x86dispatch.h>
#endif

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_set>

namespace kd {

namespace {

constexpr double kLadder[] = {0.48, 0.34, 0.22};
constexpr double kLeastFirstQuality = 0.25;
constexpr double kMostFirstQuality = 0.85;
constexpr double kShrink = 0.65;
constexpr int kLeastShrunkSide = 160;
constexpr double kShrunkQuality = 0.35;
constexpr int kIconFallbackSide = 44;
constexpr double kIconFallbackQuality = 0.72;

// TurboJPEG's 1...100 from a 0...1 quality, clamped before the conversion.
int tjQuality(double quality) {
    if (std::isnan(quality)) quality = 0;
    return std::clamp(int(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0)), 1, 100);
}

// One compressor per thread, kept for the thread's life: the stream encodes every frame on
// the same worker, and a compressor costs an allocation of its own tables.
struct Compressor {
    tjhandle handle = tjInitCompress();
    unsigned char *buffer = nullptr;  // grown by TurboJPEG as needed, reused between frames
    unsigned long capacity = 0;  // bytes the buffer is known to hold
    ~Compressor() {
        if (buffer) tjFree(buffer);
        if (handle) tjDestroy(handle);
    }
};

Compressor &compressor() {
    thread_local Compressor c;
    return c;
}

// TurboJPEG's pixel format for the image's bytes as they lie in memory; -1 when it has
// none and the image must be converted first.
int pixelFormatOf(QImage::Format f) {
    switch (f) {
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB32:
        // 0xAARRGGBB words: B, G, R, A in memory on a little-endian machine.
        return Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? TJPF_BGRA : TJPF_ARGB;
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBX8888:
        return TJPF_RGBA;
    case QImage::Format_RGB888:
        return TJPF_RGB;
    case QImage::Format_BGR888:
        return TJPF_BGR;
    case QImage::Format_Grayscale8:
        return TJPF_GRAY;
    default:
        return -1;
    }
}

// A 0...1 quality as the ladder uses it: NaN reads as the lowest first quality.
double firstQuality(double q) {
    if (std::isnan(q)) return kLeastFirstQuality;
    return std::clamp(q, kLeastFirstQuality, kMostFirstQuality);
}

// 65 % of a side, truncated, at least 160 pixels; computed in double so that no side
// overflows, and clamped before it becomes an int.
int shrunkSide(int side) {
    const double s = std::floor(double(side) * kShrink);
    return int(std::clamp(s, double(kLeastShrunkSide), double(std::numeric_limits<int>::max())));
}

std::optional<QByteArray> png(const QImage &image) {
    QByteArray out;
    QBuffer buffer(&out);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
    return out;
}

// The icon drawn into a transparent square of `side` pixels with smooth scaling; null for
// a side of 0 or less or an icon without pixels.
QImage rasterizeIcon(const QImage &icon, int side) {
    if (side <= 0 || icon.isNull()) return {};
    QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) return {};
    canvas.fill(Qt::transparent);
    const QImage source = icon.colorSpace().isValid() && icon.colorSpace() != QColorSpace::SRgb
                              ? icon.convertedToColorSpace(QColorSpace::SRgb)
                              : icon;
    QPainter p(&canvas);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(QRect(0, 0, side, side), source);
    p.end();
    return canvas;
}

// Keys of applications compare as the user reads them.
struct CanonicalHash {
    size_t operator()(const QString &s) const { return text::canonicalHash(s); }
};
struct CanonicalEqual {
    bool operator()(const QString &a, const QString &b) const { return text::canonicalEquals(a, b); }
};

QString appKey(const MacWindowInfo &row) {
    const QString id = text::trimmed(row.bundleId);
    return id.isEmpty() ? row.appName : id;
}

constexpr qint64 kTooLarge = std::numeric_limits<qint64>::max();

qint64 saturatingAdd(qint64 a, qint64 b) { return a > kTooLarge - b ? kTooLarge : a + b; }

qint64 rowBytes(const MacWindowInfo &row) {
    try {
        return json::serialize(row).size();
    } catch (const EncodeError &) {
        return kTooLarge;
    }
}

// The frame's size kept up to date as rows lose parts: a compact JSON array is its
// elements joined by commas inside the frame's skeleton, so each row is written once per
// change instead of the whole frame per step.
class FrameSize {
public:
    FrameSize(const std::vector<MacWindowInfo> &rows, qint64 atMs)
        : skeleton_(WindowFrameEncoder::encodedBytes({}, atMs)) {
        sizes_.reserve(rows.size());
        for (const auto &r : rows) sizes_.push_back(rowBytes(r));
    }
    void update(size_t i, const MacWindowInfo &row) { sizes_[i] = rowBytes(row); }
    void dropLast() { sizes_.pop_back(); }
    qint64 total() const {
        qint64 t = skeleton_;
        for (qint64 s : sizes_) t = saturatingAdd(t, s);
        return saturatingAdd(t, sizes_.empty() ? 0 : qint64(sizes_.size()) - 1);
    }

private:
    qint64 skeleton_;
    std::vector<qint64> sizes_;
};

}  // namespace

std::optional<QByteArray> WindowFrameEncoder::jpegData(const QImage &image, double quality) {
    if (image.isNull()) return std::nullopt;
    const int format = pixelFormatOf(image.format());
    if (format < 0) return jpegData(image.convertToFormat(QImage::Format_ARGB32), quality);
    Compressor &c = compressor();
    if (!c.handle) return std::nullopt;
    unsigned long size = c.capacity;
    const int rc = tjCompress2(c.handle, image.constBits(), image.width(), int(image.bytesPerLine()), image.height(),
                               format, &c.buffer, &size, format == TJPF_GRAY ? TJSAMP_GRAY : TJSAMP_420,
                               tjQuality(quality), 0);
    if (rc != 0 || !c.buffer || size == 0) {
        // After a failure nothing is known of the buffer: start the next encode afresh.
        if (c.buffer) tjFree(c.buffer);
        c.buffer = nullptr;
        c.capacity = 0;
        return std::nullopt;
    }
    // The buffer, perhaps grown by TurboJPEG, holds at least this JPEG.
    c.capacity = size;
    return QByteArray(reinterpret_cast<const char *>(c.buffer), qsizetype(size));
}

QImage WindowFrameEncoder::resize(const QImage &image, int width, int height) {
    if (image.isNull() || width <= 0 || height <= 0) return {};
    return image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::optional<QByteArray> WindowFrameEncoder::encodeJPEG(const QImage &image, double initialQuality, qint64 maxBytes,
                                                         std::vector<JpegAttempt> *attempts) {
    if (maxBytes <= 0 || image.isNull()) return std::nullopt;
    auto attempt = [&](const QImage &img, double quality) -> std::optional<QByteArray> {
        auto jpeg = jpegData(img, quality);
        if (attempts) attempts->push_back({quality, img.width(), img.height(), jpeg ? qint64(jpeg->size()) : 0});
        if (jpeg && jpeg->size() <= maxBytes) return jpeg;
        return std::nullopt;
    };
    if (auto j = attempt(image, firstQuality(initialQuality))) return j;
    for (double q : kLadder)
        if (auto j = attempt(image, q)) return j;
    const QImage shrunk = resize(image, shrunkSide(image.width()), shrunkSide(image.height()));
    if (shrunk.isNull()) return std::nullopt;
    return attempt(shrunk, kShrunkQuality);
}

std::optional<QString> WindowFrameEncoder::encodeAppIcon(const QImage &icon, int size, qint64 maxBytes) {
    for (int side : {size, 44, 36}) {
        if (side <= 0) continue;
        const QImage drawn = rasterizeIcon(icon, side);
        if (drawn.isNull()) continue;
        if (auto bytes = png(drawn); bytes && bytes->size() <= maxBytes) return QString::fromLatin1(bytes->toBase64());
    }
    const QImage drawn = rasterizeIcon(icon, kIconFallbackSide);
    if (drawn.isNull()) return std::nullopt;
    if (auto bytes = jpegData(drawn, kIconFallbackQuality); bytes && bytes->size() <= maxBytes)
        return QString::fromLatin1(bytes->toBase64());
    return std::nullopt;
}

quint64 WindowFrameEncoder::fingerprint(const QImage &image) {
    if (image.isNull()) return 0;
    const auto width = quint64(image.width());
    const auto height = quint64(image.height());
    const qsizetype rowBytes = (qsizetype(image.width()) * image.depth() + 7) / 8;
    quint64 hash;
    if (image.bytesPerLine() == rowBytes) {
        hash = XXH3_64bits(image.constBits(), size_t(image.sizeInBytes()));
    } else {
        // Rows with padding: hash only the pixels, as if the rows lay back to back.
        std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), &XXH3_freeState);
        if (!state || XXH3_64bits_reset(state.get()) != XXH_OK) return height ^ (width << 32);
        for (int y = 0; y < image.height(); ++y) XXH3_64bits_update(state.get(), image.constScanLine(y), size_t(rowBytes));
        hash = XXH3_64bits_digest(state.get());
    }
    return hash ^ (width * 31) ^ height;
}

EncodedStreamSample WindowFrameEncoder::encodeStreamSample(const QImage &image, double quality, qint64 maxBytes,
                                                           std::optional<quint64> unchangedFrom) {
    EncodedStreamSample out;
    out.fingerprint = fingerprint(image);
    if (unchangedFrom && *unchangedFrom == out.fingerprint) {
        out.unchanged = true;
        return out;
    }
    std::vector<JpegAttempt> attempts;
    attempts.reserve(5);
    const auto jpeg = encodeJPEG(image, quality, maxBytes, &attempts);
    out.encodes = int(attempts.size());
    if (!jpeg) return out;
    out.jpegBytes = jpeg->size();
    out.width = attempts.back().width;
    out.height = attempts.back().height;
    out.base64 = jpeg->toBase64();
    return out;
}

std::vector<MacWindowInfo> WindowFrameEncoder::deduplicateAppIcons(std::vector<MacWindowInfo> rows,
                                                                   qint64 maxTotalIconBytes) {
    std::unordered_set<QString, CanonicalHash, CanonicalEqual> keys;
    qint64 total = 0;
    for (auto &row : rows) {
        if (!row.appIcon) continue;
        if (row.appIcon->isEmpty()) {
            row.appIcon.reset();
            continue;
        }
        const QString key = appKey(row);
        if (keys.count(key)) {
            row.appIcon.reset();
            continue;
        }
        const qint64 bytes = row.appIcon->toUtf8().size();
        if (bytes > maxTotalIconBytes - total) {
            row.appIcon.reset();  // the key stays free: a later, smaller icon may still fit
            continue;
        }
        total += bytes;
        keys.insert(key);
    }
    return rows;
}

qint64 WindowFrameEncoder::encodedBytes(const std::vector<MacWindowInfo> &rows, qint64 atMs) {
    WindowServerFrame frame;
    frame.type = QStringLiteral("windows");
    frame.windows = rows;
    frame.atMs = atMs;
    try {
        return json::serialize(frame).size();
    } catch (const EncodeError &) {
        return kTooLarge;
    }
}

std::vector<MacWindowInfo> WindowFrameEncoder::fitWindowsListFrame(std::vector<MacWindowInfo> rows, qint64 atMs,
                                                                   qint64 maxFrameBytes) {
    rows = deduplicateAppIcons(std::move(rows), kTotalIconBytes);
    for (auto &row : rows)
        if (row.title.size() > kLongestTitle) row.title = text::graphemePrefix(row.title, kLongestTitle);

    FrameSize size(rows, atMs);
    if (size.total() <= maxFrameBytes) return rows;
    for (size_t i = rows.size(); i-- > 0;) {
        if (!rows[i].thumbnail) continue;
        rows[i].thumbnail.reset();
        size.update(i, rows[i]);
        if (size.total() <= maxFrameBytes) return rows;
    }
    for (size_t i = rows.size(); i-- > 0;) {
        if (!rows[i].appIcon) continue;
        rows[i].appIcon.reset();
        size.update(i, rows[i]);
        if (size.total() <= maxFrameBytes) return rows;
    }
    while (rows.size() > 1) {
        if (size.total() <= maxFrameBytes) return rows;
        rows.pop_back();
        size.dropLast();
    }
    return rows;
}

}  // namespace kd
