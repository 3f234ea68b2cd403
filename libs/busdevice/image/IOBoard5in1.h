#pragma once
// The control box's I/O board, five-in-one generation (device type 8): 67
// input and 65 output variables (16 digital inputs and outputs, analog
// voltage and current inputs and outputs on channels 1 and 2, RS485, CAN,
// the A/B encoder count, the error code), bound once by their composed names,
// and the two staging images the I/O control fills and sends. Not an IOBoard:
// the controls tell the generations apart by class. Names shared with the
// older board compose identically, both boards being called "ioboard". The
// variables and their walks are IOBoard5in1Variables, which the reduce board
// shares.
//
// Ownership and threading as IOBoard: bound on the topology thread, then used
// only by the I/O control on the real-time cycle thread; no locks; the moves
// allocate nothing; a variable without a driver throws "BusDataDriver address
// is NULL:" and its name.
#include <cstdint>
#include <string>

#include "busdevice/ethercat/EcSlave.h"
#include "busdevice/image/IOBoard5in1Variables.h"
#include "busdevice/image/IOBoardImages.h"

namespace v::busdevice {

class IOBoard5in1 : public EcSlave, public IOBoard5in1Variables {
public:
    static constexpr const char* kDeviceName = "ioboard";

    IOBoard5in1(const unsigned short& incrementalAddress, const std::string& name);
    ~IOBoard5in1() override;
    // Binds every variable, inputs first; a second call binds the same names
    // again. Call after setBusDriver.
    void pdoConfig() override;

    // The moves of all the board's variables, which are its I/O variables.
    // The caller decides whether the board is bound.
    void readInputs(IOBoardInputImage& into) const { readIoInputs(into); }
    void writeOutputs(const IOBoard5in1OutputImage& from) const { writeIoOutputs(from); }

    // f(handle, suffix, index) for every variable in binding order; index
    // counts from 1, pdo::kSingle for a variable without a number.
    template <class F>
    void forEachVariable(F&& f) {
        forEachIoInput(f);
        forEachIoOutput(f);
    }

    IOBoardInputImage inputs;
    IOBoard5in1OutputImage outputs;
};

}  // namespace v::busdevice
