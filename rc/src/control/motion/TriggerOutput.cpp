/*
 * Sends a trigger's value to one element of an output bank. write picks the bank from the number's
 * range and converts the value to that bank's element type; storeAt then turns the number into an
 * index and checks it against the bank's real size. A number can therefore lie in a valid range
 * and still write nothing.
 */
#include "control/motion/TriggerOutput.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/model/StatusSnapshot.h"

namespace rc::control {

namespace {

template <typename T, std::size_t N>
bool storeAt(std::array<T, N>& bank, std::uint32_t first, std::uint32_t io, T value) {
    // Unsigned, so a number below first would wrap to a huge index and be refused too. With 16
    // entries from 1, io 16 gives k = 15 and is stored, io 17 gives 16 and is not.
    const std::uint32_t k = io - first;
    if (k >= N) return false;
    relaxedStore(bank[k], value);
    return true;
}

std::uint8_t flag(double value) { return value != 0.0 ? 1 : 0; }

// Beyond the float's range a value becomes an infinity of its sign, as the
// conversion rounds; NaN and infinities pass.
float floatOf(double value) {
    // Compared before the cast, since converting a double outside the float's range is undefined
    // behaviour. NaN fails both comparisons and reaches the cast.
    constexpr double kMost = std::numeric_limits<float>::max();
    if (value > kMost) return std::numeric_limits<float>::infinity();
    if (value < -kMost) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

}  // namespace

std::uint16_t TriggerOutput::wordOf(double value) {
    constexpr double kLow = std::numeric_limits<std::int32_t>::min();
    constexpr double kHigh = std::numeric_limits<std::int32_t>::max();
    // Must come first: NaN would fail both saturation tests below and reach an undefined integer
    // cast.
    if (std::isnan(value)) return 0;
    const double t = std::trunc(value);
    const std::int32_t whole = t <= kLow ? std::numeric_limits<std::int32_t>::min()
                               : t >= kHigh ? std::numeric_limits<std::int32_t>::max()
                                            : static_cast<std::int32_t>(t);
    // -1.7 becomes -1 and gives 65535; 70000 gives 4464. Saturated values are cut as well: 3e9
    // gives 65535, -3e9 gives 0.
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(whole) & 0xFFFFu);
}

bool TriggerOutput::write(std::uint32_t io, double value, bool toolOutputs) {
    DataBlock& data = GlobalValue::s_data_robot;
    DataBlock& registers = StatusSnapshot::s_data_block;
    if (io >= kFirstDigitalIo && io <= kLastDigitalIo) return storeAt(data.digitalOutputs, kFirstDigitalIo, io, flag(value));
    if (io >= kFirstBoolRegisterIo && io <= kLastBoolRegisterIo)
        return storeAt(registers.boolRegisterOutputs, kFirstBoolRegisterIo, io, flag(value));
    if (io >= kFirstWordRegisterIo && io <= kLastWordRegisterIo)
        return storeAt(registers.wordRegisterOutputs, kFirstWordRegisterIo, io, wordOf(value));
    if (io >= kFirstFloatRegisterIo && io <= kLastFloatRegisterIo)
        return storeAt(registers.floatRegisterOutputs, kFirstFloatRegisterIo, io, floatOf(value));
    if (toolOutputs && io >= kFirstToolIo && io <= kLastToolIo)
        return storeAt(data.toolDigitalOutputs, kFirstToolIo, io, flag(value));
    return false;
}

}  // namespace rc::control
