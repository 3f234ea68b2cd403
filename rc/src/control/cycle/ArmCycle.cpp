#include "control/cycle/ArmCycle.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "control/base/GlobalValue.h"
#include "control/cycle/CycleLinks.h"
#include "control/filesystem/NotAvailableLog.h"
#include "control/model/RobotState.h"
#include "control/motion/PathTrackControl.h"
#include "control/motion/Stop1Interface.h"
#include "control/task/EndedTaskRelease.h"
#include "control/task/catalogue/TaskCatalogue.h"
#include "control/task/motion/ServoMoveTask.h"

namespace rc::control {

namespace {

// Slave types of the five-in-one safety board.
constexpr int kFiveInOneBoard = 7;
constexpr int kFiveInOneBoardReduce = 10;

// CiA 402 mode of operation of position control.
constexpr std::uint8_t kCyclicPositionMode = 8;

// Process-wide: the controllers are initialised once, on the first tick
// that finds them.
std::atomic<bool> g_motion_controller_started{false};
std::atomic<bool> g_path_track_started{false};

void stepController(FastControlStep* step, std::atomic<bool>& started) {
    if (!step) return;
    if (!started.load(std::memory_order_relaxed)) {
        step->init();
        started.store(true, std::memory_order_relaxed);
    } else {
        step->execute();
    }
}

}  // namespace

ArmCycle::ArmCycle(RtCycle* cycle) : BaseHandler(), RtExecuteInterface(cycle) {
    // The servo stream's kind arrives every tick: the lookup tries it first.
    for (TaskKind kind : catalogueKindsOf(TaskHandler::kArmCycle)) {
        if (kind == ServoMoveTask::kKind) continue;
        registerType(kind.main(), kind.sub);
    }
    register_task_list.insert(register_task_list.begin(), {ServoMoveTask::kKind.main(), ServoMoveTask::kKind.sub});
    runningTasks.reserve(kRunningReserve);
    awaitingRelease.reserve(kRunningReserve);
    for (EdgeTrigger<bool>* edge : {&stop0RequestEdge, &stop1RequestEdge, &zfStopRequestEdge, &stop0Edge, &stop1Edge,
                                    &busErrorEdge, &stop2Edge, &safetyErrorEdge,
                                    &collisionEdge /* collision detection */}) {
        edge->mode = EdgeTrigger<bool>::kRising;
        (*edge)(false);
    }
    // drive faults and external-axis limits
    for (auto* edges : {&eaxisFaultEdge, &eaxisNearLimitEdge, &eaxisOverLimitEdge}) {
        for (EdgeTrigger<bool>& edge : *edges) {
            edge.mode = EdgeTrigger<bool>::kRising;
            edge(false);
        }
    }
    for (EdgeTrigger<bool>& edge : driveFaultEdge) {
        edge.mode = EdgeTrigger<bool>::kRising;
        edge(false);
    }
    // observers and identifiers
    robotStateEdge.mode = EdgeTrigger<int>::kRising;
    robotStateEdge(0);
}

std::size_t ArmCycle::servedJoints(std::size_t available) {
    const int configured = GlobalValue::s_joint_count.load(std::memory_order_relaxed);
    if (configured <= 0) return 0;
    return std::min({static_cast<std::size_t>(configured), kJointSlots, available});
}

// Not detached from the cycle: the start-up stops the cycle's thread first.
ArmCycle::~ArmCycle() {
    // observers and identifiers
    releaseObservers();
}

bool ArmCycle::executeconfigure() {
    // On the start-up thread: the steps left empty in this build are
    // reported here, once, instead of from the cycle.
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
        if (!CycleLinks::s_buscontrol.load()) logNotAvailable("ArmCycle safety monitor choice (drives)");
        if (!CycleLinks::s_motion_controller.load()) logNotAvailable("ArmCycle MotionController");
        if (!GlobalValue::s_path_track_control.load()) logNotAvailable("ArmCycle PathTrackControl");
        if (!GlobalValue::s_move_control.load()) logNotAvailable("ArmCycle MoveControlNew (set-point hand-over)");
        if (!GlobalValue::s_force_control.load()) logNotAvailable("ArmCycle ForceControl");
        if (!GlobalValue::s_coord_control.load()) logNotAvailable("ArmCycle CoordinateControl (conveyor tracking)");
        if (!GlobalValue::s_coord_q_control.load())
            logNotAvailable("ArmCycle CoordinateQControl (queue conveyor tracking)");
    }
    return true;
}

void ArmCycle::setRobotModelAndRobotState(RobotModel* model, RobotState* state) {
    robotModel = model;
    liveState = state;
    // observers and identifiers
    createObservers();
}

void ArmCycle::executeOneCycle() {
    takeOffsetFolds();
    busSignalInProcess();
    slowCycle();
    fastCycle();
    busSignalOutProcess();
    debugLog();
}

void ArmCycle::slowCycle() {
    try {
        std::shared_ptr<Task> incoming;
        while (task_queue.dequeue(incoming)) {
            if (incoming) runningTasks.push_back(std::move(incoming));
            incoming.reset();
        }
        handOverEndedTasks();
        for (std::size_t i = 0; i < runningTasks.size();) {
            runningTasks[i]->run(nullptr);
            if (runningTasks[i]->isEnded()) {
                letGo(runningTasks[i]);
                runningTasks.erase(runningTasks.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    } catch (...) {
        // Only the task step is guarded; the rest of the tick still runs.
        std::puts("ArmCycle Fatel Error");
    }
}

void ArmCycle::letGo(std::shared_ptr<Task>& task) {
    if (EndedTaskRelease::handOver(task)) return;
    // The ring is full: kept until a later tick finds room (no allocation,
    // the list is reserved); past that, dropped here as a last resort.
    if (awaitingRelease.size() < awaitingRelease.capacity()) awaitingRelease.push_back(std::move(task));
    task.reset();
}

void ArmCycle::handOverEndedTasks() {
    while (!awaitingRelease.empty() && EndedTaskRelease::handOver(awaitingRelease.back())) awaitingRelease.pop_back();
}

void ArmCycle::fastCycle() {
    cartStateObserver();
    endForceObserver();
    baseForceObserver();
    dynamicStateObserver();

    if (DriveStatusSource* drives = CycleLinks::s_buscontrol.load(std::memory_order_acquire)) {
        const int board = drives->safetyBoardType();
        if (board == kFiveInOneBoard || board == kFiveInOneBoardReduce) {
            safeMonitor5in1();
        } else {
            safeMonitor();
        }
    }

    eaxisSafeMonitor();
    robotFunctionOperation();
    safetyStop();
    moveControlFastCycle();
    coordinateControlFastCycle();
    coordinateQControlFastCycle();
    forceControlFastCycle();
    motionControllerFastCycle();
    pathtrackControlFastCycle();
}

void ArmCycle::motionControllerFastCycle() {
    kinematicErrorModelFunction();
    FastControlStep* motion = CycleLinks::s_motion_controller.load(std::memory_order_acquire);
    if (!motion) {
        positionControlModes();
        return;
    }
    stepController(motion, g_motion_controller_started);
}

void ArmCycle::positionControlModes() {
    // Without a motion controller the planner's set-points are the only
    // commands, so every arm drive must run in cyclic synchronous position;
    // a drive left in its power-up (or any other) mode would ignore them.
    if (!liveState) return;
    RobotState& state = *liveState;
    const std::size_t joints = servedJoints(kJointSlots);
    for (std::size_t j = 0; j < joints; ++j) state.motionModeCommand[j] = kCyclicPositionMode;
}

void ArmCycle::pathtrackControlFastCycle() {
    PathTrackControl* track = GlobalValue::s_path_track_control.load(std::memory_order_acquire);
    if (!track) return;
    if (!g_path_track_started.load(std::memory_order_relaxed)) {
        track->init();
        g_path_track_started.store(true, std::memory_order_relaxed);
    } else {
        (void)track->execute(planResult.motion);
    }
}

void ArmCycle::debugLog() {
    if (!liveState) return;
    const RobotState& state = *liveState;
    // Copied straight into each ring's cell (the diagnosis recorder has its
    // own, so no other reader takes its records); a full ring drops this
    // tick's copy, and the observers' ring takes none while nobody reads it.
    GlobalValue::s_diagnosis_robot_state.push([&state](RobotState& cell) { cell = state; });
    GlobalValue::s_diagnosis_recorder_robot_state.enqueue_with([&state](RobotState& cell) { cell = state; });
}

}  // namespace rc::control
