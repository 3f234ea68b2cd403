#include "control/task/TaskDispatcher.h"

#include <algorithm>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "control/base/FileSystemSync.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/base/RCError.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/EndedTaskRelease.h"
#include "control/task/TaskControlTask.h"
#include "control/task/TaskLog.h"
#include "rtt/Clock.h"

namespace rc {
namespace control {

namespace {

constexpr std::size_t kActiveListReserve = 1024;
constexpr std::size_t kScratchReserve = 256;

void runEndCallback(const std::shared_ptr<Task>& task) {
    if (!task || !task->callback) return;
    try {
        task->callback(task);
    } catch (const std::exception& e) {
        tasklog::warn("end callback of {} failed: {}", tasklog::describeLine(*task), e.what());
    } catch (...) {
        tasklog::warn("end callback of {} failed", tasklog::describeLine(*task));
    }
}

// Every function digital output and function register output configured as
// the aborted-motion indication goes to 1; a function input clears them.
void latchAbortedOutputs() {
    const std::shared_ptr<ProjectSetting> setting = FileSystem::getInstance()->getProjectSetting();
    if (!setting) return;
    const std::vector<std::int32_t> digital = setting->getFunDigitalIOOutput();
    auto& image = StatusSnapshot::s_fun_digital_output;
    for (std::size_t k = 0; k < image.size() && k < digital.size(); ++k)
        if (digital[k] == ProjectSetting::kMotionAbortedOutput) relaxedStore(image[k], std::uint8_t{1});
    const std::vector<std::int32_t> registers = setting->getFunRegisterOutput();
    auto& out = StatusSnapshot::s_data_block.funBoolRegisterOutputs;
    for (std::size_t k = 0; k < out.size() && k < registers.size(); ++k)
        if (registers[k] == ProjectSetting::kMotionAbortedOutput) relaxedStore(out[k], std::uint8_t{1});
}

void logFilter(Task& t) {
    tasklog::taskLine(t.source.load(), fmt::format("filter:{},id:{},from:{},isblock:{},at:{}", tasklog::describeLine(t),
                                                   t.getId(), t.source.load(), static_cast<int>(t.block.load()),
                                                   t.getIndexId()));
}

}  // namespace

TaskDispatcher::TaskDispatcher()
    : uiHeartbeat_(GlobalValue::s_heartbeat_count),
      padHeartbeat_(GlobalValue::s_heartbeat_pad_count),
      callbackRing_(kCallbackBacklogLimit) {
    activeList_.reserve(kActiveListReserve);
    activeNames_.reserve(kActiveListReserve);
    endedScratch_.reserve(kScratchReserve);
    callbackScratch_.reserve(kScratchReserve);
}

TaskDispatcher::~TaskDispatcher() {
    {
        std::lock_guard<std::recursive_mutex> lk(mu_);
        activeList_.clear();
    }
    running_.store(false, std::memory_order_release);
    joinThreads();
}

void TaskDispatcher::joinThreads() {
    std::lock_guard<std::mutex> lk(lifeMu_);
    auto joinOrLeave = [](std::thread& t) {
        if (!t.joinable()) return;
        if (t.get_id() == std::this_thread::get_id()) {
            // Called from a callback on the runner itself: it leaves its loop
            // on its own once it has returned.
            t.detach();
        } else {
            t.join();
        }
    };
    // The manager first: it queues callbacks until its last pass.
    joinOrLeave(managerThread_);
    {
        std::lock_guard<std::mutex> cb(callbackMu_);
        runnerStopping_ = true;
    }
    callbackCv_.notify_all();
    for (std::thread& t : callbackThreads_) joinOrLeave(t);
}

bool TaskDispatcher::activate() {
    std::lock_guard<std::mutex> life(lifeMu_);
    bool startRunner = false;
    {
        std::lock_guard<std::mutex> cb(callbackMu_);
        runnerAccepting_ = true;
        if (!callbackThreads_[0].joinable()) {
            // A runner left behind by a callback that stopped the dispatcher
            // must not come back as an extra one.
            runnerStopping_ = false;
            ++runnerGeneration_;
            startRunner = true;
        }
    }
    running_.store(true, std::memory_order_release);
    if (startRunner) {
        for (std::thread& t : callbackThreads_) t = std::thread([this] { postProcessingFun(); });
    }
    if (!managerThread_.joinable()) managerThread_ = std::thread([this] { manageActiveTaskList(); });
    return true;
}

bool TaskDispatcher::deactivate() {
    running_.store(false, std::memory_order_release);
    managerWake_.post();
    joinThreads();
    // Admission reads the flag again under the lock, so no task is listed
    // after this pass.
    std::lock_guard<std::recursive_mutex> lk(mu_);
    for (const TaskPtr& t : activeList_)
        if (!t->isEnded()) t->notifyTaskEnd();
    return true;
}

bool TaskDispatcher::clean() {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    {
        // The dropped tasks' callbacks will never be queued: give their
        // places back.
        std::lock_guard<std::mutex> cb(callbackMu_);
        for (const auto& t : activeList_) {
            if (t->callbackClaimed_) {
                t->callbackClaimed_ = false;
                --callbackOwed_;
            }
        }
    }
    for (const auto& t : activeList_) releaseHeldBytes(*t);
    activeList_.clear();
    return true;
}

void TaskDispatcher::addHandler(const HandlerPtr& handler) {
    if (!handler) return;
    std::lock_guard<std::recursive_mutex> lk(mu_);
    handler->setDispatcher(this);
    handlers_.insert(handler);
}

bool TaskDispatcher::addTask(const TaskPtr& task) {
    const bool wasRunning = running_.load(std::memory_order_acquire);
    admitTask(task);
    return wasRunning;
}

int TaskDispatcher::admitTask(const TaskPtr& task) {
    if (!task) return Task::Illegal;
    if (!running_.load(std::memory_order_acquire)) {
        task->setToEnd(Task::Illegal);
        addNoneBlockTaskToQueue(task);
        task->notifyTaskEnd();
        queueEndCallback(task);
        return Task::Illegal;
    }

    enum class Outcome { Taken, Refused, Unhandled, BacklogFull } outcome;
    Task::StateTask endState = Task::Illegal;
    {
        std::lock_guard<std::recursive_mutex> lk(mu_);
        addNoneBlockTaskToQueue(task);
        bool placeForCallback = true;
        if (task->callback) {
            std::lock_guard<std::mutex> cb(callbackMu_);
            placeForCallback = !runnerAccepting_ || claimCallbackPlace(*task);
        }
        Decision decision;
        const bool running = running_.load(std::memory_order_acquire);
        if (placeForCallback && running) decision = decide(task);
        if (!running) {
            // Stopped since the look above: the waiters of the listed tasks
            // are woken for the last time.
            endRefused(task, Task::Illegal);
            endState = Task::Illegal;
            outcome = Outcome::Refused;
        } else if (!placeForCallback) {
            // Refused before the filter, so the task changes no robot state.
            const std::string message = Globalization::T("Unregistered task or queue is full");
            const std::string detail = task->getDescribe();
            RCError(0, 0, 9, message.c_str(), detail.c_str(), RCError::NONE, true, false, "", 0, false);
            if (task->getErrorCode().empty()) task->setErrorCode(message);
            endRefused(task, Task::Illegal);
            outcome = Outcome::BacklogFull;
        } else if (decision.verdict != Verdict::Admit) {
            endState = decision.verdict == Verdict::Finish ? Task::Finished : Task::Illegal;
            endRefused(task, endState);
            outcome = Outcome::Refused;
        } else if (const Handover handover = addTaskToHandle(task); handover == Handover::kTaken) {
            activeList_.push_back(task);
            managerWake_.post();
            outcome = Outcome::Taken;
        } else {
            const std::string message = Globalization::T("Unregistered task or queue is full");
            std::string detail = task->getDescribe();
            if (handover == Handover::kNoBytes) {
                detail += ": its handler's tasks would keep more than " +
                          std::to_string(BaseHandler::kQueueByteCapacity >> 20) + " MiB of their requests";
            }
            RCError(0, 0, 9, message.c_str(), detail.c_str(), RCError::NONE, true, false, "", 0, false);
            if (task->getErrorCode().empty()) task->setErrorCode(message);
            // Ended here, so that a blocking submitter never waits for a task
            // that nobody will run.
            endRefused(task, Task::Illegal);
            outcome = Outcome::Unhandled;
        }
    }

    // Logging and callbacks happen off the lock: neither may hold up the
    // submitters or the manager.
    switch (outcome) {
        case Outcome::Taken:
            if (task->log.load()) {
                tasklog::taskLine(task->source.load(),
                                  fmt::format("addTask:{},id:{},from:{},isblock:{},at:{}", tasklog::describeLine(*task),
                                              task->getId(), task->source.load(),
                                              static_cast<int>(task->block.load()), task->getIndexId()));
            }
            return 0;
        case Outcome::Refused:
            logFilter(*task);
            queueEndCallback(task);
            return endState;
        case Outcome::Unhandled:
            queueEndCallback(task);
            return Task::Illegal;
        case Outcome::BacklogFull:
            // No place in the backlog: the submitter's own thread gives the
            // reply, which slows exactly the one who floods.
            tasklog::warn("refused {}, id:{}: {} end callbacks are owed already", tasklog::describeLine(*task), task->getId(),
                          kCallbackBacklogLimit);
            runEndCallback(task);
            return Task::Illegal;
    }
    return Task::Illegal;
}

void TaskDispatcher::endRefused(const TaskPtr& task, Task::StateTask state) {
    task->setToEnd(state);
    task->notifyTaskEnd();
}

TaskDispatcher::Handover TaskDispatcher::addTaskToHandle(const TaskPtr& task) {
    const std::size_t bytes = task->heldBytes();
    Handover failed = Handover::kNoPlace;
    for (const auto& handler : handlers_) {
        if (!handler->takes(*task)) continue;
        if (bytes > BaseHandler::kQueueByteCapacity - handler->heldBytes_) {
            failed = Handover::kNoBytes;
            continue;
        }
        // Numbered before the hand-over: its handler may run it at once,
        // and a record it raises then is for it (RCError::listedUpTo).
        task->listedAs.store(GlobalValue::s_tasks_listed.fetch_add(1) + 1);
        if (!handler->addTask(task)) {
            task->listedAs.store(0);
            continue;
        }
        handler->heldBytes_ += bytes;
        task->heldBy_ = handler.get();
        return Handover::kTaken;
    }
    return failed;
}

void TaskDispatcher::releaseHeldBytes(Task& task) {
    if (task.heldBy_ == nullptr) return;
    task.heldBy_->heldBytes_ -= task.heldBytes();
    task.heldBy_ = nullptr;
}

TaskDispatcher::TaskPtr TaskDispatcher::filterTask(const TaskPtr& task) {
    Decision decision;
    {
        std::lock_guard<std::recursive_mutex> lk(mu_);
        decision = decide(task);
    }
    // The refusal hands on the callback, which may run here: off the lock.
    if (decision.verdict == Verdict::Admit) return task;
    abandonTask(task, decision.verdict == Verdict::Finish ? Task::Finished : Task::Illegal);
    return TaskPtr();
}

void TaskDispatcher::abandonTask(const TaskPtr& task, Task::StateTask state) {
    if (!task) return;
    logFilter(*task);
    endRefused(task, state);
    queueEndCallback(task);
}

void TaskDispatcher::addNoneBlockTaskToQueue(const TaskPtr& task) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    const int source = task->source.load();
    if (task->block.load() == Task::NonBlock &&
        (source == Task::Program || source == Task::Rpc || source == Task::BackgroundScript ||
         source == Task::Srci)) {
        history_[task->getId()] = task;
    }
    // Ids are handed out in turn and wrap after 2^32 tasks: the oldest entry
    // is the first at or past the next id to be handed out, going round from
    // the smallest key, so the tasks after a wrap are not the first dropped.
    while (history_.size() > kHistoryLimit) {
        auto oldest = history_.lower_bound(Task::_task_self_increase_id.load(std::memory_order_relaxed));
        if (oldest == history_.end()) oldest = history_.begin();
        history_.erase(oldest);
    }
}

TaskDispatcher::TaskPtr TaskDispatcher::getNoneBlockTask(uint32_t id) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    auto it = history_.find(id);
    return it == history_.end() ? TaskPtr() : it->second;
}

TaskDispatcher::TaskPtr TaskDispatcher::findCertainTask(int mainType, int subType) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    for (const auto& t : activeList_) {
        if ((mainType == -1 || t->getMainTaskType() == mainType) &&
            (subType == -1 || t->getSubtaskType() == subType)) {
            return t;
        }
    }
    return TaskPtr();
}

TaskDispatcher::TaskPtr TaskDispatcher::findMoveTaskState(Task::StateTask state) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    for (const auto& t : activeList_) {
        if (inFamily(t->getMainTaskType(), TaskFamily::kMotion) && t->getTaskState() == state) return t;
    }
    return TaskPtr();
}

TaskDispatcher::TaskPtr TaskDispatcher::findFirstMoveTask() {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    for (const auto& t : activeList_) {
        if (t->source.load() == Task::Program && inFamily(t->getMainTaskType(), TaskFamily::kMotion) && !t->isEnded())
            return t;
    }
    return TaskPtr();
}

TaskDispatcher::ActiveList& TaskDispatcher::getActiveList() {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    return activeList_;
}

TaskDispatcher::ActiveList TaskDispatcher::getActiveListCopy() {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    return activeList_;
}

std::vector<std::string> TaskDispatcher::getActiveTaskListToString() {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    return std::vector<std::string>(activeNames_.begin(),
                                    activeNames_.begin() + static_cast<std::ptrdiff_t>(activeNameCount_));
}

void TaskDispatcher::queueEndCallback(const TaskPtr& task) {
    if (!task || !task->callback) return;
    bool queued = false;
    {
        std::lock_guard<std::mutex> cb(callbackMu_);
        if (runnerAccepting_ && (task->callbackClaimed_ || claimCallbackPlace(*task))) {
            pushCallback(task);
            queued = true;
        } else if (task->callbackClaimed_) {
            // The runner has left: the place goes back, the callback runs here.
            task->callbackClaimed_ = false;
            --callbackOwed_;
        }
    }
    if (queued) {
        callbackCv_.notify_one();
        return;
    }
    runEndCallback(task);
}

TaskDispatcher::CallbackBacklog TaskDispatcher::callbackBacklog() {
    std::lock_guard<std::mutex> cb(callbackMu_);
    CallbackBacklog b;
    b.waiting = callbackWaiting_;
    b.owed = callbackOwed_;
    b.highWater = callbackHighWater_;
    return b;
}

bool TaskDispatcher::claimCallbackPlace(Task& task) {
    if (task.callbackClaimed_) return true;
    if (callbackOwed_ >= kCallbackBacklogLimit) return false;
    ++callbackOwed_;
    task.callbackClaimed_ = true;
    return true;
}

void TaskDispatcher::pushCallback(const TaskPtr& task) {
    // The task's place becomes its cell: waiting <= owed <= the ring's size.
    task->callbackClaimed_ = false;
    callbackRing_[(callbackHead_ + callbackWaiting_) % callbackRing_.size()] = task;
    ++callbackWaiting_;
    if (callbackWaiting_ > callbackHighWater_) callbackHighWater_ = callbackWaiting_;
}

TaskDispatcher::TaskPtr TaskDispatcher::popCallback() {
    TaskPtr task = std::move(callbackRing_[callbackHead_]);
    callbackHead_ = (callbackHead_ + 1) % callbackRing_.size();
    --callbackWaiting_;
    return task;
}

void TaskDispatcher::handOverCallbacks(std::vector<TaskPtr>& ended, std::vector<TaskPtr>& runHere) {
    if (ended.empty()) return;
    bool queued = false;
    {
        std::lock_guard<std::mutex> cb(callbackMu_);
        for (auto& t : ended) {
            if (runnerAccepting_ && claimCallbackPlace(*t)) {
                pushCallback(t);
                queued = true;
            } else {
                if (t->callbackClaimed_) {
                    t->callbackClaimed_ = false;
                    --callbackOwed_;
                }
                runHere.push_back(std::move(t));
            }
        }
    }
    ended.clear();
    if (queued) callbackCv_.notify_one();
}

void TaskDispatcher::manageActiveTaskList() {
    if (!running_.load(std::memory_order_acquire)) return;
    heartbeatCountedUpTo_ = RTT::os::Clock::now();
    do {
        managerPass();
    } while (running_.load(std::memory_order_acquire));
}

void TaskDispatcher::managerPass() {
    // The tasks the real-time handlers have finished with are freed here.
    EndedTaskRelease::release();
    const bool uiHeartbeatLost = uiHeartbeat_.countPass();
    const bool padHeartbeatLost = padHeartbeat_.countPass();

    bool needSync = false;
    bool abortSeen = false;
    bool idle = false;
    // Only filled when the runner has stopped, or for a task listed without
    // admission when the backlog is full.
    std::vector<TaskPtr> runInline;
    {
        std::lock_guard<std::recursive_mutex> lk(mu_);
        activeNameCount_ = 0;
        std::size_t kept = 0;
        const std::size_t count = activeList_.size();
        for (std::size_t i = 0; i < count; ++i) {
            Task& t = *activeList_[i];
            const int source = t.source.load();
            const int mainType = t.getMainTaskType();
            if (inFamily(mainType, TaskFamily::kMotion) && ((uiHeartbeatLost && source == Task::WebUI) ||
                                  (padHeartbeatLost && source == Task::AppWebsocket))) {
                t.setTaskStateCommand(TSC_Stop);
            }
            if (!t.isEnded()) {
                if ((source == Task::Rpc || source == Task::Srci) && inFamily(mainType, TaskFamily::kMotion) &&
                    t.getTaskState() == Task::Interrupt && t.block.load() != Task::NonBlock) {
                    // The blocking caller returns while the move finishes its blend.
                    t.notifyTaskEnd();
                }
                if (activeNameCount_ < activeNames_.size()) {
                    activeNames_[activeNameCount_] = t.name_;  // reuses the string's storage
                } else {
                    activeNames_.push_back(t.name_);
                }
                ++activeNameCount_;
                if (kept != i) activeList_[kept] = std::move(activeList_[i]);
                ++kept;
                continue;
            }

            // Program-state upkeep over what is still listed: the tasks kept
            // so far and this one with the rest of the list.
            bool liveProgram = false, liveOutsideMotion = false, liveOutsideTeach = false,
                 liveOutsideHandTeach = false;
            Task* programRun = nullptr;
            auto scan = [&](std::size_t from, std::size_t to) {
                for (std::size_t k = from; k < to; ++k) {
                    Task& o = *activeList_[k];
                    const bool live = !o.isEnded();
                    const bool fromProgram = o.source.load() == Task::Program;
                    const int m = o.getMainTaskType();
                    const int s = o.getSubtaskType();
                    if (live && fromProgram) liveProgram = true;
                    if (live && !fromProgram && inFamily(m, TaskFamily::kMotion)) liveOutsideMotion = true;
                    if (live && !fromProgram && kHandGuidingKind.is(m, s)) liveOutsideTeach = true;
                    if (live && !fromProgram && kSensorHandTeachKind.is(m, s)) liveOutsideHandTeach = true;
                    // An ended program run is leaving the list: its blocking
                    // caller, woken below, must find the program stopped.
                    if (kProgramRunKind.is(m, s) && live) programRun = &o;
                }
            };
            scan(0, kept);
            scan(i, count);
            if (!liveOutsideMotion && !liveOutsideTeach && !liveOutsideHandTeach) {
                std::lock_guard<std::mutex> stateLock(ResumeTask::mu);
                if (programRun != nullptr) {
                    if (programRun->getTaskStateCommand() == TSC_Pause && GlobalValue::s_state_program.load() != 4) {
                        GlobalValue::s_state_program.store(3);
                    }
                } else if (!liveProgram) {
                    GlobalValue::s_state_program.store(0);
                }
            }

            if (t.getTaskState() == Task::Aborted) abortSeen = true;
            releaseHeldBytes(t);
            t.notifyTaskEnd();
            if (t.callback) callbackScratch_.push_back(activeList_[i]);
            if (t.needSync()) needSync = true;
            endedScratch_.push_back(std::move(activeList_[i]));
        }
        activeList_.resize(kept);
        idle = kept == 0;
        // Still under the dispatcher lock, so that the runner gets them in
        // the order in which they were found ended.
        handOverCallbacks(callbackScratch_, runInline);
    }

    // Off the lock: log lines, the file-system flush and the release of the
    // ended tasks (whose destructors may do anything).
    for (const auto& t : endedScratch_) {
        if (t->log.load()) {
            tasklog::taskLine(t->source.load(),
                              fmt::format("finish:{},id:{},from:{},isblock:{},taskState:{},at:{}",
                                          tasklog::describeLine(*t), t->getId(), t->source.load(),
                                          static_cast<int>(t->block.load()), static_cast<int>(t->getTaskState()),
                                          t->getIndexId()));
        }
    }
    if (abortSeen) latchAbortedOutputs();
    if (needSync) syncFileSystems();
    endedScratch_.clear();
    for (const auto& t : runInline) runEndCallback(t);
    runInline.clear();

    if (idle) {
        // A task listed after the lock was left has posted already: the
        // wait returns at once.
        uiHeartbeat_.beforeWait();
        padHeartbeat_.beforeWait();
        managerWake_.waitFor(kManagerIdleWait);
        const RTT::os::Nanos whole = (RTT::os::Clock::now() - heartbeatCountedUpTo_) / RTT::os::kNanosPerMilli;
        if (whole > 0) heartbeatCountedUpTo_ += whole * RTT::os::kNanosPerMilli;
        // More than the limit and one counts as the limit and one.
        const int wholeMs = static_cast<int>(std::min<RTT::os::Nanos>(whole, HeartbeatCount::kLimit + 2));
        uiHeartbeat_.afterWait(wholeMs);
        padHeartbeat_.afterWait(wholeMs);
    } else {
        RTT::os::Clock::sleepFor(std::chrono::milliseconds(1));
        heartbeatCountedUpTo_ = RTT::os::Clock::now();
    }

    {
        std::lock_guard<std::recursive_mutex> lk(mu_);
        bool guiding = false;
        bool programTask = false;
        for (const auto& t : activeList_) {
            const int m = t->getMainTaskType();
            const int s = t->getSubtaskType();
            if (kHandGuidingKind.is(m, s) || kSensorHandTeachKind.is(m, s)) guiding = true;
            if (kProgramRunKind.is(m, s)) programTask = true;
        }
        handGuiding_.store(guiding, std::memory_order_relaxed);
        programTaskPresent_.store(programTask, std::memory_order_relaxed);
        // The status snapshot shows a program run while its task is listed.
        relaxedStore(StatusSnapshot::s_data_block.programTaskActive, programTask);
        if (TaskPtr move = findFirstMoveTask()) {
            ProgramRunState::setText(ProgramRunState::moveLineCode, move->lineCode);
        }
    }
}

void TaskDispatcher::postProcessingFun() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lk(callbackMu_);
    const std::uint64_t generation = runnerGeneration_;
    while (runnerGeneration_ == generation) {
        if (callbackWaiting_ == 0) {
            if (runnerStopping_) {
                // Drained: callbacks raised from now on run where they are
                // raised, so that each runs exactly once.
                runnerAccepting_ = false;
                break;
            }
            callbackCv_.wait(lk);
            continue;
        }
        if (callbackInProgress_) {
            const Clock::time_point overdue = callbackStart_ + kCallbackStallLimit;
            if (Clock::now() < overdue) {
                callbackCv_.wait_until(lk, overdue);
                continue;
            }
            // The stalled callback finishes on its own thread, whenever it
            // does; this thread takes over the ones behind it.
            callbackInProgress_ = false;
            TaskPtr stalled = std::move(callbackCurrent_);
            lk.unlock();
            tasklog::warn("end callback of {} still runs after {} ms; the next ones go on without it",
                          tasklog::describeLine(*stalled), kCallbackStallLimit.count());
            stalled.reset();
            lk.lock();
            continue;
        }

        TaskPtr task = popCallback();
        const std::uint64_t ticket = ++callbackTicket_;
        callbackInProgress_ = true;
        callbackStart_ = Clock::now();
        callbackCurrent_ = task;
        const bool othersWait = callbackWaiting_ > 0;
        lk.unlock();
        // A standby watches the clock for as long as callbacks wait behind
        // this one.
        if (othersWait) callbackCv_.notify_one();
        runEndCallback(task);
        lk.lock();
        --callbackOwed_;
        TaskPtr current;
        if (callbackTicket_ == ticket) {
            callbackInProgress_ = false;
            current = std::move(callbackCurrent_);
        }
        // The task's destructor may do anything: off the lock.
        lk.unlock();
        task.reset();
        current.reset();
        lk.lock();
    }
}

}  // namespace control
}  // namespace rc
