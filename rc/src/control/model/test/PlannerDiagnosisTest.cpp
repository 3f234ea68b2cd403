// What the diagnosis rings keep of a planner's record: every field the
// diagnosis lines read arrives unchanged, the name whole up to its room,
// and taking a record into a ring cell allocates nothing.
#include "control/model/PlannerDiagnosis.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AllocCounter.h"
#include "rtl/planner/TrajLogInfo.h"

namespace rc::control {
namespace {

using v::rtl::TrajLogInfo;

// A record whose read fields all hold values of their own.
std::unique_ptr<TrajLogInfo> distinctRecord() {
    // Built on the heap and handed over by unique_ptr, so a test can go on changing the record, as
    // the allocation test does with the name.
    auto r = std::make_unique<TrajLogInfo>();
    double next = 1.25;
    // Adds 1 before returning, so the first value handed out is 2.25, the next 3.25 and so on. No
    // two are alike, so a member copied from its neighbour shows, and each is exact in a double,
    // which lets the tests compare with plain equality.
    auto value = [&next] { return next += 1.0; };
    r->traj_time = {1766178000, 654321};
    r->log_module = "TrajectoryPlanner";
    r->traj_blend_state = 3;
    // Negative, so a copy through an unsigned or narrower type that loses the sign would show.
    r->traj_no_blend_sub_state = -4;
    r->traj_plan_state = 5;
    r->traj_state_status = 6;
    r->plan_info.id = 77;
    r->plan_info.path_type = 3;
    r->plan_info.points_type = 2;
    r->plan_info.rpy_type = 1;
    r->plan_info.nr_points = 25;
    // Both loops take references; by value they would number copies and leave the record's points
    // as they were.
    for (auto& point : r->plan_info.path_points)
        for (double& v : point) v = value();
    for (double& v : r->plan_info.path_tangents) v = value();
    for (double& v : r->plan_info.path_normals) v = value();
    for (auto& in : r->motion_input.input) {
        // A list of member addresses, so one loop can write through the pointers into this axis's
        // input. The ten members get ten consecutive values.
        for (double* v : {&in.p0, &in.v0, &in.a0, &in.p1, &in.v1, &in.a1, &in.vmax, &in.amax, &in.jmax, &in.T})
            *v = value();
    }
    r->blend_input.blendEnabled = true;
    r->blend_input.blendRadius = value();
    r->blend_input.blendRatio = value();
    r->blend_input.blendType = 2;
    r->blend_input.blendLevel = 3;
    r->blend_input.speedFlag = true;
    r->velo_scale.userScale = 0.5;
    r->velo_scale.appliedScale = 0.25;
    r->convey_param.mode = 0xFF;
    r->convey_param.conv_type = 4;
    r->convey_param.conv_speed = value();
    r->convey_param.digital_input_channel = 9;
    for (double& v : r->convey_param.conv_base) v = value();
    // Element 0 gets -1000000000000, element 1 gets -2000000000000. Both lie beyond 32 bits and
    // below zero, so narrowing or a lost sign shows, and k + 1 keeps the first element from being
    // a plain zero.
    for (int k = 0; k < v::rtl::kLogEncoderValues; ++k) r->conveyor_encoder[k] = -1000000000000LL * (k + 1);
    r->axis_count = 6;
    r->eaxis_flag = 1;
    for (double& v : r->planner_values) v = value();
    for (auto& out : r->motion_out) {
        // The type is the same for all outputs; what tells one output from another is its params,
        // which go on counting from one output to the next.
        out.type = v::tpl::OTGB;
        for (double& v : out.params) v = value();
    }
    r->receive_next_traj_delay_count = 12;
    r->line = 345;
    for (double& v : r->timelog) v = value();
    for (int k = 0; k < 10; ++k) r->limit.jointLimit.jointSpeedLimit[k] = value();
    r->limit.tcpSpeedLimit = value();
    for (double& v : r->limit.postureLimits) v = value();
    r->cmd_in = 13;
    return r;
}

// Goes through the constructor, while the tests below use assign() and assignReadOut(). Fields set
// to a fixed number are checked against that literal; fields filled from the running counter are
// checked against the record itself, since their numbers depend on the order of filling.
TEST(PlannerDiagnosisTest, EveryFieldTheLinesReadArrivesUnchanged) {
    const auto r = distinctRecord();
    const auto d = std::make_unique<PlannerDiagnosis>(*r);
    EXPECT_EQ(d->traj_time.sec, r->traj_time.sec);
    EXPECT_EQ(d->traj_time.usec, r->traj_time.usec);
    EXPECT_EQ(d->logModule(), "TrajectoryPlanner");
    EXPECT_EQ(d->traj_blend_state, 3);
    EXPECT_EQ(d->traj_no_blend_sub_state, -4);
    EXPECT_EQ(d->traj_plan_state, 5);
    EXPECT_EQ(d->traj_state_status, 6);
    EXPECT_EQ(d->plan_info.id, 77u);
    EXPECT_EQ(d->plan_info.path_type, 3);
    EXPECT_EQ(d->plan_info.points_type, 2);
    EXPECT_EQ(d->plan_info.rpy_type, 1);
    EXPECT_EQ(d->plan_info.nr_points, 25u);
    for (int p = 0; p < v::rtl::kLogPoints; ++p)
        for (int k = 0; k < v::rtl::kLogPointValues; ++k)
            EXPECT_EQ(d->plan_info.path_points[p][k], r->plan_info.path_points[p][k]);
    for (int k = 0; k < v::rtl::kLogPathVectors; ++k) {
        EXPECT_EQ(d->plan_info.path_tangents[k], r->plan_info.path_tangents[k]);
        EXPECT_EQ(d->plan_info.path_normals[k], r->plan_info.path_normals[k]);
    }
    // The axis number goes into the trace, so a failure in one of the ten comparisons says which
    // axis it belongs to.
    for (int a = 0; a < v::tpl::kMaxAxes; ++a) {
        SCOPED_TRACE(a);
        const auto& in = r->motion_input.input[a];
        // The diagnosis holds the axes directly in motion_input, where the record has them one
        // level deeper in motion_input.input; the index must still mean the same axis.
        const auto& kept = d->motion_input[a];
        EXPECT_EQ(kept.p0, in.p0);
        EXPECT_EQ(kept.v0, in.v0);
        EXPECT_EQ(kept.a0, in.a0);
        EXPECT_EQ(kept.p1, in.p1);
        EXPECT_EQ(kept.v1, in.v1);
        EXPECT_EQ(kept.a1, in.a1);
        EXPECT_EQ(kept.vmax, in.vmax);
        EXPECT_EQ(kept.amax, in.amax);
        EXPECT_EQ(kept.jmax, in.jmax);
        EXPECT_EQ(kept.T, in.T);
    }
    EXPECT_TRUE(d->blend_input.blendEnabled);
    EXPECT_EQ(d->blend_input.blendRadius, r->blend_input.blendRadius);
    EXPECT_EQ(d->blend_input.blendRatio, r->blend_input.blendRatio);
    EXPECT_EQ(d->blend_input.blendType, 2);
    EXPECT_EQ(d->blend_input.blendLevel, 3);
    EXPECT_TRUE(d->blend_input.speedFlag);
    EXPECT_EQ(d->velo_scale.userScale, 0.5);
    EXPECT_EQ(d->velo_scale.appliedScale, 0.25);
    EXPECT_EQ(d->convey_param.mode, 0xFFu);
    EXPECT_EQ(d->convey_param.conv_type, 4);
    EXPECT_EQ(d->convey_param.conv_speed, r->convey_param.conv_speed);
    EXPECT_EQ(d->convey_param.digital_input_channel, 9u);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(d->convey_param.conv_base[k], r->convey_param.conv_base[k]);
    for (int k = 0; k < v::rtl::kLogEncoderValues; ++k) EXPECT_EQ(d->conveyor_encoder[k], r->conveyor_encoder[k]);
    EXPECT_EQ(d->axis_count, 6);
    EXPECT_EQ(d->eaxis_flag, 1);
    for (int k = 0; k < v::rtl::kLogPlannerValues; ++k) EXPECT_EQ(d->planner_values[k], r->planner_values[k]);
    for (int s = 0; s < v::rtl::kLogMotionOutputs; ++s) {
        EXPECT_EQ(d->motion_out[s].type, v::tpl::OTGB);
        for (int k = 0; k < v::tpl::kProfileEntries; ++k) EXPECT_EQ(d->motion_out[s].params[k], r->motion_out[s].params[k]);
    }
    EXPECT_EQ(d->receive_next_traj_delay_count, 12);
    EXPECT_EQ(d->line, 345);
    for (int k = 0; k < v::rtl::kLogTimes; ++k) EXPECT_EQ(d->timelog[k], r->timelog[k]);
    // The record's nested limit.jointLimit.jointSpeedLimit becomes a flat array in the diagnosis,
    // whose own length bounds the loop.
    for (int k = 0; k < PlannerDiagnosis::kSpeedLimits; ++k)
        EXPECT_EQ(d->joint_speed_limit[k], r->limit.jointLimit.jointSpeedLimit[k]);
    EXPECT_EQ(d->tcp_speed_limit, r->limit.tcpSpeedLimit);
    for (int k = 0; k < PlannerDiagnosis::kPostureLimits; ++k)
        EXPECT_EQ(d->posture_limits[k], r->limit.postureLimits[k]);
    EXPECT_EQ(d->cmd_in, 13);
}

// One cell is used for all cases, and each case takes two records into it: first the longest name
// that fits, then the name under test.
TEST(PlannerDiagnosisTest, TheNameIsKeptWholeUpToItsRoomAndALaterShorterOneLeavesNoRest) {
    struct Case {
        const char* name;
        std::string module;
        std::string kept;
    };
    // One less than the capacity, because the room also has to hold the terminating null
    // character.
    const std::string longest(PlannerDiagnosis::kNameCapacity - 1, 'a');
    // The lengths sit around the limit: capacity - 1 is kept whole, capacity loses its last
    // character, and capacity + 99 is cut to the same first capacity - 1 characters.
    const Case cases[] = {
        {"empty", "", ""},
        {"short", "online", "online"},
        {"filling the room", longest, longest},
        {"one too long is cut", longest + "b", longest},
        {"far too long is cut", longest + std::string(100, 'c'), longest},
    };
    auto record = std::make_unique<TrajLogInfo>();
    auto kept = std::make_unique<PlannerDiagnosis>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each after a long name, so a rest of it would show.
        record->log_module = longest;
        // Fills the name's room to the end, so the next take has old characters to get rid of.
        kept->assign(*record);
        record->log_module = c.module;
        kept->assign(*record);
        EXPECT_EQ(kept->logModule(), c.kept);
        // Builds a string from the stored characters up to their null, so the terminator itself
        // must be in the right place and not just what logModule() returns.
        EXPECT_EQ(std::string(kept->log_module), c.kept);
    }
}

TEST(PlannerDiagnosisTest, TakingARecordAllocatesNothing) {
    const auto r = distinctRecord();
    // 200 characters are more than the usual short-string buffer holds, so a take that made a
    // std::string copy of the name would have to allocate and be counted.
    r->log_module = std::string(200, 'n');
    auto kept = std::make_unique<PlannerDiagnosis>();
    // Opened only after the record, its long name and the cell exist, so their own allocations
    // stay out of the count.
    brix::test::ThreadAllocScope scope;
    kept->assign(*r);
    EXPECT_EQ(scope.count(), 0u);
}

// The slow cycle's read-out of a planner's record where it lies, every
// period: the cell gets the record's fields stamped with the read-out time
// (never the record's own time), and a planner that is not there leaves an
// empty record, stamp included, in a cell that held an earlier record, as a
// copy of an empty record would. None of it allocates.
TEST(PlannerDiagnosisTest, AReadOutIsTheRecordStampedOrAnEmptyOne) {
    const auto r = distinctRecord();
    // Differs from the record's own time in both seconds and microseconds, so a cell that kept the
    // record's time fails either check.
    const v::rtl::TrajLogTime stamp{1767189600, 250000};
    const auto copied = std::make_unique<PlannerDiagnosis>(*r);
    const auto empty = std::make_unique<TrajLogInfo>();
    // The expected values for the missing planner come from a default record, so the checks hold
    // whatever defaults that record has, zero or not.
    const auto ofEmpty = std::make_unique<PlannerDiagnosis>(*empty);
    // If the empty and the filled record agreed in these fields, the checks after the second
    // read-out could pass on leftovers. ASSERT stops the test in that case.
    ASSERT_NE(ofEmpty->plan_info.id, r->plan_info.id);
    ASSERT_NE(ofEmpty->tcp_speed_limit, r->limit.tcpSpeedLimit);

    auto cell = std::make_unique<PlannerDiagnosis>();
    {
        brix::test::ThreadAllocScope scope;
        // Lends the record by raw pointer; the unique_ptr goes on owning it.
        cell->assignReadOut(r.get(), stamp);
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_EQ(cell->traj_time.sec, stamp.sec);
    EXPECT_EQ(cell->traj_time.usec, stamp.usec);
    EXPECT_EQ(cell->logModule(), copied->logModule());
    EXPECT_EQ(cell->plan_info.id, copied->plan_info.id);
    // Here and in the next two checks the last element is compared, which shows that the copy
    // reaches the end of the array.
    EXPECT_EQ(cell->motion_input[v::tpl::kMaxAxes - 1].T, copied->motion_input[v::tpl::kMaxAxes - 1].T);
    EXPECT_EQ(cell->planner_values[v::rtl::kLogPlannerValues - 1], copied->planner_values[v::rtl::kLogPlannerValues - 1]);
    EXPECT_EQ(cell->timelog[v::rtl::kLogTimes - 1], copied->timelog[v::rtl::kLogTimes - 1]);
    EXPECT_EQ(cell->tcp_speed_limit, copied->tcp_speed_limit);
    EXPECT_EQ(cell->cmd_in, copied->cmd_in);

    // The same cell, the planner gone.
    {
        brix::test::ThreadAllocScope scope;
        // A valid stamp is passed along with the null pointer, and the zero times expected below
        // show that it is not used then.
        cell->assignReadOut(nullptr, stamp);
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_EQ(cell->traj_time.sec, 0);
    EXPECT_EQ(cell->traj_time.usec, 0);
    EXPECT_EQ(cell->logModule(), "");
    EXPECT_EQ(cell->plan_info.id, ofEmpty->plan_info.id);
    EXPECT_EQ(cell->plan_info.nr_points, ofEmpty->plan_info.nr_points);
    EXPECT_EQ(cell->motion_input[0].p1, ofEmpty->motion_input[0].p1);
    EXPECT_EQ(cell->blend_input.blendLevel, ofEmpty->blend_input.blendLevel);
    EXPECT_EQ(cell->planner_values[0], ofEmpty->planner_values[0]);
    EXPECT_EQ(cell->joint_speed_limit[0], ofEmpty->joint_speed_limit[0]);
    EXPECT_EQ(cell->tcp_speed_limit, ofEmpty->tcp_speed_limit);
    EXPECT_EQ(cell->cmd_in, ofEmpty->cmd_in);
}

}  // namespace
}  // namespace rc::control
