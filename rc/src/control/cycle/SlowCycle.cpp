#include "control/cycle/SlowCycle.h"

#include <atomic>
#include <cstdio>

#include "control/base/GlobalValue.h"
#include "control/cycle/CycleHooks.h"
#include "control/filesystem/NotAvailableLog.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotModel.h"

namespace rc::control {

namespace {

// The (main, sub) types queued at the slow cycle. Three types are listed
// twice ((11, 22), (11, 23) and (11, 91)); a repeated entry gives a full
// queue a second try in BaseHandler::addTask.
constexpr BaseHandler::TaskType kAcceptedTypes[] = {
    {1, 5},
    {2, 1},   {2, 2},   {2, 3},   {2, 4},   {2, 5},   {2, 6},   {2, 7},   {2, 9},   {2, 10},  {2, 13},
    {2, 14},  {2, 15},  {2, 17},  {2, 18},  {2, 20},  {2, 21},  {2, 22},  {2, 23},  {2, 24},  {2, 25},
    {2, 26},  {2, 27},  {2, 28},  {2, 29},  {2, 30},  {2, 31},  {2, 32},  {2, 33},  {2, 34},  {2, 35},
    {2, 38},  {2, 39},  {2, 40},  {2, 41},
    {6, 3},   {6, 4},   {6, 5},   {6, 7},   {6, 8},   {6, 9},
    {10, 1},  {10, 2},  {10, 4},  {10, 6},  {10, 7},  {10, 10},
    {11, 4},  {11, 12}, {11, 15}, {11, 16}, {11, 17}, {11, 18}, {11, 20}, {11, 21}, {11, 22}, {11, 23}, {11, 31},
    {11, 32}, {11, 33}, {11, 34}, {11, 35}, {11, 36}, {11, 37}, {11, 38}, {11, 39}, {11, 40}, {11, 41},
    {11, 44}, {11, 45},
    {11, 51}, {11, 52}, {11, 53}, {11, 57}, {11, 60}, {11, 61}, {11, 62}, {11, 69}, {11, 70}, {11, 71},
    {11, 72}, {11, 73}, {11, 77}, {11, 80}, {11, 81}, {11, 82}, {11, 83}, {11, 87}, {11, 88}, {11, 89},
    {11, 90}, {11, 91}, {11, 22}, {11, 23}, {11, 91},
    {13, 1},  {13, 4},  {13, 5},  {13, 6},  {13, 7},  {13, 9},  {13, 10}, {13, 11}, {13, 12}, {13, 13},
    {13, 14}, {13, 15}, {13, 16},
    {16, 1},
    {18, 4},
    {24, 9},  {24, 10}, {24, 12},
};

// A move released early sits in its blend window in this state.
constexpr Task::StateTask kBlendWindow = Task::Interrupt;
constexpr int kBlendAheadOn = 1;

void ledAction(const std::shared_ptr<Task>& task) {
    if (ToolLedAction* led = CycleHooks::s_toolboard_led.load(std::memory_order_acquire)) led->ledLightAction(task);
}

}  // namespace

SlowCycle::SlowCycle(RtCycle* cycle) : BaseHandler(), RtExecuteInterface(cycle) {
    for (const TaskType& t : kAcceptedTypes) registerType(t.first, t.second);
    active_tasks.reserve(kActiveReserve);
}

// The tasks still active go with the list.
SlowCycle::~SlowCycle() = default;

bool SlowCycle::executeconfigure() {
    // Runs on the start-up thread, so the missing services are reported
    // here rather than from the cycle.
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
        if (!CycleHooks::s_move_control.load()) logNotAvailable("SlowCycle motion planning step");
        if (!CycleHooks::s_buscontrol.load()) logNotAvailable("SlowCycle robot state machine (drives)");
        if (!CycleHooks::s_toolboard_led.load()) logNotAvailable("SlowCycle tool-board LED");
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
        if (task->getMainTaskType() == kMotionMainType) ++motion_count;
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
                if (task->getMainTaskType() == kMotionMainType && task->getBlendPermission() &&
                    task->getTaskState() == Task::Running) {
                    task->setTaskState(kBlendWindow);
                }
            }
        }
    }

    moveControlSlowCycle();
    robotStateMachine();
}

void SlowCycle::moveControlSlowCycle() {
    SlowMotionStep* control = CycleHooks::s_move_control.load(std::memory_order_acquire);
    if (!control) return;
    const bool stopped = GlobalValue::s_safety_stop0.load() || GlobalValue::s_safety_stop1.load() ||
                         GlobalValue::s_safety_zfstop.load();
    if (!stopped) {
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
    DriveStatusSource* drives = CycleHooks::s_buscontrol.load(std::memory_order_acquire);
    if (!drives) return;
    int state = GlobalValue::s_state_robot.load();
    const int next = nextRobotState(state, GlobalValue::s_joint_count.load(), *drives);
    // Written only when no other thread changed the state since it was read:
    // a start-up, update or shutdown state must not be overwritten.
    if (next != state) GlobalValue::s_state_robot.compare_exchange_strong(state, next);
}

}  // namespace rc::control
