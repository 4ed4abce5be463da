#include "views/KitFont.h"

#include <QFontDatabase>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>

namespace kd {

qreal KitFont::qtPointSize(qreal points) {
    qreal dpi = 96;
    if (const QScreen *screen = QGuiApplication::primaryScreen()) dpi = screen->logicalDotsPerInchY();
    return points * 72.0 / dpi;
}

void KitFont::installForApplication() {
    const QFont f = system(13);
    QGuiApplication::setFont(f);
    QApplication::setFont(f, "QMenu");
}

QFont KitFont::system(qreal points, QFont::Weight weight) {
    static const QStringList families = [] {
        QStringList list{QStringLiteral("Noto Sans CJK TC")};
        const QString general = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        if (!general.isEmpty() && !list.contains(general)) list << general;
        return list;
    }();
    QFont f;
    f.setFamilies(families);
    f.setPointSizeF(qtPointSize(points));
    f.setWeight(weight);
    f.setKerning(true);
    return f;
}

}  // namespace kd
