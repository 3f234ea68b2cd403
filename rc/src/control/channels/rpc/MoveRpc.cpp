// The planned moves of the service over the shared move operations, and the
// handler's one-line methods that reach them.
#include "control/channels/rpc/MoveRpc.h"

#include <utility>

#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/channels/rpc/MoveBuild.h"
#include "control/channels/rpc/RpcCalls.h"
#include "control/task/motion/MotionOperations.h"

namespace rc::rpc {

using namespace rc::control;

using movebuild::plannedArgs;
using movebuild::serviceRules;
using movebuild::submitBuilt;

namespace {

// Adds the client's reference joints to the common fields; the pose moves use it directly and the
// arcs through arcArgs.
PlannedMoveArgs poseArgs(const std::vector<double>& p, double v, double a, double r, const std::vector<double>& qNear,
                         const std::string& tool, const std::string& wobj, const Op& op, bool defAcc) {
    PlannedMoveArgs args = plannedArgs(p, v, a, r, tool, wobj, op, defAcc);
    args.qNear = qNear;
    return args;
}

// p2, the end of the arc, becomes the target and p1 the via pose. serviceRules names them the same
// way in a refusal, so swapping them here would make the reason blame the wrong argument.
PlannedMoveArgs arcArgs(const std::vector<double>& p1, const std::vector<double>& p2, double v, double a, double r,
                        int32_t mode, const std::vector<double>& qNear, const std::string& tool,
                        const std::string& wobj, const Op& op, bool defAcc) {
    PlannedMoveArgs args = poseArgs(p2, v, a, r, qNear, tool, wobj, op, defAcc);
    args.via = p1;
    args.mode = mode;
    return args;
}

}  // namespace

// The interface gives this move no tool, work object or reference joints: both names go in empty
// and qNear keeps its default.
int32_t MoveRpc::movej(const std::vector<double>& joints, double v, double a, double r, bool block, const Op& op,
                       bool defAcc) const {
    const PlannedMoveArgs args = plannedArgs(joints, v, a, r, "", "", op, defAcc);
    // The qualification is needed: inside the class a plain movej finds this member, which hides
    // the shared operation of the same name. The operation checks the values and builds the task;
    // submitBuilt then submits it or answers the refusal.
    return submitBuilt("movej", rc::control::movej(args, serviceRules("joints_list")), block);
}

// Takes the same arguments as movej; only the shared operation and the method name in a refusal
// differ, so a new field has to be added to both.
int32_t MoveRpc::movej2(const std::vector<double>& joints, double v, double a, double r, bool block, const Op& op,
                        bool defAcc) const {
    const PlannedMoveArgs args = plannedArgs(joints, v, a, r, "", "", op, defAcc);
    return submitBuilt("movej2", rc::control::movej2(args, serviceRules("joints_list")), block);
}

int32_t MoveRpc::movejPose(const std::vector<double>& p, double v, double a, double r, const std::vector<double>& qNear,
                           const std::string& tool, const std::string& wobj, bool block, const Op& op,
                           bool defAcc) const {
    const PlannedMoveArgs args = poseArgs(p, v, a, r, qNear, tool, wobj, op, defAcc);
    // The string is the method's name as the client calls it, not the C++ name, because the
    // refusal record shows it. "p" likewise is the client's name for the target.
    return submitBuilt("movej_pose", rc::control::movejPose(args, serviceRules("p")), block);
}

// Differs from movejPose only in the operation called and the name reported.
int32_t MoveRpc::movejPose2(const std::vector<double>& p, double v, double a, double r,
                            const std::vector<double>& qNear, const std::string& tool, const std::string& wobj,
                            bool block, const Op& op, bool defAcc) const {
    const PlannedMoveArgs args = poseArgs(p, v, a, r, qNear, tool, wobj, op, defAcc);
    return submitBuilt("movej_pose2", rc::control::movejPose2(args, serviceRules("p")), block);
}

// Fills the same fields as the pose moves above; that the path is another kind of move is decided
// only by the operation called.
int32_t MoveRpc::movel(const std::vector<double>& p, double v, double a, double r, const std::vector<double>& qNear,
                       const std::string& tool, const std::string& wobj, bool block, const Op& op, bool defAcc) const {
    const PlannedMoveArgs args = poseArgs(p, v, a, r, qNear, tool, wobj, op, defAcc);
    return submitBuilt("movel", rc::control::movel(args, serviceRules("p")), block);
}

// movec and moveCircle both go through moveArc. This one leaves `circle` at its default and passes
// the client's arcRad.
int32_t MoveRpc::movec(const std::vector<double>& p1, const std::vector<double>& p2, double v, double a, double r,
                       int32_t mode, const std::vector<double>& qNear, const std::string& tool, const std::string& wobj,
                       bool block, const Op& op, bool defAcc, double arcRad) const {
    PlannedMoveArgs args = arcArgs(p1, p2, v, a, r, mode, qNear, tool, wobj, op, defAcc);
    // Set after arcArgs because only movec has this value, which is why args is not const here.
    args.arcRad = arcRad;
    return submitBuilt("movec", moveArc(args, serviceRules("p2")), block);
}

int32_t MoveRpc::moveCircle(const std::vector<double>& p1, const std::vector<double>& p2, double v, double a, double r,
                            int32_t mode, const std::vector<double>& qNear, const std::string& tool,
                            const std::string& wobj, bool block, const Op& op, bool defAcc) const {
    PlannedMoveArgs args = arcArgs(p1, p2, v, a, r, mode, qNear, tool, wobj, op, defAcc);
    // This flag is what tells moveArc to build the circle rather than the arc; arcRad keeps its
    // default, since the interface gives none for this method.
    args.circle = true;
    return submitBuilt("move_circle", moveArc(args, serviceRules("p2")), block);
}

// The handler's methods from here on only forward to moves_, with the arguments in the same order.
// v, a and r are all doubles, so the compiler would not notice two of them swapped.
int32_t PRCRobotHandler::movej(const std::vector<double>& joints_list, const double v, const double a, const double r,
                               const bool block, const Op& op, const bool def_acc) {
    return moves_.movej(joints_list, v, a, r, block, op, def_acc);
}

int32_t PRCRobotHandler::movej2(const std::vector<double>& joints_list, const double v, const double a,
                                const double r, const bool block, const Op& op, const bool def_acc) {
    return moves_.movej2(joints_list, v, a, r, block, op, def_acc);
}

// tool and wobj are neighbours of one type as well: exchanged, they would compile and be looked up
// as each other.
int32_t PRCRobotHandler::movej_pose(const std::vector<double>& p, const double v, const double a, const double r,
                                    const std::vector<double>& q_near, const std::string& tool,
                                    const std::string& wobj, const bool block, const Op& op, const bool def_acc) {
    return moves_.movejPose(p, v, a, r, q_near, tool, wobj, block, op, def_acc);
}

int32_t PRCRobotHandler::movej_pose2(const std::vector<double>& p, const double v, const double a, const double r,
                                     const std::vector<double>& q_near, const std::string& tool,
                                     const std::string& wobj, const bool block, const Op& op, const bool def_acc) {
    return moves_.movejPose2(p, v, a, r, q_near, tool, wobj, block, op, def_acc);
}

// `block` matters only once a task has been built: submitBuilt answers a refusal before it looks
// at the flag, so a refused move returns the same way with either value.
int32_t PRCRobotHandler::movel(const std::vector<double>& p, const double v, const double a, const double r,
                               const std::vector<double>& q_near, const std::string& tool, const std::string& wobj,
                               const bool block, const Op& op, const bool def_acc) {
    return moves_.movel(p, v, a, r, q_near, tool, wobj, block, op, def_acc);
}

// p1, p2 and q_near share one type, and int32_t, bool and double convert to each other silently,
// so a slip in the order of this long list can go unreported. arc_rad comes last, after def_acc.
int32_t PRCRobotHandler::movec(const std::vector<double>& p1, const std::vector<double>& p2, const double v,
                               const double a, const double r, const int32_t mode, const std::vector<double>& q_near,
                               const std::string& tool, const std::string& wobj, const bool block, const Op& op,
                               const bool def_acc, const double arc_rad) {
    return moves_.movec(p1, p2, v, a, r, mode, q_near, tool, wobj, block, op, def_acc, arc_rad);
}

// Has the parameters of movec except arc_rad.
int32_t PRCRobotHandler::move_circle(const std::vector<double>& p1, const std::vector<double>& p2, const double v,
                                     const double a, const double r, const int32_t mode,
                                     const std::vector<double>& q_near, const std::string& tool,
                                     const std::string& wobj, const bool block, const Op& op, const bool def_acc) {
    return moves_.moveCircle(p1, p2, v, a, r, mode, q_near, tool, wobj, block, op, def_acc);
}

}  // namespace rc::rpc
