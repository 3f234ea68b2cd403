#pragma once
// A six-axis controller over the closed-form test arm, a robot model with
// per-joint limits that differ from joint to joint, and a robot state the
// tests set; helpers to run the slow step and the arm cycle's hand-over the
// way the cycles interleave them (four 4 ms hand-overs per 16 ms step).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/MoveControl6New.h"
#include "MotionTestSupport.h"
#include "rtl/planner/test/PlannerTestArm.h"

namespace mctest {

using motiontest::drainErrors;
using v::mbl::PI;
using v::mbl::rad2deg;

constexpr double kFast = 0.004;
constexpr double kSlow = 0.016;
constexpr int kFastPerSlow = 4;

class MoveControlFixture : public ::testing::Test {
protected:
    MoveControlFixture() : chain(plannertest::buildArm()) {
        model.coordinate.publish({});
        model.chain = &chain;
        motiontest::setDistinctJointDefaults(model);
        for (int i = 0; i < 6; ++i) {
            model.jointSpeedLimit[i] = 3.0;
            model.jointSpeedTolerance[i] = 0.1;
            model.jointAccLimit[i] = 20.0;
            model.jointTorqueLimit[i] = 150.0 + i;
        }
        model.tcpSpeedLimit = 1.5;
        model.tcpSpeedTolerance = 0.1;
        model.tcpAccLimit = 5.0;
        model.elbowSpeedLimit = 1.5;
        model.elbowSpeedTolerance = 0.1;
        model.globalSpeed = 100.0;
        rc::control::GlobalValue::s_data_robot.operationMode = 1;
        rc::control::GlobalValue::s_data_robot.reduceModeInput = false;
        rc::control::GlobalValue::s_data_robot.conveyorTrackingActive = false;
        rc::control::GlobalValue::s_data_robot.queueConveyorTrackingActive = false;
        for (int j = 0; j < 6; ++j) state.commandPosition[j] = plannertest::kStartJoints[j] / v::mbl::rad2deg;
        control = std::make_unique<rc::control::MoveControl6New>(&model, &state, kFast, kSlow);
        drainErrors();
    }
    ~MoveControlFixture() override { drainErrors(); }

    // One 16 ms step followed by the four 4 ms hand-overs it feeds; the
    // last set-point taken is in `taken`.
    int cycle() {
        const int r = control->executeSlow();
        for (int i = 0; i < kFastPerSlow; ++i) control->executeFast(taken);
        return r;
    }

    v::kdl::Chain chain;
    rc::control::RobotModel model;
    rc::control::RobotState state;
    std::unique_ptr<rc::control::MoveControl6New> control;
    rc::control::PlanResult taken;
};

}  // namespace mctest
