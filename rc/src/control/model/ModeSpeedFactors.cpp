/*
 * Defines the shared factors, constant-initialised so they hold before start-up code runs.
 */
#include "control/model/ModeSpeedFactors.h"

namespace rc::control {

std::atomic<double> ModeSpeedFactors::s_jog[kModes] = {{0.25}, {1.0}};
std::atomic<double> ModeSpeedFactors::s_global[kModes] = {{0.25}, {1.0}};

}  // namespace rc::control
