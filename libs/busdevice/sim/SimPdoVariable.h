#pragma once
// One process-data variable as a simulated device sees it: the name a device
// class binds ("axis1" + ".statusWord"), resolved once through the name map
// and the ENI data map to a bit field of the input or the output image. A
// device model reads what the controller wrote from the output image and
// answers in the input image, so it needs no bit offset of its own.
//
// Ownership: a plain value; it keeps no pointer to the maps it was resolved
// from. Threading: resolved on the set-up thread; get and set run on the bus
// clock thread, take no lock and allocate nothing. A name that neither map
// holds leaves the variable unresolved: it reads 0 and drops writes, as the
// data map's scratch field does for the controller's side.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "busdevice/ethercat/BusDataDriver.h"
#include "busdevice/ethercat/DataMapBase.h"
#include "busdevice/ethercat/NameMapDriver.h"

namespace v::busdevice {

class SimPdoVariable {
public:
    SimPdoVariable() = default;

    // Who writes the variable: the controller (output image) or the device
    // (input image).
    enum class Direction { kFromController, kToController };

    // deviceName + suffix through nameMap.findName, then dataMap.find. An
    // entry of the other direction stays unresolved: writing it would put
    // the device's answer over a command.
    static SimPdoVariable resolve(const NameMapDriver& nameMap, const DataMapBase& dataMap,
                                  const std::string& deviceName, const std::string& suffix, Direction direction) {
        SimPdoVariable v;
        const DataMapBase::DataInfo* info = dataMap.find(nameMap.findName(deviceName + suffix));
        if (info == nullptr || info->bitSize <= 0 || info->bitOffset < 0) return v;
        if (info->isOutput != (direction == Direction::kFromController)) return v;
        v.m_resolved = true;
        v.m_bitOffset = info->bitOffset;
        v.m_bitSize = info->bitSize;
        v.m_isOutput = info->isOutput;
        return v;
    }

    bool resolved() const { return m_resolved; }
    // Written by the controller (lies in the output image).
    bool isOutput() const { return m_isOutput; }
    std::int32_t bitOffset() const { return m_bitOffset; }
    std::int32_t bitSize() const { return m_bitSize; }

    // The variable's bits of image, zero-extended into T; 0 when unresolved
    // or when the field lies beyond imageBytes.
    template <class T>
    T get(const std::uint8_t* image, std::size_t imageBytes) const {
        static_assert(std::is_trivially_copyable<T>::value, "process data is plain bits");
        T value{};
        if (!fits(imageBytes)) return value;
        // Most fields fill their value from a byte boundary and the flags are
        // one bit: those two are taken at once, the same bits the general
        // copy below takes, without its length known only at run time.
        if (wholeValue<T>()) {
            std::memcpy(&value, image + m_bitOffset / 8, sizeof(T));
        } else if (m_bitSize == 1) {
            const auto bit = static_cast<std::uint8_t>((image[m_bitOffset / 8] >> (m_bitOffset % 8)) & 1u);
            std::memcpy(&value, &bit, 1);
        } else {
            busdata::extractBits(&value, image, m_bitOffset, busdata::clampToValue<T>(m_bitSize));
        }
        return value;
    }

    // The low bits of value into the variable's bits of image.
    template <class T>
    void set(std::uint8_t* image, std::size_t imageBytes, T value) const {
        static_assert(std::is_trivially_copyable<T>::value, "process data is plain bits");
        if (!fits(imageBytes)) return;
        if (wholeValue<T>()) {
            std::memcpy(image + m_bitOffset / 8, &value, sizeof(T));
        } else if (m_bitSize == 1) {
            std::uint8_t low = 0;
            std::memcpy(&low, &value, 1);
            std::uint8_t& byte = image[m_bitOffset / 8];
            const auto mask = static_cast<std::uint8_t>(1u << (m_bitOffset % 8));
            byte = static_cast<std::uint8_t>((low & 1u) != 0 ? (byte | mask) : (byte & ~mask));
        } else {
            busdata::insertBits(image, &value, m_bitOffset, busdata::clampToValue<T>(m_bitSize));
        }
    }

private:
    // The field starts on a byte and is at least as wide as T (a wider one
    // is cut to T's width).
    template <class T>
    bool wholeValue() const {
        return busdata::wholeBytes<T>(m_bitOffset, m_bitSize);
    }

    bool fits(std::size_t imageBytes) const {
        if (!m_resolved) return false;
        const std::size_t endBit = static_cast<std::size_t>(m_bitOffset) + static_cast<std::size_t>(m_bitSize);
        return endBit <= imageBytes * 8;
    }

    bool m_resolved = false;
    bool m_isOutput = false;
    std::int32_t m_bitOffset = 0;
    std::int32_t m_bitSize = 0;
};

}  // namespace v::busdevice
