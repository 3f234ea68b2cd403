// The software safety function of the legacy safety board generation, run
// by the safety control in place of an absent board. Unlike the five-in-one
// monitors it knows only Stop0: every check runs to the end and each hit
// overwrites the error word (the board's own 0x5KKMM words: kind KK, mask
// MM), so the last violation found is the one reported. There are no
// protective stops, windows or triggers.
//
// Real-time: called on the arm cycle's thread once per tick; no allocation,
// no lock, no error record. The configuration record is read in place.
#include <cmath>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/safety/SafetyControl.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "control/base/GlobalValue.h"
#include "control/base/values/RobotStates.h"
#include "control/cycle/ArmCycle6.h"
#include "control/cycle/ArmMonitorPoses.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "rtl/planner/PlannerUnits.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace rc::control {

namespace {

using v::busdevice::SafetyControl;
using Legacy = v::busdevice::SafetyFunctionParamsOld;
using AxisStatus = v::busdevice::NCAxis::NCAxisStatus;

using v::common::kArmJoints;
using v::common::kTranslationAxes;
constexpr std::size_t kTools = static_cast<std::size_t>(Legacy::kTcpCount);
constexpr std::size_t kPlanes = static_cast<std::size_t>(Legacy::kPlaneCount);

constexpr unsigned char kClear = 0;
constexpr unsigned char kStop0 = 9;


using v::mbl::m2mm;
using v::mbl::mm2m;

// At home: within 3 degrees of the project's initial point and at rest.
constexpr double kHomeBand = 3.0 * v::mbl::deg2rad;
constexpr double kHomeRest = 1.0 * v::mbl::deg2rad;  // rad/s
// The planes are shifted this far: a point may pass a plane by this much
// in normal operation, but must be this far inside it to end a recovery.
constexpr double kBacklash = 0.005;  // m

// Error words 0x50000 + kind * 0x100 + mask.
constexpr std::uint32_t kWordBase = 0x50000;
constexpr std::uint32_t kKindStep = 0x100;
constexpr std::uint32_t kJointPositionKind = 1;
constexpr std::uint32_t kJointSpeedKind = 2;
constexpr std::uint32_t kTcpSpeedKind = 4;
constexpr std::uint32_t kTcpPlaneKind = 5;
constexpr std::uint32_t kElbowSpeedKind = 6;
constexpr std::uint32_t kElbowPlaneKind = 7;
constexpr std::uint32_t kTcpManualSpeedKind = 8;

constexpr std::uint32_t word(std::uint32_t kind, std::uint32_t mask) { return kWordBase + kind * kKindStep + mask; }

using v::rtl::norm3;

// A point violates a plane (a, b, c, d, k) when it and the base origin lie
// on different sides of the plane shifted by the backlash; k = 0 disables
// the plane and its sign picks the permitted side.
bool violates(const std::array<double, Legacy::kPlaneParamCount>& plane, const double* p, double backlash) {
    const double a = plane[0], b = plane[1], c = plane[2], d = plane[3], k = plane[4];
    const double s = d >= 0.0 ? 1.0 : -1.0;
    const double shift = s * backlash * k;
    return ((a * p[0] + b * p[1] + c * p[2] + d) - shift) * (d - shift) * k < 0.0;
}

}  // namespace

unsigned char ArmCycle6::armMonitor(unsigned int& errorId, unsigned short& violation, AxisStatus* axisStatus,
                                    bool& atHome, bool& stop1Request, bool& stop2Request) {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    // 1. Axis states.
    for (std::size_t j = 0; j < kArmJoints; ++j) {
        const v::busdevice::AxisControl* axis = bus && j < bus->axis_controls.size() ? bus->axis_controls[j] : nullptr;
        if (axisStatus) axisStatus[j] = axis ? axis->getAxisStatus() : v::busdevice::NCAxis::Off;
    }
    if (GlobalValue::s_init_bus.load(std::memory_order_relaxed) == 0) {
        atHome = false;
        stop1Request = false;
        stop2Request = false;
        return kClear;
    }
    // 2. The mask is the five-in-one board's; this generation leaves it 0.
    violation = 0;
    SafetyControl* safety = bus ? bus->firstSafetyControl() : nullptr;
    if (!safety) return kClear;

    // 3. At home: at rest near the project's initial point while the robot
    // is disabled or enabled.
    const int robot = GlobalValue::s_state_robot.load(std::memory_order_relaxed);
    bool home = liveState && homePointValid && (robot == robot_state::kDisable || robot == robot_state::kEnable);
    for (std::size_t j = 0; home && j < kArmJoints; ++j) {
        if (std::fabs(liveState->jointVelocity[j]) > kHomeRest ||
            std::fabs(liveState->jointPosition[j] - homePoint[j]) > kHomeBand)
            home = false;
    }
    atHome = home;

    // 4. Stop inputs of the hardware.
    if (GlobalValue::s_use_hardware.load(std::memory_order_relaxed)) {
        stop1Request = false;
        stop2Request = false;
        if (safety->getReservedProtectiveStopInput() || safety->getConfigProtectiveStopInput() ||
            safety->getAutoModeProtectiveStopInput())
            stop2Request = true;
        if (safety->getSystemEmergencyStop() || safety->getExternalEmergencyStop()) stop1Request = true;
    }

    // The limits cannot be watched before the configuration and the arm's
    // model are there.
    const auto* params = robotModel ? dynamic_cast<const Legacy*>(robotModel->safetyParams.get()) : nullptr;
    if (!params || !liveState || !flangeSolver) return kClear;
    const Legacy::SafetyConfigParam& config = params->getSafetyConfigParams();
    const RobotModel& model = *robotModel;
    const RobotState& state = *liveState;
    ArmMonitorMemory& memory = legacyArmMonitor;

    // 5. Limits in force and the manual-mode switch.
    const int safetyState = safety->getSafetyStateByPdo();
    latchArmLimits(memory, safetyState, safety->getSafetyOperationMode());
    const bool manual = memory.manual_tool_vel_lim_active && !GlobalValue::s_data_robot.handGuiding;

    // 6. Every check; the last hit's word stays.
    unsigned char result = kClear;
    auto hit = [&result, &errorId](std::uint32_t id) {
        result = kStop0;
        errorId = id;
    };
    for (std::size_t j = 0; j < kArmJoints; ++j) {
        const std::uint32_t mask = 1u << j;
        const double q = state.jointPosition[j];
        const double tolP = model.jointPosTolerance[j];
        if (q < memory.active_joint_low_lim[j] - tolP || q > memory.active_joint_high_lim[j] + tolP)
            hit(word(kJointPositionKind, mask));
        // The board compares the speed against its limit plus the position
        // tolerance.
        if (std::fabs(state.jointVelocity[j]) > memory.active_joint_speed_lim[j] + tolP)
            hit(word(kJointSpeedKind, mask));
    }

    memory.backlash = safetyState == SafetyControl::Recovery ? kBacklash : -kBacklash;

    const ArmMonitorPoses poses = ArmMonitorPoses::of(state);
    const v::kdl::Vector6& base = poses.base;
    const v::kdl::Vector6& flange = poses.flange;
    const v::kdl::Vector6& flangeVel = poses.flangeVel;
    const v::kdl::Vector6 noFrame;
    for (std::size_t t = 0; t < kTools; ++t) {
        const std::uint32_t mask = 1u << t;
        v::kdl::Vector6 tool;
        for (int i = 0; i < kTranslationAxes; ++i) tool[i] = config.tcp_xyz[t][static_cast<std::size_t>(i)] * m2mm;
        v::kdl::Vector6 pose = flange;
        v::kdl::Vector6 vel = flangeVel;
        flangeSolver->setToolAndUserFrame(tool, noFrame, base);
        flangeSolver->flangeBaseToUserToolFrame_Euler(pose, vel);
        const double p[3] = {pose[0] * mm2m, pose[1] * mm2m, pose[2] * mm2m};
        const double v[3] = {vel[0] * mm2m, vel[1] * mm2m, vel[2] * mm2m};
        for (std::size_t n = 0; n < kPlanes; ++n) {
            if (violates(config.plane_param[n], p, memory.backlash)) hit(word(kTcpPlaneKind, mask));
        }
        const double speed = norm3(v);
        if (speed > memory.active_tool_vel_lim + model.tcpSpeedTolerance) hit(word(kTcpSpeedKind, mask));
        if (manual && speed > memory.active_manual_tool_vel_lim + model.manualTcpSpeedTolerance)
            hit(word(kTcpManualSpeedKind, mask));
    }

    for (std::size_t n = 0; n < kPlanes; ++n) {
        if (violates(config.plane_param[n], state.elbowPose.data(), memory.backlash))
            hit(word(kElbowPlaneKind, 1u << n));
    }
    const double elbowSpeed = norm3(state.elbowVelocity.data());
    if (elbowSpeed > memory.active_elbow_vel_lim + model.elbowSpeedTolerance ||
        (manual && elbowSpeed > memory.active_manual_tool_vel_lim + model.manualTcpSpeedTolerance))
        hit(word(kElbowSpeedKind, 0));

    return result;
}

}  // namespace rc::control
