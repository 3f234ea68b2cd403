// Conveyor tracking on the test arm: the commanded pose carried along a
// straight belt and a turntable (checked by the chain's own forward
// kinematics against hand-worked frames), encoder counts to speed by the
// encoder scale and the calibration's direction, the smoothing windows,
// the tracking phases, the start delay's two kinds and the task states
// they show, the over-limit action, the refusal of numbers that would run
// the frame away, the end of tracking a belt the joints cannot follow
// within their limits, reset folding the offsets into the commands, and a
// step allocating nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotState.h"
#include "control/model/StatusSnapshot.h"
#include "control/motion/CoordinateControl6.h"
#include "control/task/Task.h"
#include "control/task/frame/ConvTask.h"
#include "MotionTestSupport.h"
#include "mbl/Frame.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using motiontest::drainErrors;
using Pose = CoordinateControl::Pose;

constexpr double kT = 0.004;
using v::mbl::deg2rad;

Pose flangeOf(const v::kdl::Chain& chain, const JointVector& q) { return motiontest::flangePoseSi(chain, q); }

JointVector trackedJoints(const RobotState& s) {
    JointVector q{};
    for (std::size_t j = 0; j < q.size(); ++j) q[j] = s.commandPosition[j] + s.offsetPosition[j];
    return q;
}

v::mbl::Frame frameOf(const Pose& p) {
    return v::mbl::Frame::fromCartVector(v::mbl::Vector6{p[0], p[1], p[2], p[3], p[4], p[5]}, v::mbl::XYZ_FIXED);
}

// A probe that can put the controller in any phase.
class Probe : public CoordinateControl6 {
public:
    using CoordinateControl6::CoordinateControl6;
    void setPhase(std::int32_t phase) { trackState.store(phase); }
    static std::int32_t shown(std::int32_t phase, std::int32_t command) { return taskStateOf(phase, command); }
    const std::array<double, kJoints>& lastOffset() const { return lastJointOffset; }
    const std::array<double, kJoints>& lastOffsetRate() const { return lastJointOffsetVelocity; }
};

class ProbeTask : public TaskHelp<wireOf(TaskFamily::kFrame), kConveyorKind.sub> {
public:
    std::string getDescribe() override { return "probe"; }
    std::shared_ptr<Task> copy() override { return std::make_shared<ProbeTask>(); }
};

class CoordinateControlTest : public ::testing::Test {
protected:
    CoordinateControlTest() : chain(plannertest::buildArm()) {
        model.chain = &chain;
        for (std::size_t j = 0; j < 6; ++j) q0[j] = plannertest::kStartJoints[j] * deg2rad;
        state.commandPosition = q0;
        state.jointPosition = q0;
        state.cartCommandPose = flangeOf(chain, q0);
        control = std::make_unique<Probe>(&model, &state, kT);
        GlobalValue::s_data_robot.digitalInputs.fill(0);
        drainErrors();
    }
    ~CoordinateControlTest() override { drainErrors(); }

    // A fixed-speed straight belt (mm/s) whose travel points along `rzDeg`
    // in the base's xy plane, starting at the flange; window 25.
    void straightBelt(double speed, double rzDeg) {
        CoordinateControl::ConveyorConfigParam& c = control->configParam();
        c = CoordinateControl::ConveyorConfigParam{};
        c.enabled = 1;
        c.convType = CoordinateControl::kLine;
        c.convSpeed = speed;
        c.rampUpTime = 200.0;
        c.rampDownTime = 200.0;
        c.limitDistance = 1e9;
        const Pose f = state.cartCommandPose;
        c.convBase = {f[0] * 1000.0, f[1] * 1000.0, f[2] * 1000.0, 0.0, 0.0, rzDeg};
    }

    int ticks(int n) {
        for (int k = 0; k < n; ++k) {
            const int r = control->execute();
            if (r != 0) return r;
        }
        return 0;
    }

    v::kdl::Chain chain;
    RobotModel model;
    RobotState state;
    JointVector q0{};
    std::unique_ptr<Probe> control;
};

TEST_F(CoordinateControlTest, StraightBeltCarriesTheCommandedPoseAlongItsDirection) {
    constexpr double kSpeed = 100.0;  // mm/s
    constexpr int kWindow = 25;
    straightBelt(kSpeed, 30.0);
    ASSERT_EQ(control->init(), 0);
    ASSERT_EQ(control->getRampUpWindow(), static_cast<std::uint32_t>(kWindow));
    // Trigger (no input), then the delay passes in the same tick as the
    // offset is composed at the start frame.
    ASSERT_EQ(ticks(2), 0);
    EXPECT_EQ(control->getTrackState(), CoordinateControl::kStarting);
    for (double v : state.offsetPosition) EXPECT_NEAR(v, 0.0, 1e-12);

    // K ramp steps of a step through two N-sample means travel
    // v dt (K - N + 1) once K >= 2N - 1.
    constexpr int kSteps = 100;
    ASSERT_EQ(ticks(kSteps), 0);
    const double travel = kSpeed * kT * (kSteps - kWindow + 1);  // 30.4 mm
    EXPECT_NEAR(control->getTrackedTravel(), travel, 1e-9);
    EXPECT_EQ(control->getTrackState(), CoordinateControl::kTracking);

    const Pose start = state.cartCommandPose;
    const Pose reached = flangeOf(chain, trackedJoints(state));
    const double dx = travel * std::cos(30.0 * deg2rad) / 1000.0, dy = travel * std::sin(30.0 * deg2rad) / 1000.0;
    EXPECT_NEAR(reached[0], start[0] + dx, 1e-6);
    EXPECT_NEAR(reached[1], start[1] + dy, 1e-6);
    EXPECT_NEAR(reached[2], start[2], 1e-6);
    for (std::size_t k = 3; k < 6; ++k) EXPECT_NEAR(reached[k], start[k], 1e-6) << "orientation kept " << k;
    // The pose offset is the same move in the flange's own axes.
    const Pose& o = state.cartOffsetPose;
    EXPECT_NEAR(std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]), travel / 1000.0, 1e-9);

    // In steady state every tick moves the frame by exactly v dt.
    const Pose before = flangeOf(chain, trackedJoints(state));
    ASSERT_EQ(ticks(50), 0);
    const Pose after = flangeOf(chain, trackedJoints(state));
    const double step = kSpeed * kT * 50 / 1000.0;  // 20 mm
    EXPECT_NEAR(after[0] - before[0], step * std::cos(30.0 * deg2rad), 1e-6);
    EXPECT_NEAR(after[1] - before[1], step * std::sin(30.0 * deg2rad), 1e-6);
    EXPECT_NEAR(control->getTrackSpeed(), kSpeed, 1e-9);
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(CoordinateControlTest, TurntableTurnsTheCommandedPoseAboutItsAxis) {
    constexpr double kRadius = 100.0;   // mm
    constexpr double kSpeed = 30.0;     // deg/s
    constexpr int kWindow = 25;
    const Pose f = state.cartCommandPose;
    const double p[3] = {f[0] * 1000.0, f[1] * 1000.0, f[2] * 1000.0};
    const double c[3] = {p[0] - kRadius, p[1], p[2]};  // the turntable's centre
    auto onCircle = [&](double deg) {
        return Pose{c[0] + kRadius * std::cos(deg * deg2rad), c[1] + kRadius * std::sin(deg * deg2rad), c[2], 0, 0, 0};
    };
    CoordinateControl::ConveyorConfigParam& cfg = control->configParam();
    cfg.enabled = 1;
    cfg.convType = CoordinateControl::kCircle;
    cfg.convDirection1 = onCircle(0.0);
    cfg.convDirection2 = onCircle(60.0);
    cfg.convDirection3 = onCircle(120.0);
    cfg.convSpeed = kSpeed;
    cfg.rampUpTime = 200.0;
    cfg.limitDistance = 1e9;
    cfg.rotateWithConveyor = true;
    cfg.convBase = {p[0], p[1], p[2], 0.0, 0.0, 0.0};  // z along the turntable's axis
    ASSERT_EQ(control->init(), 0);
    EXPECT_NEAR(control->circleRadius(), kRadius, 1e-9);
    constexpr int kSteps = 150;
    ASSERT_EQ(ticks(2 + kSteps), 0);

    // Turned by the smoothed travel: v dt (K - N + 1) degrees.
    const double theta = kSpeed * kT * (kSteps - kWindow + 1) * deg2rad;
    EXPECT_NEAR(control->getTrackedTravel(), kRadius * theta, 1e-9);
    const v::mbl::Frame turn(v::mbl::Rotation::RotZ(theta), v::mbl::Vector3{0, 0, 0});
    const v::mbl::Frame about(v::mbl::Vector3{c[0] / 1000.0, c[1] / 1000.0, c[2] / 1000.0});
    const v::mbl::Frame expected(about.homogeneous * turn.homogeneous * about.Inverse().homogeneous *
                                 frameOf(f).homogeneous);
    const v::mbl::Frame reached = frameOf(flangeOf(chain, trackedJoints(state)));
    for (int r = 0; r < 3; ++r) {
        EXPECT_NEAR(reached.homogeneous(r, 3), expected.homogeneous(r, 3), 1e-6) << "position " << r;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(reached.homogeneous(r, k), expected.homogeneous(r, k), 1e-6) << "rotation " << r << k;
    }
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(CoordinateControlTest, EncoderCountsBecomeSpeedByTheScaleAndTheCalibrationsDirection) {
    struct Case {
        const char* name;
        std::int32_t record1, record2;
        std::int32_t countsPerTick;
        double scale;     // mm per count
        double expected;  // mm/s
        std::int32_t start = 1000;
    };
    constexpr std::int32_t kTop = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kBottom = std::numeric_limits<std::int32_t>::min();
    const Case cases[] = {
        {"counts rising along the travel", 100, 2000, 40, 0.05, 500.0},
        {"counts falling along the travel", 2000, 100, -40, 0.05, 500.0},
        {"belt running backwards", 100, 2000, -8, 0.25, -500.0},
        // The 32-bit counter wraps: a tick's difference is still its counts.
        {"counts rising past the counter's top", 100, 2000, 40, 0.05, 500.0, kTop - 100},
        {"counts falling past the counter's bottom", 2000, 100, -40, 0.05, 500.0, kBottom + 100},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        straightBelt(0.0, 0.0);
        CoordinateControl::ConveyorConfigParam& c = control->configParam();
        c.usingEncoder = true;
        c.encoderRevolution = k.scale;
        c.encoderRecord1 = k.record1;
        c.encoderRecord2 = k.record2;
        std::int32_t count = k.start;
        control->readEncoder(count);
        control->readEncoder(count);
        ASSERT_EQ(control->init(), 0);
        constexpr int kTicks = 10;
        for (int t = 0; t < kTicks; ++t) {
            count = static_cast<std::int32_t>(static_cast<std::uint32_t>(count) +
                                              static_cast<std::uint32_t>(k.countsPerTick));
            control->readEncoder(count);
            ASSERT_EQ(control->execute(), 0);
        }
        EXPECT_DOUBLE_EQ(control->getConveyorSpeed(), k.expected);
        // The travel counts from the tick after the trigger.
        EXPECT_NEAR(control->getConveyorTravel(), k.expected * kT * (kTicks - 1), 1e-9);
        state.offsetPosition.fill(0.0);
        state.cartOffsetPose.fill(0.0);
    }
}

TEST_F(CoordinateControlTest, InitRefusesWhatItCannotTrack) {
    struct Case {
        const char* name;
        std::int32_t type;
        bool encoder;
        std::int32_t record1, record2;
        double thirdX;  // mm, the third point's x; on the line of the other two when 0
        const char* detail;
    };
    const Case cases[] = {
        {"equal calibration counts cannot tell the direction", CoordinateControl::kLine, true, 500, 500, 0.0,
         "Invalid encoder calibration points"},
        {"three points on one line are no circle", CoordinateControl::kCircle, false, 0, 0, 0.0,
         "Circle conveyor calculation error"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        straightBelt(10.0, 0.0);
        CoordinateControl::ConveyorConfigParam& c = control->configParam();
        c.convType = k.type;
        c.usingEncoder = k.encoder;
        c.encoderRecord1 = k.record1;
        c.encoderRecord2 = k.record2;
        c.convDirection1 = {400.0, 100.0, 300.0, 0, 0, 0};
        c.convDirection2 = {400.0, 200.0, 300.0, 0, 0, 0};
        c.convDirection3 = {400.0 + k.thirdX, 300.0, 300.0, 0, 0, 0};
        control->setPhase(CoordinateControl::kEnded);  // where the last tracking left it
        EXPECT_EQ(control->init(), CoordinateControl6::kConfigErrorCode);
        EXPECT_EQ(control->getTrackState(), CoordinateControl::kEnded) << "a refused start leaves the phase";
        EXPECT_TRUE(control->checkWaitCondition()) << "nothing tracked that a wait would wait for";
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, static_cast<std::uint32_t>(CoordinateControl6::kConfigErrorCode));
        EXPECT_STREQ(errors[0].message, "Conveyor task error");
        EXPECT_STREQ(errors[0].detail, k.detail);
        EXPECT_EQ(control->initRefusal(), std::string("Conveyor task error: ") + k.detail)
            << "the record's reason, for the task's reply";
    }
    straightBelt(10.0, 0.0);
    ASSERT_EQ(control->init(), 0);
    EXPECT_EQ(control->initRefusal(), "") << "a block taken leaves no refusal";
}

// A peer's numbers that would run the frame away or poison it, or that mean
// nothing (a type neither line nor circle, an encoder scale of 0 or below, a
// distance below 0), are refused with their reason and leave the phase where
// the last tracking left it;
// the fastest belt taken is the tool speed the planner
// keeps (its limit less its tolerance), for a turntable at its radius.
TEST_F(CoordinateControlTest, InitRefusesNumbersThatWouldRunTheFrameAway) {
    model.tcpSpeedLimit = 2.5;     // m/s
    model.tcpSpeedTolerance = 0.1;
    constexpr double kFastest = (2.5 - 0.1) * 1000.0;  // mm/s
    constexpr double kRadius = 100.0;                  // mm, of the circle below
    const double fastestTurn = kFastest / (kRadius * deg2rad);  // deg/s
    const double fastestCount = kFastest * kT;                   // mm per count, one count a cycle
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    using Config = CoordinateControl::ConveyorConfigParam;
    struct Case {
        const char* name;
        void (*change)(Config&, double);
        double value;
        const char* detail;  // null: taken
    };
    constexpr const char* kSpeed = "Conveyor speed is not a number the arm can follow";
    constexpr const char* kScale = "Encoder travel per count is not a number the arm can follow";
    constexpr const char* kPose = "Conveyor frame or point is not a finite pose";
    constexpr const char* kWindow = "Conveyor ramp, limit or delay is not a finite number";
    constexpr const char* kType = "Conveyor type is neither a line (1) nor a circle (2)";
    constexpr const char* kScaleSign = "Encoder travel per count is not above 0";
    constexpr const char* kDistance = "Conveyor ramp, limit or delay distance is below 0";
    auto type = [](Config& c, double v) { c.convType = static_cast<std::int32_t>(v); };
    auto speed = [](Config& c, double v) { c.convSpeed = v; };
    auto turn = [](Config& c, double v) {
        c.convType = CoordinateControl::kCircle;
        c.convDirection1 = {500.0, 200.0, 300.0, 0, 0, 0};
        c.convDirection2 = {400.0, 300.0, 300.0, 0, 0, 0};
        c.convDirection3 = {300.0, 200.0, 300.0, 0, 0, 0};
        c.convSpeed = v;
    };
    auto scale = [](Config& c, double v) {
        c.usingEncoder = true;
        c.encoderRecord1 = 0;
        c.encoderRecord2 = 1000;
        c.encoderRevolution = v;
    };
    const Case cases[] = {
        {"belt at the tool's speed", speed, kFastest, nullptr},
        {"belt backwards at the tool's speed", speed, -kFastest, nullptr},
        {"standing belt", speed, 0.0, nullptr},
        {"belt past the tool's speed", speed, kFastest + 0.01, kSpeed},
        {"belt at 1e308", speed, 1e308, kSpeed},
        {"belt at -1e308", speed, -1e308, kSpeed},
        {"belt speed NaN", speed, nan, kSpeed},
        {"turntable at the tool's speed on its radius", turn, 0.999 * fastestTurn, nullptr},
        {"turntable past it", turn, 1.001 * fastestTurn, kSpeed},
        {"turntable speed NaN", turn, nan, kSpeed},
        {"encoder count within a cycle's travel", scale, 0.999 * fastestCount, nullptr},
        {"encoder count past it", scale, 1.001 * fastestCount, kScale},
        {"encoder scale 1e308", scale, 1e308, kScale},
        {"encoder scale NaN", scale, nan, kScale},
        {"encoder scale infinite", scale, inf, kScale},
        {"base NaN", [](Config& c, double v) { c.convBase[2] = v; }, nan, kPose},
        {"point infinite", [](Config& c, double v) { c.convDirection2[4] = v; }, inf, kPose},
        {"ramp NaN", [](Config& c, double v) { c.rampUpTime = v; }, nan, kWindow},
        {"ramp down infinite", [](Config& c, double v) { c.rampDownTime = v; }, -inf, kWindow},
        {"limit NaN", [](Config& c, double v) { c.limitDistance = v; }, nan, kWindow},
        {"delay time infinite", [](Config& c, double v) { c.waitDelayTime = v; }, inf, kWindow},
        {"delay distance NaN", [](Config& c, double v) { c.waitDelayDistance = v; }, nan, kWindow},
        {"a delay time below 0 is no delay", [](Config& c, double v) { c.waitDelayTime = v; }, -5.0, nullptr},
        {"type 0", type, 0.0, kType},
        {"type 3", type, 3.0, kType},
        {"type -1", type, -1.0, kType},
        {"encoder scale 0", scale, 0.0, kScaleSign},
        {"encoder scale below 0", scale, -0.01, kScaleSign},
        {"a scale of 0 without an encoder is not read", [](Config& c, double v) { c.encoderRevolution = v; }, 0.0,
         nullptr},
        {"ramp below 0", [](Config& c, double v) { c.rampUpTime = v; }, -5.0, kDistance},
        {"ramp down below 0", [](Config& c, double v) { c.rampDownTime = v; }, -5.0, kDistance},
        {"limit below 0", [](Config& c, double v) { c.limitDistance = v; }, -1.0, kDistance},
        {"limit 0", [](Config& c, double v) { c.limitDistance = v; }, 0.0, nullptr},
        {"delay distance below 0", [](Config& c, double v) { c.waitDelayDistance = v; }, -0.001, kDistance},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        straightBelt(10.0, 0.0);
        k.change(control->configParam(), k.value);
        control->setPhase(CoordinateControl::kEnded);  // where the last tracking left it
        const int r = control->init();
        const std::vector<RCError> errors = drainErrors();
        if (k.detail == nullptr) {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(errors.empty());
            continue;
        }
        EXPECT_EQ(r, CoordinateControl6::kConfigErrorCode);
        EXPECT_EQ(control->getTrackState(), CoordinateControl::kEnded) << "a refused start leaves the phase";
        EXPECT_TRUE(control->checkWaitCondition()) << "nothing tracked that a wait would wait for";
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_STREQ(errors[0].message, "Conveyor task error");
        EXPECT_STREQ(errors[0].detail, k.detail);
        EXPECT_EQ(control->initRefusal(), std::string("Conveyor task error: ") + k.detail);
    }
}

// A circle start refused after its circle is worked out (here for its
// speed) changes nothing: the radius and the circle tracked stay the last
// start's, so the controller steps as one that never saw the refused start.
TEST_F(CoordinateControlTest, ARefusedCircleStartKeepsTheCircleTracked) {
    model.tcpSpeedLimit = 2.5;  // m/s
    model.tcpSpeedTolerance = 0.1;
    constexpr double kFastest = (2.5 - 0.1) * 1000.0;  // mm/s
    const Pose f = state.cartCommandPose;
    const double p[3] = {f[0] * 1000.0, f[1] * 1000.0, f[2] * 1000.0};
    // Three points on a circle of `r` mm about the point `r` mm along -x
    // of the flange.
    auto circle = [&](CoordinateControl::ConveyorConfigParam& c, double r, double speed) {
        c = CoordinateControl::ConveyorConfigParam{};
        c.enabled = 1;
        c.convType = CoordinateControl::kCircle;
        for (int k = 0; k < 3; ++k) {
            const double a = 60.0 * k * deg2rad;
            const Pose point{p[0] - r + r * std::cos(a), p[1] + r * std::sin(a), p[2], 0, 0, 0};
            (k == 0 ? c.convDirection1 : k == 1 ? c.convDirection2 : c.convDirection3) = point;
        }
        c.convSpeed = speed;  // deg/s
        c.rampUpTime = 200.0;
        c.limitDistance = 1e9;
        c.convBase = {p[0], p[1], p[2], 0.0, 0.0, 0.0};
    };
    constexpr double kRadius = 100.0, kOtherRadius = 200.0;  // mm
    constexpr double kSpeed = 30.0;                           // deg/s
    const double tooFast = 1.01 * kFastest / (kOtherRadius * deg2rad);  // deg/s on the other circle

    RobotState referenceState = state;
    Probe reference(&model, &referenceState, kT);
    circle(reference.configParam(), kRadius, kSpeed);
    ASSERT_EQ(reference.init(), 0);
    circle(control->configParam(), kRadius, kSpeed);
    ASSERT_EQ(control->init(), 0);
    ASSERT_NEAR(control->circleRadius(), kRadius, 1e-9);

    CoordinateControl::ConveyorConfigParam taken = control->configParam();
    circle(control->configParam(), kOtherRadius, tooFast);
    EXPECT_EQ(control->init(), CoordinateControl6::kConfigErrorCode);
    const std::vector<RCError> errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_STREQ(errors[0].detail, "Conveyor speed is not a number the arm can follow");
    EXPECT_EQ(control->circleRadius(), reference.circleRadius()) << "the radius is the taken start's";

    // Stepped with the block of the start it took, both follow the same
    // circle: the frames agree to the bit.
    control->configParam() = taken;
    for (int t = 0; t < 100; ++t) ASSERT_EQ(reference.execute(), 0);
    ASSERT_EQ(ticks(100), 0);
    EXPECT_EQ(control->getConveyorFrame(), reference.getConveyorFrame());
    EXPECT_EQ(control->getTrackedTravel(), reference.getTrackedTravel());
    EXPECT_GT(reference.getTrackedTravel(), 0.0);
    model.tcpSpeedLimit = model.tcpSpeedTolerance = 0.0;
}

// The conveyor task's start refused for each of init's reasons answers
// with its record and leaves the controller, its block included, as one
// that never saw it: the block of the start taken before, the phase and
// frame where its tracking left them; a later start then tracks as the
// twin's does.
TEST_F(CoordinateControlTest, ARefusedStartLeavesTheBlockAndStateOfTheStartTaken) {
    using Config = CoordinateControl::ConveyorConfigParam;
    struct Case {
        const char* name;
        void (*change)(Config&);
        const char* detail;
    };
    const Case cases[] = {
        {"equal calibration counts",
         [](Config& c) {
             c.usingEncoder = true;
             c.encoderRevolution = 0.01;
             c.encoderRecord1 = c.encoderRecord2 = 500;
         },
         "Invalid encoder calibration points"},
        {"three points on one line",
         [](Config& c) {
             c.convType = CoordinateControl::kCircle;
             c.convDirection1 = {400.0, 100.0, 300.0, 0, 0, 0};
             c.convDirection2 = {400.0, 200.0, 300.0, 0, 0, 0};
             c.convDirection3 = {400.0, 300.0, 300.0, 0, 0, 0};
         },
         "Circle conveyor calculation error"},
        // Without a tool speed limit in the model the fastest belt is 10 m/s.
        {"belt past the fastest", [](Config& c) { c.convSpeed = 10000.5; },
         "Conveyor speed is not a number the arm can follow"},
        {"base NaN", [](Config& c) { c.convBase[0] = std::nan(""); }, "Conveyor frame or point is not a finite pose"},
        {"type 3", [](Config& c) { c.convType = 3; }, "Conveyor type is neither a line (1) nor a circle (2)"},
    };
    straightBelt(10.0, 30.0);
    const Config first = control->configParam();
    straightBelt(20.0, -45.0);
    const Config second = control->configParam();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RobotState twinState = state;
        Probe twin(&model, &twinState, kT);
        control = std::make_unique<Probe>(&model, &state, kT);
        ASSERT_EQ(twin.configure(first), 0);
        ASSERT_EQ(control->configure(first), 0);
        for (int t = 0; t < 60; ++t) ASSERT_EQ(twin.execute(), 0);
        ASSERT_EQ(ticks(60), 0);

        Config refused = second;
        k.change(refused);
        EXPECT_EQ(control->configure(refused), CoordinateControl6::kConfigErrorCode);
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_STREQ(errors[0].detail, k.detail);
        EXPECT_EQ(control->initRefusal(), std::string("Conveyor task error: ") + k.detail);
        EXPECT_TRUE(motiontest::fieldBytes(control->configParam()) == motiontest::fieldBytes(twin.configParam()))
            << "the block is the start taken";
        EXPECT_EQ(control->getTrackState(), twin.getTrackState());
        EXPECT_EQ(control->getConveyorFrame(), twin.getConveyorFrame());
        EXPECT_EQ(control->getTrackedTravel(), twin.getTrackedTravel());
        EXPECT_EQ(control->getTrackSpeed(), twin.getTrackSpeed());
        EXPECT_EQ(control->checkWaitCondition(), twin.checkWaitCondition());

        ASSERT_EQ(twin.configure(second), 0);
        ASSERT_EQ(control->configure(second), 0);
        EXPECT_EQ(control->initRefusal(), "");
        for (int t = 0; t < 60; ++t) ASSERT_EQ(twin.execute(), 0);
        ASSERT_EQ(ticks(60), 0);
        EXPECT_GT(twin.getTrackedTravel(), 0.0);
        EXPECT_EQ(control->getTrackedTravel(), twin.getTrackedTravel());
        EXPECT_EQ(control->getConveyorFrame(), twin.getConveyorFrame());
        EXPECT_EQ(state.offsetPosition, twinState.offsetPosition);
        EXPECT_EQ(state.cartOffsetPose, twinState.cartOffsetPose);
        EXPECT_TRUE(drainErrors().empty());
        state = twinState = RobotState{};
        state.commandPosition = state.jointPosition = q0;
        state.cartCommandPose = flangeOf(chain, q0);
    }
}

// N = int(t / 2 / cycle) samples within [1, 250]: a short ramp time gives a
// short ramp, down to the sample passed through, never the longest one.
TEST_F(CoordinateControlTest, RampTimesGiveTheirSmoothingWindows) {
    const struct {
        double rampTime;  // ms
        std::uint32_t window;
    } cases[] = {{0.0, 1},    {4.0, 1},     {16.0, 2},     {96.0, 12},
                 {97.0, 12},  {200.0, 25},  {2000.0, 250}, {4000.0, 250}};
    for (const auto& k : cases) EXPECT_EQ(control->windowOf(k.rampTime), k.window) << k.rampTime << " ms";
}

TEST_F(CoordinateControlTest, PhasesFollowTriggerDelayCommandsAndLimit) {
    using CC = CoordinateControl;
    struct Case {
        const char* name;
        std::uint8_t channel;
        double delayTime;  // ms
        double limit;      // mm
        TaskStateCommand command;  // given after `commandAfter` ticks
        int commandAfter;
        int ticks;
        std::int32_t phase;
    };
    // Window 25: starting lasts 2N + 2 = 52 cycles, stopping 2N + 1
    // composing cycles and one more.
    const Case cases[] = {
        {"no trigger input starts at once", kNoConveyorInput, 0.0, 1e9, TSC_None, 0, 1, CC::kWaitDelay},
        {"a trigger input that stays 0 waits", 3, 0.0, 1e9, TSC_None, 0, 20, CC::kWaitTrigger},
        {"pause while waiting for the trigger stops", 3, 0.0, 1e9, TSC_Pause, 0, 1, CC::kStopped},
        {"a 3 ms delay starts in the tick after the trigger", kNoConveyorInput, 3.0, 1e9, TSC_None, 0, 2, CC::kStarting},
        {"a 102 ms delay is still waiting after 25 cycles", kNoConveyorInput, 102.0, 1e9, TSC_None, 0, 26, CC::kWaitDelay},
        {"a 102 ms delay has passed after 26 cycles", kNoConveyorInput, 102.0, 1e9, TSC_None, 0, 27, CC::kStarting},
        {"still starting after 51 cycles", kNoConveyorInput, 0.0, 1e9, TSC_None, 0, 2 + 51, CC::kStarting},
        {"tracking from the 52nd cycle", kNoConveyorInput, 0.0, 1e9, TSC_None, 0, 2 + 52, CC::kTracking},
        {"stop while tracking: stopping", kNoConveyorInput, 0.0, 1e9, TSC_Stop, 80, 81, CC::kStopping},
        {"stop: 51 composing cycles", kNoConveyorInput, 0.0, 1e9, TSC_Stop, 80, 81 + 51, CC::kStopping},
        {"stop: stopped after one more", kNoConveyorInput, 0.0, 1e9, TSC_Stop, 80, 81 + 52, CC::kStopped},
        {"stop command ends a stopped run", kNoConveyorInput, 0.0, 1e9, TSC_Stop, 80, 81 + 53, CC::kEnded},
        {"limit passed while starting: the ramp ends first", kNoConveyorInput, 0.0, 0.5, TSC_None, 0, 2 + 51, CC::kTracking},
        {"limit passed: then stops", kNoConveyorInput, 0.0, 0.5, TSC_None, 0, 2 + 52, CC::kStopping},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        control = std::make_unique<Probe>(&model, &state, kT);
        straightBelt(100.0, 0.0);
        CoordinateControl::ConveyorConfigParam& c = control->configParam();
        c.digitalInputChannel = k.channel;
        c.waitDelayTime = k.delayTime;
        c.limitDistance = k.limit;
        ASSERT_EQ(control->init(), 0);
        auto task = std::make_shared<ProbeTask>();
        for (int t = 0; t < k.ticks; ++t) {
            if (t == k.commandAfter && k.command != TSC_None) {
                task->setTaskStateCommand(k.command);
                control->coordinateTaskStateListen(task);
            }
            ASSERT_EQ(control->execute(), 0) << "tick " << t;
        }
        EXPECT_EQ(control->getTrackState(), k.phase);
        state.commandPosition = q0;
        state.offsetPosition.fill(0.0);
        state.cartOffsetPose.fill(0.0);
    }
    EXPECT_TRUE(drainErrors().empty());
}

// The trigger channel is the request's byte: 0 to 254 name a digital input,
// 255 (the byte of -1) none. Channels 0 to 15 are inputs of the status
// record: the trigger waits while the input is off and fires once it is on.
// Channels 16 to 254 name inputs the record lacks: the trigger waits even
// with every input on, as it must for a channel such as 200 that a signed
// byte would have read as "no trigger".
TEST_F(CoordinateControlTest, TriggerChannelIsAnUnsignedInputNumberAnd255NamesNone) {
    using CC = CoordinateControl;
    struct Case {
        int channel;
        std::int32_t phaseInputsOff;  // after one tick, every input off
        std::int32_t phaseInputsOn;   // after one more tick, every input on
    };
    const Case cases[] = {
        {0, CC::kWaitTrigger, CC::kWaitDelay},     {15, CC::kWaitTrigger, CC::kWaitDelay},
        {16, CC::kWaitTrigger, CC::kWaitTrigger},  {127, CC::kWaitTrigger, CC::kWaitTrigger},
        {128, CC::kWaitTrigger, CC::kWaitTrigger}, {200, CC::kWaitTrigger, CC::kWaitTrigger},
        {254, CC::kWaitTrigger, CC::kWaitTrigger}, {255, CC::kWaitDelay, CC::kStarting},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.channel);
        // As the conveyor task hands it over: the request's byte unchanged.
        ConvTask task;
        task.digital_input_channel = static_cast<std::uint8_t>(k.channel);
        const ConveyorConfigParam handed = task.controllerConfig();
        EXPECT_EQ(handed.digitalInputChannel, k.channel);
        EXPECT_EQ(conveyorInputNamed(handed.digitalInputChannel), k.channel != 255);

        control = std::make_unique<Probe>(&model, &state, kT);
        straightBelt(100.0, 0.0);
        control->configParam().digitalInputChannel = handed.digitalInputChannel;
        ASSERT_EQ(control->init(), 0);
        GlobalValue::s_data_robot.digitalInputs.fill(0);
        ASSERT_EQ(control->execute(), 0);
        EXPECT_EQ(control->getTrackState(), k.phaseInputsOff);
        GlobalValue::s_data_robot.digitalInputs.fill(1);
        ASSERT_EQ(control->execute(), 0);
        EXPECT_EQ(control->getTrackState(), k.phaseInputsOn);
        GlobalValue::s_data_robot.digitalInputs.fill(0);
        state.commandPosition = q0;
        state.offsetPosition.fill(0.0);
        state.cartOffsetPose.fill(0.0);
    }
    EXPECT_TRUE(drainErrors().empty());
}

// The start delay's two kinds, a time (ms) and a distance (mm) since the
// trigger, each below its no-delay threshold (4 ms, 0.00004 mm) counting as
// not set: a set one holds the start until elapsed time > time and travel
// > distance - 0.0001 mm; both set, the later one decides. The trigger
// fires in the first tick; from the second on each tick adds 4 ms and
// speed x 4 ms of travel before the delay is judged.
TEST_F(CoordinateControlTest, StartDelayWaitsForEachKindThatIsSet) {
    using CC = CoordinateControl;
    struct Case {
        const char* name;
        double speed;     // mm/s, fixed
        double time;      // ms
        double distance;  // mm
        int ticks;
        std::int32_t phase;
    };
    const Case cases[] = {
        {"no delay: starts in the tick after the trigger", 100.0, 0.0, 0.0, 2, CC::kStarting},
        {"10 ms: still waiting at 8 ms", 100.0, 10.0, 0.0, 3, CC::kWaitDelay},
        {"10 ms: passed at 12 ms", 100.0, 10.0, 0.0, 4, CC::kStarting},
        {"2 mm at 0.4 mm a tick: still waiting at 1.6 mm", 100.0, 0.0, 2.0, 5, CC::kWaitDelay},
        {"2 mm at 0.4 mm a tick: passed at 2.0 mm", 100.0, 0.0, 2.0, 6, CC::kStarting},
        {"42 ms and 1 mm: the time decides, waiting at 40 ms and 4 mm", 100.0, 42.0, 1.0, 11, CC::kWaitDelay},
        {"42 ms and 1 mm: passed at 44 ms", 100.0, 42.0, 1.0, 12, CC::kStarting},
        {"12 ms and 2 mm at 50 mm/s: the distance decides, waiting at 1.8 mm", 50.0, 12.0, 2.0, 10, CC::kWaitDelay},
        {"12 ms and 2 mm at 50 mm/s: passed at 2.0 mm", 50.0, 12.0, 2.0, 11, CC::kStarting},
        {"a time alone passes while the belt runs backwards", -50.0, 10.0, 0.0, 4, CC::kStarting},
        {"a distance waits while the belt runs backwards", -50.0, 0.0, 1.0, 100, CC::kWaitDelay},
        {"a standing belt never passes a distance", 0.0, 0.0, 0.0001, 100, CC::kWaitDelay},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        control = std::make_unique<Probe>(&model, &state, kT);
        straightBelt(k.speed, 0.0);
        CoordinateControl::ConveyorConfigParam& c = control->configParam();
        c.waitDelayTime = k.time;
        c.waitDelayDistance = k.distance;
        ASSERT_EQ(control->init(), 0);
        ASSERT_EQ(ticks(k.ticks), 0);
        EXPECT_EQ(control->getTrackState(), k.phase);
        state.commandPosition = q0;
        state.offsetPosition.fill(0.0);
        state.cartOffsetPose.fill(0.0);
    }
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(CoordinateControlTest, TaskStatesShownForEveryPhase) {
    const struct {
        std::int32_t phase;
        std::int32_t command;
        Task::StateTask shown;
    } cases[] = {
        {0, 0, Task::Idle},      {1, 0, Task::Running},   {2, 0, Task::Running},   {3, 0, Task::Interrupt},
        {4, 2, Task::Interrupt}, {5, 1, Task::Paused},    {5, 2, Task::Interrupt}, {5, 0, Task::Interrupt},
        {6, 2, Task::Finished},  {7, 0, Task::Error},
    };
    for (const auto& k : cases)
        EXPECT_EQ(Probe::shown(k.phase, k.command), k.shown) << "phase " << k.phase << " command " << k.command;

    // Through the listener: the command maps first; unconfigured shows Error.
    auto task = std::make_shared<ProbeTask>();
    control->configParam().enabled = 1;
    control->setPhase(CoordinateControl::kStopped);
    task->setTaskStateCommand(TSC_Pause);
    control->coordinateTaskStateListen(task);
    EXPECT_EQ(task->getTaskState(), Task::Paused);
    control->configParam().enabled = 0;
    control->coordinateTaskStateListen(task);
    EXPECT_EQ(task->getTaskState(), Task::Error);
    EXPECT_TRUE(control->checkWaitCondition()) << "unconfigured: moves stop themselves";
}

TEST_F(CoordinateControlTest, OverLimitActionRunsOnceWhenTheStopHasEnded) {
    struct Case {
        const char* name;
        std::int32_t action;
        std::int32_t io;
        std::size_t errors;
        std::uint8_t output3;
        std::uint8_t boolRegister50;  // io 150
        std::uint16_t wordRegister5;  // io 205, the value 1 as an integer
    };
    const Case cases[] = {
        {"action 1 raises the error", 1, 0, 1, 0, 0, 0},
        {"action 3 writes output 3", 3, 3, 0, 1, 0, 0},
        {"action 3 writes bool register 50", 3, 150, 0, 0, 1, 0},
        {"action 3 writes word register 5", 3, 205, 0, 0, 0, 1},
        {"action 3 with output 0 writes nothing", 3, 0, 0, 0, 0, 0},
        {"action 3 above 400 writes nothing", 3, 401, 0, 0, 0, 0},
    };
    DataBlock& registers = StatusSnapshot::s_data_block;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        GlobalValue::s_data_robot.digitalOutputs.fill(0);
        GlobalValue::s_data_robot.toolDigitalOutputs.fill(0);
        registers.boolRegisterOutputs.fill(0);
        registers.wordRegisterOutputs.fill(0);
        control = std::make_unique<Probe>(&model, &state, kT);
        straightBelt(100.0, 0.0);
        CoordinateControl::ConveyorConfigParam& c = control->configParam();
        c.limitDistance = 0.5;
        c.limitAction = k.action;
        c.limitTrigIo = k.io;
        c.limitTrigIoValue = 1.0;
        ASSERT_EQ(control->init(), 0);
        ASSERT_EQ(ticks(1 + 53 + 52 + 5), 0);
        EXPECT_EQ(control->getTrackState(), CoordinateControl::kStopped);
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), k.errors);
        if (!errors.empty()) { EXPECT_STREQ(errors[0].detail, "Conveyor track over distance limit"); }
        EXPECT_EQ(GlobalValue::s_data_robot.digitalOutputs[2], k.output3);
        EXPECT_EQ(registers.boolRegisterOutputs[49], k.boolRegister50);
        EXPECT_EQ(registers.wordRegisterOutputs[4], k.wordRegister5);
        EXPECT_EQ(GlobalValue::s_data_robot.toolDigitalOutputs[0], 0) << "the limit action has no tool outputs";
        state.commandPosition = q0;
        state.offsetPosition.fill(0.0);
        state.cartOffsetPose.fill(0.0);
    }
    GlobalValue::s_data_robot.digitalOutputs.fill(0);
    registers.boolRegisterOutputs.fill(0);
    registers.wordRegisterOutputs.fill(0);
}

// A belt the joints cannot follow within the model's limits ends tracking
// with the limit's record: every set-point up to the end moves each joint
// within its speed limit less its tolerance and its acceleration limit (by
// differences of the set-points, joint range likewise), and the last one
// goes on at the rate before it, so the stop ramp takes over without a step.
// Any joint must pass each limit: a flange moving at v needs some joint at
// v / (6 R) or more, R the arm's reach (below 2 m); at 250 mm/s that is
// above 0.02 rad/s, a step to it in one cycle above 0.5 rad/s^2, and a metre
// of belt moves some joint by more than 5 mrad.
TEST_F(CoordinateControlTest, ABeltTheJointsCannotFollowEndsTrackingWithinTheirLimits) {
    constexpr double kBelt = 250.0;  // mm/s
    struct Case {
        const char* name;
        double speedLimit, speedTolerance;  // rad/s; 0: not configured
        double accLimit;                    // rad/s^2; 0: not configured
        double range;                       // rad either side of the start; 0: none
        double rampTime;                    // ms
        const char* message;
        const char* detailStart;
        const char* detailEnd;
    };
    const Case cases[] = {
        {"speed", 0.03, 0.01, 0.0, 0.0, 200.0, "Conveyor task error", "Conveyor tracking needs joint ",
         "rad/s, beyond its 0.0200 rad/s"},
        {"speed, the tolerance as the floor", 0.015, 0.02, 0.0, 0.0, 200.0, "Conveyor task error",
         "Conveyor tracking needs joint ", "rad/s, beyond its 0.0200 rad/s"},
        {"acceleration", 0.0, 0.0, 0.5, 0.0, 0.0, "Conveyor task error", "Conveyor tracking needs joint ",
         "rad/s^2, beyond its 0.5000 rad/s^2"},
        {"joint range", 0.0, 0.0, 0.0, 0.005, 200.0, "Single move error", "Target joint position exceeds joint limit",
         ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        control = std::make_unique<Probe>(&model, &state, kT);
        state.commandPosition = q0;
        state.offsetPosition.fill(0.0);
        state.cartOffsetPose.fill(0.0);
        for (std::size_t j = 0; j < 6; ++j) {
            model.jointSpeedLimit[j] = k.speedLimit;
            model.jointSpeedTolerance[j] = k.speedTolerance;
            model.jointAccLimit[j] = k.accLimit;
            model.joints[j].posRange[0] = k.range > 0.0 ? q0[j] - k.range : 0.0;
            model.joints[j].posRange[1] = k.range > 0.0 ? q0[j] + k.range : 0.0;
        }
        const double kept = std::max(k.speedTolerance, k.speedLimit - k.speedTolerance);
        straightBelt(kBelt, 30.0);
        control->configParam().rampUpTime = k.rampTime;
        ASSERT_EQ(control->init(), 0);

        std::vector<JointVector> points{trackedJoints(state)};
        int code = 0;
        for (int t = 0; t < 1000 && code == 0; ++t) {
            code = control->execute();
            points.push_back(trackedJoints(state));
        }
        ASSERT_NE(code, 0) << "tracking ends";
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(static_cast<int>(errors[0].code), code);
        EXPECT_STREQ(errors[0].message, k.message);
        const std::string detail = errors[0].detail;
        EXPECT_EQ(detail.rfind(k.detailStart, 0), 0u) << detail;
        EXPECT_GE(detail.size(), std::strlen(k.detailEnd));
        EXPECT_EQ(detail.substr(detail.size() - std::strlen(k.detailEnd)), k.detailEnd) << detail;

        const std::size_t last = points.size() - 1;
        ASSERT_GE(last, 3u);
        for (std::size_t i = 1; i <= last; ++i) {
            for (std::size_t j = 0; j < 6; ++j) {
                SCOPED_TRACE(::testing::Message() << "cycle " << i << " joint " << j + 1);
                const double v = (points[i][j] - points[i - 1][j]) / kT;
                const double vBefore = i >= 2 ? (points[i - 1][j] - points[i - 2][j]) / kT : 0.0;
                if (k.speedLimit > 0.0) { EXPECT_LE(std::fabs(v), kept + 1e-9); }
                if (k.accLimit > 0.0) { EXPECT_LE(std::fabs(v - vBefore) / kT, k.accLimit + 1e-6); }
                if (k.range > 0.0 && i < last) { EXPECT_LE(std::fabs(points[i][j] - q0[j]), k.range + 1e-12); }
                if (i == last) { EXPECT_NEAR(v, vBefore, 1e-9) << "the last set-point goes on at the rate before it"; }
            }
        }
    }
    for (std::size_t j = 0; j < 6; ++j) {
        model.jointSpeedLimit[j] = model.jointSpeedTolerance[j] = model.jointAccLimit[j] = 0.0;
        model.joints[j].posRange[0] = model.joints[j].posRange[1] = 0.0;
    }
}

// The range ends tracking while every set-point, the one coasted at the
// end included, is still inside it, and the category-1 stop's ramp from the
// last set-point's rate ends inside it too: at the acceleration limit A
// alone v^2 / 2A; jerk-limited at J as well, v sqrt(v / J) below v = A^2 / J
// and v^2 / 2A + v A / 2J above. Up to the end the set-points are those of the same belt without a
// range, to the bit: only the step that could no longer stop is refused.
// The range is the joint file's or, as reduced safety limits narrower than
// the joint file give it, the position limits in force: either ends
// tracking alike, before the safety monitor would stop the arm beyond it.
TEST_F(CoordinateControlTest, TheRangeEndsTrackingBeforeAnySetPointPassesIt) {
    constexpr double kBelt = 250.0;  // mm/s
    constexpr double kRange = 0.005;  // rad either side of the start
    // The joint file's range wider than the limits in force where those
    // hold the range.
    constexpr double kWideRange = 4.0 * kRange;
    auto run = [&](double range, bool inForce, double accLimit, double jerkLimit, std::vector<JointVector>& points) {
        control = std::make_unique<Probe>(&model, &state, kT);
        state.commandPosition = q0;
        state.offsetPosition.fill(0.0);
        state.cartOffsetPose.fill(0.0);
        const double fileRange = inForce && range > 0.0 ? kWideRange : range;
        for (std::size_t j = 0; j < 6; ++j) {
            model.jointAccLimit[j] = accLimit;
            model.jointJerkLimit[j] = jerkLimit;
            model.joints[j].posRange[0] = fileRange > 0.0 ? q0[j] - fileRange : 0.0;
            model.joints[j].posRange[1] = fileRange > 0.0 ? q0[j] + fileRange : 0.0;
            model.jointPosMin[j] = inForce && range > 0.0 ? q0[j] - range : 0.0;
            model.jointPosMax[j] = inForce && range > 0.0 ? q0[j] + range : 0.0;
        }
        straightBelt(kBelt, 30.0);
        EXPECT_EQ(control->init(), 0);
        points = {trackedJoints(state)};
        int code = 0;
        // 300 cycles: 0.3 m of belt, which the arm follows without a range.
        for (int t = 0; t < 300 && code == 0; ++t) {
            code = control->execute();
            points.push_back(trackedJoints(state));
        }
        return code;
    };
    struct Case {
        const char* name;
        double accLimit;   // rad/s^2; 0: not configured
        double jerkLimit;  // rad/s^3; 0: not configured
    };
    const Case cases[] = {{"no acceleration limit", 0.0, 0.0},
                          {"stopping at the acceleration limit", 20.0, 0.0},
                          {"a jerk-limited stop that never reaches the acceleration limit", 20.0, 400.0},
                          {"a jerk-limited stop that reaches it", 20.0, 40000.0}};
    auto stopWay = [](double v, double a, double jerk) {
        v = std::fabs(v);
        if (!(a > 0.0)) return 0.0;
        if (!(jerk > 0.0)) return v * v / (2.0 * a);
        return v <= a * a / jerk ? v * std::sqrt(v / jerk) : v * v / (2.0 * a) + v * a / (2.0 * jerk);
    };
    bool bothShapes[2] = {false, false};  // some joint's stop below and above v = A^2 / J
    for (const bool inForce : {false, true})
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.name << (inForce ? ", the limits in force" : ", the joint file"));
        std::vector<JointVector> free;
        ASSERT_EQ(run(0.0, false, k.accLimit, k.jerkLimit, free), 0) << "without a range the belt is followed";
        drainErrors();
        std::vector<JointVector> points;
        const int code = run(kRange, inForce, k.accLimit, k.jerkLimit, points);
        ASSERT_NE(code, 0) << "tracking ends";
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(static_cast<int>(errors[0].code), code);
        EXPECT_STREQ(errors[0].message, "Single move error");
        EXPECT_EQ(std::string(errors[0].detail).rfind("Target joint position exceeds joint limit", 0), 0u)
            << errors[0].detail;
        {
            // The record names the range that ended tracking.
            const std::string detail = errors[0].detail;
            const std::size_t at = detail.find(",joint ");
            ASSERT_NE(at, std::string::npos) << detail;
            const int named = std::atoi(detail.c_str() + at + 7);
            ASSERT_TRUE(named >= 1 && named <= 6) << detail;
            const double q = q0[static_cast<std::size_t>(named - 1)];
            char range[64];
            std::snprintf(range, sizeof range, "not in [%.4f, %.4f]", q - kRange, q + kRange);
            EXPECT_NE(detail.find(range), std::string::npos) << detail;
        }
        const std::size_t last = points.size() - 1;
        ASSERT_GE(last, 3u);
        for (std::size_t i = 0; i < last; ++i) EXPECT_EQ(points[i], free[i]) << "cycle " << i;
        // Some joint's stop ended within two cycles' travel and its own way
        // of its bound (the way is the margin an acceleration still under
        // way at the end takes).
        bool near = false;
        for (std::size_t j = 0; j < 6; ++j) {
            SCOPED_TRACE(::testing::Message() << "joint " << j + 1);
            for (std::size_t i = 0; i <= last; ++i) EXPECT_LE(std::fabs(points[i][j] - q0[j]), kRange) << i;
            const double v = (points[last][j] - points[last - 1][j]) / kT;
            const double vBefore = (points[last - 1][j] - points[last - 2][j]) / kT;
            EXPECT_NEAR(v, vBefore, 1e-9) << "the last set-point goes on at the rate before it";
            const double stop = (v < 0.0 ? -1.0 : 1.0) * stopWay(v, k.accLimit, k.jerkLimit);
            if (k.jerkLimit > 0.0 && std::fabs(v) > 1e-3)
                bothShapes[std::fabs(v) <= k.accLimit * k.accLimit / k.jerkLimit ? 0 : 1] = true;
            EXPECT_LE(std::fabs(points[last][j] + stop - q0[j]), kRange) << "the stop ends inside the range";
            const double left = kRange - std::fabs(points[last][j] + stop - q0[j]);
            near = near || left < 2.0 * std::fabs(v) * kT + std::fabs(stop);
        }
        EXPECT_TRUE(near) << "tracking went on until its joints had to stop";
    }
    EXPECT_TRUE(bothShapes[0] && bothShapes[1]) << "both shapes of the jerk-limited stop were met";
    for (std::size_t j = 0; j < 6; ++j) {
        model.jointAccLimit[j] = model.jointJerkLimit[j] = 0.0;
        model.joints[j].posRange[0] = model.joints[j].posRange[1] = 0.0;
        model.jointPosMin[j] = model.jointPosMax[j] = 0.0;
    }
}

TEST_F(CoordinateControlTest, ResetFoldsTheOffsetsIntoTheCommands) {
    straightBelt(100.0, 0.0);
    ASSERT_EQ(control->init(), 0);
    ASSERT_EQ(ticks(80), 0);
    const JointVector tracked = trackedJoints(state);
    const Pose reached = flangeOf(chain, tracked);
    ASSERT_GT(std::fabs(state.offsetPosition[0]) + std::fabs(state.offsetPosition[1]), 1e-4);
    // The motion the drives have, which a stop's ramp starts from when the
    // fold comes first.
    JointVector rate{}, acc{};
    for (std::size_t j = 0; j < 6; ++j) {
        rate[j] = state.commandVelocity[j] + state.offsetVelocity[j];
        acc[j] = state.commandAcceleration[j] + state.offsetAcceleration[j];
    }
    ASSERT_GT(std::fabs(rate[0]) + std::fabs(rate[1]), 1e-3) << "the belt moves the arm";
    ASSERT_EQ(control->reset(), 0);
    for (std::size_t j = 0; j < 6; ++j) {
        EXPECT_DOUBLE_EQ(state.commandPosition[j], tracked[j]);
        EXPECT_DOUBLE_EQ(state.commandVelocity[j], rate[j]);
        EXPECT_DOUBLE_EQ(state.commandAcceleration[j], acc[j]);
        EXPECT_EQ(state.offsetPosition[j], 0.0);
        EXPECT_EQ(state.offsetVelocity[j], 0.0);
    }
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(state.cartCommandPose[k], reached[k], 1e-9);
    EXPECT_EQ(state.cartOffsetPose, Pose{});
}

// A start's init runs on the conveyor task's thread while the arm cycle may
// reset the tracker on a stop's edge: init writes nothing reset writes, so
// the previous offsets the step differentiates from, like the robot state,
// are the arm cycle's alone, and reset (the start's fold) clears them.
TEST_F(CoordinateControlTest, AStartsInitLeavesWhatTheArmCyclesResetClears) {
    straightBelt(100.0, 0.0);
    ASSERT_EQ(control->init(), 0);
    ASSERT_EQ(ticks(80), 0);
    const std::array<double, CoordinateControl::kJoints> last = control->lastOffset();
    const std::array<double, CoordinateControl::kJoints> rate = control->lastOffsetRate();
    ASSERT_NE(last, (std::array<double, CoordinateControl::kJoints>{})) << "the belt has carried the arm";
    ASSERT_NE(rate, (std::array<double, CoordinateControl::kJoints>{}));
    const RobotState before = state;

    straightBelt(50.0, 30.0);
    ASSERT_EQ(control->init(), 0);
    EXPECT_EQ(control->lastOffset(), last);
    EXPECT_EQ(control->lastOffsetRate(), rate);
    EXPECT_EQ(state.commandPosition, before.commandPosition);
    EXPECT_EQ(state.offsetPosition, before.offsetPosition);
    EXPECT_EQ(state.offsetVelocity, before.offsetVelocity);
    EXPECT_EQ(state.cartCommandPose, before.cartCommandPose);
    EXPECT_EQ(state.cartOffsetPose, before.cartOffsetPose);

    ASSERT_EQ(control->reset(), 0);
    EXPECT_EQ(control->lastOffset(), (std::array<double, CoordinateControl::kJoints>{}));
    EXPECT_EQ(control->lastOffsetRate(), (std::array<double, CoordinateControl::kJoints>{}));
}

TEST_F(CoordinateControlTest, TrackingStepsAllocateNothing) {
    straightBelt(100.0, 20.0);
    ASSERT_EQ(control->init(), 0);
    ASSERT_EQ(ticks(3), 0);
    const brix::test::ThreadAllocScope scope;
    for (int t = 0; t < 200; ++t) {
        control->readEncoder(t);
        ASSERT_EQ(control->execute(), 0);
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
