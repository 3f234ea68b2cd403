#pragma once
// Joint servo drive (device type 3): a CiA 402 drive with two more outputs,
// a state byte and the torque band (upper limit in the high 16 bits, lower in
// the low 16 bits), set through accessors and written with the next
// setPdoOutputs. Ownership and threading as Axis402; the accessors are plain
// member accesses.
#include <cstdint>

#include "busdevice/image/Axis402.h"

namespace v::busdevice {

class Axis : public Axis402 {
public:
    Axis(NameMapDriver::DeviceType const& type, std::string name, std::uint16_t incrementalAddr);

    void init() override;
    ~Axis() override;
    void pdoConfig() override;
    pdoInputs getPdoInputs() override;
    // The six set-points, then ".safetyBoardState" and ".torqueBand".
    void setPdoOutputs(const pdoOutputs& out) override;

    virtual std::uint8_t getSafetyBoardStatePdo() const { return safetyBoardState; }
    virtual void setSafetyBoardStatePdo(std::uint8_t v) { safetyBoardState = v; }
    virtual std::uint32_t getTorqueBandPdo() const { return torqueBand; }
    virtual void setTorqueBandPdo(std::uint32_t v) { torqueBand = v; }

    static constexpr const char* kSafetyBoardStateSuffix = ".safetyBoardState";
    static constexpr const char* kTorqueBandSuffix = ".torqueBand";

protected:
    Out<std::uint8_t> m_safetyBoardStateVar;
    Out<std::uint32_t> m_torqueBandVar;
    std::uint8_t safetyBoardState = 0;
    std::uint32_t torqueBand = 0;
};

}  // namespace v::busdevice
