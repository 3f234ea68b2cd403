#pragma once
// A simulated tool board in the flange ("tcpboard"): its digital-input byte
// (the two tool inputs and the two flange buttons) is what the test (or the
// simulation front end) sets, its digital outputs and LED byte are what the
// tool control wrote, and it reports no error. The serial channel stays
// silent; temperature and acceleration read 0.
//
// Ownership: owned by the bus's device set. Threading: onCycle runs on the
// bus clock thread, allocates nothing and takes no lock; the setters and
// getters are single atomic words and may be called from any thread.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "busdevice/ethercat/DataMapBase.h"
#include "busdevice/ethercat/NameMapDriver.h"
#include "busdevice/sim/SimPdoVariable.h"

namespace v::busdevice {

class SimToolBoard {
public:
    static constexpr const char* kDeviceName = "tcpboard";

    SimToolBoard(const NameMapDriver& nameMap, const DataMapBase& dataMap);

    void onCycle(const std::uint8_t* outImage, std::uint8_t* inImage, std::size_t imageBytes);

    // The board's input byte (TcpBoard::InputBit).
    void setDigitalInputs(std::uint8_t bits) { m_inputs.store(bits, std::memory_order_relaxed); }
    // The output byte the tool control wrote (TcpBoard::OutputBit).
    std::uint8_t digitalOutputs() const { return m_outputs.load(std::memory_order_relaxed); }
    std::uint8_t ledWork() const { return m_led.load(std::memory_order_relaxed); }
    bool complete() const;

private:
    SimPdoVariable m_errorCode, m_digitalInputs, m_digitalOutputs, m_ledWork;

    std::atomic<std::uint8_t> m_inputs{0};
    std::atomic<std::uint8_t> m_outputs{0};
    std::atomic<std::uint8_t> m_led{0};
};

}  // namespace v::busdevice
