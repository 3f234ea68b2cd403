#pragma once
// One 4 ms set-point as the motion controller queues it for the arm cycle:
// a planner step converted to metres and radians, the planner's status of
// that step and the frames in force.
//
// A trivially copyable value without pointers: the set-point ring (256
// cells built once) moves it from the slow cycle to the arm cycle by plain
// copy; no threading of its own. It lives beside the planners because they
// produce its motion.
#include <cstdint>

#include "mbl/Matrix.h"
#include "rtl/planner/TrajPlanResult.h"

namespace rc {
namespace control {

// Task state command a set-point carries while no move task is current
// (TaskStateCommand "run").
constexpr int32_t kNoTaskStateCommand = 1;
constexpr int kWeaveTimes = 4;

class PlanResult {
public:
    PlanResult() = default;

    // The motion of `plannerStep` (mm, deg) converted into `motion` (m,
    // rad); the status fields and frames are left to the caller.
    void setMotionFromPlanner(const v::rtl::TrajPlanResult& plannerStep);
    // The motion back in planner units, e.g. as a planner's start state.
    void getMotionForPlanner(v::rtl::TrajPlanResult& plannerState) const;
    // Every field of `from` but its motion, which this record keeps: for a
    // record whose motion is written from another source straight after,
    // without first copying the motion it then overwrites.
    void copyAllButMotion(const PlanResult& from);

    v::mbl::Vector6 wobj_frame;  // x, y, z (m), rx, ry, rz (rad)
    v::mbl::Vector6 tool_frame;
    // The combined bias of the robot model's base coordinate record.
    v::mbl::Vector6 base_frame;
    v::rtl::TrajPlanResult motion;
    // Planner exec state: 0 idle, 1 running, 2 paused, 3 blend window,
    // 4 held, 5 finished, 6 error.
    int32_t exec_state = 0;
    // 0 no blend, 1 blending, 2 singularity handling, 3 finishing.
    int32_t blend_stage = 0;
    double passed_length = 0.0;  // mm, as the planner reports it
    double passed_time = 0.0;    // s
    double remain_length = 0.0;  // mm
    double remain_time = 0.0;    // s
    bool blend_cancel = false;
    // Weave timing of the weld-weave segment (passed and remaining time).
    double weave_times[kWeaveTimes] = {};
    int32_t interp_point_index = 0;
    int32_t task_state_command = kNoTaskStateCommand;
    // The revision of the external-axis scheme lists the external-axis rows
    // of `motion` are laid out for (set when the motion controller seeds
    // its set-points from the commands; 0 before the first seed).
    uint32_t eaxis_layout = 0;
};

}  // namespace control
}  // namespace rc
