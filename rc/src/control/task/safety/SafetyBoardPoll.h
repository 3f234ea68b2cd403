#pragma once
// What the safety board's polling tasks share: entering and leaving the
// configuration mode ("safetyEnterConfigMode" 10/1, "safetyExitConfigMode"
// 10/2), acknowledging a download ("setSafetyParameterTag" 10/6), cancelling
// a pending one ("cancelSafetySetParameter" 10/7) and the two ROM writes
// ("safetyWriteRomRt" 10/4, "safetyWriteRomRt5in1" 10/10).
//
// The slow cycle runs such a task once per cycle until it ends. Each run, on
// the first safety-board control of the bus:
//   1. the kind's own checks (checkBeforeStep), which may end the task;
//   2. the step operation, once (step): when the board reports the step
//      done, the kind's effect (onStepDone) and the end Finished;
//   3. otherwise the kind's look at the board's answer (checkAfterMiss),
//      which may end the task;
//   4. otherwise, while the controller stops (GlobalValue::s_shutdown), the
//      end Error at once, error text "Operation aborted", no record: the
//      task that waits for this one (a download, a ROM write) holds its
//      thread, and with it the stop, until this one ends;
//      otherwise, when the kind's wait has reached kWaitLimit, the end Error
//      with the kind's time-out record;
//   5. otherwise one planning step (the slow cycle's period) is added to the
//      wait and the task stays.
// The run never sleeps and never waits: a board that is slow to answer costs
// the cycle one look per run, and the time-out comes after 626 unsuccessful
// runs (625 × 0.016 s reach 10 s, a little above by rounding), about 10 s.
//
// The wait: one counter per kind (per Sub), in seconds, shared by every task
// of the kind and touched only by the slow cycle's thread. Every end of a
// task of the kind, whatever its cause, sets it back to 0, so each new task
// of the kind waits the full time.
//
// Error records (category 7, pause, recorded, not archived, no pop-up; texts
// translated into fixed buffers, so the cycle neither allocates nor waits
// for the language table): number and message from the kind's texts(), the
// detail given by the step that fails ("Operation timeout" and the like).
//
// A bus without a safety-board control ends the task Error at its first run
// without touching anything and without a record (the process log says so
// once per kind): there is no board to configure.
//
// The task's state command (pause, stop) is not looked at.
//
// Ownership: always owned through std::shared_ptr (registry, copy(), the
// tasks that build these as blocking sub-tasks). The board control belongs
// to the start-up.
// Threading: run() on the slow cycle's thread only; no lock, no allocation.
#include <atomic>
#include <cstdint>

#include "control/task/Task.h"

namespace v::busdevice {
class SafetyControl;
}

namespace rc::control {

template <int Sub>
class SafetyBoardPoll : public TaskHelp<wireOf(TaskFamily::kSafety), Sub> {
public:
    static constexpr std::uint32_t kErrorCategory = 7;
    // The wait that ends the task (s).
    static constexpr double kWaitLimit = 10.0;

    void run(void* context) final;

    // The kind's wait so far (seconds).
    static double waitTime() { return s_wait_time; }

protected:
    // The record texts of a kind: its error number, message and time-out
    // detail (English keys).
    struct Texts {
        std::uint32_t number;
        const char* message;
        const char* timeoutDetail;
    };

    SafetyBoardPoll() = default;
    SafetyBoardPoll(const SafetyBoardPoll&) = default;

    virtual const Texts& texts() const = 0;
    // Names the missing board in the process log.
    virtual const char* missingBoardText() const = 0;

    // Step 1: false when it has ended the task (through endRun).
    virtual bool checkBeforeStep(v::busdevice::SafetyControl&) { return true; }
    // Step 2: true once the board reports the step done.
    virtual bool step(v::busdevice::SafetyControl& control) = 0;
    virtual void onStepDone(v::busdevice::SafetyControl&) {}
    // Step 3: false when it has ended the task (through endRun).
    virtual bool checkAfterMiss(v::busdevice::SafetyControl&) { return true; }

    // Ends the task in `state` and sets the kind's wait back to 0.
    void endRun(Task::StateTask state);
    // Raises the kind's error record with `detail`, a text of static storage
    // that becomes the task's reason (the cycle allocates nothing for it).
    // Before endRun: the reason is there when the end is seen.
    void raise(const char* detail);
    // Ends the task Error without a record, the process log told once.
    void endWithoutBoard();

private:
    static double s_wait_time;
    static std::atomic<bool> s_said_missing;
};

}  // namespace rc::control
