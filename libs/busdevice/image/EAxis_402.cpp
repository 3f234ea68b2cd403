/*
 * Passes its constructor arguments on to Axis402, whose binding and cyclic methods apply
 * unchanged.
 */
#include "busdevice/image/EAxis_402.h"

namespace v::busdevice {

EAxis_402::EAxis_402(NameMapDriver::DeviceType const& type, std::string name, std::uint16_t incrementalAddr)
    : Axis402(type, std::move(name), incrementalAddr) {}

EAxis_402::~EAxis_402() = default;

}  // namespace v::busdevice
