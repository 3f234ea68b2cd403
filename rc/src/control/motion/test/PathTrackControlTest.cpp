// The seam tracker: laser seam points expressed in the path frame (lateral
// and vertical targets worked out by hand for straight and turned paths),
// the ramp-in to the first point, consumption as the tool point passes,
// limits and increments, the sample intake (conversion, floor, arc stamps),
// the parameter conversions, the posted hand-overs, the fold of the offsets
// into the commands, the resume decision, and a cycle that allocates nothing;
// arc tracking on synthetic weave currents (the start window, the lateral
// and vertical corrections worked out from the current levels, agreement
// over several periods, hold and stop inside the bands, the hold of periods
// without current, a repeated stamp, the measured lag).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "AllocCounter.h"
#include "busdevice/control/BusControl.h"
#include "busdevice/control/EAxisControl.h"
#include "busdevice/image/EAxis_402.h"
#include "control/base/GlobalValue.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/PathTrackControl.h"
#include "MotionTestSupport.h"
#include "rtt/Clock.h"

namespace rc::control {
namespace {

using v::mbl::Matrix4;
using v::mbl::Vector6;
using Tracker = PathTrackControl;

constexpr double kT = 0.004;

// A path frame from its three axes (user frame) and its origin (m).
struct Axes {
    double x[3], y[3], z[3];
};
Matrix4 pathFrame(const Axes& a, const double (&origin)[3]) {
    Matrix4 m = Matrix4::Identity();
    for (int r = 0; r < 3; ++r) {
        m(r, 0) = a.x[r];
        m(r, 1) = a.y[r];
        m(r, 2) = a.z[r];
        m(r, 3) = origin[r];
    }
    return m;
}

// The user-frame point (mm) lying `along`, `lateral`, `vertical` mm from
// the origin along the frame's axes: worked out without the frame algebra.
v::tpl::PathTrackData seamSample(const Axes& a, const double (&originM)[3], double along, double lateral,
                                 double vertical, double stamp = 0.0) {
    v::tpl::PathTrackData d;
    for (int r = 0; r < 3; ++r)
        d.values[r] = originM[r] * 1000.0 + along * a.x[r] + lateral * a.y[r] + vertical * a.z[r];
    d.time = stamp;
    return d;
}

const Axes kStraight{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// Tangent along the user y axis: lateral is the user's -x.
const Axes kTurned{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
// Tangent (1, 0, 1)/sqrt2 climbing, lateral along y, vertical (-1, 0, 1)/sqrt2.
constexpr double kH = 0.70710678118654752;
const Axes kClimbing{{kH, 0, kH}, {0, 1, 0}, {-kH, 0, kH}};
// Turned 30 degrees about the user z axis and tilted.
constexpr double kC = 0.86602540378443865;
const Axes kSkewed{{kC, 0.5, 0}, {-0.5, kC, 0}, {0, 0, 1}};

v::tpl::PathTrackParam laserParams(bool lateral = true, bool vertical = true) {
    v::tpl::PathTrackParam p;
    p.trackType = v::tpl::TRACK_LASER;
    p.lateralOn = lateral;
    p.verticalOn = vertical;
    p.offsetLimit[0] = 0.05;  // m
    p.offsetLimit[1] = 0.05;
    return p;
}

class PathTrackControlTest : public ::testing::Test {
protected:
    PathTrackControlTest() { tracker = std::make_unique<Tracker>(&model, &state, kT); }

    // Parameters and commands take effect at the next step.
    void configure(const v::tpl::PathTrackParam& p, int cmd = v::tpl::CMD_RUN) {
        tracker->setTrackParam(p);
        v::tpl::CmdInputParams c;
        c.cmd = cmd;
        tracker->setCurTrajCmd(c);
        tracker->execute(plan);
    }

    struct Step {
        int result = 0;
        Vector6 target, increment, seam;
        bool newPoint = false;
    };
    // One laser step with the tool point at the frame's origin.
    Step laserStep(const Matrix4& frame) {
        Step s;
        s.result = tracker->execLaserTracking(Vector6(), frame, s.target, s.increment, s.seam, s.newPoint);
        return s;
    }

    RobotModel model;
    RobotState state;
    v::rtl::TrajPlanResult plan;
    std::unique_ptr<Tracker> tracker;
};

// ---- laser seam points in the path frame ----

TEST_F(PathTrackControlTest, SeamPointsAreExpressedInThePathFrame) {
    struct Case {
        const char* name;
        Axes axes;
        double origin[3];  // m
        double along, lateral, vertical;  // mm
    } const cases[] = {
        {"straight, at the user origin", kStraight, {0, 0, 0}, 10, 2, 1},
        {"straight, away from the origin", kStraight, {0.5, -0.2, 0.3}, 10, 2, 1},
        {"turned a quarter about z", kTurned, {0.5, -0.2, 0.3}, 10, 2, 1},
        {"climbing", kClimbing, {0.4, 0.1, 0.2}, 10, 2, 1},
        {"skewed, right and below", kSkewed, {0.3, 0.3, 0.1}, 25, -3, -0.5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        tracker = std::make_unique<Tracker>(&model, &state, kT);
        configure(laserParams());
        tracker->updatePathTrackData(seamSample(k.axes, k.origin, k.along, k.lateral, k.vertical));
        const Matrix4 frame = pathFrame(k.axes, k.origin);
        Step s = laserStep(frame);
        ASSERT_EQ(s.result, 0);
        EXPECT_TRUE(s.newPoint);
        EXPECT_NEAR(s.seam[0], k.along, 1e-6);
        EXPECT_NEAR(s.seam[1], k.lateral, 1e-6);
        EXPECT_NEAR(s.seam[2], k.vertical, 1e-6);
        // Where the point was first seen the correction starts from nothing.
        EXPECT_NEAR(s.target[1], 0.0, 1e-6);
        EXPECT_NEAR(s.target[2], 0.0, 1e-6);
        // With the tool point at the seam point the targets are the point's
        // lateral and vertical coordinates.
        double at[3];
        for (int r = 0; r < 3; ++r) at[r] = k.origin[r] + k.along / 1000.0 * k.axes.x[r];
        s = laserStep(pathFrame(k.axes, at));
        EXPECT_FALSE(s.newPoint);
        EXPECT_NEAR(s.target[1], k.lateral, 1e-6);
        EXPECT_NEAR(s.target[2], k.vertical, 1e-6);
    }
}

TEST_F(PathTrackControlTest, TheCorrectionRampsInUntilTheToolPointReachesTheFirstPoint) {
    configure(laserParams());
    const double origin[3] = {0, 0, 0};
    tracker->updatePathTrackData(seamSample(kStraight, origin, 20, 4, -2));
    struct Case {
        double tool;  // mm along the path
        double fraction;
    } const cases[] = {{0, 0.0}, {5, 0.25}, {10, 0.5}, {15, 0.75}, {20, 1.0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tool);
        const double at[3] = {k.tool / 1000.0, 0, 0};
        const Step s = laserStep(pathFrame(kStraight, at));
        EXPECT_NEAR(s.seam[0], 20 - k.tool, 1e-9);
        EXPECT_NEAR(s.target[1], 4 * k.fraction, 1e-9);
        EXPECT_NEAR(s.target[2], -2 * k.fraction, 1e-9);
    }
}

TEST_F(PathTrackControlTest, BaseOffsetIsTakenOutOfTheSeamPoints) {
    // The sensor reports in the user frame combined with the base offset:
    // with the base 100 mm along x and turned a quarter about z, the point
    // (100, 10, 3) mm lies at (10, 0, 3) mm in the base.
    model.coordinate.update([](RobotModel::CoordinateRecord& r) {
        r.baseCoordinate().pose = {0.1, 0.0, 0.0, 0.0, 0.0, v::mbl::PI / 2};
    });
    configure(laserParams());
    v::tpl::PathTrackData d;
    d.values[0] = 100.0;  // mm
    d.values[1] = 10.0;
    d.values[2] = 3.0;
    tracker->updatePathTrackData(d);
    const double origin[3] = {0, 0, 0};
    const Step s = laserStep(pathFrame(kStraight, origin));
    // inverse(base) x point: (R^T (p - t)) = (10, 0, 3) mm with R = Rz(90).
    EXPECT_NEAR(s.seam[0], 10.0, 1e-9);
    EXPECT_NEAR(s.seam[1], 0.0, 1e-9);
    EXPECT_NEAR(s.seam[2], 3.0, 1e-9);
    EXPECT_NEAR(s.seam[5], -90.0, 1e-9);
}

// ---- consumption ----

TEST_F(PathTrackControlTest, APointIsConsumedWhenTheToolPointHasPassedIt) {
    configure(laserParams());
    const double origin[3] = {0, 0, 0};
    tracker->updatePathTrackData(seamSample(kStraight, origin, 10, 2, 1, 100));
    tracker->updatePathTrackData(seamSample(kStraight, origin, 20, 3, 1.5, 116));
    tracker->updatePathTrackData(seamSample(kStraight, origin, 30, 4, 2, 132));
    struct Case {
        const char* name;
        double tool;  // mm
        bool newPoint;
        double lateral, vertical;  // targets
        std::size_t queued;
        bool passed;
    } const cases[] = {
        {"first point taken, ramp at 0", 0, true, 0, 0, 2, false},
        {"half way to it", 5, false, 1, 0.5, 2, false},
        {"at it: not yet passed", 10, false, 2, 1, 2, false},
        {"just past: the second point, in full", 10.5, true, 3, 1.5, 1, true},
        {"before the second point", 19.9, false, 3, 1.5, 1, true},
        {"past the second", 20.1, true, 4, 2, 0, true},
        {"past the last: it stays the target", 31, false, 4, 2, 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const double at[3] = {k.tool / 1000.0, 0, 0};
        const Step s = laserStep(pathFrame(kStraight, at));
        EXPECT_EQ(s.newPoint, k.newPoint);
        EXPECT_NEAR(s.target[1], k.lateral, 1e-9);
        EXPECT_NEAR(s.target[2], k.vertical, 1e-9);
        EXPECT_EQ(tracker->laserPointCount(), k.queued);
        EXPECT_EQ(tracker->isPointPassed(), k.passed);
    }
}

TEST_F(PathTrackControlTest, WithoutASeamPointTheToolPointIsFollowed) {
    configure(laserParams());
    Vector6 tcp;
    tcp[0] = 0.0;
    tcp[1] = 1.5;  // mm
    tcp[2] = -0.5;
    tcp[5] = 90.0;  // deg
    Vector6 target, increment, seam;
    target[1] = 7.0;
    bool newPoint = false;
    const double origin[3] = {0, 0, 0};
    EXPECT_EQ(tracker->execLaserTracking(tcp, pathFrame(kStraight, origin), target, increment, seam, newPoint),
              Tracker::kNoSeamPoint);
    EXPECT_FALSE(newPoint);
    EXPECT_EQ(target[1], 7.0) << "the previous targets stay in force";
    EXPECT_NEAR(tracker->followedPoint()[1], 0.0015, 1e-12);
    EXPECT_NEAR(tracker->followedPoint()[2], -0.0005, 1e-12);
    EXPECT_NEAR(tracker->followedPoint()[5], v::mbl::PI / 2, 1e-12);
    EXPECT_FALSE(tracker->isTrackingStarted());
}

// ---- limits, holds and increments ----

TEST_F(PathTrackControlTest, TargetsAreLimitedPerActiveDirection) {
    struct Case {
        const char* name;
        bool lateral, vertical;
        double limit[2];  // m
        double expect[2];  // mm, for a point 6 mm right and 4 mm up
    } const cases[] = {
        {"both within", true, true, {0.01, 0.01}, {-6, 4}},
        {"lateral cut", true, true, {0.0025, 0.01}, {-2.5, 4}},
        {"vertical cut", true, true, {0.01, 0.001}, {-6, 1}},
        {"inactive: not limited", false, false, {0.001, 0.001}, {-6, 4}},
        {"a negative limit counts by its size", true, true, {-0.002, -0.003}, {-2, 3}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        tracker = std::make_unique<Tracker>(&model, &state, kT);
        v::tpl::PathTrackParam p = laserParams(k.lateral, k.vertical);
        p.offsetLimit[0] = k.limit[0];
        p.offsetLimit[1] = k.limit[1];
        configure(p);
        const double origin[3] = {0, 0, 0};
        tracker->updatePathTrackData(seamSample(kStraight, origin, 10, -6, 4));
        (void)laserStep(pathFrame(kStraight, origin));
        const double at[3] = {0.010, 0, 0};
        const Step s = laserStep(pathFrame(kStraight, at));
        EXPECT_NEAR(s.target[1], k.expect[0], 1e-9);
        EXPECT_NEAR(s.target[2], k.expect[1], 1e-9);
    }
}

TEST_F(PathTrackControlTest, PauseAndStopHoldTheFollowedPointUnramped) {
    struct Case {
        int cmd;
        bool holds;
    } const cases[] = {{v::tpl::CMD_RUN, false},   {v::tpl::CMD_PAUSE, true},
                       {v::tpl::CMD_STOP, true},   {v::tpl::CMD_PROTECTIVE_PAUSE, true},
                       {v::tpl::CMD_RESUME, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.cmd);
        tracker = std::make_unique<Tracker>(&model, &state, kT);
        configure(laserParams(), k.cmd);
        const double origin[3] = {0, 0, 0};
        tracker->updatePathTrackData(seamSample(kStraight, origin, 10, 2, 1));
        tracker->updatePathTrackData(seamSample(kStraight, origin, 20, 3, 1));
        Step s;
        s.increment[1] = 99.0;  // left alone while held
        const double past[3] = {0.011, 0, 0};
        (void)tracker->execLaserTracking(Vector6(), pathFrame(kStraight, past), s.target, s.increment, s.seam,
                                         s.newPoint);
        if (k.holds) {
            // The first point, in full, not passed, no increment.
            EXPECT_NEAR(s.target[1], 2.0, 1e-9);
            EXPECT_EQ(s.increment[1], 99.0);
            EXPECT_EQ(tracker->laserPointCount(), 1u);
        } else {
            // Run: the first point is passed at once and the second followed.
            EXPECT_NEAR(s.target[1], 3.0, 1e-9);
            EXPECT_NEAR(s.increment[1], 3.0, 1e-9);
            EXPECT_EQ(tracker->laserPointCount(), 0u);
        }
    }
}

TEST_F(PathTrackControlTest, IncrementsAreTheTargetsLessTheLastCommandedToolPoint) {
    // A real arm: the last command is the commanded flange pose, taken to
    // the tool point by the solver (tool and user frames zero here).
    v::kdl::Chain chain = plannertest::buildArm();
    model.chain = &chain;
    JointVector q{};
    for (std::size_t j = 0; j < 6; ++j) q[j] = plannertest::kStartJoints[j] * v::mbl::PI / 180.0;
    state.commandPosition = q;
    state.cartCommandPose = motiontest::flangePoseSi(chain, q);
    tracker = std::make_unique<Tracker>(&model, &state, kT);
    tracker->init();  // the last command is the commanded pose
    // ... and stays so through the step: the set-point is that pose.
    for (int c = 0; c < 6; ++c) plan.flange_pos[c] = state.cartCommandPose[static_cast<std::size_t>(c)];
    configure(laserParams());
    // The path frame at the flange position; a point 2 mm left, 1 mm up.
    const double origin[3] = {state.cartCommandPose[0] - 0.010, state.cartCommandPose[1], state.cartCommandPose[2]};
    tracker->updatePathTrackData(seamSample(kStraight, origin, 10, 2, 1));
    (void)laserStep(pathFrame(kStraight, origin));
    const double at[3] = {state.cartCommandPose[0], state.cartCommandPose[1] - 0.0005, state.cartCommandPose[2] + 0.0002};
    const Step s = laserStep(pathFrame(kStraight, at));
    // In the frame at `at` the point lies 2.5 mm left and 0.8 mm up; the
    // flange lies 0.5 mm left and 0.2 mm down.
    EXPECT_NEAR(s.target[1], 2.5, 1e-6);
    EXPECT_NEAR(s.target[2], 0.8, 1e-6);
    EXPECT_NEAR(s.increment[1], 2.5 - 0.5, 1e-6);
    EXPECT_NEAR(s.increment[2], 0.8 + 0.2, 1e-6);
}

TEST_F(PathTrackControlTest, AFixedMoveWithoutAPositionerSchemeLeavesTheTargets) {
    configure(laserParams());
    auto path = std::make_unique<v::tpl::PathInputParams>();
    path->pathType = v::tpl::PATH_WEAVE_IN_PLACE;
    tracker->initPathParams(*path);
    tracker->execute(plan);
    const double origin[3] = {0, 0, 0};
    tracker->updatePathTrackData(seamSample(kStraight, origin, 10, 2, 1));
    Step s;
    s.target[1] = 5.0;
    s.increment[1] = 6.0;
    EXPECT_EQ(tracker->execLaserTracking(Vector6(), pathFrame(kStraight, origin), s.target, s.increment, s.seam,
                                         s.newPoint),
              0);
    EXPECT_EQ(s.target[1], 5.0);
    EXPECT_EQ(s.increment[1], 6.0);
}

// ---- sample intake ----

TEST_F(PathTrackControlTest, SharedQueueRecordsAreConvertedAndEmptyOnesRefused) {
    struct Case {
        const char* name;
        std::array<double, 7> record;  // m, rad, ms
        bool stored;
    } const cases[] = {
        {"all zero", {0, 0, 0, 0, 0, 0, 5}, false},
        {"0.01 mm: not above the floor", {0.00001, 0, 0, 0, 0, 0, 5}, false},
        {"just above", {0, -0.0000101, 0, 0, 0, 0, 5}, true},
        {"an angle alone", {0, 0, 0, 0, 0, 0.0002, 5}, true},
        {"a current of 0.01 A", {0.00001, 0.00001, 0.00001, 0.00001, 0.00001, 0.00001, 5}, false},
        {"a current of 180 A", {0.18, 0.18, 0.18, 0.18, 0.18, 0.18, 5}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        v::tpl::PathTrackData d;
        EXPECT_EQ(Tracker::sampleFromSearchRecord(k.record, d), k.stored);
        EXPECT_EQ(d.time, 5.0);
    }
    v::tpl::PathTrackData d;
    ASSERT_TRUE(Tracker::sampleFromSearchRecord({0.002, -0.5, 1.25, 0.5, -1.0, 3.0, 1234.5}, d));
    EXPECT_NEAR(d.values[0], 2.0, 1e-12);
    EXPECT_NEAR(d.values[1], -500.0, 1e-12);
    EXPECT_NEAR(d.values[2], 1250.0, 1e-12);
    EXPECT_NEAR(d.values[3], 28.64788975654116, 1e-9);
    EXPECT_NEAR(d.values[4], -57.29577951308232, 1e-9);
    EXPECT_NEAR(d.values[5], 171.88733853924697, 1e-9);
    EXPECT_EQ(d.time, 1234.5);
}

// Only a stamp that goes back is moved on; a repeated one (two writes in
// one millisecond) keeps its stamp.
TEST_F(PathTrackControlTest, ArcStampsThatGoBackAreMovedOn) {
    v::tpl::PathTrackParam p;
    p.trackType = v::tpl::TRACK_ARC;
    configure(p);
    struct Case {
        double current, stamp, stored;
    } const cases[] = {
        {180, 100, 100}, {182, 104, 104}, {181, 104, 104}, {179, 90, 1e9 + 90}, {185, 108, 108},
    };
    for (const Case& k : cases) {
        v::tpl::PathTrackData d;
        for (double& v : d.values) v = k.current;
        d.time = k.stamp;
        tracker->updatePathTrackData(d);
        EXPECT_EQ(tracker->latestSample().stamp, k.stamp) << "kept as received";
        EXPECT_TRUE(tracker->latestSample().valid);
    }
    ASSERT_EQ(tracker->currentSampleCount(), 5u);
    EXPECT_EQ(tracker->laserPointCount(), 0u);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tracker->currentSampleAt(i).current, cases[i].current);
        EXPECT_EQ(tracker->currentSampleAt(i).stamp, cases[i].stored);
    }
}

TEST_F(PathTrackControlTest, SamplesGoToTheListOfTheTrackTypeAndAFullListDropsTheNewest) {
    struct Case {
        int type;
        std::size_t laser, current;
    } const cases[] = {{v::tpl::TRACK_REPLAY, 0, 0}, {v::tpl::TRACK_LASER, 3, 0}, {v::tpl::TRACK_ARC, 0, 3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        tracker = std::make_unique<Tracker>(&model, &state, kT);
        v::tpl::PathTrackParam p;
        p.trackType = k.type;
        configure(p);
        for (int i = 1; i <= 3; ++i) {
            v::tpl::PathTrackData d;
            d.values[0] = i;
            d.time = i;
            tracker->updatePathTrackData(d);
        }
        EXPECT_EQ(tracker->laserPointCount(), k.laser);
        EXPECT_EQ(tracker->currentSampleCount(), k.current);
    }
    tracker = std::make_unique<Tracker>(&model, &state, kT);
    configure(laserParams());
    for (std::size_t i = 0; i < Tracker::kSampleCapacity + 5; ++i) {
        v::tpl::PathTrackData d;
        d.values[0] = static_cast<double>(i);
        tracker->updatePathTrackData(d);
    }
    EXPECT_EQ(tracker->laserPointCount(), Tracker::kSampleCapacity);
    EXPECT_EQ(tracker->laserPointAt(0)[0], 0.0);
    EXPECT_EQ(tracker->laserPointAt(Tracker::kSampleCapacity - 1)[0], Tracker::kSampleCapacity - 1.0);
}

// ---- parameters and hand-overs ----

TEST_F(PathTrackControlTest, ParametersAreConvertedToMillimetresAndTheSensorPeriodToACycle) {
    v::tpl::PathTrackParam p;
    p.trackType = v::tpl::TRACK_ARC;
    p.sensorMode = 2;
    p.lateralOn = true;
    p.compKp[1] = 40.0;
    p.compKd[0] = 3.0;
    p.offsetLimit[0] = 0.003;
    p.offsetLimit[1] = 0.0045;
    p.compSpeedLimit[0] = 0.01;
    p.compSpeedLimit[1] = 0.02;
    p.sensorDistance = 0.05;
    p.refCurrent = 210.0;
    p.periodOffset = 3.0;
    p.clockOffset = 0.2;
    p.lagStartTime = 1.5;
    p.gain[1] = 0.8;
    p.gainDivisor = 10.0;
    p.deadband = -2.5;
    p.lagMeasure = true;
    p.option = 4;
    struct Case {
        double sampleWindow, stored;  // ms
    } const cases[] = {{0.0, 4.0}, {2.0, 4.0}, {4.0, 4.0}, {20.0, 20.0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sampleWindow);
        p.sampleWindow = k.sampleWindow;
        tracker->setTrackParam(p);
        tracker->execute(plan);
        const Tracker::TrackParams& t = tracker->trackParams();
        EXPECT_EQ(t.data_freq, k.stored);
        EXPECT_EQ(t.track_type, v::tpl::TRACK_ARC);
        EXPECT_EQ(t.motion_plane, 2);
        EXPECT_TRUE(t.active[0]);
        EXPECT_FALSE(t.active[1]);
        EXPECT_EQ(t.kp[1], 40.0);
        EXPECT_EQ(t.kd[0], 3.0);
        EXPECT_NEAR(t.max_displacement[0], 3.0, 1e-12);
        EXPECT_NEAR(t.max_displacement[1], 4.5, 1e-12);
        EXPECT_NEAR(t.max_displacement_vel[0], 10.0, 1e-12);
        EXPECT_NEAR(t.max_displacement_vel[1], 20.0, 1e-12);
        EXPECT_NEAR(t.laser_lead_length, 50.0, 1e-12);
        EXPECT_EQ(t.ref_current, 210.0);
        EXPECT_EQ(t.queue_coeff_K, 3.0);
        EXPECT_EQ(t.lag_time, 0.2);
        EXPECT_EQ(t.track_start_time, 1.5);
        EXPECT_EQ(t.sensitivity_coeff[1], 0.8);
        EXPECT_EQ(t.current_diff_constant, 10.0);
        EXPECT_EQ(t.current_diff_value, -2.5);
        EXPECT_TRUE(t.measure_lag);
        EXPECT_EQ(t.confirm_count, 4);
    }
}

TEST_F(PathTrackControlTest, DefaultsHoldUntilTheFirstParameters) {
    const Tracker::TrackParams& t = tracker->trackParams();
    EXPECT_EQ(t.track_type, v::tpl::TRACK_LASER);
    EXPECT_EQ(t.data_freq, 16.0);
    EXPECT_EQ(t.ref_current, 200.0);
    EXPECT_EQ(t.lag_time, 0.165);
    EXPECT_EQ(t.track_start_time, 2.0);
    EXPECT_EQ(t.current_diff_constant, 12.0);
    EXPECT_EQ(t.confirm_count, 1);
}

TEST_F(PathTrackControlTest, PostedRequestsTakeEffectAtTheNextStep) {
    configure(laserParams());
    const double origin[3] = {0, 0, 0};
    tracker->updatePathTrackData(seamSample(kStraight, origin, 10, 2, 1));
    tracker->updatePathTrackData(seamSample(kStraight, origin, 20, 2, 1));
    (void)laserStep(pathFrame(kStraight, origin));
    ASSERT_TRUE(tracker->isTrackingStarted());

    // Parameters and commands are posted, not written in place.
    v::tpl::PathTrackParam p = laserParams();
    p.trackType = v::tpl::TRACK_ARC;
    tracker->setTrackParam(p);
    v::tpl::CmdInputParams stop;
    stop.cmd = v::tpl::CMD_STOP;
    tracker->setCurTrajCmd(stop);
    tracker->clearTrackPosList();
    EXPECT_EQ(tracker->trackParams().track_type, v::tpl::TRACK_LASER);
    EXPECT_EQ(tracker->currentCommand(), v::tpl::CMD_RUN);
    EXPECT_EQ(tracker->laserPointCount(), 1u);
    tracker->execute(plan);
    EXPECT_EQ(tracker->trackParams().track_type, v::tpl::TRACK_ARC);
    EXPECT_EQ(tracker->currentCommand(), v::tpl::CMD_STOP);
    EXPECT_EQ(tracker->laserPointCount(), 0u);
    EXPECT_FALSE(tracker->isTrackingStarted());

    // A reset posted from a task: the command goes back to run.
    state.offsetPosition[1] = 0.01;
    tracker->requestReset();
    EXPECT_EQ(state.offsetPosition[1], 0.01);
    tracker->execute(plan);
    EXPECT_EQ(state.offsetPosition[1], 0.0);
    EXPECT_EQ(tracker->currentCommand(), v::tpl::CMD_RUN);
}

TEST_F(PathTrackControlTest, InitAndResetFoldTheOffsetsIntoTheCommands) {
    state.commandPosition = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
    state.offsetPosition = {0.01, -0.02, 0.03, 0, 0, 0, 0, 0, 0, 0.5};
    state.offsetVelocity.fill(1.0);
    state.offsetAcceleration.fill(2.0);
    // Commanded flange turned a quarter about z; the offset 10 mm along its
    // own x lands on the base's y.
    state.cartCommandPose = {0.4, 0.0, 0.3, 0.0, 0.0, v::mbl::PI / 2};
    state.cartOffsetPose = {0.01, 0.0, 0.0, 0.0, 0.0, 0.1};
    state.cartOffsetVelocity.fill(3.0);
    state.cartOffsetAcceleration.fill(4.0);
    tracker->reset();
    const double q[10] = {0.11, 0.18, 0.33, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.5};
    for (std::size_t j = 0; j < 10; ++j) EXPECT_NEAR(state.commandPosition[j], q[j], 1e-12) << j;
    EXPECT_NEAR(state.cartCommandPose[0], 0.4, 1e-12);
    EXPECT_NEAR(state.cartCommandPose[1], 0.01, 1e-12);
    EXPECT_NEAR(state.cartCommandPose[2], 0.3, 1e-12);
    EXPECT_NEAR(state.cartCommandPose[5], v::mbl::PI / 2 + 0.1, 1e-12);
    for (std::size_t j = 0; j < 10; ++j) {
        EXPECT_EQ(state.offsetPosition[j], 0.0);
        EXPECT_EQ(state.offsetVelocity[j], 0.0);
        EXPECT_EQ(state.offsetAcceleration[j], 0.0);
    }
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(state.cartOffsetPose[i], 0.0);
        EXPECT_EQ(state.cartOffsetVelocity[i], 0.0);
        EXPECT_EQ(state.cartOffsetAcceleration[i], 0.0);
    }
}

TEST_F(PathTrackControlTest, WithoutAnOffsetTheCommandedPoseIsLeftAsItIs) {
    // Pitch at a quarter turn: a frame round trip would give the same
    // rotation with other roll and yaw angles.
    const PoseVector command{0.4, -0.1, 0.3, 0.3, v::mbl::PI / 2, -0.2};
    state.cartCommandPose = command;
    tracker->init();
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(state.cartCommandPose[i], command[i]) << i;
}

TEST_F(PathTrackControlTest, SampleListsSurviveAResetAndTrackingEnds) {
    configure(laserParams());
    const double origin[3] = {0, 0, 0};
    for (double along : {10.0, 20.0, 30.0}) tracker->updatePathTrackData(seamSample(kStraight, origin, along, 1, 1));
    (void)laserStep(pathFrame(kStraight, origin));
    ASSERT_TRUE(tracker->isTrackingStarted());
    tracker->reset();
    EXPECT_FALSE(tracker->isTrackingStarted());
    EXPECT_EQ(tracker->laserPointCount(), 2u);
}

// ---- per move ----

TEST_F(PathTrackControlTest, ResumeReDecidesTrackingByPathAndTrackType) {
    struct Case {
        const char* name;
        int pathType, trackType;
        bool lateral, vertical, measureLag;
        bool on, lateralAfter;
    } const cases[] = {
        {"line, laser, lateral", v::tpl::PATH_LINE, v::tpl::TRACK_LASER, true, false, false, true, true},
        {"line, laser, nothing active", v::tpl::PATH_LINE, v::tpl::TRACK_LASER, false, false, false, false, false},
        {"tool line, arc, vertical", v::tpl::PATH_LINE_TCP, v::tpl::TRACK_ARC, false, true, false, true, false},
        {"line, arc measuring the lag", v::tpl::PATH_LINE, v::tpl::TRACK_ARC, true, true, true, false, true},
        {"line, laser, measuring flag ignored", v::tpl::PATH_LINE, v::tpl::TRACK_LASER, true, true, true, true, true},
        {"arc, laser", v::tpl::PATH_ARC, v::tpl::TRACK_LASER, true, true, false, false, true},
        {"arc, arc, both: vertical only", v::tpl::PATH_ARC, v::tpl::TRACK_ARC, true, true, false, true, false},
        {"full circle, arc, lateral only", v::tpl::PATH_FULL_CIRCLE, v::tpl::TRACK_ARC, true, false, false, false, true},
        {"fixed move, laser", v::tpl::PATH_WEAVE_IN_PLACE, v::tpl::TRACK_LASER, true, true, false, false, true},
        {"spline, laser", v::tpl::PATH_BSPLINE, v::tpl::TRACK_LASER, true, true, false, false, true},
    };
    auto path = std::make_unique<v::tpl::PathInputParams>();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        tracker = std::make_unique<Tracker>(&model, &state, kT);
        path->pathType = static_cast<v::tpl::PathType>(k.pathType);
        tracker->initPathParams(*path);
        v::tpl::PathTrackParam p;
        p.trackType = k.trackType;
        p.lateralOn = k.lateral;
        p.verticalOn = k.vertical;
        p.lagMeasure = k.measureLag;
        p.clockOffset = 0.25;  // s
        const double before = static_cast<double>(RTT::os::Clock::now()) / 1e6;
        configure(p, v::tpl::CMD_RESUME);
        const double after = static_cast<double>(RTT::os::Clock::now()) / 1e6;
        EXPECT_EQ(tracker->isTrackingOn(), k.on);
        EXPECT_EQ(tracker->trackParams().active[0], k.lateralAfter);
        EXPECT_GE(tracker->arcClockMs(), before + 250.0);
        EXPECT_LE(tracker->arcClockMs(), after + 250.0);
    }
}

TEST_F(PathTrackControlTest, AMoveWeavesWithAWeaveTypeAndAFrequency) {
    struct Case {
        int type;
        double frequency;
        bool weaving;
    } const cases[] = {{0, 2.0, false}, {1, 0.0, false}, {1, -1.0, false}, {1, 2.0, true}, {3, 0.5, true}};
    auto path = std::make_unique<v::tpl::PathInputParams>();
    path->pathType = v::tpl::PATH_LINE;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        path->weld.weaveType = k.type;
        path->weld.frequency = k.frequency;
        tracker->initPathParams(*path);
        tracker->execute(plan);
        EXPECT_EQ(tracker->isWeaving(), k.weaving);
        EXPECT_EQ(tracker->pathInput().pathType, v::tpl::PATH_LINE);
    }
}

// ---- arc tracking on a synthetic weave current ----

// A 4 Hz weave with two 125 ms dwells: 500 ms periods. Over each period the
// current is `early` from its start to 248 ms and `late` from there on (the
// switch lies on the 4 ms sample grid), one sample per cycle. Through the
// five-sample mean of a weave a level is reached 16 ms after it starts; the
// turning points and the low current are worked out from that per case.
constexpr double kWeavePeriod = 500.0;  // ms
constexpr double kSwitch = 248.0;        // ms into the period

v::tpl::PathTrackParam arcParams() {
    v::tpl::PathTrackParam p;
    p.trackType = v::tpl::TRACK_ARC;
    p.lateralOn = true;
    p.verticalOn = true;
    p.offsetLimit[0] = 0.05;  // m
    p.offsetLimit[1] = 0.05;
    p.refCurrent = 190.0;
    p.deadband = 2.0;
    p.gainDivisor = 12.0;
    p.gain[0] = 0.5;
    p.gain[1] = 0.5;
    p.clockOffset = 0.0;   // s
    p.lagStartTime = 0.0;  // s
    p.periodOffset = 1.0;  // the first period only warms the filter
    p.option = 1;
    return p;
}

struct Levels {
    double early, late;  // A
};

class ArcTrackingTest : public PathTrackControlTest {
protected:
    // A weaving line move whose period clock starts at 0 ms.
    void startWeave(const v::tpl::PathTrackParam& p) {
        auto path = std::make_unique<v::tpl::PathInputParams>();
        path->pathType = v::tpl::PATH_LINE;
        path->weld.weaveType = 1;
        path->weld.frequency = 4.0;
        path->weld.dwell[0] = 0.125;
        path->weld.dwell[1] = 0.125;
        tracker->initPathParams(*path);
        configure(p);
        ASSERT_TRUE(tracker->isWeaving());
        ASSERT_DOUBLE_EQ(tracker->weavePeriodMs(), kWeavePeriod);
        tracker->beginArcPeriods(0.0);
        nextT = 4.0;
    }

    struct Cycle {
        int result = 0;
        Vector6 target, increment;
        bool periodDone = false;
    };
    // The cycle at t ms: its current sample, the arc step, the clock.
    Cycle arcCycle(double t, const Levels& levels) {
        const double phase = std::fmod(t, kWeavePeriod);
        v::tpl::PathTrackData d;
        d.values[0] = phase < kSwitch ? levels.early : levels.late;
        d.time = t;
        tracker->updatePathTrackData(d);
        Cycle c;
        c.result = tracker->execArcTracking(c.target, c.increment, c.periodDone);
        tracker->advanceArcClock();
        return c;
    }

    // The next cycle, 4 ms after the last one.
    Cycle cycle(const Levels& levels) {
        const Cycle c = arcCycle(nextT, levels);
        nextT += 4.0;
        return c;
    }

    // Runs the cycles up to the one that ends period k (the first whose
    // clock lies beyond 500(k + 1) ms) and returns that one. The samples
    // from the period's end on (phase 0 of period k + 1) have `next`.
    Cycle runPeriod(int k, const Levels& levels, const Levels& next) {
        const double end = kWeavePeriod * (k + 1);
        while (nextT < end) {
            const Cycle c = cycle(levels);
            EXPECT_FALSE(c.periodDone);
        }
        const Cycle atEnd = cycle(next);
        EXPECT_FALSE(atEnd.periodDone);
        return cycle(next);
    }

    double nextT = 4.0;  // ms
};

TEST_F(ArcTrackingTest, TheWeavePeriodComesFromTheWeaveOrTheCycle) {
    struct Case {
        const char* name;
        int weaveType;
        double frequency, dwell0, dwell1, period;
    } const cases[] = {
        {"weave with dwells", 1, 4.0, 0.125, 0.125, 500.0},
        {"weave without dwells", 2, 2.0, 0.0, 0.0, 500.0},
        {"one dwell", 1, 5.0, 0.05, 0.0, 250.0},
        {"no weave: thirty cycles", 0, 4.0, 0.1, 0.1, 120.0},
        {"no frequency: thirty cycles", 1, 0.0, 0.1, 0.1, 120.0},
    };
    auto path = std::make_unique<v::tpl::PathInputParams>();
    path->pathType = v::tpl::PATH_LINE;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        path->weld.weaveType = k.weaveType;
        path->weld.frequency = k.frequency;
        path->weld.dwell[0] = k.dwell0;
        path->weld.dwell[1] = k.dwell1;
        tracker->initPathParams(*path);
        tracker->execute(plan);
        EXPECT_NEAR(tracker->weavePeriodMs(), k.period, 1e-9);
    }
}

TEST_F(ArcTrackingTest, TheStartWaitsForTheStartTimeAndTheQueuePeriodsAndReadsTheLagLate) {
    struct Case {
        const char* name;
        double startTime, queuePeriods, lagTime;  // s, periods, s
        double origin;                            // ms
        int firstPeriod;
    } const cases[] = {
        {"queue periods only", 0.0, 2.0, 0.0, 0.0, 2},
        {"start time of 1.2 periods and 1.7 queue periods", 0.6, 1.7, 0.0, 0.0, 2},
        {"lag allowance", 1.0, 0.0, 0.165, 165.0, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        tracker = std::make_unique<Tracker>(&model, &state, kT);
        v::tpl::PathTrackParam p = arcParams();
        p.lagStartTime = k.startTime;
        p.periodOffset = k.queuePeriods;
        p.clockOffset = k.lagTime;
        startWeave(p);
        EXPECT_DOUBLE_EQ(tracker->weaveOriginMs(), k.origin);
        EXPECT_EQ(tracker->weaveIndex(), k.firstPeriod);
        const double startsAfter = k.origin + kWeavePeriod * k.firstPeriod;
        for (double t = 4.0; t <= startsAfter + 8.0; t += 4.0) {
            const Cycle c = cycle(Levels{230.0, 200.0});
            ASSERT_EQ(c.result, t <= startsAfter ? Tracker::kArcNotStarted : 0) << "t " << t;
            ASSERT_EQ(tracker->isTrackingStarted(), t > startsAfter) << "t " << t;
        }
    }
}

// The first judged period, levels the same in the warm-up period before it.
// Earlier turning point higher: D = early - late. Later turning point
// higher: the earlier side is the mean of the samples at 12 and 16 ms,
// (late + 4 early)/5 and early, so D = ((late + 4 early)/5 + early)/2 - late.
// The lower level is first reached 16 ms after it starts; its neighbours
// are (higher + 4 lower)/5 and the lower level, so the vertical current is
// ((higher + 4 lower)/5 + 2 lower)/3.
TEST_F(ArcTrackingTest, AJudgedPeriodGivesTheCorrectionOfItsTurningPointsAndItsLowCurrent) {
    struct Case {
        const char* name;
        Levels levels;
        double ref;
        bool inverted;
        double limit[2];   // m
        double target[2];  // mm, lateral and vertical
    } const cases[] = {
        // D = 30: -30/12*0.5; current 202 against 190: +12/12*0.5.
        {"earlier turning point higher", {230, 200}, 190.0, false, {0.05, 0.05}, {-1.25, 0.5}},
        // D = (206 + 200)/2 - 230 = -27: +27/12*0.5; current 202.
        {"later turning point higher", {200, 230}, 190.0, false, {0.05, 0.05}, {1.125, 0.5}},
        // Current 202 below 210 - 2: -8/12*0.5.
        {"below the reference", {230, 200}, 210.0, false, {0.05, 0.05}, {-1.25, -1.0 / 3.0}},
        {"below the reference, sign inverted", {230, 200}, 210.0, true, {0.05, 0.05}, {-1.25, 1.0 / 3.0}},
        // D = 1 and a current of (201 + 800)/5 ... = 200.067 within 201 +- 2.
        {"inside both bands", {201, 200}, 201.0, false, {0.05, 0.05}, {0.0, 0.0}},
        {"limited to the largest displacement", {230, 200}, 190.0, false, {0.001, 0.0002}, {-1.0, 0.2}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        tracker = std::make_unique<Tracker>(&model, &state, kT);
        v::tpl::PathTrackParam p = arcParams();
        p.refCurrent = k.ref;
        p.invertVertical = k.inverted;
        p.offsetLimit[0] = k.limit[0];
        p.offsetLimit[1] = k.limit[1];
        startWeave(p);
        (void)runPeriod(0, k.levels, k.levels);
        const Cycle c = runPeriod(1, k.levels, k.levels);
        ASSERT_EQ(c.result, 0);
        EXPECT_TRUE(c.periodDone);
        EXPECT_NEAR(c.target[1], k.target[0], 1e-9);
        EXPECT_NEAR(c.target[2], k.target[1], 1e-9);
        // The controllers stand at 0: the increments are the targets.
        EXPECT_NEAR(c.increment[1], k.target[0], 1e-9);
        EXPECT_NEAR(c.increment[2], k.target[1], 1e-9);
    }
}

// Five judged periods: D = 30, 24 (earlier side higher), then -30 (the
// later side higher after a period ending at 200: (200 + 200)/2 - 230) and
// twice -27 (after one ending at 230). With more than one period to agree,
// the deviations walked must lie on the same side, their mean is judged,
// and a fresh history (|value| <= 1) ends the walk.
TEST_F(ArcTrackingTest, DeviationsWaitForTheAgreementOfEarlierPeriods) {
    const Levels periods[] = {{230, 200}, {230, 200}, {224, 200}, {200, 230}, {200, 230}, {200, 230}};
    struct Case {
        int confirm;
        double lateral[5];  // mm, after periods 1 to 5
    } const cases[] = {
        // -30/24, -24/24, +30/24, +27/24, +27/24.
        {1, {-1.25, -1.0, 1.25, 1.125, 1.125}},
        // Mean of two: (24 + 30)/2; -30 against 24; (-27 - 30)/2; -27.
        {2, {-1.25, -1.125, 0.0, 1.1875, 1.125}},
        // Mean of three: -30 against 24; 24 two back; (-27 - 27 - 30)/3.
        {3, {-1.25, -1.125, 0.0, 0.0, 28.0 / 24.0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.confirm);
        tracker = std::make_unique<Tracker>(&model, &state, kT);
        v::tpl::PathTrackParam p = arcParams();
        p.verticalOn = false;
        p.option = k.confirm;
        startWeave(p);
        (void)runPeriod(0, periods[0], periods[1]);
        for (int i = 1; i <= 5; ++i) {
            SCOPED_TRACE(i);
            const Cycle c = runPeriod(i, periods[i], i < 5 ? periods[i + 1] : periods[i]);
            ASSERT_TRUE(c.periodDone);
            EXPECT_NEAR(c.target[1], k.lateral[i - 1], 1e-9);
            EXPECT_EQ(c.target[2], 0.0);
        }
    }
}

// A lateral deviation inside the band stops the lateral target where the
// controller stands; a vertical one keeps the previous vertical target.
TEST_F(ArcTrackingTest, InsideTheBandLateralStopsAndVerticalHolds) {
    v::tpl::PathTrackParam p = arcParams();
    p.refCurrent = 199.0;
    p.deadband = 1.5;
    startWeave(p);
    const Levels out{230, 200}, inside{201, 200};
    (void)runPeriod(0, out, out);
    // D = 30; current 202 against 199: +3/12*0.5.
    Cycle c = runPeriod(1, out, inside);
    ASSERT_TRUE(c.periodDone);
    EXPECT_NEAR(c.target[1], -1.25, 1e-9);
    EXPECT_NEAR(c.target[2], 0.125, 1e-9);

    tracker->setControllerPosition(-0.75, 0.3);
    c = cycle(inside);
    EXPECT_NEAR(c.target[1], -1.25, 1e-9);
    EXPECT_NEAR(c.increment[1], -0.5, 1e-9);
    EXPECT_NEAR(c.target[2], 0.125, 1e-9);
    EXPECT_NEAR(c.increment[2], -0.175, 1e-9);
    // D = 1 and a current of about 200.07, both inside.
    c = runPeriod(2, inside, inside);
    ASSERT_TRUE(c.periodDone);
    EXPECT_NEAR(c.target[1], -0.75, 1e-9);
    EXPECT_NEAR(c.increment[1], 0.0, 1e-9);
    EXPECT_NEAR(c.target[2], 0.125, 1e-9);
    EXPECT_NEAR(c.increment[2], -0.175, 1e-9);
}

// The current stops after a judged period (-1.25 mm lateral, +0.5 mm
// vertical, as above) while the controllers are on their way there: the
// next periods end with fewer than two samples and hold both targets where
// they were, the increments being what is left of the way.
TEST_F(ArcTrackingTest, PeriodsWithoutCurrentHoldBothTargets) {
    startWeave(arcParams());
    const Levels levels{230, 200};
    (void)runPeriod(0, levels, levels);
    Cycle c = runPeriod(1, levels, levels);
    ASSERT_TRUE(c.periodDone);
    ASSERT_NEAR(c.target[1], -1.25, 1e-9);
    ASSERT_NEAR(c.target[2], 0.5, 1e-9);
    tracker->setControllerPosition(-1.0, 0.4);
    int judged = 0;
    for (int k = 0; k < 250 && judged < 2; ++k) {
        c.result = tracker->execArcTracking(c.target, c.increment, c.periodDone);
        tracker->advanceArcClock();
        ASSERT_EQ(c.result, 0);
        if (!c.periodDone) continue;
        ++judged;
        SCOPED_TRACE(judged);
        EXPECT_NEAR(c.target[1], -1.25, 1e-9);
        EXPECT_NEAR(c.target[2], 0.5, 1e-9);
        EXPECT_NEAR(c.increment[1], -0.25, 1e-9);
        EXPECT_NEAR(c.increment[2], 0.1, 1e-9);
    }
    EXPECT_EQ(judged, 2);
}

// Two current writes in one millisecond: the second sample repeats the
// stamp of the first. Both are judged with their period, and every later
// period is judged as before: D = 30 gives -30/12*0.5, the low current 202
// against 190 gives +12/12*0.5 (as the first case above, the extra sample
// lying on the higher level, where the five-sample mean stays 230).
TEST_F(ArcTrackingTest, ARepeatedStampHoldsBackNoLaterSample) {
    startWeave(arcParams());
    const Levels levels{230, 200};
    (void)runPeriod(0, levels, levels);
    while (nextT <= 600.0) (void)cycle(levels);
    v::tpl::PathTrackData repeated;
    for (double& v : repeated.values) v = 230.0;
    repeated.time = 600.0;
    tracker->updatePathTrackData(repeated);
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        const Cycle c = runPeriod(k, levels, levels);
        ASSERT_EQ(c.result, 0);
        ASSERT_TRUE(c.periodDone);
        EXPECT_NEAR(c.target[1], -1.25, 1e-9);
        EXPECT_NEAR(c.target[2], 0.5, 1e-9);
    }
}

// Lag mode: a 40 ms burst of 250 A on 180 A; the five-sample mean reaches it
// 16 ms after it starts. The expected peak is 1000 * (0.25/4 + 0.5 * 0.125)
// = 125 ms into the period.
TEST_F(ArcTrackingTest, TheLagIsThePeakBehindTheWeaveAveragedAndShiftedOnReset) {
    struct Case {
        const char* name;
        double burstAt[3];  // ms into periods 1 to 3
        double mean;        // ms
        double shifted[2];  // after reset
    } const cases[] = {
        // 164 - 125 = 39, and half a period later.
        {"late current", {148, 148, 148}, 39.0, {39.0, 289.0}},
        // 39, 19, 23: running means 39, 29, 27.
        {"varying lag", {148, 128, 132}, 27.0, {27.0, 277.0}},
        // 100 - 125 = -25: one period on, 475, and half a period back.
        {"early current", {84, 84, 84}, -25.0, {475.0, 225.0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        tracker = std::make_unique<Tracker>(&model, &state, kT);
        v::tpl::PathTrackParam p = arcParams();
        p.lagMeasure = true;
        startWeave(p);
        EXPECT_DOUBLE_EQ(tracker->weaveOriginMs(), 0.0);
        for (double t = 4.0; t <= 2004.0; t += 4.0) {
            const int period = static_cast<int>((t - 1.0) / kWeavePeriod);
            const double phase = t - kWeavePeriod * period;
            const double burst = period >= 1 && period <= 3 ? k.burstAt[period - 1] : 1e9;
            v::tpl::PathTrackData d;
            d.values[0] = phase >= burst && phase < burst + 40.0 ? 250.0 : 180.0;
            d.time = t;
            tracker->updatePathTrackData(d);
            tracker->calTrackLagTime();
            tracker->advanceArcClock();
        }
        EXPECT_EQ(tracker->measuredLagPeriods(), 3);
        EXPECT_NEAR(tracker->measuredLagTime()[0], k.mean, 1e-9);
        tracker->reset();
        EXPECT_NEAR(tracker->measuredLagTime()[0], k.shifted[0], 1e-9);
        EXPECT_NEAR(tracker->measuredLagTime()[1], k.shifted[1], 1e-9);
        // What get_arc_track_lag_time reads from other threads.
        double published[2] = {0.0, 0.0};
        tracker->getArcTrackLagTime(published);
        EXPECT_NEAR(published[0], k.shifted[0], 1e-9);
        EXPECT_NEAR(published[1], k.shifted[1], 1e-9);
    }
}

TEST_F(ArcTrackingTest, ArcCyclesAllocateNothing) {
    startWeave(arcParams());
    Cycle last;
    brix::test::ThreadAllocScope scope;
    for (int k = 0; k < 3; ++k) last = runPeriod(k, Levels{230, 200}, Levels{230, 200});
    tracker->clearTrackPosList();
    tracker->execute(plan);
    tracker->reset();
    const std::size_t allocations = scope.count();
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(last.periodDone);
}

// ---- real-time ----

TEST_F(PathTrackControlTest, ACycleAllocatesNothing) {
    v::kdl::Chain chain = plannertest::buildArm();
    model.chain = &chain;
    tracker = std::make_unique<Tracker>(&model, &state, kT);
    auto path = std::make_unique<v::tpl::PathInputParams>();
    path->pathType = v::tpl::PATH_LINE;
    const v::tpl::PathTrackParam p = laserParams();
    brix::test::ThreadAllocScope scope;
    tracker->init();
    // The other threads' side posts without allocating either.
    tracker->setTrackParam(p);
    tracker->initPathParams(*path);
    tracker->clearTrackPosList();
    for (int tick = 0; tick < 50; ++tick) {
        v::tpl::PathTrackData d;
        if (Tracker::sampleFromSearchRecord({0.001 * tick, 0.002, 0.001, 0, 0, 0, 4.0 * tick}, d))
            tracker->updatePathTrackData(d);
        tracker->execute(plan);
        const double at[3] = {0.0005 * tick, 0, 0};
        (void)laserStep(pathFrame(kStraight, at));
    }
    tracker->reset();
    EXPECT_EQ(scope.count(), 0u);
}

// ---- path compensation ----

// The model's Cartesian limits the controllers and stop ramps work with.
constexpr double kCompAccLimit = 2.0;    // m/s^2
constexpr double kCompJerkLimit = 20.0;  // m/s^3

// One direction's controller, two cycles per case; expected values from the
// controller's law worked out by hand (T = 4 ms, acceleration limit
// 2000 mm/s^2): u = kp e + kd (e - e')/T - 0.5 kd (g - g')/T, limited,
// plus 10 x the last velocity excess; v += u T, limited; p += v T.
TEST_F(PathTrackControlTest, DirectionControllersFollowTheirLaw) {
    struct Step {
        double error, target;                  // mm
        double position, velocity, acceleration;  // expected: mm, mm/s, mm/s^2
    };
    struct CompCase {
        const char* name;
        double kp, kd, speedLimit;  // 1/s^2, 1/s, m/s
        Step steps[2];
    } const cases[] = {
        // 200 mm/s^2 each cycle.
        {"proportional", 100.0, 0.0, 1.0, {{2, 2, 0.0032, 0.8, 200}, {2, 2, 0.0096, 1.6, 200}}},
        // 25 x 2 from the error step, less half of it from the target step;
        // nothing once both stand.
        {"derivative of a target step, half taken off", 0.0, 0.1, 1.0,
         {{2, 2, 0.0004, 0.1, 25}, {2, 2, 0.0008, 0.1, 0}}},
        // 20000 mm/s^2 asked, 2000 given.
        {"acceleration limited", 10000.0, 0.0, 1.0, {{2, 2, 0.032, 8, 2000}, {2, 2, 0.096, 16, 2000}}},
        // 8 mm/s limited to 5 (excess -3): the next cycle 2000 - 30.
        {"velocity limited, excess fed back", 10000.0, 0.0, 0.005,
         {{2, 2, 0.02, 5, 2000}, {2, 2, 0.04, 5, 1970}}},
        // A limit of 0 holds the correction; -10 x 0.8 comes back.
        {"no velocity allowed", 100.0, 0.0, 0.0, {{2, 2, 0, 0, 200}, {2, 2, 0, 0, 192}}},
    };
    model.tcpAccLimit = kCompAccLimit;
    for (const CompCase& k : cases) {
        for (int d : {Tracker::kLateral, Tracker::kVertical}) {
            SCOPED_TRACE(std::string(k.name) + (d == 0 ? ", lateral" : ", vertical"));
            tracker = std::make_unique<Tracker>(&model, &state, kT);
            v::tpl::PathTrackParam p = laserParams();
            p.compKp[d] = k.kp;
            p.compKd[d] = k.kd;
            p.compSpeedLimit[d] = k.speedLimit;
            configure(p);
            for (const Step& st : k.steps) {
                tracker->directionControllerStep(d, st.error, st.target);
                const Tracker::AxisState& a = tracker->directionState(d);
                EXPECT_NEAR(a.position, st.position, 1e-9);
                EXPECT_NEAR(a.velocity, st.velocity, 1e-9);
                EXPECT_NEAR(a.acceleration, st.acceleration, 1e-9);
            }
        }
    }
}

// From 8 mm/s at rest acceleration, jerk 20000 mm/s^3 and 2000 mm/s^2 stop
// within a triangle of 2 x sqrt(8 / 20000) = 40 ms, 8 x 0.04 / 2 = 0.16 mm
// (limits taken in m would need 1.26 s and 5 mm). Never beyond the
// acceleration limit, never backwards.
TEST_F(PathTrackControlTest, StopRampsBringTheCorrectionsToRestWithTheModelsLimits) {
    model.tcpAccLimit = kCompAccLimit;
    model.tcpJerkLimit = kCompJerkLimit;
    v::tpl::PathTrackParam p = laserParams();
    for (int d = 0; d < 2; ++d) {
        p.compKd[d] = 10.0;
        p.compSpeedLimit[d] = 1.0;
    }
    configure(p);
    // 2500 mm/s^2 asked, 2000 given, then nothing: 8 mm/s at 0.064 mm.
    for (int d = 0; d < 2; ++d) {
        tracker->directionControllerStep(d, 2.0, 2.0);
        tracker->directionControllerStep(d, 2.0, 2.0);
        ASSERT_NEAR(tracker->directionState(d).velocity, 8.0, 1e-9);
        ASSERT_NEAR(tracker->directionState(d).acceleration, 0.0, 1e-9);
    }
    double last[2] = {0.064, 0.064};
    for (int cycle = 0; cycle < 60; ++cycle) {
        tracker->rampDirectionsToRest();
        for (int d = 0; d < 2; ++d) {
            const Tracker::AxisState& a = tracker->directionState(d);
            EXPECT_GE(a.position, last[d] - 1e-12) << cycle;
            EXPECT_LE(std::fabs(a.acceleration), 2000.0 + 1e-6) << cycle;
            last[d] = a.position;
        }
    }
    // The ramp's own profile lies between a jump to the full deceleration
    // (8^2 / 4000 = 0.016 mm) and that triangle.
    for (int d = 0; d < 2; ++d) {
        EXPECT_NEAR(tracker->directionState(d).velocity, 0.0, 1e-9);
        EXPECT_GE(tracker->directionState(d).position, 0.064 + 0.016 - 1e-9);
        EXPECT_LE(tracker->directionState(d).position, 0.064 + 0.16 + 1e-9);
    }
}

// A weaving line on the test arm, the set-point standing at its start, the
// tool and user frames zero: the tool point is the flange.
class CompensationTest : public ArcTrackingTest {
protected:
    CompensationTest() : chain(plannertest::buildArm()) {
        model.chain = &chain;
        model.tcpAccLimit = kCompAccLimit;
        model.tcpJerkLimit = kCompJerkLimit;
        for (std::size_t j = 0; j < 6; ++j) q0[j] = plannertest::kStartJoints[j] * v::mbl::PI / 180.0;
        flange0 = motiontest::flangePoseSi(chain, q0);
        state.commandPosition = q0;
        state.cartCommandPose = flange0;
        for (int c = 0; c < 6; ++c) {
            plan.joint_pos[c] = q0[static_cast<std::size_t>(c)];
            plan.flange_pos[c] = flange0[static_cast<std::size_t>(c)];
        }
        tracker = std::make_unique<Tracker>(&model, &state, kT);
        tracker->init();
    }

    // A weaving move 100 mm along the base x axis from the flange, tracked
    // with `p`, the weave clock starting at 0 ms.
    void startTrackedLine(const v::tpl::PathTrackParam& p, double originMs = 0.0) {
        tracker->initPathParams(*weavingLine());
        configure(p);
        tracker->beginArcPeriods(originMs);
    }

    std::unique_ptr<v::tpl::PathInputParams> weavingLine() const {
        auto path = std::make_unique<v::tpl::PathInputParams>();
        path->pathType = v::tpl::PATH_LINE;
        path->pointCount = 2;
        for (int c = 0; c < 6; ++c) {
            const double v = flange0[static_cast<std::size_t>(c)] * (c < 3 ? 1000.0 : v::mbl::rad2deg);
            path->points[c][0] = v;
            path->points[c][1] = c == 0 ? v + 100.0 : v;
        }
        path->weld.weaveType = 1;
        path->weld.frequency = 4.0;
        path->weld.dwell[0] = 0.125;
        path->weld.dwell[1] = 0.125;
        return path;
    }

    // One 4 ms step at t ms, with the current of the weave levels when
    // `feed`.
    void compCycle(double t, const Levels& levels, bool feed) {
        if (feed) {
            v::tpl::PathTrackData d;
            d.values[0] = std::fmod(t, kWeavePeriod) < kSwitch ? levels.early : levels.late;
            d.time = t;
            tracker->updatePathTrackData(d);
        }
        tracker->execute(plan);
    }

    // Where the commanded joints plus the offsets put the flange, less
    // where the commanded joints alone put it (mm), by the chain's own
    // forward kinematics.
    std::array<double, 3> flangeShiftMm() const {
        JointVector q = state.commandPosition;
        for (std::size_t j = 0; j < 6; ++j) q[j] += state.offsetPosition[j];
        const auto shifted = motiontest::flangePoseSi(chain, q);
        return {(shifted[0] - flange0[0]) * 1000.0, (shifted[1] - flange0[1]) * 1000.0,
                (shifted[2] - flange0[2]) * 1000.0};
    }

    // The lateral and vertical axes of a path along the base x axis: y =
    // (-tool z) x t normalised, z = t x y, the tool z axis from the flange's
    // roll, pitch and yaw (R = Rz Ry Rx).
    void pathAxes(double (&y)[3], double (&z)[3]) const {
        const double rx = flange0[3], ry = flange0[4], rz = flange0[5];
        const double toolZ[3] = {std::cos(rz) * std::sin(ry) * std::cos(rx) + std::sin(rz) * std::sin(rx),
                                 std::sin(rz) * std::sin(ry) * std::cos(rx) - std::cos(rz) * std::sin(rx),
                                 std::cos(ry) * std::cos(rx)};
        // b x (1, 0, 0) = (0, b.z, -b.y) with b = -tool z.
        const double n = std::hypot(toolZ[2], toolZ[1]);
        y[0] = 0.0;
        y[1] = -toolZ[2] / n;
        y[2] = toolZ[1] / n;
        // (1, 0, 0) x y = (0, -y.z, y.y).
        z[0] = 0.0;
        z[1] = -y[2];
        z[2] = y[1];
    }

    v::kdl::Chain chain;
    JointVector q0{};
    std::array<double, 6> flange0{};
};

// The first judged period of 230 A before and 200 A after the turn against
// 190 A gives -1.25 mm lateral and +0.5 mm vertical (worked out in the arc
// test above); without further currents the later periods hold that
// target. The controllers settle on it and the arm's flange stands that far
// along the path's lateral and vertical axes.
TEST_F(CompensationTest, ArcTrackingMovesTheArmByTheJudgedCorrection) {
    v::tpl::PathTrackParam p = arcParams();
    for (int d = 0; d < 2; ++d) {
        p.compKp[d] = 100.0;
        p.compKd[d] = 20.0;
        p.compSpeedLimit[d] = 0.01;  // m/s
    }
    startTrackedLine(p);
    ASSERT_TRUE(tracker->isTrackingOn());
    // Nothing is written before the correction exists.
    state.offsetPosition.fill(0.125);
    double t = 4.0;
    for (; t <= 1000.0; t += 4.0) compCycle(t, Levels{230, 200}, true);
    EXPECT_EQ(state.offsetPosition[0], 0.125) << "no offset of 1 um or less is written";
    // The sample that ends the judged period; the next period ends with it
    // alone queued and holds the targets.
    compCycle(t, Levels{230, 200}, true);
    t += 4.0;
    for (; t <= 3000.0; t += 4.0) compCycle(t, Levels{230, 200}, false);

    EXPECT_NEAR(tracker->directionState(Tracker::kLateral).position, -1.25, 1e-6);
    EXPECT_NEAR(tracker->directionState(Tracker::kVertical).position, 0.5, 1e-6);
    EXPECT_NEAR(tracker->directionState(Tracker::kLateral).velocity, 0.0, 1e-6);
    double y[3], z[3];
    pathAxes(y, z);
    const std::array<double, 3> shift = flangeShiftMm();
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(shift[static_cast<std::size_t>(c)], -1.25 * y[c] + 0.5 * z[c], 1e-4) << c;
    EXPECT_FALSE(tracker->lastSolveFailed());
    // The Cartesian offset says the same in the commanded flange's frame.
    const double offsetLength = std::sqrt(state.cartOffsetPose[0] * state.cartOffsetPose[0] +
                                          state.cartOffsetPose[1] * state.cartOffsetPose[1] +
                                          state.cartOffsetPose[2] * state.cartOffsetPose[2]);
    EXPECT_NEAR(offsetLength * 1000.0, std::hypot(1.25, 0.5), 1e-4);
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(state.offsetVelocity[static_cast<std::size_t>(c)], 0.0, 1e-6) << c;

    // Paused: the stop ramps take over from the settled state and hold it.
    v::tpl::CmdInputParams pause;
    pause.cmd = v::tpl::CMD_PAUSE;
    tracker->setCurTrajCmd(pause);
    for (int k = 0; k < 50; ++k, t += 4.0) compCycle(t, Levels{230, 200}, false);
    EXPECT_NEAR(tracker->directionState(Tracker::kLateral).position, -1.25, 1e-6);
    // The reset folds the correction into the commands.
    const std::array<double, 3> before = flangeShiftMm();
    tracker->reset();
    const std::array<double, 3> after = flangeShiftMm();
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(after[c], before[c], 1e-9) << c;
    EXPECT_EQ(state.offsetPosition[0], 0.0);
}

// Each ended weave period hands its targets to the planner's record, keyed
// by the set-point's passed length and along the planner's path axes (both
// the other way round): -1.25 and +0.5 mm become +1.25 and -0.5.
TEST_F(CompensationTest, EachEndedWeavePeriodIsRecordedForThePlannersReplay) {
    startTrackedLine(arcParams());
    plan.ik_aux = 42.0;  // mm
    Tracker::RecordedCorrection c;
    double t = 4.0;
    for (; t <= 1000.0; t += 4.0) compCycle(t, Levels{230, 200}, true);
    EXPECT_FALSE(tracker->takeRecordedCorrection(c)) << "nothing before the first judged period";
    compCycle(t, Levels{230, 200}, true);
    ASSERT_TRUE(tracker->takeRecordedCorrection(c));
    EXPECT_DOUBLE_EQ(c.key, 42.0);
    EXPECT_NEAR(c.lateral, 1.25, 1e-9);
    EXPECT_NEAR(c.vertical, -0.5, 1e-9);
    EXPECT_FALSE(tracker->takeRecordedCorrection(c));
    // The next period ends holding the targets, and records them again.
    plan.ik_aux = 67.0;
    for (t += 4.0; t <= 1504.0; t += 4.0) compCycle(t, Levels{230, 200}, false);
    ASSERT_TRUE(tracker->takeRecordedCorrection(c));
    EXPECT_DOUBLE_EQ(c.key, 67.0);
    EXPECT_NEAR(c.lateral, 1.25, 1e-9);
    EXPECT_NEAR(c.vertical, -0.5, 1e-9);
}

// An arc about the flange's start in the base x-y plane, starting at the
// flange and turning about +z (tangent +y there, the centre along -x): the
// judged +0.5 mm of height acts along the arc's axis, on the side away
// from the tool's approach; with the turned frame it acts along the radius,
// away from the centre (+x), whichever way the tool points.
TEST_F(CompensationTest, OnAnArcTheHeightActsAlongTheAxisOrTheRadius) {
    struct ArcCase {
        const char* name;
        bool turned;
    } const cases[] = {{"arc frame", false}, {"turned arc frame", true}};
    for (const ArcCase& k : cases) {
        SCOPED_TRACE(k.name);
        tracker = std::make_unique<Tracker>(&model, &state, kT);
        tracker->init();
        state.offsetPosition.fill(0.0);
        auto path = weavingLine();
        path->pathType = v::tpl::PATH_ARC;
        path->pointCount = 3;
        const double around[3][2] = {{0, 0}, {-50, 50}, {-100, 0}};
        for (int w = 0; w < 3; ++w)
            for (int c = 0; c < 6; ++c)
                path->points[c][w] = flange0[static_cast<std::size_t>(c)] * (c < 3 ? 1000.0 : v::mbl::rad2deg) +
                                     (c < 2 ? around[w][c] : 0.0);
        tracker->initPathParams(*path);
        v::tpl::PathTrackParam p = arcParams();
        p.arcFrameTurn = k.turned;
        for (int d = 0; d < 2; ++d) {
            p.compKp[d] = 100.0;
            p.compKd[d] = 20.0;
            p.compSpeedLimit[d] = 0.01;
        }
        configure(p);
        ASSERT_TRUE(tracker->isTrackingOn());
        tracker->beginArcPeriods(0.0);
        double t = 4.0;
        for (; t <= 1004.0; t += 4.0) compCycle(t, Levels{230, 200}, true);
        for (; t <= 2500.0; t += 4.0) compCycle(t, Levels{230, 200}, false);
        ASSERT_NEAR(tracker->directionState(Tracker::kVertical).position, 0.5, 1e-6);
        const double rx = flange0[3], ry = flange0[4];
        // The sign of (-tool z) . z.
        const double awayFromWork = -(std::cos(ry) * std::cos(rx)) >= 0.0 ? 1.0 : -1.0;
        const double expected[3] = {k.turned ? 0.5 : 0.0, 0.0, k.turned ? 0.0 : 0.5 * awayFromWork};
        const std::array<double, 3> shift = flangeShiftMm();
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(shift[static_cast<std::size_t>(c)], expected[c], 1e-4) << c;
    }
}

// A correction still applied when the next tracked move starts is carried
// into it as a base offset instead of jumping back: with currents inside
// both bands on the new move (no fresh correction) the arm keeps the
// -1.25 mm lateral and +0.5 mm vertical shift of the move before.
TEST_F(CompensationTest, ACorrectionLeftByAMoveIsCarriedIntoTheNext) {
    v::tpl::PathTrackParam p = arcParams();
    for (int d = 0; d < 2; ++d) {
        p.compKp[d] = 100.0;
        p.compKd[d] = 20.0;
        p.compSpeedLimit[d] = 0.01;
    }
    startTrackedLine(p);
    double t = 4.0;
    for (; t <= 1004.0; t += 4.0) compCycle(t, Levels{230, 200}, true);
    for (; t <= 3000.0; t += 4.0) compCycle(t, Levels{230, 200}, false);
    const std::array<double, 3> before = flangeShiftMm();
    ASSERT_GT(std::sqrt(before[0] * before[0] + before[1] * before[1] + before[2] * before[2]), 1.0);
    const Vector6 carried = tracker->correctionPose();

    // The next move from the same set-point, its currents inside the bands,
    // its weave clock going on from the last sample's time.
    p.refCurrent = 201.0;
    const double origin = t;
    startTrackedLine(p, origin);
    ASSERT_TRUE(tracker->isTrackingOn());
    for (t += 4.0; t <= origin + 2000.0; t += 4.0) {
        compCycle(t, Levels{201, 200}, true);
        const std::array<double, 3> now = flangeShiftMm();
        for (std::size_t c = 0; c < 3; ++c) ASSERT_NEAR(now[c], before[c], 1e-4) << c << " at " << t << " ms";
        // The correction itself goes on, not only the offsets last written.
        for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(tracker->correctionPose()[c], carried[c], 1e-7) << c << " at " << t << " ms";
    }
    EXPECT_TRUE(tracker->isTrackingStarted()) << "the new move's corrections were composed";
}

// A correction driven out of the arm's reach: the joints of a failed
// solution are never written, the offsets of the last solved cycle stay.
TEST_F(CompensationTest, AnUnreachableCorrectionKeepsTheLastSolvedOffsets) {
    v::tpl::PathTrackParam p = arcParams();
    p.gain[0] = 2000.0;  // -30/12 x 2000 = -5 m
    p.offsetLimit[0] = 10.0;
    p.verticalOn = false;
    p.compKp[0] = 10000.0;
    p.compSpeedLimit[0] = 100.0;
    model.tcpAccLimit = 1000.0;
    startTrackedLine(p);
    double t = 4.0;
    for (; t <= 1004.0; t += 4.0) compCycle(t, Levels{230, 200}, true);
    JointVector lastSolved = state.offsetPosition;
    bool failed = false;
    for (int k = 0; k < 200 && !failed; ++k, t += 4.0) {
        lastSolved = state.offsetPosition;
        compCycle(t, Levels{230, 200}, false);
        failed = tracker->lastSolveFailed();
    }
    ASSERT_TRUE(failed);
    for (int k = 0; k < 5; ++k, t += 4.0) {
        for (std::size_t j = 0; j < 6; ++j) {
            EXPECT_EQ(state.offsetPosition[j], lastSolved[j]) << j;
            EXPECT_TRUE(std::isfinite(state.offsetPosition[j])) << j;
        }
        compCycle(t, Levels{230, 200}, false);
    }
}

TEST_F(CompensationTest, OnlyStraightAndCircularPathsUnderLaserOrArcTrackingAreCompensated) {
    struct KindCase {
        const char* name;
        int pathType, trackType;
        bool lateral, vertical;
        bool on, lateralAfter;
    } const cases[] = {
        {"line, laser", v::tpl::PATH_LINE, v::tpl::TRACK_LASER, true, false, true, true},
        {"line, arc, vertical", v::tpl::PATH_LINE, v::tpl::TRACK_ARC, false, true, true, false},
        {"tool line, arc", v::tpl::PATH_LINE_TCP, v::tpl::TRACK_ARC, true, true, true, true},
        {"line, nothing active", v::tpl::PATH_LINE, v::tpl::TRACK_ARC, false, false, false, false},
        {"line, replay: the planner's", v::tpl::PATH_LINE, v::tpl::TRACK_REPLAY, true, true, false, true},
        {"arc, laser", v::tpl::PATH_ARC, v::tpl::TRACK_LASER, true, true, false, true},
        {"arc, arc: height only", v::tpl::PATH_ARC, v::tpl::TRACK_ARC, true, true, true, false},
        {"full circle, arc lateral only", v::tpl::PATH_FULL_CIRCLE, v::tpl::TRACK_ARC, true, false, false, true},
        {"fixed move", v::tpl::PATH_WEAVE_IN_PLACE, v::tpl::TRACK_LASER, true, true, false, true},
        {"spline", v::tpl::PATH_BSPLINE, v::tpl::TRACK_ARC, true, true, false, true},
    };
    for (const KindCase& k : cases) {
        SCOPED_TRACE(k.name);
        tracker = std::make_unique<Tracker>(&model, &state, kT);
        auto path = std::make_unique<v::tpl::PathInputParams>();
        path->pathType = static_cast<v::tpl::PathType>(k.pathType);
        path->pointCount = 3;
        // Three points on a circle of 50 mm about the flange, in its x-y
        // plane.
        const double around[3][2] = {{50, 0}, {0, 50}, {-50, 0}};
        for (int w = 0; w < 3; ++w)
            for (int c = 0; c < 6; ++c)
                path->points[c][w] = flange0[static_cast<std::size_t>(c)] * (c < 3 ? 1000.0 : v::mbl::rad2deg) +
                                     (c < 2 ? around[w][c] : 0.0);
        tracker->initPathParams(*path);
        v::tpl::PathTrackParam p = arcParams();
        p.trackType = k.trackType;
        p.lateralOn = k.lateral;
        p.verticalOn = k.vertical;
        configure(p);
        EXPECT_EQ(tracker->isTrackingOn(), k.on);
        EXPECT_EQ(tracker->trackParams().active[0], k.lateralAfter);
    }
}

TEST_F(CompensationTest, ACompensatedCycleAllocatesNothing) {
    v::tpl::PathTrackParam p = arcParams();
    for (int d = 0; d < 2; ++d) {
        p.compKp[d] = 100.0;
        p.compKd[d] = 20.0;
        p.compSpeedLimit[d] = 0.01;
    }
    const auto path = weavingLine();
    brix::test::ThreadAllocScope scope;
    // The move's start (its geometry and clocks) is taken in the step too.
    tracker->initPathParams(*path);
    configure(p);
    tracker->beginArcPeriods(0.0);
    double t = 4.0;
    for (; t <= 1204.0; t += 4.0) compCycle(t, Levels{230, 200}, true);
    v::tpl::CmdInputParams pause;
    pause.cmd = v::tpl::CMD_PAUSE;
    tracker->setCurTrajCmd(pause);
    for (int k = 0; k < 20; ++k, t += 4.0) compCycle(t, Levels{230, 200}, true);
    tracker->reset();
    const std::size_t allocations = scope.count();
    EXPECT_EQ(allocations, 0u);
    EXPECT_LT(tracker->directionState(Tracker::kLateral).position, -0.1);
}


// ---- fixed moves on a turntable ----

// Bus axes for positioner schemes: 0 to 2 rotary, 3 to 5 linear. The
// scheme list of the process is this object's while it lives.
class FixedMoveSchemes {
public:
    FixedMoveSchemes() {
        bus = std::make_unique<v::busdevice::BusControl>(std::vector<v::busdevice::EcSlave*>{},
                                                         v::busdevice::BusControl::kArmCycleTime);
        for (std::uint16_t i = 0; i < 6; ++i) {
            drives.push_back(std::make_unique<v::busdevice::EAxis_402>(v::busdevice::NameMapDriver::EAxis402Type,
                                                                        "fixedmove" + std::to_string(i), i));
            controls.push_back(std::make_unique<v::busdevice::EAxisControl>(drives.back().get(), kT));
            v::busdevice::EAxisControl::EAxisParam p;
            p.type = i < 3 ? EAxisScheme::kRotaryScheme : EAxisScheme::kLinearScheme;
            controls.back()->setEAxisParam(p);
            axes.push_back(controls.back().get());
        }
        clear();
    }
    ~FixedMoveSchemes() { clear(); }
    FixedMoveSchemes(const FixedMoveSchemes&) = delete;
    FixedMoveSchemes& operator=(const FixedMoveSchemes&) = delete;

    // A scheme of `type` with `dof` axes appended to the list; accepted
    // unless `valid` is false (then it stays without axes).
    void add(std::int32_t type, std::int32_t install, int dof, bool valid = true,
             const std::array<double, 6>& base = {}, const std::array<std::array<double, 4>, 3>& dh = {}) {
        auto scheme = std::make_shared<EAxisScheme>(axes, kT);
        scheme->clearEAxisIndex();
        const int first = type == EAxisScheme::kRotaryScheme ? 0 : 3;
        for (int k = 0; k < dof; ++k) scheme->setEAxisIndex(k, first + k);
        EAxisScheme::EAxisSchemeParam p;
        p.type = type;
        p.install = install;
        p.dof = dof;
        p.base = base;
        p.dh = dh;
        if (valid) { EXPECT_EQ(scheme->setEAxisSchemeParam(p), 0); }
        GlobalValue::s_eaxis_scheme_vec.push_back(scheme);
        handOver();
    }
    static void clear() {
        GlobalValue::s_eaxis_scheme_vec.clear();
        handOver();
    }
    // The list to the arm cycle's view, as a scheme task and the next tick do.
    static void handOver() {
        publishEAxisSchemeLists();
        (void)takeEAxisSchemeLists();
    }

private:
    std::unique_ptr<v::busdevice::BusControl> bus;
    std::vector<std::unique_ptr<v::busdevice::EAxis_402>> drives;
    std::vector<std::unique_ptr<v::busdevice::EAxisControl>> controls;
    std::vector<v::busdevice::EAxisControl*> axes;
};

constexpr std::int32_t kFixedRotary = EAxisScheme::kRotaryScheme;
constexpr std::int32_t kFixedLinear = EAxisScheme::kLinearScheme;

class FixedMoveTest : public CompensationTest {
protected:
    // A fixed move at the test arm's start joints (deg), on scheme `scheme`,
    // its external axes' first and second way points as given (deg).
    std::unique_ptr<v::tpl::PathInputParams> fixedMove(int scheme, bool eaxisFlag = true,
                                                       const std::array<double, 3>& from = {},
                                                       const std::array<double, 3>& to = {}) const {
        auto path = std::make_unique<v::tpl::PathInputParams>();
        path->pathType = v::tpl::PATH_WEAVE_IN_PLACE;
        path->pointCount = 2;
        for (int j = 0; j < 6; ++j) path->points[j][0] = path->points[j][1] = plannertest::kStartJoints[j];
        path->positionerScheme = scheme;
        path->eaxisMove = eaxisFlag;
        for (int a = 0; a < 3; ++a) {
            path->eaxisPoints[3 * scheme + a][0] = from[static_cast<std::size_t>(a)];
            path->eaxisPoints[3 * scheme + a][1] = to[static_cast<std::size_t>(a)];
        }
        return path;
    }
    void startFixedMove(const v::tpl::PathInputParams& path, const v::tpl::PathTrackParam& p) {
        tracker = std::make_unique<Tracker>(&model, &state, kT);
        tracker->init();
        tracker->initPathParams(path);
        configure(p);
    }

    FixedMoveSchemes schemes;
};

TEST_F(FixedMoveTest, TheTurntableIsTheValidRotarySchemeNotCarryingTheArmAtThePathsIndex) {
    struct SchemeSpec {
        std::int32_t type, install;
        bool valid;
    };
    const SchemeSpec turntable{kFixedRotary, 0, true};
    const SchemeSpec carrier{kFixedRotary, 1, true};
    const SchemeSpec track{kFixedLinear, 0, true};
    const SchemeSpec unset{kFixedRotary, 0, false};
    struct SchemeSearchCase {
        const char* name;
        std::vector<SchemeSpec> list;
        int pathScheme;
        int trackType;
        bool eaxisFlag;
        bool on;
        int schemeNo;
    } const cases[] = {
        {"the only turntable", {turntable}, 0, v::tpl::TRACK_LASER, true, true, 1},
        {"the second of two turntables", {turntable, turntable}, 1, v::tpl::TRACK_LASER, true, true, 2},
        {"behind a linear track", {track, turntable}, 1, v::tpl::TRACK_LASER, true, true, 2},
        {"the index names the linear track", {track, turntable}, 0, v::tpl::TRACK_LASER, true, true, 0},
        {"the index names no scheme", {turntable}, 1, v::tpl::TRACK_LASER, true, true, 0},
        {"the turntable carries the arm", {carrier}, 0, v::tpl::TRACK_LASER, true, true, 0},
        {"the turntable is not configured", {unset}, 0, v::tpl::TRACK_LASER, true, true, 0},
        {"arc tracking needs no axis flag", {turntable}, 0, v::tpl::TRACK_ARC, false, true, 1},
        {"laser without the axis flag", {turntable}, 0, v::tpl::TRACK_LASER, false, false, 0},
        {"replay", {turntable}, 0, v::tpl::TRACK_REPLAY, true, false, 0},
    };
    for (const SchemeSearchCase& k : cases) {
        SCOPED_TRACE(k.name);
        FixedMoveSchemes::clear();
        for (const SchemeSpec& spec : k.list) schemes.add(spec.type, spec.install, 1, spec.valid);
        v::tpl::PathTrackParam p = laserParams();
        p.trackType = k.trackType;
        startFixedMove(*fixedMove(k.pathScheme, k.eaxisFlag), p);
        EXPECT_EQ(tracker->isTrackingOn(), k.on);
        EXPECT_EQ(tracker->positionerScheme(), k.schemeNo);
    }
}

TEST_F(FixedMoveTest, TheTrackedAxisIsTheOneThatTravelsFurthest) {
    schemes.add(kFixedRotary, 0, 3);
    struct AxisTravelCase {
        const char* name;
        std::array<double, 3> from, to;  // deg
        int axis;
    } const cases[] = {
        {"first furthest", {0, 0, 0}, {30, 10, 5}, 0},
        {"second furthest", {0, 0, 0}, {10, 30, 5}, 1},
        {"third furthest", {0, 0, 0}, {10, 5, 30}, 2},
        {"backwards counts by its size", {40, 0, 0}, {0, 30, 10}, 0},
        {"all equal: the first", {0, 0, 0}, {20, 20, 20}, 0},
        {"third ties the second: the second", {0, 0, 0}, {5, 20, 20}, 1},
        {"third ties the first: the first", {0, 0, 0}, {20, 5, 20}, 0},
        {"none moves: the first", {10, 10, 10}, {10, 10, 10}, 0},
    };
    for (const AxisTravelCase& k : cases) {
        SCOPED_TRACE(k.name);
        startFixedMove(*fixedMove(0, true, k.from, k.to), laserParams());
        ASSERT_EQ(tracker->positionerScheme(), 1);
        EXPECT_EQ(tracker->positionerAxis(), k.axis);
    }
}

// Two turntable axes: the first at the base (0.5, 0.1, 0) m, the second on
// an arm of 0.1 m along the first's x axis. At 90 degrees of the first axis
// the chain's end stands at (0.5, 0.2, 0) m with its z axis up; the user
// frame 0.1 m along x puts it at (0.4, 0.2, 0) m there.
TEST_F(FixedMoveTest, ThePositionerFrameTurnsAboutTheTablesAxisTowardsTheStart) {
    std::array<std::array<double, 4>, 3> dh{};
    dh[1] = {0.1, 0.0, 0.0, 0.0};
    schemes.add(kFixedRotary, 0, 2, true, {0.5, 0.1, 0.0, 0.0, 0.0, 0.0}, dh);
    for (int c = 0; c < 6; ++c) plan.wobj_frame[c] = c == 0 ? 0.1 : 0.0;
    startFixedMove(*fixedMove(0, true, {90, 0, 0}, {90, 45, 0}), laserParams());
    ASSERT_EQ(tracker->positionerScheme(), 1);
    EXPECT_EQ(tracker->positionerAxis(), 1);
    // The start: the flange at the start joints, in the user frame.
    const double start[3] = {flange0[0] - 0.1, flange0[1], flange0[2]};
    const double origin[3] = {0.4, 0.2, 0.0};
    // y = -z of the end = (0, 0, -1); d = the start's direction from the
    // origin; x = y x d = (d.y, -d.x, 0) normalised; z = x x y = (-x.y,
    // x.x, 0).
    const double dx = start[0] - origin[0], dy = start[1] - origin[1];
    const double h = std::hypot(dx, dy);
    const double x[3] = {dy / h, -dx / h, 0.0};
    const double y[3] = {0.0, 0.0, -1.0};
    const double z[3] = {dx / h, dy / h, 0.0};
    const Matrix4& f = tracker->positionerFrameInUser();
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_NEAR(f(r, 0), x[r], 1e-9);
        EXPECT_NEAR(f(r, 1), y[r], 1e-9);
        EXPECT_NEAR(f(r, 2), z[r], 1e-9);
        EXPECT_NEAR(f(r, 3), origin[r], 1e-9);
    }
}

TEST_F(FixedMoveTest, TheWeavePlaneGivesTheFrameOfOtherTracking) {
    // The tool turned a quarter about z, the user frame a quarter about x.
    v::mbl::Matrix3 tool = v::mbl::Matrix3::Identity();
    tool(0, 0) = 0;
    tool(1, 0) = 1;
    tool(0, 1) = -1;
    tool(1, 1) = 0;
    v::mbl::Matrix3 user = v::mbl::Matrix3::Identity();
    user(1, 1) = 0;
    user(2, 1) = 1;
    user(1, 2) = -1;
    user(2, 2) = 0;
    // Tool axes x (0,1,0), y (-1,0,0), z (0,0,1); user axes x (1,0,0), y
    // (0,0,1), z (0,-1,0). x = a x n, y = n x x, z = n.
    struct WeavePlaneCase {
        int plane;
        bool second;
        Axes axes;
    } const cases[] = {
        {0, false, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {0, true, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},
        {1, false, {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}},
        {1, true, {{0, -1, 0}, {0, 0, 1}, {-1, 0, 0}}},
        {2, false, {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}},
        {2, true, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}},
        {3, false, {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}}},
        {3, true, {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},
        {4, false, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}},
        {4, true, {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}},
        {5, false, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}},
        {5, true, {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}}},
        // The custom vector (0, 3, 4) normalised is y; x = y x tool z.
        {6, false, {{1, 0, 0}, {0, 0.6, 0.8}, {0, -0.8, 0.6}}},
    };
    for (const WeavePlaneCase& k : cases) {
        SCOPED_TRACE(std::to_string(k.plane) + (k.second ? " second" : " first"));
        v::tpl::WeldInputParams weld;
        weld.motionPlane = k.plane;
        weld.travelAxisSelect = k.second ? 1 : 0;
        weld.customVector[0] = 0;
        weld.customVector[1] = 3;
        weld.customVector[2] = 4;
        const Matrix4 f = Tracker::weavePlaneFrame(tool, user, weld);
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(f(r, 0), k.axes.x[r], 1e-12) << r;
            EXPECT_NEAR(f(r, 1), k.axes.y[r], 1e-12) << r;
            EXPECT_NEAR(f(r, 2), k.axes.z[r], 1e-12) << r;
        }
    }
    // A plane it cannot build leaves the move untracked.
    schemes.add(kFixedRotary, 0, 1);
    auto path = fixedMove(0);
    path->weld.motionPlane = 7;
    v::tpl::PathTrackParam p = arcParams();
    startFixedMove(*path, p);
    EXPECT_FALSE(tracker->isTrackingOn());
    path->weld.motionPlane = 6;
    startFixedMove(*path, p);
    EXPECT_TRUE(tracker->isTrackingOn());
}

// A turntable 0.3 m behind the start point along the user x axis, its axis
// up: the positioner frame's y is (0, 0, -1) and its z (1, 0, 0), towards
// the start. A seam point 2 mm along y and 1 mm further out than the start
// asks for 2 mm lateral and 1 mm radial: the flange moves by (1, 0, -2) mm.
TEST_F(FixedMoveTest, ALaserSeamPointOnTheTurntableMovesTheArmByItsOffset) {
    schemes.add(kFixedRotary, 0, 1, true, {flange0[0] - 0.3, flange0[1], flange0[2], 0.0, 0.0, 0.0});
    v::tpl::PathTrackParam p = laserParams();
    for (int d = 0; d < 2; ++d) {
        p.compKp[d] = 100.0;
        p.compKd[d] = 20.0;
        p.compSpeedLimit[d] = 0.01;  // m/s
    }
    startFixedMove(*fixedMove(0), p);
    ASSERT_TRUE(tracker->isTrackingOn());
    ASSERT_EQ(tracker->positionerScheme(), 1);
    const Matrix4& f = tracker->positionerFrameInUser();
    EXPECT_NEAR(f(2, 1), -1.0, 1e-9);
    EXPECT_NEAR(f(0, 2), 1.0, 1e-9);
    // The laser sees the point with the table at 0; the table has turned on
    // since, past the point's angle.
    v::tpl::PathTrackData d;
    d.values[0] = flange0[0] * 1000.0 + 1.0;
    d.values[1] = flange0[1] * 1000.0;
    d.values[2] = flange0[2] * 1000.0 - 2.0;
    tracker->updatePathTrackData(d);
    EXPECT_EQ(tracker->axisSampleCount(), 1u);
    plan.eaxis_states[0].pos[0] = 0.01;
    for (int k = 0; k < 2500; ++k) tracker->execute(plan);
    // The planned tool point stands at the start, where the frame lies.
    for (std::size_t r = 0; r < 3; ++r) EXPECT_NEAR(tracker->fixedMoveLateralRef()[r], 0.0, 1e-9);
    const auto shift = flangeShiftMm();
    EXPECT_NEAR(shift[0], 1.0, 1e-3);
    EXPECT_NEAR(shift[1], 0.0, 1e-3);
    EXPECT_NEAR(shift[2], -2.0, 1e-3);

    // The next fixed move's start (the scheme search, the turntable's end
    // pose) and its cycles allocate nothing.
    const auto next = fixedMove(0);
    brix::test::ThreadAllocScope scope;
    tracker->initPathParams(*next);
    tracker->updatePathTrackData(d);
    for (int k = 0; k < 50; ++k) tracker->execute(plan);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(tracker->isTrackingOn());
    EXPECT_EQ(tracker->positionerScheme(), 1);
}

// The planned tool point 4 mm along x and 3 mm up from the start: in the
// positioner frame of the test above (x (0,-1,0), y (0,0,-1), z (1,0,0) at
// the start) it lies at (0, -3, 4) mm, the reference the laser's lateral
// and vertical targets are taken against.
TEST_F(FixedMoveTest, TheLaserReferenceIsThePlannedToolPointInThePositionerFrame) {
    schemes.add(kFixedRotary, 0, 1, true, {flange0[0] - 0.3, flange0[1], flange0[2], 0.0, 0.0, 0.0});
    startFixedMove(*fixedMove(0), laserParams());
    plan.flange_pos[0] = flange0[0] + 0.004;
    plan.flange_pos[2] = flange0[2] + 0.003;
    tracker->execute(plan);
    EXPECT_NEAR(tracker->fixedMoveLateralRef()[0], 0.0, 1e-12);
    EXPECT_NEAR(tracker->fixedMoveLateralRef()[1], -0.003, 1e-12);
    EXPECT_NEAR(tracker->fixedMoveLateralRef()[2], 0.004, 1e-12);
    // Other tracking measures in the weave plane at the tool point.
    startFixedMove(*fixedMove(0), arcParams());
    tracker->execute(plan);
    for (std::size_t r = 0; r < 3; ++r) EXPECT_EQ(tracker->fixedMoveLateralRef()[r], 0.0);
}

}  // namespace
}  // namespace rc::control
