#pragma once
// The arm's model: kinematic, dynamic, calibration and drive data that the
// start-up load fills from the documents and that the real-time side reads.
// Only the members the document load writes are here so far; the arm cycle
// adds its chains, solvers and safety limits.
//
// Tables indexed by link use the link number: entry 0 is the base, entry k the
// link moved by joint k. Per-joint tables use the joint index (0 = joint 1).
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "busdevice/control/NCAxis.h"
#include "control/model/RobotMotionPara.h"
#include "kdl/Chain.h"
#include "kdl/DyParam.h"
#include "kdl/KdlTypes.h"
#include "rtl/blend/Coordinate.h"

namespace rc::control {

class RobotModel {
public:
    static constexpr std::size_t kMaxJoints = 10;
    static constexpr std::size_t kDhRows = 7;  // base + six arm links

    // Tool, base and user frames plus the gravity handed to the dynamics.
    struct CoordinateRecord {
        std::int32_t robotStructure = 0;
        std::array<double, 3> gravity{};  // m/s^2, in the robot base frame
        v::rtl::RobotTool tool;
        std::array<v::rtl::Coordinate, 3> coordinates;  // [1] is the base coordinate
        std::array<double, kMaxJoints> jointTh{};       // dynamic_calibration "th" per joint
        std::array<std::array<double, 2>, 6> reserved{};

        v::rtl::Coordinate& baseCoordinate() { return coordinates[1]; }
    };

    // Created afresh by the start-up load; null before.
    std::shared_ptr<CoordinateRecord> coordinate;

    RobotMotionPara motionPara;

    // DH rows are [a, alpha, d, theta] (m, rad), modified convention.
    std::array<std::array<double, 4>, kDhRows> dhNominal{};
    std::array<std::array<double, 4>, kDhRows> dhCalibrationDelta{};
    std::array<std::array<double, 4>, kDhRows> dhElasticDelta{};
    std::array<double, kDhRows> betaNominal{};
    std::array<double, kDhRows> betaCalibrationDelta{};
    std::array<double, kDhRows> betaElasticDelta{};

    v::kdl::LinkDyParam baseLink;
    std::array<v::kdl::LinkDyParam, kMaxJoints> links{};
    std::array<v::kdl::JointDyParam, kMaxJoints> jointDynamics{};

    std::array<v::busdevice::NCAxis::EncoderParam, kMaxJoints> primaryEncoder{};    // absolute
    std::array<v::busdevice::NCAxis::EncoderParam, kMaxJoints> auxiliaryEncoder{};  // incremental
    std::array<v::busdevice::NCAxis::MotorParam, kMaxJoints> motor{};
    std::array<v::busdevice::NCAxis::JointParam, kMaxJoints> joints{};

    // ff_torque_scale, ff_torque_delay, ff_current_inertia_scale,
    // ff_current_fric_scale, ff_current_scale, ff_current_delay
    std::array<std::array<double, 6>, kMaxJoints> jointFeedForward{};
    // brakemaxtorque, brakequalifiedtorque, brakequalifiedtorquefactor
    std::array<std::array<double, 3>, kMaxJoints> jointBrake{};
    std::array<double, kMaxJoints> jointStandstillSpeed{};  // rad/s, category-1 stop
    // a1, b1, c1, d1, a2, b2, c2, d2, e
    std::array<std::array<double, 9>, kMaxJoints> reducerStiffness{};

    std::array<bool, kMaxJoints> brakeTestActive{};
    std::array<double, kMaxJoints> brakeTestPosRange{};
    std::array<double, kMaxJoints> brakeTestPosLimit{};
    double brakeTestCycle = 0.0;

    bool elasticCompensationValid = false;
    // Row k of NF is link k (the flange in row 7); row k of FL is link k.
    v::kdl::Chain::Compensation compensation;
    v::kdl::Chain::Compensation compensationDelta;  // elastic corrections

    // Per joint: rows (a, b, c, d) of the friction identifier.
    std::array<std::vector<v::kdl::Vector4>, kMaxJoints> frictionIdentTable;
    std::array<double, kMaxJoints> stiffnessParamsScale{1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

    std::array<double, 7> packingPosition{};
    std::array<std::int32_t, 3> tcpForceSource{};
    std::int32_t sensor_reset_time = 0;  // minutes, 0 = never
};

}  // namespace rc::control
