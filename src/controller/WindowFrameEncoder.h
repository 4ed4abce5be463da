#pragma once
// Turns what the hub shows the phone into bytes under a budget: stream frames and
// thumbnails as JPEG (lower qualities first, a smaller copy last), application icons as
// small PNG or JPEG Base64 text, fingerprints that tell an unchanged frame, and the fitting
// of the window list into its one "windows" frame.
//
// Images are QImage::Format_ARGB32 (BGRA bytes in memory), as the capture delivers them;
// other formats are accepted and converted first. Nothing here keeps state, so every
// function may run on any thread; a stream sample's fingerprint and smaller copy may be
// made on Qt's global thread pool meanwhile.

#include "windows/WindowServerFrame.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace kd {

// One JPEG encode that a ladder made: its quality (0...1), its pixel size and its byte
// count (0 when the encode failed).
struct JpegAttempt {
    double quality = 0;
    int width = 0;
    int height = 0;
    qint64 bytes = 0;

    bool operator==(const JpegAttempt &) const = default;
};

// Where a stream's JPEG ladder settled for its last frame, kept by the stream for its next
// one, which most often looks alike and settles there too.
struct JpegLadderHint {
    // 0 the first quality, 1 to 3 the qualities 0.48, 0.34 and 0.22, 4 the smaller copy;
    // none before the stream's first frame.
    std::optional<int> step;

    bool operator==(const JpegLadderHint &) const = default;
};

// One captured stream image, ready to go out: what the stream does with every sample
// before it decides on the main thread whether to send it.
struct EncodedStreamSample {
    quint64 fingerprint = 0;
    // Set when `fingerprint` equals the value the caller called unchanged: then nothing was
    // encoded, and a caller that must send anyway (an input echo is pending) encodes again
    // without that value.
    bool unchanged = false;
    // The JPEG as standard Base64 text (padded, no line breaks); absent when unchanged or
    // when no attempt fitted the cap.
    std::optional<QByteArray> base64;
    qint64 jpegBytes = 0;  // size of the JPEG before Base64
    int width = 0;         // of the JPEG, which is smaller than the image after a shrink
    int height = 0;
    int encodes = 0;  // JPEG encodes the ladder ran
    JpegLadderHint ladder;  // for the stream's next image
};

class WindowFrameEncoder {
public:
    WindowFrameEncoder() = delete;

    // Budgets and sizes of the hub's callers.
    static constexpr qint64 kStreamFrameMaxBytes = 420'000;
    static constexpr qint64 kThumbnailMaxBytes = 48'000;
    static constexpr double kThumbnailQuality = 0.48;
    static constexpr int kAppIconSize = 56;
    static constexpr qint64 kAppIconMaxBytes = 6'000;
    static constexpr qint64 kTotalIconBytes = 120'000;
    static constexpr qint64 kWindowsFrameMaxBytes = 650'000;
    static constexpr qsizetype kLongestTitle = 200;  // user-perceived characters

    // JPEG bytes of at most `maxBytes`, or none: the first that fits of the ladder
    // clamp(initialQuality, 0.25, 0.85) (NaN as 0.25), 0.48, 0.34 and 0.22 (a repeated
    // quality is tried again), and last a copy of 65 % of each side (truncated, at least 160
    // pixels) at 0.35. Every encode is appended to `attempts` when given.
    //
    // With a `hint`, the stream's images find that same result with fewer encodes: the step
    // the last image settled on is tried, after the one before it (the step of the least
    // quality before it), which must miss the cap by more than a quarter; the steps before
    // that are then taken not to fit either, as a JPEG of one image does not grow as its
    // quality falls. A nearer miss, sizes seen to break that rule or a failed encode take the
    // whole ladder. The hint is then set to where this image settled.
    static std::optional<QByteArray> encodeJPEG(const QImage &image, double initialQuality, qint64 maxBytes,
                                                std::vector<JpegAttempt> *attempts = nullptr,
                                                JpegLadderHint *hint = nullptr);

    // One plain JPEG encode at `quality` (0...1), straight from the image's bytes.
    static std::optional<QByteArray> jpegData(const QImage &image, double quality);

    // The image stretched to width x height (aspect ratio not kept); null when either side
    // is not positive.
    static QImage resize(const QImage &image, int width, int height);

    // The icon as Base64 text of at most `maxBytes`: a square PNG at `size`, 44 and 36
    // pixels (the first that fits), else a 44-pixel JPEG at quality 0.72, else none.
    static std::optional<QString> encodeAppIcon(const QImage &icon, int size, qint64 maxBytes);

    // Equal images give equal values, and a change of one pixel anywhere changes it: the
    // top 16 bits sign 1,024 pixels spread over the image (with its size), the other 48 are
    // XXH3-64 over every pixel byte, XORed with width x 31 and with height. A null image
    // answers 0.
    static quint64 fingerprint(const QImage &image);

    // Everything one stream sample costs before it is sent: the fingerprint and, unless it
    // equals `unchangedFrom`, the JPEG ladder within `maxBytes` (from `ladder`, the stream's
    // hint; the sample carries the next one) and its Base64 text. An image whose signature
    // differs from `unchangedFrom`'s has surely changed: it is encoded at once while another
    // thread takes its fingerprint. Safe on a worker thread.
    static EncodedStreamSample encodeStreamSample(const QImage &image, double quality,
                                                  qint64 maxBytes = kStreamFrameMaxBytes,
                                                  std::optional<quint64> unchangedFrom = std::nullopt,
                                                  JpegLadderHint ladder = {});

    // Keeps each application's icon on its first row only (the key is the trimmed bundle
    // id, or the application name when that is blank), within `maxTotalIconBytes` of icon
    // text in all; empty icons are removed.
    static std::vector<MacWindowInfo> deduplicateAppIcons(std::vector<MacWindowInfo> rows, qint64 maxTotalIconBytes);

    // The rows that fit one "windows" frame of at most `maxFrameBytes`: icons de-duplicated
    // and titles cut to 200 characters always; then, while over budget, thumbnails and then
    // icons removed from the last row towards the first, then rows from the end. One row
    // is always left (none when there were none).
    static std::vector<MacWindowInfo> fitWindowsListFrame(std::vector<MacWindowInfo> rows, qint64 atMs,
                                                          qint64 maxFrameBytes);

    // The byte length of the "windows" frame carrying `rows` at `atMs`, written by the same
    // codec that sends it; the largest value when it cannot be written.
    static qint64 encodedBytes(const std::vector<MacWindowInfo> &rows, qint64 atMs);
};

}  // namespace kd
