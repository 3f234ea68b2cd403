#pragma once
// The arm's model: kinematic, dynamic, calibration and drive data that the
// start-up load fills from the documents, the chains the arm cycle's model
// set-up builds from them, and the safety limits the safety monitors refresh
// every tick. A plain record: it has no operations of its own.
//
// Ownership and threading: one instance, created by the start-up load and
// published once through GlobalValue::s_robot_model; it lives for the whole
// process. The start-up thread fills it before the cycles start. Afterwards
// the arm cycle writes the safety limits (single doubles, one writer) and the
// slow cycle, the controllers and tasks read them without a lock. The chains
// are owned by the arm cycle, which builds them once at set-up; they are null
// before.
//
// Motion tuning values live in motionPara only, under the document's keys:
// the Cartesian acceleration and jerk limits (position_default_acc/_jerk),
// the joint limits (joint_para.joint_default_velo/_acc/_jerk), the
// singularity thresholds (robot6_singular_para), the friction and stiffness
// identification limits (joint_para.adaptive_*), the convergence settings
// (convergence_para), the kinematic-error identification settings, mode and
// multiplier (adaptive_kinematic_error_para), the collision thresholds
// (collision_para), the vibration settings and the q_near switch (qnear_conf).
// The active tool is coordinate->tool, the active user and base frames are
// coordinate->coordinates. The cycles read and write that record as often as
// tasks and servers do: it is handed over whole in pre-built slots
// (v::common::SharedRecord), never under a lock, never allocated after
// start-up (names up to kNameRoom characters).
//
// Tables indexed by link use the link number: entry 0 is the base, entry k the
// link moved by joint k. Per-joint tables use the joint index (0 = joint 1).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "busdevice/control/NCAxis.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "common/SharedRecord.h"
#include "busdevice/control/safety/SafetyFunctionParams.h"
#include "control/model/InterferenceZone.h"
#include "control/model/RobotMotionPara.h"
#include "kdl/Chain.h"
#include "kdl/DyParam.h"
#include "kdl/KdlTypes.h"
#include "rtl/blend/Coordinate.h"

namespace rc::control {

class RobotModel {
public:
    static constexpr std::size_t kMaxJoints = v::common::kJointSlots;
    static constexpr std::size_t kDhRows = 7;  // base + six arm links

    // Tool, base and user frames plus the gravity handed to the dynamics.
    struct CoordinateRecord {
        std::int32_t robotStructure = 0;
        std::array<double, 3> gravity{};  // m/s^2, in the robot base frame
        v::rtl::RobotTool tool;
        std::array<v::rtl::Coordinate, 3> coordinates;  // [0] the active user frame, [1] the base
        std::array<double, kMaxJoints> jointTh{};       // dynamic_calibration "th" per joint
        std::array<std::array<double, 2>, 6> reserved{};
        // Mounting poses of the force sensors (x, y, z in m; rx, ry, rz in
        // rad, RPY type 0): the end sensor's in the flange frame, the base
        // sensor's in the base frame.
        std::array<double, v::common::kCartesianAxes> endSensorCoordinate{};
        std::array<double, v::common::kCartesianAxes> baseSensorCoordinate{};

        v::rtl::Coordinate& baseCoordinate() { return coordinates[1]; }
        v::rtl::Coordinate& userCoordinate() { return coordinates[0]; }
        const v::rtl::Coordinate& baseCoordinate() const { return coordinates[1]; }
        const v::rtl::Coordinate& userCoordinate() const { return coordinates[0]; }
    };

    // The records of `coordinate` at once: the pinned ones (cycles, tasks,
    // servers each pin one for the length of a call) and the writers' copies.
    static constexpr std::size_t kCoordinateSlots = 16;
    // Room each slot keeps for a frame's name, so that taking a name copies
    // into the string instead of allocating.
    static constexpr std::size_t kNameRoom = 64;
    using CoordinateRecords = v::common::SharedRecord<CoordinateRecord, kCoordinateSlots>;
    static void reserveNames(CoordinateRecord& record);

    // Published by the start-up load; empty (false) before.
    CoordinateRecords coordinate{&RobotModel::reserveNames};

    // Built by the arm cycle's set-up and owned by the arm cycle; null before.
    v::kdl::Chain* chain = nullptr;           // compensated, tool attached
    v::kdl::Chain* elbowChain = nullptr;      // joints 1 to 3, no twist
    v::kdl::Chain* referenceChain = nullptr;  // like chain, compensation off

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

    // Per-joint drive control loop and feedback filters handed to the axes
    // every tick. The feed-forward scales of jointControl mirror
    // jointFeedForward; the arm cycle's set-up copies them in.
    std::array<v::busdevice::NCAxis::CtrlParam, kMaxJoints> jointControl{};
    std::array<v::busdevice::NCAxis::AxisFilterParam, kMaxJoints> jointFilter{};
    // Two further filter settings per joint, a filter type in the drive
    // filter's numbering (NCAxis::FilterType) and up to two parameters. The
    // robot-function step of the arm cycle rewrites them every tick (the
    // first a Kalman filter with 1.0 and 8.0, the second a 50 Hz low-pass);
    // no drive filter reads them.
    struct JointFilterSetting {
        std::uint32_t type = 0;
        std::array<double, 2> value{};
    };
    static constexpr std::size_t kJointFilterSettings = 2;
    std::array<std::array<JointFilterSetting, kJointFilterSettings>, kMaxJoints> jointFilterSettings{};

    // Per joint: the share of the rated torque that the reduced-mode torque
    // band allows around the model torque at the most sensitive collision
    // level (dimensionless); below 0.01 the joint gets no band.
    std::array<double, kMaxJoints> torqueBandFactor{};
    // Hand guiding pushes back this far inside each joint's position limits
    // (rad).
    double jointLimitMargin = 0.0;

    // The interference zones the arm cycle watches, from the project
    // settings; filled by the start-up load before the cycles start.
    InterferenceZoneTable interferenceZones{};

    std::array<double, v::common::kRecordJoints> packingPosition{};
    std::array<std::int32_t, 3> tcpForceSource{};
    std::int32_t sensor_reset_time = 0;  // minutes, 0 = never
    // The force controller's shoulder singularity test: the distance of the
    // point this far back along the tool axis from the first joint's axis,
    // less the radial offset, m.
    double shoulderCheckAxialLength = 0.0;
    double shoulderCheckRadialOffset = 0.0;
    // While the payload identification runs: set by the slow cycle, read by
    // the arm cycle.
    std::atomic<bool> payloadIdentActive{false};

    // Speed override and jog speed, percent (0 to 100). Written by tasks and
    // servers, read by the cycles, the status and the field buses, each on
    // its own thread: every access goes through relaxedLoad/relaxedStore
    // (StatusSnapshot.h), whole values without a lock.
    double globalSpeed = 50.0;
    double jogSpeed = 50.0;

    // Safety limits. safetyParams is the safety board's configuration
    // object of the board's generation (SafetyFunctionParamsOld or
    // SafetyFunctionParams5in1), linked by the document load before the
    // cycles start and never replaced afterwards; null while no safety
    // configuration was loaded. The members below are the limits the safety
    // monitor copies out of it every tick, in m, rad, s, N, N m and W.
    std::shared_ptr<v::busdevice::SafetyFunctionParams> safetyParams;
    bool enablingDeviceRequired = false;
    std::array<std::array<double, v::common::kCartesianAxes>, 3> safetyToolOffset{};  // x, y, z, rx, ry, rz
    std::array<bool, 3> safetyToolOffsetValid{};
    std::array<double, kMaxJoints> jointPosMax{};
    std::array<double, kMaxJoints> jointPosMin{};
    std::array<double, kMaxJoints> jointSpeedLimit{};
    std::array<double, kMaxJoints> jointAccLimit{};
    std::array<double, kMaxJoints> jointJerkLimit{};
    std::array<double, kMaxJoints> jointTorqueLimit{};
    std::array<double, kMaxJoints> jointPosTolerance{};
    std::array<double, kMaxJoints> jointSpeedTolerance{};
    std::array<double, kMaxJoints> jointTorqueTolerance{};
    // The speed joint j is kept to (rad/s): its limit less its tolerance,
    // never below the tolerance. The planner keeps its moves to it, and every
    // correction laid over them (trackers, force control) to the same; the
    // servo follower keeps its moves below nine tenths of the limit as well
    // (ServoMoveFollower.h). A limit of 0 is not configured and callers skip
    // it.
    double keptJointSpeed(std::size_t j) const {
        const double tolerance = jointSpeedTolerance[j];
        return jointSpeedLimit[j] - tolerance > tolerance ? jointSpeedLimit[j] - tolerance : tolerance;
    }
    double manualTcpSpeedLimit = 0.25;
    double manualTcpSpeedTolerance = 0.025;
    double tcpSpeedLimit = 0.0;
    double tcpSpeedTolerance = 0.0;
    double tcpAccLimit = 0.0;
    double tcpJerkLimit = 0.0;
    double tcpForceLimit = 0.0;
    double tcpForceTolerance = 0.0;
    double elbowSpeedLimit = 0.0;
    double elbowSpeedTolerance = 0.0;
    double elbowForceLimit = 0.0;
    double elbowForceTolerance = 0.0;
    double powerLimit = 0.0;
    double powerTolerance = 0.0;
    double momentumLimit = 0.0;
    double momentumTolerance = 0.0;
    double collisionLevel = 0.0;
    std::array<double, 6> safetyPlaneTolerance{};
};

}  // namespace rc::control
