/*
 * Defines the four link slots, constant-initialised to null, so a link reads as empty until
 * start-up registers it.
 */
#include "control/cycle/CycleLinks.h"

namespace rc::control {

std::atomic<SlowMotionStep*> CycleLinks::s_move_control{nullptr};
std::atomic<FastControlStep*> CycleLinks::s_motion_controller{nullptr};
std::atomic<DriveStatusSource*> CycleLinks::s_buscontrol{nullptr};
std::atomic<ToolLedAction*> CycleLinks::s_toolboard_led{nullptr};

}  // namespace rc::control
