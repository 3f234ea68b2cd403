/*
 * Flattens a planner's record into the smaller one field by field. Each assignment overwrites the
 * previous contents, so a record can be reused, and the read-out variant picks its source and then
 * restamps the result.
 */
#include "control/model/PlannerDiagnosis.h"

#include <algorithm>

namespace rc::control {

void PlannerDiagnosis::assign(const v::rtl::TrajLogInfo& log) {
    traj_time = log.traj_time;
    // One byte is kept for the terminator: a 70-character name is stored as 63 characters with the
    // zero at index 63.
    log_module_length = std::min(log.log_module.size(), kNameCapacity - 1);
    std::copy_n(log.log_module.data(), log_module_length, log_module);
    log_module[log_module_length] = '\0';
    traj_blend_state = log.traj_blend_state;
    traj_no_blend_sub_state = log.traj_no_blend_sub_state;
    traj_plan_state = log.traj_plan_state;
    traj_state_status = log.traj_state_status;
    plan_info = log.plan_info;
    // The source array sets the length of this copy, so the member here must be at least as long.
    std::copy(std::begin(log.motion_input.input), std::end(log.motion_input.input), motion_input);
    blend_input = log.blend_input;
    velo_scale = log.velo_scale;
    convey_param = log.convey_param;
    std::copy(std::begin(log.conveyor_encoder), std::end(log.conveyor_encoder), conveyor_encoder);
    axis_count = log.axis_count;
    eaxis_flag = log.eaxis_flag;
    std::copy(std::begin(log.planner_values), std::end(log.planner_values), planner_values);
    std::copy(std::begin(log.motion_out), std::end(log.motion_out), motion_out);
    receive_next_traj_delay_count = log.receive_next_traj_delay_count;
    line = log.line;
    std::copy(std::begin(log.timelog), std::end(log.timelog), timelog);
    // Here the destination sets the count instead.
    for (int k = 0; k < kSpeedLimits; ++k) joint_speed_limit[k] = log.limit.jointLimit.jointSpeedLimit[k];
    tcp_speed_limit = log.limit.tcpSpeedLimit;
    std::copy(std::begin(log.limit.postureLimits), std::end(log.limit.postureLimits), posture_limits);
    cmd_in = log.cmd_in;
}

void PlannerDiagnosis::assignReadOut(const v::rtl::TrajLogInfo* log, v::rtl::TrajLogTime stamp) {
    // Built once: the empty record is as large as any.
    static const v::rtl::TrajLogInfo kEmptyRecord{};
    if (log == nullptr) {
        assign(kEmptyRecord);
        return;
    }
    assign(*log);
    // Must follow the assignment, which writes the source's own time.
    traj_time = stamp;
}

}  // namespace rc::control
