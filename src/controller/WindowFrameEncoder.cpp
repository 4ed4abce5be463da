#include "controller/WindowFrameEncoder.h"

namespace kd {

std::optional<QByteArray> WindowFrameEncoder::encodeJPEG(const QImage &, double, qint64, std::vector<JpegAttempt> *) {
    return std::nullopt;
}
std::optional<QByteArray> WindowFrameEncoder::jpegData(const QImage &, double) { return std::nullopt; }
QImage WindowFrameEncoder::resize(const QImage &, int, int) { return {}; }
std::optional<QString> WindowFrameEncoder::encodeAppIcon(const QImage &, int, qint64) { return std::nullopt; }
quint64 WindowFrameEncoder::fingerprint(const QImage &) { return 0; }
EncodedStreamSample WindowFrameEncoder::encodeStreamSample(const QImage &, double, qint64, std::optional<quint64>) {
    return {};
}
std::vector<MacWindowInfo> WindowFrameEncoder::deduplicateAppIcons(std::vector<MacWindowInfo> rows, qint64) {
    return rows;
}
std::vector<MacWindowInfo> WindowFrameEncoder::fitWindowsListFrame(std::vector<MacWindowInfo> rows, qint64, qint64) {
    return rows;
}
qint64 WindowFrameEncoder::encodedBytes(const std::vector<MacWindowInfo> &, qint64) { return 0; }

}  // namespace kd
