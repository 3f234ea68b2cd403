#pragma once
// A six-axis controller over a robot model with distinct per-joint limits,
// for the package-parser tests: the expected numbers are computed here from
// the model values with the test's own unit factors.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/MoveControl6New.h"
#include "MotionTestSupport.h"
#include "rtl/planner/trajPlanPackage.h"

namespace parsetest {

using motiontest::drainErrors;
using motiontest::kPi;
using motiontest::kToDeg;
constexpr double kToRad = kPi / 180.0;
constexpr int kSingleMoveCode = 0x00030002;
constexpr int kBlendMoveCode = 0x00030003;

class ParseFixture : public ::testing::Test {
protected:
    ParseFixture() {
        model.coordinate = std::make_shared<rc::control::RobotModel::CoordinateRecord>();
        motiontest::setDistinctJointDefaults(model);
        model.motionPara.blend_ahead = 0.375;
        model.motionPara.position_default_acc = 1.5;
        model.motionPara.position_default_jerk = 15.0;
        model.motionPara.posture_velo_factor2 = 0.5;
        model.motionPara.posture_acc_factor2 = 0.25;
        model.motionPara.posture_jerk_factor2 = 0.125;
        control = std::make_unique<rc::control::MoveControl6New>(&model, &state, 0.004, 0.016);
        const double start[6] = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
        for (int i = 0; i < 6; ++i) control->out_point.motion.joint_pos(i) = start[i];
        drainErrors();
        drainOps();
    }
    ~ParseFixture() override {
        rc::control::GlobalValue::s_isEaxisUser = false;
        drainErrors();
    }

    int drainOps() {
        int n = 0;
        rc::control::Op op;
        while (control->op_queue.dequeue(op)) ++n;
        return n;
    }

    // The one error record the last refusal raised.
    rc::control::RCError onlyError() {
        const auto errors = drainErrors();
        EXPECT_EQ(1u, errors.size());
        return errors.empty() ? rc::control::RCError() : errors.back();
    }

    rc::control::RobotModel model;
    rc::control::RobotState state;
    std::unique_ptr<rc::control::MoveControl6New> control;
    v::rtl::trajPlanPackage package;
};

}  // namespace parsetest
