/*
 * Adds two outputs to the Axis402 variables, bound after the base set and written after the six
 * set-points.
 */
#include "busdevice/image/Axis.h"

namespace v::busdevice {

Axis::Axis(NameMapDriver::DeviceType const& type, std::string name, std::uint16_t incrementalAddr)
    : Axis402(type, std::move(name), incrementalAddr) {}

Axis::~Axis() = default;

void Axis::init() { Axis::pdoConfig(); }

void Axis::pdoConfig() {
    Axis402::init();
    bind(m_safetyBoardStateVar, kSafetyBoardStateSuffix);
    bind(m_torqueBandVar, kTorqueBandSuffix);
}

Axis402::pdoInputs Axis::getPdoInputs() { return Axis402::getPdoInputs(); }

void Axis::setPdoOutputs(const pdoOutputs& out) {
    m_outputs = out;
    if (!m_bound) return;
    writeOutputs();
    // Both go out on each bound call, whether or not a setter ran since the last one.
    m_safetyBoardStateVar = safetyBoardState;
    m_torqueBandVar = torqueBand;
}

}  // namespace v::busdevice
