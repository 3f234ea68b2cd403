/*
 * Copies single fields out of the published snapshot and supplies the table readers that bypass
 * it. Each published call takes the mutex for itself, so two calls may return values of different
 * publications; where fields must agree, copy the block once under the mutex instead.
 */
#include "control/model/StatusFields.h"

#include <algorithm>
#include <mutex>

#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"

namespace rc::control {

namespace status_rows {
double globalSpeedSettingOf(const RobotModel& model) { return relaxedLoad(model.globalSpeed); }
double jogSpeedSettingOf(const RobotModel& model) { return relaxedLoad(model.jogSpeed); }
std::int32_t robotStateNow() { return GlobalValue::s_state_robot.load(); }
std::int32_t programStateNow() { return GlobalValue::s_state_program.load(); }
std::int32_t safetyStateNow() { return GlobalValue::s_state_safety.load(); }
}  // namespace status_rows

std::size_t statusJointCount() {
    // Loaded once, so the test and the clamp see the same number. The sign is tested before the
    // cast because -1 would turn into a huge unsigned value and be clamped to the full
    // kJointRecords.
    const int n = GlobalValue::s_joint_count.load();
    return n <= 0 ? 0 : std::min(static_cast<std::size_t>(n), DataBlockPrefix::kJointRecords);
}

FloatPose publishedPose(StatusField f) {
    FloatPose out{};
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    const FloatPose& in = statusPose(StatusSnapshot::s_data_block, f);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = relaxedLoad(in[i]);
    return out;
}

// Takes Scalar rows of the block only. A row such as RobotStateNow has no member pointer here and
// goes through statusNow.
std::int32_t publishedValue(StatusField f) {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    return statusValue(StatusSnapshot::s_data_block, f);
}

bool publishedFlag(StatusField f) {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    return relaxedLoad(statusFlag(StatusSnapshot::s_data_block, f));
}

double publishedReal(StatusField f) {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    return relaxedLoad(statusReal(StatusSnapshot::s_data_block, f));
}

JointValues publishedJoints(StatusField f) {
    JointValues out;
    // Slots from count upwards keep their initial 0.
    out.count = statusJointCount();
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    for (std::size_t j = 0; j < out.count; ++j) out.values[j] = statusJoint(StatusSnapshot::s_data_block, f, j);
    return out;
}

}  // namespace rc::control
