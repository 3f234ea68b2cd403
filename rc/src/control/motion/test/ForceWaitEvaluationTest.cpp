// The force-controlled move's wait: the band, duration and time-out of one
// condition, the combining logic, the latching of start values, a second
// wait timing from its own start, an init resetting the clock, and the compared values
// (TCP pose and velocity in the work object, the wrench in tool or
// work-object axes), all from hand-built arm-cycle records.
#include <array>
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "control/filesystem/FileSystem.h"
#include "control/filesystem/PluginVariable.h"
#include "control/filesystem/Variable.h"
#include "control/filesystem/VariableName.h"
#include "control/motion/ForceWaitEvaluation.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using Axes = ForceControl::Axes;
using Inputs = ForceControl::WaitInputs;
using v::mbl::PI;
constexpr double kTol = 1e-9;
constexpr double kLong = 1000.0;  // s, a time-out never reached here

Inputs withLogic(std::uint32_t p, std::uint32_t v, std::uint32_t f) {
    Inputs in;
    in.logic = {p, v, f};
    in.logicSerial = 1;
    for (auto& w : in.params) w.timeout = kLong;
    return in;
}

TEST(ForceWaitEvaluationTest, PositionHeldInItsBandEndsTheWaitAtTheSeventhEvaluation) {
    Inputs in = withLogic(1, 0, 0);
    ForceControl::ForceWaitParams& w = in.params[ForceControl::kPositionWait];
    w.range[2] = 0.001;
    w.middle[2] = -0.01;
    w.duration = 0.1;
    in.flangePose = {0.4, 0.1, 0.5, PI, 0, 0};
    ForceWaitEvaluation wait;
    EXPECT_FALSE(wait.evaluate(in, true)) << "latches the start";
    in.flangePose[2] = 0.5 - 0.0105;  // 10.5 mm below, inside 9 to 11 mm
    // 0.016 s per evaluation: 6 x 0.016 = 0.096 <= 0.1 < 0.112 = 7 x 0.016.
    for (int k = 1; k <= 6; ++k) EXPECT_FALSE(wait.evaluate(in, true)) << k;
    EXPECT_TRUE(wait.evaluate(in, true));
    // Leaving the band restarts the timer.
    in.flangePose[2] = 0.5 - 0.012;
    EXPECT_FALSE(wait.evaluate(in, true));
    EXPECT_EQ(wait.timer(ForceControl::kPositionWait), 0.0);
}

TEST(ForceWaitEvaluationTest, NoWaitSetIsNeverOverAndForceControlOffLatchesNothing) {
    Inputs in;  // logic 0, 0, 0
    ForceWaitEvaluation wait;
    for (int k = 0; k < 5; ++k) EXPECT_FALSE(wait.evaluate(in, true));
    EXPECT_EQ(wait.clock(), 0.0) << "the clock runs only while a wait is set";
}

TEST(ForceWaitEvaluationTest, AConditionWithoutBandsEndsOnlyByItsTimeout) {
    Inputs in = withLogic(0, 1, 0);
    ForceControl::ForceWaitParams& w = in.params[ForceControl::kVelocityWait];
    w.range = {1e-6, 1e-7, 0, 1e-6, 0, 0};
    w.timeout = 0.05;
    std::snprintf(w.variableName.data(), w.variableName.size(), "%s", "no_such_variable");
    ForceWaitEvaluation wait;
    // Clock 0.016, 0.032, 0.048 <= 0.05 < 0.064.
    EXPECT_FALSE(wait.evaluate(in, true));
    EXPECT_FALSE(wait.evaluate(in, true));
    EXPECT_FALSE(wait.evaluate(in, true));
    EXPECT_TRUE(wait.evaluate(in, true)) << "a missing variable changes nothing else";
    EXPECT_EQ(wait.timer(ForceControl::kVelocityWait), 0.0);
}

TEST(ForceWaitEvaluationTest, ATimeoutSetsItsNamedBooleanVariable) {
    std::string inner;
    const std::shared_ptr<Variable> store = getVariablePtr("fwaittest.timedOut", inner);
    ASSERT_NE(store, nullptr);
    auto flag = std::make_shared<Variable::Data>();
    flag->type = 0;  // boolean
    flag->boolValue = false;
    ASSERT_EQ(store->addValue(inner, flag), 0);

    Inputs in = withLogic(0, 0, 1);
    ForceControl::ForceWaitParams& w = in.params[ForceControl::kForceWait];
    w.range[2] = 1.0;
    w.middle[2] = 100.0;  // never reached: the wrench stays 0
    w.timeout = 0.04;
    std::snprintf(w.variableName.data(), w.variableName.size(), "%s", "fwaittest.timedOut");
    ForceWaitEvaluation wait;
    // Clock 0.016, 0.032 <= 0.04 < 0.048.
    EXPECT_FALSE(wait.evaluate(in, true));
    EXPECT_FALSE(wait.evaluate(in, true));
    EXPECT_FALSE(store->findValue(inner)->boolValue) << "not before the time-out";
    EXPECT_TRUE(wait.evaluate(in, true));
    EXPECT_TRUE(store->findValue(inner)->boolValue);
    FileSystem::getInstance()->getPluginVariable()->deleteDomain("fwaittest");
}

// Each condition is made done or not by its value lying in a band with no
// duration; absolute values, so the latched start plays no part.
TEST(ForceWaitEvaluationTest, LogicCombinesTheConditions) {
    struct Case {
        std::array<std::uint32_t, 3> logic;
        std::function<bool(bool, bool, bool)> over;  // position, velocity, force done
    };
    const Case cases[] = {
        {{1, 2, 0}, [](bool p, bool v, bool) { return p || v; }},
        {{1, 2, 1}, [](bool p, bool v, bool) { return p || v; }},
        {{1, 1, 2}, [](bool, bool, bool f) { return f; }},
        {{1, 1, 1}, [](bool p, bool v, bool f) { return p && v && f; }},
        {{0, 0, 2}, [](bool, bool, bool f) { return f; }},
        {{1, 0, 2}, [](bool p, bool, bool f) { return p || f; }},
        {{1, 0, 0}, [](bool p, bool, bool) { return p; }},
        {{0, 1, 1}, [](bool, bool v, bool f) { return v && f; }},
    };
    for (const Case& c : cases) {
        for (int bits = 0; bits < 8; ++bits) {
            const bool p = bits & 1, v = bits & 2, f = bits & 4;
            SCOPED_TRACE(testing::Message() << "logic " << c.logic[0] << c.logic[1] << c.logic[2] << " done " << p
                                            << v << f);
            Inputs in = withLogic(c.logic[0], c.logic[1], c.logic[2]);
            for (auto& w : in.params) {
                w.absolute = true;
                w.range[0] = 0.5;
                w.middle[0] = 1.0;
            }
            in.flangePose[0] = p ? 1.0 : 0.0;
            in.flangeVelocity[0] = v ? 1.0 : 0.0;
            in.flangeForce[0] = f ? 1.0 : 0.0;
            ForceWaitEvaluation wait;
            EXPECT_EQ(wait.evaluate(in, true), c.over(p, v, f));
        }
    }
}

TEST(ForceWaitEvaluationTest, ASecondWaitTimesFromItsOwnStartAndAnInitResetsTheClock) {
    // Force band on z: 50 +- 1 N, never reached here (the wrench stays 0).
    Inputs in = withLogic(0, 0, 1);
    in.params[ForceControl::kForceWait].range[2] = 1.0;
    in.params[ForceControl::kForceWait].middle[2] = 50.0;
    ForceWaitEvaluation wait;
    for (int k = 0; k < 10; ++k) EXPECT_FALSE(wait.evaluate(in, true));
    EXPECT_NEAR(wait.clock(), 0.16, kTol);
    // A second wait whose time-out (0.1 s) is shorter than the 0.16 s the
    // first one counted: it runs out after 0.1 s of its own, at its seventh
    // evaluation (6 x 0.016 = 0.096 <= 0.1 < 0.112 = 7 x 0.016).
    in.logicSerial = 2;
    in.params[ForceControl::kForceWait].timeout = 0.1;
    for (int k = 1; k <= 6; ++k) EXPECT_FALSE(wait.evaluate(in, true)) << "evaluation " << k << " of its own";
    EXPECT_TRUE(wait.evaluate(in, true)) << "its own 0.112 s passed 0.1 s";
    EXPECT_NEAR(wait.clock(), 0.112, kTol);
    // An init starts the clock from zero again.
    in.initSerial = 1;
    EXPECT_FALSE(wait.evaluate(in, true));
    EXPECT_NEAR(wait.clock(), 0.016, kTol);
}

TEST(ForceWaitEvaluationTest, ASecondWaitStartsItsBandTimerAfresh) {
    // Position band on x: 20 +- 1 mm from the start, held for 0.05 s.
    Inputs in = withLogic(1, 0, 0);
    ForceControl::ForceWaitParams& w = in.params[ForceControl::kPositionWait];
    w.range[0] = 0.001;
    w.middle[0] = 0.02;
    w.duration = 0.05;
    in.flangePose[0] = 0.3;
    ForceWaitEvaluation wait;
    EXPECT_FALSE(wait.evaluate(in, true)) << "latches 0.3";
    in.flangePose[0] = 0.32;
    for (int k = 1; k <= 3; ++k) EXPECT_FALSE(wait.evaluate(in, true)) << k;  // 0.048 s in band
    EXPECT_TRUE(wait.evaluate(in, true)) << "0.064 s in band";
    // The next wait asks for the absolute x the tool already holds: it is in
    // its band from its first evaluation on, yet it needs 0.05 s of its own.
    in.logicSerial = 2;
    w.absolute = true;
    w.middle[0] = 0.32;
    for (int k = 1; k <= 3; ++k) EXPECT_FALSE(wait.evaluate(in, true)) << "evaluation " << k << " of its own";
    EXPECT_NEAR(wait.timer(ForceControl::kPositionWait), 0.048, kTol);
    EXPECT_TRUE(wait.evaluate(in, true));
}

TEST(ForceWaitEvaluationTest, StartValuesLatchAtTheFirstEvaluationWithForceControlOn) {
    Inputs in = withLogic(1, 0, 0);
    ForceControl::ForceWaitParams& w = in.params[ForceControl::kPositionWait];
    w.range[0] = 0.001;
    w.middle[0] = 0.02;
    in.flangePose[0] = 0.3;
    ForceWaitEvaluation wait;
    EXPECT_FALSE(wait.evaluate(in, false)) << "off: nothing latched, start stays zero";
    in.flangePose[0] = 0.31;
    EXPECT_FALSE(wait.evaluate(in, true)) << "latches 0.31";
    in.flangePose[0] = 0.33;
    EXPECT_TRUE(wait.evaluate(in, true)) << "20 mm from the latched start";
    in.flangePose[0] = 0.31;
    EXPECT_FALSE(wait.evaluate(in, true)) << "the start is not latched again";
}

TEST(ForceWaitEvaluationTest, ComparedValuesAreTheTcpInTheWorkObject) {
    Inputs in;
    in.wobjBias = {0.1, 0.0, 0.0, 0.0, 0.0, 0.0};
    in.tcpBias = {0.0, 0.0, 0.1, 0.0, 0.0, 0.0};
    in.flangePose = {0.3, 0.0, 0.2, 0.0, 0.0, 0.0};
    in.flangeVelocity = {0.01, 0.0, 0.0, 1.0, 0.0, 0.0};
    in.flangeForce = {1.0, 2.0, -10.0, 0.0, 0.0, 0.0};
    in.refFlangeForce = {0.0, 2.0, 0.0, 0.0, 0.0, 0.0};
    Axes p, v, f;
    ForceWaitEvaluation::measure(in, p, v, f);
    // TCP at flange + 0.1 z, less the work object's 0.1 x.
    const Axes pose{0.2, 0.0, 0.3, 0.0, 0.0, 0.0};
    // v + w x r: (1,0,0) x (0,0,0.1) = (0,-0.1,0).
    const Axes vel{0.01, -0.1, 0.0, 1.0, 0.0, 0.0};
    // The force moves to the TCP: moment r x F with r from the TCP to the
    // flange (0,0,-0.1): (0,0,-0.1) x (1,0,-10) = (0,-0.1,0).
    const Axes wrench{1.0, 0.0, -10.0, 0.0, -0.1, 0.0};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(p[i], pose[i], kTol) << "position " << i;
        EXPECT_NEAR(v[i], vel[i], kTol) << "velocity " << i;
        EXPECT_NEAR(f[i], wrench[i], kTol) << "force " << i;
    }
    // Work-object axes: the tool turned half a turn about x points down, so
    // a push of -10 N along the tool's z is +10 N along the work object's z.
    Inputs down;
    down.type = ForceControl::kWobjAxes;
    down.flangePose = {0.3, 0.0, 0.2, PI, 0.0, 0.0};
    down.flangeForce = {0.0, 0.0, -10.0, 0.0, 0.0, 0.0};
    ForceWaitEvaluation::measure(down, p, v, f);
    EXPECT_NEAR(f[2], 10.0, 1e-9);
    EXPECT_NEAR(f[0], 0.0, 1e-9);
    EXPECT_NEAR(std::fabs(p[3]), PI, 1e-9) << "rx of the pose itself";
}

TEST(ForceWaitEvaluationTest, AngularRatesAreThoseOfTheRpyAnglesOnBothSides) {
    // The robot state's flange velocity and the compared TCP velocity both
    // carry the rates of their pose's RPY angles (R = Rz Ry Rx). Worked by
    // hand: with ry = 0, rates (drx, dry, drz) at yaw c are the angular
    // velocity drx Rz(c) e_x + dry Rz(c) e_y + drz e_z.
    struct Case {
        const char* name;
        Axes wobj, tcp, flangePose, flangeRates;
        Axes expected;  // TCP position rates and RPY rates in the work object
    } const cases[] = {
        // Yawed 90 deg, rx rate 1: angular velocity e_y; the TCP 0.1 m along
        // z moves e_y x 0.1 e_z = 0.1 e_x; its pose turns at rx rate 1 too.
        {"roll rate of a yawed flange moves the TCP along x", {}, {0, 0, 0.1, 0, 0, 0},
         {0.3, 0, 0.2, 0, 0, PI / 2}, {0, 0, 0, 1, 0, 0}, {0.1, 0, 0, 1, 0, 0}},
        // Angular velocity e_x in the base is -e_y in a work object yawed 90
        // deg; the TCP's yaw there is -90 deg, where -e_y is an rx rate of 1.
        {"work object yawed 90 deg", {0, 0, 0, 0, 0, PI / 2}, {}, {0.3, 0, 0.2, 0, 0, 0}, {0.02, 0, 0, 1, 0, 0},
         {0, -0.02, 0, 1, 0, 0}},
        {"pure yaw rate stays a yaw rate", {}, {0.05, 0, 0, 0, 0, 0}, {0.3, 0, 0.2, 0, 0, 0.4}, {0, 0, 0, 0, 0, 2},
         // lever 0.05 along the flange x at yaw 0.4: (0.05 cos 0.4, 0.05 sin 0.4, 0);
         // 2 e_z x lever = (-0.1 sin 0.4, 0.1 cos 0.4, 0).
         {-0.1 * std::sin(0.4), 0.1 * std::cos(0.4), 0, 0, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Inputs in;
        in.wobjBias = c.wobj;
        in.tcpBias = c.tcp;
        in.flangePose = c.flangePose;
        in.flangeVelocity = c.flangeRates;
        Axes p, v, f;
        ForceWaitEvaluation::measure(in, p, v, f);
        for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(v[i], c.expected[i], kTol) << "velocity " << i;
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
