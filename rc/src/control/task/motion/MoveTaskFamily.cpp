/*
 * Binds the names a client sends to the task classes that serve them, one registration a line, so
 * that the factory can create a task from its name. The function has to run before the first such
 * request is looked up. No name appears twice, and a class left out can still be constructed
 * directly in code.
 */
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"
#include "control/task/motion/BrakeTestTask.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/LoadCalibTask.h"
#include "control/task/motion/MoveSJointTask.h"
#include "control/task/motion/MoveSpeedTask.h"
#include "control/task/motion/MoveTasks.h"
#include "control/task/motion/FcMoveTask.h"
#include "control/task/motion/MoveTeachTask.h"
#include "control/task/motion/RealtimeControlTask.h"

namespace rc::control {

// The moves a client may request by name. The work-object and the tracking
// moves, and the spiral, are built only by the program and RPC paths.
void registerMoveTasks() {
    TaskBeanFactory::registerTask<MoveJogTask>("moveJog");
    TaskBeanFactory::registerTask<MovejTask>("movej");
    TaskBeanFactory::registerTask<MovelTask>("movel");
    TaskBeanFactory::registerTask<MoveArcTask>("moveArc");
    // The name is known, yet MoveSJointTask::fromString refuses each request: it hands sjoint an
    // empty point list and throws std::logic_error with the refusal. Splines with points come from
    // code that supplies them.
    TaskBeanFactory::registerTask<MoveSJointTask>("moveSJoint");
    TaskBeanFactory::registerTask<MoveTcpTask>("moveTcp");
    TaskBeanFactory::registerTask<MoveSPLineTask>("moveSPLine");
    TaskBeanFactory::registerTask<MovejPoseTask>("movejPose");
    TaskBeanFactory::registerTask<MoveSpeedTask>("moveSpeed");
    TaskBeanFactory::registerTask<MoveTeachReplayTask>("moveTeachReplay");
    TaskBeanFactory::registerTask<Movej2Task>("movej2");
    TaskBeanFactory::registerTask<MovejPose2Task>("movejPose2");
    TaskBeanFactory::registerTask<MoveSplineConstTask>("moveSplineConst");
    TaskBeanFactory::registerTask<MoveTeachReplayCartTask>("moveTeachReplayCart");
    // From here to moveJogEAxis the external-axis moves have classes and names of their own, so
    // the name alone decides between movej and movejEAxis.
    TaskBeanFactory::registerTask<MovejEAxisTask>("movejEAxis");
    TaskBeanFactory::registerTask<Movej2EAxisTask>("movej2EAxis");
    TaskBeanFactory::registerTask<MovejPoseEAxisTask>("movejPoseEAxis");
    TaskBeanFactory::registerTask<MovejPose2EAxisTask>("movejPose2EAxis");
    TaskBeanFactory::registerTask<MovelEAxisTask>("movelEAxis");
    TaskBeanFactory::registerTask<MoveArcEAxisTask>("moveArcEAxis");
    TaskBeanFactory::registerTask<MoveTcpEAxisTask>("moveTcpEAxis");
    TaskBeanFactory::registerTask<MoveSPLineEAxisTask>("moveSPLineEAxis");
    TaskBeanFactory::registerTask<MoveEAxisTask>("moveEAxis");
    TaskBeanFactory::registerTask<MoveSingleEAxisTask>("moveSingleEAxis");
    TaskBeanFactory::registerTask<MoveJogEAxisTask>("moveJogEAxis");
    // The text is the key, so its spelling (a small f here, realtimControl below) cannot be
    // changed without the clients that send it.
    TaskBeanFactory::registerTask<MoveFixedTask>("movefixed");
    TaskBeanFactory::registerTask<FcMoveTask>("fcMove");
    TaskBeanFactory::registerTask<RealtimeControlTask>("realtimControl");
    // Hand guiding has a main type of its own, but it is a move of the arm.
    TaskBeanFactory::registerTask<MoveTeachTask>("moveTeach");
    TaskBeanFactory::registerTask<startLoadCalibTask>("startLoadCalib");
    TaskBeanFactory::registerTask<BrakeTestTask>("brakeTest");
}

}  // namespace rc::control
