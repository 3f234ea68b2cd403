#pragma once
// The one place through which every task passes: admission filter, handler
// choice, active list until the end, a 1 ms manager that notices ends and
// wakes submitters (asleep while nothing is listed), and a runner for end
// callbacks.
//
// Threading: submitters, the manager and the finders serialise on the
// dispatcher lock (recursive). End callbacks wait in a bounded ring under a
// lock of their own, taken after the dispatcher lock and never before it;
// they run one after the other, in the order their tasks were found ended,
// on the callback runner, outside both locks; only a callback that stalls is
// overtaken. The dispatcher owns its manager and runner threads and shares
// its tasks with their submitters and handlers.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "control/task/BaseHandler.h"
#include "control/task/HeartbeatCount.h"
#include "control/task/Task.h"
#include "rtt/WakeSignal.h"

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
    // End callbacks owed at once: admitted tasks with a callback plus the
    // callbacks waiting to run. A task with a callback beyond it is refused
    // (end state 7, error 0/9), so the waiting callbacks and their tasks
    // never outgrow this many.
    static constexpr std::size_t kCallbackBacklogLimit = 1024;
    // A callback still running after this long no longer holds up the ones
    // behind it: a standby runner thread goes on with them.
    static constexpr std::chrono::milliseconds kCallbackStallLimit{500};
    // One runner thread plus the standbys that take over from a stalled one.
    static constexpr std::size_t kCallbackRunnerThreads = 3;
    // With no task listed the manager has nothing to notice but the time
    // for the heartbeat counts: it sleeps until a task is listed, at most
    // this long, and then counts the milliseconds slept.
    static constexpr RTT::os::Nanos kManagerIdleWait = 10 * RTT::os::kNanosPerMilli;

    struct CallbackBacklog {
        std::size_t waiting = 0;    // queued, not yet started
        std::size_t owed = 0;       // waiting plus admitted tasks that carry a callback
        std::size_t highWater = 0;  // most ever waiting at once
    };

    TaskDispatcher();
    ~TaskDispatcher();
    TaskDispatcher(const TaskDispatcher&) = delete;
    TaskDispatcher& operator=(const TaskDispatcher&) = delete;

    bool activate();
    // Admits no task from here on and joins the manager and the callback
    // runners; then wakes every blocking submitter whose task is still
    // listed (it returns with the task not ended: nothing ends it any more,
    // and a shutdown must not wait for it).
    bool deactivate();
    bool clean();
    void addHandler(const HandlerPtr& handler);

    // Admission road; returns the running flag as it was on entry.
    bool addTask(const TaskPtr& task);
    // The same road; returns 0 when a handler took the task, else the state
    // the task was ended with (7, or 4 for a power task already done).
    int admitTask(const TaskPtr& task);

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

    // Runs a task's end callback exactly once: on the callback runner while
    // it runs and the backlog has room, else at once on the calling thread,
    // which must not hold the dispatcher lock.
    void queueEndCallback(const TaskPtr& task);
    CallbackBacklog callbackBacklog();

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
    // Why no handler took a task: none takes its kind or the queue of each
    // that does is full (kNoPlace), or the task's bytes would pass the byte
    // bound of one that takes it (kNoBytes).
    enum class Handover { kTaken, kNoPlace, kNoBytes };
    // The first handler that takes the task and has room for it in count
    // and bytes queues it, and its bytes count against that handler until
    // the manager finds the task ended (releaseHeldBytes). Called with the
    // lock held.
    Handover addTaskToHandle(const TaskPtr& task);
    void releaseHeldBytes(Task& task);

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

    // Callback ring; all of these with callbackMu_ held.
    bool claimCallbackPlace(Task& task);
    void pushCallback(const TaskPtr& task);
    TaskPtr popCallback();
    // Hands the ended tasks over to the runner in their order; those it
    // cannot take are moved to runHere, for the caller to run off the locks.
    void handOverCallbacks(std::vector<TaskPtr>& ended, std::vector<TaskPtr>& runHere);

    std::mutex lifeMu_;  // serialises activate, deactivate and destruction
    std::array<std::thread, kCallbackRunnerThreads> callbackThreads_;
    std::thread managerThread_;
    RTT::os::WakeSignal managerWake_;  // posted when a task is listed and at deactivate
    // Manager thread only: the user interface's and the app's heartbeats.
    HeartbeatCount uiHeartbeat_;
    HeartbeatCount padHeartbeat_;
    // Manager thread only: the clock time up to which idle passes have
    // counted whole milliseconds. The remainder and the manager's own time
    // between two waits carry over, so that a long idle stretch counts the
    // clock's milliseconds without drift.
    RTT::os::Nanos heartbeatCountedUpTo_ = 0;
    std::atomic<bool> running_{false};
    std::recursive_mutex mu_;
    ActiveList activeList_;
    std::set<HandlerPtr> handlers_;
    std::map<uint32_t, TaskPtr> history_;
    std::vector<std::string> activeNames_;
    std::size_t activeNameCount_ = 0;

    std::mutex callbackMu_;
    std::condition_variable callbackCv_;
    // Guarded by callbackMu_. The ring's cells are allocated once.
    std::vector<TaskPtr> callbackRing_;
    std::size_t callbackHead_ = 0;
    std::size_t callbackWaiting_ = 0;
    std::size_t callbackOwed_ = 0;
    std::size_t callbackHighWater_ = 0;
    bool runnerAccepting_ = false;  // the runner takes callbacks
    bool runnerStopping_ = false;   // the runner drains the ring and leaves
    std::uint64_t runnerGeneration_ = 0;  // a runner of an older generation leaves
    // The callback that holds the order: the next one starts only when it has
    // returned or has run longer than kCallbackStallLimit.
    bool callbackInProgress_ = false;
    std::uint64_t callbackTicket_ = 0;
    std::chrono::steady_clock::time_point callbackStart_;
    TaskPtr callbackCurrent_;

    std::atomic<bool> programTaskPresent_{false};
    std::atomic<bool> handGuiding_{false};
    // Reused by the manager pass (only the manager thread touches them).
    std::vector<TaskPtr> endedScratch_;
    std::vector<TaskPtr> callbackScratch_;
};

}  // namespace control
}  // namespace rc
