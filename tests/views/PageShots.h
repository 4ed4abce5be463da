#pragma once
// What the main window's pages show, read back from their widgets, and the shape checks
// every page shot gets: each line of text in the font, nothing wider than the page.

#include <QStringList>

#include <ostream>

class QWidget;

// Readable texts in the tests' failure messages.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace kd::test {

// The page area under the main window's 66-point tab bar.
inline constexpr int kPageWidth = 600;
inline constexpr int kPageHeight = 468 - 66;

// Every label's text and every pill's ("[text]"), in widget order.
QStringList textsOf(const QWidget &root);
// Characters of shown text that the interface's fonts cannot draw, and views that stick
// out of `root`'s width or cut a wrapping text; empty when everything fits.
QStringList misfits(const QWidget &root);

}  // namespace kd::test
