#pragma once
// A generic slave (device type 13): 64 input and 64 output variables named
// ".input_data_" and ".output_data_" with indexes 1 to 64, bound once. Nothing
// in the system reads or writes them through the handles; they only make the
// slave's variables known by name.
//
// Ownership: the slave owns its variables; the master's slave list owns the
// slave. Threading: bound on the topology thread; no locks.
#include <cstdint>
#include <string>

#include "busdevice/ethercat/EcSlave.h"
#include "busdevice/image/ProcessDataGroups.h"

namespace v::busdevice {

class CommonSlave : public EcSlave {
public:
    static constexpr int kChannels = 64;

    CommonSlave(const unsigned short& incrementalAddress, const std::string& name);

    void init() override;
    ~CommonSlave() override;
    // Inputs 1 to 64, then outputs 1 to 64. Call after setBusDriver.
    void pdoConfig() override;

    // f(handle, suffix, index) for every variable in binding order.
    template <class F>
    void forEachVariable(F&& f) {
        pdo::numbered(f, input_data, ".input_data_");
        pdo::numbered(f, output_data, ".output_data_");
    }

    pdo::In<std::uint32_t> input_data[kChannels];
    pdo::Out<std::uint32_t> output_data[kChannels];
};

}  // namespace v::busdevice
