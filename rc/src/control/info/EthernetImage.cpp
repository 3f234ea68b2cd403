/*
 * Keeps both assemblies in one 688-byte array, the produced one at offset 0 and the consumed one
 * at offset 412, and copies either in or out whole under a single mutex. The byte-order helpers
 * touch no shared state and work on the caller's memory, so a cycle can encode or decode on its
 * own copy and lock just for the transfer.
 */
#include "control/info/EthernetImage.h"

#include <algorithm>
#include <cstring>

namespace rc::control {

EthernetImage EthernetImage::s_ethernet_data;

void EthernetImage::writeProduced(const Produced& in) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::copy(in.begin(), in.end(), bytes_.begin());
}

EthernetImage::Produced EthernetImage::produced() const {
    Produced out;
    std::lock_guard<std::mutex> lock(mutex_);
    std::copy_n(bytes_.begin(), kProducedSize, out.begin());
    return out;
}

void EthernetImage::writeConsumed(const Consumed& in) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::copy(in.begin(), in.end(), bytes_.begin() + kProducedSize);
}

EthernetImage::Consumed EthernetImage::consumed() const {
    Consumed out;
    std::lock_guard<std::mutex> lock(mutex_);
    std::copy_n(bytes_.begin() + kProducedSize, kConsumedSize, out.begin());
    return out;
}

void EthernetImage::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.fill(0);
}

void orderFloat(float* value) {
    std::uint8_t b[4];
    std::memcpy(b, value, 4);
    std::reverse(b, b + 4);
    std::memcpy(value, b, 4);
}

void orderWord(unsigned short* value) {
    *value = static_cast<unsigned short>(((*value & 0xFFu) << 8) | ((*value >> 8) & 0xFFu));
}

namespace eip_order {

void putU16(std::uint8_t* at, std::uint16_t v, bool bigEndian) {
    const std::uint8_t lo = static_cast<std::uint8_t>(v & 0xFFu);
    const std::uint8_t hi = static_cast<std::uint8_t>(v >> 8);
    at[0] = bigEndian ? hi : lo;
    at[1] = bigEndian ? lo : hi;
}

void putF32(std::uint8_t* at, float v, bool bigEndian) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int k = 0; k < 4; ++k) {
        // Shifting the integer makes the result independent of the host's byte order: big endian
        // takes shifts 24, 16, 8, 0.
        const int shift = bigEndian ? 24 - 8 * k : 8 * k;
        at[k] = static_cast<std::uint8_t>((u >> shift) & 0xFFu);
    }
}

std::uint16_t getU16(const std::uint8_t* at, bool bigEndian) {
    return bigEndian ? static_cast<std::uint16_t>((at[0] << 8) | at[1]) : static_cast<std::uint16_t>((at[1] << 8) | at[0]);
}

float getF32(const std::uint8_t* at, bool bigEndian) {
    std::uint32_t u = 0;
    for (int k = 0; k < 4; ++k) {
        const int shift = bigEndian ? 24 - 8 * k : 8 * k;
        // Widened before the shift: a byte of 0x80 or more shifted by 24 would not fit a signed
        // int.
        u |= static_cast<std::uint32_t>(at[k]) << shift;
    }
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

}  // namespace eip_order

}  // namespace rc::control
