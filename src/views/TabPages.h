#pragma once
// The page under each tab of the main window, built when its tab is chosen while the
// service is on. The window owns what it gets and drops it when the page changes.

#include "core/Tab.h"

class QWidget;

namespace kd {

class Model;

QWidget *makeTabPage(Tab tab, Model &m, QWidget *parent);

}  // namespace kd
