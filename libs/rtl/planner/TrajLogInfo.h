#pragma once
// Diagnosis snapshot of one planner: its states, the package and motion
// inputs of the active move, its outputs and timing. The planner keeps its
// own copy current; a reader gets a stamped copy (MoveBaseNew::
// getCurTrajLogInfo).
//
// Ownership: a value record; it owns its name text. It is large (whole path
// and motion records), so the diagnosis rings build their cells once and a
// snapshot is copied into a cell; copying into a cell whose name already has
// room allocates nothing. No threading of its own.
#include <cstdint>
#include <string>

#include "rtl/planner/ConveyInputParams.h"
#include "rtl/planner/TrajPlanLimit.h"
#include "tpl/law/InterpOutputParams.h"
#include "tpl/law/MotionInputParams.h"
#include "tpl/law/MotionOutputParams.h"
#include "tpl/law/SingleMotionOutput.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/segment/BlendInputParams.h"
#include "tpl/segment/VeloScaleInputParams.h"

namespace v {
namespace rtl {

constexpr int kLogPoints = 10;
constexpr int kLogPointValues = 10;
constexpr int kLogPathVectors = 12;
constexpr int kLogAxisValues = 20;
constexpr int kLogPlannerValues = 44;
constexpr int kLogMotionOutputs = 4;
constexpr int kLogTimes = 16;
constexpr int kLogEncoderValues = 20;

// Wall-clock time of a read-out since the epoch.
struct TrajLogTime {
    int64_t sec = 0;
    int64_t usec = 0;
};

// The package part of the snapshot: id and a sample of the path.
struct trajPlanLogInfo {
    uint32_t id = 0;
    double path_points[kLogPoints][kLogPointValues] = {};
    int32_t path_type = 0;
    int32_t points_type = 0;
    int32_t rpy_type = 0;
    // The dump prints at most kLogPoints of them.
    uint32_t nr_points = 0;
    double path_tangents[kLogPathVectors] = {};
    double path_normals[kLogPathVectors] = {};
};

class TrajLogInfo {
public:
    // Empty name, states 0, records default-built (blend level 1, speed
    // scales 1.0), tables and counters zero.
    TrajLogInfo() = default;
    TrajLogInfo(const TrajLogInfo&) = default;
    TrajLogInfo& operator=(const TrajLogInfo&) = default;

    TrajLogTime traj_time;
    std::string log_module;  // name of the planner that filled it
    int32_t traj_blend_state = 0;
    int32_t traj_no_blend_sub_state = 0;
    int32_t traj_plan_state = 0;   // exec state
    int32_t traj_state_status = 0; // interpolation state of the active segment
    trajPlanLogInfo plan_info;
    double axis_values[kLogAxisValues] = {};
    v::tpl::MotionInputParams motion_input;
    v::tpl::BlendInputParams blend_input;
    v::tpl::VeloScaleInputParams velo_scale;
    ConveyInputParams convey_param;
    // Conveyor encoder counts of a conveyor-tracking planner (zero for the
    // others).
    int64_t conveyor_encoder[kLogEncoderValues] = {};
    int32_t axis_count = 0;
    // When set, the dump also prints the external-axis rows of motion_input.
    uint8_t eaxis_flag = 0;
    double planner_values[kLogPlannerValues] = {};
    v::tpl::SingleMotionOutput motion_out[kLogMotionOutputs];
    int32_t receive_next_traj_delay_count = 0;
    int32_t line = 0;
    double timelog[kLogTimes] = {};
    v::tpl::PathInputParams path_input;
    v::tpl::MotionInputParams segment_motion_input;
    v::tpl::MotionOutputParams motion_output;
    v::tpl::InterpOutputParams interp_output;
    v::tpl::VeloScaleInputParams segment_velo_scale;
    // The limit set in force (written by the planners that log it).
    TrajPlanLimit limit;
    int32_t cmd_in = 0;
};

}  // namespace rtl
}  // namespace v
