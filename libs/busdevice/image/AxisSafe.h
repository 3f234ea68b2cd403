#pragma once
// Joint servo drive, safe-axis variant (device type 9): the Axis402 variables
// plus ".safetyBoardState" and ".torqueBand". Its owner, the safety axis
// control, assigns torqueBand directly; nothing assigns safetyBoardState, so
// 0 is written. Ownership and threading as Axis402.
#include <cstdint>

#include "busdevice/image/Axis402.h"

namespace v::busdevice {

class AxisSafe : public Axis402 {
public:
    AxisSafe(NameMapDriver::DeviceType const& type, std::string name, std::uint16_t incrementalAddr);

    void init() override;
    ~AxisSafe() override;
    void pdoConfig() override;
    pdoInputs getPdoInputs() override;
    // The six set-points, then ".safetyBoardState" and ".torqueBand".
    void setPdoOutputs(const pdoOutputs& out) override;

protected:
    Out<std::uint8_t> m_safetyBoardStateVar;
    Out<std::uint32_t> m_torqueBandVar;

public:
    std::uint8_t safetyBoardState = 0;
    std::uint32_t torqueBand = 0;  // upper limit in the high 16 bits, lower in the low 16
};

}  // namespace v::busdevice
