#pragma once
// The script speed ratio: the factor the motion script functions apply to
// the speeds of the moves a program makes (1.0 unscaled). Set by the script
// function that changes it, put back to 1.0 when a program run ends.
#include <atomic>

namespace rc::control {

extern std::atomic<double> script_radio;

}  // namespace rc::control
