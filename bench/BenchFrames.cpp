#include "BenchFrames.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>

namespace kd::bench {

namespace {

// A photo-like picture: soft colour fields from a tiny random image scaled up, with grain.
QImage photo(int w, int h, quint32 seed) {
    QRandomGenerator rng(seed);
    QImage tiny(12, 8, QImage::Format_ARGB32);
    // Muted colours, lighter at the top, as in a landscape.
    for (int y = 0; y < tiny.height(); ++y)
        for (int x = 0; x < tiny.width(); ++x)
            tiny.setPixel(x, y, QColor::fromHsv(int(90 + rng.bounded(120)), int(40 + rng.bounded(90)),
                                                int(230 - y * 14 - rng.bounded(40)))
                                    .rgb());
    QImage out = tiny.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<quint32 *>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int grain = int(rng.bounded(17)) - 8;
            const QColor c = QColor::fromRgb(line[x]);
            line[x] = qRgb(qBound(0, c.red() + grain, 255), qBound(0, c.green() + grain, 255),
                           qBound(0, c.blue() + grain, 255));
        }
    }
    return out;
}

QImage drawUi() {
    QImage img(kFrameWidth, kFrameHeight, QImage::Format_ARGB32);
    img.fill(QColor(0xf6, 0xf6, 0xf8));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Title bar with its three buttons, and a toolbar.
    p.fillRect(0, 0, kFrameWidth, 56, QColor(0xe9, 0xe9, 0xec));
    const QColor lights[] = {QColor(0xff, 0x5f, 0x57), QColor(0xfe, 0xbc, 0x2e), QColor(0x28, 0xc8, 0x40)};
    for (int i = 0; i < 3; ++i) {
        p.setBrush(lights[i]);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(28 + i * 26, 28), 8, 8);
    }
    QFont ui(QStringLiteral("Noto Sans CJK TC"));
    ui.setPixelSize(15);
    p.setFont(ui);
    p.setPen(QColor(0x33, 0x33, 0x38));
    p.drawText(QRect(0, 0, kFrameWidth, 56), Qt::AlignCenter, QStringLiteral("季度報告 — Quarterly report.docx"));
    p.fillRect(0, 56, kFrameWidth, 1, QColor(0xd0, 0xd0, 0xd4));

    // Sidebar with a list of items, one selected.
    p.fillRect(0, 57, 280, kFrameHeight - 57, QColor(0xee, 0xef, 0xf2));
    p.fillRect(280, 57, 1, kFrameHeight - 57, QColor(0xd6, 0xd6, 0xda));
    p.fillRect(10, 57 + 16 + 4 * 34, 260, 30, QColor(0x2f, 0x6f, 0xeb));
    for (int i = 0; i < 38; ++i) {
        p.setPen(i == 4 ? Qt::white : QColor(0x2a, 0x2a, 0x30));
        p.drawText(QRect(44, 57 + 16 + i * 34, 220, 30), Qt::AlignVCenter,
                   i % 3 == 0 ? QStringLiteral("專案資料夾 %1").arg(i) : QStringLiteral("Notes from meeting #%1").arg(i));
        p.fillRect(20, 57 + 24 + i * 34, 14, 14, QColor::fromHsv((i * 37) % 360, 120, 220));
    }

    // The document: headings, paragraphs and a table.
    QFont heading = ui;
    heading.setPixelSize(28);
    heading.setBold(true);
    p.setFont(heading);
    p.setPen(QColor(0x11, 0x11, 0x14));
    p.drawText(QPoint(340, 130), QStringLiteral("Revenue and usage, third quarter 第三季"));
    p.setFont(ui);
    p.setPen(QColor(0x30, 0x30, 0x36));
    const QString words[] = {
        QStringLiteral("The new sync engine cut the median upload time by a third while error rates stayed flat."),
        QStringLiteral("使用者回饋顯示，新的同步功能讓大家更願意在手機上處理文件，每週活躍人數持續成長。"),
        QStringLiteral("Support tickets about login fell after the password reset flow was rewritten in June."),
        QStringLiteral("We expect the next release to ship in October, with offline editing and shared folders."),
    };
    int y = 180;
    for (int i = 0; i < 22; ++i, y += 24) p.drawText(QPoint(340, y), words[i % 4]);

    const int tableTop = y + 20;
    for (int r = 0; r < 14; ++r) {
        if (r % 2) p.fillRect(340, tableTop + r * 28, 900, 28, QColor(0xef, 0xf1, 0xf5));
        for (int c = 0; c < 6; ++c)
            p.drawText(QRect(350 + c * 150, tableTop + r * 28, 140, 28), Qt::AlignVCenter,
                       r == 0 ? QStringLiteral("Column %1").arg(c + 1)
                              : QString::number(1000 + (r * 7919 + c * 104729) % 90000));
    }
    p.setPen(QColor(0xd0, 0xd0, 0xd6));
    p.setBrush(Qt::NoBrush);
    p.drawRect(340, tableTop, 900, 14 * 28);

    // A few pictures: two photos and a chart.
    p.drawImage(QPoint(1300, 160), photo(560, 380, 1));
    p.drawImage(QPoint(1300, 580), photo(560, 300, 2));
    const int chartTop = tableTop + 14 * 28 + 40;
    QLinearGradient g(0, chartTop, 0, chartTop + 300);
    g.setColorAt(0, QColor(0x6a, 0x9c, 0xff));
    g.setColorAt(1, QColor(0xc6, 0xd6, 0xff));
    for (int i = 0; i < 24; ++i) {
        const int h = 60 + (i * 53) % 240;
        p.fillRect(QRect(340 + i * 38, chartTop + 300 - h, 26, h), g);
    }
    p.setPen(QColor(0x88, 0x88, 0x90));
    p.drawLine(340, chartTop + 300, 1260, chartTop + 300);
    p.setPen(QColor(0x30, 0x30, 0x36));
    for (int i = 0; i < 12; ++i) p.drawText(QPoint(1300, 920 + i * 24), words[(i + 1) % 4].left(60));
    p.end();
    return img;
}

QImage drawNoise() {
    QImage img(kFrameWidth, kFrameHeight, QImage::Format_ARGB32);
    QRandomGenerator rng(42);
    for (int y = 0; y < kFrameHeight; ++y) {
        auto *line = reinterpret_cast<quint32 *>(img.scanLine(y));
        for (int x = 0; x < kFrameWidth; ++x) line[x] = rng.generate() | 0xff000000u;
    }
    return img;
}

}  // namespace

const QImage &uiFrame() {
    static const QImage img = drawUi();
    return img;
}

const QImage &noiseFrame() {
    static const QImage img = drawNoise();
    return img;
}

}  // namespace kd::bench
