#pragma once
// Safety board, older generation (device type 1): names and binds the
// board's 13 input and 4 output variables (SafetyBoardVariables) and holds
// one record of each. The safety control reads and writes them every cycle.
//
// Ownership: the board owns its variables and records; the master's slave
// list owns the board; the safety control holds a non-owning pointer.
// Threading: bound once on the topology thread, then used only by the safety
// control on the real-time cycle thread; no locks.
#include <string>

#include "busdevice/ethercat/EcSlave.h"
#include "busdevice/image/SafetyBoardVariables.h"

namespace v::busdevice {

class SafetyBoard : public EcSlave, public SafetyBoardVariables {
public:
    SafetyBoard(const unsigned short& incrementalAddress, const std::string& name);
    ~SafetyBoard() override;
    // Call after setBusDriver.
    void pdoConfig() override;

    pdoInputs inputs;
    pdoOutputs outputs;
};

}  // namespace v::busdevice
