#pragma once
// Base of every task consumer: the acceptance test on source, device and
// (main, sub) type, and a preallocated lock-free queue of 256 tasks that the
// derived handler's own thread or cycle drains.
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "control/base/mpmc_bounded_queue.h"
#include "control/task/Task.h"
#include "rtt/WakeSignal.h"

namespace rc {
namespace control {

class TaskDispatcher;

class BaseHandler {
public:
    // At most this many tasks wait in the queue, and the tasks the
    // dispatcher has handed the handler keep at most this many bytes of
    // their requests (Task::heldBytes) together until it finds them ended:
    // four of the browser's largest messages (16 MiB). A task past either
    // is refused as "Unregistered task or queue is full".
    static constexpr std::uint64_t kQueueCapacity = 256;
    static constexpr std::size_t kQueueByteCapacity = std::size_t{64} << 20;

    using TaskType = std::pair<int32_t, int32_t>;

    BaseHandler();
    virtual ~BaseHandler();
    BaseHandler(const BaseHandler&) = delete;
    BaseHandler& operator=(const BaseHandler&) = delete;

    // True only when the task is now in this handler's queue. Takes no lock
    // and allocates nothing; wakes the handler's thread if it sleeps for
    // lack of work (never blocks, so real-time threads may add).
    virtual bool addTask(std::shared_ptr<Task> task);
    // The acceptance test alone: the task's source, device and type.
    bool takes(Task& task) const;

    // Ends a waitForTask() early, as a queued task does: for a stop.
    void wakeHandler() { work_signal_.post(); }

    void registerSourceFrom(int source);
    void registerDevice(int device);

    std::vector<TaskType> getRegisterTaskList() const { return register_task_list; }
    std::set<int32_t> getRegisterSourceFromList() const { return source_from_set; }
    std::set<int32_t> getRegisterDeviceList() const { return device_set; }

    // Set by TaskDispatcher::addHandler.
    void setDispatcher(TaskDispatcher* dispatcher) { this->dispatcher.store(dispatcher, std::memory_order_release); }
    TaskDispatcher* getDispatcher() const { return dispatcher.load(std::memory_order_acquire); }

protected:
    // Appends the (main, sub) type of a task class, read from its statics.
    template <class TaskClass>
    void registerTask() {
        register_task_list.emplace_back(TaskClass::s_main_type, TaskClass::s_sub_type);
    }
    void registerType(int32_t mainType, int32_t subType) { register_task_list.emplace_back(mainType, subType); }

    // Takes the oldest queued task; waits 100 us while a producer has claimed
    // the next cell but not yet published it. False when the queue is empty.
    bool takeTask(std::shared_ptr<Task>& out);
    // Sleeps until a task is queued (or wakeHandler()) or for at most
    // `limit` on the process's clock; true when woken. Only the one
    // consuming thread calls it, after takeTask found the queue empty.
    bool waitForTask(RTT::os::Nanos limit) { return work_signal_.waitFor(limit); }

    std::vector<TaskType> register_task_list;
    std::set<int32_t> source_from_set{-1};
    std::set<int32_t> device_set{-1};
    mpmc_bounded_queue<std::shared_ptr<Task>> task_queue{kQueueCapacity};
    std::atomic<TaskDispatcher*> dispatcher{nullptr};

private:
    friend class TaskDispatcher;

    RTT::os::WakeSignal work_signal_;
    // Of the tasks handed over, under the dispatcher's lock.
    std::size_t heldBytes_ = 0;
};

}  // namespace control
}  // namespace rc
