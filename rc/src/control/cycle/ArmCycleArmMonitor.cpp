// The software safety functions of the five-in-one safety board generation.
// When the board is absent or not on the bus, the safety control runs one of
// these monitors every tick in place of the board's own function monitoring
// and turns the answer into its safety state: the monitors therefore speak
// the board's language, a result code (0 nothing, 6 reduced mode, 7 Stop2,
// 9 Stop0, 10 recovery not finished), the board's 32-bit error word and its
// 16-bit violation mask.
//
// Every limit has two thresholds. Reaching the limit raises a protective
// stop once per entry (an edge trigger per check); passing it by the
// tolerance (or by the tolerance for longer than the check's window, for
// speeds) demands Stop0 at once and ends the call, so the first hard
// violation in check order is the one reported. The recovery variant runs
// while the robot is being brought back inside its limits: zones, tool
// orientation and joint positions then never stop the robot but keep it in
// recovery until it is inside by the tolerance, and their triggers are held
// high so that leaving recovery inside a tolerance band raises nothing.
//
// Real-time: called on the arm cycle's thread once per tick; no allocation,
// no lock, no error record (findings travel only through the result). The
// configuration record is read in place: it is written only while the
// safety configuration is applied, outside motion.
#include <algorithm>
#include <cmath>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/safety/SafetyControl.h"
#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "control/base/GlobalValue.h"
#include "control/cycle/ArmCycle6.h"
#include "control/cycle/ArmMonitorPoses.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "mbl/Rotation.h"
#include "rtl/planner/PlannerUnits.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace rc::control {

namespace {

using v::busdevice::SafetyControl;
using FiveInOne = v::busdevice::SafetyFunctionParams5in1;
using Trigger = ArmMonitorShared::Trigger;
using AxisStatus = v::busdevice::NCAxis::NCAxisStatus;

using v::common::kArmJoints;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;
constexpr std::size_t kTools = ArmMonitorShared::kTools;
constexpr std::size_t kSafetyZones = ArmMonitorShared::kZones;
constexpr std::size_t kOrientationZones = ArmMonitorShared::kOrientationZones;
constexpr std::size_t kFeatureRows = static_cast<std::size_t>(FiveInOne::kFeatureConfigCount);

// Result codes.
constexpr unsigned char kClear = 0;
constexpr unsigned char kReduce = 6;
constexpr unsigned char kStop2 = 7;
constexpr unsigned char kStop0 = 9;
constexpr unsigned char kRecovering = 10;

constexpr double kTick = ArmCycle::kCycleTime;  // s
constexpr double kTimerSlack = 1e-9;            // s: accumulated ticks must not land a tick early or late
constexpr double kHomeHold = 0.5;               // s in the home band

using v::mbl::m2mm;
using v::mbl::mm2m;

constexpr double kFlangeRadius = 0.05;  // m, the flange's sphere
constexpr double kNoDirection = 1e-12;  // an orientation zone needs a reference direction

// The stop inputs' error words and violation masks.
constexpr std::uint32_t kReservedProtectiveStop = 0xA5400004;
constexpr std::uint32_t kConfigProtectiveStop = 0xA5100002;
constexpr std::uint32_t kAutoModeProtectiveStop = 0xA5100001;
constexpr std::uint32_t kSystemEmergencyStop = 0xA1020002;
constexpr std::uint32_t kExternalEmergencyStop = 0xA1010004;

// Error words of the Cartesian (main type 8) and joint (main type 7)
// limits: the soft form (protective stop) and the hard form (Stop0), with
// the source bit and the violation mask added.
constexpr std::uint32_t kCartSoft = 0xC3000000;
constexpr std::uint32_t kCartHard = 0xC0000000;
constexpr std::uint32_t kJointSoft = 0xBB000000;
constexpr std::uint32_t kJointHard = 0xB8000000;
constexpr std::uint32_t kFlangeSource = 1u << 16;
constexpr std::uint32_t kElbowSource = 1u << 20;
constexpr std::uint32_t toolSource(std::size_t tool) { return 1u << (17 + tool); }   // tool 0..2
constexpr std::uint32_t jointSource(std::size_t joint) { return 1u << (16 + joint); }  // joint 0..5
// Violation masks.
constexpr std::uint32_t kTcpZone = 1;
constexpr std::uint32_t kElbowZone = 2;
constexpr std::uint32_t kTcpSpeed = 4;
constexpr std::uint32_t kElbowSpeed = 8;
constexpr std::uint32_t kTcpManualSpeed = 16;
constexpr std::uint32_t kElbowManualSpeed = 32;
constexpr std::uint32_t kTcpOrientation = 256;
constexpr std::uint32_t kJointPosition = 1;
constexpr std::uint32_t kJointSpeedAuto = 2;
constexpr std::uint32_t kJointSpeedReduced = 4;
constexpr std::uint32_t kJointSpeedManual = 8;
constexpr std::uint32_t kViolationBits = 0xFFFF;

// Zone kinds and the zone side that counts as "in" for the relation test.
constexpr int kPlaneZone = 0;
constexpr int kSideInside = 0;
constexpr int kSideOutside = 2;
constexpr int kActionReduce = 1;
// Feature selectors: configuration input 0 or 1.
constexpr int kInput0 = 0;
constexpr int kInput1 = 1;
constexpr std::size_t kSelectedRows = 3;  // rows 1 to 3 follow a selector
constexpr std::size_t kAlwaysRow = 3;     // row 4
constexpr std::size_t kAutomaticRow = 4;  // row 5

enum class Hit { kNone, kSoft, kHard };

// The answer of one call as it builds up.
class Verdict {
public:
    Verdict(bool recovery, unsigned int& errorId, unsigned short& violation)
        : recovery_(recovery), errorId_(errorId), violation_(violation) {}

    // A limit reached: a protective stop; a later one overwrites the codes.
    void soft(std::uint32_t word) {
        result = recovery_ ? std::max(result, kStop2) : kStop2;
        write(word);
    }
    // A limit passed: Stop0, and no further check runs.
    void hard(std::uint32_t word) {
        result = kStop0;
        write(word);
        stopped = true;
    }
    void reduce() {
        if (result < kReduce) result = kReduce;
    }
    // Recovery: a point not yet back inside by its tolerance.
    void notClear() {
        if (result <= kReduce) result = kRecovering;
    }
    bool apply(Hit hit, std::uint32_t softWord, std::uint32_t hardWord) {
        if (hit == Hit::kHard) hard(hardWord);
        if (hit == Hit::kSoft) soft(softWord);
        return stopped;
    }

    unsigned char result = kClear;
    bool stopped = false;

private:
    void write(std::uint32_t word) {
        errorId_ = word;
        violation_ = static_cast<unsigned short>(word & kViolationBits);
    }
    bool recovery_;
    unsigned int& errorId_;
    unsigned short& violation_;
};

bool rising(Trigger& trigger, bool condition) { return trigger(condition) == Trigger::kRise; }

// A speed v against limit L, tolerance T and window W: far above the limit,
// or above limit plus tolerance for longer than the window, is hard; the
// first tick above the limit is soft.
Hit speedCheck(double v, double L, double T, double W, double& timer, Trigger& trigger) {
    if (v > L + 2.0 * T) {
        timer = 0.0;
        return Hit::kHard;
    }
    timer = v > L + T ? timer + kTick : 0.0;
    if (timer > W + kTimerSlack) {
        timer = 0.0;
        return Hit::kHard;
    }
    return rising(trigger, v > L) ? Hit::kSoft : Hit::kNone;
}

using v::rtl::norm3;

// A monitored frame in base coordinates: origin (m), z axis, linear speed.
struct Point {
    double origin[3] = {};
    double zAxis[3] = {0.0, 0.0, 1.0};
    double rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double speed = 0.0;
};

void setFromPose(Point& point, const v::kdl::Vector6& pose) {
    const v::mbl::Rotation r = v::mbl::Rotation::fromRPY(pose[3] * v::mbl::deg2rad, pose[4] * v::mbl::deg2rad,
                                                         pose[5] * v::mbl::deg2rad, v::mbl::XYZ_FIXED);
    for (int i = 0; i < 3; ++i) {
        point.origin[i] = pose[i] * mm2m;
        for (int j = 0; j < 3; ++j) point.rotation[i][j] = r.matrix(i, j);
        point.zAxis[i] = r.matrix(i, 2);
    }
}

void loadZone(v::mbl::SpaceShape& shape, const FiveInOne::SafetyZone& zone) {
    shape.type = zone.type;
    for (int i = 0; i < 9; ++i) shape.params[i] = zone.param[static_cast<std::size_t>(i)];
}

void placeSphere(v::mbl::Sphere& sphere, const double* centre, double radius) {
    for (int i = 0; i < 3; ++i) sphere.params[i] = centre[i];
    sphere.params[3] = radius;
}

int referenceSide(const FiveInOne::SafetyZone& zone) {
    return zone.type == kPlaneZone || zone.active_option == 0 ? kSideInside : kSideOutside;
}

// A sphere against a safety zone. Stop zones: crossing the zone's boundary
// widened by its tolerance is hard, coming within the tolerance of it is
// soft; reduce zones ask for reduced mode while the sphere is on the zone's
// reference side. In recovery the band is taken on the inner side instead
// and a stop zone only reports whether the sphere is clear of it.
Hit zoneRule(Verdict& verdict, bool recovery, ArmMonitorShared& shared, v::mbl::SpaceShape& shape,
             v::mbl::Sphere& sphere, const FiveInOne::SafetyZone& zone, Trigger& trigger) {
    const int side = referenceSide(zone);
    const double tau = zone.tolerance;
    const bool reduceZone = zone.action == kActionReduce;
    double clearance = 0.0;
    if (recovery) {
        trigger(true);
        const double margin = side == kSideInside ? -tau : tau;
        const int r = shared.calculator.JudgeSpaceShapeRelation(&sphere, &shape, margin, clearance);
        if (reduceZone) {
            if (r == side) verdict.reduce();
        } else if (r != side) {
            verdict.notClear();
        }
        return Hit::kNone;
    }
    const double margin = side == kSideInside ? tau : -tau;
    const int r = shared.calculator.JudgeSpaceShapeRelation(&sphere, &shape, margin, clearance);
    if (reduceZone) {
        if (r == side) verdict.reduce();
        return Hit::kNone;
    }
    if (r != side) {
        trigger(false);
        return Hit::kHard;
    }
    return rising(trigger, clearance < tau) ? Hit::kSoft : Hit::kNone;
}

// A z axis against an orientation zone: the angle to the zone's direction
// within its range (stop zones), or inside range plus tolerance (reduce).
Hit orientationRule(Verdict& verdict, bool recovery, const double* zAxis, const FiveInOne::SafetyOrientationZone& zone,
                    Trigger& trigger) {
    if (recovery) trigger(true);
    const double n = norm3(zone.ijk.data()) * norm3(zAxis);
    // Without a reference direction there is no angle to watch.
    if (!(n > kNoDirection)) return Hit::kNone;
    const double dot = zAxis[0] * zone.ijk[0] + zAxis[1] * zone.ijk[1] + zAxis[2] * zone.ijk[2];
    const double alpha = std::acos(std::clamp(dot / n, -1.0, 1.0));
    const double rho = zone.range;
    const double tau = zone.tolerance;
    const bool reduceZone = zone.action == kActionReduce;
    if (recovery) {
        const bool clear = alpha < rho - tau;
        if (reduceZone) {
            if (clear) verdict.reduce();
        } else if (!clear) {
            verdict.notClear();
        }
        return Hit::kNone;
    }
    if (reduceZone) {
        if (alpha < rho + tau) verdict.reduce();
        return Hit::kNone;
    }
    if (alpha > rho + tau) return Hit::kHard;
    return rising(trigger, alpha > rho) ? Hit::kSoft : Hit::kNone;
}

bool selected(std::int32_t selector, bool input0, bool input1) {
    return (selector == kInput0 && input0) || (selector == kInput1 && input1);
}

}  // namespace

void ArmCycle6::latchArmLimits(ArmMonitorMemory& memory, int safetyState, int operationMode) const {
    const RobotModel& model = *robotModel;
    auto copyLimits = [&memory, &model] {
        std::copy_n(model.jointPosMin.begin(), ArmMonitorMemory::kLimitSlots, memory.active_joint_low_lim.begin());
        std::copy_n(model.jointPosMax.begin(), ArmMonitorMemory::kLimitSlots, memory.active_joint_high_lim.begin());
        std::copy_n(model.jointSpeedLimit.begin(), ArmMonitorMemory::kLimitSlots,
                    memory.active_joint_speed_lim.begin());
        std::copy_n(model.jointTorqueLimit.begin(), ArmMonitorMemory::kLimitSlots,
                    memory.active_joint_force_lim.begin());
        memory.active_tool_vel_lim = model.tcpSpeedLimit;
        memory.active_elbow_vel_lim = model.elbowSpeedLimit;
    };
    if (!memory.started) {
        copyLimits();
        memory.active_manual_tool_vel_lim = model.manualTcpSpeedLimit;
        memory.last_safety_state = safetyState;
        memory.started = true;
    }
    // The limits of Run stay in force for a second after leaving Run; from
    // Wait the present ones apply at once.
    if (safetyState == SafetyControl::Wait) {
        memory.safety_state_trans_timer = 1.0;
    } else if (memory.last_safety_state == SafetyControl::Run && safetyState != SafetyControl::Run) {
        memory.safety_state_trans_timer = 0.0;
    }
    memory.last_safety_state = safetyState;
    if (memory.safety_state_trans_timer >= 1.0 - kTimerSlack) {
        copyLimits();
    } else {
        memory.safety_state_trans_timer += kTick;
    }

    // The manual speed limits apply a second after automatic mode is left
    // and stop at once when it is entered again.
    if (operationMode == SafetyControl::Automatic) {
        memory.manual_tool_vel_lim_active = false;
        memory.op_mode_trans_timer = 0.0;
    } else {
        if (memory.op_mode_trans_timer < 1.0 - kTimerSlack) memory.op_mode_trans_timer += kTick;
        if (memory.op_mode_trans_timer >= 1.0 - kTimerSlack) memory.manual_tool_vel_lim_active = true;
    }
}

unsigned char ArmCycle6::armMonitor5in1(unsigned int& errorId, unsigned short& violation, AxisStatus* axisStatus,
                                        bool& atHome, bool& stop1Request, bool& stop2Request) {
    return runFiveInOneArmMonitor(false, fiveInOneArmMonitor, errorId, violation, axisStatus, atHome, stop1Request,
                                  stop2Request);
}

unsigned char ArmCycle6::armMonitor5in1Recovery(unsigned int& errorId, unsigned short& violation,
                                                AxisStatus* axisStatus, bool& atHome, bool& stop1Request,
                                                bool& stop2Request) {
    return runFiveInOneArmMonitor(true, recoveryArmMonitor, errorId, violation, axisStatus, atHome, stop1Request,
                                  stop2Request);
}

unsigned char ArmCycle6::runFiveInOneArmMonitor(bool recovery, ArmMonitorMemory& memory, unsigned int& errorId,
                                                unsigned short& violation, AxisStatus* axisStatus, bool& atHome,
                                                bool& stop1Request, bool& stop2Request) {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    // 1. Axis states and the three flags.
    bool anyAxisOff = false;
    for (std::size_t j = 0; j < kArmJoints; ++j) {
        const v::busdevice::AxisControl* axis = bus && j < bus->axis_controls.size() ? bus->axis_controls[j] : nullptr;
        const AxisStatus status = axis ? axis->getAxisStatus() : v::busdevice::NCAxis::Off;
        if (axisStatus) axisStatus[j] = status;
        anyAxisOff = anyAxisOff || status == v::busdevice::NCAxis::Off;
    }
    atHome = false;
    stop1Request = false;
    stop2Request = false;

    // 2., 3. Nothing to watch before the bus and the board are up.
    if (GlobalValue::s_init_bus.load(std::memory_order_relaxed) == 0) return kClear;
    SafetyControl* safety = bus ? bus->firstSafetyControl() : nullptr;
    if (!safety) return kClear;
    if (!recovery && safety->getSafetyStateByPdo() == SafetyControl::Init) return kClear;

    // 5. Stop inputs of the hardware; an emergency stop overwrites a
    // protective stop's code.
    if (GlobalValue::s_use_hardware.load(std::memory_order_relaxed)) {
        std::uint32_t word = 0;
        if (safety->getReservedProtectiveStopInput()) {
            word = kReservedProtectiveStop;
        } else if (safety->getConfigProtectiveStopInput()) {
            word = kConfigProtectiveStop;
        } else if (safety->getAutoModeProtectiveStopInput()) {
            word = kAutoModeProtectiveStop;
        }
        if (word != 0) stop2Request = true;
        if (safety->getSystemEmergencyStop()) {
            word = kSystemEmergencyStop;
            stop1Request = true;
        } else if (safety->getExternalEmergencyStop()) {
            word = kExternalEmergencyStop;
            stop1Request = true;
        }
        if (word != 0) {
            errorId = word;
            violation = static_cast<unsigned short>(word & kViolationBits);
        }
    }

    // 4., 6. Limits mean nothing while an axis is off, and cannot be
    // watched before the configuration and the arm's model are there.
    if (anyAxisOff) return kClear;
    const auto* params = robotModel ? dynamic_cast<const FiveInOne*>(robotModel->safetyParams.get()) : nullptr;
    if (!params || !liveState || !flangeSolver) return kClear;
    const FiveInOne::SafetyConfigParam& config = params->getSafetyConfigParams();
    const RobotModel& model = *robotModel;
    const RobotState& state = *liveState;

    // 7. Safety home: 0.5 s inside the home band.
    bool inBand = true;
    for (std::size_t j = 0; j < kArmJoints; ++j) {
        const double q = state.jointPosition[j];
        const double home = config.home_joint_position[j];
        if (q < home - config.home_tolerance || q > home + config.home_tolerance) inBand = false;
    }
    if (inBand) {
        if (memory.safety_home_timer < kHomeHold - kTimerSlack) memory.safety_home_timer += kTick;
        atHome = memory.safety_home_timer >= kHomeHold - kTimerSlack;
    } else {
        memory.safety_home_timer = 0.0;
        atHome = false;
    }

    // 8., 9. Limits in force and the manual-mode switch.
    const int safetyState = safety->getSafetyStateByPdo();
    const int operationMode = safety->getSafetyOperationMode();
    latchArmLimits(memory, safetyState, operationMode);
    const bool manual = memory.manual_tool_vel_lim_active && !GlobalValue::s_data_robot.handGuiding;

    // 10. Features in force.
    std::array<bool, kTools> toolOn{};
    std::array<bool, kOrientationZones> orientationOn{};
    std::array<bool, kSafetyZones> zoneOn{};
    const bool in0 = safety->getConfigInput0();
    const bool in1 = safety->getConfigInput1();
    const std::int32_t selectors[kSelectedRows] = {config.safety_feature_config1_enable_input,
                                                   config.safety_feature_config2_enable_input,
                                                   config.safety_feature_config3_enable_input};
    for (std::size_t row = 0; row < kFeatureRows; ++row) {
        bool inForce = false;
        if (row < kSelectedRows) inForce = selected(selectors[row], in0, in1);
        if (row == kAlwaysRow) inForce = true;
        if (row == kAutomaticRow) inForce = operationMode == SafetyControl::Automatic;
        if (!inForce) continue;
        const FiveInOne::SafetyFeatureConfig& feature = config.safety_feature_config[row];
        for (std::size_t k = 0; k < kTools; ++k) toolOn[k] = toolOn[k] || feature.tcp[k];
        for (std::size_t k = 0; k < kOrientationZones; ++k)
            orientationOn[k] = orientationOn[k] || feature.safety_orientation_zone[k];
        for (std::size_t k = 0; k < kSafetyZones; ++k) zoneOn[k] = zoneOn[k] || feature.safety_zone[k];
    }

    Verdict verdict(recovery, errorId, violation);
    ArmMonitorShared& shared = armMonitorShared;
    const v::kdl::Vector6 noFrame;
    const ArmMonitorPoses poses = ArmMonitorPoses::of(state);
    const v::kdl::Vector6& base = poses.base;
    const v::kdl::Vector6& flange = poses.flange;
    const v::kdl::Vector6& flangeVel = poses.flangeVel;
    const double tcpWindow = config.tcp_speed.window;
    const double elbowWindow = config.elbow_speed.window;

    // 11., 12. The flange, when no tool is in force.
    const bool anyTool = toolOn[0] || toolOn[1] || toolOn[2];
    if (!anyTool) {
        const double flangeSpeed = norm3(state.flangeVelocity.data());
        const Hit speed = speedCheck(flangeSpeed, memory.active_tool_vel_lim, model.tcpSpeedTolerance, tcpWindow,
                                     memory.max_flange_vel_timer, shared.flangeSpeed);
        if (verdict.apply(speed, kCartSoft + kFlangeSource + kTcpSpeed, kCartHard + kFlangeSource + kTcpSpeed))
            return verdict.result;

        v::kdl::Vector6 pose = flange;
        flangeSolver->setToolAndUserFrame(noFrame, noFrame, base);
        flangeSolver->flangeBaseToUserToolFrame_Euler(pose);
        Point point;
        setFromPose(point, pose);
        placeSphere(shared.flangeSphere, point.origin, kFlangeRadius);
        for (std::size_t z = 0; z < kSafetyZones; ++z) {
            if (!zoneOn[z]) continue;
            loadZone(shared.zoneShape[z], config.safety_zone[z]);
            const Hit hit = zoneRule(verdict, recovery, shared, shared.zoneShape[z], shared.flangeSphere,
                                     config.safety_zone[z], shared.flangeZone[z]);
            if (verdict.apply(hit, kCartSoft + kFlangeSource + kTcpZone, kCartHard + kFlangeSource + kTcpZone))
                return verdict.result;
        }
        for (std::size_t o = 0; o < kOrientationZones; ++o) {
            if (!orientationOn[o]) continue;
            const Hit hit = orientationRule(verdict, recovery, point.zAxis, config.safety_orientation_zone[o],
                                            shared.flangeOrientation[o]);
            if (verdict.apply(hit, kCartSoft + kFlangeSource + kTcpOrientation,
                              kCartHard + kFlangeSource + kTcpOrientation))
                return verdict.result;
        }
    }

    // 13. Each tool in force.
    for (std::size_t t = 0; t < kTools; ++t) {
        if (!toolOn[t]) continue;
        const FiveInOne::SafetyTcpOffset& tcp = config.tcp_offset[t];
        const std::uint32_t source = toolSource(t);
        v::kdl::Vector6 tool;
        for (int i = 0; i < kTranslationAxes; ++i) {
            const std::size_t at = static_cast<std::size_t>(i);
            tool[i] = tcp.xyz[at] * m2mm;
            tool[kFirstRotationAxis + i] = tcp.rpy[at] * v::mbl::rad2deg;
        }
        v::kdl::Vector6 pose = flange;
        v::kdl::Vector6 vel = flangeVel;
        flangeSolver->setToolAndUserFrame(tool, noFrame, base);
        flangeSolver->flangeBaseToUserToolFrame_Euler(pose, vel);
        Point point;
        setFromPose(point, pose);
        const double linear[3] = {vel[0] * mm2m, vel[1] * mm2m, vel[2] * mm2m};
        point.speed = norm3(linear);

        const Hit speed = speedCheck(point.speed, memory.active_tool_vel_lim, model.tcpSpeedTolerance, tcpWindow,
                                     memory.max_tcp_vel_timer[t], shared.tcpSpeed[t]);
        if (verdict.apply(speed, kCartSoft + source + kTcpSpeed, kCartHard + source + kTcpSpeed))
            return verdict.result;
        if (manual) {
            const Hit hit = speedCheck(point.speed, memory.active_manual_tool_vel_lim, model.manualTcpSpeedTolerance,
                                       config.manual_max_tcp_speed_window, memory.manual_vel_timer[t],
                                       shared.tcpManualSpeed[t]);
            if (verdict.apply(hit, kCartSoft + source + kTcpManualSpeed, kCartHard + source + kTcpManualSpeed))
                return verdict.result;
        }

        v::mbl::Sphere& sphere = shared.toolSphere[t];
        for (std::size_t z = 0; z < kSafetyZones; ++z) {
            if (!zoneOn[z]) continue;
            loadZone(shared.zoneShape[z], config.safety_zone[z]);
            for (std::size_t s = 0; s < ArmMonitorShared::kSpheresPerTool; ++s) {
                const FiveInOne::SafetyToolSphere& ball = tcp.sphere[s];
                if (!ball.active) continue;
                double centre[3];
                for (int i = 0; i < 3; ++i) {
                    centre[i] = point.origin[i];
                    for (int j = 0; j < 3; ++j)
                        centre[i] += point.rotation[i][j] * ball.bias[static_cast<std::size_t>(j)];
                }
                placeSphere(sphere, centre, ball.radius);
                const unsigned char before = verdict.result;
                const Hit hit = zoneRule(verdict, recovery, shared, shared.zoneShape[z], sphere,
                                         config.safety_zone[z], shared.toolZone[t][z][s]);
                if (verdict.apply(hit, kCartSoft + source + kTcpZone, kCartHard + source + kTcpZone))
                    return verdict.result;
                // One protective stop per tool and zone is enough.
                if (hit == Hit::kSoft && before < kStop2) break;
            }
        }
        for (std::size_t o = 0; o < kOrientationZones; ++o) {
            if (!orientationOn[o]) continue;
            const Hit hit = orientationRule(verdict, recovery, point.zAxis, config.safety_orientation_zone[o],
                                            shared.toolOrientation[t][o]);
            if (verdict.apply(hit, kCartSoft + source + kTcpOrientation, kCartHard + source + kTcpOrientation))
                return verdict.result;
        }
    }

    // 14. The elbow; its manual check uses the elbow's own window.
    const double elbowSpeed = norm3(state.elbowVelocity.data());
    {
        const Hit speed = speedCheck(elbowSpeed, memory.active_elbow_vel_lim, model.elbowSpeedTolerance, elbowWindow,
                                     memory.elbow_vel_timer, shared.elbowSpeed);
        if (verdict.apply(speed, kCartSoft + kElbowSource + kElbowSpeed, kCartHard + kElbowSource + kElbowSpeed))
            return verdict.result;
        if (manual) {
            const Hit hit = speedCheck(elbowSpeed, memory.active_manual_tool_vel_lim, model.manualTcpSpeedTolerance,
                                       elbowWindow, memory.elbow_manual_vel_timer, shared.elbowManualSpeed);
            if (verdict.apply(hit, kCartSoft + kElbowSource + kElbowManualSpeed,
                              kCartHard + kElbowSource + kElbowManualSpeed))
                return verdict.result;
        }
        for (std::size_t z = 0; z < kSafetyZones; ++z) {
            const FiveInOne::SafetyZone& zone = config.safety_zone[z];
            if (!zoneOn[z] || !zone.elbow_enable) continue;
            loadZone(shared.zoneShape[z], zone);
            placeSphere(shared.elbowSphere, state.elbowPose.data(), zone.elbow_radius);
            const Hit hit =
                zoneRule(verdict, recovery, shared, shared.zoneShape[z], shared.elbowSphere, zone, shared.elbowZone[z]);
            if (verdict.apply(hit, kCartSoft + kElbowSource + kElbowZone, kCartHard + kElbowSource + kElbowZone))
                return verdict.result;
        }
    }

    // 15. Joints.
    for (std::size_t j = 0; j < kArmJoints; ++j) {
        const std::uint32_t source = jointSource(j);
        const double q = state.jointPosition[j];
        const double upper = memory.active_joint_high_lim[j];
        const double lower = memory.active_joint_low_lim[j];
        const double tolP = model.jointPosTolerance[j];
        if (recovery) {
            shared.jointUpper[j](true);
            shared.jointLower[j](true);
            if (!(lower + tolP <= q && q <= upper - tolP)) verdict.notClear();
        } else {
            if (q > upper + tolP || q < lower - tolP) {
                verdict.hard(kJointHard + source + kJointPosition);
                return verdict.result;
            }
            const bool up = rising(shared.jointUpper[j], q > upper - tolP);
            const bool down = rising(shared.jointLower[j], q < lower + tolP);
            if (up || down) verdict.soft(kJointSoft + source + kJointPosition);
        }
        const std::uint32_t mode = safetyState == SafetyControl::Reduce ? kJointSpeedReduced
                                   : operationMode == SafetyControl::Automatic ? kJointSpeedAuto
                                                                                : kJointSpeedManual;
        const Hit speed = speedCheck(std::fabs(state.jointVelocity[j]), memory.active_joint_speed_lim[j],
                                     model.jointSpeedTolerance[j], config.joint_speed_limit_window,
                                     memory.joint_vel_limit_timer[j], shared.jointSpeed[j]);
        if (verdict.apply(speed, kJointSoft + source + mode, kJointHard + source + mode)) return verdict.result;
    }

    return verdict.result;
}

}  // namespace rc::control
