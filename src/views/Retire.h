#pragma once
// Views that a redraw replaces go through here. Qt hands the focus of a view it hides to
// the next control as if Tab had been pressed, and that control would then show the
// keyboard's ring after a click or a poll; so a view on its way out lets its focus go
// first, and the window is left with none until the user moves it.

class QWidget;

namespace kd {

// Drops the keyboard focus when `leaving` or a view inside it holds it.
void letGoOfFocus(QWidget *leaving);

// Lets `old` go off screen now and deletes it once the event under way has ended: it may
// hold the button whose click led here. The caller has taken it out of its layout.
void retire(QWidget *old);

}  // namespace kd
