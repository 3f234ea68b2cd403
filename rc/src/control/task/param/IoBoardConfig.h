#pragma once
// What the I/O-board setting tasks share: the board they write to and the
// error record of a refused write (category 15, reaction pause; detail the
// reason, a comma, a blank and the board's code as "0x%X", each translated),
// whose reason the task answers with.
//
// Threading: called from the bus controller's thread only.
#include <cstdint>

namespace v::busdevice {
class IOControl;
}

namespace rc::control {

class Task;

struct IoBoardConfig {
    static constexpr std::uint32_t kErrorCategory = 15;
    static constexpr int kBoardAbsent = -1;  // no I/O board control to write to

    // The first I/O board's control, or null when the bus has none.
    static v::busdevice::IOControl* firstBoard();
    static void raiseRefused(Task& task, std::uint32_t number, const char* title, const char* reason, int code);
};

}  // namespace rc::control
