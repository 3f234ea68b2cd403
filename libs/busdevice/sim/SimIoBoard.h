#pragma once
// A simulated I/O board of the control box ("ioboard"): its 16 digital
// inputs and two analog voltage and two analog current inputs are what the
// test (or the simulation front end) sets, its digital and analog outputs are
// what the I/O control wrote, and it reports no error. The serial and CAN
// channels stay silent.
//
// The incremental A/B encoder input counts a simulated belt: the belt's
// speed (mm/s, signed) and its travel per count (mm) are simulation
// settings; every bus cycle the belt moves by speed times the cycle time
// and the counter reports the whole counts travelled since the board was
// built (floor of travel / travel per count, wrapping as the board's 32-bit
// counter does). A belt at rest, or no travel per count set, holds the count.
// Objects placed on the belt pass an object sensor on one digital input:
// the input is on while the belt's travel lies within an object's span, so
// a sensor edge falls on the cycle its travel says, however late the thread
// that placed the objects runs.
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
#include "common/CyclePeriods.h"

namespace v::busdevice {

class SimIoBoard {
public:
    static constexpr const char* kDeviceName = "ioboard";
    static constexpr int kDigitalChannels = ioboard::kDigitalChannels;
    static constexpr int kAnalogChannels = 2;
    static constexpr int kFunctionChannels = ioboard::kFunctionChannels;

    // cycleTime: seconds between two bus cycles.
    SimIoBoard(const NameMapDriver& nameMap, const DataMapBase& dataMap, double cycleTime = v::common::kArmCycle);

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

    // The belt the encoder counts: speed in mm/s (negative runs it
    // backwards), travel per encoder count in mm (0 or less: no counting).
    void setBelt(double speed, double travelPerCount);
    // The belt's travel (mm) and the encoder count of the last cycle.
    double beltTravel() const { return m_beltTravelOut.load(std::memory_order_relaxed); }
    std::int32_t encoderCount() const { return m_count.load(std::memory_order_relaxed); }
    // True when the name map carries the encoder counter.
    bool hasEncoder() const { return m_encoder.resolved(); }

    // An object on the belt: the sensor sees it from belt travel
    // leadingEdge (mm, the board's beltTravel scale) for length mm.
    struct BeltObject {
        double leadingEdge = 0.0;
        double length = 0.0;
    };
    static constexpr std::size_t kMaxBeltObjects = 8;
    // Puts these objects on the belt in place of those before, seen by digital
    // input `input` + 1 (which then reads the sensor ORed with what
    // setDigitalInputs set). False, and nothing changes, for more than
    // kMaxBeltObjects or an input outside the board. Any thread; the objects
    // are taken whole at the next cycle.
    bool placeBeltObjects(int input, const BeltObject* objects, std::size_t count);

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

    // Counts the belt's travel; bus thread.
    void countBelt(std::uint8_t* inImage, std::size_t imageBytes);
    // The sensor bit of the placed objects at the belt's travel; bus thread.
    std::uint16_t sensedObjects();

    double m_cycleTime;
    SimPdoVariable m_encoder;
    std::atomic<double> m_beltSpeed{0.0};
    std::atomic<double> m_travelPerCount{0.0};
    double m_beltTravel = 0.0;  // bus thread only
    std::atomic<double> m_beltTravelOut{0.0};
    std::atomic<std::int32_t> m_count{0};

    // The placed objects: the placing thread fills the staged set and moves
    // the revision on under the mutex-free handshake below; the bus thread
    // copies the staged set whole when the revision moved and it is not
    // being written (odd revision).
    std::array<std::atomic<double>, 2 * kMaxBeltObjects> m_staged{};
    std::atomic<std::uint32_t> m_stagedCount{0};
    std::atomic<int> m_stagedInput{0};
    std::atomic<std::uint32_t> m_revision{0};
    std::array<BeltObject, kMaxBeltObjects> m_objects{};  // bus thread only
    std::size_t m_objectCount = 0;                          // bus thread only
    int m_objectInput = 0;                                  // bus thread only
    std::uint32_t m_takenRevision = 0;                      // bus thread only
};

}  // namespace v::busdevice
