#pragma once
// The end of a management task from the status of the document or file
// operation it ran: 0 is Finished (4), any other status (the code of the
// error record the operation raised, or a refusal) is Error (6). A failure
// gives the reply a reason: the task's own error text, else the reason of
// the record the operation raised on this thread (FileOperation::failureReason).
#include <string>

#include "control/filesystem/FileOperation.h"
#include "control/task/Task.h"

namespace rc::control {

inline void endByStatus(Task& task, int status) {
    if (status != 0 && task.getErrorCode().empty()) task.setErrorCode(FileOperation::failureReason(status));
    task.setToEnd(status == 0 ? Task::Finished : Task::Error);
}

// The same, with the operation's `reason` in the reply of a failure.
inline void endByStatus(Task& task, int status, const std::string& reason) {
    if (status != 0) task.setErrorCode(reason);
    endByStatus(task, status);
}

}  // namespace rc::control
