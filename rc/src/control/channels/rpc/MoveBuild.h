#pragma once
// The steps the RPC service's move operations share (defined in
// MoveBuild.cpp): the interface's fields into a shared move operation's
// values and the built task's submission; and, for the operations outside
// the shared move operations (the spiral, the fixed move, the tracking
// moves, the seam options), the Cartesian speed bounds over the shared move
// limits, the pose check, and the tool and work-object lookups of the
// shared operations. Included only by the service's move .cpp files (it
// pulls in the generated interface).
#include <cstddef>
#include <string>
#include <vector>

#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/channels/rpc/RpcCalls.h"
#include "control/task/OperationResult.h"
#include "control/task/motion/MotionOperations.h"
#include "control/task/motion/MoveChecks.h"
#include "control/task/motion/MoveData.h"
#include "mbl/Constants.h"

namespace rc::rpc::movebuild {

using v::mbl::PI;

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
// Tool speed in m/s: 0.00001 to 5; acceleration from 0.00001.
constexpr SpeedBounds kCartesian{MoveLimits::kMinCartesian, MoveLimits::kMaxCartSpeed, false,
                                 MoveLimits::kMinCartesian, 0.0, false};

// The fields every move carries into the shared operation's values: the
// target, speed, acceleration, blend radius, tool, work object, the
// converted triggers and def_acc; no unit changes.
rc::control::PlannedMoveArgs plannedArgs(const std::vector<double>& target, double v, double a, double r,
                                         const std::string& tool, const std::string& wobj, const Op& op,
                                         bool defAcc);

// The service's rules for a planned move, with the interface's names of its
// values, which a refusal's reason gives the client: `target` is the
// method's target list (joints_list, p, p2, pose_offset), `radius` its
// blend radius (r; the external-axis moves' rad); the first pose of the
// arcs and of the two-pose moves is p1, a spline's way points pose_list.
rc::control::MoveRules serviceRules(const char* target, const char* radius = "r");
// The interface's names of the speed moves' values (speedj's joints_list,
// speedl's pose_list).
rc::control::SpeedMoveRules speedRules(const char* speeds);
// The service's rules for the jogs and the spiral, with the interface's
// names (move_jog's MoveJogTaskParam members; move_jog_eaxis's name, vel;
// move_spiral's p1 the centre, p2 the target, mode, v, a, q_near).
rc::control::JogRules jogRules();
rc::control::EAxisJogRules eaxisJogRules();
rc::control::SpiralRules spiralRules();
// The service's scheme-list rules with the interface's names; `speeds` is
// the method's list of scheme speeds (eaxis_v; move_eaxis's v).
rc::control::SchemeRules schemeRules(const char* speeds = "eaxis_v");

// The built task submitted through the common task call, or the refusal
// answered for `method` (8 and the "Task refused" record naming it, with
// the operation's reason).
template <class T>
int32_t submitBuilt(const char* method, const rc::control::Built<T>& built, bool block) {
    if (!built.ok()) return refusedParameters(method, built.refusal.reason);
    return callAndExtractTaskRet(built.task, block);
}

// The interface's names of the values speedsRefusal checks, and their units.
struct RateNames {
    const char* v;
    const char* a;
    const char* r;
    const char* vUnit;
    const char* aUnit;
};
// Why v, a or r breaks the kind's bounds (v, a within them, r >= 0, all
// finite where bounded), in the interface's names ("speed 9 is outside
// 0.000174533..3.92699 rad/s"); empty when none does.
std::string speedsRefusal(const SpeedBounds& b, const RateNames& names, double v, double a, double r);
// The bound x breaks, as speedsRefusal words it: lo..hi (`hi` 0: from lo).
std::string outside(const char* name, double x, double lo, double hi, bool loOpen, const char* unit);
// The tool of that exact name from the work cell (an empty name leaves the
// active tool, use_tcp false), then the user coordinate (else frame) of
// that name, "base" included (an empty name leaves the active work object,
// use_wobj false); or the refusal of the first that fails ("Can not find
// tcp(NAME)", a name longer than the task holds).
rc::control::OperationRefusal framesStep(rc::control::MoveData& d, const std::string& tool, const std::string& wobj);

}  // namespace rc::rpc::movebuild
