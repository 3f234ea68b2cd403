// The soft safety limits of the legacy safety board: the controller watches
// the joints, three tool points and the elbow against the board's limits
// and six safety planes, and raises a protective stop a little before the
// board would. Per-item latches and a speed-violation state keep a lasting
// violation from being reported every tick.
//
// Real-time: runs inside the legacy board monitor; nothing here allocates or
// blocks, the ticks that report included: their texts are translated into
// fixed buffers without waiting for the language loader.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/safety/SafetyControl.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/cycle/ArmCycle6.h"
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

using v::common::kArmJoints;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;
constexpr std::size_t kToolPoints = static_cast<std::size_t>(Legacy::kTcpCount);
static_assert(kToolPoints == std::tuple_size<decltype(ArmCycle6SoftToolPoints::offsets)>::value,
              "every tool point of the board is kept");
constexpr std::size_t kPlanes = static_cast<std::size_t>(Legacy::kPlaneCount);

using v::mbl::m2mm;
using v::mbl::mm2m;

// The limits in force stay those of Run for this long after the board left
// Run (250 ticks).
constexpr double kRunLimitHold = 1.0;  // s
constexpr double kSoftTimerSlack = 1e-9;  // s

// Plane margins: a point closer than kPlaneReport is reported, and it must
// be farther than kPlaneRelease inside every plane to be reported again.
constexpr double kPlaneReport = 0.005;   // m
constexpr double kPlaneRelease = 0.010;  // m
// A latched joint speed violation ends this far below the limit.
constexpr double kJointSpeedRelease = 5.0 * v::mbl::deg2rad;  // rad/s

constexpr int kNoProtection = 0;
constexpr int kJointSpeedLatched = 2;
constexpr int kCartSpeedLatched = 6;

constexpr std::uint32_t kSoftErrorCategory = 161;
constexpr std::uint32_t kSoftErrorNumber = 3;
constexpr int kNoSoftErrorType = 0;
constexpr const char* kSoftTitle = "Safety soft protection triggered";
constexpr const char* kJointSubject = "Stop2 triggered - Joint";
constexpr const char* kTcpSubject = "Stop2 triggered - Tcp";
constexpr const char* kLowerReason = "position approaches to lower limit";
constexpr const char* kHigherReason = "position approaches to higher limit";
constexpr const char* kSpeedReason = "speed approaches to limit";
constexpr const char* kElbowSpeed = "Stop2 triggered - Elbow speed approaches to limit";
// The plane texts end with the plane's number, 1 to 6.
constexpr const char* kTcpPlaneReason = "position approaches to safety plane %u";
constexpr const char* kElbowPlane = "Stop2 triggered - Elbow position approaches to safety plane %u";
constexpr std::size_t kTextSize = 256;

using v::rtl::norm3;

// A point violates a plane (a, b, c, d, e) with margin m when
// (s(p) - m e)(d - m e) e < 0, s(p) = a x + b y + c z + d and m signed like d:
// e = 0 disables the plane, its sign picks the permitted side.
bool violates(const std::array<double, Legacy::kPlaneParamCount>& plane, const double* p, double margin) {
    const double a = plane[0], b = plane[1], c = plane[2], d = plane[3], e = plane[4];
    const double m = d >= 0.0 ? margin : -margin;
    const double s = a * p[0] + b * p[1] + c * p[2] + d;
    return (s - m * e) * (d - m * e) * e < 0.0;
}

// The first plane (0-based) the point violates, or kPlanes.
std::size_t firstViolated(const Legacy::SafetyConfigParam& config, const double* p, double margin) {
    for (std::size_t n = 0; n < kPlanes; ++n) {
        if (violates(config.plane_param[n], p, margin)) return n;
    }
    return kPlanes;
}

void requestStop2() {
    GlobalValue::s_safety_stop2 = true;
    GlobalValue::s_safety_stop2_finish = false;
}

void raise(const char* title, const char* detail) {
    RCError(0, kSoftErrorCategory, kSoftErrorNumber, title, detail, RCError::PAUSE, true, false, "", kNoSoftErrorType,
            false);
}

// "<subject> <index> <reason>", subject and reason translated.
void report(const char* subject, unsigned int index, const char* reason) {
    char subjectText[LanguageTable::kTextBufferSize];
    char reasonText[LanguageTable::kTextBufferSize];
    char title[LanguageTable::kTextBufferSize];
    char detail[kTextSize];
    std::snprintf(detail, sizeof detail, "%s %u %s", LanguageTable::translateInto(subject, subjectText), index,
                  LanguageTable::translateInto(reason, reasonText));
    raise(LanguageTable::translateInto(kSoftTitle, title), detail);
}

void reportTcpPlane(unsigned int point, unsigned int plane) {
    char reason[kTextSize];
    std::snprintf(reason, sizeof reason, kTcpPlaneReason, plane);
    report(kTcpSubject, point, reason);
}

// Elbow reports keep the title untranslated.
void reportElbow(const char* text) {
    char detail[kTextSize];
    LanguageTable::translateInto(text, detail);
    raise(kSoftTitle, detail);
}

// Equal to the bit: -0 differs from 0 and a NaN matches itself, so a kept
// result is taken only where a new conversion would give it again.
template <class T>
bool sameBits(const T& kept, const T& now) {
    return std::memcmp(&kept, &now, sizeof(T)) == 0;
}

// The board's tool points on the flange, seen from the base, for the base
// frame and flange motion of the live state; kept with what they came from.
void convertToolPoints(v::kdl::Solver6& solver, const Legacy::SafetyConfigParam& config, const RobotState& state,
                       ArmCycle6SoftToolPoints& points) {
    v::kdl::Vector6 base;
    v::kdl::Vector6 flangePose;
    v::kdl::Vector6 flangeVel;
    for (int i = 0; i < kTranslationAxes; ++i) {
        const std::size_t at = static_cast<std::size_t>(i);
        base[i] = state.baseFrame[at] * m2mm;
        base[kFirstRotationAxis + i] = state.baseFrame[kFirstRotationAxis + at] * v::mbl::rad2deg;
        flangePose[i] = state.flangePose[at] * m2mm;
        flangePose[kFirstRotationAxis + i] = state.flangePose[kFirstRotationAxis + at] * v::mbl::rad2deg;
        flangeVel[i] = state.flangeVelocity[at] * m2mm;
        flangeVel[kFirstRotationAxis + i] = state.flangeVelocity[kFirstRotationAxis + at] * v::mbl::rad2deg;
    }
    const v::kdl::Vector6 user;
    for (std::size_t k = 0; k < kToolPoints; ++k) {
        v::kdl::Vector6 tool;
        for (std::size_t i = 0; i < kTranslationAxes; ++i) tool[static_cast<int>(i)] = config.tcp_xyz[k][i] * m2mm;
        v::kdl::Vector6 pose = flangePose;
        v::kdl::Vector6 vel = flangeVel;
        solver.setToolAndUserFrame(tool, user, base);
        solver.flangeBaseToUserToolFrame_Euler(pose, vel);
        for (int i = 0; i < 3; ++i) {
            points.position[k][i] = pose[i] * mm2m;
            points.velocity[k][i] = vel[i] * mm2m;
        }
    }
    points.offsets = config.tcp_xyz;
    points.base = state.baseFrame;
    points.flangePose = state.flangePose;
    points.flangeVelocity = state.flangeVelocity;
    points.valid = true;
    ++points.runs;
}

}  // namespace

void ArmCycle6::safetySoftMonitor() {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    SafetyControl* safety = bus ? bus->firstSafetyControl() : nullptr;
    const auto* params = robotModel ? dynamic_cast<const Legacy*>(robotModel->safetyParams.get()) : nullptr;
    // Nothing to watch against without the board, its configuration, the
    // live state or the solver of the model set-up.
    if (!safety || !params || !liveState || !flangeSolver) return;
    const Legacy::SafetyConfigParam& config = params->getSafetyConfigParams();
    const RobotModel& model = *robotModel;
    const RobotState& state = *liveState;
    SoftMonitorState& soft = softMonitor;

    // 1. Limits in force.
    const int board = safety->getSafetyStateByPdo();
    if (!soft.started) {
        soft.last_safety_state = board;
        soft.started = true;
    }
    if (soft.last_safety_state == SafetyControl::Run && board != SafetyControl::Run)
        soft.safety_state_trans_timer = 0.0;
    soft.last_safety_state = board;
    if (soft.safety_state_trans_timer < kRunLimitHold - kSoftTimerSlack) {
        soft.safety_state_trans_timer += kCycleTime;
    } else {
        for (std::size_t j = 0; j < SoftMonitorState::kLimitSlots; ++j) {
            soft.active_joint_low_lim[j] = model.jointPosMin[j];
            soft.active_joint_high_lim[j] = model.jointPosMax[j];
            soft.active_joint_speed_lim[j] = model.jointSpeedLimit[j];
        }
        soft.active_tool_vel_lim = model.tcpSpeedLimit;
        soft.active_elbow_vel_lim = model.elbowSpeedLimit;
    }

    // 2. Tool points in the base frame: position p[k], velocity v[k],
    // converted again only when an offset, the base or the flange motion
    // differs in a bit from the last conversion.
    ArmCycle6SoftToolPoints& points = soft.tool_points;
    if (!points.valid || !sameBits(points.offsets, config.tcp_xyz) || !sameBits(points.base, state.baseFrame) ||
        !sameBits(points.flangePose, state.flangePose) || !sameBits(points.flangeVelocity, state.flangeVelocity))
        convertToolPoints(*flangeSolver, config, state, points);
    const double(&p)[kToolPoints][3] = points.position;
    const double(&v)[kToolPoints][3] = points.velocity;

    // 3. An axis off or in fault: nothing is checked and every point's plane
    // latch is set, so a plane is reported only after each point was once
    // released with the arm powered.
    for (std::size_t j = 0; j < kArmJoints; ++j) {
        const v::busdevice::AxisControl* axis = j < bus->axis_controls.size() ? bus->axis_controls[j] : nullptr;
        const int status = axis ? static_cast<int>(axis->getAxisStatus()) : v::busdevice::NCAxis::Off;
        if (status == v::busdevice::NCAxis::Off || status == v::busdevice::NCAxis::Error) {
            soft.tcp_safety_plane_violate_index.fill(true);
            soft.elbow_safety_plane_violate_index = true;
            return;
        }
    }

    // 4. Only in Run and Reduce.
    const int now = safety->getSafetyStateByPdo();
    if (now != SafetyControl::Run && now != SafetyControl::Reduce) return;
    const double elbowSpeed = norm3(state.elbowVelocity.data());

    if (softProtectionState != kNoProtection) {
        // 6. Release of a latched speed violation.
        bool holds = false;
        if (softProtectionState == kJointSpeedLatched) {
            for (std::size_t j = 0; j < kArmJoints; ++j) {
                const double release = std::max(0.0, soft.active_joint_speed_lim[j] - kJointSpeedRelease);
                if (std::fabs(state.jointVelocity[j]) > release) holds = true;
            }
        } else if (softProtectionState == kCartSpeedLatched) {
            const double toolRelease = std::max(0.0, soft.active_tool_vel_lim - model.tcpSpeedTolerance);
            for (std::size_t k = 0; k < kToolPoints; ++k) {
                if (norm3(v[k]) > toolRelease) holds = true;
            }
            if (elbowSpeed > std::max(0.0, soft.active_elbow_vel_lim - model.elbowSpeedTolerance)) holds = true;
        }
        if (!holds) softProtectionState = kNoProtection;
        return;
    }

    // 5a. Joints.
    for (std::size_t j = 0; j < kArmJoints; ++j) {
        const double q = state.jointPosition[j];
        const double low = soft.active_joint_low_lim[j];
        const double high = soft.active_joint_high_lim[j];
        bool& exceeded = liveState->jointLimitExceeded[j];
        const unsigned int index = static_cast<unsigned int>(j + 1);
        if (!exceeded) {
            if (q < low) {
                exceeded = true;
                requestStop2();
                report(kJointSubject, index, kLowerReason);
            } else if (q > high) {
                exceeded = true;
                requestStop2();
                report(kJointSubject, index, kHigherReason);
            }
        }
        if (exceeded && low < q && q < high) exceeded = false;
        if (std::fabs(state.jointVelocity[j]) > std::max(0.0, soft.active_joint_speed_lim[j])) {
            softProtectionState = kJointSpeedLatched;
            requestStop2();
            report(kJointSubject, index, kSpeedReason);
        }
    }

    // 5b. Tool points.
    for (std::size_t k = 0; k < kToolPoints; ++k) {
        const unsigned int index = static_cast<unsigned int>(k + 1);
        bool& latched = soft.tcp_safety_plane_violate_index[k];
        if (!latched) {
            const std::size_t plane = firstViolated(config, p[k], kPlaneReport);
            if (plane < kPlanes) {
                latched = true;
                requestStop2();
                reportTcpPlane(index, static_cast<unsigned int>(plane + 1));
            }
        } else if (firstViolated(config, p[k], kPlaneRelease) == kPlanes) {
            latched = false;
        }
        if (norm3(v[k]) > std::max(0.0, soft.active_tool_vel_lim)) {
            softProtectionState = kCartSpeedLatched;
            requestStop2();
            report(kTcpSubject, index, kSpeedReason);
        }
    }

    // 5c. Elbow.
    const double elbow[3] = {state.elbowPose[0], state.elbowPose[1], state.elbowPose[2]};
    bool& elbowLatched = soft.elbow_safety_plane_violate_index;
    if (!elbowLatched) {
        const std::size_t plane = firstViolated(config, elbow, kPlaneReport);
        if (plane < kPlanes) {
            elbowLatched = true;
            requestStop2();
            char text[kTextSize];
            std::snprintf(text, sizeof text, kElbowPlane, static_cast<unsigned int>(plane + 1));
            reportElbow(text);
        }
    } else if (firstViolated(config, elbow, kPlaneRelease) == kPlanes) {
        elbowLatched = false;
    }
    if (elbowSpeed > std::max(0.0, soft.active_elbow_vel_lim)) {
        softProtectionState = kCartSpeedLatched;
        requestStop2();
        reportElbow(kElbowSpeed);
    }
}

}  // namespace rc::control
