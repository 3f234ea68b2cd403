/*
 * Passes re-synchronisation calls straight to the motion controller.
 */
#include "control/motion/MoveControlSyncServices.h"

#include "control/motion/MoveControlNew.h"

namespace rc::control {

// Runs at once on the caller's thread, unlike the deferred requestConfig.
int MoveControlSyncServices::configMotion() { return controller_.config(); }

}  // namespace rc::control
