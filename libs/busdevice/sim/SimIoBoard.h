#pragma once
// A simulated I/O board of the control box ("ioboard"): its 16 digital
// inputs and two analog voltage and two analog current inputs are what the
// test (or the simulation front end) sets, its digital and analog outputs are
// what the I/O control wrote, and it reports no error. The serial, CAN and encoder channels stay silent.
//
// The eight function digital inputs and outputs work the same way when
// the name map has them.
//
// Ownership: owned by the bus's device set. Threading: onCycle runs on the
// bus clock thread, allocates nothing and takes no lock; the setters and
// getters are single atomic words and may be called from any thread.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "busdevice/ethercat/DataMapBase.h"
#include "busdevice/ethercat/NameMapDriver.h"
#include "busdevice/image/IOBoardImages.h"
#include "busdevice/sim/SimPdoVariable.h"

namespace v::busdevice {

class SimIoBoard {
public:
    static constexpr const char* kDeviceName = "ioboard";
    static constexpr int kDigitalChannels = ioboard::kDigitalChannels;
    static constexpr int kAnalogChannels = 2;
    static constexpr int kFunctionChannels = ioboard::kFunctionChannels;

    SimIoBoard(const NameMapDriver& nameMap, const DataMapBase& dataMap);

    void onCycle(const std::uint8_t* outImage, std::uint8_t* inImage, std::size_t imageBytes);

    // Bit k is digital input k + 1.
    void setDigitalInputs(std::uint16_t bits) { m_inputs.store(bits, std::memory_order_relaxed); }
    // Bit k is function digital input k + 1 (a name map without them keeps
    // the board without function inputs, and this does nothing).
    void setFunctionInputs(std::uint8_t bits) { m_functionInputs.store(bits, std::memory_order_relaxed); }
    // Bit k is function digital output k + 1, as last written by the controller.
    std::uint8_t functionOutputs() const { return m_functionOutputs.load(std::memory_order_relaxed); }
    // Channel 1 or 2, in the board's raw units; other channels are ignored.
    void setAnalogVoltageInput(int channel, std::uint16_t raw);
    // Bit k is digital output k + 1, as last written by the controller.
    std::uint16_t digitalOutputs() const { return m_outputs.load(std::memory_order_relaxed); }
    // Channel 1 or 2, in the board's raw units; other channels are ignored.
    void setAnalogCurrentInput(int channel, std::uint16_t raw);
    // The raw value the controller last wrote to channel 1 or 2; 0 for other
    // channels.
    std::uint16_t analogVoltageOutput(int channel) const;
    std::uint16_t analogCurrentOutput(int channel) const;
    bool complete() const;

private:
    std::array<SimPdoVariable, kDigitalChannels> m_digitalIn{};
    std::array<SimPdoVariable, kDigitalChannels> m_digitalOut{};
    std::array<SimPdoVariable, kAnalogChannels> m_analogIn{};
    SimPdoVariable m_errorCode;
    std::array<SimPdoVariable, kFunctionChannels> m_functionIn{};
    std::array<SimPdoVariable, kFunctionChannels> m_functionOut{};
    std::atomic<std::uint8_t> m_functionInputs{0};
    std::atomic<std::uint8_t> m_functionOutputs{0};

    std::atomic<std::uint16_t> m_inputs{0};
    std::atomic<std::uint16_t> m_outputs{0};
    std::array<std::atomic<std::uint16_t>, kAnalogChannels> m_analog{};
    std::array<SimPdoVariable, kAnalogChannels> m_currentIn{};
    std::array<SimPdoVariable, kAnalogChannels> m_voltageOut{};
    std::array<SimPdoVariable, kAnalogChannels> m_currentOut{};
    std::array<std::atomic<std::uint16_t>, kAnalogChannels> m_current{};
    std::array<std::atomic<std::uint16_t>, kAnalogChannels> m_voltageWritten{};
    std::array<std::atomic<std::uint16_t>, kAnalogChannels> m_currentWritten{};
};

}  // namespace v::busdevice
