// The planner limits built from the robot model's live safety limits, and
// the speed-scale callback of the main planner.
#include <gtest/gtest.h>

#include <cmath>

#include "MoveControlFixture.h"
#include "kdl/ChainBuilder.h"

namespace {

using namespace mctest;

// Each test writes limits into the fixture's model and then builds, since the planner limits are
// read from the model at the moment of the call.
class TrajPlanLimitTest : public MoveControlFixture {
protected:
    // Runs the controller's conversion on a fresh result, so nothing carries over between calls;
    // set the model values before calling it.
    v::rtl::TrajPlanLimit build() {
        v::rtl::TrajPlanLimit l;
        control->parseTrajPlanLimit(l);
        return l;
    }
};

TEST_F(TrajPlanLimitTest, TcpAndElbowSpeedByModeAndTolerance) {
    struct Case {
        const char* name;
        // 0 is the manual mode, where the reduced limit caps the result; the rows with 1 and 2 run
        // uncapped unless reduce is set.
        int mode;
        bool reduce;
        // Limits and tolerances in m/s, as the model holds them; the expected figures below are in
        // mm/s.
        double tcp, tcpTol, elbow, elbowTol, reduced, reducedTol;
        double tcpMm, elbowMm;
    };
    // The kept speed is the larger of limit - tolerance and tolerance, so a wide tolerance cannot
    // push it towards zero: 1.0 - 0.6 = 0.4 is below 0.6, giving 600 mm/s. Manual or reduce mode
    // then takes the smaller of that and the reduced figure: min(1400, 250 - 25) = 225, while an
    // own limit of 200 - 50 = 150 stays.
    const Case cases[] = {
        // limit - tolerance
        {"auto", 1, false, 1.5, 0.1, 2.0, 0.2, 0.25, 0.025, 1400.0, 1800.0},
        // the tolerance is more than half the limit: the tolerance itself
        {"auto, tolerance above half the limit", 2, false, 1.0, 0.6, 0.5, 0.3, 0.25, 0.025, 600.0, 300.0},
        // at most reduce limit - its tolerance
        {"manual", 0, false, 1.5, 0.1, 2.0, 0.2, 0.25, 0.025, 225.0, 225.0},
        {"auto in reduce mode", 1, true, 1.5, 0.1, 2.0, 0.2, 0.3, 0.05, 250.0, 250.0},
        {"manual, own limits lower", 0, false, 0.2, 0.05, 0.1, 0.02, 0.25, 0.025, 150.0, 80.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Mode and reduce input are static state outside the fixture's model, so every row sets
        // both; otherwise a row would inherit them from the one before.
        rc::control::GlobalValue::s_data_robot.operationMode = c.mode;
        rc::control::GlobalValue::s_data_robot.reduceModeInput = c.reduce;
        model.tcpSpeedLimit = c.tcp;
        model.tcpSpeedTolerance = c.tcpTol;
        model.elbowSpeedLimit = c.elbow;
        model.elbowSpeedTolerance = c.elbowTol;
        model.manualTcpSpeedLimit = c.reduced;
        model.manualTcpSpeedTolerance = c.reducedTol;
        const v::rtl::TrajPlanLimit l = build();
        EXPECT_NEAR(c.tcpMm, l.tcpSpeedLimit, 1e-9);
        EXPECT_NEAR(c.elbowMm, l.elbowSpeedLimit, 1e-9);
    }
}

TEST_F(TrajPlanLimitTest, AccelerationPostureJointsAndPower) {
    model.tcpAccLimit = 4.0;
    model.motionPara.posture_velo_factor2 = 0.25;
    model.powerLimit = 321.0;
    // Different figures per joint reveal a swapped or shifted index, which equal limits would
    // hide.
    for (int j = 0; j < 6; ++j) {
        model.jointSpeedLimit[j] = 2.0 + j;
        model.jointSpeedTolerance[j] = 0.5;
        model.jointAccLimit[j] = 10.0 * (j + 1);
        model.jointTorqueLimit[j] = 100.0 + j;
    }
    model.jointSpeedTolerance[5] = 5.0;  // tolerance above the margin: the tolerance itself
    const v::rtl::TrajPlanLimit l = build();
    // 4.0 m/s^2 becomes 4000 mm/s^2; the posture limits expected below equal the factor 0.25 times
    // this.
    EXPECT_DOUBLE_EQ(4000.0, l.tcpAccLimit);
    for (double p : l.postureLimits) EXPECT_DOUBLE_EQ(1000.0, p);
    // Stops before the last joint, whose tolerance was raised above. Joint index 0 keeps 2.0 - 0.5
    // = 1.5 rad/s, about 85.9 deg/s.
    for (int j = 0; j < 5; ++j) {
        EXPECT_NEAR((1.5 + j) * v::mbl::rad2deg, l.jointLimit.jointSpeedLimit[j], 1e-9) << j;
        EXPECT_NEAR(10.0 * (j + 1) * v::mbl::rad2deg, l.jointLimit.jointAccLimit[j], 1e-9) << j;
        EXPECT_EQ(100.0 + j, l.jointLimit.jointTorqueLimit[j]) << j;  // N m, unconverted
    }
    // 7.0 - 5.0 leaves 2.0 rad/s, less than the tolerance of 5.0, so 5.0 is kept.
    EXPECT_NEAR(5.0 * v::mbl::rad2deg, l.jointLimit.jointSpeedLimit[5], 1e-9);
    // The limit array has room for ten joints; the entries beyond the arm's six must read zero.
    for (int j = 6; j < 10; ++j) EXPECT_EQ(0.0, l.jointLimit.jointSpeedLimit[j]) << j;
    EXPECT_EQ(321.0, l.powerLimit);
    for (double r : l.reserved0) EXPECT_EQ(0.0, r);
}

TEST_F(TrajPlanLimitTest, SafetyToolFramesOnlyWhenEnabled) {
    model.safetyToolOffset[0] = {0.01, 0.02, 0.03, 0.1, 0.2, 0.3};
    // Nonzero although disabled, so the zeros expected for this frame can only come from its valid
    // flag.
    model.safetyToolOffset[1] = {1, 1, 1, 1, 1, 1};
    model.safetyToolOffset[2] = {-0.5, 0, 0, 0, 0, -v::mbl::PI};
    model.safetyToolOffsetValid = {true, false, true};
    const v::rtl::TrajPlanLimit l = build();
    // Positions go from m to mm and angles from rad to deg; -PI must stay -180 and not wrap to
    // +180.
    const double expected[4][6] = {
        {10, 20, 30, 0.1 * v::mbl::rad2deg, 0.2 * v::mbl::rad2deg, 0.3 * v::mbl::rad2deg},
        {0, 0, 0, 0, 0, 0},  // disabled
        {-500, 0, 0, 0, 0, -180},
        {0, 0, 0, 0, 0, 0},  // the fourth is never filled
    };
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 6; ++c) EXPECT_NEAR(expected[k][c], l.safetyToolFrames[k][c], 1e-9) << k << "," << c;
}

// With no external axis scheme configured, the real axes and the first three virtual entries get
// 250 for speed and 1000 for acceleration.
TEST_F(TrajPlanLimitTest, ExternalAxesWithoutSchemesKeepTheDefaults) {
    const v::rtl::TrajPlanLimit l = build();
    for (int s = 0; s < 3; ++s) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(250.0, l.eaxisLimit[s].speed[k]);
            EXPECT_EQ(1000.0, l.eaxisLimit[s].acc[k]);
            EXPECT_EQ(250.0, l.virtualEAxisLimit[s].speed[k]);
            EXPECT_EQ(1000.0, l.virtualEAxisLimit[s].acc[k]);
        }
    }
    // The virtual array is longer than the real one; its remaining six entries have no default and
    // stay zero.
    for (int s = 3; s < 9; ++s) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(0.0, l.virtualEAxisLimit[s].speed[k]);
            EXPECT_EQ(0.0, l.virtualEAxisLimit[s].acc[k]);
        }
    }
}

TEST_F(TrajPlanLimitTest, SpeedScaleCallbackIsOneUnlessOptimisedTrackingLimitsIt) {
    v::mbl::Vector10 q, unused, c, d;
    // The start joints are in degrees, the callback takes radians.
    for (int j = 0; j < 6; ++j) q[j] = plannertest::kStartJoints[j] / v::mbl::rad2deg;
    // On the heavy arm further down this same product slows the motion, so the 1.0 expected here
    // comes from the switch or the low inertia, not from a small product.
    c[0] = 2000.0;
    d[0] = 2000.0;  // product 4e6 on joint 1
    model.motionPara.optimum_track = false;
    EXPECT_EQ(1.0, control->trajVeloScaleFunction(q, unused, c, d));
    // The test arm carries no link masses: no joint reaches the inertia
    // threshold, so even a large product leaves the speed alone.
    model.motionPara.optimum_track = true;
    EXPECT_EQ(1.0, control->trajVeloScaleFunction(q, unused, c, d));
    // The callback is what the main planner calls under key 0.
    auto cb = control->traj_planner->getCallBack(0);
    ASSERT_TRUE(static_cast<bool>(cb));
    EXPECT_EQ(1.0, cb(q, unused, c, d));
}

// The test arm's geometry with a rotational inertia of 20 kg m^2 about
// every axis of every link (and no mass): every diagonal entry of the
// inertia matrix is then at least 20, above the threshold of 10.
v::kdl::Chain heavyArm() {
    const double h = v::mbl::PI / 2;
    v::kdl::DHTable6 dh{0, 0, 0.1625, 0, 0, -h, 0.1333, -h, 0.425, 0, 0, 0,
                        0.3922, 0, 0, -h, 0, h, 0.0997, 0, 0, -h, 0.0996, 0};
    v::kdl::LinkDyParam links[6];
    v::kdl::JointDyParam joints[6];
    for (int i = 0; i < 6; ++i) {
        // Zeroed first, so the tensor is the only nonzero link parameter. Without mass, each link
        // a joint carries adds 20 to its diagonal entry: 20 for joint 6, 6 x 20 = 120 for joint 1.
        links[i] = v::kdl::LinkDyParam::Zero();
        joints[i] = v::kdl::JointDyParam::Zero();
        links[i].tensor = v::mbl::Matrix3::Identity() * 20.0;
    }
    v::mbl::Vector6 upper, lower;
    for (int i = 0; i < 6; ++i) {
        upper[i] = 2 * v::mbl::PI;
        lower[i] = -2 * v::mbl::PI;
    }
    return v::kdl::TNV(dh, dh, links, joints, upper, lower, v::mbl::Vector6(), v::mbl::Vector6());
}

TEST_F(TrajPlanLimitTest, SpeedScaleCallbackSlowsJointsWhoseProductIsTooLarge) {
    // The model keeps a pointer to this chain and the controller one to the model, so they are
    // declared in this order and destroyed in reverse.
    v::kdl::Chain heavy = heavyArm();
    rc::control::RobotModel heavyModel;
    heavyModel.chain = &heavy;
    heavyModel.motionPara.optimum_track = true;
    rc::control::MoveControl6New c(&heavyModel, &state, kFast, kSlow);
    struct Case {
        const char* name;
        double cd[4];  // |c_j| * |d_j| for joints 1 to 4, as c = product, d = 1
        double expected;
    };
    // The expected scale is (2e6 / product)^0.2 for the largest product among joints 1 to 3, and 1
    // up to the threshold. 4e6 gives 0.5^0.2, about 0.871; with 4e6 and 8e6 together only the
    // larger counts, giving 0.25^0.2, about 0.758, and not a product of both.
    const Case cases[] = {
        {"all at the threshold", {2e6, 2e6, 2e6, 0}, 1.0},
        {"joint 1 at twice the threshold", {4e6, 0, 0, 0}, std::pow(0.5, 0.2)},
        {"joint 3 at four times, joint 2 at twice", {0, 4e6, 8e6, 0}, std::pow(0.25, 0.2)},
        {"joint 4 is never examined", {0, 0, 0, 1e9}, 1.0},
        {"sign does not matter", {-4e6, 0, 0, 0}, std::pow(0.5, 0.2)},
    };
    v::mbl::Vector10 q, unused;
    for (int j = 0; j < 6; ++j) q[j] = plannertest::kStartJoints[j] / v::mbl::rad2deg;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // New vectors for each row, so no product is left over from the previous one.
        v::mbl::Vector10 cv, dv;
        for (int j = 0; j < 4; ++j) {
            cv[j] = k.cd[j];
            // The alternating sign makes c and d disagree on joints 2 and 4 as well; the magnitude
            // of the product is what counts.
            dv[j] = j % 2 == 0 ? 1.0 : -1.0;
        }
        EXPECT_NEAR(k.expected, c.trajVeloScaleFunction(q, unused, cv, dv), 1e-12);
    }
}

}  // namespace
