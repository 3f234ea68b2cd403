#pragma once
// The first value of a task's record that its submission check refuses, and
// the record that refusal raises: "Task Parameter mismatch" (193/1), as
// RobotService raises it for a check that says nothing, with a detail that
// names the value ("q_near[3] nan is not finite", "xyz[1] 12 is beyond
// +-10 m"). RobotService leaves a check's own record as the refusal's one
// record (base/RaisedOnThread.h), so the peer's last error is this one.
//
// Threading: a value record; usableOrRaised raises on the calling thread,
// formats into fixed buffers and allocates nothing; describe allocates
// its text.
#include <cstddef>
#include <string>

namespace rc::control {

struct UnusableValue {
    // The field by the record's member ("target_pose", "tcp.mass"); null
    // while no value is refused.
    const char* field = nullptr;
    // Its place where the field is a list: `row` of a list of rows,
    // `element` in its row; 1-based, 0 where there is none.
    std::size_t row = 0;
    std::size_t element = 0;
    double value = 0.0;
    const char* rule = "";  // "is not finite", "is beyond ..."

    bool found() const { return field != nullptr; }
};

// True when nothing was found; else raises the record naming `found` and
// returns false.
bool usableOrRaised(const UnusableValue& found);

// The record's detail for `found` ("xyz[1] 12 is beyond +-10 m"), for a
// channel that answers the refusal before any task is submitted.
std::string describe(const UnusableValue& found);

}  // namespace rc::control
