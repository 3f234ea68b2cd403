#pragma once
// Typed handle of one process-data variable. A device class holds one per
// variable, binds it once in its pdoConfig (bind: name from the name map's
// findName, driver from its slave) and reads or writes it every cycle.
// bind resolves the name in the driver's data map then and there: the
// cycles then copy bits through the resolved entry and look no name up.
// A handle whose name the map does not hold, or whose driver has since
// been given another map, goes by name (the map's scratch field answers).
//
// Ownership: the handle owns its name and conversion; the driver and the
// resolved entry are non-owning (the master owns both for the process's
// life). Threading: bound on the topology thread, then used from one
// cycle thread; no locks. Reads and writes allocate nothing except the text
// of the error "BusDataDriver address is NULL:<name>", thrown for a handle
// that has no driver.
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "busdevice/ethercat/BusDataDriver.h"
#include "busdevice/ethercat/DataMapBase.h"

namespace v::busdevice {

namespace typetemplate {
constexpr const char* kNoDriver = "BusDataDriver address is NULL:";
}

template <class T, class Raw, bool isOutput>
class TypeTemplate {
public:
    // Input: Raw to T. Output: T to Raw. Empty passes the value unchanged.
    using Conversion = std::conditional_t<isOutput, std::function<Raw(T)>, std::function<T(Raw)>>;

    std::string name;
    Conversion conversion;
    BusDataDriver<DataMapBase>* driver = nullptr;

    // Names the variable and resolves it in the driver's map (none without
    // a driver or a map); on the binding thread, before the cycles use it.
    void bind(std::string variable, BusDataDriver<DataMapBase>* by) {
        name = std::move(variable);
        driver = by;
        resolvedMap = driver ? driver->dataMap() : nullptr;
        resolved = resolvedMap ? resolvedMap->resolve(name) : nullptr;
    }

    // Reads the variable into out (inputs and outputs alike may be read back).
    // The cycles move hundreds of variables a tick, nearly all whole bytes
    // or one-bit flags: those are copied here in line, the rest go the
    // general way.
    void operator()(T& out) const {
        if (const DataMapBase::DataInfo* info = inlineNow()) {
            const char* at = info->buffer + info->bitOffset / 8;
            if (info->bitSize == 1) {
                // The field's bit is the lowest bit of a value otherwise zero.
                const auto bit = static_cast<std::uint8_t>((static_cast<std::uint8_t>(*at) >> (info->bitOffset % 8)) & 1u);
                T value{};
                std::memcpy(&value, &bit, 1);
                out = value;
            } else if constexpr (std::is_same<T, bool>::value) {
                out = *at != 0;
            } else {
                std::memcpy(&out, at, sizeof(T));
            }
            return;
        }
        readThrough(out);
    }

    // Writes the variable; without a data map the write is dropped.
    template <bool O = isOutput, std::enable_if_t<O, int> = 0>
    void operator=(T value) const {
        if (const DataMapBase::DataInfo* info = inlineNow()) {
            char* at = info->buffer + info->bitOffset / 8;
            if (info->bitSize == 1) {
                std::uint8_t low = 0;
                std::memcpy(&low, &value, 1);
                const auto mask = static_cast<std::uint8_t>(1u << (info->bitOffset % 8));
                const auto byte = static_cast<std::uint8_t>(*at);
                *at = static_cast<char>((low & 1u) != 0 ? (byte | mask) : (byte & ~mask));
            } else {
                std::memcpy(at, &value, sizeof(T));
            }
            return;
        }
        writeThrough(value);
    }

    // The resolved entry when reading or writing the variable is a plain
    // copy of the value's bytes (no conversion, a field that starts on a
    // byte and covers the value), else null. Whoever keeps it uses it only
    // while the driver still has the map it was resolved in (boundMap).
    const DataMapBase::DataInfo* plainEntry() const {
        if constexpr (!std::is_same<T, Raw>::value) {
            return nullptr;
        } else {
            if (!driver || conversion) return nullptr;
            const DataMapBase::DataInfo* info = entry();
            return info && busdata::wholeBytes<T>(info->bitOffset, info->bitSize) ? info : nullptr;
        }
    }
    const DataMapBase* boundMap() const { return resolvedMap; }

private:
    // The resolved entry while it is, right now, an unconverted field of a
    // bound image that covers the value from a byte boundary or is one bit:
    // the two copies the driver makes through an entry without its general
    // bit copy. The conversion, the driver and the image may all have
    // changed since the binding.
    const DataMapBase::DataInfo* inlineNow() const {
        if constexpr (!std::is_same<T, Raw>::value) {
            return nullptr;
        } else {
            const DataMapBase::DataInfo* info = resolved;
            if (info == nullptr || driver == nullptr || conversion || driver->dataMap() != resolvedMap ||
                info->buffer == nullptr || info->bitOffset < 0)
                return nullptr;
            return info->bitSize == 1 || busdata::wholeBytes<T>(info->bitOffset, info->bitSize) ? info : nullptr;
        }
    }

    [[gnu::noinline]] void readThrough(T& out) const {
        if (!driver) throw std::runtime_error(typetemplate::kNoDriver + name);
        Raw raw{};
        if (const DataMapBase::DataInfo* info = entry()) driver->getRawData(*info, raw);
        else if (driver->dataMap()) driver->getRawDataByName(name, raw);
        if constexpr (isOutput) {
            out = static_cast<T>(raw);
        } else {
            out = conversion ? conversion(raw) : static_cast<T>(raw);
        }
    }

    template <bool O = isOutput, std::enable_if_t<O, int> = 0>
    [[gnu::noinline]] void writeThrough(T value) const {
        if (!driver) throw std::runtime_error(typetemplate::kNoDriver + name);
        const Raw raw = conversion ? conversion(value) : static_cast<Raw>(value);
        if (const DataMapBase::DataInfo* info = entry()) driver->setRawData(*info, raw);
        else driver->setRawDataByName(name, raw);
    }

    // The resolved entry while the driver still has the map it came from.
    const DataMapBase::DataInfo* entry() const {
        return resolved && driver->dataMap() == resolvedMap ? resolved : nullptr;
    }

    const DataMapBase* resolvedMap = nullptr;
    const DataMapBase::DataInfo* resolved = nullptr;
};

}  // namespace v::busdevice
