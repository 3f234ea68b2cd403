#pragma once
// Why a command was refused, left where the user of every channel reads it:
// the reason becomes the task's error text (the websocket reply's "error"),
// and one error record, "Task refused" (0x00C10003), with the reason and the
// refused command as detail, goes to the error list (the page's list, the
// RPC get_last_error, the command port's getlasterror) and the log. The
// admission filter, the channels that refuse a command before any task
// exists (the command port's state checks), a task that refuses its
// values when it runs and a robot program that stops on a task's error
// call it; nothing else composes a refusal record.
//
// The record takes the publisher's next drain to reach the histories; the
// caller that answers at once (RobotService::call, the command port) waits
// for that through StatusPublication::awaitCurrent.
//
// A peer can be refused call after call on any port, so refusal records
// are held to a bound that keeps what else was raised readable: a refusal
// raised while kRingShare records already wait in the ring raises none (its
// task's text still says why; recordFailure's, one per stopped program,
// always goes in), each history keeps at most kHistorySlots of
// them (a repeat of the same reason for the same command replaces its
// older record, and past the bound the oldest refusal goes first, never
// another record), and the log takes about one refusal line per
// kLogPeriodNs, with a line counting the ones left out; the cloud log takes
// the same lines, since each of its lines is a message to the broker. The
// newest drained refusal is always kept, so a caller that waits for its
// record (as above) reads its own reason. The error drain applies the
// histories' and the log's part (keepIn, logTurn) as it moves each record
// on.
//
// A check that refuses a command with a record of its own (kCheckCodes) is
// reached call after call just as well: its records share the histories'
// places and the log's pace with the refusal records, under the same rules
// (isHeld), except that a repeat is a new entry (the detail names no
// command, so a repeat may be another channel's). Each keeps its number,
// text and reaction; the ring's share stays the refusal records' own,
// since those checks raise where they find the fault.
//
// A peer's link raises a record of its own as it goes (kLinkCodes), and a
// peer that connects and drops over and over raises one each time: those
// records are held in the histories as a check's are (isHeld), so that they
// never push out what the arm raised, and the log takes them at a pace of
// their own (the same kLogPeriodNs), so that a loss after a quiet spell is
// logged at once whatever refusals came just before it. Each is still
// raised, with its reaction, as its channel finds the loss.
#include <cstdint>
#include <list>
#include <string>

namespace rc::control {

class RCError;
class Task;

class TaskRefusal {
public:
    static constexpr std::uint32_t kCategory = 193;
    static constexpr std::uint32_t kNumber = 3;
    static constexpr std::uint32_t kCode = (kCategory << 16) + kNumber;  // 0x00C10003
    // The detail is cut here, well inside the record's 511 characters.
    static constexpr std::size_t kDetailLimit = 400;
    // Records waiting in the ring (RCError::kErrorListCapacity, 64) past
    // which a refusal raises no record: a flood that outruns the drain's 100
    // records a second leaves the other 48 cells to what else is raised (a
    // full ring drops a drive fault's record, reaction and all).
    static constexpr int kRingShare = 16;
    // Places of each error history (RCError::kHistoryLimit, 8) that refusal
    // records hold at most: the other half stays for what else was raised.
    static constexpr std::size_t kHistorySlots = 4;
    // One refusal line of the log per this much of the process clock.
    static constexpr std::int64_t kLogPeriodNs = 1000000000;

    // Records the refusal of `task` for `reason` (an English text, translated
    // here): the task's error text and the record. A task that already
    // carries an error text keeps it (a record raised by its own check said
    // why), and no second record is raised for it. A task of the internal
    // or the SRCI source gets the text and a log line, no record.
    static void refuse(Task& task, const std::string& reason);
    // A command refused before any task exists: `command` names it as the
    // user sent it ("run", "poweroff").
    static void refuseCommand(const std::string& command, const std::string& reason);
    // What a waiter notes before it submits a task, for recordFailure.
    struct Mark {
        std::uint64_t raised = 0;  // RCError::s_raised
        std::int32_t lastId = 0;   // RCError::_s_id: a record raised later has a later id
    };
    static Mark mark();
    // A task that ended in error, for a waiter whose user reads the error
    // list (a robot program that stops on it): its error text becomes the
    // record, "Refused" when the task gave none, unless a record raised
    // since `before` already says that text (the task's own: refuse's, or
    // one whose reason the task answers with). Records raised meanwhile by
    // anything else (another channel's refusal, a cycle's warning) do not
    // count, and a task without a text can own none. Returns the reason the
    // failure stands for: the task's text, or "Refused" (translated).
    static std::string recordFailure(Task& task, const Mark& before);

    // The codes of the records a check raises of its own when it refuses a
    // peer's command: the admission's "Move task aborted" (161/6: the arm
    // not enabled, a safety state, the enabling switch released), a move's
    // value or joint target outside its bound ("Single move error", 3/2;
    // "Blend move error", 3/3) and a value no task takes ("Task Parameter
    // mismatch", 193/1).
    static constexpr std::uint32_t kCheckCodes[] = {(161u << 16) + 6, (3u << 16) + 2, (3u << 16) + 3,
                                                    (193u << 16) + 1};

    // The codes of the records a peer's link raises as it goes: the PLC
    // link's loss ("Disconnected with the PLC", 177/1).
    static constexpr std::uint32_t kLinkCodes[] = {(177u << 16) + 1};

    // Whether `record` is a refusal record (its code).
    static bool isRecord(const RCError& record);
    // Whether `record` is one of kLinkCodes.
    static bool isLinkRecord(const RCError& record);
    // Whether `record` is held to the bound below: a refusal record or one
    // of kCheckCodes or kLinkCodes.
    static bool isHeld(const RCError& record);
    // Appends the held `record` to `history` under the bound: first, for a
    // refusal record, removes an older refusal with the same detail, then,
    // while held records take kHistorySlots places or more, the oldest of
    // them, then, while the history is full, its oldest record. The caller
    // holds RCError::s_mutex.
    static void keepIn(std::list<RCError>& history, const RCError& record);

    // What the log does with one drained refusal: write its line or not,
    // and first a line counting `leftOut` refusals not written since the
    // last one (0: no such line).
    struct LogTurn {
        bool write = false;
        std::uint64_t leftOut = 0;
    };
    // The pace of refusal lines, a plain value: a line when none was written
    // yet or kLogPeriodNs have passed since the last (a clock read earlier
    // than the last line counts as passed: a clock that was set back does
    // not silence the log).
    class LogPace {
    public:
        LogTurn turn(std::int64_t nowNs);

    private:
        bool wrote_ = false;
        std::int64_t lastNs_ = 0;
        std::uint64_t leftOut_ = 0;
    };
    // The process's pace of the held `record`'s kind, for the drain (under
    // RCError::s_mutex) at the process clock's `nowNs`: one for the link
    // records, one for the rest, where the refusals that raised no record
    // count among the ones left out.
    static LogTurn logTurn(std::int64_t nowNs, const RCError& record);
};

}  // namespace rc::control
