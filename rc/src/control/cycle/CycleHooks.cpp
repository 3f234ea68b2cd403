/*
 * Defines registration points that start as null, so a hook counts as empty until an object is
 * stored.
 */
#include "control/cycle/CycleHooks.h"

namespace rc::control {

std::atomic<SlowMotionStep*> CycleHooks::s_move_control{nullptr};
std::atomic<FastControlStep*> CycleHooks::s_motion_controller{nullptr};
std::atomic<DriveStatusSource*> CycleHooks::s_buscontrol{nullptr};
std::atomic<ToolLedAction*> CycleHooks::s_toolboard_led{nullptr};

}  // namespace rc::control
