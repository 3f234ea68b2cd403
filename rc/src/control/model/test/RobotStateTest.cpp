// The robot's live state: its starting values and the voltage extremes.
#include <gtest/gtest.h>

#include <vector>

#include "AllocCounter.h"
#include "control/model/RobotState.h"

namespace rc::control {
namespace {

// The extremes start at 48 and not at 0, since a valley starting at 0 would never be moved by a
// positive reading.
TEST(RobotStateTest, StartsAtZeroWithBothVoltageExtremesAt48Volts) {
    const RobotState s;
    for (std::size_t j = 0; j < RobotState::kJointSlots; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(s.peakVoltage[j], 48.0);
        EXPECT_EQ(s.valleyVoltage[j], 48.0);
        EXPECT_EQ(s.jointVoltage[j], 0.0);
        EXPECT_EQ(s.jointPosition[j], 0.0);
        EXPECT_EQ(s.axisStatus[j], 0);
    }
    EXPECT_EQ(s.cartForceCommand, PoseVector{});
    EXPECT_EQ(s.eaxisCommandPosition.size(), 9u);
    EXPECT_EQ(s.robotControlMode, 0);
    EXPECT_FALSE(s.collisionDetected);
}

// In the "up then down" case 50.0 lifts the peak, 46.0 lowers the valley and 48.5 passes neither,
// so the present value ends at 48.5 between 50.0 and 46.0.
TEST(RobotStateTest, VoltageReadingsMoveOnlyTheExtremeTheyPass) {
    struct Case {
        const char* name;
        std::vector<double> readings;
        double present, peak, valley;
    } const cases[] = {
        {"first reading below 48", {47.5}, 47.5, 48.0, 47.5},
        {"first reading above 48", {49.25}, 49.25, 49.25, 48.0},
        {"exactly 48", {48.0}, 48.0, 48.0, 48.0},
        {"up then down", {50.0, 46.0, 48.5}, 48.5, 50.0, 46.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RobotState s;
        // All readings go to slot 2; its neighbours 1 and 3 are checked below.
        for (double v : k.readings) s.recordVoltage(2, v);
        EXPECT_EQ(s.jointVoltage[2], k.present);
        EXPECT_EQ(s.peakVoltage[2], k.peak);
        EXPECT_EQ(s.valleyVoltage[2], k.valley);
        // The other slots are untouched.
        EXPECT_EQ(s.valleyVoltage[1], 48.0);
        EXPECT_EQ(s.peakVoltage[3], 48.0);
    }
    RobotState s;
    // The index is one past the last slot. A 10.0 written to any slot would pull its valley below
    // 48, so comparing the whole array with a fresh state shows it.
    s.recordVoltage(RobotState::kJointSlots, 10.0);  // outside the slots: ignored
    EXPECT_EQ(s.valleyVoltage, RobotState().valleyVoltage);
}

TEST(RobotStateTest, CopiesAreIndependentAndAllocateNothing) {
    RobotState live;
    live.jointPosition[0] = 0.5;
    live.tcpForce[5] = 2.0;
    RobotState copy;
    // Opened once both states exist, so only the assignment is measured.
    brix::test::ThreadAllocScope scope;
    copy = live;
    EXPECT_EQ(scope.count(), 0u);
    // Changed after the copy; shared storage would carry the 1.0 over into the copy.
    live.jointPosition[0] = 1.0;
    EXPECT_EQ(copy.jointPosition[0], 0.5);
    EXPECT_EQ(copy.tcpForce[5], 2.0);
}

}  // namespace
}  // namespace rc::control
