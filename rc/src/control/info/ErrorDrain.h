#pragma once
// The one place where a raised error's reaction is carried out. Errors are
// raised anywhere by constructing an RCError, which puts a copy into the
// lock-free ring RCError::s_error_list; the status publisher calls drainOne
// once per 10 ms cycle, so a burst is worked off at 100 errors per second
// and every raiser's reaction runs on one thread, in the order raised.
//
// One step takes at most one error and, in this order: publishes it as the
// snapshot's last error, appends it (record flag set) to the three bounded
// histories, logs it, submits its reaction task, hands its text to the cloud
// log and asks for a diagnosis dump when the error wants one. A refusal
// record, and a check's own record of a refused command, goes into the
// histories, the log and the cloud log under the refusals' bound
// (TaskRefusal::isHeld: kHistorySlots places, about a line per kLogPeriodNs).
//
// Locks: RCError::s_mutex is held for the whole step (the histories' readers
// take it too, so none sees a half-updated list); under it the step calls
// the reactions below, so they must not take a lock that is held anywhere
// while RCError::s_mutex is taken. The snapshot's last error is written
// without the snapshot mutex. Allocation: a history entry, the task and a
// line counting the held records left out.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

#include "control/base/RCError.h"

namespace rc::control {

class Task;

// What a drain step acts through: the task entry, the cloud log and the
// diagnosis recorder. The status publisher routes them to RobotService, the
// cloud link and the recorder; tests record them.
class ErrorReactions {
public:
    // Submits a non-blocking reaction task (source internal, no device, no
    // index); never waits for it.
    virtual void submit(std::shared_ptr<Task> task) = 0;
    virtual void cloudLog(const char* text, int type) = 0;
    virtual void diagnosisDump() = 0;
    // The process clock (ns), which paces the refusal lines of the log.
    virtual std::int64_t now();

protected:
    ~ErrorReactions() = default;
};

class ErrorDrain {
public:
    // Newest records each history keeps.
    static constexpr std::size_t kHistoryLimit = RCError::kHistoryLimit;

    // One drain step; false (nothing done, the lock released at once) when
    // the ring is empty or its oldest cell is still being written.
    static bool drainOne(RCError& lastError, ErrorReactions& reactions);

    // The reaction task of an event (pause, stop, disable, power off); null
    // for none and for a value outside the table.
    static std::shared_ptr<Task> reactionTask(RCError::RcEvent event);

    // One observer of every drained record, called right after it leaves
    // the ring (a recorder of all errors; the end-to-end tests collect with
    // it). Called with RCError::s_mutex held: it copies and returns.
    using Tap = void (*)(const RCError& error);
    static std::atomic<Tap> s_tap;

    // Appends `error`, first dropping the oldest while the list holds the
    // limit or more. The caller holds RCError::s_mutex.
    static void appendBounded(std::list<RCError>& history, const RCError& error);
};

}  // namespace rc::control
