#pragma once
// The process-data accessors every I/O-board generation shares: digital,
// function and internal I/O, the current inputs, the RS485, CAN and RS232
// frames, the encoder count and the error id, over the control's input
// mirror and its output record. What differs between generations (voltage
// scaling, analog outputs, the exchange with the board, the mailbox objects)
// stays in the generation's control; the mailbox settings they keep alike
// are IOControlMailbox's.
//
// Out: the generation's output record. kErrorBase: the block of error ids of
// the generation, to which the board's error code is added.
//
// Ownership: the derived control owns its input mirror; this part keeps a
// pointer to it (set once at construction) and owns the output record.
// Threading: as IOControl; every accessor is a plain copy for the 4 ms cycle
// and allocates nothing.
#include <algorithm>
#include <cstdint>

#include "busdevice/control/io/BoardMailbox.h"
#include "busdevice/control/io/IOControlMailbox.h"

namespace v::busdevice {

template <class Out, std::uint32_t kErrorBase>
class IOControlImages : public IOControlMailbox {
public:
    void getDigitalInputs(bool* in) override { copyOut(m_in->digital_inputs, in); }
    void getAnalogCurrentInputs(double* v) override {
        for (int i = 0; i < kAnalogSlots; ++i) v[i] = fromHundredths(m_in->analog_current_inputs[i]);
    }
    EcSlave::SerialData getRS485In() override { return m_in->rs485_input; }
    EcSlave::CanData getCANRx() override { return m_in->can_rx; }
    void getFunctionDigitalInputs(bool* in) override { copyOut(m_in->function_digital_inputs, in); }
    void getInternalDigitalInputs(bool* in) override { copyOut(m_in->internal_digital_inputs, in); }
    EcSlave::SerialData getRS232In() override { return m_in->rs232_input; }
    int getIncAbCnt() override { return m_in->inc_ab_cnt; }
    int getErrId() override {
        const std::uint16_t code = m_in->error_code;
        return code == 0 ? 0 : static_cast<int>(kErrorBase + code);
    }
    void getErrMsg(char*, char*) override {}

    void setDigitalOutputs(bool* out) override { copyIn(out, pdo_out.digital_outputs); }
    void getDigitalOutputsWriteValue(bool* out) override { copyOut(pdo_out.digital_outputs, out); }
    void setRS485Out(EcSlave::SerialData& frame) override { storeFrame(frame, pdo_out.rs485_output); }
    EcSlave::SerialData getRS485OutWrite() override { return pdo_out.rs485_output; }
    void setCANTx(EcSlave::CanData& frame) override { storeFrame(frame, pdo_out.can_tx); }
    EcSlave::CanData getCANTxWrite() override { return pdo_out.can_tx; }
    void setFunctionDigitalOutputs(bool* out) override { copyIn(out, pdo_out.function_digital_outputs); }
    void getFunctionDigitalOutputsWriteValue(bool* out) override { copyOut(pdo_out.function_digital_outputs, out); }
    void setInternalDigitalOutputs(bool* out) override { copyIn(out, pdo_out.internal_digital_outputs); }
    void getInternalDigitalOutputsWriteValue(bool* out) override { copyOut(pdo_out.internal_digital_outputs, out); }
    void setRS232Out(EcSlave::SerialData& frame) override { storeFrame(frame, pdo_out.rs232_output); }
    EcSlave::SerialData getRS232OutWrite() override { return pdo_out.rs232_output; }

    // Outputs to be sent by outputSend.
    Out pdo_out{};

protected:
    IOControlImages(EcSlave* slave, const PdoInputs& in, const SettingObjects& objects)
        : IOControlMailbox(slave, objects), m_in(&in) {}

    // The derived control's input mirror.
    const PdoInputs& mirror() const { return *m_in; }

    // Frames taken from the wire: lengths beyond the data bytes are cut to
    // them, so that no reader copies past a frame.
    template <class Inputs>
    static void boundFrames(Inputs& in) {
        BoardMailbox::boundLength(in.rs485_input);
        BoardMailbox::boundLength(in.can_rx);
        BoardMailbox::boundLength(in.rs232_input);
    }

private:
    template <std::size_t N>
    static void copyOut(const bool (&from)[N], bool* to) {
        std::copy(from, from + N, to);
    }
    template <std::size_t N>
    static void copyIn(const bool* from, bool (&to)[N]) {
        std::copy(from, from + N, to);
    }
    // Stored whole, the length bounded as on the way in.
    template <class Frame>
    static void storeFrame(const Frame& frame, Frame& to) {
        to = frame;
        BoardMailbox::boundLength(to);
    }

    const PdoInputs* m_in;
};

}  // namespace v::busdevice
