#include "views/PageShots.h"

#include "views/Label.h"
#include "views/Pill.h"

#include <QFontDatabase>
#include <QRawFont>
#include <QWidget>

namespace kd::test {

QStringList textsOf(const QWidget &root) {
    QStringList out;
    for (QWidget *w : root.findChildren<QWidget *>()) {
        if (!w->isVisibleTo(&root)) continue;
        if (auto *l = qobject_cast<Label *>(w)) out << l->text();
        else if (auto *p = qobject_cast<Pill *>(w)) out << QLatin1Char('[') + p->text() + QLatin1Char(']');
    }
    return out;
}

namespace {
// Whether one of the families the font falls back on has a glyph for `c`.
bool drawable(const QFont &font, char32_t c) {
    if (QChar::isSpace(c)) return true;
    QStringList families = font.families();
    if (families.isEmpty()) families << font.family();
    for (const QString &family : families) {
        QFont f(font);
        f.setFamilies({family});
        const QRawFont raw = QRawFont::fromFont(f);
        if (raw.isValid() && raw.supportsCharacter(c)) return true;
    }
    return false;
}
}  // namespace

QStringList misfits(const QWidget &root) {
    QStringList out;
    for (QWidget *w : root.findChildren<QWidget *>()) {
        if (!w->isVisibleTo(&root)) continue;
        const QRect r(w->mapTo(&root, QPoint()), w->size());
        if (r.right() >= root.width() + 1 && r.width() > 0) out << QStringLiteral("too wide: ") + w->metaObject()->className();
        auto *l = qobject_cast<Label *>(w);
        if (!l) continue;
        for (char32_t c : l->text().toUcs4())
            if (!drawable(l->font(), c)) out << QStringLiteral("no glyph for U+%1 in ").arg(uint(c), 4, 16, QLatin1Char('0')) + l->text();
        if (l->lines() == Label::Lines::wrap && l->height() < l->heightForWidth(l->width()))
            out << QStringLiteral("cut: ") + l->text();
    }
    return out;
}

}  // namespace kd::test
