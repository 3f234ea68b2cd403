/*
 * Tests how the planner scales its speed, first by single calls on hand-filled planner members and
 * then by whole moves run cycle by cycle. The single-call tests point planner->lookAheadResult at
 * states on the test's own stack, call one method and read the ratio it leaves behind, so the
 * pointers have to be cleared before those states go out of scope. The whole-move tests hand
 * limits, scale, stop parameters and command to the planner before each excute() and record its
 * ratios and set-points afterwards. Speeds and path errors are then worked out from the recorded
 * joint positions, so a planner that merely reports a good ratio does not pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "AllocCounter.h"
#include "PlannerTestArm.h"
#include "mbl/Frame.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace plannertest;

// Planner cycle in seconds. It turns set-point differences into speeds and sets the stop reserves:
// ten cycles are 0.04 s, five are 0.02 s.
constexpr double kCycle = 0.004;
// Bounds a run to 6000 cycles, 24 s of motion, so that a move which never finishes ends in a
// failed assertion instead of an endless loop.
constexpr int kMaxCycles = 6000;

// ---- independent references ----

// Stops a speed v with deceleration at most A and its rate at most J by
// stepping time finely: the deceleration rises at J, holds at A and falls
// at J so that it reaches zero together with the speed. Returns the time and
// writes the distance.
double simulatedStop(double v, double A, double J, double& distance) {
    // A stop of 0.3 s takes about 300,000 steps of this size, which keeps the stepping error far
    // below the tolerances used by the caller.
    const double dt = 1e-6;
    double a = 0.0, vel = v, x = 0.0, t = 0.0;
    // A speed of zero skips the loop, so both the time and the distance come out as zero.
    while (vel > 0.0) {
        // Speed still lost while the deceleration falls from a to zero.
        const double lostWhileFalling = a * a / (2.0 * J);
        // With A = 1000 and J = 20000 the fall from full deceleration costs 1000² / 40000 = 25
        // mm/s. A stop from 250 mm/s therefore holds A until 25 mm/s are left and then lets the
        // deceleration fall, about 0.30 s in total.
        if (vel <= lostWhileFalling)
            a = std::max(a - J * dt, 0.0);
        else
            a = std::min(a + J * dt, A);
        // Rounding can bring the deceleration to zero with a little speed left. One step's worth
        // of deceleration is then kept, so this pass still takes speed away.
        if (a <= 0.0 && vel <= lostWhileFalling) a = J * dt;
        vel -= a * dt;
        // The last step can carry the speed slightly below zero; the clamp keeps it from taking
        // distance back.
        x += std::max(vel, 0.0) * dt;
        t += dt;
    }
    distance = x;
    return t;
}

// ---- limit margins ----

struct MarginCase {
    const char* name;
    double limit;
    // Speed the prediction is expected to work with once the margin has been taken off the limit.
    double used;
};

// Needs no planner: the two margin functions are static, so the plain test base is enough.
class PredictionMargins : public ::testing::Test {};

TEST_F(PredictionMargins, JointAndCartesianLimitsAreLoweredByTheirOwnBand) {
    // The joint margin is an absolute amount chosen by band, with 150 and 40 belonging to the
    // lower band each time. The result is therefore not monotonic: a limit of 41 gives 26, less
    // than the 40 that a limit of 40 keeps.
    const MarginCase joint[] = {
        {"above 150 less 20", 150.5, 130.5}, {"150 less 15", 150.0, 135.0}, {"41 less 15", 41.0, 26.0},
        {"40 unchanged", 40.0, 40.0},        {"180 less 20", 180.0, 160.0},
    };
    for (const MarginCase& c : joint)
        EXPECT_NEAR(TrajectoryPlanner::jointSpeedLimitWithMargin(c.limit), c.used, 1e-12) << c.name;
    // The Cartesian margin is a factor instead: 0.9 above 250, 0.8 above 150 and none from 150
    // down. So 251 gives 225.9, while 250 drops to 200.
    const MarginCase cart[] = {
        {"251 at 90 %", 251.0, 225.9},
        {"250 at 80 %", 250.0, 200.0},
        {"151 at 80 %", 151.0, 120.8},
        {"150 unchanged", 150.0, 150.0},
    };
    for (const MarginCase& c : cart)
        EXPECT_NEAR(TrajectoryPlanner::cartSpeedLimitWithMargin(c.limit), c.used, 1e-9) << c.name;
}

// ---- protective-stop ratio ----

struct ProtectCase {
    const char* name;
    double speed;  // mm/s, Cartesian last look-ahead state
    // Stop time in s, distance in mm, jerk in mm/s³ and deceleration in mm/s².
    double stopTime, stopDistance, jerk, acc;
    double jointJerk;  // all joints
    // Copied to planner->optOn. The reference formula does not read it, so the row demands the
    // same ratio with and without optimisation.
    bool optimised;
    // Sets the look-ahead count to zero although a valid state is still attached.
    bool emptyLookAhead;
};

// Ratio from the stop time and distance formulas of a jerk-limited stop.
double expectedProtectRatio(const ProtectCase& c, double previous) {
    // A single missing stop parameter, or no look-ahead point, switches the limit off. The result
    // is then a plain one, not multiplied by the previous ratio.
    if (c.emptyLookAhead || c.stopTime < 1e-6 || c.stopDistance < 1e-6 || c.jerk < 1e-6 || c.acc < 1e-6 ||
        c.jointJerk < 1e-6)
        return 1.0;
    // Ten cycles are held back from the permitted time, but at least five remain: 0.5 s leaves
    // 0.46 s, while 0.03 s would go negative and is raised to 0.02 s.
    const double Tb = std::max(c.stopTime - 10 * kCycle, 5 * kCycle);
    // The same idea for the distance, with 5 mm as both reserve and minimum: 100 mm leaves 95 mm.
    const double Db = std::max(c.stopDistance - 5.0, 5.0);
    const double v = c.speed;
    // Up to acc² / jerk the deceleration never reaches acc and the profile is a triangle. With
    // 2000 and 40000 that border is 100 mm/s: 50 mm/s stops in 2 sqrt(50 / 40000) = 0.071 s, 1000
    // mm/s in 0.5 + 0.05 = 0.55 s.
    const double T = v <= c.acc * c.acc / c.jerk ? 2.0 * std::sqrt(v / c.jerk) : v / c.acc + c.acc / c.jerk;
    // The speed falls symmetrically about its midpoint, so its mean is half the start speed: 1000
    // mm/s over 0.55 s covers 275 mm.
    const double D = v * T / 2.0;
    double r = 1.0;
    // When both budgets are exceeded the stricter one decides. For 0.3 s and 100 mm that is
    // min(0.26 / 0.55, 95 / 275) = 0.345, the distance.
    if (T > Tb && D > Db) r = std::min(Tb / T, Db / D);
    else if (T > Tb) r = Tb / T;
    else if (D > Db) r = Db / D;
    // The speed at the horizon's end already contains the applied ratio, so a real reduction is
    // multiplied onto it: 0.836 with a previous 0.9 gives 0.753. Within 0.001 of one the ratio is
    // returned alone, which lets a speed that fits go back to 1 instead of staying at 0.9.
    return std::fabs(r - 1.0) > 0.001 ? r * previous : r;
}

// Adds nothing to the planner fixture; the frame conversion, speed change and resume tests further
// down use it as well.
class ProtectStopRatio : public PlannerFixture {};

TEST_F(ProtectStopRatio, FollowsTheStopBudgetsOfTheSpeedAtTheHorizonEnd) {
    const ProtectCase cases[] = {
        {"time limited: 0.46 s of 0.55 s", 1000.0, 0.5, 500.0, 40000.0, 2000.0, 1000.0, false, false},
        {"slow speed fits: ratio 1", 50.0, 0.5, 500.0, 40000.0, 2000.0, 1000.0, false, false},
        {"short stop time keeps five cycles", 50.0, 0.03, 500.0, 40000.0, 2000.0, 1000.0, false, false},
        {"distance limited", 1000.0, 5.0, 100.0, 40000.0, 2000.0, 1000.0, false, false},
        {"both over: the smaller", 1000.0, 0.3, 100.0, 40000.0, 2000.0, 1000.0, false, false},
        {"optimised move is limited too", 1000.0, 0.5, 500.0, 40000.0, 2000.0, 1000.0, true, false},
        {"no Cartesian jerk: off", 1000.0, 0.5, 500.0, 0.0, 2000.0, 1000.0, false, false},
        {"no joint jerk: off", 1000.0, 0.5, 500.0, 40000.0, 2000.0, 0.0, false, false},
        {"empty look-ahead: off", 1000.0, 0.5, 500.0, 40000.0, 2000.0, 1000.0, false, true},
    };
    // Different from one, so that a result which lost the factor, or applied it where it does not
    // belong, shows up.
    const double previous = 0.9;
    // Spot checks of the formula itself: 0.46 / 0.55 and 0.02 / 2 sqrt(50 / 40000).
    EXPECT_NEAR(expectedProtectRatio(cases[0], 1.0), 0.46 / 0.55, 1e-12);
    EXPECT_NEAR(expectedProtectRatio(cases[2], 1.0), 0.02 / (2.0 * std::sqrt(50.0 / 40000.0)), 1e-12);
    for (const ProtectCase& c : cases) {
        SCOPED_TRACE(c.name);
        v::tpl::StateNew last;
        last.interp_type = 1;
        // The shares 0.6 and 0.8 give a vector whose length is exactly c.speed, so the ratio must
        // come from the norm and not from a single component.
        last.v[0] = c.speed * 0.6;
        last.v[1] = c.speed * 0.8;
        planner->lookAheadResult.states[0] = &last;
        planner->lookAheadResult.valid[0] = 1;
        planner->lookAheadResult.count = c.emptyLookAhead ? 0 : 1;
        v::tpl::ProtectedStopInputParams ps;
        ps.stopTimeLimit = c.stopTime;
        ps.stopDistanceLimit = c.stopDistance;
        ps.stopJerk = c.jerk;
        ps.stopDecel = c.acc;
        for (int j = 0; j < 6; ++j) {
            ps.jointStopJerk[j] = c.jointJerk;
            ps.jointStopDecel[j] = 500.0;
        }
        planner->setCurTrajProtectedStopParams(ps);
        planner->optOn = c.optimised;
        planner->veloScaleInput.appliedScale = previous;
        // A marker value that no row expects: the call has to write the ratio even when the limit
        // is off and the answer is one.
        planner->veloScaleInput.limitScale = 0.123;
        planner->calcProtectStopVeloScale();
        EXPECT_NEAR(planner->veloScaleInput.limitScale, expectedProtectRatio(c, previous), 1e-9);
        // The state lives for one row only, so the planner must not keep its address into the
        // next.
        planner->lookAheadResult.states[0] = nullptr;
    }
}

// ---- frame conversions ----

TEST_F(ProtectStopRatio, FrameConversionsAreInverseAndComposeThePose) {
    // The frame is in metres and radians, whereas the poses it is applied to are in millimetres
    // and degrees. Mixing up the two would scale the translation by 1000.
    const Vector6 frame{0.1, -0.2, 0.3, 0.2, -0.4, 0.9};  // m, rad
    struct Case {
        const char* name;
        Vector6 pos, vel;
    } cases[] = {
        {"at rest", {100, 20, -30, 10, 20, 30}, {0, 0, 0, 0, 0, 0}},
        {"moving and turning", {-50, 120, 80, -30, 40, 170}, {100, -50, 20, 5, -8, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both conversions overwrite their arguments, so they work on copies and the row keeps the
        // original values for the comparison.
        Vector6 pos = c.pos, vel = c.vel, acc;
        planner->calVeloTrans(frame, kCycle, pos, vel, acc);
        // Independent pose: the frame's homogeneous matrix times the pose's.
        Vector6 si;
        // Converts the pose to metres and radians, the units of the frame it is multiplied with.
        for (int i = 0; i < 3; ++i) si[i] = c.pos[i] / 1000.0;
        for (int i = 3; i < 6; ++i) si[i] = c.pos[i] * v::mbl::deg2rad;
        const Frame f = Frame::fromCartVector(frame, v::mbl::XYZ_FIXED);
        // The frame stands on the left, since the pose is expressed in it; the product is the pose
        // seen from outside the frame.
        const Frame g(f.homogeneous * Frame::fromCartVector(si, v::mbl::XYZ_FIXED).homogeneous);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(pos[i], g.position[i] * 1000.0, 1e-9) << i;
        // The linear velocity is turned by the frame's rotation.
        const v::mbl::Vector3 lin = f.rotation.matrix * v::mbl::Vector3{c.vel[0], c.vel[1], c.vel[2]};
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(vel[i], lin[i], 1e-9) << i;
        // Works on the output of the forward call, so errors in either direction break the round
        // trip. The angles can be compared one by one because the middle one stays within ±90
        // degrees, where the fixed-axis triple is unique.
        planner->calVeloTransInv(frame, kCycle, true, pos, vel, acc);
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(pos[i], c.pos[i], 1e-8) << i;
            EXPECT_NEAR(vel[i], c.vel[i], 1e-8) << i;
            EXPECT_NEAR(acc[i], 0.0, 1e-8) << i;
        }
    }
}

// ---- one joint point ----

class JointPointPrediction : public PlannerFixture {
protected:
    void SetUp() override {
        // The base set-up comes first, because the lines below start a move on its planner.
        PlannerFixture::SetUp();
        const double delta[6] = {30, -20, 10, 0, 15, -5};
        start(*jointPackage(1, delta));
        ASSERT_NE(planner->curTraj, nullptr);
        // Only the joint speeds limit here.
        planner->cartLimit.maxLinVel = 1e9;
        // Despite its name this member carries the elbow speed limit: setCurTrajLimit() stores
        // elbowSpeedLimit in it. It has to be lifted together with the linear limit to leave the
        // joints as the only restriction.
        planner->cartLimit.maxAngAcc = 1e9;
        lead = static_cast<int>(planner->curTraj->getCurLeadAxis());
        // The tests index joint arrays with the lead axis, so a value outside the six joints must
        // stop them here.
        ASSERT_LT(lead, 6);
    }

    // Evaluates one predicted point with the given joint speeds. The ratio enters as one and comes
    // back through the pointer. Every call also counts as one more difference for the callback
    // logic, so repeated calls are not independent of each other.
    double predict(const v::mbl::Vector10& qd) {
        v::tpl::StateNew now, future;
        for (int j = 0; j < 6; ++j) {
            now.q[j] = kStartJoints[j];
            future.q[j] = kStartJoints[j] + 1.0;
            future.v[j] = qd[j];
        }
        double ratio = 1.0;
        planner->veloScalePrediction(now, future, 0, kRef, kRef, true, false, false, &ratio);
        return ratio;
    }

    // Passed as the planned speed of the lead axis; a point whose lead runs at this speed is
    // neither ahead of nor behind the plan.
    static constexpr double kRef = 90.0;  // deg/s, planned lead speed
    int lead = 0;
};

TEST_F(JointPointPrediction, LeadSpeedRatioAppliesTheJointCheckOnceInEitherDirection) {
    struct Case {
        const char* name;
        double leadSpeed;   // deg/s
        double otherSpeed;  // deg/s, of the joint after the lead
    } cases[] = {
        {"scaled lead still above the plan", 200.0, 320.0},
        {"same, lead turning backwards", -200.0, 320.0},
        {"scaled lead below the plan", 100.0, 320.0},
        {"same, backwards", -100.0, -320.0},
        {"nothing over its limit", 100.0, 150.0},
    };
    // The joint band above 150 takes off 20, which leaves 160 deg/s.
    const double limit = 180.0 - 20.0;  // 180 deg/s less its margin
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        v::mbl::Vector10 qd;
        for (int j = 0; j < 6; ++j) qd[j] = 10.0;
        qd[lead] = c.leadSpeed;
        // The modulo keeps the second joint inside the six when the lead is the last one.
        qd[(lead + 1) % 6] = c.otherSpeed;
        // The strictest joint decides. For 200 and 320 deg/s that is min(160 / 200, 160 / 320) =
        // 0.5.
        const double check = std::min({1.0, limit / std::fabs(c.leadSpeed), limit / std::fabs(c.otherSpeed)});
        double expected = 1.0;
        if (check < 1.0) {
            // The lead after scaling is compared with its planned 90 deg/s. For 200 deg/s it is
            // 100, still above the plan, so the ratio is 90 / 100 × 0.5 = 0.45. For 100 deg/s it
            // is 50, below the plan, and 50 / 90 = 0.556 already contains the check, which must
            // not be applied a second time.
            const double v = check * std::fabs(c.leadSpeed);
            expected = kRef <= v ? kRef / v * check : v / kRef;
        }
        EXPECT_NEAR(predict(qd), expected, 1e-12);
    }
}

TEST_F(JointPointPrediction, CallbacksCapTheRatioFromTheSecondDifferenceOn) {
    struct Case {
        const char* name;
        double result;
        double expected;
    } cases[] = {
        {"0.3 caps", 0.3, 0.3},
        {"0 ignored", 0.0, 1.0},
        {"negative ignored", -2.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        const double r = c.result;
        // Registering under key 0 again replaces the callback of the previous row, whose captured
        // counter no longer exists.
        planner->registCallBack(0, [&calls, r](const Vector10&, const Vector10&, const Vector10&, const Vector10&) {
            ++calls;
            return r;
        });
        // Restarts the difference count, so each row begins with a point that has no predecessor
        // and hence no callback.
        planner->diffCount = 0;
        // The lead runs at its planned speed, so the point's ratio is the
        // check's ratio.
        v::mbl::Vector10 slow;
        for (int j = 0; j < 6; ++j) slow[j] = 5.0;
        slow[lead] = kRef;
        EXPECT_EQ(predict(slow), 1.0);  // first difference: no callback yet
        EXPECT_EQ(calls, 0);
        // The second point has a predecessor, so the callback runs and its result caps the ratio.
        // Only a positive result counts; zero and negative values leave the ratio at one.
        EXPECT_NEAR(predict(slow), c.expected, 1e-12);
        EXPECT_EQ(calls, 1);
    }
}

TEST_F(JointPointPrediction, PassWithoutAValidPointOrWithAWideStrideLiftsTheLimitToOne) {
    v::tpl::StateNew states[v::tpl::kLookAheadSlots];
    struct Case {
        const char* name;
        int count;
        int iterCount;
        bool firstCycle;
        bool valid;
    } cases[] = {
        {"no point", 0, 5, false, true},
        {"last point not valid", 30, 5, false, false},
        {"one sample over thirty points", 30, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        planner->setLookAheadIterCount(c.iterCount);
        for (int k = 0; k < v::tpl::kLookAheadSlots; ++k) {
            states[k] = v::tpl::StateNew();
            for (int j = 0; j < 6; ++j) states[k].v[j] = 400.0;  // far over every limit
            planner->lookAheadResult.states[k] = &states[k];
            // The row without a point still has its slots marked valid, so it is the count alone
            // that must end the pass.
            planner->lookAheadResult.valid[k] = c.valid ? 1 : 0;
        }
        planner->lookAheadResult.count = c.count;
        planner->firstCycle = c.firstCycle;
        planner->transitionDone = false;
        // Starts below one, so the expected value can only come from the pass lifting it.
        planner->veloScaleInput.lookAheadScale = 0.4;
        planner->adjustSpeedBasePredictResult();
        // Every state is far above the limits; had one of them been evaluated, the ratio would be
        // below one.
        EXPECT_EQ(planner->veloScaleInput.lookAheadScale, 1.0);
    }
    for (int k = 0; k < v::tpl::kLookAheadSlots; ++k) planner->lookAheadResult.states[k] = nullptr;
    planner->lookAheadResult.count = 0;
}

TEST_F(JointPointPrediction, HorizonScanVisitsTheStrideTheBoundaryAndTheEnd) {
    // Each point carries its index in joint 1; the callback sees every
    // evaluated point from the second on.
    v::tpl::StateNew states[v::tpl::kLookAheadSlots];
    std::vector<int> seen;
    seen.reserve(64);
    // Returns zero, which the prediction ignores as a cap, so the callback records the visited
    // points without changing the ratio.
    planner->registCallBack(0, [&seen](const Vector10& q, const Vector10&, const Vector10&, const Vector10&) {
        seen.push_back(static_cast<int>(std::lround(q[0])));
        return 0.0;
    });
    struct Case {
        const char* name;
        // Index of the first look-ahead point that belongs to the next segment; 30 lies outside
        // the slots 0 to 29.
        int boundary;
        bool posture;
        // Points the callback sees. The first point of a pass is missing here because it has no
        // difference yet.
        std::vector<int> afterFirst;
        // The point evaluated first. It is checked only in the row where the callback sees
        // nothing, through the joints of the last prediction.
        int first;
    } cases[] = {
        {"boundary at 0", 0, false, {6, 12, 18, 29}, 0},
        {"boundary at 10", 10, false, {10, 16, 22, 29}, 6},
        {"no boundary in the window", 30, false, {12, 18, 29}, 6},
        {"posture option: the end only", 0, true, {}, 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int k = 0; k < v::tpl::kLookAheadSlots; ++k) {
            states[k] = v::tpl::StateNew();
            states[k].q[0] = k;
            states[k].v[0] = 1.0;
            planner->lookAheadResult.states[k] = &states[k];
            planner->lookAheadResult.valid[k] = 1;
        }
        planner->lookAheadResult.count = v::tpl::kLookAheadSlots;
        planner->lookAheadResult.nextSegmentStart = c.boundary;
        planner->setPostureOption(c.posture);
        planner->firstCycle = true;
        // Clearing the count and the stored speed makes the rows independent, since both carry
        // over from one prediction to the next.
        planner->diffCount = 0;
        planner->prevPredJointVelo = Vector6();
        seen.clear();
        planner->adjustSpeedBasePredictResult();
        EXPECT_EQ(seen, c.afterFirst);
        // The pass leaves the count at zero again, so the next pass also starts without a
        // callback.
        EXPECT_EQ(planner->diffCount, 0);
        // The finite-difference base is the end of the horizon only.
        EXPECT_EQ(planner->prevPredJointVelo[0], 1.0);
        if (c.afterFirst.empty()) {
            EXPECT_EQ(planner->predictJoint[0], c.first);
        }
    }
    for (int k = 0; k < v::tpl::kLookAheadSlots; ++k) planner->lookAheadResult.states[k] = nullptr;
    planner->lookAheadResult.count = 0;
}

TEST_F(JointPointPrediction, VeryLowRatioIsRaisedToTheFloor) {
    v::tpl::StateNew last;
    // Against a usable 160 deg/s this speed asks for a factor of about 1.6e-5, so the floor has to
    // take over.
    for (int j = 0; j < 6; ++j) last.v[j] = 1e7;
    // Only the last of the thirty points is filled, so the result rests on the end of the horizon.
    planner->lookAheadResult.states[29] = &last;
    planner->lookAheadResult.valid[29] = 1;
    planner->lookAheadResult.count = 30;
    planner->firstCycle = false;
    planner->transitionDone = false;
    planner->veloScaleInput.lookAheadScale = 1.0;
    planner->adjustSpeedBasePredictResult();
    EXPECT_EQ(planner->veloScaleInput.lookAheadScale, TrajectoryPlanner::kMinSpeedRatio);
    planner->lookAheadResult.states[29] = nullptr;
    planner->lookAheadResult.count = 0;
}

// ---- online speed change ----

TEST_F(ProtectStopRatio, SpeedChangeOfARunningLineReplansUnlessPausedOrOutOfRange) {
    struct Case {
        const char* name;
        int cmd;
        // The command is in m/s but the plan stores mm/s, so an accepted 0.25 has to appear as
        // 250.
        double speed;  // m/s
        double vmax;   // mm/s afterwards
        int cmdAfter;
    } cases[] = {
        {"running line", v::tpl::CMD_RUN, 0.25, 250.0, v::tpl::CMD_REPLAN},
        {"paused line keeps its pause", v::tpl::CMD_PAUSE, 0.25, 250.0, v::tpl::CMD_PAUSE},
        {"stopping line keeps its stop", v::tpl::CMD_STOP, 0.1, 100.0, v::tpl::CMD_STOP},
        {"too fast: refused", v::tpl::CMD_RUN, 5.0, 200.0, v::tpl::CMD_RUN},
        {"zero: refused", v::tpl::CMD_RUN, 0.0, 200.0, v::tpl::CMD_RUN},
    };
    const double offset[3] = {100.0, 50.0, -30.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's position in the table gives each package its own id, starting at 1.
        auto pkg = linePackage(1 + static_cast<int>(&c - cases), offset);
        fillMotion(pkg->motion_params, 200.0, 1000.0, 20000.0);
        start(*pkg);
        planner->cmdInput.cmd = c.cmd;
        // An accepted change replans the line at a new speed, for which the old look-ahead ratio
        // no longer holds; the marker 0.5 shows that it is set back to one.
        planner->veloScaleInput.lookAheadScale = 0.5;
        planner->changeTrajVelo(c.speed);
        EXPECT_EQ(planner->motionInput.input[0].vmax, c.vmax);
        EXPECT_EQ(planner->cmdInput.cmd, c.cmdAfter);
        // Every line starts at 200 mm/s, so a row that expects another value is one whose change
        // was accepted.
        if (c.vmax != 200.0) {
            EXPECT_EQ(planner->veloScaleInput.lookAheadScale, 1.0);
        }
    }
}

// ---- speed resume ----

TEST_F(ProtectStopRatio, ResumeRaisesTheRatioByTheSmallestHeadroom) {
    const double offset[3] = {100.0, 50.0, -30.0};
    auto pkg = linePackage(1, offset);
    start(*pkg);
    ASSERT_NE(planner->curTraj, nullptr);
    ASSERT_EQ(planner->curTraj->getCurLeadAxis(), 0u);
    const double vmax = planner->motionInput.input[0].vmax;
    double coeff = 1.0;
    // Relates the lead axis to the path; the expected ratio below is divided by it.
    planner->curTraj->getLeadAxisPosCoeff(&coeff);
    struct Case {
        const char* name;
        double jointLimit;     // deg/s, all joints
        double jointSpeed;     // deg/s, joint 1 of the last prediction
        double tcpLimit;       // mm/s
        double commanded;      // mm/s, TCP speed commanded this cycle
        // Factor by which the last predicted speed may grow until the first limit is met: a joint
        // at 80 of 160 deg/s allows 2, a TCP at 10 of 150 mm/s allows 15.
        double headroom;       // expected factor (0: no resume)
    } cases[] = {
        {"joint: (180 - 20) / 80", 180.0, 80.0, 1000.0, 0.0, 2.0},
        {"TCP limit 150 used whole", 180.0, 0.0, 150.0, 0.0, 150.0 / 10.0},
        {"TCP limit 151 used at 79 %", 180.0, 0.0, 151.0, 0.0, 151.0 * 0.79 / 10.0},
        {"already faster than the applied ratio", 180.0, 80.0, 1000.0, 0.6 * 250.0 + 1.0, 0.0},
    };
    v::tpl::StateNew last;
    last.interp_type = 1;
    last.v[0] = 6.0;
    last.v[1] = -8.0;  // 10 mm/s
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All joints start the row at rest, so the joint set just after this loop is the only one
        // with a speed to limit.
        for (int j = 0; j < 6; ++j) {
            planner->jointLimit.maxVel[j] = c.jointLimit;
            planner->predictJoint[j] = kStartJoints[j];
            planner->predictJointVelo[j] = 0.0;
        }
        planner->predictJointVelo[0] = c.jointSpeed;
        planner->cartLimit.maxLinVel = c.tcpLimit;
        // The fallback result: in the last row the commanded 151 mm/s exceed 0.6 × 250 = 150, so
        // nothing is raised and 0.6 comes back.
        planner->veloScaleInput.targetScale = 0.6;
        planner->execResult.tcp_vel = Vector6();
        planner->execResult.tcp_vel[0] = c.commanded;
        // The headroom applies to the predicted 10 mm/s and is then expressed as a share of the
        // programmed speed. With vmax 250 and a coefficient of one, a headroom of 2 gives 2 × 10 /
        // 250 = 0.08.
        const double expected = c.headroom > 0.0 ? c.headroom * 10.0 / vmax / coeff : 0.6;
        EXPECT_NEAR(planner->veloScaleResume(last, planner->predictJoint, false), expected, 1e-9);
    }
}

// ---- whole moves, cycle by cycle ----

class SpeedScaleCycle : public PlannerFixture {
protected:
    // What one cycle leaves behind. The ratios are copied because the planner overwrites them in
    // the next cycle.
    struct Record {
        int execState = 0;
        TrajPlanResult point;
        double lookAheadScale = 1.0;
        double limitScale = 1.0;
        double appliedScale = 1.0;
        double horizonSpeed = 0.0;  // mm/s, linear speed of the last look-ahead state
    };

    // Runs one planner cycle the way a caller would: all inputs are set anew before excute(), and
    // everything recorded is read after it. A test changes the conditions of the next cycle by
    // changing the members limits, stop or userScale.
    Record cycle() {
        planner->setCurTrajLimit(limits);
        v::tpl::VeloScaleInputParams scale;
        scale.userScale = userScale;
        planner->setCurTrajVeloScale(scale);
        planner->setCurTrajProtectedStopParams(stop);
        planner->setCurTrajCmd(v::tpl::CmdInputParams());
        planner->excute();
        Record r;
        r.execState = planner->getCurTrajExecState();
        planner->getCurTrajExecResult(&r.point);
        r.lookAheadScale = planner->veloScaleInput.lookAheadScale;
        r.limitScale = planner->veloScaleInput.limitScale;
        r.appliedScale = planner->veloScaleInput.appliedScale;
        const v::tpl::LookAheadResults& la = planner->lookAheadResult;
        // Without a look-ahead point the recorded horizon speed stays zero.
        if (la.count >= 1 && la.states[la.count - 1]) {
            const v::mbl::Vector10& v = la.states[la.count - 1]->v;
            r.horizonSpeed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        }
        return r;
    }

    // Runs until the move finishes or fails, or the cycle bound is hit, so callers must check the
    // state of the last record. With switchAt the stop parameters are exchanged before that cycle,
    // which already runs with the new ones; the default of -1 never matches.
    std::vector<Record> runToEnd(int switchAt = -1, const v::tpl::ProtectedStopInputParams* after = nullptr) {
        std::vector<Record> out;
        out.reserve(kMaxCycles);
        for (int i = 0; i < kMaxCycles; ++i) {
            if (i == switchAt && after) stop = *after;
            out.push_back(cycle());
            if (out.back().execState == EXEC_FINISHED || out.back().execState == EXEC_ERROR) break;
        }
        return out;
    }

    // Largest joint speed of a run by differencing its set-points (deg/s).
    static double maxJointSpeed(const std::vector<Record>& rec, int joint) {
        double m = 0.0;
        // Starts at the second record because each speed needs a predecessor; a run of one record
        // gives zero.
        for (size_t i = 1; i < rec.size(); ++i)
            m = std::max(m, std::fabs(rec[i].point.joint_pos[joint] - rec[i - 1].point.joint_pos[joint]) / kCycle);
        return m;
    }

    // Largest distance (mm) of the flange (from the set-point's joints) from
    // the programmed line.
    double maxOffLine(const std::vector<Record>& rec, const Vector6& a, const Vector6& b) const {
        double m = 0.0;
        for (const Record& r : rec) {
            double q[6];
            for (int j = 0; j < 6; ++j) q[j] = r.point.joint_pos[j];
            const Vector6 p = chainFlangePose(chain, q);
            double d[3], w[3];
            for (int c = 0; c < 3; ++c) {
                d[c] = b[c] - a[c];
                w[c] = p[c] - a[c];
            }
            // The cross product of line and offset, divided by the line's length, is the
            // perpendicular distance. It measures against the endless line, so overshooting the
            // target goes unnoticed here and callers check the end point separately. Both points
            // must differ, or the length is zero.
            const double cx = d[1] * w[2] - d[2] * w[1], cy = d[2] * w[0] - d[0] * w[2], cz = d[0] * w[1] - d[1] * w[0];
            const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            m = std::max(m, std::sqrt(cx * cx + cy * cy + cz * cz) / len);
        }
        return m;
    }

    Vector6 endFlange(const std::vector<Record>& rec) const {
        double q[6];
        for (int j = 0; j < 6; ++j) q[j] = rec.back().point.joint_pos[j];
        return chainFlangePose(chain, q);
    }

    TrajPlanLimit limits = roomyLimits();
    v::tpl::ProtectedStopInputParams stop;
    double userScale = 1.0;
};

TEST_F(SpeedScaleCycle, LineIsSlowedSoEveryJointStaysWithinItsSpeedLimit) {
    const double offset[3] = {200.0, 100.0, -60.0};
    auto pkg = linePackage(1, offset);
    fillMotion(pkg->motion_params, 400.0, 2000.0, 40000.0);

    // Free run: find the fastest joint of this line.
    start(*pkg);
    const auto free = runToEnd();
    ASSERT_EQ(free.back().execState, EXEC_FINISHED);
    int fastest = 0;
    double vFree = 0.0;
    for (int j = 0; j < 6; ++j) {
        const double m = maxJointSpeed(free, j);
        if (m > vFree) {
            vFree = m;
            fastest = j;
        }
    }
    // Makes sure the line really drives a joint; otherwise the reduced limit would prove nothing.
    ASSERT_GT(vFree, 20.0);

    // A joint speed limit well below that: the look-ahead must slow the line.
    const double limit = 0.6 * vFree;
    for (int j = 0; j < 6; ++j) limits.jointLimit.jointSpeedLimit[j] = limit;
    // Sets the fixture up afresh for the second run. The lowered limits are a member of the test
    // itself and survive this, and cycle() passes them on.
    SetUp();
    start(*pkg);
    const auto rec = runToEnd();
    ASSERT_EQ(rec.back().execState, EXEC_FINISHED);
    for (int j = 0; j < 6; ++j) EXPECT_LE(maxJointSpeed(rec, j), limit) << "joint " << j;
    double lowest = 1.0;
    // The smallest ratio proves that the look-ahead did the slowing, while the check below keeps
    // it above a full standstill.
    for (const Record& r : rec) lowest = std::min(lowest, r.lookAheadScale);
    EXPECT_LT(lowest, 1.0);
    EXPECT_GE(lowest, 0.001);
    EXPECT_GT(rec.size(), free.size()) << "fastest joint " << fastest;

    // Column 0 of the path points holds the start and column 1 the target. No tool is set, so the
    // flange itself must follow this line.
    Vector6 a, b;
    for (int c = 0; c < 3; ++c) {
        a[c] = pkg->path_params.points[c][0];
        b[c] = pkg->path_params.points[c][1];
    }
    EXPECT_LT(maxOffLine(rec, a, b), 1e-3);
    const Vector6 end = endFlange(rec);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(end[c], b[c], 1e-3) << c;
}

TEST_F(SpeedScaleCycle, ProtectiveStopSlowsTheLineThenTheSpeedResumesAndTheMoveEndsOnItsTarget) {
    const double offset[3] = {0.0, -500.0, -100.0};
    auto pkg = linePackage(1, offset);
    const double vmax = 250.0;
    fillMotion(pkg->motion_params, vmax, 1000.0, 20000.0);
    // The budget becomes 0.3 - 0.04 = 0.26 s. From 250 mm/s a stop takes 250 / 1000 + 1000 / 20000
    // = 0.30 s, so the line has to slow to about 210 mm/s, a ratio near 0.84.
    stop.stopTimeLimit = 0.3;
    stop.stopDistanceLimit = 500.0;
    stop.stopJerk = 20000.0;
    stop.stopDecel = 1000.0;
    for (int j = 0; j < 6; ++j) {
        stop.jointStopJerk[j] = 5000.0;
        stop.jointStopDecel[j] = 500.0;
    }
    const double Tb = stop.stopTimeLimit - 10 * kCycle;
    const double Db = stop.stopDistanceLimit - 5.0;
    // The programmed speed could not stop in time.
    double dFull = 0.0;
    ASSERT_GT(simulatedStop(vmax, stop.stopDecel, stop.stopJerk, dFull), Tb);

    v::tpl::ProtectedStopInputParams lifted = stop;
    // Two seconds are far more than the 0.30 s needed at full speed, so the limit no longer
    // applies.
    lifted.stopTimeLimit = 2.0;
    // 300 cycles are 1.2 s, while the line is about 510 mm long; enough of it is left to speed up
    // and cruise.
    const int liftAt = 300;
    start(*pkg);
    const auto rec = runToEnd(liftAt, &lifted);
    ASSERT_EQ(rec.back().execState, EXEC_FINISHED) << std::hex << planner->getErrorID();
    // Guarantees the records indexed below and leaves at least 200 cycles for the recovery.
    ASSERT_GT(rec.size(), static_cast<size_t>(liftAt + 200));

    // Once settled under the limit, the speed at the end of the horizon
    // stops within the budgets (independent stop simulation).
    int checked = 0;
    for (int i = 150; i < liftAt; ++i) {
        double d = 0.0;
        const double T = simulatedStop(rec[i].horizonSpeed, stop.stopDecel, stop.stopJerk, d);
        // One per cent is allowed on the time, 262.6 ms instead of 260, since the ratio settles on
        // the budget itself.
        EXPECT_LE(T, Tb * 1.01) << "cycle " << i << " speed " << rec[i].horizonSpeed;
        EXPECT_LE(d, Db) << "cycle " << i;
        ++checked;
    }
    EXPECT_EQ(checked, liftAt - 150);
    // Shows that the limit was really in force right before the lift.
    EXPECT_LT(rec[liftAt - 1].appliedScale, 0.95);
    // After the lift the user's ratio comes back and the line cruises at its
    // programmed speed again.
    double resumed = 0.0, fastest = 0.0;
    for (size_t i = liftAt; i < rec.size(); ++i) {
        resumed = std::max(resumed, rec[i].appliedScale);
        if (i > 0) {
            Vector6 p0, p1;
            double q0[6], q1[6];
            for (int j = 0; j < 6; ++j) {
                q0[j] = rec[i - 1].point.joint_pos[j];
                q1[j] = rec[i].point.joint_pos[j];
            }
            p0 = chainFlangePose(chain, q0);
            p1 = chainFlangePose(chain, q1);
            // Straight distance between two successive flange positions, taken as speed over one
            // cycle.
            const double s = std::sqrt((p1[0] - p0[0]) * (p1[0] - p0[0]) + (p1[1] - p0[1]) * (p1[1] - p0[1]) +
                                       (p1[2] - p0[2]) * (p1[2] - p0[2])) /
                             kCycle;
            fastest = std::max(fastest, s);
        }
    }
    EXPECT_NEAR(resumed, 1.0, 1e-9);
    // The recovery has to reach the programmed speed within one per cent, and the next check
    // forbids exceeding it.
    EXPECT_GT(fastest, 0.99 * vmax);
    EXPECT_LE(fastest, vmax * (1.0 + 1e-6));

    Vector6 a, b;
    for (int c = 0; c < 3; ++c) {
        a[c] = pkg->path_params.points[c][0];
        b[c] = pkg->path_params.points[c][1];
    }
    EXPECT_LT(maxOffLine(rec, a, b), 1e-3);
    const Vector6 end = endFlange(rec);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(end[c], b[c], 1e-3) << c;
}

TEST_F(SpeedScaleCycle, PredictionAndProtectiveScalingAllocateNothingInTheCycle) {
    const double offset[3] = {200.0, 100.0, -60.0};
    auto pkg = linePackage(1, offset);
    // Low enough that the joint prediction has to intervene, while the short stop time below does
    // the same for the protective limit.
    for (int j = 0; j < 6; ++j) limits.jointLimit.jointSpeedLimit[j] = 25.0;
    stop.stopTimeLimit = 0.2;
    stop.stopDistanceLimit = 500.0;
    stop.stopJerk = 20000.0;
    stop.stopDecel = 1000.0;
    for (int j = 0; j < 6; ++j) {
        stop.jointStopJerk[j] = 5000.0;
        stop.jointStopDecel[j] = 500.0;
    }
    int calls = 0;
    planner->registCallBack(0, [&calls](const Vector10&, const Vector10&, const Vector10&, const Vector10&) {
        ++calls;
        return 0.0;
    });
    planner->torqueLookAhead = true;
    planner->powerLookAhead = true;
    start(*pkg);
    // The first cycles run outside the counting scope, so one-time work at the start of the move
    // is not counted.
    for (int i = 0; i < 3; ++i) cycle();
    int replans = 0;
    {
        brix::test::ThreadAllocScope scope;
        // Ends early if the move does, so that only cycles of an active move are counted.
        for (int i = 0; i < 400 && planner->trajActive; ++i) {
            cycle();
            replans += planner->veloScaleReplan;
        }
        // Compared while the scope is still open, so the count covers exactly the cycles above.
        EXPECT_EQ(scope.count(), 0u);
    }
    // Without a replan and a callback the code of interest would not have run, and a count of zero
    // would say nothing.
    EXPECT_GT(replans, 0);
    EXPECT_GT(calls, 0);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
