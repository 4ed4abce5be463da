#include "views/DrawnParts.h"

#include "views/Group_.h"
#include "views/Label.h"
#include "views/MintSwitch.h"
#include "views/Pill.h"
#include "views/Step.h"
#include "views/Tile.h"

namespace kd {

QStringList drawnParts(const QWidget *view) {
    QStringList out;
    if (!view) return out;
    for (const QWidget *w : view->findChildren<QWidget *>()) {
        QString part = QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(':') + w->objectName();
        if (w->isHidden()) part += QStringLiteral(":hidden");
        if (w->minimumSize() == w->maximumSize()) part += QStringLiteral(":%1x%2").arg(w->maximumWidth()).arg(w->maximumHeight());
        // A group's cap follows its width on screen, which a fresh build has not been given yet.
        else if (w->maximumHeight() < QWIDGETSIZE_MAX && !qobject_cast<const Group_ *>(w)) part += QStringLiteral(":h%1").arg(w->maximumHeight());
        if (auto *l = qobject_cast<const Label *>(w)) {
            part += QLatin1Char(':') + l->text() + QLatin1Char(':') + l->colour().name(QColor::HexArgb);
        } else if (auto *p = qobject_cast<const Pill *>(w)) {
            part += QLatin1Char(':') + p->text() + (p->isMain() ? QStringLiteral(":main") : QString()) +
                    (p->isEnabled() ? QString() : QStringLiteral(":off"));
        } else if (auto *s = qobject_cast<const MintSwitch *>(w)) {
            part += s->isChecked() ? QStringLiteral(":on") : QStringLiteral(":off");
        } else if (auto *t = qobject_cast<const Tile *>(w)) {
            part += QLatin1Char(':') + t->mark().name + (t->tint() ? QStringLiteral(":tint") : QString());
        } else if (auto *st = qobject_cast<const Step *>(w)) {
            part += QLatin1Char(':') + QString::number(st->n());
        }
        out << part;
    }
    return out;
}

}  // namespace kd
