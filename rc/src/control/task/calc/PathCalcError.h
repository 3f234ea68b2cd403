#pragma once
// The error record the path calculation tasks raise when they cannot compute
// their answer: category 15, number 35 (0x000F0023), the task's title and
// the reason (both translated), pause reaction, kept in the history, no
// archive and no pop-up. "Invalid path type" is the reason for a path kind
// the task does not compute; otherwise the reason is the path primitive's
// error code in decimal.
//
// Threading: the slow cycle's thread (the tasks' run); the record goes to
// the process-wide error queue.
#include <cstdint>
#include <string>

namespace rc::control {

struct PathCalcError {
    static constexpr std::uint32_t kCategory = 15;
    static constexpr std::uint32_t kNumber = 35;
    static constexpr const char* kInvalidPathType = "Invalid path type";
    // Fewer points than the path kind needs (a task created by name carries
    // none), or a chain whose point count does not match its segments.
    static constexpr const char* kIncorrectPointNumber = "Incorrect path point number";

    // Both raise the record and return its reason, the one a task's reply
    // gives.
    static std::string raise(const char* title, const char* reason);
    static std::string raise(const char* title, std::int32_t code);
};

}  // namespace rc::control
