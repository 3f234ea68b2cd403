/*
 * Asks the safety board every cycle to cut the power and, once the request returns true, switches
 * the drives off as well. The task finishes only when the robot state confirms it. The isolation
 * flag is raised on each call and lowered on both ways out.
 */
#include "control/task/power/PowerOffTask.h"

#include "busdevice/control/safety/SafetyControl.h"
#include "common/CyclePeriods.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/values/RobotStates.h"
#include "control/task/power/PowerDevices.h"

namespace rc::control {

namespace {
}

void PowerOffTask::run(void*) {
    GlobalValue::s_servo_error_isolation = true;
    v::busdevice::SafetyControl* safety = PowerDevices::safety();
    if (safety != nullptr && safety->powerOffByPdo()) {
        // Repeated every cycle until the arm cycle has seen the power go.
        PowerDevices::powerOffSequence();
        if (GlobalValue::s_state_robot == robot_state::kPoweroff) {
            GlobalValue::s_servo_error_isolation = false;
            m_elapsed = 0.0;
            setToEnd(Finished);
            return;
        }
    }
    // Cycles without a board, with the request pending or with the state not yet changed all count
    // towards the same limit.
    m_elapsed += v::common::kArmCycle;
    if (m_elapsed >= kTimeout) {
        RCError(0, 0, kErrTimeout, "Robot power off error", "Power off timeout", RCError::PAUSE, true, false, "", 0,
                false);
        GlobalValue::s_servo_error_isolation = false;
        setFixedErrorCode("Power off timeout");
        setToEnd(Error);
    }
}

}  // namespace rc::control
