#include "control/base/values/RuntimeValues.h"
#include "control/model/PlannerDiagnosis.h"
#include "control/model/RobotState.h"

namespace rc::control {

// The recorder's rings live with their record types; the process-wide
// values below the model only declare them.
mpmc_bounded_queue<RobotState> RuntimeValues::s_diagnosis_recorder_robot_state{RuntimeValues::kDiagnosisRingSize};
mpmc_bounded_queue<PlannerDiagnosis> RuntimeValues::s_diagnosis_traj_planner{RuntimeValues::kDiagnosisRingSize};
mpmc_bounded_queue<PlannerDiagnosis> RuntimeValues::s_diagnosis_online_planner{RuntimeValues::kDiagnosisRingSize};

}  // namespace rc::control
