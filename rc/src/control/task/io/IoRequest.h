#pragma once
// Reading the "req" object of an I/O request: a key that is absent, or not a
// 32-bit integer (a JSON true or false among them), reads as 0, as does every
// key of a request without "req".
//
// Ownership and threading: free functions over a parsed document; no state.
#include <cstdint>
#include <string>

namespace rc::control {
class Task;
}  // namespace rc::control

namespace rc::control::ioreq {

// The "req" fields an I/O task may read, parsed once from the request text.
struct Fields {
    std::int32_t type = 0;
    std::int32_t num = 0;
    std::int32_t intValue = 0;   // "value" read as an integer
    std::int32_t fun = 0;        // a channel mode
    std::int32_t mode = 0;       // a digital output's pulse mode
    std::int32_t freq = 0;       // the board's pulse frequency value
    std::int32_t dutyCycle = 0;  // "duty_cycle", percent
    double doubleValue = 0.0;    // "value" read as a number
};

// Never throws: unparsable text gives all zeros (the header parse that runs
// first is what rejects a bad request).
Fields readFields(const std::string& text);

// The record of a board mailbox transfer that returned code: detail
// "Communication error, " and the code as "0x%X", both translated, joined
// by a comma; recorded, no event, not archived, no pop-up. "<title>:
// <detail>" becomes the task's error text (the reply's "error").
void raiseBoardTransferError(Task& task, const char* title, std::uint32_t category, std::uint32_t number, int code);

}  // namespace rc::control::ioreq
