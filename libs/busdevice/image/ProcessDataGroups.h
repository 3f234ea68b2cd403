#pragma once
// Building blocks the board and sensor classes share: binding one variable by
// its composed name, walking numbered and channel-paired rows in binding
// order, and moving a serial or CAN frame between its variables and its
// record.
//
// Ownership: nothing here owns anything; the handles belong to the device
// object that passes them. Threading: binding runs once on the topology
// thread; the frame moves run on the real-time cycle thread and allocate
// nothing (one name lookup and one bit copy per variable). A handle without a
// driver throws "BusDataDriver address is NULL:" and its name; the fields
// moved before it keep their new values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "busdevice/ethercat/EcSlave.h"
#include "busdevice/ethercat/NameMapDriver.h"
#include "busdevice/ethercat/TypeTemplate.h"

namespace v::busdevice::pdo {

template <class T>
using In = TypeTemplate<T, T, false>;
template <class T>
using Out = TypeTemplate<T, T, true>;

// Index passed for a variable that is not numbered.
constexpr int kSingle = 0;
// Data bytes of one serial and one CAN frame on the bus.
constexpr std::size_t kSerialBytes = sizeof(EcSlave::SerialData::data);
constexpr std::size_t kCanBytes = sizeof(EcSlave::CanData::data);

// Device name, suffix and, for a numbered variable, the index in plain
// decimal (no separator, no leading zeros).
inline std::string composeName(const std::string& device, const char* suffix, int index) {
    std::string composed = device + suffix;
    if (index != kSingle) composed += std::to_string(index);
    return composed;
}

// Visitor that binds each handle it is shown: the slave's driver (also when
// null) and the name map's translation of the composed name.
class Binder {
public:
    Binder(BusDataDriver<DataMapBase>* driver, const NameMapDriver* nameMap, const std::string& device)
        : m_driver(driver), m_nameMap(nameMap), m_device(device) {}

    template <class H>
    void operator()(H& handle, const char* suffix, int index) const {
        const std::string composed = composeName(m_device, suffix, index);
        handle.bind(m_nameMap ? m_nameMap->findName(composed) : composed, m_driver);
    }

private:
    BusDataDriver<DataMapBase>* m_driver;
    const NameMapDriver* m_nameMap;
    const std::string& m_device;
};

// Elements 0..N-1 of a numbered row, as indexes 1..N.
template <class F, class H, std::size_t N>
void numbered(F& f, H (&handles)[N], const char* suffix) {
    for (std::size_t k = 0; k < N; ++k) f(handles[k], suffix, static_cast<int>(k + 1));
}

// Two numbered rows bound channel by channel: a1, b1, a2, b2, ...
template <class F, class A, class B, std::size_t N>
void paired(F& f, A (&a)[N], const char* suffixA, B (&b)[N], const char* suffixB) {
    for (std::size_t k = 0; k < N; ++k) {
        f(a[k], suffixA, static_cast<int>(k + 1));
        f(b[k], suffixB, static_cast<int>(k + 1));
    }
}

template <class V, class H, std::size_t N>
void readEach(const H (&handles)[N], V (&into)[N]) {
    for (std::size_t k = 0; k < N; ++k) handles[k](into[k]);
}

template <class V, class H, std::size_t N>
void writeEach(const H (&handles)[N], const V (&from)[N]) {
    for (std::size_t k = 0; k < N; ++k) handles[k] = from[k];
}

// Count, length, then the data bytes.
inline void readSerial(const In<std::uint16_t>& count, const In<std::uint16_t>& length,
                       const In<std::uint8_t> (&data)[kSerialBytes], EcSlave::SerialData& into) {
    count(into.count);
    length(into.length);
    readEach(data, into.data);
}

inline void writeSerial(const Out<std::uint16_t>& count, const Out<std::uint16_t>& length,
                        const Out<std::uint8_t> (&data)[kSerialBytes], const EcSlave::SerialData& from) {
    count = from.count;
    length = from.length;
    writeEach(data, from.data);
}

// Change count, identifier, length, then the data bytes. The identifier's
// variable is a signed 32-bit value; the record keeps the same bits unsigned.
inline void readCan(const In<std::uint16_t>& changeCount, const In<std::int32_t>& id,
                    const In<std::uint16_t>& length, const In<std::uint8_t> (&data)[kCanBytes],
                    EcSlave::CanData& into) {
    changeCount(into.changeCount);
    std::int32_t raw = 0;
    id(raw);
    into.id = static_cast<std::uint32_t>(raw);
    length(into.length);
    readEach(data, into.data);
}

inline void writeCan(const Out<std::uint16_t>& changeCount, const Out<std::int32_t>& id,
                     const Out<std::uint16_t>& length, const Out<std::uint8_t> (&data)[kCanBytes],
                     const EcSlave::CanData& from) {
    changeCount = from.changeCount;
    id = static_cast<std::int32_t>(from.id);
    length = from.length;
    writeEach(data, from.data);
}

}  // namespace v::busdevice::pdo
