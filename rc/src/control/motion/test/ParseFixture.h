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
#include "mbl/Constants.h"

namespace parsetest {

using motiontest::drainErrors;
using v::mbl::PI;
using v::mbl::rad2deg;
constexpr int kSingleMoveCode = 0x00030002;
constexpr int kBlendMoveCode = 0x00030003;

// A speed, acceleration or blend refusal of the Cartesian moves (m/s,
// m/s^2, m): the error code and detail the move must raise.
struct CartesianRefusal {
    const char* name;
    double vel, acc, rad;
    bool definedAcc;
    int code;
    const char* detail;
};

// Speed in [1e-5, 5] m/s, acceleration from 1e-5 m/s^2 (the user
// acceleration switch does not lift that bound) and blend radius in
// [0, 50) m; each case breaks one bound, by a hair or by a clear margin.
inline std::vector<CartesianRefusal> cartesianRefusals() {
    const char* const speed = "Invalid velocity setting parameter";
    const char* const acc = "Invalid acceleration setting parameter";
    const char* const blend = "Invalid blend radius setting parameter";
    return {
        {"zero speed", 0.0, 0.5, 0.0, false, kSingleMoveCode, speed},
        {"speed just above 5 m/s", 5.000001, 0.5, 0.0, false, kSingleMoveCode, speed},
        {"speed 5.5 m/s", 5.5, 0.5, 0.0, false, kSingleMoveCode, speed},
        {"zero acceleration even with the switch", 0.1, 0.0, 0.0, true, kSingleMoveCode, acc},
        {"radius at the bound", 0.1, 0.5, 50.0, false, kBlendMoveCode, blend},
        {"radius just below 0", 0.1, 0.5, -0.001, false, kBlendMoveCode, blend},
        {"radius 1 cm below 0", 0.1, 0.5, -0.01, false, kBlendMoveCode, blend},
    };
}

class ParseFixture : public ::testing::Test {
protected:
    ParseFixture() {
        model.coordinate.publish({});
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
