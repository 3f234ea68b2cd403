#pragma once
// What the field-bus process images share: status bytes of eight flags, the
// output commands a PLC or scanner gives by bit (acted on per change), its
// speed override command and the program's reaction to a lost connection.
// Each image keeps its own instances: PROFINET's and EtherNet/IP's commands
// never mix.
//
// Threading: the status publisher's thread only. Tasks are built here and
// handed to the caller's submit, which never waits.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "control/base/EdgeTrigger.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/Task.h"

namespace rc::control::fieldbus {

inline std::uint8_t bitOf(bool on, int k) { return on ? static_cast<std::uint8_t>(1u << k) : 0; }

// Eight status bits from the sources starting at `first` (fewer with
// `count`); a source is on when non-zero.
template <typename Array>
std::uint8_t packByte(const Array& from, std::size_t first, std::size_t count = 8) {
    std::uint8_t b = 0;
    for (std::size_t k = 0; k < count && first + k < from.size(); ++k)
        b |= bitOf(relaxedLoad(from[first + k]) != 0, static_cast<int>(k));
    return b;
}

// Eight flags from one byte, each 0 or 1.
template <typename Array>
void unpackByte(Array& to, std::size_t first, std::uint8_t b) {
    for (std::size_t k = 0; k < 8 && first + k < to.size(); ++k)
        relaxedStore(to[first + k], static_cast<std::uint8_t>((b >> k) & 1u));
}

// The ten I/O status bytes both images start with: digital inputs 1-16,
// tool inputs 1-2, digital outputs 1-16, tool outputs 1-2, function inputs,
// function outputs, safety inputs 1-7, safety outputs 1-2 (bits 0 and 1 of
// the tenth byte; its other bits are the caller's).
constexpr std::size_t kIoStatusBytes = 10;
void packIoStatus(std::uint8_t* bytes);

// Project program reactions to a lost connection.
constexpr int kReactionPause = 1;
constexpr int kReactionStop = 2;

// The task the project's reaction for field bus `bus` asks for when its
// connection is lost (a pause clears a pending safe-stop-2 pause first), or
// null when it asks for nothing.
std::shared_ptr<Task> connectionLossTask(int bus);

// Digital outputs 1 to 16 (bytes 0 and 1) and tool outputs 1 and 2 (bits 0
// and 1 of byte 2): each bit's change becomes one output task, its log flag
// clear; a bit that is 1 in the first data received acts once.
class OutputCommandBits {
public:
    static constexpr int kOutputBits = 16;
    static constexpr int kToolOutputBits = 2;

    OutputCommandBits();
    // Forgets every bit: all taken as 0.
    void reset();
    // The tasks for the changed bits, in bit order (digital, then tool),
    // passed to `submit`.
    template <typename Submit>
    void apply(const std::uint8_t* bytes, Submit&& submit) {
        for (int k = 0; k < kOutputBits; ++k) {
            const bool bit = ((bytes[k / 8] >> (k % 8)) & 1u) != 0;
            if (output_bits_[static_cast<std::size_t>(k)](bit) != EdgeTrigger<bool>::kNoEdge)
                submit(outputTask(k, bit));
        }
        for (int k = 0; k < kToolOutputBits; ++k) {
            const bool bit = ((bytes[2] >> k) & 1u) != 0;
            if (tool_bits_[static_cast<std::size_t>(k)](bit) != EdgeTrigger<bool>::kNoEdge)
                submit(toolOutputTask(k, bit));
        }
    }

private:
    static std::shared_ptr<Task> outputTask(int num, bool value);
    static std::shared_ptr<Task> toolOutputTask(int num, bool value);

    std::array<EdgeTrigger<bool>, kOutputBits> output_bits_;
    std::array<EdgeTrigger<bool>, kToolOutputBits> tool_bits_;
};

// The speed override command: a value from 0 to 100 % that differs from the
// last applied one by more than the dead band sets the robot model's global
// speed and logs `message` followed by the value. Anything else (NaN among
// it) is ignored without a word.
class SpeedCommand {
public:
    static constexpr float kSpeedMin = 0.0f;
    static constexpr float kSpeedMax = 100.0f;
    static constexpr float kSpeedDeadband = 0.099f;

    void reset() { last_ = 0.0f; }
    // True when the value was applied.
    bool apply(float value, const char* message);

private:
    float last_ = 0.0f;
};

}  // namespace rc::control::fieldbus
