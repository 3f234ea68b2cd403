// Moves by an offset instead of to a target: in the tool frame (MoveTcpTask)
// or in a work object (MoveWobjTask). The two-pose forms take the offset
// that carries p1 to p2, computed by the same helper every front end uses
// (a plain difference of the six values would be wrong once p1 is turned).
// The checks and the build are the other moves' (MoveBuild.h): a failed
// check or an unknown tool or work-object name answers 8 and submits
// nothing.
#include <memory>
#include <string>
#include <vector>

#include "control/channels/rpc/MoveBuild.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/task/motion/MoveTasks.h"
#include "control/task/motion/RelativeMoveBias.h"

namespace rc::rpc {

using namespace rc::control;
using namespace movebuild;

namespace {

BiasPose biasPoseOf(const std::vector<double>& p) {
    BiasPose out{};
    for (std::size_t i = 0; i < kPoseValues; ++i) out[i] = p[i];
    return out;
}

// Which of the tool and work-object steps a form takes.
struct Steps {
    bool tool;
    bool wobj;
};

template <class MoveTask>
int32_t offsetMove(const BiasPose& offset, double v, double a, double r,
                   const std::string& tool, const std::string& wobj, Steps steps, bool block, const Op& op,
                   bool defAcc) {
    if (!speedsValid(kCartesian, v, a, r)) return refusedParameters(__func__);
    auto task = std::make_shared<MoveTask>();
    MoveData& d = task->getData();
    for (std::size_t i = 0; i < kPoseValues; ++i) d.target_pose[i] = offset[i];
    fillSpeeds(d, v, a, r, defAcc, op);
    d.use_q_near = false;
    // The tool before the work object, as every move.
    if (steps.tool && !toolStep(d, tool)) return refusedParameters(__func__);
    if (steps.wobj && !wobjStep(d, wobj)) return refusedParameters(__func__);
    return callAndExtractTaskRet(task, block);
}

using BiasFunction = void (*)(BiasPose, BiasPose, BiasPose&);

template <class MoveTask>
int32_t twoPoseMove(BiasFunction bias, const std::vector<double>& p1,
                    const std::vector<double>& p2, double v, double a, double r, const std::string& tool,
                    const std::string& wobj, bool block, const Op& op, bool defAcc) {
    if (!poseValid(p1) || !poseValid(p2)) return refusedParameters(__func__);
    BiasPose offset{};
    bias(biasPoseOf(p1), biasPoseOf(p2), offset);
    return offsetMove<MoveTask>(offset, v, a, r, tool, wobj, Steps{true, true}, block, op, defAcc);
}

}  // namespace

int32_t PRCRobotHandler::tcp_move(const std::vector<double>& pose_offset, const double v, const double a,
                                  const double r, const std::string& tool, const bool block, const Op& op,
                                  const bool def_acc) {
    if (!poseValid(pose_offset)) return refusedParameters(__func__);
    return offsetMove<MoveTcpTask>(biasPoseOf(pose_offset), v, a, r, tool, "", Steps{true, false}, block,
                                   op, def_acc);
}

int32_t PRCRobotHandler::tcp_move_2p(const std::vector<double>& p1, const std::vector<double>& p2, const double v,
                                     const double a, const double r, const std::string& tool,
                                     const std::string& wobj, const bool block, const Op& op,
                                     const bool def_acc) {
    return twoPoseMove<MoveTcpTask>(calculateTcpBias, p1, p2, v, a, r, tool, wobj, block, op, def_acc);
}

int32_t PRCRobotHandler::wobj_move(const std::vector<double>& pose_offset, const double v, const double a,
                                   const double r, const std::string& wobj, const bool block, const Op& op,
                                   const bool def_acc) {
    if (!poseValid(pose_offset)) return refusedParameters(__func__);
    return offsetMove<MoveWobjTask>(biasPoseOf(pose_offset), v, a, r, "", wobj, Steps{false, true}, block,
                                    op, def_acc);
}

int32_t PRCRobotHandler::wobj_move_2p(const std::vector<double>& p1, const std::vector<double>& p2, const double v,
                                      const double a, const double r, const std::string& tool,
                                      const std::string& wobj, const bool block, const Op& op,
                                      const bool def_acc) {
    return twoPoseMove<MoveWobjTask>(calculateWobjBias, p1, p2, v, a, r, tool, wobj, block, op, def_acc);
}

}  // namespace rc::rpc
