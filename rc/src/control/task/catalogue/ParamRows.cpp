#include "control/task/catalogue/FamilyRows.h"

#include "control/task/calc/ArcInfoCalTask.h"
#include "control/task/calc/CalKineTask.h"
#include "control/task/calc/MotionQueryTasks.h"
#include "control/task/calc/PathOffsetCalTask.h"
#include "control/task/calc/PathPoseCalTask.h"
#include "control/task/calc/PathWaypointCalTask.h"
#include "control/task/calc/ReachabilityCheckTask.h"
#include "control/task/calc/ZoneAndMeasureTasks.h"
#include "control/task/frame/FrameTasks.h"
#include "control/task/io/ToolBoardTasks.h"
#include "control/task/manage/RobotIdentityTasks.h"
#include "control/task/option/CombineMotionTasks.h"
#include "control/task/option/MotionOptionTasks.h"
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
#include "control/task/param/ResumePathTask.h"
#include "control/task/param/SetEncoderInterfaceTask.h"
#include "control/task/param/SpeedJogSettingTasks.h"
#include "control/task/param/TeleRoboticsTasks.h"
#include "control/task/param/TrackQueueTasks.h"
#include "control/task/param/TrajectoryTuningTasks.h"
#include "control/task/param/UpdateFirmwareTask.h"
#include "control/task/param/UpdateRobotSoftwareTask.h"
#include "control/task/seam/SeamTrackTasks.h"

namespace rc::control {

namespace {

using H = TaskHandler;

// The timed-point enqueue task has no name: only the RPC service builds it.
// A task made by name reads no request keys, so an enqueue task made this
// way queues nothing. The q-near switches have no name: only scripts make them.
constexpr TaskRow kParamRows[] = {
    madeRow<SetCollisionParamTask>("setCollisionParam", "SetCollisionParamTask", H::kFile),
    madeRow<SetGTask>("setG", "SetGTask", H::kArmCycle),
    madeRow<ChangeSpeedTask>("changeSpeed", "ChangeSpeedTask", H::kArmCycle),
    madeRow<CalKineTask>("calKine", "CalKineTask", H::kSlowCycle),
    madeRow<SynchronizeRobotParamTask>("synchronizeRobotParam", "SynchronizeRobotParamTask", H::kBusController),
    madeRow<SetEncoderInterfaceTask>("setEncoderInterface", "SetEncoderInterfaceTask", H::kBusController),
    madeRow<SetJogTypeTask>("setJogType", "SetJogTypeTask", H::kFile),
    madeRow<SetJogRefCoordTask>("setJogRefCoord", "SetJogRefCoordTask", H::kFile),
    madeRow<SetJogStepModeTask>("setJogStepMode", "SetJogStepModeTask", H::kFile),
    madeRow<ChangeBaudrateTask>("changeBaudrate", "ChangeBaudrateTask", H::kBusController),
    madeRow<UpdateFirmwareTask>("updateFirmware", "UpdateFirmwareTask", H::kBusController),
    madeRow<CollisionResetTask>("collisionReset", "CollisionResetTask", H::kSlowCycle),
    madeRow<BrakeControlTask>("brakeControl", "BrakeControlTask", H::kBusController),
    madeRow<SetDefaultCollisionParamTask>("setDefaultCollisionParam", "SetDefaultCollisionParamTask", H::kFile),
    madeRow<SetHandTeachParameterTask>("setHandTeachParameter", "SetHandTeachParameterTask", H::kSlowCycle),
    madeRow<VerifyJointPosTask>("verifyJointPos", "VerifyJointPosTask", H::kSlowCycle),
    madeRow<EnableSpeedOptimizationTask>("enableSpeedOptimization", "EnableSpeedOptimizationTask", H::kSlowCycle),
    madeRow<DisableSpeedOptimizationTask>("disableSpeedOptimization", "DisableSpeedOptimizationTask", H::kSlowCycle),
    aboveRow("changeHandleEvent", "ChangeHandleEventTask", {TaskFamily::kParam, 19}, H::kFile),
    madeRow<VibrationLearnTask>("vibrationLearn", "VibrationLearnTask", H::kSlowCycle),
    madeRow<VibrationControlTask>("vibrationControl", "VibrationControlTask", H::kSlowCycle),
    madeRow<EnableAccOptimizationTask>("enableAccOptimization", "EnableAccOptimizationTask", H::kSlowCycle, nullptr, 2),
    madeRow<DisableAccOptimizationTask>("disableAccOptimization",
            "DisableAccOptimizationTask", H::kSlowCycle, nullptr, 2),
    madeRow<TrackEnqueueTask>("trackenqueue", "TrackEnqueueTask", H::kFile),
    madeRow<TrackEnqueueOpTask>("trackenqueueOp", "TrackEnqueueOpTask", H::kFile),
    madeRow<TrackEnqueueOpVelTask>(nullptr, "TrackEnqueueOpVelTask", H::kFile),
    madeRow<TrackClearQueueTask>("trackclearqueue", "TrackClearQueueTask", H::kFile),
    madeRow<TrackQueueSizeTask>("trackqueuesize", "TrackQueueSizeTask", H::kFile),
    aboveRow("addHookFun", "AddHookFunTask", {TaskFamily::kParam, 29}, H::kFile),
    aboveRow("removeHookFun", "RemoveHookFunTask", {TaskFamily::kParam, 30}, H::kFile),
    madeRow<GetPausedTargetPositionTask>("getPausedTargetPosition", "GetPausedTargetPositionTask", H::kSlowCycle),
    madeRow<TcpBiasCalculateResetTask>("tcpBiasCalculateReset", "TcpBiasCalculateResetTask", H::kSlowCycle),
    madeRow<SinglarityControlTask>("singlarityControl", "SinglarityControlTask", H::kSlowCycle),
    madeRow<DisableCombineMotionTask>("disableCombineMotion", "DisableCombineMotionTask", H::kSlowCycle),
    madeRow<EnableCombineMotionTask>("enableCombineMotion", "EnableCombineMotionTask", H::kSlowCycle),
    madeRow<SetCombineMotionParametersTask>("setCombineMotionParameters",
            "SetCombineMotionParametersTask", H::kSlowCycle),
    madeRow<EnableMovePoseControlTask>("enableMovePoseControl", "EnableMovePoseControlTask", H::kSlowCycle),
    madeRow<DisableMovePoseControlTask>("disableMovePoseControl", "DisableMovePoseControlTask", H::kSlowCycle),
    madeRow<EnableLaserTrackTask>("enableLaserTrack", "EnableLaserTrackTask", H::kSlowCycle),
    madeRow<DisableLaserTrackTask>("disableLaserTrack", "DisableLaserTrackTask", H::kSlowCycle),
    madeRow<SetLaserTrackParametersTask>("setLaserTrackParameters", "SetLaserTrackParametersTask", H::kSlowCycle),
    madeRow<UpdateRobotSoftwareTask>("updateRobotSoftware", "UpdateRobotSoftwareTask", H::kFile),
    madeRow<TeleRoboticsTask>("teleRobotics", "TeleRoboticsTask", H::kArmCycle),
    madeRow<TeleRoboticsEnable>("teleRoboticsEnable", "TeleRoboticsEnable", H::kSlowCycle),
    madeRow<TeleRoboticsSetTask>("teleRoboticsSet", "TeleRoboticsSetTask", H::kSlowCycle),
    madeRow<GetPackingPos>("getPackingPos", "GetPackingPos", H::kFile),
    madeRow<ChangeJogSpeedTask>("changeJogSpeed", "ChangeJogSpeedTask", H::kArmCycle),
    madeRow<ReachabilityCheckTask>("reachabilityCheck", "ReachabilityCheckTask", H::kFile),
    madeRow<SetServoParameterTask>("setServoParameter", "SetServoParameterTask", H::kBusController),
    madeRow<ApplyServoParameterTask>("applyServoParameter", "ApplyServoParameterTask", H::kBusController),
    madeRow<PathOffsetCalTask>("pathOffsetCal", "PathOffsetCalTask", H::kSlowCycle),
    madeRow<EnableArcTrackTask>("enableArcTrack", "EnableArcTrackTask", H::kSlowCycle),
    madeRow<DisableArcTrackTask>("disableArcTrack", "DisableArcTrackTask", H::kSlowCycle),
    madeRow<SetArcTrackParametersTask>("setArcTrackParameters", "SetArcTrackParametersTask", H::kFile),
    madeRow<SetInterferenceZoneParamTask>("setInterferenceZoneParam", "SetInterferenceZoneParamTask", H::kSlowCycle),
    madeRow<GetInterferenceZoneParamTask>(nullptr, "GetInterferenceZoneParamTask", H::kNone),
    madeRow<InitRobotDoneTask>("initRobotDone", "InitRobotDoneTask", H::kFile),
    madeRow<SetBlendAheadTask>("setBlendAhead", "SetBlendAheadTask", H::kSlowCycle),
    madeRow<CalVectorAngleTask>("calVectorAngle", "CalVectorAngleTask", H::kSlowCycle),
    madeRow<CalPosDistTask>("calPosDist", "CalPosDistTask", H::kSlowCycle),
    aboveRow("stopHookFun", "StopHookFunTask", {TaskFamily::kParam, 63}, H::kFile),
    madeRow<RealtimeDataEnqueueTask>("realtimeDataEnqueue", "RealtimeDataEnqueueTask", H::kArmCycle),
    madeRow<ClearRealtimeDataQueueTask>("clearRealtimeDataQueue", "ClearRealtimeDataQueueTask", H::kArmCycle),
    madeRow<RobotBrakeControlTask>(nullptr, "RobotBrakeControlTask", H::kBusController),
    madeRow<SingleCurrentLoopControlTask>(nullptr, "SingleCurrentLoopControlTask", H::kBusController),
    madeRow<RobotCurrentLoopControlTask>(nullptr, "RobotCurrentLoopControlTask", H::kBusController),
    madeRow<CheckJointPosWithQnearTask>("checkJointPosWithQnear", "CheckJointPosWithQnearTask", H::kSlowCycle),
    madeRow<EnableQnearConfTask>(nullptr, "EnableQnearConfTask", H::kSlowCycle),
    madeRow<DisableQnearConfTask>(nullptr, "DisableQnearConfTask", H::kSlowCycle),
    madeRow<ArcInfoCalTask>("arcinfocal", "ArcInfoCalTask", H::kSlowCycle),
    madeRow<PathWaypointCalTask>("pathwaypointcal", "PathWaypointCalTask", H::kSlowCycle),
    madeRow<UploadServoParameterTask>("uploadServoParameter", "UploadServoParameterTask", H::kBusController),
    madeRow<DownloadServoParameterTask>("downloadServoParameter", "DownloadServoParameterTask", H::kBusController),
    madeRow<SetManualAutoModeConfigTask>("setManualAutoModeConfig", "SetManualAutoModeConfigTask", H::kFile),
    madeRow<ComputeTrajTimeTask>(nullptr, "ComputeTrajTimeTask", H::kSlowCycle),
    madeRow<SwitchJointAbsCompTask>("switchJointAbsComp", "SwitchJointAbsCompTask", H::kBusController),
    madeRow<GetJointAbsCompStateTask>("getJointAbsCompState", "GetJointAbsCompStateTask", H::kFile),
    madeRow<SetMoveCorrectionParamTask>("setMoveCorrectionParam", "SetMoveCorrectionParamTask", H::kSlowCycle),
    madeRow<EnableMoveCorrectionTask>("enableMoveCorrection", "EnableMoveCorrectionTask", H::kSlowCycle),
    madeRow<SetMoveCorrectionCommandTask>("setMoveCorrectionCommand", "SetMoveCorrectionCommandTask", H::kSlowCycle),
    madeRow<PathPoseCalTask>("pathPoseCal", "PathPoseCalTask", H::kSlowCycle),
    madeRow<SetJointsMotionControlModeTask>("setJointsMotionControlMode", "SetJointsMotionControlModeTask", H::kFile),
    madeRow<GetJointsMotionControlModeTask>("getJointsMotionControlMode", "GetJointsMotionControlModeTask", H::kFile),
    madeRow<ImportJointAbsCompFileTask>("importJointAbsCompFile", "ImportJointAbsCompFileTask", H::kBusController),
    madeRow<SetSingularityZoneParamTask>("setSingularityZoneParam", "SetSingularityZoneParamTask", H::kSlowCycle),
    madeRow<ChangeTrajVeloTask>("changeTrajVelo", "ChangeTrajVeloTask", H::kSlowCycle),
    madeRow<BlendTimeLookAheadSwitchTask>("blendTimeLookAheadSwitch", "BlendTimeLookAheadSwitchTask", H::kSlowCycle),
    madeRow<setResumePathLengthTask>(nullptr, "setResumePathLengthTask", H::kSlowCycle),
    madeRow<SetEndCollisionThTask>("setEndCollisionTh", "SetEndCollisionThTask", H::kSlowCycle, nullptr, 2),
    madeRow<SetPostureVeloFactorTask>(nullptr, "SetPostureVeloFactorTask", H::kSlowCycle, nullptr, 2),
    madeRow<GetControllerSNTask>("getControllerSN", "GetControllerSNTask", H::kFile),
};

}  // namespace

TaskRows paramRows() { return rowsOf(kParamRows); }

}  // namespace rc::control
