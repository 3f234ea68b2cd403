#pragma once
// The EtherNet/IP process image: the produced assembly (robot to scanner,
// 412 bytes) followed by the consumed one (scanner to robot, 276 bytes), as
// the adapter exchanges them with the scanner. Values inside are in the
// adapter's configured byte order (InterfaceValues::s_eip_endian: 0 little,
// otherwise big endian); floats IEEE single.
//
// Ownership: one process-wide instance (s_ethernet_data), zeroed at start.
// Threading: the status publisher (10 ms) writes the produced assembly and
// reads the consumed one; the adapter's thread copies them to and from the
// wire. Each side copies one whole assembly at a time under the image's
// mutex, so neither is ever seen half written; nobody waits or submits a
// task while holding it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace rc::control {

class EthernetImage {
public:
    static constexpr std::size_t kProducedSize = 412;
    static constexpr std::size_t kConsumedSize = 276;
    static constexpr std::size_t kSize = kProducedSize + kConsumedSize;

    using Produced = std::array<std::uint8_t, kProducedSize>;
    using Consumed = std::array<std::uint8_t, kConsumedSize>;

    void writeProduced(const Produced& in);
    Produced produced() const;
    void writeConsumed(const Consumed& in);
    Consumed consumed() const;
    // Every byte back to zero.
    void clear();

    static EthernetImage s_ethernet_data;

private:
    mutable std::mutex mutex_;
    std::array<std::uint8_t, kSize> bytes_{};
};

// Reverses the four bytes of the float in place (little to big endian and
// back); the adapter's recipe mode converts its fields with these too.
void orderFloat(float* value);
// Swaps the two bytes of the 16-bit value in place.
void orderWord(unsigned short* value);

// The assemblies' values in the configured byte order.
namespace eip_order {
void putU16(std::uint8_t* at, std::uint16_t v, bool bigEndian);
void putF32(std::uint8_t* at, float v, bool bigEndian);
std::uint16_t getU16(const std::uint8_t* at, bool bigEndian);
float getF32(const std::uint8_t* at, bool bigEndian);
}  // namespace eip_order

}  // namespace rc::control
