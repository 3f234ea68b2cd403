#pragma once
// Typed handle of one process-data variable. A device class holds one per
// variable, binds it once in its pdoConfig (name from the name map's findName,
// driver from its slave) and reads or writes it every cycle.
//
// Ownership: the handle owns its name and conversion; the driver is
// non-owning. Threading: bound on the topology thread, then used from one
// cycle thread; no locks. Reads and writes allocate nothing except the text
// of the error "BusDataDriver address is NULL:<name>", thrown for a handle
// that has no driver.
#include <functional>
#include <stdexcept>
#include <string>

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

    // Reads the variable into out (inputs and outputs alike may be read back).
    void operator()(T& out) const {
        if (!driver) throw std::runtime_error(typetemplate::kNoDriver + name);
        Raw raw{};
        if (driver->dataMap()) driver->getRawDataByName(name, raw);
        if constexpr (isOutput) {
            out = static_cast<T>(raw);
        } else {
            out = conversion ? conversion(raw) : static_cast<T>(raw);
        }
    }

    // Writes the variable; without a data map the write is dropped.
    template <bool O = isOutput, std::enable_if_t<O, int> = 0>
    void operator=(T value) const {
        if (!driver) throw std::runtime_error(typetemplate::kNoDriver + name);
        const Raw raw = conversion ? conversion(value) : static_cast<Raw>(value);
        driver->setRawDataByName(name, raw);
    }
};

}  // namespace v::busdevice
