#pragma once
// The output a trigger writes by its number: the operations along a path
// and the conveyor's limit action address one table of outputs.
//
//   io        output                                            value written
//   1-100     general digital output io (entry io-1 of          value != 0
//             digitalOutputs, GlobalValue::s_data_robot)
//   101-200   bool register output (entry io-101 of the status  value != 0
//             snapshot's boolRegisterOutputs)
//   201-300   word register output (entry io-201)               value truncated to a 32-bit integer
//                                                               (saturated; NaN 0), then its low 16 bits
//   301-400   float register output (entry io-301)              value as float (beyond its range an
//                                                               infinity of its sign)
//   401-500   tool digital output (entry io-401 of              value != 0
//             toolDigitalOutputs), only where `toolOutputs`
//   0, above 500, or beyond a bank's size (16 digital, 64 bool, 32 word,
//   32 float, 2 tool)                                            nothing
//
// Threading: the arm cycle's thread (and tests). No lock, no allocation:
// the register elements live in the status snapshot and are stored whole
// (relaxedStore), as every other reader and writer of them does.
#include <cstdint>

namespace rc::control {

struct TriggerOutput {
    static constexpr std::uint32_t kFirstDigitalIo = 1;
    static constexpr std::uint32_t kLastDigitalIo = 100;
    static constexpr std::uint32_t kFirstBoolRegisterIo = 101;
    static constexpr std::uint32_t kLastBoolRegisterIo = 200;
    static constexpr std::uint32_t kFirstWordRegisterIo = 201;
    static constexpr std::uint32_t kLastWordRegisterIo = 300;
    static constexpr std::uint32_t kFirstFloatRegisterIo = 301;
    static constexpr std::uint32_t kLastFloatRegisterIo = 400;
    static constexpr std::uint32_t kFirstToolIo = 401;
    static constexpr std::uint32_t kLastToolIo = 500;

    // True when an output was written.
    static bool write(std::uint32_t io, double value, bool toolOutputs);
    // The word a word register output takes for `value`.
    static std::uint16_t wordOf(double value);
};

}  // namespace rc::control
