#pragma once
// Safety board, five-in-one generation (device type 7): the variables of the
// older board (SafetyBoardVariables) plus the input
// ".safetyHomePositionSignal". A class of its own, not a SafetyBoard: the
// controls tell the generations apart by class.
// Ownership and threading as SafetyBoard.
#include <cstdint>
#include <string>

#include "busdevice/ethercat/EcSlave.h"
#include "busdevice/image/SafetyBoardVariables.h"

namespace v::busdevice {

class SafetyBoard5in1 : public EcSlave, public SafetyBoardVariables {
public:
    struct pdoInputs : SafetyBoardVariables::pdoInputs {
        std::uint8_t safetyHomePositionSignal = 0;
    };

    SafetyBoard5in1(const unsigned short& incrementalAddress, const std::string& name);
    ~SafetyBoard5in1() override;
    // Call after setBusDriver.
    void pdoConfig() override;

    In<std::uint8_t> safetyHomePositionSignal;

    pdoInputs inputs;
    pdoOutputs outputs;
};

}  // namespace v::busdevice
