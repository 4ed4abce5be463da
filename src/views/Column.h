#pragma once
// A plain stack for a view's children: a vertical layout on `owner` with no margins and
// only the spacing asked for.

class QVBoxLayout;
class QWidget;

namespace kd {

QVBoxLayout *column(QWidget *owner, int spacing = 0);

}  // namespace kd
