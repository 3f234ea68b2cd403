#pragma once
// External axis drive (device type 11): a plain CiA 402 drive. Ownership and
// threading as Axis402.
#include "busdevice/image/Axis402.h"

namespace v::busdevice {

class EAxis_402 : public Axis402 {
public:
    EAxis_402(NameMapDriver::DeviceType const& type, std::string name, std::uint16_t incrementalAddr);
    ~EAxis_402() override;
};

}  // namespace v::busdevice
