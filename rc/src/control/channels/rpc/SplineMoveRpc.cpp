// Spline moves over the shared move operation, and the handler's one-line
// methods that reach them.
#include "control/channels/rpc/SplineMoveRpc.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/channels/rpc/MoveBuild.h"
#include "control/channels/rpc/RpcCalls.h"
#include "control/task/motion/MotionOperations.h"

namespace rc::rpc {

using namespace rc::control;

namespace {

// A way point and its triggers into the move's values; false for a point
// that is not six values (their finiteness is the operation's check).
bool addPoint(PlannedMoveArgs& args, const std::vector<double>& pose, const rc::control::Op& triggers) {
    // The length must be tested before the copy, because the pose has a fixed size: a seventh
    // value would be written past its end, and a shorter list would leave zeros that pass for real
    // coordinates.
    if (pose.size() != MoveData::kPoseCount) return false;
    MovePose p{};
    std::copy(pose.begin(), pose.end(), p.begin());
    // The point and its triggers are appended together, so the same index in both lists means the
    // same way point. A rejected point adds to neither.
    args.points.push_back(p);
    args.pointOps.push_back(triggers);
    return true;
}

// Shared by both spline calls, whose records differ: addOne turns one record into a point and its
// triggers. args is taken by value, so the points are gathered in this call's own copy.
template <class Points, class AddPoint>
int32_t splineMove(const char* method, const Points& points, AddPoint addOne, PlannedMoveArgs args, bool block) {
    const MoveRules rules = movebuild::serviceRules("pose_list");
    const char* const name = rules.names->points;
    char why[96];
    // More points than the planner takes are refused before any is read.
    if (points.size() > kMaxSplinePoints) {
        std::snprintf(why, sizeof why, "%s has %zu points, more than the %zu a spline holds", name, points.size(),
                      kMaxSplinePoints);
        return refusedParameters(method, why);
    }
    // Reserving comes after the limit check, so a client's list length cannot ask for more memory
    // than the largest spline needs. A list of exactly kMaxSplinePoints passes.
    args.points.reserve(points.size());
    args.pointOps.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!addOne(args, points[i])) {
            // Points are counted from 1 in the text: a bad points[0] is reported as point 1. The
            // first bad point ends the call before any task is built.
            std::snprintf(why, sizeof why, "%s point %zu does not hold %zu values", name, i + 1,
                          MoveData::kPoseCount);
            return refusedParameters(method, why);
        }
    }
    // An empty list skips the loop and arrives here without points, so judging it is left to the
    // shared operation.
    return movebuild::submitBuilt(method, rc::control::spline(args, rules), block);
}

}  // namespace

int32_t SplineMoveRpc::spline(const std::vector<std::vector<double>>& points, double v, double a,
                              const std::string& tool, const std::string& wobj, bool block, const Op& op, double r,
                              bool defAcc) const {
    // Plain way points get default triggers, which keeps both lists equally long; the client's op
    // belongs to the move as a whole and goes through plannedArgs.
    auto plain = [](PlannedMoveArgs& args, const std::vector<double>& pose) {
        return addPoint(args, pose, rc::control::Op());
    };
    return splineMove("spline", points, plain, movebuild::plannedArgs({}, v, a, r, tool, wobj, op, defAcc), block);
}

int32_t SplineMoveRpc::splineOp(const std::vector<PointOp>& points, double v, double a, const std::string& tool,
                                const std::string& wobj, bool block, const Op& op, double r, bool defAcc) const {
    auto withTriggers = [](PlannedMoveArgs& args, const PointOp& point) {
        // Made anew for each point, so nothing from the previous point's triggers can carry over.
        rc::control::Op triggers;
        convert_data(triggers, point.op);
        return addPoint(args, point.pos, triggers);
    };
    return splineMove("spline_op", points, withTriggers, movebuild::plannedArgs({}, v, a, r, tool, wobj, op, defAcc),
                      block);
}

// Here r comes after op, while in tcp_move it follows a; the order matters when arguments are
// added or moved.
int32_t PRCRobotHandler::spline(const std::vector<std::vector<double>>& pose_list, const double v, const double a,
                                const std::string& tool, const std::string& wobj, const bool block, const Op& op,
                                const double r, const bool def_acc) {
    return splines_.spline(pose_list, v, a, tool, wobj, block, op, r, def_acc);
}

int32_t PRCRobotHandler::spline_op(const std::vector<PointOp>& pose_list, const double v, const double a,
                                   const std::string& tool, const std::string& wobj, const bool block, const Op& op,
                                   const double r, const bool def_acc) {
    return splines_.splineOp(pose_list, v, a, tool, wobj, block, op, r, def_acc);
}

}  // namespace rc::rpc
