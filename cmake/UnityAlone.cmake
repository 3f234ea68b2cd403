# The sources that compile on their own instead of in a batch of their
# target's unity build (cmake/brix.cmake brix_unity), paths from the
# repository root: each defines a file-scope name (a constant, a helper, a
# fixture in an anonymous namespace, a using directive) that another file of
# its batch defines or uses differently. A test file that keeps its names in
# the namespace of testsupport/FileScope.h needs no place here. A new file
# that clashes with another in its batch joins the list (the compiler names
# both; listing the one it reports the error in suffices), or a side batch
# below whose files it clashes with none of and shares no name with (a name
# one file defines at file scope and a later one uses could change meaning
# there without an error); -DBRIX_UNITY_BATCH=1 -DBRIX_UNITY_TEST_BATCH=1
# builds every file alone. The batches also change the order in which an
# executable's cases run; a file listed for that says so.
set(BRIX_UNITY_ALONE
)

# Listed files of one target that clash with its other files but not with
# one another, nor use a name another defines before them: each line is a
# batch of its own (cmake/brix.cmake brix_unity_batches).
set(BRIX_UNITY_SIDE_BATCHES
  "rc/src/control/cycle/ArmCycle6Observers.cpp rc/src/control/cycle/ArmCycleCollision.cpp rc/src/control/cycle/ArmCycleSafetyStop.cpp rc/src/control/cycle/UnitClock.cpp"
  "rc/src/control/cycle/ArmCycleArmMonitor.cpp rc/src/control/cycle/ArmCycleEAxisMonitor.cpp"
  "rc/src/control/task/calc/CalKineTask.cpp rc/src/control/task/calc/PathWaypointCalTask.cpp rc/src/control/task/force/ForceOperations.cpp rc/src/control/task/frame/FrameTasks.cpp rc/src/control/task/manage/ProjectSettingTasks.cpp rc/src/control/task/motion/FcMoveTask.cpp rc/src/control/task/motion/RealtimeControlTask.cpp rc/src/control/task/param/UpdateRobotSoftwareTask.cpp"
  "rc/src/control/task/calc/KinematicsOperations.cpp rc/src/control/task/calc/MotionQueryTasks.cpp rc/src/control/task/frame/ConvTask.cpp rc/src/control/task/manage/RecipeTasks.cpp rc/src/control/task/motion/MoveChecks.cpp rc/src/control/task/motion/ServoMoveTask.cpp rc/src/control/task/param/JointAbsCompTasks.cpp rc/src/control/task/safety/SafetyRomWriteFile.cpp"
  "rc/src/control/task/calc/PathOffsetCalTask.cpp rc/src/control/task/force/HandTeachTasks.cpp rc/src/control/task/motion/LoadCalibTask.cpp rc/src/control/task/param/JointMotionControlModeTasks.cpp rc/src/control/task/safety/SafetyWriteRom5in1Task.cpp rc/src/control/task/safety/SafetyWriteRomRt5in1Task.cpp rc/src/control/task/safety/SafetyWriteRomRtTask.cpp rc/src/control/task/safety/SafetyWriteRomTask.cpp"
  "rc/src/control/task/calc/PathPoseCalTask.cpp rc/src/control/task/mode/SwitchModeTask.cpp rc/src/control/task/motion/MoveJogTasks.cpp rc/src/control/task/param/DriveServiceTasks.cpp rc/src/control/task/safety/SetSafetyParameterTagTask.cpp rc/src/control/task/sync/SyncMoveTask.cpp"
  "rc/src/control/task/calc/ReachabilityCheckTask.cpp rc/src/control/task/mode/SwitchPdModeTask.cpp rc/src/control/task/motion/RelativeMoveBias.cpp rc/src/control/task/power/PowerOnTask.cpp"
  "rc/src/control/task/eaxis/EAxisSchemeTasks.cpp rc/src/control/task/option/MotionOptionTasks.cpp"
  "rc/src/control/task/force/ForceSensorTasks.cpp rc/src/control/task/mode/SwitchSimulationTask.cpp rc/src/control/task/motion/MoveTrackTasksFill.cpp rc/src/control/task/safety/SafetyEnterConfigModeTask.cpp rc/src/control/task/safety/SafetyExitConfigModeTask.cpp"
  "libs/rtl/blend/CalBlendInfoNewHead.cpp libs/rtl/blend/CalcSingularityInfo.cpp libs/rtl/blend/PairBlendBase.cpp libs/rtl/calibration/EAxisCalibratePositioner.cpp libs/rtl/online/OnlineMovePlanner6Steps.cpp"
  "libs/rtl/blend/CalBlendInfoNewPoints.cpp libs/rtl/blend/TrajMotionVibrationControlOri.cpp libs/rtl/online/OnlineMovePlanner6Ik.cpp"
  "libs/rtl/blend/CalBlendInfoNewTail.cpp libs/rtl/blend/TrajMotionVibrationControlShapeMove.cpp"
  "libs/rtl/online/OnlineMovePlanner6Frames.cpp libs/rtl/planner/TrajectoryPlannerBlendStage.cpp libs/rtl/planner/TrajectoryPlannerReplan.cpp"
  "rc/src/control/motion/CartesianCommand.cpp rc/src/control/motion/CoordinateControl6.cpp rc/src/control/motion/MoveControl6NewStep.cpp"
  "rc/src/control/motion/CoordinateQControl.cpp rc/src/control/motion/ForceWaitEvaluation.cpp rc/src/control/motion/JointTorqueLimitInterface.cpp rc/src/control/motion/MoveControl6New.cpp rc/src/control/motion/MoveControl6NewParseSpline.cpp"
  "rc/src/control/motion/ForceControl.cpp rc/src/control/motion/MoveControl6NewOnlineSteps.cpp rc/src/control/motion/MoveControlNew.cpp rc/src/control/motion/Stop1Interface.cpp"
  "rc/src/control/motion/ForceControl6.cpp rc/src/control/motion/MoveControlRecovery.cpp"
  "rc/src/control/motion/MoveControl6NewParseWobj.cpp rc/src/control/motion/MoveControl6NewRecovery.cpp"
  "libs/tpl/law/DoubleSInterp.cpp libs/tpl/segment/BSplineToNewLookAhead.cpp libs/tpl/segment/JointToBaseNew.cpp libs/tpl/segment/SJointStopCat.cpp libs/tpl/segment/SJointToBaseNewPlan.cpp"
  "libs/tpl/segment/BezierToNew.cpp libs/tpl/segment/SJointToBaseNewStop.cpp"
  "rc/src/control/channels/scriptlib/EAxisMoveArgs.cpp rc/src/control/channels/scriptlib/MotionScript.cpp"
  "rc/src/control/channels/scriptlib/JogServoArgs.cpp rc/src/control/channels/scriptlib/ReplayScript.cpp"
  "rc/src/control/channels/srci/robot/SrciManager.cpp rc/src/control/channels/srci/server/DataCommands.cpp"
  "libs/busdevice/control/io/IOControlOld.cpp libs/busdevice/control/safety/SafetyFunctionParamsOld.cpp libs/busdevice/ethercat/NameMapDriver.cpp"
  "rc/src/control/filesystem/EAxisSchemeConfig.cpp rc/src/control/filesystem/ProjectProgram.cpp rc/src/control/filesystem/Safety5in1.cpp"
  "rc/src/control/task/calc/test/KinematicsOperationsTest.cpp rc/src/control/task/force/test/ForceOperationsTest.cpp"
  "rc/src/control/channels/modbus/MbSlaveThreadRtu.cpp rc/src/control/channels/modbus/kit/MbusTcpSlaveProtocol.cpp"
  "libs/kdl/ChainIkSolverPos_UR.cpp libs/kdl/ChainIkSolverVel.cpp"
)
