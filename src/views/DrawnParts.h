#pragma once
// What a built view shows, as text: every kit piece under it in order with its words, its
// look and its fixed sizes. Views that are rebuilt from the Model compare the parts of a
// fresh build with those on screen and keep the one on screen when they match, so that a
// poll changing nothing shown leaves hover, focus and a press under way alone.

#include <QStringList>

class QWidget;

namespace kd {

QStringList drawnParts(const QWidget *view);

}  // namespace kd
