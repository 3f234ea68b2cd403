/*
 * Converts analog values to the board's 16-bit hundredths, and pulse modes to and from a mask with
 * one bit per channel.
 */
#include "busdevice/control/io/IOControl.h"

#include <cmath>
#include <cstdint>

namespace v::busdevice {

namespace {
// Beyond this magnitude the product has no 64-bit integer to truncate to.
constexpr double kInt64Limit = 9.2e18;
}  // namespace

std::uint16_t IOControl::toHundredths(double value) {
    const double scaled = std::trunc(value * kHundredths);
    // Negated so that NaN, which fails both comparisons, also gives 0.
    if (!(scaled > -kInt64Limit && scaled < kInt64Limit)) return 0;
    // The 64-bit step keeps the low 16 bits well defined: 700.0 scales to 70000 and is stored as
    // 4464.
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled)));
}

std::uint32_t IOControl::pulseMask(const DigitalOutputPulseMode* modes) {
    std::uint32_t mask = 0;
    for (int i = 0; i < kDigitalChannels; ++i)
        if (modes[i] == kPulseOutput) mask |= 1u << i;
    return mask;
}

void IOControl::pulseModes(std::uint32_t mask, DigitalOutputPulseMode* modes) {
    for (int i = 0; i < kDigitalChannels; ++i)
        modes[i] = ((mask >> i) & 1u) != 0 ? kPulseOutput : kPlainOutput;
}

}  // namespace v::busdevice
