#pragma once
// The combined I/O and safety board of the reduce controller (device type
// 10): the five-in-one board's I/O variables (IOBoard5in1Variables) plus the dual-channel safety
// signals (15 inputs; the power command and four safety outputs). The I/O
// control and the safety control share one board: each takes its own copy
// of the input record through getPdoInputs, which reads all 82 inputs in one
// pass, and each fills its part of the output record and sends that part.
// Values pass raw.
//
// Ownership: the board owns its variables and records; the master's slave
// list owns the board; both controls hold non-owning pointers.
// Threading: bound on the topology thread; getPdoInputs and the two sends run
// on the real-time cycle thread that runs the bus device controls and
// allocate nothing. No lock: the stored records must not be touched from
// another thread while a cycle runs. A variable without a driver throws
// "BusDataDriver address is NULL:" and its name; the fields read or sent
// before it keep their new values.
#include <cstdint>
#include <string>

#include "busdevice/ethercat/EcSlave.h"
#include "busdevice/image/IOBoard5in1Variables.h"
#include "busdevice/image/IOBoardImages.h"
#include "busdevice/image/ProcessDataGroups.h"

namespace v::busdevice {

class ReduceBoard : public EcSlave, public IOBoard5in1Variables {
public:
    // The I/O inputs (function and internal inputs and the RS232 frame are
    // never filled), then the safety inputs. The four configurable-output
    // flags are never read from the bus: the safety control overwrites them
    // in its copy with the outputs it commands.
    struct pdoInputs : IOBoardInputImage {
        bool safetyEStopUser1 = false;  // external emergency stop, both channels
        bool safetyEStopUser2 = false;
        bool safetyEStopTeach1 = false;  // teach-pendant emergency stop, both channels
        bool safetyEStopTeach2 = false;
        bool safetyConfigIO1_1 = false;
        bool safetyConfigIO1_2 = false;
        bool safetyConfigIO2_1 = false;
        bool safetyConfigIO2_2 = false;
        bool safetyConfigOutput1_1 = false;
        bool safetyConfigOutput1_2 = false;
        bool safetyConfigOutput2_1 = false;
        bool safetyConfigOutput2_2 = false;
        bool safetyProtect1 = false;
        bool safetyProtect2 = false;
        bool safetyMode1 = false;
        bool safetyMode2 = false;
        bool safetyEnable1 = false;
        bool safetyEnable2 = false;
        bool safetyPowerFeedback = false;  // arm powered
    };
    // The name the controls use for the same record.
    using PdoInputs = pdoInputs;

    // Power commands of safetyPowerControl.
    enum PowerCommand : std::uint16_t { kPowerNoRequest = 0, kPowerOn = 1, kPowerOff = 2 };

    // The I/O outputs (the I/O control fills and sends them), then the safety
    // outputs (the safety control's).
    struct pdoOutputs : IOBoard5in1OutputImage {
        std::uint16_t safetyPowerControl = kPowerNoRequest;
        bool safetyOutput1_1 = false;
        bool safetyOutput1_2 = false;
        bool safetyOutput2_1 = false;
        bool safetyOutput2_2 = false;
    };

    ReduceBoard(const unsigned short& incrementalAddress, const std::string& name);
    ~ReduceBoard() override;
    // Binds every variable, inputs first. Call after setBusDriver.
    void pdoConfig() override;

    // Unbound (no hardware, or global simulation): the stored record,
    // untouched. Bound: every input read into the stored record in binding
    // order, then a copy of it.
    pdoInputs getPdoInputs();
    // The I/O output variables from the stored output record, in binding
    // order. Like the safety send below, it sends whatever the board's
    // binding: the controls decide when a bound board is to be written.
    void sendIoOutputs() const { writeIoOutputs(outputs); }
    // The power command, then the four safety outputs, each from its own
    // field of the stored output record.
    void sendSafetyOutputs() const;

    // f(handle, suffix, index) for every variable in binding order; index
    // counts from 1, pdo::kSingle for a variable without a number.
    template <class F>
    void forEachVariable(F&& f) {
        forEachIoInput(f);
        f(safetyEStopUser1, ".safetyEStopUser1", pdo::kSingle);
        f(safetyEStopUser2, ".safetyEStopUser2", pdo::kSingle);
        f(safetyEStopTeach1, ".safetyEStopTeach1", pdo::kSingle);
        f(safetyEStopTeach2, ".safetyEStopTeach2", pdo::kSingle);
        f(safetyConfigIO1_1, ".safetyConfigIO1_1", pdo::kSingle);
        f(safetyConfigIO1_2, ".safetyConfigIO1_2", pdo::kSingle);
        f(safetyConfigIO2_1, ".safetyConfigIO2_1", pdo::kSingle);
        f(safetyConfigIO2_2, ".safetyConfigIO2_2", pdo::kSingle);
        f(safetyProtect1, ".safetyProtect1", pdo::kSingle);
        f(safetyProtect2, ".safetyProtect2", pdo::kSingle);
        f(safetyMode1, ".safetyMode1", pdo::kSingle);
        f(safetyMode2, ".safetyMode2", pdo::kSingle);
        f(safetyEnable1, ".safetyEnable1", pdo::kSingle);
        f(safetyEnable2, ".safetyEnable2", pdo::kSingle);
        f(safetyPowerFeedback, ".safetyPowerFeedback", pdo::kSingle);
        forEachIoOutput(f);
        f(safetyPowerControl, ".safetyPowerControl", pdo::kSingle);
        f(safetyOutput1_1, ".safetyOutput1_1", pdo::kSingle);
        f(safetyOutput1_2, ".safetyOutput1_2", pdo::kSingle);
        f(safetyOutput2_1, ".safetyOutput2_1", pdo::kSingle);
        f(safetyOutput2_2, ".safetyOutput2_2", pdo::kSingle);
    }

    pdo::In<bool> safetyEStopUser1;
    pdo::In<bool> safetyEStopUser2;
    pdo::In<bool> safetyEStopTeach1;
    pdo::In<bool> safetyEStopTeach2;
    pdo::In<bool> safetyConfigIO1_1;
    pdo::In<bool> safetyConfigIO1_2;
    pdo::In<bool> safetyConfigIO2_1;
    pdo::In<bool> safetyConfigIO2_2;
    pdo::In<bool> safetyProtect1;
    pdo::In<bool> safetyProtect2;
    pdo::In<bool> safetyMode1;
    pdo::In<bool> safetyMode2;
    pdo::In<bool> safetyEnable1;
    pdo::In<bool> safetyEnable2;
    pdo::In<bool> safetyPowerFeedback;

    pdo::Out<std::uint16_t> safetyPowerControl;
    pdo::Out<bool> safetyOutput1_1;
    pdo::Out<bool> safetyOutput1_2;
    pdo::Out<bool> safetyOutput2_1;
    pdo::Out<bool> safetyOutput2_2;

    pdoInputs inputs;
    pdoOutputs outputs;
};

}  // namespace v::busdevice
