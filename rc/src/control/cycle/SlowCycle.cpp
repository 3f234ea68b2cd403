#include "control/cycle/SlowCycle.h"

#include <atomic>
#include <cstdio>

#include "control/base/GlobalValue.h"
#include "control/cycle/CycleLinks.h"
#include "control/filesystem/NotAvailableLog.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotModel.h"
#include "control/task/catalogue/TaskCatalogue.h"

namespace rc::control {

namespace {

// A move released early sits in its blend window in this state.
constexpr Task::StateTask kBlendWindow = Task::Interrupt;
constexpr int kBlendAheadOn = 1;

// A stop in force: the planning step does not run and the stop owns the commands.
bool motionStopped() {
    return GlobalValue::haltingStopInForce();
}

void ledAction(const std::shared_ptr<Task>& task) {
    if (ToolLedAction* led = CycleLinks::s_toolboard_led.load(std::memory_order_acquire)) led->ledLightAction(task);
}

}  // namespace

SlowCycle::SlowCycle(RtCycle* cycle) : BaseHandler(), RtExecuteInterface(cycle) {
    for (TaskKind kind : catalogueKindsOf(TaskHandler::kSlowCycle)) registerType(kind.main(), kind.sub);
    active_tasks.reserve(kActiveReserve);
}

// The tasks still active go with the list.
SlowCycle::~SlowCycle() = default;

bool SlowCycle::executeconfigure() {
    // Runs on the start-up thread, so the missing services are reported
    // here rather than from the cycle.
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
        if (!CycleLinks::s_move_control.load()) logNotAvailable("SlowCycle motion planning step");
        if (!CycleLinks::s_buscontrol.load()) logNotAvailable("SlowCycle robot state machine (drives)");
        if (!CycleLinks::s_toolboard_led.load()) logNotAvailable("SlowCycle tool-board LED");
    }
    return true;
}

void SlowCycle::executeOneCycle() {
    // Whatever throws ends this run; a task whose step threw stays active
    // and is stepped again next run.
    try {
        runOnce();
    } catch (...) {
        std::puts("SlowCycle Fatel Error");
    }
}

void SlowCycle::runOnce() {
    // The scheme lists every step of this run reads, whole.
    (void)takeSlowEAxisSchemeLists();
    // A stream's end asks for the reset, a torque mode's stop or a
    // force-control wait's edge for a re-base; either comes before the
    // tasks' steps so that a move submitted after it starts from where the
    // arm was left. Under a stop the stop owns the commands: the request
    // waits for the commands the stop leaves.
    SlowMotionStep* control = CycleLinks::s_move_control.load(std::memory_order_acquire);
    const bool stoppedAtStart = motionStopped();
    if (control && !stoppedAtStart) control->takeResetRequest();
    std::shared_ptr<Task> incoming;
    while (task_queue.dequeue(incoming)) {
        if (incoming) active_tasks.push_back(std::move(incoming));
        incoming.reset();
    }

    ledAction(nullptr);
    std::uint32_t motion_count = 0;
    for (std::size_t i = 0; i < active_tasks.size();) {
        const std::shared_ptr<Task>& task = active_tasks[i];
        task->run(nullptr);
        if (inFamily(task->getMainTaskType(), TaskFamily::kMotion)) ++motion_count;
        ledAction(task);
        if (task->isEnded()) {
            active_tasks.erase(active_tasks.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }

    if (RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire)) {
        const auto ahead = static_cast<std::uint32_t>(model->motionPara.blend_ahead_move_task_num);
        if (model->motionPara.blend_ahead_mode == kBlendAheadOn && motion_count < ahead + 1u) {
            for (const std::shared_ptr<Task>& task : active_tasks) {
                if (inFamily(task->getMainTaskType(), TaskFamily::kMotion) && task->getBlendPermission() &&
                    task->getTaskState() == Task::Running) {
                    task->setTaskState(kBlendWindow);
                }
            }
        }
    }

    moveControlSlowCycle(stoppedAtStart);
    robotStateMachine();
}

void SlowCycle::moveControlSlowCycle(bool stoppedAtStart) {
    SlowMotionStep* control = CycleLinks::s_move_control.load(std::memory_order_acquire);
    if (!control) return;
    if (!motionStopped()) {
        // A stop that fell during the tasks' steps left its re-base untaken:
        // it comes before the planner plans again.
        if (stoppedAtStart) control->takeResetRequest();
        const int result = GlobalValue::s_move_recovery_finish.load() ? control->executeSlow()
                                                                      : control->moveRecoveryExecute();
        if (result != 0) {
            // A failed planning step asks for a category-1 stop.
            GlobalValue::s_safety_stop1_finish = false;
            GlobalValue::s_safety_stop1 = true;
        }
    }
    control->recordDiagnosis();
}

int SlowCycle::nextRobotState(int state, int joints, DriveStatusSource& drives) {
    switch (state) {
    case kPoweroff: {
        for (int j = 0; j < joints; ++j) {
            if (drives.axisStatus(j) == kAxisOff) return kPoweroff;
        }
        return kDisable;
    }
    case kDisable: {
        if (joints <= 0) return kPoweroff;
        bool all_off = true;
        bool safety_powered = false;
        bool all_enabled = true;
        for (int j = 0; j < joints; ++j) {
            const int status = drives.axisStatus(j);
            if (status != kAxisEnabled) all_enabled = false;
            if (status != kAxisOff) {
                all_off = false;
            } else if (drives.safetyPowerStatus() != 0) {
                // Asked once per joint found off; any non-zero answer keeps
                // the robot out of Poweroff.
                safety_powered = true;
            }
        }
        if (all_off && !safety_powered) return kPoweroff;
        return all_enabled ? kEnable : kDisable;
    }
    case kEnable: {
        for (int j = 0; j < joints; ++j) {
            if (drives.axisStatus(j) != kAxisEnabled) return kDisable;
        }
        return kEnable;
    }
    default:
        // Start, Initialize, Logout, Login and Update belong to other writers.
        return state;
    }
}

void SlowCycle::robotStateMachine() {
    DriveStatusSource* drives = CycleLinks::s_buscontrol.load(std::memory_order_acquire);
    if (!drives) return;
    int state = GlobalValue::s_state_robot.load();
    const int next = nextRobotState(state, GlobalValue::s_joint_count.load(), *drives);
    // Written only when no other thread changed the state since it was read:
    // a start-up, update or shutdown state must not be overwritten.
    if (next != state) GlobalValue::s_state_robot.compare_exchange_strong(state, next);
}

}  // namespace rc::control
