/*
 * Defines the single atomic script_radio, unscaled until something stores to it.
 */
#include "control/program/ScriptSpeedRatio.h"

namespace rc::control {

std::atomic<double> script_radio{1.0};

}  // namespace rc::control
