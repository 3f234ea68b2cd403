/*
 * Ties the name of each option task to its class, so that TaskBeanFactory::createTaskByName can
 * make it from a request. The switches and the combined motion tasks share this one list, and a
 * task left out of it can still be made by class.
 */
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"
#include "control/task/option/CombineMotionTasks.h"
#include "control/task/option/MotionOptionTasks.h"

namespace rc::control {

// The q-near switches have no name: only scripts make them.
void registerOptionTasks() {
    // The string is what a request carries under "task", so it is matched as spelled,
    // "singlarityControl" included; renaming a class leaves it untouched, while changing it
    // changes what clients must send.
    TaskBeanFactory::registerTask<EnableSpeedOptimizationTask>("enableSpeedOptimization");
    TaskBeanFactory::registerTask<DisableSpeedOptimizationTask>("disableSpeedOptimization");
    TaskBeanFactory::registerTask<EnableAccOptimizationTask>("enableAccOptimization");
    TaskBeanFactory::registerTask<DisableAccOptimizationTask>("disableAccOptimization");
    TaskBeanFactory::registerTask<VibrationLearnTask>("vibrationLearn");
    TaskBeanFactory::registerTask<VibrationControlTask>("vibrationControl");
    TaskBeanFactory::registerTask<TcpBiasCalculateResetTask>("tcpBiasCalculateReset");
    TaskBeanFactory::registerTask<SinglarityControlTask>("singlarityControl");
    TaskBeanFactory::registerTask<EnableMovePoseControlTask>("enableMovePoseControl");
    TaskBeanFactory::registerTask<DisableMovePoseControlTask>("disableMovePoseControl");
    TaskBeanFactory::registerTask<BlendTimeLookAheadSwitchTask>("blendTimeLookAheadSwitch");
    TaskBeanFactory::registerTask<EnableCombineMotionTask>("enableCombineMotion");
    TaskBeanFactory::registerTask<DisableCombineMotionTask>("disableCombineMotion");
    TaskBeanFactory::registerTask<SetCombineMotionParametersTask>("setCombineMotionParameters");
}

}  // namespace rc::control
