#include "controller/WindowFrameEncoder.h"

#include "base/Json.h"
#include "base/Text.h"

#include <QBuffer>
#include <QColorSpace>
#include <QPainter>
#include <QThreadPool>

#include <openssl/evp.h>

#include <turbojpeg.h>
#include <xxhash.h>
#if defined(__x86_64__) && __has_include(<xxh_x86dispatch.h>)
// The library picks the widest vector unit of this processor at run time.
#include <xxh_x86dispatch.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <latch>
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
// The ladder's steps: the first quality, the three of kLadder, then the smaller copy.
constexpr int kSteps = 5;
constexpr int kShrunkStep = kSteps - 1;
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

// Encodes the image (in a format TurboJPEG reads as it is) into this thread's compressor
// buffer; the bytes stay valid until the thread's next encode.
std::optional<QByteArrayView> compress(const QImage &image, int format, int quality) {
    Compressor &c = compressor();
    if (!c.handle) return std::nullopt;
    unsigned long size = c.capacity;
    const int rc = tjCompress2(c.handle, image.constBits(), image.width(), int(image.bytesPerLine()), image.height(),
                               format, &c.buffer, &size, format == TJPF_GRAY ? TJSAMP_GRAY : TJSAMP_420, quality, 0);
    if (rc != 0 || !c.buffer || size == 0) {
        // After a failure nothing is known of the buffer: start the next encode afresh.
        if (c.buffer) tjFree(c.buffer);
        c.buffer = nullptr;
        c.capacity = 0;
        return std::nullopt;
    }
    // The buffer, perhaps grown by TurboJPEG, holds at least this JPEG.
    c.capacity = size;
    return QByteArrayView(reinterpret_cast<const char *>(c.buffer), qsizetype(size));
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

// The image in a pixel format TurboJPEG reads as it is.
QImage encodable(const QImage &image) {
    return pixelFormatOf(image.format()) < 0 ? image.convertToFormat(QImage::Format_ARGB32) : image;
}

// Work started on Qt's global pool while this thread does something else. Whichever of
// the two gets to it first runs it, so waiting for it never takes longer than the work.
template <class T>
class Background {
public:
    explicit Background(std::function<T()> work) : state_(std::make_shared<State>(std::move(work))) {
        QThreadPool::globalInstance()->start([state = state_] {
            if (state->claimed.exchange(true)) return;
            state->value = state->work();
            state->done.count_down();
        });
    }
    // Work nobody took and the pool has not begun is not done at all.
    ~Background() { state_->claimed.exchange(true); }
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;

    // Once only.
    T take() {
        if (!state_->claimed.exchange(true)) return state_->work();
        state_->done.wait();
        return std::move(state_->value);
    }

private:
    struct State {
        explicit State(std::function<T()> w) : work(std::move(w)) {}
        const std::function<T()> work;
        std::atomic<bool> claimed = false;
        T value{};
        std::latch done{1};
    };
    std::shared_ptr<State> state_;
};

// One image's quality ladder. A step is encoded when it is asked for, into this thread's
// compressor buffer, so the bytes kept are those of the last encode; the sizes of the
// full-size encodes are remembered for the check that they fall with the quality.
class Ladder {
public:
    Ladder(const QImage &image, double initialQuality, qint64 maxBytes, std::vector<JpegAttempt> *attempts)
        : original_(image), image_(encodable(image)), maxBytes_(maxBytes), attempts_(attempts) {
        qualities_[0] = firstQuality(initialQuality);
        for (size_t i = 0; i < std::size(kLadder); ++i) qualities_[i + 1] = kLadder[i];
        qualities_[kShrunkStep] = kShrunkQuality;
    }

    int quality(int step) const { return tjQuality(qualities_[size_t(step)]); }

    // Starts making the smaller copy on another thread, for a ladder that will need it.
    void prepareShrunk() {
        if (shrunkMade_ || pendingShrunk_) return;
        pendingShrunk_.emplace([image = original_] { return shrunkCopy(image); });
    }

    // Encodes the step; true when its JPEG fits the cap.
    bool fits(int step) {
        const QImage *img = &image_;
        if (step == kShrunkStep) {
            if (!shrunkMade_) {
                shrunk_ = pendingShrunk_ ? pendingShrunk_->take() : shrunkCopy(original_);
                pendingShrunk_.reset();
                shrunkMade_ = true;
            }
            if (shrunk_.isNull()) {
                failed_ = true;
                return false;
            }
            img = &shrunk_;
        }
        last_ = compress(*img, pixelFormatOf(img->format()), quality(step));
        lastSize_ = img->size();
        const qint64 bytes = last_ ? qint64(last_->size()) : 0;
        if (attempts_) attempts_->push_back({qualities_[size_t(step)], img->width(), img->height(), bytes});
        if (!last_) {
            failed_ = true;
            return false;
        }
        if (step != kShrunkStep) seen_.push_back({quality(step), bytes});
        return bytes <= maxBytes_;
    }

    // The first step from `step` on that fits.
    std::optional<int> firstFitFrom(int step) {
        for (; step < kSteps; ++step)
            if (fits(step)) return step;
        return std::nullopt;
    }

    // The last encode missed the cap by so much that no higher quality of the image can fit.
    bool farOverTheCap() const { return last_ && qint64(last_->size()) - maxBytes_ > maxBytes_ / 4; }

    // A full-size encode of a higher quality came out smaller than one of a lower quality.
    bool grewAsQualityFell() const {
        for (const Seen &a : seen_)
            for (const Seen &b : seen_)
                if (a.quality > b.quality && a.bytes < b.bytes) return true;
        return false;
    }
    bool anyFailed() const { return failed_; }

    // The last encode's bytes, valid until this thread encodes again, and its pixel size.
    const std::optional<QByteArrayView> &last() const { return last_; }
    QSize lastSize() const { return lastSize_; }

private:
    struct Seen {
        int quality;
        qint64 bytes;
    };
    static QImage shrunkCopy(const QImage &image) {
        return encodable(WindowFrameEncoder::resize(image, shrunkSide(image.width()), shrunkSide(image.height())));
    }

    const QImage &original_;
    const QImage image_;
    const qint64 maxBytes_;
    std::vector<JpegAttempt> *const attempts_;
    std::array<double, kSteps> qualities_{};
    QImage shrunk_;
    bool shrunkMade_ = false;
    std::optional<Background<QImage>> pendingShrunk_;
    std::vector<Seen> seen_;
    bool failed_ = false;
    std::optional<QByteArrayView> last_;
    QSize lastSize_;
};

// The ladder's result, the first step that fits, found from the step where the stream's
// last frame settled. Its predecessor of the least quality goes first and must not fit;
// then the steps from the remembered one on. The steps before it are judged by that one
// encode, on the rule that a JPEG of one image does not grow as its quality falls. The rule
// is not exact: for fine patterns a higher quality has come out up to about 7 % smaller
// than a lower one. So the predecessor must miss the cap by more than a quarter, and a
// frame that breaks the rule in what was seen, or whose encode failed, goes through the
// whole ladder instead: the result is always the ladder's own. The last encode holds it.
std::optional<int> settle(Ladder &ladder, std::optional<int> start) {
    if (!start || *start <= 0 || *start >= kSteps) return ladder.firstFitFrom(0);
    const int from = *start;
    int confirm = 0;
    for (int step = 1; step < from; ++step)
        if (ladder.quality(step) <= ladder.quality(confirm)) confirm = step;
    // Settled on the smaller copy: it is made meanwhile, as the frame most likely needs it.
    if (from == kShrunkStep) ladder.prepareShrunk();
    if (ladder.fits(confirm)) return confirm == 0 ? 0 : ladder.firstFitFrom(0);  // the frame got simpler
    if (!ladder.farOverTheCap()) return ladder.firstFitFrom(0);
    const std::optional<int> found = ladder.firstFitFrom(from);
    if (ladder.anyFailed() || ladder.grewAsQualityFell()) return ladder.firstFitFrom(0);
    return found;
}

std::optional<int> runLadder(Ladder &ladder, JpegLadderHint *hint) {
    const std::optional<int> step = settle(ladder, hint ? hint->step : std::nullopt);
    // A frame that fitted nowhere starts the next one at the last step.
    if (hint) hint->step = step.value_or(kShrunkStep);
    return step;
}

// Standard Base64 (padded, no line breaks) of the bytes.
QByteArray base64(QByteArrayView bytes) {
    if (bytes.size() > std::numeric_limits<int>::max() / 4 * 3) return bytes.toByteArray().toBase64();
    // The array's own terminator takes the encoder's closing NUL.
    QByteArray out(4 * ((bytes.size() + 2) / 3), Qt::Uninitialized);
    EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), reinterpret_cast<const unsigned char *>(bytes.data()),
                    int(bytes.size()));
    return out;
}

// --- fingerprints -------------------------------------------------------------------------

constexpr int kSignatureBits = 16;
constexpr quint64 kHashMask = (quint64(1) << (64 - kSignatureBits)) - 1;
constexpr int kSignaturePixels = 1024;

// XXH3-64 over every pixel byte, the rows taken back to back.
quint64 pixelHash(const QImage &image) {
    const qsizetype rowBytes = (qsizetype(image.width()) * image.depth() + 7) / 8;
    if (image.bytesPerLine() == rowBytes) return XXH3_64bits(image.constBits(), size_t(image.sizeInBytes()));
    // Rows with padding: hash only the pixels.
    std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), &XXH3_freeState);
    if (!state || XXH3_64bits_reset(state.get()) != XXH_OK) return 0;
    for (int y = 0; y < image.height(); ++y) XXH3_64bits_update(state.get(), image.constScanLine(y), size_t(rowBytes));
    return XXH3_64bits_digest(state.get());
}

// A few bits from pixels spread evenly over the image: two images whose signatures differ
// differ, so a frame can be known changed without reading all of it. Formats of less than
// a byte per pixel all sign alike.
quint64 signature(const QImage &image) {
    if (image.depth() % 8 != 0) return 0;
    const qsizetype pixelBytes = image.depth() / 8;
    const qint64 pixels = qint64(image.width()) * image.height();
    const qint64 taken = std::min<qint64>(pixels, kSignaturePixels);
    std::array<uchar, kSignaturePixels * 8 + 8> sample{};
    size_t at = 0;
    for (qint64 i = 0; i < taken; ++i) {
        const qint64 p = i * pixels / taken;
        const uchar *pixel = image.constScanLine(int(p / image.width())) + (p % image.width()) * pixelBytes;
        for (qsizetype b = 0; b < pixelBytes && at < sample.size(); ++b) sample[at++] = pixel[b];
    }
    const quint64 sizes[] = {quint64(image.width()), quint64(image.height())};
    return XXH3_64bits_withSeed(sample.data(), at, XXH3_64bits(sizes, sizeof sizes)) >> (64 - kSignatureBits);
}

quint64 composeFingerprint(quint64 signature, quint64 hash, const QImage &image) {
    const auto width = quint64(image.width());
    const auto height = quint64(image.height());
    return (signature << (64 - kSignatureBits)) | ((hash ^ (width * 31) ^ height) & kHashMask);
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
    const QImage img = encodable(image);
    const auto jpeg = compress(img, pixelFormatOf(img.format()), tjQuality(quality));
    if (!jpeg) return std::nullopt;
    return jpeg->toByteArray();
}

QImage WindowFrameEncoder::resize(const QImage &image, int width, int height) {
    if (image.isNull() || width <= 0 || height <= 0) return {};
    return image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::optional<QByteArray> WindowFrameEncoder::encodeJPEG(const QImage &image, double initialQuality, qint64 maxBytes,
                                                         std::vector<JpegAttempt> *attempts, JpegLadderHint *hint) {
    if (maxBytes <= 0 || image.isNull()) return std::nullopt;
    Ladder ladder(image, initialQuality, maxBytes, attempts);
    if (!runLadder(ladder, hint)) return std::nullopt;
    return ladder.last()->toByteArray();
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
    return composeFingerprint(signature(image), pixelHash(image), image);
}

EncodedStreamSample WindowFrameEncoder::encodeStreamSample(const QImage &image, double quality, qint64 maxBytes,
                                                           std::optional<quint64> unchangedFrom, JpegLadderHint ladderHint) {
    EncodedStreamSample out;
    out.ladder = ladderHint;
    if (image.isNull()) {
        out.unchanged = unchangedFrom == quint64(0);
        return out;
    }
    const quint64 sign = signature(image);
    std::optional<Background<quint64>> background;
    if (unchangedFrom && *unchangedFrom >> (64 - kSignatureBits) == sign) {
        // Perhaps unchanged: only the whole fingerprint tells, before anything is encoded.
        out.fingerprint = composeFingerprint(sign, pixelHash(image), image);
        if (out.fingerprint == *unchangedFrom) {
            out.unchanged = true;
            return out;
        }
    } else {
        // Surely changed (or nothing to compare with): the fingerprint is taken meanwhile.
        background.emplace([image] { return pixelHash(image); });
    }
    std::vector<JpegAttempt> attempts;
    attempts.reserve(kSteps);
    if (maxBytes > 0) {
        Ladder ladder(image, quality, maxBytes, &attempts);
        if (runLadder(ladder, &out.ladder)) {
            // Written straight from the encoder's buffer, without a copy of the JPEG.
            out.jpegBytes = ladder.last()->size();
            out.width = ladder.lastSize().width();
            out.height = ladder.lastSize().height();
            out.base64 = base64(*ladder.last());
        }
    }
    out.encodes = int(attempts.size());
    if (background) out.fingerprint = composeFingerprint(sign, background->take(), image);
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
