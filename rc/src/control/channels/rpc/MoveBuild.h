#pragma once
// The steps the RPC service's move families other than the planned moves
// (MoveRpc) still build their tasks with (defined in MoveBuild.cpp): speed
// bounds per move kind over the shared move limits, the list checks, the
// speed and trigger fields, the tool and work-object lookups of the shared
// move operations. Included only by the service's move .cpp files (it pulls
// in the generated interface).
#include <cstddef>
#include <string>
#include <vector>

#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/task/motion/MoveChecks.h"
#include "control/task/motion/MoveData.h"

namespace rc::rpc::movebuild {

constexpr double kPi = 3.14159265358979323846;
constexpr std::size_t kPoseValues = 6;

// Speed and acceleration bounds of a move kind; `vMax` and `aMax` of 0
// mean no upper bound, `vOpen` that the lower bound itself is refused.
struct SpeedBounds {
    double vMin;
    double vMax;
    bool vOpen;
    double aMin;
    double aMax;
    bool aOpen;
};

using rc::control::MoveLimits;
// Percent of the joint limits: 0 < v, a <= 100.
constexpr SpeedBounds kPercent{0.0, MoveLimits::kMaxPercent, true, 0.0, MoveLimits::kMaxPercent, true};
// Joint speed in rad/s: 0.01 to 500 deg/s; acceleration from 0.01 deg/s^2.
constexpr SpeedBounds kJointAbsolute{MoveLimits::kMinJointSpeed, MoveLimits::kMaxJointSpeed, false,
                                     MoveLimits::kMinJointAcc, 0.0, false};
// Tool speed in m/s: 0.00001 to 5; acceleration from 0.00001.
constexpr SpeedBounds kCartesian{MoveLimits::kMinCartesian, MoveLimits::kMaxCartSpeed, false,
                                 MoveLimits::kMinCartesian, 0.0, false};

// v, a within the kind's bounds, r >= 0, all finite where bounded.
bool speedsValid(const SpeedBounds& b, double v, double a, double r);
// Exactly six finite values.
bool poseValid(const std::vector<double>& p);
// vel, acc, rad, defined_acc and the converted triggers.
void fillSpeeds(rc::control::MoveData& d, double v, double a, double r, bool defAcc, const Op& op);
// q_near: used (use_q_near) only when it holds one value per joint.
void qNearStep(rc::control::MoveData& d, const std::vector<double>& qNear);
// The tool of that exact name from the work cell (an empty name leaves the
// active tool, use_tcp false); false when the name is not there or does not
// fit the task.
bool toolStep(rc::control::MoveData& d, const std::string& name);
// The user coordinate (else frame) of that name, "base" included; an empty
// name leaves the active work object (use_wobj false).
bool wobjStep(rc::control::MoveData& d, const std::string& name);

}  // namespace rc::rpc::movebuild
