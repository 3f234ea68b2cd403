#include "control/task/catalogue/FamilyRows.h"

#include "control/task/motion/BrakeTestTask.h"
#include "control/task/motion/FcMoveTask.h"
#include "control/task/motion/LoadCalibTask.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveReadForms.h"
#include "control/task/motion/MoveSJointTask.h"
#include "control/task/motion/MoveSpeedTask.h"
#include "control/task/motion/MoveSpiralTask.h"
#include "control/task/motion/MoveTasks.h"
#include "control/task/motion/MoveTrackTasks.h"
#include "control/task/motion/RealtimeControlTask.h"
#include "control/task/motion/ServoMoveTask.h"

namespace rc::control {

namespace {

using H = TaskHandler;

// The moves a client may request by name, and the moves only program code and
// the RPC service build (the work-object and tracking moves, the spiral, the
// servo stream).
constexpr TaskRow kMotionRows[] = {
    madeRow<MoveJogTask>("moveJog", "MoveJogTask", H::kSlowCycle),
    madeRow<MovejTask>("movej", "MovejTask", H::kSlowCycle, &kMovejForm),
    madeRow<MovelTask>("movel", "MovelTask", H::kSlowCycle, &kMovelForm),
    madeRow<MoveArcTask>("moveArc", "MoveArcTask", H::kSlowCycle),
    madeRow<MoveSJointTask>("moveSJoint", "MoveSJointTask", H::kSlowCycle),
    madeRow<MoveTcpTask>("moveTcp", "MoveTcpTask", H::kSlowCycle, &kMoveTcpForm),
    madeRow<MoveSPLineTask>("moveSPLine", "MoveSPLineTask", H::kSlowCycle),
    madeRow<MovejPoseTask>("movejPose", "MovejPoseTask", H::kSlowCycle, &kMovejPoseForm),
    madeRow<MoveSpeedTask>("moveSpeed", "MoveSpeedTask", H::kSlowCycle),
    madeRow<MoveTeachReplayTask>("moveTeachReplay", "MoveTeachReplayTask", H::kSlowCycle),
    madeRow<FcMoveTask>("fcMove", "FcMoveTask", H::kSlowCycle),
    madeRow<BrakeTestTask>("brakeTest", "BrakeTestTask", H::kSlowCycle),
    madeRow<RealtimeControlTask>("realtimControl", "RealtimeControlTask", H::kArmCycle),
    madeRow<Movej2Task>("movej2", "Movej2Task", H::kSlowCycle, &kMovej2Form),
    madeRow<MovejPose2Task>("movejPose2", "MovejPose2Task", H::kSlowCycle, &kMovejPose2Form),
    madeRow<ServoMoveTask>(nullptr, "ServoMoveTask", H::kArmCycle),
    madeRow<MoveSpiralTask>(nullptr, "MoveSpiralTask", H::kSlowCycle),
    madeRow<MoveSplineConstTask>("moveSplineConst", "MoveSplineConstTask", H::kSlowCycle),
    madeRow<MoveTrackCartTask>(nullptr, "MoveTrackCartTask", H::kSlowCycle),
    madeRow<MoveTrackJointTask>(nullptr, "MoveTrackJointTask", H::kSlowCycle),
    madeRow<MoveTeachReplayCartTask>("moveTeachReplayCart", "MoveTeachReplayCartTask", H::kSlowCycle),
    madeRow<MovejEAxisTask>("movejEAxis", "MovejEAxisTask", H::kSlowCycle, &kJointEAxisForm),
    madeRow<Movej2EAxisTask>("movej2EAxis", "Movej2EAxisTask", H::kSlowCycle, &kJointEAxisForm),
    madeRow<MovejPoseEAxisTask>("movejPoseEAxis", "MovejPoseEAxisTask", H::kSlowCycle, &kJointPoseEAxisForm),
    madeRow<MovejPose2EAxisTask>("movejPose2EAxis", "MovejPose2EAxisTask", H::kSlowCycle, &kJointPoseEAxisForm),
    madeRow<MovelEAxisTask>("movelEAxis", "MovelEAxisTask", H::kSlowCycle, &kMovelEAxisForm),
    madeRow<MoveArcEAxisTask>("moveArcEAxis", "MoveArcEAxisTask", H::kSlowCycle),
    madeRow<MoveTcpEAxisTask>("moveTcpEAxis", "MoveTcpEAxisTask", H::kSlowCycle, &kMoveTcpEAxisForm),
    madeRow<MoveSPLineEAxisTask>("moveSPLineEAxis", "MoveSPLineEAxisTask", H::kSlowCycle),
    madeRow<MoveEAxisTask>("moveEAxis", "MoveEAxisTask", H::kSlowCycle),
    madeRow<MoveSingleEAxisTask>("moveSingleEAxis", "MoveSingleEAxisTask", H::kSlowCycle),
    madeRow<MoveJogEAxisTask>("moveJogEAxis", "MoveJogEAxisTask", H::kSlowCycle),
    madeRow<MoveWobjTask>(nullptr, "MoveWobjTask", H::kSlowCycle),
    madeRow<MoveFixedTask>("movefixed", "MoveFixedTask", H::kSlowCycle),
    madeRow<MoveTrackCartVelTask>(nullptr, "MoveTrackCartVelTask", H::kSlowCycle),
    madeRow<startLoadCalibTask>("startLoadCalib", "startLoadCalibTask", H::kSlowCycle),
};

}  // namespace

TaskRows motionRows() { return rowsOf(kMotionRows); }

}  // namespace rc::control
