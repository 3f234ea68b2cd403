#include "busdevice/image/ReduceBoard.h"

namespace v::busdevice {

ReduceBoard::ReduceBoard(const unsigned short& incrementalAddress, const std::string& name)
    : EcSlave(NameMapDriver::ReduceBoardType, name, incrementalAddress) {}

ReduceBoard::~ReduceBoard() = default;

void ReduceBoard::pdoConfig() { forEachVariable(pdo::Binder(m_driver, m_nameMap, m_name)); }

ReduceBoard::pdoInputs ReduceBoard::getPdoInputs() {
    if (!m_bound) return inputs;
    readIoInputs(inputs);
    safetyEStopUser1(inputs.safetyEStopUser1);
    safetyEStopUser2(inputs.safetyEStopUser2);
    safetyEStopTeach1(inputs.safetyEStopTeach1);
    safetyEStopTeach2(inputs.safetyEStopTeach2);
    safetyConfigIO1_1(inputs.safetyConfigIO1_1);
    safetyConfigIO1_2(inputs.safetyConfigIO1_2);
    safetyConfigIO2_1(inputs.safetyConfigIO2_1);
    safetyConfigIO2_2(inputs.safetyConfigIO2_2);
    safetyProtect1(inputs.safetyProtect1);
    safetyProtect2(inputs.safetyProtect2);
    safetyMode1(inputs.safetyMode1);
    safetyMode2(inputs.safetyMode2);
    safetyEnable1(inputs.safetyEnable1);
    safetyEnable2(inputs.safetyEnable2);
    safetyPowerFeedback(inputs.safetyPowerFeedback);
    return inputs;
}

void ReduceBoard::sendSafetyOutputs() const {
    safetyPowerControl = outputs.safetyPowerControl;
    safetyOutput1_1 = outputs.safetyOutput1_1;
    safetyOutput1_2 = outputs.safetyOutput1_2;
    safetyOutput2_1 = outputs.safetyOutput2_1;
    safetyOutput2_2 = outputs.safetyOutput2_2;
}

}  // namespace v::busdevice
