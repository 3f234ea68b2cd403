// The model set-up of the six-axis arm cycle: which DH deltas the chains
// get, compensation on the compensated chain only, the elbow chain without
// twist, the summed compensation parameters, what it publishes in the
// model, the identifiers' starting values and the combined tool load.
// Expected tables are the model's own tables added by hand.
#include <gtest/gtest.h>

#include "ArmCycleFixture.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"

namespace rc::control::cycletest {
namespace {

// Gives the six joints nonzero deltas in both the calibration and the elastic tables, with
// opposite signs, so a chain that took the wrong table, or no delta at all, misses the expected
// sums. Nothing is initialised here: each test calls initParam itself once its own inputs are in
// place.
class ModelSetUpTest : public ArmOnBusTest {
protected:
    void SetUp() override {
        ArmOnBusTest::SetUp();
        // The model's tables are filled from row 1, which belongs to the first joint; row 0 is
        // left alone. The chains count joints from 0, hence the k + 1 in the checks below.
        for (std::size_t k = 1; k <= 6; ++k) {
            for (std::size_t j = 0; j < 4; ++j) {
                // For joint 2, column 1 this gives a calibration delta of 0.0001 * 3 = 0.0003 and,
                // on the next line, an elastic delta of -0.0002 * 4 = -0.0008.
                model.dhCalibrationDelta[k][j] = 0.0001 * static_cast<double>(k + j);
                model.dhElasticDelta[k][j] = -0.0002 * static_cast<double>(k + 2 * j);
            }
            model.betaNominal[k] = 0.001 * static_cast<double>(k);
            model.betaCalibrationDelta[k] = 0.0003;
            model.betaElasticDelta[k] = -0.0004;
        }
    }
    void TearDown() override {
        // The flag is static and outlives the fixture, so a test that raised it must not leave it
        // up for the next one.
        GlobalValue::s_elastic_compensation_active = false;
        ArmOnBusTest::TearDown();
    }
};

TEST_F(ModelSetUpTest, ChainsTakeTheElasticDeltasOnlyWhenActiveAndAvailable) {
    struct Case {
        const char* name;
        bool active, valid;
        bool elastic;
    } const cases[] = {
        {"active and available", true, true, true},
        {"active, not available", true, false, false},
        {"available, not active", false, true, false},
        {"neither", false, false, false},
    };
    // The deltas are chosen while initParam runs, so both flags must be set before it, and each
    // case needs a set-up of its own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_elastic_compensation_active = c.active;
        model.elasticCompensationValid = c.valid;
        TestArm fresh{nullptr};
        fresh.setRobotModelAndRobotState(&model, &state);
        ASSERT_TRUE(fresh.initParam());
        // The arm owns the chains and the model holds plain pointers to them, so what the model
        // publishes is usable only while this arm lives; the next case's arm publishes its own.
        ASSERT_EQ(model.chain, fresh.chain.get());
        ASSERT_EQ(model.referenceChain, fresh.referenceChain.get());
        ASSERT_EQ(fresh.chain->getNrOfSegments(), 6u);
        // The elastic deltas replace the calibration deltas and are not added to them. Joint 1,
        // column 0 therefore expects nominal - 0.0002 with compensation in effect and nominal +
        // 0.0001 without, never nominal - 0.0001.
        const auto& dhDelta = c.elastic ? model.dhElasticDelta : model.dhCalibrationDelta;
        const auto& betaDelta = c.elastic ? model.betaElasticDelta : model.betaCalibrationDelta;
        // Both chains must carry the same geometry whichever table was chosen; only the compensate
        // flag checked after this loop may tell them apart.
        for (const v::kdl::Chain* chain : {fresh.chain.get(), fresh.referenceChain.get()}) {
            const v::kdl::Matrix74 dh = chain->getDH();
            // The second table has to stay purely nominal: a set-up that added the delta to it as
            // well would pass the check on the first table and fail here.
            const v::kdl::Matrix74 dh0 = chain->getDH_0();
            const v::kdl::Vector7 beta = chain->getBeta();
            for (int k = 0; k < 6; ++k) {
                const std::size_t row = static_cast<std::size_t>(k + 1);
                for (int j = 0; j < 4; ++j) {
                    const std::size_t col = static_cast<std::size_t>(j);
                    EXPECT_DOUBLE_EQ(dh(k, j), model.dhNominal[row][col] + dhDelta[row][col]);
                    EXPECT_DOUBLE_EQ(dh0(k, j), model.dhNominal[row][col]);
                }
                EXPECT_DOUBLE_EQ(beta[k], model.betaNominal[row] + betaDelta[row]);
            }
        }
        // The compensated chain follows the same condition as the choice of table, while the
        // reference chain stays uncompensated even when it was given the elastic deltas.
        EXPECT_EQ(fresh.chain->GetIsCompensate(), c.elastic);
        EXPECT_FALSE(fresh.referenceChain->GetIsCompensate());
    }
}

TEST_F(ModelSetUpTest, TheElbowChainHasThreeJointsAndNoTwist) {
    ASSERT_TRUE(arm.initParam());
    ASSERT_EQ(model.elbowChain, arm.elbowChain.get());
    EXPECT_EQ(arm.elbowChain->getNrOfSegments(), 3u);
    // The fixture's nominal and delta twists are nonzero for these joints, so exact zeros show
    // that the set-up drops the twist on this chain rather than finding none in the model.
    const v::kdl::Vector7 beta = arm.elbowChain->getBeta();
    const v::kdl::Vector7 beta0 = arm.elbowChain->getBeta0();
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(beta[k], 0.0);
        EXPECT_EQ(beta0[k], 0.0);
        // This chain still takes the corrected lengths. Elastic compensation is not switched on in
        // this test, so the calibration delta is the one expected: 0.0003 for joint 1, column 2.
        EXPECT_DOUBLE_EQ(arm.elbowChain->getDH()(k, 2),
                         model.dhNominal[static_cast<std::size_t>(k + 1)][2] +
                             model.dhCalibrationDelta[static_cast<std::size_t>(k + 1)][2]);
    }
}

TEST_F(ModelSetUpTest, BothChainsGetTheSumOfTheCompensationSets) {
    // One cell in each of two matrices is given a different value in the base set and in the delta
    // set. The values are binary fractions, so 0.5 + 0.25 = 0.75 and -1.0 + 0.125 = -0.875 are
    // exact and can be compared without a tolerance.
    model.compensation.NF(2, 3) = 0.5;
    model.compensationDelta.NF(2, 3) = 0.25;
    model.compensation.FL(6, 7) = -1.0;
    model.compensationDelta.FL(6, 7) = 0.125;
    ASSERT_TRUE(arm.initParam());
    for (const v::kdl::Chain* chain : {arm.chain.get(), arm.referenceChain.get()}) {
        EXPECT_EQ(chain->compensationPara().NF(2, 3), 0.75);
        EXPECT_EQ(chain->compensationPara().FL(6, 7), -0.875);
    }
}

TEST_F(ModelSetUpTest, DriveLoopFeedForwardScalesComeFromTheJointDocuments) {
    // Six different numbers, so two fields swapped on the way to the control parameters would
    // show. They must be written before initParam, which does the copying.
    model.jointFeedForward[2] = {0.9, 0.004, 0.8, 0.7, 0.6, 0.008};
    ASSERT_TRUE(arm.initParam());
    const v::busdevice::NCAxis::CtrlParam& ctrl = model.jointControl[2];
    EXPECT_EQ(ctrl.ffTorqueScale, 0.9);
    EXPECT_EQ(ctrl.ffTorqueDelay, 0.004);
    EXPECT_EQ(ctrl.ffCurrentInertiaScale, 0.8);
    EXPECT_EQ(ctrl.ffCurrentFricScale, 0.7);
    EXPECT_EQ(ctrl.ffCurrentScale, 0.6);
    EXPECT_EQ(ctrl.ffCurrentDelay, 0.008);
}

// Every per-joint value differs from joint to joint and from its neighbour
// setting, so that a value taken from the wrong joint or the wrong place
// shows.
TEST_F(ModelSetUpTest, OnlineIdentifiersStartFromTheModelsValues) {
    RobotMotionPara& para = model.motionPara;
    // Ten slots are filled although the arm has six joints. The surplus is deliberate: the
    // stiffness checks below expect slots 6 to 9 to be untouched, which would prove nothing if the
    // model held zeros there.
    for (std::size_t j = 0; j < 10; ++j) {
        const double k = static_cast<double>(j);
        v::busdevice::NCAxis::JointParam& joint = model.joints[j];
        joint.fc = 10.0 + k;
        joint.fv = 0.5 + 0.01 * k;
        joint.fvv = 0.001 * (k + 1);
        joint.fvvv = 1e-5 * (k + 1);
        joint.kt1 = 1e-5 * (k + 1);
        joint.kt2 = 1e-9 * (k + 2);
        joint.kv = 0.01 * (k + 3);
        para.joint_para.adaptive_fric_fc_limit[j] = {0.1 + 0.01 * k, 1.5 + 0.1 * k};
        para.joint_para.adaptive_fric_fv_limit[j] = {0.2 + 0.01 * k, 1.8 + 0.1 * k};
        para.joint_para.adaptive_fric_vel_iteration[j] = 0.3 + 0.01 * k;
        para.joint_para.adaptive_stiff_scale_limit[j] = {0.5 + 0.01 * k, 1.5 + 0.02 * k};
        para.joint_para.adaptive_stiff_scale_vel_limit[j] = 0.02 + 0.001 * k;
        para.joint_para.joint_adaptive_stiff_vel_limit[j] = 3.0 + k;
        para.joint_para.joint_adaptive_stiff_grav_tor_limit[j] = 0.6 + 0.1 * k;
        para.convergence_para.vel_lim_down[j] = 0.6 + 0.1 * k;
        para.convergence_para.vel_lim_up[j] = 21.0 + k;
        para.convergence_para.dscale[j] = 0.02 + 0.001 * k;
        para.convergence_para.scale_limit[j] = 1.1 + 0.01 * k;
        para.adaptive_kinematic_error_para.db[j] = -12.0 + k;
        para.adaptive_kinematic_error_para.Q[j] = 25.0 + k;
        para.adaptive_kinematic_error_para.compensate_limit[j] = 0.003 + 0.0001 * k;
        model.stiffnessParamsScale[j] = 1.1 + 0.01 * k;
        // (temperature, fc factor, fv factor, stored speed)
        model.frictionIdentTable[j] = {v::kdl::Vector4{30.5, 1.2 + 0.01 * k, 0.9 - 0.01 * k, 100.0 + k},
                                       v::kdl::Vector4{40.5 + k, 1.1 + 0.02 * k, 0.8 - 0.02 * k, 50.0 + k}};
        // A nonzero command for each joint, so a convergence monitor started at zero instead of at
        // the command is noticed.
        state.commandPosition[j] = 0.05 + 0.1 * k;
    }
    TestArm arm6{nullptr};
    arm6.setRobotModelAndRobotState(&model, &state);
    // The identifiers take their starting values during this call, so the tables and commands
    // above have to be complete by now.
    ASSERT_TRUE(arm6.initParam());

    v::rtl::AdaptiveFriction& friction = *arm6.adaptiveFriction;
    for (std::size_t j = 0; j < 6; ++j) {
        SCOPED_TRACE(j);
        const int i = static_cast<int>(j);
        const v::busdevice::NCAxis::JointParam& joint = model.joints[j];
        EXPECT_EQ(friction.getFc()[i], joint.fc);
        EXPECT_EQ(friction.getFv()[i], joint.fv);
        EXPECT_EQ(friction.getFvv()[i], joint.fvv);
        EXPECT_EQ(friction.getFvvv()[i], joint.fvvv);
        EXPECT_EQ(friction.getFcLimitLow()[i], para.joint_para.adaptive_fric_fc_limit[j][0]);
        EXPECT_EQ(friction.getFcLimitHigh()[i], para.joint_para.adaptive_fric_fc_limit[j][1]);
        EXPECT_EQ(friction.getFvLimitLow()[i], para.joint_para.adaptive_fric_fv_limit[j][0]);
        EXPECT_EQ(friction.getFvLimitHigh()[i], para.joint_para.adaptive_fric_fv_limit[j][1]);
        EXPECT_EQ(friction.getVelRatio()[i], para.joint_para.adaptive_fric_vel_iteration[j]);
        for (const v::kdl::Vector4& row : model.frictionIdentTable[j]) {
            // The temperature in the row selects the bin that must hold the other three values.
            // The two rows of a joint have to land in different bins: if they shared one, it could
            // not match both rows' factors.
            const v::rtl::AdaptiveFrictionParam& bin = friction.bin(i, friction.binIndex(row[0]));
            EXPECT_EQ(bin.fcFactor, row[1]);
            EXPECT_EQ(bin.fvFactor, row[2]);
            EXPECT_EQ(bin.storedVelocity, row[3]);
        }
    }

    for (std::size_t j = 0; j < 10; ++j) {
        SCOPED_TRACE(j);
        // Stiffness identifiers exist for ten slots but only the first six are given model values.
        // The others keep zero coefficients and limits and a neutral scale of 1.0, so slot 6 must
        // read 0 although the model holds 7e-5 as its kt1.
        const bool served = j < 6;
        const v::rtl::AdaptiveStiffness& stiffness = *arm6.adaptiveStiffness[j];
        const v::busdevice::NCAxis::JointParam& joint = model.joints[j];
        const v::mbl::Vector3 c = stiffness.getCoefficients();
        EXPECT_EQ(c[0], served ? joint.kt1 : 0.0);
        EXPECT_EQ(c[1], served ? joint.kt2 : 0.0);
        EXPECT_EQ(c[2], served ? joint.kv : 0.0);
        const v::rtl::AdaptiveStiffnessLimit& limit = stiffness.getAdaptiveStiffnessLimitParams();
        EXPECT_EQ(limit.scaleMin, served ? para.joint_para.adaptive_stiff_scale_limit[j][0] : 0.0);
        EXPECT_EQ(limit.scaleMax, served ? para.joint_para.adaptive_stiff_scale_limit[j][1] : 0.0);
        EXPECT_EQ(limit.scaleStepMax, served ? para.joint_para.adaptive_stiff_scale_vel_limit[j] : 0.0);
        EXPECT_EQ(limit.velLimit, served ? para.joint_para.joint_adaptive_stiff_vel_limit[j] : 0.0);
        EXPECT_EQ(limit.torqueChangeLimit, served ? para.joint_para.joint_adaptive_stiff_grav_tor_limit[j] : 0.0);
        // Starts at a value that neither a served nor an unserved slot may return, so the getter
        // has to write it.
        double scale = 0.0;
        stiffness.getParamsScale(scale);
        EXPECT_EQ(scale, served ? model.stiffnessParamsScale[j] : 1.0);
    }

    for (std::size_t j = 0; j < 6; ++j) {
        SCOPED_TRACE(j);
        const v::rtl::Convergence& monitor = *arm6.convergence[j];
        int steps = 0;
        double a = 0.0, b = 0.0;
        monitor.getmovejconfig(steps, a);
        EXPECT_EQ(steps, 20);
        EXPECT_EQ(a, 1e-6);
        monitor.getmovelconfig(steps, a);
        EXPECT_EQ(steps, 20);
        EXPECT_EQ(a, 1e-6);
        monitor.getlimitconfig(a, b);
        EXPECT_EQ(a, para.convergence_para.vel_lim_down[j]);
        EXPECT_EQ(b, para.convergence_para.vel_lim_up[j]);
        monitor.getcalscaleconfig(a, b);
        EXPECT_EQ(a, para.convergence_para.dscale[j]);
        EXPECT_EQ(b, para.convergence_para.scale_limit[j]);
        // The reference starts at 0, which no joint's command equals (the first is 0.05), so the
        // comparison depends on the monitor really reporting its start.
        double error = 1.0, offset = 1.0, reference = 0.0;
        bool converged = true;
        arm6.convergence[j]->getresult(error, offset, reference, converged);
        EXPECT_EQ(reference, state.commandPosition[j]) << "started at the joint's command";
        // A joint has ten kinematic error identifiers, and they share that joint's settings: the
        // expected values are indexed by the joint j and not by k. With j = 2, each of the ten
        // must report a gain of -10.
        for (std::size_t k = 0; k < 10; ++k) {
            SCOPED_TRACE(k);
            double gain = 0.0, quality = 0.0, limit = 0.0;
            arm6.adaptiveKinematicError[j][k]->getconfig(steps, gain, quality, limit);
            EXPECT_EQ(steps, 20);
            EXPECT_EQ(gain, para.adaptive_kinematic_error_para.db[j]);
            EXPECT_EQ(quality, para.adaptive_kinematic_error_para.Q[j]);
            EXPECT_EQ(limit, para.adaptive_kinematic_error_para.compensate_limit[j]);
        }
    }

    // No tool on the chain: the payload identifier starts without a load.
    double mass = 1.0;
    v::mbl::Vector3 centre;
    centre[0] = 1.0;
    // The call reports that there is no load and still overwrites its outputs: the mass and the
    // centre were preset to 1.0 and must come back as 0.
    EXPECT_FALSE(arm6.adaptiveMass->getresult(mass, centre));
    EXPECT_EQ(mass, 0.0);
    EXPECT_EQ(centre[0], 0.0);
}

TEST_F(ModelSetUpTest, ThePayloadIdentifierStartsFromTheDefaultToolsLoad) {
    std::shared_ptr<Workcell> workcell = FileSystem::getInstance()->getWorkcell();
    ASSERT_TRUE(workcell);
    // The workcell is shared by the whole process, so the selected tool is remembered here and put
    // back below.
    const std::string savedTool = workcell->getDeviceConfig().first;
    // The tool frame is turned and shifted on purpose. If the tool body's centroid were wrongly
    // carried through it, the centre would come out as (0.02, 0.01, 0.17) instead of the recorded
    // (0.01, -0.02, 0.05).
    double rpy[3] = {0.0, 0.0, v::mbl::PI / 2};
    double xyz[3] = {0.0, 0.0, 0.12};
    double centroid[3] = {0.01, -0.02, 0.05};
    double inertia[6] = {};
    ASSERT_EQ(workcell->addTcp("model set-up gripper", rpy, xyz, 1.75, centroid, inertia), 0);
    workcell->setCoordTcp("model set-up gripper");

    TestArm arm6{nullptr};
    arm6.setRobotModelAndRobotState(&model, &state);
    // The result is kept and asserted only after the clean-up: a failing ASSERT returns from the
    // test at once and would leave the gripper selected in the shared workcell for later tests.
    const bool done = arm6.initParam();
    workcell->deleteCoordTcp("model set-up gripper");
    workcell->setCoordTcp(savedTool);
    ASSERT_TRUE(done);

    // The default tool is one body, centred where the tool record says.
    double mass = 0.0;
    v::mbl::Vector3 centre;
    ASSERT_TRUE(arm6.adaptiveMass->getresult(mass, centre));
    EXPECT_DOUBLE_EQ(mass, 1.75);
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(centre[k], centroid[k]) << k;
}

// The payload's centre is carried through the tool frame into the flange
// frame before it is weighed with the tool body's. Expected centres by hand:
// rpy (a, b, c) turns as Rz(c) Ry(b) Rx(a).
TEST(ArmCycleToolLoadTest, CombinedCentreWeighsTheToolBodyAndThePayloadInTheFlangeFrame) {
    constexpr double h = v::mbl::PI / 2;
    struct Case {
        const char* name;
        std::array<double, 6> tcp;  // m, rad
        double m1;
        std::array<double, 3> c1;  // flange frame
        double m2;
        std::array<double, 3> c2;  // tool frame
        double mass;
        // For the first case: (1 * (0.01, 0.02, 0.03) + 3 * (0.1, 0.2, 0.15)) / 4 = (0.0775,
        // 0.155, 0.12).
        std::array<double, 3> centre;
    } const cases[] = {
        // Rx(90): (0.2, 0.1, 0) -> (0.2, 0, 0.1); Rz(90) -> (0, 0.2, 0.1);
        // + (0.1, 0, 0.05) -> (0.1, 0.2, 0.15); weighed 1 : 3.
        {"two bodies, tool turned about x then z", {0.1, 0.0, 0.05, h, 0.0, h}, 1.0, {0.01, 0.02, 0.03}, 3.0,
         {0.2, 0.1, 0.0}, 4.0, {0.0775, 0.155, 0.12}},
        // Ry(90): (0.1, 0, 0) -> (0, 0, -0.1); + (0, 0, 0.2).
        {"payload only, tool turned about y", {0.0, 0.0, 0.2, 0.0, h, 0.0}, 0.0, {0.5, 0.5, 0.5}, 2.0,
         {0.1, 0.0, 0.0}, 2.0, {0.0, 0.0, 0.1}},
        {"tool body only", {0.3, 0.3, 0.3, h, h, h}, 1.5, {0.01, -0.02, 0.04}, 0.0, {1.0, 1.0, 1.0}, 1.5,
         {0.01, -0.02, 0.04}},
        {"total below the smallest load", {0.1, 0.0, 0.05, h, 0.0, h}, 2e-5, {0.01, 0.02, 0.03}, 3e-5,
         {0.2, 0.1, 0.0}, 5e-5, {0.0, 0.0, 0.0}},
        {"total exactly the smallest load", {0.1, 0.0, 0.05, 0.0, 0.0, 0.0}, 1e-4, {0.01, 0.02, 0.03}, 0.0,
         {0.0, 0.0, 0.0}, 1e-4, {0.0, 0.0, 0.0}},
        {"no load", {0.1, 0.0, 0.05, 0.0, 0.0, 0.0}, 0.0, {0.0, 0.0, 0.0}, 0.0, {0.2, 0.1, 0.0}, 0.0,
         {0.0, 0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        v::kdl::Vector6 tcp;
        v::kdl::RigidBodyDyParam tool, payload;
        for (int i = 0; i < 6; ++i) tcp[i] = c.tcp[static_cast<std::size_t>(i)];
        tool.mass = c.m1;
        payload.mass = c.m2;
        for (int k = 0; k < 3; ++k) {
            // The two centres are given in different frames, the tool body's in the flange frame
            // and the payload's in the tool frame; only the second may be transformed.
            tool.cog[k] = c.c1[static_cast<std::size_t>(k)];
            payload.cog[k] = c.c2[static_cast<std::size_t>(k)];
        }
        const ArmCycle6::ToolLoad load = ArmCycle6::combinedLoad(tcp, tool, payload);
        // The mass is reported even when it is too small to form a centre. The centre is zero up
        // to and including a total of 1e-4, so the division by the total happens only above that
        // limit.
        EXPECT_DOUBLE_EQ(load.mass, c.mass);
        // A tolerance is needed because the cosine of a quarter turn is not exactly zero in
        // floating point, which leaves tiny residues in the rotated centres.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(load.centre[k], c.centre[static_cast<std::size_t>(k)], 1e-12) << k;
    }
}

}  // namespace
}  // namespace rc::control::cycletest
