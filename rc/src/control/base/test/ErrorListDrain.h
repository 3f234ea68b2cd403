#pragma once
// The tests' one way to empty the process-wide error list: every record
// raised since the last call, oldest first (or only their codes). A test
// that only wants a clean list calls it and drops the result; one that must
// not allocate (or wants a single record) dequeues for itself.
#include <cstdint>
#include <vector>

#include "control/base/RCError.h"

namespace rc::control::test {

inline std::vector<RCError> drainErrors() {
    std::vector<RCError> out;
    RCError e;
    while (RCError::s_error_list.dequeue(e)) out.push_back(e);
    return out;
}

inline std::vector<std::uint32_t> drainedCodes() {
    std::vector<std::uint32_t> out;
    for (const RCError& e : drainErrors()) out.push_back(e.code);
    return out;
}

}  // namespace rc::control::test
