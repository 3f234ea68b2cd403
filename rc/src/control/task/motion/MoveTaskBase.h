#pragma once
// Base of every planned move task (main type 2, sub type S): the move data
// record, access to it, the owning reference to itself that the motion
// command controller takes, the blend permission, the progress text and the
// one run step they all share (MoveTaskRun).
//
// Ownership: a move task is always owned through std::shared_ptr (made with
// make_shared, by the task registry or by copy()), which also binds its weak
// self reference. Threading: the record is written by the creating thread
// before the task is submitted and only read afterwards (slow cycle,
// controller, descriptions); run() executes on the slow cycle's thread.
#include <memory>
#include <string>

#include "control/task/Task.h"
#include "control/task/motion/MoveData.h"
#include "control/task/motion/MoveNumbers.h"
#include "control/task/motion/MoveTaskRun.h"

namespace rc::control {

class MoveRequest;

// The progress of the set-point being executed:
// "traj_passed_length:<%f> traj_passed_time:<%f>".
std::string moveProgressText();

template <int M, int S>
class MoveTaskBase : public TaskHelp<M, S>, public std::enable_shared_from_this<MoveTaskBase<M, S>> {
public:
    using DataType = MoveData;

    MoveTaskBase() = default;
    // A copy starts with its own, empty self reference; the new owner binds it.
    MoveTaskBase(const MoveTaskBase& other)
        : TaskHelp<M, S>(other), std::enable_shared_from_this<MoveTaskBase<M, S>>(), data(other.data) {}

    // Belongs to whatever move the planner executes now, not necessarily this one.
    std::string getInterruptDescribe() override { return moveProgressText(); }
    void run(void*) override { MoveTaskRun::step(*this, getSelf()); }
    // Kinds with bounds of their own check them with moveParametersValid,
    // which includes this.
    bool checkValid() override { return moveNumbersUsable(data); }
    // NaN and negative radii give no permission.
    bool getBlendPermission() override { return data.rad > 0.0; }

    virtual void setData(const DataType& d) { data = d; }
    virtual DataType& getData() { return data; }
    // Throws std::bad_weak_ptr for a task that no shared pointer owns.
    virtual std::shared_ptr<Task> getSelf() = 0;

    DataType data;

protected:
    using Fill = void (*)(const MoveRequest& req, DataType& data);

    // Reads a request: the header first, then "req" through `fill` into a
    // copy of the record, which replaces the record only when the whole
    // request was read. Throws std::logic_error and changes nothing for a
    // request that is not acceptable.
    void readRequest(const std::string& text, Fill fill);
};

// The numbers of a move on the move data record (MoveNumbers.h).
template <int M, int S>
UnusableNumber unusableNumber(const MoveTaskBase<M, S>& task) {
    return unusableNumber(task.data);
}

// Reads "req" of `text` into `data` with `fill`; throws std::logic_error.
void fillMoveRequest(const std::string& text, MoveData& data, void (*fill)(const MoveRequest&, MoveData&));

template <int M, int S>
void MoveTaskBase<M, S>::readRequest(const std::string& text, Fill fill) {
    const Task::RequestHeader header = Task::parseRequestHeader(text);
    DataType fresh = data;
    fillMoveRequest(text, fresh, fill);
    this->applyRequestHeader(header);
    data = std::move(fresh);
}

}  // namespace rc::control
