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
        busdata::extractBits(&value, image, m_bitOffset, busdata::clampToValue<T>(m_bitSize));
        return value;
    }

    // The low bits of value into the variable's bits of image.
    template <class T>
    void set(std::uint8_t* image, std::size_t imageBytes, T value) const {
        static_assert(std::is_trivially_copyable<T>::value, "process data is plain bits");
        if (!fits(imageBytes)) return;
        busdata::insertBits(image, &value, m_bitOffset, busdata::clampToValue<T>(m_bitSize));
    }

private:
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
