#include "busdevice/image/Axis402.h"

namespace v::busdevice {

Axis402::Axis402(NameMapDriver::DeviceType const& type, std::string name, std::uint16_t incrementalAddr)
    : EcSlave(type, std::move(name), incrementalAddr) {}

Axis402::~Axis402() = default;

void Axis402::init() { Axis402::pdoConfig(); }

void Axis402::pdoConfig() {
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
}

Axis402::pdoInputs Axis402::getPdoInputs() {
    if (!m_bound) return m_inputs;
    m_actualPos(m_inputs.actualPos);
    m_actualVel(m_inputs.actualVel);
    m_actualTorq(m_inputs.actualTorq);
    m_auxiliaryPos(m_inputs.auxiliaryPos);
    m_auxiliaryVel(m_inputs.auxiliaryVel);
    m_auxiliaryTorq(m_inputs.auxiliaryTorq);
    m_actualMode(m_inputs.actualMode);
    m_statusWord(m_inputs.statusWord);
    m_digitalInputs(m_inputs.digitalInputs);
    m_errorcode(m_inputs.errorcode);
    return m_inputs;
}

void Axis402::setPdoOutputs(const pdoOutputs& out) {
    m_outputs = out;
    if (!m_bound) return;
    writeOutputs();
}

void Axis402::writeOutputs() {
    m_targetPos = m_outputs.targetPos;
    m_targetVel = m_outputs.targetVel;
    m_targetTorq = m_outputs.targetTorq;
    m_targetMode = m_outputs.targetMode;
    m_controlWord = m_outputs.controlWord;
    m_digitalOutputs = m_outputs.digitalOutputs;
}

const std::string& Axis402::variableName(std::size_t bindingIndex) const {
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
