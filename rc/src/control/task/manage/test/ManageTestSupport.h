#pragma once
// What the management tasks' tests read after a task: the codes of the error
// records it raised, and whether a path (a link itself, never followed)
// exists.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "control/base/test/ErrorListDrain.h"

namespace rc::control::manage_test {

using rc::control::test::drainedCodes;

inline bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace rc::control::manage_test
