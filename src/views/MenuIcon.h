#pragma once
// The menu-bar icon's picture and spoken name for an icon state: the hub's glyph, dimmed
// while the service starts or is stopped, slashed when stopped, with the state's coloured
// dot at the bottom right. Without a dot the image is a template: only its shape counts,
// and the menu bar tints it.

#include "views/IconState.h"

#include <QColor>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <optional>

namespace kd {

class MenuIcon {
public:
    // Interface points.
    static constexpr QSizeF size{24, 18};

    // The image at `dpr` device pixels per point. A missing glyph leaves it empty.
    // `ink` is the colour the bar draws its glyphs in: a template's glyph and slash take
    // it in place of black, and the glyph beside a dot in place of the label colour.
    static QImage draw(IconState state, qreal dpr = 2, std::optional<QColor> ink = std::nullopt);
    // True when the menu bar should tint the image itself (the state has no dot).
    static bool isTemplate(IconState state);
    // The name assistive technology reads: "tavelo，" and the state's word.
    static QString label(IconState state);
};

}  // namespace kd
