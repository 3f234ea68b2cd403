// Moves by an offset instead of to a target, over the shared operations
// (the offset of the two-pose forms is computed there, by the helper every
// front end uses), and the handler's one-line methods that reach them.
#include "control/channels/rpc/RelativeMoveRpc.h"

#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/channels/rpc/MoveBuild.h"
#include "control/channels/rpc/RpcCalls.h"
#include "control/task/motion/MotionOperations.h"

namespace rc::rpc {

using namespace rc::control;

using movebuild::plannedArgs;
using movebuild::submitBuilt;

// The offset travels in the place where an absolute move carries its target pose, and only the
// shared operation called here gives it the meaning of an offset. The rules get the name
// pose_offset because that is what the interface calls the argument, so a refusal speaks of the
// client's own field and not of this method's parameter.
int32_t RelativeMoveRpc::tcpMove(const std::vector<double>& offset, double v, double a, double r,
                                 const std::string& tool, bool block, const Op& op, bool defAcc) const {
    const PlannedMoveArgs args = plannedArgs(offset, v, a, r, tool, "", op, defAcc);
    return submitBuilt("tcp_move", rc::control::tcpMove(args, movebuild::serviceRules("pose_offset")), block);
}

// The two poses travel in different fields: p2 takes the target's place in plannedArgs and p1 goes
// into via. The shared operation derives the offset from that pair, so the roles must not be
// exchanged.
int32_t RelativeMoveRpc::tcpMove2p(const std::vector<double>& p1, const std::vector<double>& p2, double v, double a,
                                   double r, const std::string& tool, const std::string& wobj, bool block, const Op& op,
                                   bool defAcc) const {
    PlannedMoveArgs args = plannedArgs(p2, v, a, r, tool, wobj, op, defAcc);
    // plannedArgs has no parameter for a second pose, so p1 is added afterwards, which is why args
    // is not const here. It has to be in place before the operation is called, since that call
    // builds the task from args.
    args.via = p1;
    return submitBuilt("tcp_move_2p", rc::control::tcpMove2p(args, movebuild::serviceRules("p2")), block);
}

// The counterpart of tcpMove: the client names a wobj and no tool, so the two string positions of
// plannedArgs are filled the other way round.
int32_t RelativeMoveRpc::wobjMove(const std::vector<double>& offset, double v, double a, double r,
                                  const std::string& wobj, bool block, const Op& op, bool defAcc) const {
    const PlannedMoveArgs args = plannedArgs(offset, v, a, r, "", wobj, op, defAcc);
    return submitBuilt("wobj_move", rc::control::wobjMove(args, movebuild::serviceRules("pose_offset")), block);
}

// Fills the same fields as tcpMove2p, p1 in via included; just the shared operation and the method
// name differ. That name goes into the refusal record, so it has to stay the interface's spelling.
int32_t RelativeMoveRpc::wobjMove2p(const std::vector<double>& p1, const std::vector<double>& p2, double v, double a,
                                    double r, const std::string& tool, const std::string& wobj, bool block,
                                    const Op& op, bool defAcc) const {
    PlannedMoveArgs args = plannedArgs(p2, v, a, r, tool, wobj, op, defAcc);
    args.via = p1;
    return submitBuilt("wobj_move_2p", rc::control::wobjMove2p(args, movebuild::serviceRules("p2")), block);
}

int32_t PRCRobotHandler::tcp_move(const std::vector<double>& pose_offset, const double v, const double a,
                                  const double r, const std::string& tool, const bool block, const Op& op,
                                  const bool def_acc) {
    return relativeMoves_.tcpMove(pose_offset, v, a, r, tool, block, op, def_acc);
}

// p1 and p2 have the same type, as do v, a and r, so the compiler would accept them in a wrong
// order. Keep the argument order equal to that of tcpMove2p.
int32_t PRCRobotHandler::tcp_move_2p(const std::vector<double>& p1, const std::vector<double>& p2, const double v,
                                     const double a, const double r, const std::string& tool,
                                     const std::string& wobj, const bool block, const Op& op,
                                     const bool def_acc) {
    return relativeMoves_.tcpMove2p(p1, p2, v, a, r, tool, wobj, block, op, def_acc);
}

// The single string here is the wobj, while in tcp_move it is the tool. Both signatures have the
// same types, so a call to the wrong one of the two would still compile.
int32_t PRCRobotHandler::wobj_move(const std::vector<double>& pose_offset, const double v, const double a,
                                   const double r, const std::string& wobj, const bool block, const Op& op,
                                   const bool def_acc) {
    return relativeMoves_.wobjMove(pose_offset, v, a, r, wobj, block, op, def_acc);
}

int32_t PRCRobotHandler::wobj_move_2p(const std::vector<double>& p1, const std::vector<double>& p2, const double v,
                                      const double a, const double r, const std::string& tool,
                                      const std::string& wobj, const bool block, const Op& op,
                                      const bool def_acc) {
    return relativeMoves_.wobjMove2p(p1, p2, v, a, r, tool, wobj, block, op, def_acc);
}

}  // namespace rc::rpc
