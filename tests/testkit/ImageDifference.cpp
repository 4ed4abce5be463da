/*
 * Brings two pictures to one size and pixel format, then averages how far their colour channels
 * lie apart.
 */
#include "testkit/ImageDifference.h"

#include <cstdlib>

namespace kd::test {

double meanDifference(const QImage &a, const QImage &b) {
    if (a.isNull() || b.isNull()) return 1e9;
    const QImage ca = (a.size() == b.size() ? a : a.scaled(b.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation))
                          .convertToFormat(QImage::Format_RGB32);
    const QImage cb = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < cb.height(); ++y) {
        // RGB32 holds one 32-bit QRgb per pixel, which the cast relies on.
        const auto *ra = reinterpret_cast<const QRgb *>(ca.constScanLine(y));
        const auto *rb = reinterpret_cast<const QRgb *>(cb.constScanLine(y));
        for (int x = 0; x < cb.width(); ++x)
            sum += std::abs(qRed(ra[x]) - qRed(rb[x])) + std::abs(qGreen(ra[x]) - qGreen(rb[x])) +
                   std::abs(qBlue(ra[x]) - qBlue(rb[x]));
    }
    // For a single pixel off by 30 in red alone this gives 30 / 3 = 10.
    return sum / (3.0 * cb.width() * cb.height());
}

}  // namespace kd::test
