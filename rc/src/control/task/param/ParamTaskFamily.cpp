#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"
#include "control/task/param/BrakeControlTask.h"
#include "control/task/param/ChangeBaudrateTask.h"
#include "control/task/param/CollisionParamTask.h"
#include "control/task/param/DriveServiceTasks.h"
#include "control/task/param/InitRobotDoneTask.h"
#include "control/task/param/JointAbsCompTasks.h"
#include "control/task/param/JointMotionControlModeTasks.h"
#include "control/task/param/ManualAutoModeConfigTask.h"
#include "control/task/param/MoveCorrectionTasks.h"
#include "control/task/param/RealtimeDataQueueTasks.h"
#include "control/task/param/SetEncoderInterfaceTask.h"
#include "control/task/param/SpeedJogSettingTasks.h"
#include "control/task/param/TeleRoboticsTasks.h"
#include "control/task/param/TrackQueueTasks.h"
#include "control/task/param/TrajectoryTuningTasks.h"
#include "control/task/param/UpdateFirmwareTask.h"
#include "control/task/param/UpdateRobotSoftwareTask.h"

namespace rc::control {

// The timed-point enqueue task has no name: only the RPC service builds it.
// A task made by name reads no request keys, so an enqueue task made this
// way queues nothing.
void registerParamTasks() {
    TaskBeanFactory::registerTask<TrackEnqueueTask>("trackenqueue");
    TaskBeanFactory::registerTask<TrackEnqueueOpTask>("trackenqueueOp");
    TaskBeanFactory::registerTask<TrackClearQueueTask>("trackclearqueue");
    TaskBeanFactory::registerTask<TrackQueueSizeTask>("trackqueuesize");
    TaskBeanFactory::registerTask<BrakeControlTask>("brakeControl");
    TaskBeanFactory::registerTask<ChangeBaudrateTask>("changeBaudrate");
    TaskBeanFactory::registerTask<UpdateFirmwareTask>("updateFirmware");
    TaskBeanFactory::registerTask<UpdateRobotSoftwareTask>("updateRobotSoftware");
    TaskBeanFactory::registerTask<ChangeSpeedTask>("changeSpeed");
    TaskBeanFactory::registerTask<SetCollisionParamTask>("setCollisionParam");
    TaskBeanFactory::registerTask<SetDefaultCollisionParamTask>("setDefaultCollisionParam");
    TaskBeanFactory::registerTask<CollisionResetTask>("collisionReset");
    TaskBeanFactory::registerTask<SetEndCollisionThTask>("setEndCollisionTh");
    TaskBeanFactory::registerTask<ChangeJogSpeedTask>("changeJogSpeed");
    TaskBeanFactory::registerTask<SetJogTypeTask>("setJogType");
    TaskBeanFactory::registerTask<SetJogRefCoordTask>("setJogRefCoord");
    TaskBeanFactory::registerTask<SetJogStepModeTask>("setJogStepMode");
    TaskBeanFactory::registerTask<SetHandTeachParameterTask>("setHandTeachParameter");
    TaskBeanFactory::registerTask<RealtimeDataEnqueueTask>("realtimeDataEnqueue");
    TaskBeanFactory::registerTask<ClearRealtimeDataQueueTask>("clearRealtimeDataQueue");
    TaskBeanFactory::registerTask<SetBlendAheadTask>("setBlendAhead");
    TaskBeanFactory::registerTask<ChangeTrajVeloTask>("changeTrajVelo");
    TaskBeanFactory::registerTask<SetMoveCorrectionParamTask>("setMoveCorrectionParam");
    TaskBeanFactory::registerTask<EnableMoveCorrectionTask>("enableMoveCorrection");
    TaskBeanFactory::registerTask<SetMoveCorrectionCommandTask>("setMoveCorrectionCommand");
    TaskBeanFactory::registerTask<InitRobotDoneTask>("initRobotDone");
    TaskBeanFactory::registerTask<SetServoParameterTask>("setServoParameter");
    TaskBeanFactory::registerTask<ApplyServoParameterTask>("applyServoParameter");
    TaskBeanFactory::registerTask<SwitchJointAbsCompTask>("switchJointAbsComp");
    TaskBeanFactory::registerTask<GetJointAbsCompStateTask>("getJointAbsCompState");
    TaskBeanFactory::registerTask<ImportJointAbsCompFileTask>("importJointAbsCompFile");
    TaskBeanFactory::registerTask<UploadServoParameterTask>("uploadServoParameter");
    TaskBeanFactory::registerTask<DownloadServoParameterTask>("downloadServoParameter");
    TaskBeanFactory::registerTask<SetEncoderInterfaceTask>("setEncoderInterface");
    TaskBeanFactory::registerTask<SetManualAutoModeConfigTask>("setManualAutoModeConfig");
    TaskBeanFactory::registerTask<SetJointsMotionControlModeTask>("setJointsMotionControlMode");
    TaskBeanFactory::registerTask<GetJointsMotionControlModeTask>("getJointsMotionControlMode");
    TaskBeanFactory::registerTask<TeleRoboticsTask>("teleRobotics");
    TaskBeanFactory::registerTask<TeleRoboticsEnable>("teleRoboticsEnable");
    TaskBeanFactory::registerTask<TeleRoboticsSetTask>("teleRoboticsSet");
}

}  // namespace rc::control
