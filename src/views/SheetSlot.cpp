#include "views/SheetSlot.h"

#include "core/Sheet.h"
#include "views/SheetHost.h"

namespace kd {

QWidget *makeSheetHost(Model &m, const Sheet &sheet, QWidget *parent) { return new SheetHost(m, sheet, parent); }

}  // namespace kd
