#pragma once
// The type-A online law in the motion-law benchmark: validity of its plans
// on random consistent starts, their durations against the
// stop-then-double-S bound, and its planning time. Single-threaded.
#include "../../kdl/bench/RatioReporter.h"

namespace otgabench {

// Plans and samples every request; prints the share of valid plans and the
// durations. Returns false when any plan is invalid.
bool reportPlans();

// Planning time per request beside the double-S law's (after the run).
void reportTimes(const benchsupport::RatioReporter& reporter);

}  // namespace otgabench
