#pragma once
// The interface's one typeface at the kit's sizes. Sizes are in points of the interface,
// where one point is one device-independent pixel.

#include <QFont>

namespace kd {

class KitFont {
public:
    // All text of the hub is Traditional Chinese, so the face that carries its Traditional
    // forms comes first; its Latin letters keep line heights even in mixed lines.
    static QFont system(qreal points, QFont::Weight weight = QFont::Normal);
    // Makes the kit's face the whole process's, menus and dialogs included, so that no
    // text falls back to another language's forms of the same characters.
    static void installForApplication();
    // The point size Qt must be given so that text is `points` device-independent pixels.
    static qreal qtPointSize(qreal points);
};

}  // namespace kd
