/*
 * Binds four process-image variables by device and field name at construction, then moves single
 * bytes between the bus images and the atomics on each cycle. Directions are the controller's:
 * what it reads is written here to inImage, and what it commands is read from outImage.
 */
#include "busdevice/sim/SimToolBoard.h"

namespace v::busdevice {

namespace {
using Dir = SimPdoVariable::Direction;
}  // namespace

SimToolBoard::SimToolBoard(const NameMapDriver& nameMap, const DataMapBase& dataMap)
    : m_errorCode(SimPdoVariable::resolve(nameMap, dataMap, kDeviceName, ".errorCode", Dir::kToController)),
      m_digitalInputs(SimPdoVariable::resolve(nameMap, dataMap, kDeviceName, ".digitalInputs", Dir::kToController)),
      m_digitalOutputs(
          SimPdoVariable::resolve(nameMap, dataMap, kDeviceName, ".digitalOutputsControl", Dir::kFromController)),
      m_ledWork(SimPdoVariable::resolve(nameMap, dataMap, kDeviceName, ".ledWorkControl", Dir::kFromController)) {}

// The constructor checks no lookup result itself, so one unresolved name shows up here as false.
bool SimToolBoard::complete() const {
    return m_errorCode.resolved() && m_digitalInputs.resolved() && m_digitalOutputs.resolved() &&
           m_ledWork.resolved();
}

void SimToolBoard::onCycle(const std::uint8_t* outImage, std::uint8_t* inImage, std::size_t imageBytes) {
    m_errorCode.set(inImage, imageBytes, std::uint8_t{0});
    m_digitalInputs.set(inImage, imageBytes, m_inputs.load(std::memory_order_relaxed));
    // Relaxed order ties the two stores to nothing else: another thread may see new outputs beside
    // the previous cycle's LED byte.
    m_outputs.store(m_digitalOutputs.get<std::uint8_t>(outImage, imageBytes), std::memory_order_relaxed);
    m_led.store(m_ledWork.get<std::uint8_t>(outImage, imageBytes), std::memory_order_relaxed);
}

}  // namespace v::busdevice
