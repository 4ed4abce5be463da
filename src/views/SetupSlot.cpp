/*
 * Hands out the setup page as a plain QWidget pointer.
 */
#include "views/SetupSlot.h"

#include "views/SetupView.h"

namespace kd {

QWidget *makeSetupView(Model &m, QWidget *parent) { return new SetupView(m, parent); }

}  // namespace kd
