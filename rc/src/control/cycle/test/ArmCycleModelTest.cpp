// The model set-up of the six-axis arm cycle: which DH deltas the chains
// get, compensation on the compensated chain only, the elbow chain without
// twist, the summed compensation parameters, and what it publishes in the
// model. Expected tables are the model's own tables added by hand.
#include <gtest/gtest.h>

#include "ArmCycleFixture.h"

namespace rc::control::cycletest {
namespace {

class ModelSetUpTest : public ArmOnBusTest {
protected:
    void SetUp() override {
        ArmOnBusTest::SetUp();
        for (std::size_t k = 1; k <= 6; ++k) {
            for (std::size_t j = 0; j < 4; ++j) {
                model.dhCalibrationDelta[k][j] = 0.0001 * static_cast<double>(k + j);
                model.dhElasticDelta[k][j] = -0.0002 * static_cast<double>(k + 2 * j);
            }
            model.betaNominal[k] = 0.001 * static_cast<double>(k);
            model.betaCalibrationDelta[k] = 0.0003;
            model.betaElasticDelta[k] = -0.0004;
        }
    }
    void TearDown() override {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_elastic_compensation_active = c.active;
        model.elasticCompensationValid = c.valid;
        TestArm fresh{nullptr};
        fresh.setRobotModelAndRobotState(&model, &state);
        ASSERT_TRUE(fresh.initParam());
        ASSERT_EQ(model.chain, fresh.chain.get());
        ASSERT_EQ(model.referenceChain, fresh.referenceChain.get());
        ASSERT_EQ(fresh.chain->getNrOfSegments(), 6u);
        const auto& dhDelta = c.elastic ? model.dhElasticDelta : model.dhCalibrationDelta;
        const auto& betaDelta = c.elastic ? model.betaElasticDelta : model.betaCalibrationDelta;
        for (const v::kdl::Chain* chain : {fresh.chain.get(), fresh.referenceChain.get()}) {
            const v::kdl::Matrix74 dh = chain->getDH();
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
        EXPECT_EQ(fresh.chain->GetIsCompensate(), c.elastic);
        EXPECT_FALSE(fresh.referenceChain->GetIsCompensate());
    }
}

TEST_F(ModelSetUpTest, TheElbowChainHasThreeJointsAndNoTwist) {
    ASSERT_TRUE(arm.initParam());
    ASSERT_EQ(model.elbowChain, arm.elbowChain.get());
    EXPECT_EQ(arm.elbowChain->getNrOfSegments(), 3u);
    const v::kdl::Vector7 beta = arm.elbowChain->getBeta();
    const v::kdl::Vector7 beta0 = arm.elbowChain->getBeta0();
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(beta[k], 0.0);
        EXPECT_EQ(beta0[k], 0.0);
        EXPECT_DOUBLE_EQ(arm.elbowChain->getDH()(k, 2),
                         model.dhNominal[static_cast<std::size_t>(k + 1)][2] +
                             model.dhCalibrationDelta[static_cast<std::size_t>(k + 1)][2]);
    }
}

TEST_F(ModelSetUpTest, BothChainsGetTheSumOfTheCompensationSets) {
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

}  // namespace
}  // namespace rc::control::cycletest
