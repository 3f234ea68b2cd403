#pragma once
// What the management tasks' tests read after a task: the codes of the error
// records it raised, and whether a path (a link itself, never followed)
// exists.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "control/base/RCError.h"

namespace rc::control::manage_test {

// The codes of every pending error record, oldest first; the list is left
// empty.
inline std::vector<std::uint32_t> drainedCodes() {
    std::vector<std::uint32_t> out;
    RCError e;
    while (RCError::s_error_list.dequeue(e)) out.push_back(e.code);
    return out;
}

inline bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace rc::control::manage_test
