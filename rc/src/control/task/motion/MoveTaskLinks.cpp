/*
 * Defines the four controller slots; constant-initialised to null, they are valid before any
 * static object's constructor can register one.
 */
#include "control/task/motion/MoveTaskLinks.h"

namespace rc::control {

std::atomic<MoveTaskController*> MoveTaskLinks::s_move_control{nullptr};
std::atomic<MoveWaitCondition*> MoveTaskLinks::s_force_control{nullptr};
std::atomic<MoveWaitCondition*> MoveTaskLinks::s_coord_control{nullptr};
std::atomic<MoveWaitCondition*> MoveTaskLinks::s_coord_q_control{nullptr};

}  // namespace rc::control
