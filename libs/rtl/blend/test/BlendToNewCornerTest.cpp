#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "AllocCounter.h"
#include "JointTestSegment.h"
#include "kdl/ChainBuilder.h"
#include "kdl/RobotSolver.h"
#include "kdl/Solver6.h"
#include "mbl/Rotation.h"
#include "rtl/blend/BlendToNew.h"
#include "rtl/blend/JJBlend.h"
#include "rtl/planner/test/PlannerTestArm.h"
#include "tpl/path/JointNew.h"
#include "tpl/segment/JointTo6New_2.h"
#include "tpl/segment/test/LineTestSegment.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::tpl;
using blendtest::JointTestSegment;
using segtest::LineTestSegment;
using v::mbl::Vector3;
using v::mbl::Vector6;

constexpr double kCycle = 0.004;
using v::mbl::deg2rad;
// Cruise speed of the wrapped line (mm/s) and its travel per cycle.
constexpr double kCruise = 100.0;
constexpr double kStep = kCruise * kCycle;

std::unique_ptr<PathInputParams> linePath(double length, double turnZ = 0.0, PathType type = PATH_LINE) {
    auto path = std::make_unique<PathInputParams>();
    path->pathType = type;
    path->pointsType = 1;
    path->rpyType = 2;
    path->pointCount = 2;
    path->points[0][0] = 100.0;
    path->points[1][0] = 50.0;
    path->points[2][0] = 300.0;
    path->points[0][1] = 100.0 + length;
    path->points[1][1] = 50.0;
    path->points[2][1] = 300.0;
    path->points[5][1] = turnZ;
    return path;
}

// ---- the tool-frame rate transform ----

// Angular velocity about the frame's own axes of RPY angles moving at
// rate (rad, rad/s), by a central difference of the rotation itself.
Vector3 bodyRate(const Vector3& rpy, const Vector3& rate) {
    const double h = 1e-6;
    const auto R = [&](double t) {
        return v::mbl::Rotation::fromRPY(rpy[0] + rate[0] * t, rpy[1] + rate[1] * t, rpy[2] + rate[2] * t,
                                         v::mbl::XYZ_FIXED)
            .matrix;
    };
    const v::mbl::Matrix3 Rt = R(0.0).transpose();
    const v::mbl::Matrix3 dR = R(h), dRm = R(-h);
    v::mbl::Matrix3 W = Rt * dR;
    const v::mbl::Matrix3 Wm = Rt * dRm;
    // (R^T R(h) - R^T R(-h)) / 2h = skew(omega_body).
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) W(i, j) = (W(i, j) - Wm(i, j)) / (2.0 * h);
    return Vector3{W(2, 1), W(0, 2), W(1, 0)};
}

Vector6 si(const Vector6& pose) {
    return Vector6{pose[0] * 1e-3, pose[1] * 1e-3, pose[2] * 1e-3, pose[3] * deg2rad, pose[4] * deg2rad, pose[5] * deg2rad};
}

TEST(BlendToNewRateTransformTest, ItsOwnPoseGivesRatesAboutTheToolAxes) {
    v::kdl::RobotSolver solver{kCycle};
    BlendToNew b(&solver);
    struct Case {
        const char* name;
        Vector6 pose, vel;
    };
    for (const Case& c : {Case{"Tilted", {400, -20, 350, 170, 20, -60}, {50, -30, 10, 12, -7, 25}},
                          Case{"Upright", {0, 300, 500, 0, 0, 90}, {0, 0, 100, 0, 30, 0}},
                          Case{"Skewed", {-250, 100, 80, -120, 45, 10}, {5, 5, 5, -40, 8, 15}}}) {
        Vector6 pose = c.pose, vel = c.vel, acc;
        b.calVeloTransInv(si(c.pose), kCycle, false, pose, vel, acc);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(pose[i], 0.0, 1e-9) << c.name << " pose " << i;
        // Linear rates are not rotated.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(vel[i], c.vel[i], 1e-9) << c.name << " vel " << i;
        const Vector3 w = bodyRate(Vector3{c.pose[3] * deg2rad, c.pose[4] * deg2rad, c.pose[5] * deg2rad},
                                   Vector3{c.vel[3] * deg2rad, c.vel[4] * deg2rad, c.vel[5] * deg2rad});
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(vel[3 + i], w[i] / deg2rad, 1e-6) << c.name << " rate " << i;
    }
}

TEST(BlendToNewRateTransformTest, ItsOwnPoseGivesTheAngleAccelerationsSeenFromTheTool) {
    v::kdl::RobotSolver solver{kCycle};
    BlendToNew b(&solver);
    // A short conversion step keeps the rate conversions' own difference
    // error far below the tolerance.
    constexpr double kFineStep = 1e-6;
    struct Case {
        const char* name;
        Vector6 pose, vel, acc;
    };
    for (const Case& c :
         {Case{"Tilted", {400, -20, 350, 170, 20, -60}, {50, -30, 10, 12, -7, 25}, {0, 0, 0, 30, 40, -20}},
          Case{"Skewed", {-250, 100, 80, -120, 45, 10}, {5, 5, 5, -40, 8, 15}, {9, 8, 7, -5, 60, 10}},
          Case{"FromRest", {0, 300, 500, 10, -30, 90}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 50, -20, 35}}}) {
        Vector6 pose = c.pose, vel = c.vel, acc = c.acc;
        b.calVeloTransInv(si(c.pose), kFineStep, false, pose, vel, acc);
        // The RPY angles of the tool frame seen from its pose at t = 0,
        // along rpy(t) = rpy + rate t + acc t^2 / 2, differentiated twice.
        const auto frameAt = [&c](double t) {
            double a[3];
            for (int i = 0; i < 3; ++i)
                a[i] = (c.pose[3 + i] + c.vel[3 + i] * t + 0.5 * c.acc[3 + i] * t * t) * deg2rad;
            return v::mbl::Rotation::fromRPY(a[0], a[1], a[2], v::mbl::XYZ_FIXED).matrix;
        };
        const v::mbl::Matrix3 startT = frameAt(0.0).transpose();
        const auto relativeAt = [&](double t) {
            double rx = 0.0, ry = 0.0, rz = 0.0;
            v::mbl::Rotation(startT * frameAt(t)).toRPY(rx, ry, rz, v::mbl::XYZ_FIXED);
            return Vector3{rx, ry, rz};
        };
        const double h = 1e-4;
        const Vector3 up = relativeAt(h), down = relativeAt(-h), at = relativeAt(0.0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(acc[3 + i], (up[i] - 2.0 * at[i] + down[i]) / (h * h) / deg2rad, 1e-3)
                << c.name << " angular " << i;
            // Linear rates are not rotated.
            EXPECT_NEAR(acc[i], c.acc[i], 1e-9) << c.name << " linear " << i;
        }
    }
}

TEST(BlendToNewRateTransformTest, IdentityReferenceChangesNothing) {
    v::kdl::RobotSolver solver{kCycle};
    BlendToNew b(&solver);
    const Vector6 pose0{400, -20, 350, 30, 20, -60}, vel0{50, -30, 10, 12, -7, 25}, acc0{100, 0, -50, 40, 10, -5};
    Vector6 pose = pose0, vel = vel0, acc = acc0;
    b.calVeloTransInv(Vector6(), kCycle, true, pose, vel, acc);
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(pose[i], pose0[i], 1e-9) << i;
        EXPECT_NEAR(vel[i], vel0[i], 1e-9) << i;
        EXPECT_NEAR(acc[i], acc0[i], 1e-6) << i;
    }
}

TEST(BlendToNewRateTransformTest, LinearRatesTurnWithTheReferenceWhenAsked) {
    v::kdl::RobotSolver solver{kCycle};
    BlendToNew b(&solver);
    const Vector6 ref{0, 0, 0, 0, 0, 90 * deg2rad};
    for (bool withLinear : {true, false}) {
        Vector6 pose, vel{100, 0, 0, 0, 0, 0}, acc{0, 200, 0, 0, 0, 0};
        b.calVeloTransInv(ref, kCycle, withLinear, pose, vel, acc);
        EXPECT_NEAR(vel[0], withLinear ? 0.0 : 100.0, 1e-9);
        EXPECT_NEAR(vel[1], withLinear ? -100.0 : 0.0, 1e-9);
        EXPECT_NEAR(acc[0], withLinear ? 200.0 : 0.0, 1e-9);
        EXPECT_NEAR(acc[1], withLinear ? 0.0 : 200.0, 1e-9);
        // The pose is seen from the reference: turned back by 90 deg.
        EXPECT_NEAR(pose[5], -90.0, 1e-9);
    }
}

// ---- the corner feasibility check ----

// A line that answers the blend-start query with a set state and remembers
// where it was asked.
class ProbeLine : public LineTestSegment {
public:
    void getInterpValueBasedOnU(double s, double ds, double dds, v::mbl::Vector20* pos, v::mbl::Vector20* vel,
                                v::mbl::Vector20* acc) override {
        askedAt = s;
        askedSpeed = ds;
        askedAcc = dds;
        for (int i = 0; i < 6; ++i) {
            (*pos)[i] = pose[i];
            (*vel)[i] = rate[i];
            (*acc)[i] = 0.0;
        }
    }
    void lookAheadRunInterp(LookAheadResults* results, int start, int count) override {
        passedOn = {results, start, count};
        LineTestSegment::lookAheadRunInterp(results, start, count);
    }
    Vector6 pose{400, 0, 300, 0, 0, 0};
    Vector6 rate;
    double askedAt = -1.0, askedSpeed = -1.0, askedAcc = -1.0;
    struct Call {
        LookAheadResults* results = nullptr;
        int start = -9, count = -9;
    } passedOn;
};

// A 300 mm line cruising at 100 mm/s, wrapped by the corner blend.
struct Corner {
    v::kdl::RobotSolver solver{kCycle};
    std::unique_ptr<BlendToNew> blend = std::make_unique<BlendToNew>(&solver);
    std::unique_ptr<PathInputParams> path = linePath(300.0);
    std::unique_ptr<ProbeLine> line = std::make_unique<ProbeLine>();

    explicit Corner(int runCycles = 60) {
        line->limits.vmax = kCruise;
        line->setPathInputParams(*path);
        line->setCycleTime(kCycle, kCycle, 1e-10);
        for (int n = 0; n < runCycles; ++n) {
            line->excute();
            line->updateTrajectoryState();
        }
        BlendToNew& b = *blend;
        b.setPathInputParams(*path);
        b.setCycleTime(kCycle, kCycle, 1e-10);
        b.setTrajectoryBaseNew(line.get());
    }

    // The next move: a corner curve turning about z, with its end speed and
    // limits (axis 0 path, 1 to 3 orientation).
    void next(double turnZ, double endSpeed, int32_t blendType, double scale) {
        BlendToNew& b = *blend;
        MotionInputParams m;
        for (int i = 0; i < 4; ++i) {
            SingleMotionInput& a = m.input[i];
            a.vmax = i == 0 ? 250.0 : 90.0;
            a.amax = i == 0 ? 1000.0 : 360.0;
            a.jmax = i == 0 ? 10000.0 : 36000.0;
            a.v1 = i == 0 ? endSpeed : 0.0;
        }
        const Vector6 frame;
        b.setNextTrajInfo(*linePath(40.0, turnZ, PATH_BEZIER), m, frame, frame, frame);
        BlendInputParams corner;
        corner.blendType = blendType;
        b.blendInput = corner;
        VeloScaleInputParams v;
        v.targetScale = scale;
        b.veloScaleInput = v;
    }

    double plannedTime(int axis) const {
        SingleMotionOutput out;
        blend->blendTimePlanners[axis].getSingleMotionOutput(&out);
        return out.remain_time;
    }
};

TEST(BlendToNewTimeCheckTest, NothingToCheckAnswersZero) {
    struct Case {
        const char* name;
        bool wired;
        PathType type;
        // The wrapped move has not planned yet: at rest at the blend start.
        bool atRest;
    };
    for (const Case& c : {Case{"NoWrappedSegment", false, PATH_LINE, false},
                          Case{"OtherPathKind", true, PATH_SPIRAL, false},
                          Case{"StandingStillAtBothEnds", true, PATH_LINE, true}}) {
        Corner k(c.atRest ? 0 : 60);
        if (!c.wired) k.blend->reset();
        k.blend->pathInput.pathType = c.type;
        k.blend->blendStartLength = 150.0;
        k.blend->blendCurveLength = 30.0;
        k.next(170.0, 0.0, 13, 1.0);
        EXPECT_EQ(k.blend->checkBlendTimeSuccessOrNot(), 0) << c.name;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(k.plannedTime(i), 0.0) << c.name << " planner " << i;
    }
}

struct TimeCase {
    const char* name;
    int32_t blendType;
    double turnZ;
    // The planner whose error is expected, or -1 for success.
    int failingAxis;
};

class BlendToNewTimeCheckTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(BlendToNewTimeCheckTest, PlansTheCornerAxesOverTheCrossingTime) {
    const TimeCase& c = GetParam();
    Corner k;
    BlendToNew& b = *k.blend;
    // Blend start in the cruise: lead speed 100 mm/s; curve 30 mm, end
    // speed 200 mm/s scaled by 0.5: T = |2 * 30 / (100 + 100)| = 0.3 s.
    b.blendStartLength = 150.0;
    b.blendCurveLength = 30.0;
    k.next(c.turnZ, 200.0, c.blendType, 0.5);
    const int result = b.checkBlendTimeSuccessOrNot();
    EXPECT_EQ(k.line->askedAt, 150.0);
    EXPECT_NEAR(k.line->askedSpeed, kCruise, 1e-9);
    EXPECT_NEAR(k.line->askedAcc, 0.0, 1e-9);
    if (c.failingAxis < 0) {
        EXPECT_EQ(result, 0);
    } else {
        int code = 0;
        b.blendTimePlanners[c.failingAxis].getSinglePlannerError(&code);
        EXPECT_NE(result, 0);
        EXPECT_EQ(result, code);
        EXPECT_TRUE(b.detectError(result));
    }
    const bool pathAxis = c.blendType >= 12 && c.blendType <= 14;
    EXPECT_NEAR(k.plannedTime(0), pathAxis ? 0.3 : 0.0, 1e-12);
    const int lastPlanned = c.failingAxis < 0 ? 3 : c.failingAxis;
    for (int i = 1; i <= lastPlanned; ++i) EXPECT_NEAR(k.plannedTime(i), 0.3, 1e-12) << "planner " << i;
    // The check leaves the blend's own error alone.
    EXPECT_EQ(b.errorCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Corners, BlendToNewTimeCheckTest,
    // 5 deg in 0.3 s is well inside 90 deg/s; 170 deg would need more than
    // 500 deg/s on the z rotation.
    ::testing::Values(TimeCase{"LineCornerOrientationOnly", 1, 5.0, -1},
                      TimeCase{"PathAxisCheckedToo", 13, 5.0, -1},
                      TimeCase{"TurnTooLargeForTheCorner", 1, 170.0, 3}),
    [](const ::testing::TestParamInfo<TimeCase>& i) { return std::string(i.param.name); });

// ---- the look-ahead across the corner ----

// The Bezier segment's own operations, recorded.
class RecordingBezierOps : public BezierCornerOps {
public:
    int CalBeizerAlfaBeta(const Vector3& p0, const Vector3& p1, const v::mbl::Vector2& given, Vector3& a,
                          Vector3& b, Vector3& c, Vector3& e) override {
        ++built;
        startPoint = p0;
        endPoint = p1;
        distances = given;
        // The computed control data differ from what the planner gave.
        a = a * 2.0;
        b = b * 2.0;
        c = c * 3.0;
        e = e * 3.0;
        return result;
    }
    void setLastPlannerOutput(const double& t, const int&, const SingleInterpInput&,
                              const SingleMotionOutput&) override {
        ++continued;
        lawTime = t;
    }
    void setLookAheadU(const double& u) override {
        ++uSet;
        lookAheadU = u;
    }
    int result = 0;
    int built = 0, continued = 0, uSet = 0;
    Vector3 startPoint, endPoint;
    v::mbl::Vector2 distances;
    double lawTime = -1.0, lookAheadU = -1.0;
};

struct Window {
    StateNew pool[kLookAheadSlots];
    LookAheadResults r;
    Window() {
        for (int s = 0; s < kLookAheadSlots; ++s) r.states[s] = &pool[s];
    }
};

// The corner look-ahead of a cruising line, with a Bezier corner segment.
struct LookAheadCorner : Corner {
    std::unique_ptr<LineTestSegment> bezier = std::make_unique<LineTestSegment>();
    RecordingBezierOps ops;
    std::unique_ptr<PathInputParams> bezierPath = linePath(200.0, 0.0, PATH_BEZIER);

    // reachCycle: the look-ahead cycle in which the blend start is reached.
    LookAheadCorner(int reachCycle, bool withBezier, bool withOps) {
        BlendToNew& b = *blend;
        // Cruising: the look-ahead cycle i is i cycles after the current
        // one. Reached when one cycle's travel exceeds what is left.
        b.blendStartLength = line->axisPassedLength[0] + reachCycle * kStep + 0.5 * kStep;
        bezier->trajType = PATH_BEZIER;
        for (int c = 0; c < 3; ++c) {
            bezierPath->endTangents[c][0] = 1.0 + c;
            bezierPath->endTangents[c][1] = 4.0 + c;
            bezierPath->endNormals[c][0] = 7.0 + c;
            bezierPath->endNormals[c][1] = 10.0 + c;
        }
        MotionInputParams m;
        m.input[0].vmax = 250.0;
        m.input[0].amax = 1000.0;
        m.input[0].jmax = 10000.0;
        const Vector6 frame;
        b.setNextTrajInfo(*bezierPath, m, frame, frame, frame);
        if (withBezier) b.setNextTraj(bezier.get());
        if (withOps) b.setBezierCornerOps(&ops);
        BlendInputParams corner;
        corner.blendType = 1;
        corner.blendSpec = 12.0;
        corner.blendRadius = 15.0;
        b.blendInput = corner;
        b.veloScaleInput.targetScale = 1.0;
    }
};

TEST(BlendToNewLookAheadTest, IgnoresARecordItCannotFill) {
    LookAheadCorner k(5, true, true);
    Window w;
    w.r.count = 3;
    for (const auto& call : {std::pair<int, int>{-1, 5}, std::pair<int, int>{0, -1}}) {
        k.blend->lookAheadRunInterp(&w.r, call.first, call.second);
        EXPECT_EQ(w.r.count, 3);
        EXPECT_EQ(w.r.valid[0], 0);
    }
    k.blend->lookAheadRunInterp(nullptr, 0, 5);
    EXPECT_EQ(k.ops.built, 0);
}

TEST(BlendToNewLookAheadTest, SplineMovesPredictAcrossTheirOwnEnds) {
    for (int32_t type : {4, 29}) {
        LookAheadCorner k(5, true, true);
        k.blend->pathInput.pathType = static_cast<PathType>(type);
        Window w;
        k.blend->lookAheadRunInterp(&w.r, 2, 7);
        EXPECT_EQ(k.line->passedOn.results, &w.r) << type;
        EXPECT_EQ(k.line->passedOn.start, 2) << type;
        EXPECT_EQ(k.line->passedOn.count, 7) << type;
        EXPECT_EQ(k.ops.built, 0) << type;
    }
}

struct WindowCase {
    const char* name;
    bool withBezier, withOps;
    int builtResult;
    int start, number, reachCycle;
    // Expected window.
    int count;
    bool prepared;
    int nextStart;
    bool reached;
    bool lookAheadError;
};

class BlendToNewWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(BlendToNewWindowTest, CrossesTheCornerInOneWindow) {
    const WindowCase& c = GetParam();
    LookAheadCorner k(c.reachCycle, c.withBezier, c.withOps);
    k.ops.result = c.builtResult;
    BlendToNew& b = *k.blend;
    Window w;
    // Written only when a Bezier segment is configured.
    w.r.nextSegmentReached = true;
    double lawTime = 0.0;
    b.getLastPlannerOutput(&lawTime, nullptr, nullptr, nullptr);
    b.lookAheadRunInterp(&w.r, c.start, c.number);

    EXPECT_EQ(w.r.count, c.count);
    EXPECT_EQ(b.nextSegmentPrepared, c.prepared);
    EXPECT_EQ(b.isLookAheadError(), c.lookAheadError);
    EXPECT_EQ(w.r.nextSegmentStart, c.nextStart);
    EXPECT_EQ(w.r.nextSegmentReached, c.reached);
    const int filled = c.lookAheadError ? c.count + 1 : c.count;
    for (int s = c.start; s < filled; ++s) EXPECT_EQ(w.r.valid[s], 1) << "slot " << s;
    for (int s = 0; s < kLookAheadSlots; ++s)
        EXPECT_EQ(w.r.segmentStartMarks[s], c.prepared && !c.lookAheadError && s == c.nextStart ? 1 : 0)
            << "slot " << s;
    if (!c.withBezier || !c.withOps) {
        EXPECT_EQ(k.ops.built, 0);
        return;
    }
    // The corner curve starts at the predicted state of the reaching cycle.
    const StateNew& S = w.pool[c.start + c.reachCycle];
    EXPECT_EQ(k.ops.built, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(k.ops.startPoint[i], S.q[i]);
        EXPECT_EQ(k.ops.endPoint[i], k.bezierPath->points[i][1]);
    }
    EXPECT_EQ(k.ops.distances[0], 12.0);
    EXPECT_EQ(k.ops.distances[1], 15.0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(b.nextPathInput.points[i][0], S.q[i]);
    // The planner's corner data stay in the next move's input.
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(b.nextPathInput.endTangents[r][0], 1.0 + r);
        EXPECT_EQ(b.nextPathInput.endNormals[r][1], 10.0 + r);
    }
    if (c.lookAheadError) return;
    // Start speed of the curve: the line's 100 mm/s, no acceleration.
    EXPECT_NEAR(b.nextMotionInput.input[0].v0, kCruise, 1e-9);
    EXPECT_NEAR(b.nextMotionInput.input[0].a0, 0.0, 1e-9);
    // The Bezier segment continues the line's law from the reaching cycle.
    EXPECT_EQ(k.ops.continued, 1);
    EXPECT_NEAR(k.ops.lawTime, lawTime + c.reachCycle * kCycle, 1e-12);
    EXPECT_EQ(k.ops.uSet, 1);
    EXPECT_EQ(k.ops.lookAheadU, 0.0);
    EXPECT_EQ(k.bezier->pathInput.pathType, PATH_BEZIER);
    if (c.nextStart < kLookAheadSlots) {
        // Without a gap: the curve's first slot is within one cycle's
        // travel of the line's last.
        const StateNew& first = w.pool[c.nextStart];
        double d2 = 0.0;
        for (int i = 0; i < 3; ++i) d2 += (first.q[i] - S.q[i]) * (first.q[i] - S.q[i]);
        EXPECT_LE(std::sqrt(d2), 2.0 * kStep + 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, BlendToNewWindowTest,
    ::testing::Values(
        WindowCase{"BezierFillsTheRest", true, true, 0, 0, 30, 5, 30, true, 6, true, false},
        WindowCase{"WindowAlreadyFull", true, true, 0, 25, 5, 4, 30, true, 30, false, false},
        WindowCase{"ControlDataFail", true, true, -1, 0, 30, 5, 5, true, 0, true, true},
        WindowCase{"NoCornerSegment", false, false, 0, 0, 30, 5, 6, false, 0, false, false},
        // Asked for more entries than the window has: it stops at its end.
        WindowCase{"NumberBeyondTheWindow", false, false, 0, 25, 10, 8, 30, false, 0, false, false},
        WindowCase{"BezierOperationsMissing", true, false, 0, 0, 30, 5, 6, false, 0, false, false}),
    [](const ::testing::TestParamInfo<WindowCase>& i) { return std::string(i.param.name); });

TEST(BlendToNewLookAheadTest, LaterWindowsContinueInThePreparedCornerUntilAReplan) {
    LookAheadCorner k(5, true, true);
    BlendToNew& b = *k.blend;
    Window first;
    b.lookAheadRunInterp(&first.r, 0, kLookAheadSlots);
    ASSERT_EQ(k.ops.built, 1);
    Window second;
    b.lookAheadRunInterp(&second.r, 0, kLookAheadSlots);
    EXPECT_EQ(k.ops.built, 1);
    EXPECT_EQ(second.r.count, kLookAheadSlots);
    EXPECT_EQ(second.r.nextSegmentStart, 6);
    EXPECT_EQ(second.r.segmentStartMarks[6], 1);
    // Not configured in this call.
    EXPECT_FALSE(second.r.nextSegmentReached);
    for (int s = 0; s < 6; ++s)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(second.pool[s].q[i], first.pool[s].q[i]) << "slot " << s;

    CmdInputParams replan;
    replan.cmd = CMD_REPLAN;
    b.setCmdInputParams(replan);
    Window third;
    b.lookAheadRunInterp(&third.r, 0, kLookAheadSlots);
    EXPECT_EQ(k.ops.built, 2);
    EXPECT_TRUE(third.r.nextSegmentReached);
}

TEST(BlendToNewLookAheadTest, AllocatesNothing) {
    LookAheadCorner k(5, true, true);
    BlendToNew& b = *k.blend;
    Window w;
    b.blendStartLength = 150.0;
    b.blendCurveLength = 30.0;
    brix::test::ThreadAllocScope scope;
    CmdInputParams replan;
    replan.cmd = CMD_REPLAN;
    b.setCmdInputParams(replan);
    for (int n = 0; n < 5; ++n) b.lookAheadRunInterp(&w.r, 0, kLookAheadSlots);
    b.checkBlendTimeSuccessOrNot();
    EXPECT_EQ(scope.count(), 0u);
}


// ---- joint moves into a corner ----

// A joint segment that answers the blend-start query with a set joint state.
class ProbeJoints : public JointTestSegment {
public:
    void getInterpValueBasedOnU(double, double, double, v::mbl::Vector20* pos, v::mbl::Vector20* vel,
                                v::mbl::Vector20* acc) override {
        for (int i = 0; i < 20; ++i) {
            (*pos)[i] = q[i];
            (*vel)[i] = 0.0;
            (*acc)[i] = 0.0;
        }
    }
    v::mbl::Vector20 q{10, -80, 90, -100, -90, 30};
};

struct JointCorner {
    // The six-axis arm (m, rad) for the forward kinematics of joint states.
    v::kdl::Chain chain = plannertest::buildArm();
    v::kdl::Solver6 solver{chain, kCycle};
    std::unique_ptr<BlendToNew> blend = std::make_unique<BlendToNew>(&solver);
    std::unique_ptr<PathInputParams> path = std::make_unique<PathInputParams>();
    std::unique_ptr<ProbeJoints> joints = std::make_unique<ProbeJoints>();

    explicit JointCorner(int runCycles) {
        path->pathType = PATH_JOINT2;
        path->pointsType = 1;
        path->pointCount = 2;
        const double from[6] = {10, -80, 90, -100, -90, 30}, to[6] = {70, -50, 60, -100, -90, 30};
        for (int j = 0; j < 6; ++j) {
            path->points[j][0] = from[j];
            path->points[j][1] = to[j];
        }
        joints->setPathInputParams(*path);
        joints->setCycleTime(kCycle, kCycle, 1e-10);
        for (int n = 0; n < runCycles; ++n) {
            joints->excute();
            joints->updateTrajectoryState();
        }
        BlendToNew& b = *blend;
        b.setPathInputParams(*path);
        b.setCycleTime(kCycle, kCycle, 1e-10);
        b.setTrajectoryBaseNew(joints.get());
    }
};

TEST(BlendToNewTimeCheckTest, JointCornerTimesTheOrientationInWholeCycles) {
    JointCorner k(40);
    BlendToNew& b = *k.blend;
    b.blendStartLength = 20.0;
    b.blendCurveLength = 30.0;
    MotionInputParams m;
    for (int i = 0; i < 4; ++i) {
        m.input[i].vmax = i == 0 ? 0.0 : 90.0;
        m.input[i].amax = i == 0 ? 1000.0 : 360.0;
        m.input[i].jmax = i == 0 ? 10000.0 : 36000.0;
    }
    m.input[0].v1 = 70.0;
    const Vector6 frame;
    auto next = linePath(40.0, 5.0, PATH_BEZIER);
    b.setNextTrajInfo(*next, m, frame, frame, frame);
    b.blendInput.blendType = 10;
    b.veloScaleInput.targetScale = 0.5;
    // At rest at the blend start; the path axis' free plan cannot move
    // (no speed), so the crossing time is the mean-speed estimate:
    // 2 * 30 / (0 + 35) = 1.7142857 s, up to whole cycles: 429 * 4 ms.
    EXPECT_EQ(b.checkBlendTimeSuccessOrNot(), 0);
    for (int i = 1; i < 4; ++i) {
        SingleMotionOutput out;
        b.blendTimePlanners[i].getSingleMotionOutput(&out);
        EXPECT_NEAR(out.remain_time, 429 * kCycle, 1e-9) << "planner " << i;
    }

    // A joint-space corner plans every axis at once, path axis included.
    b.blendInput.blendType = 12;
    for (auto& p : b.blendTimePlanners) p.reset();
    const int result = b.checkBlendTimeSuccessOrNot();
    int code = 0;
    b.blendTimePlanners[0].getSinglePlannerError(&code);
    EXPECT_EQ(result, b.detectError(code) ? code : 0);
}

TEST(BlendToNewTimeCheckTest, JointCornerTakesTheFreePathPlanUpToWholeCycles) {
    // Rest to rest over the blend curve with amax 1000 mm/s^2 and jmax
    // 10000 mm/s^3 (double S): the jerk phases last amax / jmax = 0.1 s.
    struct Case {
        const char* name;
        double curve, vmax;
        // Expected duration of the orientation planners, in cycles.
        int cycles;
    };
    // With vmax 100 mm/s (vmax * jmax = amax^2) full speed is reached after
    // 0.2 s and 20 mm of acceleration plus deceleration.
    for (const Case& c : {// 0.4 + 11 / 100 = 0.51 s, rounded up: 127.5 -> 128.
                          Case{"CruisesThenRoundsUp", 31.0, 100.0, 128},
                          // 0.4 s is exactly 100 cycles, not 101.
                          Case{"WholeCyclesStay", 20.0, 100.0, 100},
                          // 150 mm/s is not reached: the acceleration phase
                          // lasts Ta = (amax^2 / jmax + sqrt(amax^4 / jmax^2 +
                          // 4 amax D)) / (2 amax) = 0.2302776 s; 2 Ta =
                          // 0.4605551 s -> 115.14 -> 116 cycles.
                          Case{"BelowTopSpeed", 30.0, 150.0, 116}}) {
        JointCorner k(40);
        BlendToNew& b = *k.blend;
        b.blendStartLength = 20.0;
        b.blendCurveLength = c.curve;
        MotionInputParams m;
        for (int i = 0; i < 4; ++i) {
            m.input[i].vmax = i == 0 ? c.vmax : 90.0;
            m.input[i].amax = i == 0 ? 1000.0 : 360.0;
            m.input[i].jmax = i == 0 ? 10000.0 : 36000.0;
        }
        const Vector6 frame;
        auto next = linePath(40.0, 5.0, PATH_BEZIER);
        b.setNextTrajInfo(*next, m, frame, frame, frame);
        b.blendInput.blendType = 10;
        b.veloScaleInput.targetScale = 1.0;
        EXPECT_EQ(b.checkBlendTimeSuccessOrNot(), 0) << c.name;
        for (int i = 1; i < 4; ++i) {
            SingleMotionOutput out;
            b.blendTimePlanners[i].getSingleMotionOutput(&out);
            EXPECT_NEAR(out.remain_time, c.cycles * kCycle, 1e-9) << c.name << " planner " << i;
        }
    }
}

TEST(BlendToNewLookAheadTest, JointCornerHandsTheWindowToTheJointBlend) {
    JointCorner k(40);
    BlendToNew& b = *k.blend;
    v::rtl::JJBlend jj(kCycle);
    JointTo6New_2 nextJoint;
    // The joint segment owns its path object.
    auto* nextPathObject = new JointNew();
    PathInputParams nextPath;
    nextPath.pathType = PATH_JOINT2;
    nextPath.pointsType = 1;
    nextPath.pointCount = 2;
    const double from[6] = {70, -50, 60, -100, -90, 30}, to[6] = {90, -20, 30, -100, -90, 30};
    for (int j = 0; j < 6; ++j) {
        nextPath.points[j][0] = from[j];
        nextPath.points[j][1] = to[j];
    }
    nextPathObject->setPathInputParams(nextPath);
    nextPathObject->calParams();
    nextJoint.setTrajPath(nextPathObject);
    MotionInputParams m;
    for (int i = 0; i < kMaxAxes; ++i) {
        m.input[i].vmax = 90.0;
        m.input[i].amax = 400.0;
        m.input[i].jmax = 1.0;
    }
    MaxJointMotion maxima;
    DefaultJointMotion defaults;
    for (int j = 0; j < 6; ++j) {
        maxima.maxVel[j] = 180.0;
        maxima.maxAcc[j] = 800.0;
        defaults.defaultJerk[j] = 4000.0;
    }
    b.setMaxMotionParams(maxima, MaxCartMotion(), MaxEAxisMotion());
    b.setDefaultMotionParams(defaults);
    const Vector6 frame;
    b.setNextTrajInfo(nextPath, m, frame, frame, frame);
    b.setJJBlend(&jj, &nextJoint);
    ASSERT_EQ(b.nextJointTraj, &nextJoint);
    b.blendInput.blendType = 12;
    BlendOutputNew tail;
    tail.remainLeadTime = 0.2;
    b.setBlendTailInfo(tail);

    // The blend start between the lead joint's predictions of look-ahead
    // cycles 6 and 7: passed in cycle 7.
    const unsigned lead = k.joints->getCurLeadAxis();
    Window scratch;
    InterpOutputParams at6, at7;
    k.joints->calLookAheadEachCycleInterpingValues(6, 0, &at6, &scratch.r, 0);
    k.joints->calLookAheadEachCycleInterpingValues(7, 0, &at7, &scratch.r, 1);
    const double p6 = std::fabs(at6.output[lead].position), p7 = std::fabs(at7.output[lead].position);
    const double step = p7 - p6;
    ASSERT_GT(step, 0.1);
    b.blendStartLength = p6 + 0.5 * step;
    const double remain = k.joints->getCurLeadAxisRemainTime();

    Window w;
    b.lookAheadRunInterp(&w.r, 0, kLookAheadSlots);
    EXPECT_TRUE(b.nextSegmentPrepared);
    EXPECT_EQ(w.r.count, kLookAheadSlots);
    EXPECT_EQ(w.r.nextSegmentStart, 8);
    for (int s = 0; s < kLookAheadSlots; ++s) EXPECT_EQ(w.r.segmentStartMarks[s], 0) << "slot " << s;
    EXPECT_FALSE(w.r.nextSegmentReached);
    EXPECT_EQ(jj.curTraj, k.joints.get());
    EXPECT_EQ(jj.nextTraj, &nextJoint);
    EXPECT_EQ(jj.lookAheadOffset, 8);
    // Blend time: the longer of the tail time and the time left.
    EXPECT_NEAR(jj.blendTime, std::max(0.2, remain), 1e-12);
    EXPECT_EQ(jj.delayedStart, remain > 0.2);
    EXPECT_NEAR(jj.weightStartTime, remain > 0.2 ? remain - 0.2 : 0.0, 1e-12);
    // No gap where the window enters the blend.
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(w.pool[8].q[j], w.pool[7].q[j], 2.0 * step) << "joint " << j;
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
