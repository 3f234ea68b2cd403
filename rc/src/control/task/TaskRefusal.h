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
    // A task that ended in error with its error text only (no record was
    // raised while it ran), for a waiter whose user reads the error list:
    // the text becomes the record. Nothing without a text.
    static void recordFailure(Task& task);
};

}  // namespace rc::control
