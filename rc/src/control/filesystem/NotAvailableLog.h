#pragma once
// The one log line for a step skipped because the subsystem it hands off to
// is not built yet, shared by the document layer and the cycles so that the
// line reads the same wherever it comes from.
//
// Threading: any thread but the real-time ones (it formats and logs); it
// writes to the process log when that exists and does nothing before.
#include <string>

namespace rc::control {

// "<step>: not available yet" on the process log.
void logNotAvailable(const std::string& step);

}  // namespace rc::control
