#include "control/model/RobotState.h"

#include "control/base/values/RuntimeValues.h"

namespace rc::control {

// The ring lives with its record type: the process-wide values below the
// model only declare it.
ObserverRing<RobotState> RuntimeValues::s_diagnosis_robot_state{RuntimeValues::kDiagnosisRingSize};

RobotState::RobotState() {
    peakVoltage.fill(kInitialVoltageExtreme);
    valleyVoltage.fill(kInitialVoltageExtreme);
}

void RobotState::recordVoltage(std::size_t joint, double volts) {
    if (joint >= kJointSlots) return;
    jointVoltage[joint] = volts;
    if (volts > peakVoltage[joint]) peakVoltage[joint] = volts;
    if (volts < valleyVoltage[joint]) valleyVoltage[joint] = volts;
}

}  // namespace rc::control
