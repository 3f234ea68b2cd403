/*
 * Exchanges values between the process images and atomic words once per bus cycle, and moves a
 * simulated belt. Setters leave values that onCycle copies into the input image, and onCycle
 * stores what it reads from the output image for the getters. Belt objects take their own route:
 * placeBeltObjects stages a set under a sequence count, sensedObjects copies it to bus-thread
 * members and tests it against the travel, and countBelt advances that travel at the end of the
 * cycle.
 */
#include "busdevice/sim/SimIoBoard.h"

#include <cmath>
#include <string>

namespace v::busdevice {

namespace {
using Dir = SimPdoVariable::Direction;
}  // namespace

SimIoBoard::SimIoBoard(const NameMapDriver& nameMap, const DataMapBase& dataMap, double cycleTime)
    : m_cycleTime(cycleTime) {
    const auto resolve = [&](const std::string& suffix, Dir dir) {
        return SimPdoVariable::resolve(nameMap, dataMap, kDeviceName, suffix, dir);
    };
    for (int k = 0; k < kDigitalChannels; ++k) {
        // Names count from 1 and array slots from 0: slot 0 resolves ".digital_inputs_1".
        const std::string n = std::to_string(k + 1);
        m_digitalIn[k] = resolve(".digital_inputs_" + n, Dir::kToController);
        m_digitalOut[k] = resolve(".digital_outputs_" + n, Dir::kFromController);
    }
    for (int k = 0; k < kAnalogChannels; ++k) {
        const std::string n = std::to_string(k + 1);
        m_analogIn[k] = resolve(".analog_voltage_inputs_" + n, Dir::kToController);
        m_currentIn[k] = resolve(".analog_current_inputs_" + n, Dir::kToController);
        m_voltageOut[k] = resolve(".analog_voltage_outputs_" + n, Dir::kFromController);
        m_currentOut[k] = resolve(".analog_current_outputs_" + n, Dir::kFromController);
    }
    m_errorCode = resolve(".error_code", Dir::kToController);
    m_encoder = resolve(".inc_ab_cnt", Dir::kToController);
    for (int k = 0; k < kFunctionChannels; ++k) {
        const std::string n = std::to_string(k + 1);
        m_functionIn[k] = resolve(".function_digital_inputs_" + n, Dir::kToController);
        m_functionOut[k] = resolve(".function_digital_outputs_" + n, Dir::kFromController);
    }
}

void SimIoBoard::setAnalogCurrentInput(int channel, std::uint16_t raw) {
    if (channel < 1 || channel > kAnalogChannels) return;
    m_current[static_cast<std::size_t>(channel - 1)].store(raw, std::memory_order_relaxed);
}

std::uint16_t SimIoBoard::analogVoltageOutput(int channel) const {
    if (channel < 1 || channel > kAnalogChannels) return 0;
    return m_voltageWritten[static_cast<std::size_t>(channel - 1)].load(std::memory_order_relaxed);
}

std::uint16_t SimIoBoard::analogCurrentOutput(int channel) const {
    if (channel < 1 || channel > kAnalogChannels) return 0;
    return m_currentWritten[static_cast<std::size_t>(channel - 1)].load(std::memory_order_relaxed);
}

void SimIoBoard::setAnalogVoltageInput(int channel, std::uint16_t raw) {
    if (channel < 1 || channel > kAnalogChannels) return;
    m_analog[static_cast<std::size_t>(channel - 1)].store(raw, std::memory_order_relaxed);
}

void SimIoBoard::setBelt(double speed, double travelPerCount) {
    m_beltSpeed.store(speed, std::memory_order_relaxed);
    // The count is derived from the total travel, not accumulated, so a new value rescales it at
    // the next cycle: 100 mm of travel is 200 counts at 0.5 mm and 400 at 0.25 mm.
    m_travelPerCount.store(travelPerCount, std::memory_order_relaxed);
}

bool SimIoBoard::placeBeltObjects(int input, const BeltObject* objects, std::size_t count) {
    // Checked before the revision is touched, so a refused call leaves the placed set as it was. A
    // count of 0 is accepted and takes all objects off the belt without reading the pointer.
    if (count > kMaxBeltObjects || input < 0 || input >= kDigitalChannels) return false;
    // A sequence count: odd while the set is written, so the bus thread
    // never takes half of it. Placing is a test's or a front end's act, one
    // thread at a time.
    const std::uint32_t rev = m_revision.load(std::memory_order_relaxed);
    m_revision.store(rev + 1, std::memory_order_relaxed);
    // Pairs with the acquire fence in sensedObjects: a reader that picked up a value staged below
    // also finds the revision changed when it reads it again.
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t k = 0; k < count; ++k) {
        m_staged[2 * k].store(objects[k].leadingEdge, std::memory_order_relaxed);
        m_staged[2 * k + 1].store(objects[k].length, std::memory_order_relaxed);
    }
    m_stagedCount.store(static_cast<std::uint32_t>(count), std::memory_order_relaxed);
    m_stagedInput.store(input, std::memory_order_relaxed);
    m_revision.store(rev + 2, std::memory_order_release);
    return true;
}

std::uint16_t SimIoBoard::sensedObjects() {
    const std::uint32_t rev = m_revision.load(std::memory_order_acquire);
    // While the revision is odd the bus thread keeps its earlier set and looks again next cycle
    // instead of waiting. Both revisions start at 0, so nothing is copied before the first
    // placing.
    if (rev != m_takenRevision && (rev & 1u) == 0) {
        std::array<BeltObject, kMaxBeltObjects> copy{};
        const std::size_t count = m_stagedCount.load(std::memory_order_relaxed);
        for (std::size_t k = 0; k < count && k < kMaxBeltObjects; ++k)
            copy[k] = {m_staged[2 * k].load(std::memory_order_relaxed), m_staged[2 * k + 1].load(std::memory_order_relaxed)};
        const int input = m_stagedInput.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        // If the revision moved during the copy, the copy may mix two sets and is dropped;
        // m_takenRevision stays behind, so a later cycle retries.
        if (m_revision.load(std::memory_order_relaxed) == rev) {
            m_objects = copy;
            m_objectCount = count;
            m_objectInput = input;
            m_takenRevision = rev;
        }
    }
    for (std::size_t k = 0; k < m_objectCount; ++k) {
        const BeltObject& o = m_objects[k];
        // The span is half open: edge 100 and length 20 read on from travel 100 up to but not
        // including 120. The first hit is enough, since all objects share one input.
        if (m_beltTravel >= o.leadingEdge && m_beltTravel < o.leadingEdge + o.length)
            return static_cast<std::uint16_t>(1u << m_objectInput);
    }
    return 0;
}

void SimIoBoard::countBelt(std::uint8_t* inImage, std::size_t imageBytes) {
    m_beltTravel += m_beltSpeed.load(std::memory_order_relaxed) * m_cycleTime;
    m_beltTravelOut.store(m_beltTravel, std::memory_order_relaxed);
    const double perCount = m_travelPerCount.load(std::memory_order_relaxed);
    // Travel goes on while the count holds, so once a travel per count is set the count jumps to
    // cover all travel since construction.
    if (perCount > 0.0) {
        // The board's counter is 32 bits wide and wraps.
        const auto whole = static_cast<std::int64_t>(std::floor(m_beltTravel / perCount));
        // floor rounds down below zero too, so a travel of -0.3 mm at 1 mm per count gives -1. A
        // count of 2147483648 goes out as -2147483648.
        m_count.store(static_cast<std::int32_t>(static_cast<std::uint32_t>(whole)), std::memory_order_relaxed);
    }
    m_encoder.set(inImage, imageBytes, m_count.load(std::memory_order_relaxed));
}

// Requires the digital channels, the analog voltage inputs and the error code; the other variables
// do not affect the result, and hasEncoder() reports on the encoder.
bool SimIoBoard::complete() const {
    for (int k = 0; k < kDigitalChannels; ++k)
        if (!m_digitalIn[k].resolved() || !m_digitalOut[k].resolved()) return false;
    for (const SimPdoVariable& v : m_analogIn)
        if (!v.resolved()) return false;
    return m_errorCode.resolved();
}

void SimIoBoard::onCycle(const std::uint8_t* outImage, std::uint8_t* inImage, std::size_t imageBytes) {
    // sensedObjects runs before countBelt, so the sensor bit reflects the travel the previous
    // cycle ended with, while the encoder count in this image already includes this cycle's step.
    const std::uint16_t inputs = static_cast<std::uint16_t>(m_inputs.load(std::memory_order_relaxed) | sensedObjects());
    std::uint16_t outputs = 0;
    for (int k = 0; k < kDigitalChannels; ++k) {
        const auto mask = static_cast<std::uint16_t>(1u << k);
        m_digitalIn[k].set(inImage, imageBytes, static_cast<std::uint8_t>((inputs & mask) != 0 ? 1 : 0));
        if (m_digitalOut[k].get<std::uint8_t>(outImage, imageBytes) != 0) outputs |= mask;
    }
    m_errorCode.set(inImage, imageBytes, std::uint16_t{0});
    for (std::size_t k = 0; k < static_cast<std::size_t>(kAnalogChannels); ++k) {
        m_analogIn[k].set(inImage, imageBytes, m_analog[k].load(std::memory_order_relaxed));
        m_currentIn[k].set(inImage, imageBytes, m_current[k].load(std::memory_order_relaxed));
        m_voltageWritten[k].store(m_voltageOut[k].get<std::uint16_t>(outImage, imageBytes), std::memory_order_relaxed);
        m_currentWritten[k].store(m_currentOut[k].get<std::uint16_t>(outImage, imageBytes), std::memory_order_relaxed);
    }
    m_outputs.store(outputs, std::memory_order_relaxed);
    const std::uint8_t functionIn = m_functionInputs.load(std::memory_order_relaxed);
    std::uint8_t functionOut = 0;
    for (int k = 0; k < kFunctionChannels; ++k) {
        const auto mask = static_cast<std::uint8_t>(1u << k);
        // Function channels are optional, so unresolved ones are skipped and their output bits
        // stay 0.
        if (m_functionIn[k].resolved())
            m_functionIn[k].set(inImage, imageBytes, static_cast<std::uint8_t>((functionIn & mask) != 0 ? 1 : 0));
        if (m_functionOut[k].resolved() && m_functionOut[k].get<std::uint8_t>(outImage, imageBytes) != 0)
            functionOut = static_cast<std::uint8_t>(functionOut | mask);
    }
    m_functionOutputs.store(functionOut, std::memory_order_relaxed);
    countBelt(inImage, imageBytes);
}

}  // namespace v::busdevice
