// Spline moves of the tool centre point through a list of way points, each
// with a trigger record of its own (none for spline, the point's own for
// spline_op). The speed checks come first, then each point; the tool and
// work-object steps are the other moves' (MoveBuild.h). A failed check, more
// way points than the planner's path table holds, or an unknown name answers
// 8 and submits nothing.
#include <memory>
#include <string>
#include <vector>

#include "control/channels/rpc/MoveBuild.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/task/motion/MoveTasks.h"
#include "tpl/path/PathInputParams.h"

namespace rc::rpc {

using namespace rc::control;
using namespace movebuild;

namespace {

// The planner's path table holds the start and at most this many way points;
// a longer list would only fail later, in the motion controller.
constexpr std::size_t kMaxWayPoints = static_cast<std::size_t>(v::tpl::kMaxPathPoints) - 1;

// A way point into the task, with its triggers; false for a point that is
// not a pose.
bool addPoint(MoveData& d, const std::vector<double>& pose, const rc::control::Op& triggers) {
    if (!poseValid(pose)) return false;
    MovePose p{};
    for (std::size_t i = 0; i < kPoseValues; ++i) p[i] = pose[i];
    d.pose_data.push_back(p);
    d.point_ops.push_back(triggers);
    return true;
}

template <class Points, class AddPoint>
int32_t splineMove(PRCRobotHandler& /*handler*/, const Points& points, AddPoint addOne, double v, double a, double r,
                   const std::string& tool, const std::string& wobj, bool block, const Op& op, bool defAcc) {
    if (!speedsValid(kCartesian, v, a, r) || points.size() > kMaxWayPoints) return refusedParameters(__func__);
    auto task = std::make_shared<MoveSPLineTask>();
    MoveData& d = task->getData();
    d.pose_data.reserve(points.size());
    d.point_ops.reserve(points.size());
    for (const auto& point : points)
        if (!addOne(d, point)) return refusedParameters(__func__);
    fillSpeeds(d, v, a, r, defAcc, op);
    if (!toolStep(d, tool) || !wobjStep(d, wobj)) return refusedParameters(__func__);
    return callAndExtractTaskRet(task, block);
}

}  // namespace

int32_t PRCRobotHandler::spline(const std::vector<std::vector<double>>& pose_list, const double v, const double a,
                                const std::string& tool, const std::string& wobj, const bool block, const Op& op,
                                const double r, const bool def_acc) {
    auto plain = [](MoveData& d, const std::vector<double>& pose) { return addPoint(d, pose, rc::control::Op()); };
    return splineMove(*this, pose_list, plain, v, a, r, tool, wobj, block, op, def_acc);
}

int32_t PRCRobotHandler::spline_op(const std::vector<PointOp>& pose_list, const double v, const double a,
                                   const std::string& tool, const std::string& wobj, const bool block, const Op& op,
                                   const double r, const bool def_acc) {
    auto withTriggers = [](MoveData& d, const PointOp& point) {
        rc::control::Op triggers;
        convert_data(triggers, point.op);
        return addPoint(d, point.pos, triggers);
    };
    return splineMove(*this, pose_list, withTriggers, v, a, r, tool, wobj, block, op, def_acc);
}

}  // namespace rc::rpc
