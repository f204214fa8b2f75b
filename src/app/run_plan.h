#pragma once

#include <optional>

#include "app/program.h"
#include "catalog/update_plan.h"
#include "common/result_code.h"

namespace vesk {

// The plan of a run, once PlanUpdate has made it and before the Enter
// prompt. Records it for the report; when data/SHA256SUMS exists, --plan or
// --report is given, reads every image the plan would send once and checks
// it against the list (each failing image gets its line on standard error);
// under --plan prints the plan with the controller step's decision (or, over
// Ethernet, the server files the device-server update would send).
// Nothing when the run goes on to the prompt; otherwise the result the run
// ends with: 0 once the plan was printed (--plan), -10033 when the list
// refused an image (nothing has been written).
std::optional<ResultCode> ReviewPlan(Program& program, const UpdatePlan& plan,
                                     ResultCode planResult);

}  // namespace vesk
