/*
 * Pins down the planner's records as other code relies on them: byte layout, default values, copy
 * behaviour and unit conversion. Planner steps and package way points hold millimetres and
 * degrees, set-points hold metres and radians, and the tests follow values across that border in
 * both directions. Most checks are table driven: a row carries a name, an action or offset and the
 * expected value, and one loop runs the rows and prints the name on failure. Each test builds its
 * own records, so no state passes between tests and their order does not matter. The layout
 * numbers depend on one another, since a set-point embeds a whole planner step, so a field added
 * to the inner record moves offsets in both tables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "AllocCounter.h"
#include "rtl/planner/PlanResult.h"
#include "rtl/planner/PlannerUnits.h"
#include "rtl/planner/TrajLogInfo.h"
#include "rtl/planner/TrajPlanLimit.h"
#include "rtl/planner/TrajPlanResult.h"
#include "rtl/planner/trajPlanCoordinate.h"
#include "rtl/planner/trajPlanPackage.h"
#include "mbl/Constants.h"

namespace {

using rc::control::PlanResult;
using v::rtl::EAxisSchemeState;
using v::rtl::TrajPlanLimit;
using v::rtl::TrajPlanResult;
using v::rtl::trajPlanPackage;

using v::mbl::PI;

// ---------------------------------------------------------------------------
// Layouts. The offsets are worked out by hand from the field tables: doubles
// are 8 bytes, int32 4, vectors of n doubles 8n, and an int32 followed by a
// double is padded to the next multiple of 8.

struct FieldOffset {
    // Printed on failure. The comparison sits in one shared loop, so the reported source line is
    // the same for all rows and the name alone tells which field moved.
    const char* name;
    // Filled from offsetof, that is, from what the compiler really laid out.
    std::size_t actual;
    // Written as a plain number or a count of doubles times 8, not derived from the struct, so a
    // reordered field cannot change both sides at once.
    std::size_t expected;
};

// Uses EXPECT and not ASSERT so that one run lists all the fields that moved. An inserted member
// shifts those behind it, and the first name reported points to the place of the change.
void expectOffsets(const std::vector<FieldOffset>& table) {
    for (const FieldOffset& f : table) EXPECT_EQ(f.actual, f.expected) << f.name;
}

// Trivially copyable is what allows a record to be copied as raw bytes. A std::string or a
// hand-written copy constructor added to one of these types fails here at once.
TEST(PlannerRecordLayout, ValueRecordsCrossThreadsAsPlainCopies) {
    EXPECT_TRUE(std::is_trivially_copyable<TrajPlanResult>::value);
    EXPECT_TRUE(std::is_trivially_copyable<EAxisSchemeState>::value);
    EXPECT_TRUE(std::is_trivially_copyable<PlanResult>::value);
    EXPECT_TRUE(std::is_trivially_copyable<TrajPlanLimit>::value);
    EXPECT_TRUE(std::is_trivially_copyable<v::rtl::trajPlanCoordinate>::value);
    EXPECT_TRUE(std::is_trivially_copyable<v::rtl::ConveyInputParams>::value);
    // Standard layout is the condition under which offsetof is fully defined, and the tables below
    // depend on it. The property needs members of standard layout too, so the check on
    // TrajPlanResult also covers the EAxisSchemeState arrays it holds.
    EXPECT_TRUE(std::is_standard_layout<TrajPlanResult>::value);
    EXPECT_TRUE(std::is_standard_layout<PlanResult>::value);
    EXPECT_TRUE(std::is_standard_layout<TrajPlanLimit>::value);
}

TEST(PlannerRecordLayout, ExternalAxisSchemeState) {
    // After the 4 padding bytes the three vectors of 3 doubles follow without gaps: 16 + 24 = 40,
    // 40 + 24 = 64, and 64 + 24 = 88 for the size.
    expectOffsets({
        {"axis_type", offsetof(EAxisSchemeState, axis_type), 0},
        {"pos", offsetof(EAxisSchemeState, pos), 16},  // 3 x 4 bytes, padded to 16
        {"vel", offsetof(EAxisSchemeState, vel), 40},
        {"acc", offsetof(EAxisSchemeState, acc), 64},
    });
    EXPECT_EQ(sizeof(EAxisSchemeState), 88u);
}

// The running sums are 3 x 80 = 240, then 240 + 7 x 48 = 576, ik_aux up to 584, 584 + 3 x 88 = 848
// and 848 + 9 x 88 = 1640. The 4-byte motion_mode is padded to 1648, and three frames of 48 bytes
// end at 1792.
TEST(PlannerRecordLayout, PlannerStepFieldsInTableOrder) {
    // 3 x 10 joint doubles, then 7 six-vectors, ik_aux, 3 + 9 scheme states
    // of 88 bytes, motion_mode padded to 8, three frames.
    expectOffsets({
        {"joint_pos", offsetof(TrajPlanResult, joint_pos), 0},
        {"joint_vel", offsetof(TrajPlanResult, joint_vel), 80},
        {"joint_acc", offsetof(TrajPlanResult, joint_acc), 160},
        {"flange_pos", offsetof(TrajPlanResult, flange_pos), 240},
        {"flange_vel", offsetof(TrajPlanResult, flange_vel), 288},
        {"flange_acc", offsetof(TrajPlanResult, flange_acc), 336},
        {"cart_aux", offsetof(TrajPlanResult, cart_aux), 384},
        {"tcp_pos", offsetof(TrajPlanResult, tcp_pos), 432},
        {"tcp_vel", offsetof(TrajPlanResult, tcp_vel), 480},
        {"tcp_acc", offsetof(TrajPlanResult, tcp_acc), 528},
        {"ik_aux", offsetof(TrajPlanResult, ik_aux), 576},
        {"eaxis_states", offsetof(TrajPlanResult, eaxis_states), 584},
        {"virtual_eaxis_states", offsetof(TrajPlanResult, virtual_eaxis_states), 848},
        {"motion_mode", offsetof(TrajPlanResult, motion_mode), 1640},
        {"tool_frame", offsetof(TrajPlanResult, tool_frame), 1648},
        {"wobj_frame", offsetof(TrajPlanResult, wobj_frame), 1696},
        {"base_frame", offsetof(TrajPlanResult, base_frame), 1744},
    });
    EXPECT_EQ(sizeof(TrajPlanResult), 1792u);
    // MotionState must be another name for the very same type, not a look-alike struct. The extra
    // parentheses keep the comma between the template arguments from splitting the macro's
    // argument list.
    EXPECT_TRUE((std::is_same<TrajPlanResult, v::rtl::MotionState>::value));
}

// The motion starts after three 48-byte frames at 144 and takes 1792 bytes, so exec_state lands on
// 1936. The bool blend_cancel at 1976 is padded to 1984 because doubles follow it. A change in the
// size of TrajPlanResult moves every row from exec_state on.
TEST(PlannerRecordLayout, SetPointFieldsInTableOrder) {
    expectOffsets({
        {"wobj_frame", offsetof(PlanResult, wobj_frame), 0},
        {"tool_frame", offsetof(PlanResult, tool_frame), 48},
        {"base_frame", offsetof(PlanResult, base_frame), 96},
        {"motion", offsetof(PlanResult, motion), 144},
        {"exec_state", offsetof(PlanResult, exec_state), 1936},
        {"blend_stage", offsetof(PlanResult, blend_stage), 1940},
        {"passed_length", offsetof(PlanResult, passed_length), 1944},
        {"passed_time", offsetof(PlanResult, passed_time), 1952},
        {"remain_length", offsetof(PlanResult, remain_length), 1960},
        {"remain_time", offsetof(PlanResult, remain_time), 1968},
        {"blend_cancel", offsetof(PlanResult, blend_cancel), 1976},
        {"weave_times", offsetof(PlanResult, weave_times), 1984},
        {"interp_point_index", offsetof(PlanResult, interp_point_index), 2016},
        {"task_state_command", offsetof(PlanResult, task_state_command), 2020},
        // After the table's fields: the scheme-list revision the external-axis
        // rows are laid out for.
        {"eaxis_layout", offsetof(PlanResult, eaxis_layout), 2024},
    });
    EXPECT_EQ(sizeof(PlanResult), 2032u);
}

// Offsets are counted in doubles and multiplied by 8. Example: the joint block starts at 16 + 24 =
// 40, the scheme records at 40 + 40 = 80, the virtual ones at 80 + 3 x 9 = 107 and the power limit
// at 107 + 9 x 9 = 188.
TEST(PlannerRecordLayout, LimitSetFieldsInTableOrder) {
    // 16 Cartesian doubles, 4 x 6 tool frames, 4 x 10 joint values,
    // 3 + 9 scheme records of 9, the power limit: 189 doubles.
    expectOffsets({
        {"tcpSpeedLimit", offsetof(TrajPlanLimit, tcpSpeedLimit), 4 * 8},
        {"postureLimits", offsetof(TrajPlanLimit, postureLimits), 5 * 8},
        {"tcpAccLimit", offsetof(TrajPlanLimit, tcpAccLimit), 8 * 8},
        {"elbowSpeedLimit", offsetof(TrajPlanLimit, elbowSpeedLimit), 12 * 8},
        {"safetyToolFrames", offsetof(TrajPlanLimit, safetyToolFrames), 16 * 8},
        {"jointLimit", offsetof(TrajPlanLimit, jointLimit), 40 * 8},
        {"jointLimit.jointSpeedLimit",
         offsetof(TrajPlanLimit, jointLimit) + offsetof(v::rtl::TrajPlanJointLimit, jointSpeedLimit), 50 * 8},
        {"jointLimit.jointAccLimit",
         offsetof(TrajPlanLimit, jointLimit) + offsetof(v::rtl::TrajPlanJointLimit, jointAccLimit), 60 * 8},
        {"jointLimit.jointTorqueLimit",
         offsetof(TrajPlanLimit, jointLimit) + offsetof(v::rtl::TrajPlanJointLimit, jointTorqueLimit), 70 * 8},
        {"eaxisLimit", offsetof(TrajPlanLimit, eaxisLimit), 80 * 8},
        {"eaxisLimit[0].speed", offsetof(TrajPlanLimit, eaxisLimit) + offsetof(v::rtl::TrajPlanEAxisLimit, speed),
         83 * 8},
        {"eaxisLimit[0].acc", offsetof(TrajPlanLimit, eaxisLimit) + offsetof(v::rtl::TrajPlanEAxisLimit, acc),
         86 * 8},
        {"virtualEAxisLimit", offsetof(TrajPlanLimit, virtualEAxisLimit), 107 * 8},
        {"powerLimit", offsetof(TrajPlanLimit, powerLimit), 188 * 8},
    });
    // Exactly 189 doubles means there is no padding, which the byte-wise zero check of the
    // defaults test relies on.
    EXPECT_EQ(sizeof(TrajPlanLimit), 189u * 8u);
}

// The package holds non-trivial records, so its order is checked through
// member addresses instead of offsetof.
TEST(PlannerRecordLayout, PackageFieldsInTableOrder) {
    // The package lives on the heap because it is large: the points table alone takes 10 x 500 x 8
    // = 40000 bytes.
    const auto package = std::make_unique<trajPlanPackage>();
    const trajPlanPackage& p = *package;
    // Gives the distance in bytes from the start of the package to a member. Both pointers go
    // through const char* so that the subtraction counts bytes and not elements.
    const auto at = [&p](const void* member) {
        return static_cast<std::size_t>(static_cast<const char*>(member) - reinterpret_cast<const char*>(&p));
    };
    const std::vector<std::pair<const char*, std::size_t>> order = {
        {"id", at(&p.id)},
        {"path_params", at(&p.path_params)},
        {"motion_params", at(&p.motion_params)},
        {"blend_params", at(&p.blend_params)},
        {"velo_scale_params", at(&p.velo_scale_params)},
        {"convey_params", at(&p.convey_params)},
        {"eaxis_jog_axis", at(&p.eaxis_jog_axis)},
        {"eaxis_scheme_count", at(&p.eaxis_scheme_count)},
        {"eaxis_scheme_used", at(&p.eaxis_scheme_used)},
        {"eaxis_schemes", at(&p.eaxis_schemes)},
        {"online_eaxis_scheme_count", at(&p.online_eaxis_scheme_count)},
        {"online_eaxis_schemes", at(&p.online_eaxis_schemes)},
    };
    // Only the first member has a fixed offset; the others need just to follow one another. The
    // sizes of the non-trivial members may therefore change without breaking this test, while a
    // swap of two fields does break it.
    EXPECT_EQ(order.front().second, 0u);
    for (std::size_t i = 1; i < order.size(); ++i)
        EXPECT_LT(order[i - 1].second, order[i].second) << order[i - 1].first << " before " << order[i].first;
    // The order check says nothing about array dimensions, so the ones other code indexes by are
    // fixed here: 10 rows of 500 way points, 3 schemes with their used flags and 9 online schemes.
    EXPECT_EQ(sizeof(p.path_params.points), 10u * 500u * 8u);
    EXPECT_EQ(sizeof(p.eaxis_scheme_used), 3u);
    EXPECT_EQ(sizeof(p.eaxis_schemes) / sizeof(p.eaxis_schemes[0]), 3u);
    EXPECT_EQ(sizeof(p.online_eaxis_schemes) / sizeof(p.online_eaxis_schemes[0]), 9u);
}

// ---------------------------------------------------------------------------
// Defaults.

template <class T>
std::vector<double> asDoubles(const T& record) {
    // A size that is a multiple of 8 is needed but does not prove that the record holds only
    // doubles. TrajPlanResult would pass with its 1792 bytes, yet it contains integers and
    // padding, so use this helper only for records made of doubles alone.
    static_assert(sizeof(T) % sizeof(double) == 0, "whole doubles only");
    std::vector<double> out(sizeof(T) / sizeof(double));
    // Copying the bytes into real doubles avoids reading the record through a pointer of another
    // type, which the aliasing rules do not allow. It is valid only for trivially copyable types.
    std::memcpy(out.data(), &record, sizeof(T));
    return out;
}

// A limit member that loses its initializer is caught without being named here, because the whole
// record is scanned. The planner step is checked member by member instead, as its padding bytes
// have no defined value.
TEST(PlannerRecordDefaults, LimitSetAndPlannerStepAreAllZero) {
    // The limit set has no padding: every byte belongs to a double.
    for (double value : asDoubles(TrajPlanLimit())) EXPECT_EQ(value, 0.0);

    // A const object without an initializer compiles only if the type gives its members defaults,
    // so this declaration is itself part of the check.
    const TrajPlanResult step;
    // The loop over addresses works because the three members share one type; a braced list cannot
    // deduce mixed pointer types. The vectors of ten and the vectors of six therefore need
    // separate loops.
    for (const auto* v10 : {&step.joint_pos, &step.joint_vel, &step.joint_acc})
        for (int i = 0; i < 10; ++i) EXPECT_EQ((*v10)(i), 0.0);
    for (const auto* v6 : {&step.flange_pos, &step.flange_vel, &step.flange_acc, &step.cart_aux, &step.tcp_pos,
                           &step.tcp_vel, &step.tcp_acc, &step.tool_frame, &step.wobj_frame, &step.base_frame})
        for (int i = 0; i < 6; ++i) EXPECT_EQ((*v6)(i), 0.0);
    EXPECT_EQ(step.ik_aux, 0.0);
    EXPECT_EQ(step.motion_mode, 0);
    // Taking the address of the first element turns arrays of 3 and 9 into the same pointer type,
    // so one loop serves both. The length is lost on the way.
    for (const auto* list : {&step.eaxis_states[0], &step.virtual_eaxis_states[0]}) {
        // Recovers the lost length by comparing addresses. It must agree with the array
        // dimensions, otherwise the loop reads past the end or leaves slots unchecked.
        const int n = list == &step.eaxis_states[0] ? 3 : 9;
        for (int s = 0; s < n; ++s)
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(list[s].axis_type[k], 0);
                EXPECT_EQ(list[s].pos(k), 0.0);
                EXPECT_EQ(list[s].vel(k), 0.0);
                EXPECT_EQ(list[s].acc(k), 0.0);
            }
    }
}

TEST(PlannerRecordDefaults, SetPointCarriesRunCommandAndZeroStatus) {
    const PlanResult point;
    // The one nonzero default among the fields checked here. A fresh set-point already carries
    // command 1, so code that needs another command has to set it.
    EXPECT_EQ(point.task_state_command, 1);
    EXPECT_EQ(point.exec_state, 0);
    EXPECT_EQ(point.blend_stage, 0);
    EXPECT_EQ(point.passed_length, 0.0);
    EXPECT_EQ(point.remain_time, 0.0);
    EXPECT_FALSE(point.blend_cancel);
    EXPECT_EQ(point.interp_point_index, 0);
    for (double t : point.weave_times) EXPECT_EQ(t, 0.0);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(point.wobj_frame(i), 0.0);
        EXPECT_EQ(point.tool_frame(i), 0.0);
        EXPECT_EQ(point.base_frame(i), 0.0);
    }
    EXPECT_EQ(point.motion.motion_mode, 0);
}

TEST(PlannerRecordDefaults, PackageAsTheControllerStartsFromIt) {
    // Value defaults of the package are checked one by one, since its strings rule out a
    // comparison of the whole record against zero bytes.
    const auto p = std::make_unique<trajPlanPackage>();
    EXPECT_EQ(p->id, 0);
    EXPECT_EQ(p->path_params.pathType, v::tpl::PATH_NONE);
    EXPECT_EQ(p->path_params.pointCount, 0);
    // Reads the last of the 500 columns, so that zeroing which covers only the front of the table
    // is noticed.
    EXPECT_EQ(p->path_params.points[5][499], 0.0);
    EXPECT_EQ(p->path_params.pointDwellTime[0], 0.0);
    for (int i = 0; i < v::tpl::kMaxAxes; ++i) {
        // The cycle starts at 0.004 on every axis while vmax starts at zero. The comparison is
        // exact on purpose, as the default is an assigned value and not a computed one.
        EXPECT_EQ(p->motion_params.input[i].cycle, 0.004) << i;
        EXPECT_EQ(p->motion_params.input[i].vmax, 0.0) << i;
    }
    EXPECT_EQ(p->blend_params.blendSpec, 0.0);
    EXPECT_EQ(p->blend_params.blendRadius, 0.0);
    EXPECT_EQ(p->blend_params.blendRatio, 0.0);
    EXPECT_EQ(p->blend_params.blendType, 0);
    // The level starts at 1, unlike the other blend fields, so clearing this record with zero
    // bytes would not give the default state.
    EXPECT_EQ(p->blend_params.blendLevel, 1);
    EXPECT_FALSE(p->blend_params.speedFlag);
    EXPECT_FALSE(p->blend_params.blendEnabled);
    EXPECT_FALSE(p->blend_params.blendOption);
    // All five scale factors start at 1.0, which leaves a product unchanged. Zero bytes would be
    // wrong here as well.
    for (double s : {p->velo_scale_params.userScale, p->velo_scale_params.lookAheadScale,
                     p->velo_scale_params.limitScale, p->velo_scale_params.targetScale,
                     p->velo_scale_params.appliedScale})
        EXPECT_EQ(s, 1.0);
    for (double c : p->convey_params.conv_base) EXPECT_EQ(c, 0.0);
    EXPECT_FALSE(p->convey_params.b_using_encoder);
    EXPECT_EQ(p->convey_params.conv_speed, 0.0);
    EXPECT_EQ(p->convey_params.conv_type, 0);
    EXPECT_EQ(p->eaxis_jog_axis, 0);
    EXPECT_EQ(p->eaxis_scheme_count, 0);
    EXPECT_EQ(p->online_eaxis_scheme_count, 0);
    for (bool used : p->eaxis_scheme_used) EXPECT_FALSE(used);
    // Same device as for the planner step: both scheme arrays become plain pointers, and the
    // address tells whether 3 or 9 slots are to be walked.
    for (const auto* list : {&p->eaxis_schemes[0], &p->online_eaxis_schemes[0]}) {
        const int n = list == &p->eaxis_schemes[0] ? 3 : 9;
        for (int s = 0; s < n; ++s) {
            EXPECT_TRUE(list[s].name.empty());
            EXPECT_EQ(list[s].dof, 0);
            // The axes inside a scheme carry the same nonzero cycle as the package's own axes,
            // also in schemes that are not in use.
            for (const auto& axis : list[s].axes) EXPECT_EQ(axis.motion.cycle, 0.004);
        }
    }
}

// ---------------------------------------------------------------------------
// Copies.

TEST(PlannerRecordCopy, PackageCopiesAreIndependentIncludingSchemeNames) {
    // Values are placed in nested records, in the used flags and in the last online scheme, so a
    // copy that skips a member or stops early in an array shows up.
    auto original = std::make_unique<trajPlanPackage>();
    original->id = 41;
    original->path_params.pathType = v::tpl::PATH_LINE;
    original->path_params.pointCount = 2;
    original->path_params.points[0][1] = 250.0;
    original->motion_params.input[2].vmax = 33.0;
    original->blend_params.blendRadius = 12.5;
    original->convey_params.conv_speed = 0.2;
    original->eaxis_scheme_count = 2;
    original->eaxis_scheme_used[1] = true;
    // The length matters: a short name may be stored inside the string object, where copied bytes
    // would look correct. A long one sits in separate memory that a copy has to duplicate.
    original->eaxis_schemes[1].name = "a scheme name longer than the small-string buffer";
    original->online_eaxis_schemes[8].name = "virtual eaxis of the ninth slot, also long";

    // Copy construction and copy assignment are different functions and can go wrong separately,
    // so the same checks run for both.
    for (const char* how : {"construction", "assignment"}) {
        // A new target in each pass keeps the edits made at the end of the first pass out of the
        // second.
        auto copy = std::make_unique<trajPlanPackage>();
        if (std::string(how) == "construction")
            copy = std::make_unique<trajPlanPackage>(*original);
        else
            *copy = *original;
        EXPECT_EQ(copy->id, 41) << how;
        EXPECT_EQ(copy->path_params.points[0][1], 250.0) << how;
        EXPECT_EQ(copy->motion_params.input[2].vmax, 33.0) << how;
        EXPECT_EQ(copy->blend_params.blendRadius, 12.5) << how;
        EXPECT_EQ(copy->convey_params.conv_speed, 0.2) << how;
        EXPECT_TRUE(copy->eaxis_scheme_used[1]) << how;
        EXPECT_EQ(copy->eaxis_schemes[1].name, "a scheme name longer than the small-string buffer") << how;
        // Equal text at different addresses proves that the copy owns its own characters. With a
        // shared buffer, changing one name would change the other and the memory would be released
        // twice.
        EXPECT_NE(copy->eaxis_schemes[1].name.data(), original->eaxis_schemes[1].name.data()) << how;

        // Changing the copy leaves the original as it was.
        copy->eaxis_schemes[1].name[0] = 'X';
        copy->online_eaxis_schemes[8].name.clear();
        copy->path_params.points[0][1] = -1.0;
        EXPECT_EQ(original->eaxis_schemes[1].name[0], 'a') << how;
        EXPECT_EQ(original->online_eaxis_schemes[8].name, "virtual eaxis of the ninth slot, also long") << how;
        EXPECT_EQ(original->path_params.points[0][1], 250.0) << how;
    }
}

TEST(PlannerRecordCopy, SetPointCopyIsIndependent) {
    // The values sit in the nested motion, in the last virtual scheme, in the last weave time and
    // near the end of the record, so the copy has to span it.
    PlanResult a;
    a.motion.joint_pos(3) = 0.5;
    a.motion.virtual_eaxis_states[8].pos(0) = 2.0;
    a.weave_times[3] = 1.25;
    a.task_state_command = 4;
    PlanResult b = a;
    b.motion.joint_pos(3) = -0.5;
    b.weave_times[3] = 0.0;
    EXPECT_EQ(a.motion.joint_pos(3), 0.5);
    EXPECT_EQ(a.weave_times[3], 1.25);
    // Assigns into a record that already exists, after b was changed, so it also confirms that a
    // still holds its own values.
    PlanResult c;
    c = a;
    EXPECT_EQ(c.motion.virtual_eaxis_states[8].pos(0), 2.0);
    EXPECT_EQ(c.task_state_command, 4);
}

// Every byte of a set-point but its motion comes from the source; the
// motion, padding included, stays the target's. Both records are filled
// byte by byte, so a range cut one byte short or long shows.
TEST(PlannerRecordCopy, AllButTheMotionLeavesTheMotionAndTakesEveryOtherByte) {
    // With the present layout the motion covers bytes 144 to 1935. Both limits are derived from
    // the types, so the test follows when the records grow.
    constexpr std::size_t kMotionAt = offsetof(PlanResult, motion);
    constexpr std::size_t kAfterMotion = kMotionAt + sizeof(TrajPlanResult);
    // Without fields on both sides, one of the two copied ranges would be empty and its limit
    // would go untested.
    static_assert(kMotionAt > 0 && kAfterMotion < sizeof(PlanResult), "fields on both sides of the motion");
    PlanResult source, target;
    auto* from = reinterpret_cast<unsigned char*>(&source);
    auto* to = reinterpret_cast<unsigned char*>(&target);
    for (std::size_t b = 0; b < sizeof(PlanResult); ++b) {
        // The source pattern rises from 1 to 251 and the target pattern falls from 255 to 4. At
        // the borders they differ: byte 143 is 144 against 112, byte 144 is 145 against 111, and
        // byte 1936 is 180 against 76. From here on the records are read only as bytes.
        from[b] = static_cast<unsigned char>(1 + b % 251);
        to[b] = static_cast<unsigned char>(0xFF - b % 251);
    }
    unsigned char before[sizeof(PlanResult)];
    // The snapshot has to be taken before the call, as it is the only record of what the target's
    // motion bytes were.
    std::memcpy(before, to, sizeof before);
    target.copyAllButMotion(source);
    for (std::size_t b = 0; b < sizeof(PlanResult); ++b) {
        const bool motion = b >= kMotionAt && b < kAfterMotion;
        // ASSERT stops at the first wrong byte. That byte names the border that is off, where
        // EXPECT could print about two thousand lines.
        ASSERT_EQ(to[b], motion ? before[b] : from[b]) << "byte " << b;
    }
    // A record given itself stays as it is.
    std::memcpy(before, to, sizeof before);
    // Source and target are the same object here, so the ranges overlap completely. The snapshot
    // was taken again because the previous call changed the target.
    target.copyAllButMotion(target);
    EXPECT_EQ(0, std::memcmp(before, to, sizeof before));
}

TEST(PlannerRecordCopy, DiagnosisRecordDefaultsAndIndependentCopy) {
    // The log record embeds the same parameter types as the package, so the nonzero defaults,
    // level 1, scales 1.0 and cycle 0.004, have to appear here too.
    auto log = std::make_unique<v::rtl::TrajLogInfo>();
    EXPECT_TRUE(log->log_module.empty());
    EXPECT_EQ(log->traj_time.sec, 0);
    EXPECT_EQ(log->traj_time.usec, 0);
    EXPECT_EQ(log->traj_plan_state, 0);
    EXPECT_EQ(log->cmd_in, 0);
    EXPECT_EQ(log->plan_info.nr_points, 0u);
    EXPECT_EQ(log->blend_input.blendLevel, 1);
    EXPECT_EQ(log->velo_scale.userScale, 1.0);
    EXPECT_EQ(log->segment_velo_scale.appliedScale, 1.0);
    EXPECT_EQ(log->motion_input.input[19].cycle, 0.004);
    EXPECT_EQ(log->limit.powerLimit, 0.0);

    log->log_module = "a planner name longer than the small-string buffer";
    log->plan_info.path_points[9][9] = 3.0;
    log->timelog[15] = 0.25;
    log->limit.tcpSpeedLimit = 250.0;
    auto copy = std::make_unique<v::rtl::TrajLogInfo>();
    *copy = *log;
    // Here the original is changed and the copy is checked, the reverse of the package test. A log
    // entry once copied must not follow later edits of its source.
    log->log_module[0] = 'X';
    log->timelog[15] = 0.0;
    EXPECT_EQ(copy->log_module, "a planner name longer than the small-string buffer");
    EXPECT_EQ(copy->plan_info.path_points[9][9], 3.0);
    EXPECT_EQ(copy->timelog[15], 0.25);
    EXPECT_EQ(copy->limit.tcpSpeedLimit, 250.0);
}

// ---------------------------------------------------------------------------
// Unit conversion of a planner step into a set-point and back. Expected
// values are the hand-computed products with 0.001 and pi/180.

struct StepCase {
    const char* name;
    // Starts from a default step, so a member the case does not set is zero. For a scheme axis
    // that includes the type, and type 0 means linear.
    std::function<void(TrajPlanResult&)> setPlanner;  // planner units
    std::function<double(const TrajPlanResult&)> read;
    double expectedSetPoint;                          // m, rad or unchanged
};

// Lengths are multiplied by 0.001 and angles by pi/180, so 1234 mm becomes 1.234 and 90 degrees
// become pi/2. In six-vectors the first three entries are lengths and the last three angles. A
// scheme axis is converted by its own type: 0 is linear and other values count as rotary, which
// the case with type 7 shows. ik_aux and motion_mode pass through unchanged.
std::vector<StepCase> stepCases() {
    return {
        {"joint angle", [](TrajPlanResult& r) { r.joint_pos(0) = 90.0; }, [](const TrajPlanResult& r) { return r.joint_pos(0); },
         PI / 2},
        {"joint 10 speed", [](TrajPlanResult& r) { r.joint_vel(9) = -180.0; },
         [](const TrajPlanResult& r) { return r.joint_vel(9); }, -PI},
        {"joint acceleration", [](TrajPlanResult& r) { r.joint_acc(5) = 45.0; },
         [](const TrajPlanResult& r) { return r.joint_acc(5); }, PI / 4},
        {"flange x", [](TrajPlanResult& r) { r.flange_pos(0) = 1234.0; },
         [](const TrajPlanResult& r) { return r.flange_pos(0); }, 1.234},
        {"flange rz", [](TrajPlanResult& r) { r.flange_pos(5) = -30.0; },
         [](const TrajPlanResult& r) { return r.flange_pos(5); }, -PI / 6},
        {"flange z speed", [](TrajPlanResult& r) { r.flange_vel(2) = 250.0; },
         [](const TrajPlanResult& r) { return r.flange_vel(2); }, 0.25},
        {"flange rx acceleration", [](TrajPlanResult& r) { r.flange_acc(3) = 360.0; },
         [](const TrajPlanResult& r) { return r.flange_acc(3); }, 2 * PI},
        {"auxiliary vector y", [](TrajPlanResult& r) { r.cart_aux(1) = 5.0; },
         [](const TrajPlanResult& r) { return r.cart_aux(1); }, 0.005},
        {"auxiliary vector ry", [](TrajPlanResult& r) { r.cart_aux(4) = 180.0; },
         [](const TrajPlanResult& r) { return r.cart_aux(4); }, PI},
        {"tcp y", [](TrajPlanResult& r) { r.tcp_pos(1) = -400.0; }, [](const TrajPlanResult& r) { return r.tcp_pos(1); },
         -0.4},
        {"tcp ry speed", [](TrajPlanResult& r) { r.tcp_vel(4) = 60.0; }, [](const TrajPlanResult& r) { return r.tcp_vel(4); },
         PI / 3},
        {"tcp z acceleration", [](TrajPlanResult& r) { r.tcp_acc(2) = 2000.0; },
         [](const TrajPlanResult& r) { return r.tcp_acc(2); }, 2.0},
        {"inverse-kinematics value unchanged", [](TrajPlanResult& r) { r.ik_aux = 123.5; },
         [](const TrajPlanResult& r) { return r.ik_aux; }, 123.5},
        {"rotary scheme axis", [](TrajPlanResult& r) { r.eaxis_states[1].axis_type[2] = 1; r.eaxis_states[1].pos(2) = 57.29577951308232; },
         [](const TrajPlanResult& r) { return r.eaxis_states[1].pos(2); }, 1.0},
        {"linear scheme axis", [](TrajPlanResult& r) { r.eaxis_states[2].axis_type[0] = 0; r.eaxis_states[2].vel(0) = 1000.0; },
         [](const TrajPlanResult& r) { return r.eaxis_states[2].vel(0); }, 1.0},
        {"rotary axis of another type", [](TrajPlanResult& r) { r.eaxis_states[0].axis_type[1] = 7; r.eaxis_states[0].acc(1) = 90.0; },
         [](const TrajPlanResult& r) { return r.eaxis_states[0].acc(1); }, PI / 2},
        {"axis type kept", [](TrajPlanResult& r) { r.eaxis_states[0].axis_type[1] = 7; },
         [](const TrajPlanResult& r) { return double(r.eaxis_states[0].axis_type[1]); }, 7.0},
        {"virtual rotary axis", [](TrajPlanResult& r) { r.virtual_eaxis_states[8].axis_type[0] = 1; r.virtual_eaxis_states[8].pos(0) = -90.0; },
         [](const TrajPlanResult& r) { return r.virtual_eaxis_states[8].pos(0); }, -PI / 2},
        {"virtual linear axis", [](TrajPlanResult& r) { r.virtual_eaxis_states[4].pos(0) = 500.0; },
         [](const TrajPlanResult& r) { return r.virtual_eaxis_states[4].pos(0); }, 0.5},
        {"motion mode unchanged", [](TrajPlanResult& r) { r.motion_mode = 1; },
         [](const TrajPlanResult& r) { return double(r.motion_mode); }, 1.0},
        {"tool frame z", [](TrajPlanResult& r) { r.tool_frame(2) = 150.0; },
         [](const TrajPlanResult& r) { return r.tool_frame(2); }, 0.15},
        {"work-object frame rx", [](TrajPlanResult& r) { r.wobj_frame(3) = 30.0; },
         [](const TrajPlanResult& r) { return r.wobj_frame(3); }, PI / 6},
        {"base frame x", [](TrajPlanResult& r) { r.base_frame(0) = -100.0; },
         [](const TrajPlanResult& r) { return r.base_frame(0); }, -0.1},
    };
}

// The way back picks the unit of a scheme axis from the type stored in the set-point, so the round
// trip succeeds only if the first conversion keeps the types.
TEST(PlannerUnitConversion, PlannerStepToSetPointAndBack) {
    for (const StepCase& c : stepCases()) {
        TrajPlanResult planner;
        c.setPlanner(planner);
        TrajPlanResult setPoint;
        v::rtl::toSetPointUnits(planner, setPoint);
        EXPECT_NEAR(c.read(setPoint), c.expectedSetPoint, 1e-12) << c.name;

        TrajPlanResult back;
        v::rtl::toPlannerUnits(setPoint, back);
        // The tolerance grows with the value, since the rounding error does: for 2000 it is about
        // 2e-6, for values near zero 1e-9.
        EXPECT_NEAR(c.read(back), c.read(planner), 1e-9 * (1.0 + std::fabs(c.read(planner)))) << c.name;

        // In place gives the same as into a second record.
        TrajPlanResult inPlace = planner;
        v::rtl::toSetPointUnits(inPlace, inPlace);
        // Exact equality is right here, as both calls do the same arithmetic on the same input. A
        // difference would mean that a field was read after it had already been overwritten.
        EXPECT_EQ(c.read(inPlace), c.read(setPoint)) << c.name;
    }
}

// Two axes of one scheme have different types, so the unit has to be chosen per axis and not per
// scheme.
TEST(PlannerUnitConversion, SetPointExternalAxisGivesThePlannerDegreesOrMillimetres) {
    PlanResult point;
    point.motion.eaxis_states[0].axis_type[0] = 1;
    point.motion.eaxis_states[0].pos(0) = 1.0;  // rad
    point.motion.eaxis_states[0].axis_type[1] = 0;
    point.motion.eaxis_states[0].pos(1) = 1.0;  // m
    TrajPlanResult planner;
    point.getMotionForPlanner(planner);
    // No tolerance is given: 1 rad must come out as exactly this double and 1 m as exactly 1000,
    // so a less precise conversion factor fails.
    EXPECT_EQ(planner.eaxis_states[0].pos(0), 57.29577951308232);
    EXPECT_EQ(planner.eaxis_states[0].pos(1), 1000.0);
}

// ik_aux is the exception to watch: in a set-point it stays in the planner's unit although the
// vectors around it are converted. Code that reads it from the motion must not treat it as metres.
TEST(PlannerUnitConversion, SetPointTakesThePlannerStepConverted) {
    TrajPlanResult step;
    step.joint_pos(1) = -45.0;
    step.tcp_pos(0) = 600.0;
    step.ik_aux = 87.0;  // passed length in mm stays mm
    PlanResult point;
    point.passed_length = 87.0;
    point.setMotionFromPlanner(step);
    EXPECT_NEAR(point.motion.joint_pos(1), -PI / 4, 1e-15);
    EXPECT_NEAR(point.motion.tcp_pos(0), 0.6, 1e-15);
    EXPECT_EQ(point.motion.ik_aux, 87.0);
    // The set-point's own fields lie outside the motion. The length is still 87 after the call and
    // was not scaled to 0.087.
    EXPECT_EQ(point.passed_length, 87.0);
}

// A pose mixes units: the first three entries are scaled by 1000 and the last three by 180/pi. The
// mixed signs and unequal values reveal swapped entries and a factor applied to the wrong half.
TEST(PlannerUnitConversion, PoseHelpersBothWays) {
    const v::mbl::Vector6 metres{0.1, -0.2, 0.3, PI / 2, -PI / 4, PI};
    const v::mbl::Vector6 planner = v::rtl::poseToPlanner(metres);
    const double expected[6] = {100.0, -200.0, 300.0, 90.0, -45.0, 180.0};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(planner(i), expected[i], 1e-12) << i;
    const v::mbl::Vector6 back = v::rtl::poseFromPlanner(planner);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back(i), metres(i), 1e-15) << i;
}

// ---------------------------------------------------------------------------
// Way points of a package, written in m and rad, held in mm and deg.

TEST(PackageWayPoints, CartesianJointAndExternalAxisPointsAreConverted) {
    auto p = std::make_unique<trajPlanPackage>();
    // The table is indexed by coordinate first and way point second, so one pose fills a column: x
    // of point 2 is points[0][2] and its last angle is points[5][2].
    ASSERT_TRUE(p->setCartesianPoint(2, v::mbl::Vector6{0.5, 0.0, -0.25, PI / 6, 0.0, -PI / 2}));
    EXPECT_NEAR(p->path_params.points[0][2], 500.0, 1e-12);
    EXPECT_NEAR(p->path_params.points[2][2], -250.0, 1e-12);
    EXPECT_NEAR(p->path_params.points[3][2], 30.0, 1e-12);
    EXPECT_NEAR(p->path_params.points[5][2], -90.0, 1e-12);

    const double joints[6] = {0.0, PI / 2, -PI / 3, PI, 0.1, -0.1};
    // Column 499 is the last valid one, so the upper limit is tested from the inside here and from
    // the outside in the range test. Joints are all angles, so entries 0 to 2 are scaled to
    // degrees as well and not taken as lengths.
    ASSERT_TRUE(p->setJointPoint(499, joints, 6));
    const double expectedDeg[6] = {0.0, 90.0, -60.0, 180.0, 5.729577951308232, -5.729577951308232};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(p->path_params.points[i][499], expectedDeg[i], 1e-12) << i;

    // Scheme 1 axis 2 lives in row 11 + 3 + 2 = 16, i.e. table 5 of the
    // external-axis block.
    ASSERT_TRUE(p->setEAxisPoint(0, 1, 2, 1.0, 1));
    EXPECT_EQ(p->path_params.eaxisPoints[5][0], 57.29577951308232);
    ASSERT_TRUE(p->setEAxisPoint(0, 2, 0, 1.0, 0));  // row 17: linear, 1 m
    EXPECT_EQ(p->path_params.eaxisPoints[6][0], 1000.0);

    v::mbl::Vector6 pose;
    ASSERT_TRUE(p->getCartesianPoint(2, pose));
    EXPECT_NEAR(pose(0), 0.5, 1e-15);
    EXPECT_NEAR(pose(5), -PI / 2, 1e-15);
    double readJoints[6] = {};
    ASSERT_TRUE(p->getJointPoint(499, readJoints, 6));
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(readJoints[i], joints[i], 1e-15) << i;
    double value = 0.0;
    // The reader is given the axis type again and converts by it. It has to be the type used for
    // writing, otherwise degrees would be scaled as millimetres.
    ASSERT_TRUE(p->getEAxisPoint(0, 1, 2, 1, value));
    EXPECT_NEAR(value, 1.0, 1e-15);
    ASSERT_TRUE(p->getEAxisPoint(0, 2, 0, 0, value));
    EXPECT_NEAR(value, 1.0, 1e-15);
}

TEST(PackageWayPoints, OutOfRangeWritesNothing) {
    // All cases run on this one package, so the final comparison covers the sum of their effects.
    auto p = std::make_unique<trajPlanPackage>();
    const v::mbl::Vector6 pose{1, 1, 1, 1, 1, 1};
    // Holds eleven values, so the case with eleven joints passes a valid array and is refused for
    // its count alone. The ones make a partial write visible against the zero defaults.
    const double joints[11] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    struct Case {
        const char* name;
        std::function<bool(trajPlanPackage&)> call;
    };
    // Each row breaks one argument and keeps the others valid, so a refusal can be traced to that
    // argument. Limits are tested at the first value outside: -1 and 500 for columns, 3 for
    // schemes and axes, 11 for joints.
    const std::vector<Case> cases = {
        {"column -1", [&](trajPlanPackage& q) { return q.setCartesianPoint(-1, pose); }},
        {"column 500", [&](trajPlanPackage& q) { return q.setCartesianPoint(500, pose); }},
        {"joint column 500", [&](trajPlanPackage& q) { return q.setJointPoint(500, joints, 6); }},
        {"eleven joints", [&](trajPlanPackage& q) { return q.setJointPoint(0, joints, 11); }},
        {"negative joint count", [&](trajPlanPackage& q) { return q.setJointPoint(0, joints, -1); }},
        {"null joints", [&](trajPlanPackage& q) { return q.setJointPoint(0, nullptr, 6); }},
        {"scheme 3", [&](trajPlanPackage& q) { return q.setEAxisPoint(0, 3, 0, 1.0, 0); }},
        {"scheme -1", [&](trajPlanPackage& q) { return q.setEAxisPoint(0, -1, 0, 1.0, 0); }},
        {"axis 3", [&](trajPlanPackage& q) { return q.setEAxisPoint(0, 0, 3, 1.0, 0); }},
        {"eaxis column 500", [&](trajPlanPackage& q) { return q.setEAxisPoint(500, 0, 0, 1.0, 0); }},
    };
    for (const Case& c : cases) EXPECT_FALSE(c.call(*p)) << c.name;
    // Comparing both tables with a fresh package also finds values written to a wrong place, which
    // a look at the addressed cell would miss.
    const auto untouched = std::make_unique<trajPlanPackage>();
    EXPECT_EQ(std::memcmp(&p->path_params.points, &untouched->path_params.points, sizeof(p->path_params.points)), 0);
    EXPECT_EQ(std::memcmp(&p->path_params.eaxisPoints, &untouched->path_params.eaxisPoints,
                          sizeof(p->path_params.eaxisPoints)),
              0);
    // Sevens are used because neither a zeroed result nor a converted zero could look like them. A
    // refused read leaves the caller's value in place.
    v::mbl::Vector6 out{7, 7, 7, 7, 7, 7};
    EXPECT_FALSE(p->getCartesianPoint(500, out));
    EXPECT_EQ(out(0), 7.0);
}

// ---------------------------------------------------------------------------
// The set-point path runs in the 16 ms and 4 ms cycles.

TEST(PlannerRecordRealTime, ConversionAndSetPointCopiesDoNotAllocate) {
    TrajPlanResult step;
    step.joint_pos(0) = 10.0;
    PlanResult point;
    PlanResult ringCell;
    TrajPlanResult start;
    // Opened after the records are built, so that their construction does not count. The records
    // must be declared above this line.
    brix::test::ThreadAllocScope scope;
    // The loop holds only the calls under test and no assertions, as the test framework may
    // allocate memory itself.
    for (int i = 0; i < 100; ++i) {
        point.setMotionFromPlanner(step);
        ringCell = point;
        ringCell.getMotionForPlanner(start);
    }
    EXPECT_EQ(scope.count(), 0u);
    // Shows that the loop really carried data: 10 degrees went into the set-point as radians,
    // through the copy and back to degrees.
    EXPECT_NEAR(start.joint_pos(0), 10.0, 1e-12);
}

}  // namespace
