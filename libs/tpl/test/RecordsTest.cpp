#include <gtest/gtest.h>

#include <type_traits>

#include "tpl/law/InterpInputParams.h"
#include "tpl/law/InterpOutputParams.h"
#include "tpl/law/MotionInputParams.h"
#include "tpl/law/MotionOutputParams.h"
#include "tpl/segment/StateNew.h"

namespace {

using namespace v::tpl;

TEST(RecordsTest, LayoutsAreFixedSize) {
    EXPECT_EQ(sizeof(SingleMotionInput), 12 * sizeof(double));
    EXPECT_EQ(sizeof(SingleInterpInput), 11 * sizeof(double));
    EXPECT_TRUE(std::is_trivially_copyable<SingleMotionOutput>::value);
    EXPECT_TRUE(std::is_trivially_copyable<MotionOutputParams>::value);
    EXPECT_TRUE(std::is_trivially_copyable<InterpInputParams>::value);
    EXPECT_TRUE(std::is_trivially_copyable<InterpOutputParams>::value);
    EXPECT_TRUE(std::has_virtual_destructor<MotionInputParams>::value);
    EXPECT_TRUE(std::has_virtual_destructor<StateNew>::value);
}

TEST(RecordsTest, MotionInputDefaultsAndClearKeepsCount) {
    MotionInputParams in;
    EXPECT_EQ(in.axis_count, 20);
    for (int i = 0; i < kMaxAxes; ++i) {
        EXPECT_DOUBLE_EQ(in.input[i].cycle, 0.004);
        EXPECT_EQ(in.planner_type[i], AUTO_OR_NONE);
        EXPECT_EQ(in.input[i].p1, 0.0);
    }
    in.axis_count = 6;
    in.input[3].p1 = 5;
    in.input[3].cycle = 0.008;
    in.input[3].spare = 1;
    in.planner_type[3] = DOUBLE_S;
    in.input[4].vmax = 7;
    in.clear(3);
    EXPECT_EQ(in.input[3].p1, 0.0);
    EXPECT_EQ(in.input[3].spare, 0.0);
    EXPECT_DOUBLE_EQ(in.input[3].cycle, 0.004);
    EXPECT_EQ(in.planner_type[3], AUTO_OR_NONE);
    EXPECT_EQ(in.input[4].vmax, 7.0);
    in.clear();
    EXPECT_EQ(in.input[4].vmax, 0.0);
    EXPECT_EQ(in.axis_count, 6);
    MotionInputParams copy(in);
    EXPECT_EQ(copy.axis_count, 6);
}

TEST(RecordsTest, MotionOutputClearMeansNoLaw) {
    MotionOutputParams out;
    EXPECT_EQ(out.axis_count, 20);
    EXPECT_EQ(out.output[0].type, AUTO_OR_NONE);
    out.axis_count = 3;
    out.output[2].type = DOUBLE_S;
    out.output[2].params[29] = 1;
    out.output[2].remain_time = 2;
    out.output[5].type = POLY;
    out.clear(2);
    EXPECT_EQ(out.output[2].type, AUTO_OR_NONE);
    EXPECT_EQ(out.output[2].params[29], 0.0);
    EXPECT_EQ(out.output[2].remain_time, 0.0);
    EXPECT_EQ(out.output[5].type, POLY);
    out.clear();
    EXPECT_EQ(out.output[5].type, AUTO_OR_NONE);
    EXPECT_EQ(out.axis_count, 3);
}

TEST(RecordsTest, InterpRecordsClear) {
    InterpInputParams in;
    in.input[7].jmax = 3;
    in.input[8].t0 = 1;
    in.clear(7);
    EXPECT_EQ(in.input[7].jmax, 0.0);
    EXPECT_EQ(in.input[8].t0, 1.0);
    in.clear();
    EXPECT_EQ(in.input[8].t0, 0.0);

    InterpOutputParams out;
    EXPECT_FALSE(out.output[0].completed);
    EXPECT_EQ(out.output[0].phase, 0);
    out.output[9] = SingleInterpOutput{1, 2, 3, true, 7};
    out.output[15] = SingleInterpOutput{4, 5, 6, true, 14};
    out.clear();
    EXPECT_EQ(out.output[9].position, 0.0);
    EXPECT_FALSE(out.output[9].completed);
    EXPECT_EQ(out.output[9].phase, 0);
    EXPECT_EQ(out.output[15].position, 4.0);
    EXPECT_TRUE(out.output[15].completed);
    EXPECT_EQ(out.output[15].phase, 14);
}

TEST(StateNewTest, FiniteDifferencesUseFrequencyOnly) {
    StateNew s;
    EXPECT_DOUBLE_EQ(s.cycle, 0.004);
    EXPECT_DOUBLE_EQ(s.frequency, 250.0);
    s.pre_q[2] = 1.0;
    s.q[2] = 1.4;
    s.pre_v[2] = 90.0;
    s.q_eaxis[0] = -0.2;
    s.arm_angle = 0.1;
    s.pre_arm_angle = 0.0;
    s.pre_arm_angle_v = 20.0;
    s.cycle = 0.01;  // must not matter
    s.calValue();
    EXPECT_NEAR(s.v[2], 100.0, 1e-9);
    EXPECT_NEAR(s.a[2], 2500.0, 1e-6);
    EXPECT_NEAR(s.v_eaxis[0], -50.0, 1e-9);
    EXPECT_NEAR(s.a_eaxis[0], -12500.0, 1e-6);
    EXPECT_NEAR(s.arm_angle_v, 25.0, 1e-9);
    EXPECT_NEAR(s.arm_angle_a, 1250.0, 1e-6);
    // calArmAngleValue touches only the arm angle.
    s.q[2] = 2.0;
    s.arm_angle = 0.2;
    s.calArmAngleValue();
    EXPECT_NEAR(s.v[2], 100.0, 1e-9);
    EXPECT_NEAR(s.arm_angle_v, 50.0, 1e-9);
    EXPECT_EQ(s.pre_q[2], 1.0);  // never moved by the differences
}

TEST(StateNewTest, ClearKeepsCycleArmAngleAndExtras) {
    StateNew s;
    s.cycle = 0.008;
    s.frequency = 125.0;
    s.interp_type = 4;
    s.q[0] = s.v[1] = s.a[2] = s.pre_q[3] = s.pre_v[4] = 1;
    s.q_eaxis[5] = s.v_eaxis[6] = s.a_eaxis[7] = s.pre_q_eaxis[8] = s.pre_v_eaxis[9] = 1;
    s.arm_angle = 3;
    s.extra_q2[1] = 5;
    s.tool_frame[0] = 6;
    s.user_frame[4] = 7;
    s.base_frame[5] = 8;
    s.normal_acc[2] = 9;
    s.clear();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(s.q[i] + s.v[i] + s.a[i] + s.pre_q[i] + s.pre_v[i], 0.0);
        EXPECT_EQ(s.q_eaxis[i] + s.v_eaxis[i] + s.a_eaxis[i] + s.pre_q_eaxis[i] + s.pre_v_eaxis[i], 0.0);
    }
    EXPECT_EQ(s.cycle, 0.008);
    EXPECT_EQ(s.frequency, 125.0);
    EXPECT_EQ(s.interp_type, 4);
    EXPECT_EQ(s.arm_angle, 3.0);
    EXPECT_EQ(s.extra_q2[1], 5.0);
    EXPECT_EQ(s.tool_frame[0], 6.0);
    EXPECT_EQ(s.user_frame[4], 7.0);
    EXPECT_EQ(s.base_frame[5], 8.0);
    EXPECT_EQ(s.normal_acc[2], 9.0);
}

// The frames and the normal acceleration are written by their producers
// only: the finite differences leave them, and a copy carries them.
TEST(StateNewTest, FramesAndNormalAccelerationSurviveDifferencesAndCopy) {
    StateNew s;
    for (int i = 0; i < 6; ++i) {
        s.tool_frame[i] = 1 + i;
        s.user_frame[i] = 10 + i;
        s.base_frame[i] = 20 + i;
    }
    s.normal_acc[0] = -4.5;
    s.normal_acc[1] = 3.0;
    s.q[0] = 1.0;
    s.calValue();
    s.calArmAngleValue();
    StateNew copy;
    copy = s;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(copy.tool_frame[i], 1.0 + i);
        EXPECT_EQ(copy.user_frame[i], 10.0 + i);
        EXPECT_EQ(copy.base_frame[i], 20.0 + i);
    }
    EXPECT_EQ(copy.normal_acc[0], -4.5);
    EXPECT_EQ(copy.normal_acc[1], 3.0);
    EXPECT_EQ(copy.normal_acc[2], 0.0);
    EXPECT_NEAR(copy.v[0], 250.0, 1e-9);
}

int countLines(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

TEST(StateNewTest, PrintfLineCounts) {
    struct Case {
        bool eaxis, pre;
        int lines;
    };
    const Case cases[] = {{false, false, 5}, {false, true, 7}, {true, false, 8}, {true, true, 12}};
    for (const auto& c : cases) {
        StateNew s;
        s.q[0] = 1.5;
        s.interp_type = 3;
        testing::internal::CaptureStdout();
        s.printf("seg", c.eaxis, c.pre);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(countLines(out), c.lines) << c.eaxis << c.pre;
        EXPECT_EQ(out.find("eaxis") != std::string::npos, c.eaxis);
        EXPECT_NE(out.find("[Debug] StateNew name seg\n"), std::string::npos);
        EXPECT_NE(out.find("[Debug] StateNew interp type 3\n"), std::string::npos);
        EXPECT_NE(out.find("[Debug] StateNew q 1.5 0 0 0 0 0 0 0 0 0\n"), std::string::npos);
    }
}

}  // namespace
