/*
 * Binds a drive's process-data variables by name and moves their values between the bus image and
 * two stored records. pdoConfig binds the handles and then notes which of them have a plain byte
 * entry. The cyclic methods copy those bytes directly and leave the other variables to their
 * handles. The shortcut depends on the driver still having the data map it had at binding.
 */
#include "busdevice/image/Axis402.h"

#include <cstring>

namespace v::busdevice {

namespace {

// A variable with a plain entry whose buffer is bound is its bytes in the
// image; any other goes through its handle, which reports what is wrong.
template <class H, class T>
void readInput(const H& handle, const DataMapBase::DataInfo* plain, T& value) {
    if (plain != nullptr && plain->buffer != nullptr) {
        // The bit offset becomes a byte offset, 48 giving byte 6, and a remainder would be
        // dropped, so a plain entry has to start on a byte boundary. memcpy also copes with a
        // 32-bit value at such an unaligned address.
        std::memcpy(&value, plain->buffer + plain->bitOffset / 8, sizeof value);
    } else {
        handle(value);
    }
}

template <class H, class T>
void writeOutput(const H& handle, const DataMapBase::DataInfo* plain, T value) {
    if (plain != nullptr && plain->buffer != nullptr) {
        // The width comes from the record field, so its type has to match the handle's.
        std::memcpy(plain->buffer + plain->bitOffset / 8, &value, sizeof value);
    } else {
        handle = value;
    }
}

}  // namespace

Axis402::Axis402(NameMapDriver::DeviceType const& type, std::string name, std::uint16_t incrementalAddr)
    : EcSlave(type, std::move(name), incrementalAddr) {}

Axis402::~Axis402() = default;

// The qualified call matters: Axis::pdoConfig and AxisSafe::pdoConfig call Axis402::init, and a
// virtual call here would lead back to them without end.
void Axis402::init() { Axis402::pdoConfig(); }

void Axis402::pdoConfig() {
    // Each index must pick the suffix of its own handle: 4 is ".targetTorq", so a drive "axis1"
    // looks up "axis1.targetTorq".
    bind(m_targetPos, kSuffixes[0]);
    bind(m_actualPos, kSuffixes[1]);
    bind(m_targetVel, kSuffixes[2]);
    bind(m_actualVel, kSuffixes[3]);
    bind(m_targetTorq, kSuffixes[4]);
    bind(m_actualTorq, kSuffixes[5]);
    bind(m_targetMode, kSuffixes[6]);
    bind(m_actualMode, kSuffixes[7]);
    bind(m_controlWord, kSuffixes[8]);
    bind(m_statusWord, kSuffixes[9]);
    bind(m_digitalInputs, kSuffixes[10]);
    bind(m_digitalOutputs, kSuffixes[11]);
    bind(m_errorcode, kSuffixes[12]);
    bind(m_auxiliaryPos, kSuffixes[13]);
    bind(m_auxiliaryVel, kSuffixes[14]);
    bind(m_auxiliaryTorq, kSuffixes[15]);
    // Has to come last, since the entries are taken from the handles bound above.
    takePlainEntries();
}

void Axis402::takePlainEntries() {
    // Record order, not binding order: actualTorq is bound with suffix 5 but sits at position 2,
    // where getPdoInputs expects it.
    m_plainInputs = {m_actualPos.plainEntry(),    m_actualVel.plainEntry(),     m_actualTorq.plainEntry(),
                     m_auxiliaryPos.plainEntry(), m_auxiliaryVel.plainEntry(),  m_auxiliaryTorq.plainEntry(),
                     m_actualMode.plainEntry(),   m_statusWord.plainEntry(),    m_digitalInputs.plainEntry(),
                     m_errorcode.plainEntry()};
    m_plainOutputs = {m_targetPos.plainEntry(),  m_targetVel.plainEntry(),   m_targetTorq.plainEntry(),
                      m_targetMode.plainEntry(), m_controlWord.plainEntry(), m_digitalOutputs.plainEntry()};
    // Every handle was bound just now with the slave's driver.
    m_plainDriver = m_driver;
    // Without a driver the map stays null, which keeps the cyclic methods from dereferencing
    // m_plainDriver.
    m_plainMap = m_driver ? m_driver->dataMap() : nullptr;
}

Axis402::pdoInputs Axis402::getPdoInputs() {
    if (!m_bound) return m_inputs;
    static constexpr std::array<const DataMapBase::DataInfo*, 10> kNone{};
    // With another map the stored entry pointers no longer apply, so the null array sends every
    // input through its handle.
    const auto& plain = m_plainMap != nullptr && m_plainDriver->dataMap() == m_plainMap ? m_plainInputs : kNone;
    readInput(m_actualPos, plain[0], m_inputs.actualPos);
    readInput(m_actualVel, plain[1], m_inputs.actualVel);
    readInput(m_actualTorq, plain[2], m_inputs.actualTorq);
    readInput(m_auxiliaryPos, plain[3], m_inputs.auxiliaryPos);
    readInput(m_auxiliaryVel, plain[4], m_inputs.auxiliaryVel);
    readInput(m_auxiliaryTorq, plain[5], m_inputs.auxiliaryTorq);
    readInput(m_actualMode, plain[6], m_inputs.actualMode);
    readInput(m_statusWord, plain[7], m_inputs.statusWord);
    readInput(m_digitalInputs, plain[8], m_inputs.digitalInputs);
    readInput(m_errorcode, plain[9], m_inputs.errorcode);
    return m_inputs;
}

void Axis402::setPdoOutputs(const pdoOutputs& out) {
    // Stored before the check, so an unbound drive still remembers its last set-points.
    m_outputs = out;
    if (!m_bound) return;
    writeOutputs();
}

// Writes from m_outputs, so the caller stores the record and checks m_bound first, as Axis and
// AxisSafe do too.
void Axis402::writeOutputs() {
    static constexpr std::array<const DataMapBase::DataInfo*, 6> kNone{};
    const auto& plain = m_plainMap != nullptr && m_plainDriver->dataMap() == m_plainMap ? m_plainOutputs : kNone;
    writeOutput(m_targetPos, plain[0], m_outputs.targetPos);
    writeOutput(m_targetVel, plain[1], m_outputs.targetVel);
    writeOutput(m_targetTorq, plain[2], m_outputs.targetTorq);
    writeOutput(m_targetMode, plain[3], m_outputs.targetMode);
    writeOutput(m_controlWord, plain[4], m_outputs.controlWord);
    writeOutput(m_digitalOutputs, plain[5], m_outputs.digitalOutputs);
}

const std::string& Axis402::variableName(std::size_t bindingIndex) const {
    // Static because the method returns a reference; it serves indexes from 16 up.
    static const std::string kNone;
    switch (bindingIndex) {
        case 0: return m_targetPos.name;
        case 1: return m_actualPos.name;
        case 2: return m_targetVel.name;
        case 3: return m_actualVel.name;
        case 4: return m_targetTorq.name;
        case 5: return m_actualTorq.name;
        case 6: return m_targetMode.name;
        case 7: return m_actualMode.name;
        case 8: return m_controlWord.name;
        case 9: return m_statusWord.name;
        case 10: return m_digitalInputs.name;
        case 11: return m_digitalOutputs.name;
        case 12: return m_errorcode.name;
        case 13: return m_auxiliaryPos.name;
        case 14: return m_auxiliaryVel.name;
        case 15: return m_auxiliaryTorq.name;
        default: return kNone;
    }
}

}  // namespace v::busdevice
