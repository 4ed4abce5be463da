/*
 * Builds the widget here, so the header needs only PlanRow's forward declaration.
 */
#include "views/RowPlan.h"

#include "views/PlanRow.h"

namespace kd {

PlanRow *RowPlan::build(const std::function<void(const PageAction &)> &run) const { return new PlanRow(*this, run); }

}  // namespace kd
