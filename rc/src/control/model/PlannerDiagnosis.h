#pragma once
// What the diagnosis recorder writes of a planner's record: the fields its
// trajectory, online and conveyor lines read, and nothing else. The
// planners' own record (v::rtl::TrajLogInfo) also carries whole path,
// segment and output records, about 100 kB, none of which a line holds; the
// recorder's rings keep 256 of these instead, a few kB each.
//
// Filled on the slow cycle from a planner's record by assign(): a copy of
// fixed-size fields that allocates nothing, so the planner's name sits in a
// fixed array (a name longer than kNameCapacity - 1 characters is cut; the
// planners' names are short). Read on the recorder's thread. A value record,
// no threading of its own.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rtl/planner/ConveyInputParams.h"
#include "rtl/planner/TrajLogInfo.h"
#include "tpl/law/MotionInputParams.h"
#include "tpl/law/SingleMotionOutput.h"
#include "tpl/segment/BlendInputParams.h"
#include "tpl/segment/VeloScaleInputParams.h"

namespace rc::control {

class PlannerDiagnosis {
public:
    static constexpr std::size_t kNameCapacity = 64;
    // The joint speed limits the online line writes.
    static constexpr int kSpeedLimits = 6;
    static constexpr int kPostureLimits = 3;

    PlannerDiagnosis() = default;
    explicit PlannerDiagnosis(const v::rtl::TrajLogInfo& log) { assign(log); }

    // Takes the fields the lines read; never allocates.
    void assign(const v::rtl::TrajLogInfo& log);
    // A read-out of a planner's own record where it lies (no copy of the
    // whole record, which is far larger than this one), stamped with
    // `stamp`; a planner that is not there (null) gives the fields of an
    // empty record, stamp 0 included. Never allocates.
    void assignReadOut(const v::rtl::TrajLogInfo* log, v::rtl::TrajLogTime stamp);
    std::string_view logModule() const { return std::string_view(log_module, log_module_length); }

    v::rtl::TrajLogTime traj_time;
    char log_module[kNameCapacity] = {};
    std::size_t log_module_length = 0;
    std::int32_t traj_blend_state = 0;
    std::int32_t traj_no_blend_sub_state = 0;
    std::int32_t traj_plan_state = 0;
    std::int32_t traj_state_status = 0;
    v::rtl::trajPlanLogInfo plan_info;
    // The axes' motion inputs (the planner's motion_input.input).
    v::tpl::SingleMotionInput motion_input[v::tpl::kMaxAxes];
    v::tpl::BlendInputParams blend_input;
    v::tpl::VeloScaleInputParams velo_scale;
    v::rtl::ConveyInputParams convey_param;
    std::int64_t conveyor_encoder[v::rtl::kLogEncoderValues] = {};
    std::int32_t axis_count = 0;
    std::uint8_t eaxis_flag = 0;
    double planner_values[v::rtl::kLogPlannerValues] = {};
    v::tpl::SingleMotionOutput motion_out[v::rtl::kLogMotionOutputs];
    std::int32_t receive_next_traj_delay_count = 0;
    std::int32_t line = 0;
    double timelog[v::rtl::kLogTimes] = {};
    // Of the limit set in force: joint speeds (deg/s), TCP speed (mm/s),
    // the three posture speeds.
    double joint_speed_limit[kSpeedLimits] = {};
    double tcp_speed_limit = 0.0;
    double posture_limits[kPostureLimits] = {};
    std::int32_t cmd_in = 0;
};

}  // namespace rc::control
