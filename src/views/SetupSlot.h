#pragma once
// The first-run setup that fills the main window in place of its tab bar and pages. The
// window owns what it gets and drops it when the page changes.

class QWidget;

namespace kd {

class Model;

QWidget *makeSetupView(Model &m, QWidget *parent);

}  // namespace kd
