#pragma once
// The result convention of every robot-side operation the SRCI server
// calls. The server answers NotImplemented and an Error without a code with
// its internal error 0x8FFF; Interrupted and Aborted count only when the
// server asked for them (SrciFunctionParameters::request).
#include <cstdint>

namespace srci::api {

enum class SrciFunctionState : std::uint8_t {
    NotImplemented = 0,
    Error = 1,
    Done = 2,
    Busy = 3,  // not finished; the server calls again
    Interrupted = 4,
    Aborted = 5,
};

struct SrciFunctionResult {
    SrciFunctionState state = SrciFunctionState::NotImplemented;
    std::uint16_t errorCode = 0;       // with Error; 0 reads as 0x8FFF
    std::uint32_t warningCode = 0;     // becomes the response's warning code
    std::uint32_t additionalCode = 0;  // becomes the response's info code

    static SrciFunctionResult notImplemented() { return {}; }
    static SrciFunctionResult done(std::uint32_t warning = 0) {
        return {SrciFunctionState::Done, 0, warning, 0};
    }
    static SrciFunctionResult error(std::uint16_t code) { return {SrciFunctionState::Error, code, 0, 0}; }
    static SrciFunctionResult busy() { return {SrciFunctionState::Busy, 0, 0, 0}; }
    static SrciFunctionResult interrupted() { return {SrciFunctionState::Interrupted, 0, 0, 0}; }
    static SrciFunctionResult aborted() { return {SrciFunctionState::Aborted, 0, 0, 0}; }

    bool isDone() const { return state == SrciFunctionState::Done; }
};

// What the server wants of a set-operation besides its data.
struct SrciFunctionParameters {
    enum Request : std::uint32_t {
        Normal = 0,
        Interrupt = 1,
        Abort = 2,  // wins over a pending interrupt
    };
    std::uint32_t request = Normal;
    std::uint8_t cmdId = 0;  // command register index of the calling command

    // A robot side that honours requests only by refusing to act answers
    // this instead of running the operation; Done means "go on".
    SrciFunctionResult requestAnswer() const {
        if (request == Abort) return SrciFunctionResult::aborted();
        if (request == Interrupt) return SrciFunctionResult::interrupted();
        return SrciFunctionResult::done();
    }
};

// Codes every side of the interface uses.
namespace ResultCode {
constexpr std::uint16_t kNone = 0;
constexpr std::uint16_t kNotImplemented = 0x8F11;
constexpr std::uint16_t kInternalError = 0x8FFF;
}  // namespace ResultCode

}  // namespace srci::api
