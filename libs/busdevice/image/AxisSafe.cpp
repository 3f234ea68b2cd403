/*
 * Extends Axis402 with the same two outputs as Axis and borrows its suffixes, but is not itself an
 * Axis.
 */
#include "busdevice/image/AxisSafe.h"

#include "busdevice/image/Axis.h"

namespace v::busdevice {

AxisSafe::AxisSafe(NameMapDriver::DeviceType const& type, std::string name, std::uint16_t incrementalAddr)
    : Axis402(type, std::move(name), incrementalAddr) {}

AxisSafe::~AxisSafe() = default;

void AxisSafe::init() { AxisSafe::pdoConfig(); }

void AxisSafe::pdoConfig() {
    Axis402::init();
    bind(m_safetyBoardStateVar, Axis::kSafetyBoardStateSuffix);
    bind(m_torqueBandVar, Axis::kTorqueBandSuffix);
}

Axis402::pdoInputs AxisSafe::getPdoInputs() { return Axis402::getPdoInputs(); }

void AxisSafe::setPdoOutputs(const pdoOutputs& out) {
    m_outputs = out;
    if (!m_bound) return;
    writeOutputs();
    m_safetyBoardStateVar = safetyBoardState;
    // Goes out as one raw word: upper limit 100 and lower limit 50 make 100 * 65536 + 50 =
    // 6553650.
    m_torqueBandVar = torqueBand;
}

}  // namespace v::busdevice
