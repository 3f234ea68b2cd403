/*
 * Runs the slow-cycle state machine that the encoder and the queue conveyor tasks share. Two flags
 * hold the phase: neither set before the start, tracking_started while the tracker follows the
 * task, and folding while an end waits for the port. Each run looks at folding first, then starts
 * tracking if that is still to be done, then lets a halting stop or the tracker's reported state
 * end the task. The state to end with waits in endingState until the fold is done.
 */
#include "control/task/frame/ConveyorTracking.h"

#include "common/CartesianAxes.h"
#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/task/frame/ConvTask.h"
#include "control/task/frame/QConvTasks.h"
#include "control/task/motion/MoveTaskLinks.h"
#include "control/task/motion/MoveTaskRun.h"

namespace rc::control {

void appendDescribePose(char* text, const char* key, const double* v) {
    appendDescribe(text, "%s", key);
    // Only the first number goes without a leading comma, so a pose reads "key0.100000,0.200000,"
    // and so on; the space appended last parts it from the next field.
    for (int i = 0; i < v::common::kCartesianAxes; ++i) appendDescribe(text, i == 0 ? "%f" : ",%f", v[i]);
    appendDescribe(text, "%s", " ");
}

template <class Self, class Help, class Port>
void ConveyorTrackingTask<Self, Help, Port>::makeWobjActive() const {
    RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire);
    // With no model, or before its record is published, there is nothing to change and the caller
    // goes on.
    if (!model || !model->coordinate) return;
    model->coordinate.update([&](RobotModel::CoordinateRecord& r) {
        v::rtl::Coordinate& user = r.userCoordinate();
        user.name.assign(wobj_name.data());
        user.pose = wobj_bias;
    });
}

template <class Self, class Help, class Port>
bool ConveyorTrackingTask<Self, Help, Port>::endOnSafetyStop(Port& port) {
    // Runs ahead of followController, so a halting stop decides the end state even when the
    // tracker has just reported Finished.
    if (!GlobalValue::haltingStopInForce()) return false;
    this->setFixedErrorCode(MoveTaskRun::haltingStopReason());
    beginEnd(port, Task::Error);
    return true;
}

template <class Self, class Help, class Port>
void ConveyorTrackingTask<Self, Help, Port>::followController(Port& port) {
    // The pause must be stored before listen, which hands the task to the port in the same run.
    // shared_from_this requires that a shared_ptr owns the task.
    if (GlobalValue::s_safety_stop2.load()) this->setTaskStateCommand(TSC_Pause);
    if (!this->isEnded()) port.listen(this->shared_from_this());
    const MoveTaskController* motion = MoveTaskLinks::moveControl();
    const bool mayEnd = !GlobalValue::s_moving_with_force_control.load() &&
                        GlobalValue::s_move_recovery_finish.load() && !(motion && motion->jogRunning());
    // The reported state is kept and looked at again in the next run, so an end is delayed here,
    // not lost.
    if (!mayEnd) return;
    if (this->getTaskState() == Task::Finished) {
        beginEnd(port, Task::Finished);
    } else if (this->getTaskState() == Task::Error) {
        this->setFixedErrorCode("the conveyor tracking controller reported an error");
        beginEnd(port, Task::Error);
    }
}

// Calls completeEnd at once, so a fold the port can finish immediately ends the task in this run;
// otherwise folding sends the following runs there.
template <class Self, class Help, class Port>
void ConveyorTrackingTask<Self, Help, Port>::beginEnd(Port& port, Task::StateTask state) {
    showTracking(false);
    tracking_started = false;
    folding = true;
    endingState = state;
    port.requestFold();
    completeEnd(port);
}

template <class Self, class Help, class Port>
void ConveyorTrackingTask<Self, Help, Port>::completeEnd(Port& port) {
    // Returning with folding still set makes the next run ask again.
    if (!port.completeFold()) return;
    folding = false;
    afterFold(port);
    this->setToEnd(endingState);
}

namespace {

// Either kind tracking, or waiting for the fold of its start or end.
bool conveyorTrackingBusy() {
    const ConveyorTrackPort* encoder = ConveyorTrackLinks::port();
    const QConveyorPort* queue = QConveyorLinks::port();
    // The status flags alone would miss a task whose end has lowered its flag while its fold still
    // waits. A port that is not wired counts as idle.
    return GlobalValue::s_data_robot.conveyorTrackingActive || GlobalValue::s_data_robot.queueConveyorTrackingActive ||
           (encoder && encoder->foldOutstanding()) || (queue && queue->foldOutstanding());
}

}  // namespace

template <class Self, class Help, class Port>
void ConveyorTrackingTask<Self, Help, Port>::run(void*) {
    if (this->isEnded()) return;
    Port* port = trackerPort();
    if (!port) {
        this->setFixedErrorCode("conveyor tracking is not available");
        this->setToEnd(Task::Error);
        return;
    }
    // Must come before the tracking_started test: beginEnd has cleared that flag, and an ending
    // task would otherwise be taken for one that has yet to start.
    if (folding) {
        completeEnd(*port);
        return;
    }
    if (!tracking_started) {
        // Asked only before the start, as afterwards this task's own flag would make the answer
        // true.
        if (conveyorTrackingBusy()) {
            this->setFixedErrorCode("conveyor tracking is already active");
            this->setToEnd(Task::Error);
            return;
        }
        if (!startTracking(*port)) return;
    }
    // The start's fold first, so that an end posts one of its own; the flag
    // goes up once it is done, so the arm cycle steps the tracker only from
    // the folded commands on.
    if (!port->foldOutstanding() || port->completeFold()) showTracking(true);
    if (endOnSafetyStop(*port)) return;
    followController(*port);
}

// The member bodies are in this file, so each task kind needs its instantiation here to link.
template class ConveyorTrackingTask<ConvTask, TaskHelp<wireOf(TaskFamily::kFrame), kConveyorKind.sub>,
                                    ConveyorTrackPort>;
template class ConveyorTrackingTask<QConvTask, TaskHelp<wireOf(TaskFamily::kConveyor), kQueueConveyorKind.sub>,
                                    QConveyorPort>;

}  // namespace rc::control
