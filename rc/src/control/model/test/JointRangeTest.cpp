#include "control/model/JointRange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/RobotModel.h"

namespace rc::control {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Written out here, not taken from the header: one turn, and the joint
// file's +-170 deg of the simulated arm's joint 3.
constexpr double kTurn = 6.283185307179586;
constexpr double kJoint3 = 2.9670597283903604;

using rc::control::test::drainErrors;

// Joint 3's bounds in the joint file and in the safety document, and the
// range that follows from them.
struct RangeCase {
    const char* name;
    double fileLow, fileHigh, safetyLow, safetyHigh;
    double low, high;
};

class JointRangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        drainErrors();
        model_ = std::make_unique<RobotModel>();
        for (std::size_t j = 0; j < 6; ++j) {
            model_->joints[j].posRange[0] = -kTurn;
            model_->joints[j].posRange[1] = kTurn;
            model_->jointPosMin[j] = -6.2831;
            model_->jointPosMax[j] = 6.2831;
        }
        model_->joints[2].posRange[0] = -kJoint3;
        model_->joints[2].posRange[1] = kJoint3;
    }
    void TearDown() override { drainErrors(); }
    void expectJoint3(JointRange (*rangeOf)(const RobotModel&), const std::vector<RangeCase>& cases) {
        for (const RangeCase& c : cases) {
            SCOPED_TRACE(c.name);
            model_->joints[2].posRange[0] = c.fileLow;
            model_->joints[2].posRange[1] = c.fileHigh;
            model_->jointPosMin[2] = c.safetyLow;
            model_->jointPosMax[2] = c.safetyHigh;
            const JointRange r = rangeOf(*model_);
            EXPECT_DOUBLE_EQ(r.low[2], c.low);
            EXPECT_DOUBLE_EQ(r.high[2], c.high);
        }
    }
    std::unique_ptr<RobotModel> model_;
};

// The range is the joint file's within one turn; a range not set adds
// nothing, and the safety document's soft limits are not the admission's
// (the soft safety monitor holds them).
TEST_F(JointRangeTest, TheRangeIsTheJointFilesWithinATurn) {
    expectJoint3(JointRange::of, {
        {"joint file narrower", -kJoint3, kJoint3, -6.2831, 6.2831, -kJoint3, kJoint3},
        {"safety document narrower", -kJoint3, kJoint3, -1.5, 2.0, -kJoint3, kJoint3},
        {"joint file not loaded: one turn", 0.0, 0.0, -2.0, 2.5, -kTurn, kTurn},
        {"wider than a turn", -10.0, 10.0, -9.0, 9.0, -kTurn, kTurn},
        {"one-sided", -0.5, 3.0, -6.2831, 6.2831, -0.5, 3.0},
    });
}

// The position limits in force are the safety configuration's within one
// turn, whatever the joint file says; limits not set add nothing.
TEST_F(JointRangeTest, TheLimitsInForceAreTheSafetyConfigurationsWithinATurn) {
    expectJoint3(JointRange::limitsInForce, {
        {"safety limits narrower", -kJoint3, kJoint3, -1.5, 2.0, -1.5, 2.0},
        {"joint file narrower: not counted", -0.5, 0.5, -1.5, 2.0, -1.5, 2.0},
        {"safety limits not set: one turn", -kJoint3, kJoint3, 0.0, 0.0, -kTurn, kTurn},
        {"wider than a turn", -kJoint3, kJoint3, -9.0, 9.0, -kTurn, kTurn},
    });
}

TEST_F(JointRangeTest, ATargetOutsideIsRefusedWithTheJointLimitRecord) {
    struct Case {
        double joint3;
        bool admitted;
    } cases[] = {{2.9, true}, {kJoint3, true}, {-kJoint3, true}, {3.2, false}, {-3.0, false}, {kNaN, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.joint3);
        drainErrors();
        const double q[7] = {0.1, -0.2, c.joint3, 6.0, -6.0, 0.0, 100.0};  // the 7th is no arm joint
        EXPECT_EQ(jointTargetAdmitted(model_.get(), q, 7), c.admitted);
        RCError e;
        const bool raised = RCError::s_error_list.dequeue(e);
        EXPECT_EQ(raised, !c.admitted);
        if (raised) {
            EXPECT_EQ(e.code & 0xFFFFFFu, (3u << 16) | 2u);
            const std::string detail = e.detail;
            EXPECT_NE(detail.find("Target joint position exceeds joint limit"), std::string::npos) << detail;
            EXPECT_NE(detail.find("joint 3:"), std::string::npos) << detail;
        }
    }
    // Without a model nothing can be checked yet.
    const double beyond[6] = {0.0, 0.0, 3.2, 0.0, 0.0, 0.0};
    EXPECT_TRUE(jointTargetAdmitted(nullptr, beyond, 6));
}

}  // namespace
}  // namespace rc::control
