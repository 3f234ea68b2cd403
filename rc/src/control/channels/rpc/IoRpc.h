#pragma once
// The I/O setters and register writers of the RPC service: each decodes its
// 1-based i16 channel number into the shared I/O operation's index, calls the
// operation and submits what it built through the common task call; a
// refusal answers 8 with the "Task refused" record naming the operation.
// The encoder count getter is here too (the I/O and register getters are
// the handler's own).
//
// Stateless: the handler holds one and every connection thread calls it at
// once. The register writers take no lock and allocate nothing; the setters
// allocate their task.
#include <cstdint>

namespace rc::rpc {

class IoRpc {
public:
    int32_t setStandardDigitalOut(int16_t num, bool value, bool block) const;
    int32_t setToolDigitalOut(int16_t num, bool value, bool block) const;
    int32_t setStandardAnalogVoltageOut(int16_t num, double value, bool block) const;
    int32_t setStandardAnalogCurrentOut(int16_t num, double value, bool block) const;
    // Controller types 1 and 2 only; the mode code unchecked.
    int32_t setAnalogOutputMode(int16_t num, int32_t mode, bool block) const;
    // Always waits: the client learns at once whether the board took the mode.
    int32_t setDigitalOutputMode(int16_t num, int16_t type, int32_t freq, int32_t duty_cycle) const;
    // 4 when stored, 8 (nothing stored) for a number outside the bank.
    int32_t writeBoolReg(int16_t num, bool value) const;
    int32_t writeWordReg(int16_t num, int32_t value) const;
    int32_t writeFloatReg(int16_t num, double value) const;
    // The encoder interface's count, from the arm cycle's own record.
    int64_t encoderCount() const;
};

}  // namespace rc::rpc
