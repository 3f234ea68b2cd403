#pragma once
// The script speed ratio: the factor the move script functions apply to the
// speed of every move a script makes (1.0 unscaled), shared by every script
// state of the process. Written by set_script_speed_ratio, put back to 1.0
// by the program run task when a run ends.
#include <atomic>

namespace rc::control {

extern std::atomic<double> script_radio;

}  // namespace rc::control
