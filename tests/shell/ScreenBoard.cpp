#include "shell/ScreenBoard.h"

#include "testkit/TempHome.h"

#include <QDir>
#include <QPainter>

#include <algorithm>

namespace kd::test {

ScreenBoard::ScreenBoard(QString name, int columns) : name_(std::move(name)), columns_(std::max(1, columns)) {}

QString ScreenBoard::path() const {
    const QString dir = QDir(binPath(QString())).absoluteFilePath(QStringLiteral("../gallery"));
    QDir().mkpath(dir);
    return QDir::cleanPath(dir) + QLatin1Char('/') + name_ + QStringLiteral(".png");
}

void ScreenBoard::add(const QString &caption, const QImage &shot) { shots_.append({caption, shot}); }

ScreenBoard::~ScreenBoard() {
    if (shots_.isEmpty()) return;
    // Icons are a few pixels across: shown four times as large, pixel for pixel.
    int cellW = 0, cellH = 0;
    QList<QImage> shown;
    for (const auto &[caption, img] : shots_) {
        const int zoom = img.width() <= 64 ? 4 : 1;
        shown << img.scaled(img.size() * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        cellW = std::max({cellW, shown.back().width(), 160});
        cellH = std::max(cellH, shown.back().height());
    }
    const int pad = 16, captionH = 24;
    const int rows = int((shots_.size() + columns_ - 1) / columns_);
    const int cols = int(std::min<qsizetype>(columns_, shots_.size()));
    QImage board(pad + cols * (cellW + pad), pad + rows * (captionH + cellH + pad), QImage::Format_RGB32);
    board.fill(QColor(40, 40, 44));
    QPainter p(&board);
    QFont f(QStringLiteral("Noto Sans CJK TC"));
    f.setPixelSize(13);
    p.setFont(f);
    for (qsizetype i = 0; i < shots_.size(); ++i) {
        const int x = pad + int(i % columns_) * (cellW + pad);
        const int y = pad + int(i / columns_) * (captionH + cellH + pad);
        p.setPen(QColor(200, 200, 205));
        p.drawText(QRect(x, y, cellW, captionH), Qt::AlignLeft | Qt::AlignVCenter, shots_[i].first);
        p.drawImage(QPoint(x, y + captionH), shown[i]);
    }
    p.end();
    board.save(path());
}

}  // namespace kd::test
