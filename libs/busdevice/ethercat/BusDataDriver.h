#pragma once
// Named, bit-exact access to process-data variables: a name is resolved
// through the data map to (image, bit offset, bit size) and the variable's
// bits are copied between the image and a value. Bit k of an image is bit
// k % 8 of byte k / 8; a value's bytes are taken in memory order. No sign
// extension, no byte swapping: a field narrower than the value leaves the
// value's other bits as they were.
//
// Ownership: the driver does not own the map (the master wrapper owns both).
// Threading: no locks; the accesses by name are one map lookup and a byte
// or bit copy, those through a resolved entry the copy alone; none
// allocates, and they are called from the cycles, the bus controller and
// script threads alike. Every failure is a std::runtime_error:
//   "Get raw data error! the address is NULL."   the image pointer is null
//   "Memory copy error! the address is NULL."    doMemoryCopy without a source
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "busdevice/ethercat/DataMapBase.h"

namespace v::busdevice {

namespace busdata {
constexpr const char* kNullImage = "Get raw data error! the address is NULL.";
constexpr const char* kNullSource = "Memory copy error! the address is NULL.";

// Bits [offset, offset+count) of src go to bits [0, count) of dst.
inline void extractBits(void* dst, const void* src, int bitOffset, int bitCount) {
    auto* d = static_cast<std::uint8_t*>(dst);
    const auto* s = static_cast<const std::uint8_t*>(src);
    if (bitOffset % 8 == 0 && bitCount % 8 == 0) {
        if (bitCount > 0) std::memcpy(d, s + bitOffset / 8, static_cast<std::size_t>(bitCount / 8));
        return;
    }
    for (int t = 0; t < bitCount; ++t) {
        const int k = bitOffset + t;
        const bool bit = (s[k / 8] >> (k % 8)) & 1u;
        const auto mask = static_cast<std::uint8_t>(1u << (t % 8));
        d[t / 8] = bit ? static_cast<std::uint8_t>(d[t / 8] | mask) : static_cast<std::uint8_t>(d[t / 8] & ~mask);
    }
}

// Bits [0, count) of src go to bits [offset, offset+count) of dst.
inline void insertBits(void* dst, const void* src, int bitOffset, int bitCount) {
    auto* d = static_cast<std::uint8_t*>(dst);
    const auto* s = static_cast<const std::uint8_t*>(src);
    if (bitOffset % 8 == 0 && bitCount % 8 == 0) {
        if (bitCount > 0) std::memcpy(d + bitOffset / 8, s, static_cast<std::size_t>(bitCount / 8));
        return;
    }
    for (int t = 0; t < bitCount; ++t) {
        const int k = bitOffset + t;
        const bool bit = (s[t / 8] >> (t % 8)) & 1u;
        const auto mask = static_cast<std::uint8_t>(1u << (k % 8));
        d[k / 8] = bit ? static_cast<std::uint8_t>(d[k / 8] | mask) : static_cast<std::uint8_t>(d[k / 8] & ~mask);
    }
}

// A variable wider than its value would write past the value: the copy is
// cut to the value's width.
template <class T>
constexpr int clampToValue(int bitCount) {
    constexpr int kMax = static_cast<int>(sizeof(T) * 8);
    return bitCount > kMax ? kMax : bitCount;
}
// The field starts on a byte and covers the whole value (a wider field is
// cut to the value's width): the value's bytes are the field's first bytes.
template <class T>
constexpr bool wholeBytes(int bitOffset, int bitSize) {
    return bitOffset >= 0 && bitOffset % 8 == 0 && bitSize >= static_cast<int>(sizeof(T) * 8);
}
}  // namespace busdata

template <class M>
class BusDataDriver {
public:
    explicit BusDataDriver(M* map) : m_map(map) {}

    M* dataMap() const { return m_map; }

    // Without a map the value becomes 0.
    template <class T>
    void getRawDataByName(const std::string& name, T& value) const {
        static_assert(std::is_trivially_copyable<T>::value, "process data is plain bits");
        if (!m_map) {
            value = T{};
            return;
        }
        int bitOffset = 0;
        int bitSize = 0;
        char* buffer = nullptr;
        m_map->getDataInfobyName(name, bitOffset, bitSize, &buffer);
        getBits(buffer, bitOffset, bitSize, value);
    }

    // The same through an entry the map resolved (DataMapBase::resolve).
    // Most variables fill their value exactly and start on a byte, and most
    // flags are one bit: those two are copied straight (the same bits the
    // general copy would take), without its per-bit loop or a copy of a
    // length known only at run time.
    template <class T>
    void getRawData(const DataMapBase::DataInfo& info, T& value) const {
        static_assert(std::is_trivially_copyable<T>::value, "process data is plain bits");
        if (info.buffer != nullptr) {
            if (busdata::wholeBytes<T>(info.bitOffset, info.bitSize)) {
                if constexpr (std::is_same<T, bool>::value) {
                    value = info.buffer[info.bitOffset / 8] != 0;
                } else {
                    std::memcpy(&value, info.buffer + info.bitOffset / 8, sizeof(T));
                }
                return;
            }
            if (info.bitSize == 1 && info.bitOffset >= 0) {
                const bool bit = (static_cast<std::uint8_t>(info.buffer[info.bitOffset / 8]) >> (info.bitOffset % 8)) & 1u;
                if constexpr (std::is_same<T, bool>::value) {
                    value = bit;
                } else {
                    // Only the value's lowest bit is the field's.
                    auto* low = reinterpret_cast<std::uint8_t*>(&value);
                    *low = static_cast<std::uint8_t>(bit ? (*low | 1u) : (*low & ~1u));
                }
                return;
            }
        }
        getBits(info.buffer, info.bitOffset, info.bitSize, value);
    }

    // Without a map the write is dropped.
    template <class T>
    void setRawDataByName(const std::string& name, T value) const {
        static_assert(std::is_trivially_copyable<T>::value, "process data is plain bits");
        if (!m_map) return;
        int bitOffset = 0;
        int bitSize = 0;
        char* buffer = nullptr;
        m_map->getDataInfobyName(name, bitOffset, bitSize, &buffer);
        if (!buffer) throw std::runtime_error(busdata::kNullImage);
        doMemoryCopy(buffer, &value, bitOffset, busdata::clampToValue<T>(bitSize));
    }

    // The same through an entry the map resolved (DataMapBase::resolve).
    template <class T>
    void setRawData(const DataMapBase::DataInfo& info, T value) const {
        static_assert(std::is_trivially_copyable<T>::value, "process data is plain bits");
        if (!info.buffer) throw std::runtime_error(busdata::kNullImage);
        if (busdata::wholeBytes<T>(info.bitOffset, info.bitSize)) {
            std::memcpy(info.buffer + info.bitOffset / 8, &value, sizeof(T));
            return;
        }
        if (info.bitSize == 1 && info.bitOffset >= 0) {
            const bool bit = (*reinterpret_cast<const std::uint8_t*>(&value) & 1u) != 0;
            auto& byte = reinterpret_cast<std::uint8_t&>(info.buffer[info.bitOffset / 8]);
            const auto mask = static_cast<std::uint8_t>(1u << (info.bitOffset % 8));
            byte = static_cast<std::uint8_t>(bit ? (byte | mask) : (byte & ~mask));
            return;
        }
        doMemoryCopy(info.buffer, &value, info.bitOffset, busdata::clampToValue<T>(info.bitSize));
    }

    // Image (src) bits from bitOffset to value (dst) bits from 0.
    void getMemory(void* dst, const void* src, int bitOffset, int bitCount) const {
        if (!src) throw std::runtime_error(busdata::kNullImage);
        busdata::extractBits(dst, src, bitOffset, bitCount);
    }

    // Value (src) bits from 0 to image (dst) bits from bitOffset.
    void doMemoryCopy(void* dst, const void* src, int bitOffset, int bitCount) const {
        if (!src) throw std::runtime_error(busdata::kNullSource);
        if (!dst) throw std::runtime_error(busdata::kNullImage);
        busdata::insertBits(dst, src, bitOffset, bitCount);
    }

private:
    template <class T>
    void getBits(const char* buffer, int bitOffset, int bitSize, T& value) const {
        if constexpr (std::is_same<T, bool>::value) {
            // A flag stored wider than one bit is set when any of its bits is:
            // a bool must never hold another byte than 0 or 1.
            std::uint8_t raw = value ? 1 : 0;
            getMemory(&raw, buffer, bitOffset, busdata::clampToValue<std::uint8_t>(bitSize));
            value = raw != 0;
        } else {
            getMemory(&value, buffer, bitOffset, busdata::clampToValue<T>(bitSize));
        }
    }

    M* m_map = nullptr;
};

}  // namespace v::busdevice
