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
    // The cycles move hundreds of variables a tick, nearly all plain bytes:
    // those are copied here in line, the rest go the general way.
    void operator()(T& out) const {
        if (const DataMapBase::DataInfo* info = plainNow()) {
            if constexpr (std::is_same<T, bool>::value) {
                out = info->buffer[info->bitOffset / 8] != 0;
            } else {
                std::memcpy(&out, info->buffer + info->bitOffset / 8, sizeof(T));
            }
            return;
        }
        readThrough(out);
    }

    // Writes the variable; without a data map the write is dropped.
    template <bool O = isOutput, std::enable_if_t<O, int> = 0>
    void operator=(T value) const {
        if (const DataMapBase::DataInfo* info = plainNow()) {
            std::memcpy(info->buffer + info->bitOffset / 8, &value, sizeof(T));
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
    // The resolved entry while it is, right now, a plain copy of the
    // value's bytes into a bound image: what the driver's copy through the
    // entry does for such a field. The conversion, the driver and the
    // image may all have changed since the binding.
    const DataMapBase::DataInfo* plainNow() const {
        if constexpr (!std::is_same<T, Raw>::value) {
            return nullptr;
        } else {
            const DataMapBase::DataInfo* info = resolved;
            if (info == nullptr || driver == nullptr || conversion || driver->dataMap() != resolvedMap ||
                info->buffer == nullptr)
                return nullptr;
            return busdata::wholeBytes<T>(info->bitOffset, info->bitSize) ? info : nullptr;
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
