#pragma once
// The one place through which every task passes: admission filter, handler
// choice, active list until the end, a 1 ms manager that notices ends and
// wakes submitters, and a runner for end callbacks.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "control/task/BaseHandler.h"
#include "control/task/Task.h"

namespace rc {
namespace control {

// Robot state the admission filter decides on, read once per admission.
struct AdmissionInputs {
    int controlMode = 0;
    int robotState = 0;
    int safetyState = 0;           // live safety state
    int publishedSafetyState = 0;  // safety state of the published status snapshot
    int jogType = 2;
    int operationMode = 0;         // 0 Manual, 1 Auto, 2 Remote
    bool enablingInput = false;
    bool simulation = false;
    bool collision = false;
    bool toolForceSensor = false;
    bool baseForceSensor = false;
    bool zoneInterlock = false;             // robot inside a zone whose input is set
    bool enablingDeviceConfigured = false;  // "enable_device" of the safety hardware
};

class TaskDispatcher : public std::enable_shared_from_this<TaskDispatcher> {
public:
    using TaskPtr = std::shared_ptr<Task>;
    using ActiveList = std::vector<TaskPtr>;
    using HandlerPtr = std::shared_ptr<BaseHandler>;

    static constexpr std::size_t kHistoryLimit = 500;
    static constexpr int kHeartbeatLimit = 1500;

    TaskDispatcher();
    ~TaskDispatcher();
    TaskDispatcher(const TaskDispatcher&) = delete;
    TaskDispatcher& operator=(const TaskDispatcher&) = delete;

    bool activate();
    bool deactivate();
    bool clean();
    void addHandler(const HandlerPtr& handler);

    // Admission road; returns the running flag as it was on entry.
    bool addTask(const TaskPtr& task);
    // The same road; returns 0 when a handler took the task, else the state
    // the task was ended with (7, or 4 for a power task already done).
    int admitTask(const TaskPtr& task);

    bool addTaskToHandle(const TaskPtr& task);
    // Returns the task when admitted; empty when refused (the task is ended).
    TaskPtr filterTask(const TaskPtr& task);
    // Ends a refused task, wakes its waiters and hands its end callback to the
    // callback runner, so that a front end still gets its reply.
    void abandonTask(const TaskPtr& task, Task::StateTask state);
    void addNoneBlockTaskToQueue(const TaskPtr& task);

    TaskPtr getNoneBlockTask(uint32_t id);
    TaskPtr findCertainTask(int mainType, int subType);
    TaskPtr findMoveTaskState(Task::StateTask state);
    TaskPtr findFirstMoveTask();
    // The live list; hold getMutex() for as long as it is used.
    ActiveList& getActiveList();
    ActiveList getActiveListCopy();
    std::vector<std::string> getActiveTaskListToString();
    std::recursive_mutex& getMutex() { return mu_; }

    // Runs a task's end callback exactly once, on the callback runner while
    // it runs, else on the calling thread. Never under the dispatcher lock.
    void queueEndCallback(const TaskPtr& task);

    // Kept by the manager on every pass: a program-run task (4/1) is listed,
    // and a hand-guiding task (16/1 or 13/6) is listed.
    bool isProgramTaskPresent() const { return programTaskPresent_.load(std::memory_order_relaxed); }
    bool isHandGuiding() const { return handGuiding_.load(std::memory_order_relaxed); }
    bool isRunning() const { return running_.load(std::memory_order_acquire); }

    void manageActiveTaskList();
    void postProcessingFun();

    // Source of the robot state for the admission filter. The default reads
    // the process-wide state; tests put in their own.
    using AdmissionInputsReader = AdmissionInputs (*)();
    static AdmissionInputs readAdmissionInputs();
    static void setAdmissionInputsReader(AdmissionInputsReader reader);
    // What the installed reader reports now.
    static AdmissionInputs currentAdmissionInputs();

private:
    enum class Verdict { Admit, Refuse, Finish };
    struct Decision {
        Verdict verdict = Verdict::Admit;
    };
    // The filter's decision, with its program-state writes and error records;
    // ends nothing. Called with the lock held.
    Decision decide(const TaskPtr& task);
    void managerPass();
    void endRefused(const TaskPtr& task, Task::StateTask state);
    void joinThreads();

    std::mutex lifeMu_;  // serialises activate, deactivate and destruction
    std::thread callbackThread_;
    std::deque<TaskPtr> callbackQueue_;
    std::thread managerThread_;
    std::atomic<bool> running_{false};
    std::recursive_mutex mu_;
    ActiveList activeList_;
    std::set<HandlerPtr> handlers_;
    std::map<uint32_t, TaskPtr> history_;
    std::vector<std::string> activeNames_;
    std::size_t activeNameCount_ = 0;

    // Guarded by mu_: whether the callback runner still takes callbacks.
    bool runnerAccepting_ = false;
    std::atomic<bool> programTaskPresent_{false};
    std::atomic<bool> handGuiding_{false};
    // Reused by the manager pass (only the manager thread touches them).
    std::vector<TaskPtr> endedScratch_;
};

}  // namespace control
}  // namespace rc
