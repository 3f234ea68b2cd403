// Circular moves of the tool centre point through the current pose, a via
// pose p1 and p2: an arc ending at p2 (movec, optionally limited to an arc
// angle) or the full circle (move_circle). The checks and the build are the
// other moves' (MoveBuild.h); mode and arc angle go to the planner as given
// (the mode's low byte), it alone knows their meaning. A failed check or an
// unknown tool or work-object name answers 8 and submits nothing.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/channels/rpc/MoveBuild.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/task/motion/MoveTasks.h"

namespace rc::rpc {

using namespace rc::control;
using namespace movebuild;

namespace {

struct ArcShape {
    bool circle;
    double arcRad;  // rad; 0 for a full circle
};

int32_t arcMove(const ArcShape& shape, const std::vector<double>& p1,
                const std::vector<double>& p2, double v, double a, double r, int32_t mode,
                const std::vector<double>& qNear, const std::string& tool, const std::string& wobj, bool block,
                const Op& op, bool defAcc) {
    if (!poseValid(p1) || !poseValid(p2) || !speedsValid(kCartesian, v, a, r)) return refusedParameters(__func__);
    auto task = std::make_shared<MoveArcTask>();
    MoveData& d = task->getData();
    d.circle = shape.circle;
    for (std::size_t i = 0; i < kPoseValues; ++i) {
        d.cross_pose[i] = p1[i];
        d.target_pose[i] = p2[i];
    }
    fillSpeeds(d, v, a, r, defAcc, op);
    d.mode = static_cast<std::int8_t>(static_cast<std::uint8_t>(mode & 0xFF));
    d.arc_rad = shape.arcRad;
    qNearStep(d, qNear);
    if (!toolStep(d, tool) || !wobjStep(d, wobj)) return refusedParameters(__func__);
    return callAndExtractTaskRet(task, block);
}

}  // namespace

int32_t PRCRobotHandler::movec(const std::vector<double>& p1, const std::vector<double>& p2, const double v,
                               const double a, const double r, const int32_t mode, const std::vector<double>& q_near,
                               const std::string& tool, const std::string& wobj, const bool block, const Op& op,
                               const bool def_acc, const double arc_rad) {
    return arcMove(ArcShape{false, arc_rad}, p1, p2, v, a, r, mode, q_near, tool, wobj, block, op, def_acc);
}

int32_t PRCRobotHandler::move_circle(const std::vector<double>& p1, const std::vector<double>& p2, const double v,
                                     const double a, const double r, const int32_t mode,
                                     const std::vector<double>& q_near, const std::string& tool,
                                     const std::string& wobj, const bool block, const Op& op, const bool def_acc) {
    return arcMove(ArcShape{true, 0.0}, p1, p2, v, a, r, mode, q_near, tool, wobj, block, op, def_acc);
}

}  // namespace rc::rpc
