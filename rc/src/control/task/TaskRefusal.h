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
#include <cstdint>
#include <string>

namespace rc::control {

class Task;

class TaskRefusal {
public:
    static constexpr std::uint32_t kCategory = 193;
    static constexpr std::uint32_t kNumber = 3;
    // The detail is cut here, well inside the record's 511 characters.
    static constexpr std::size_t kDetailLimit = 400;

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
};

}  // namespace rc::control
