#pragma once
// Stand-ins for the servo drive behind an axis control: a drive object whose
// process data the test writes and reads directly, and a CiA 402 drive model
// that answers control words the way the profile prescribes, one cycle at a
// time. Both stand where the real drive would be; nothing here runs in the
// controller.
#include <cstdint>
#include <string>

#include "busdevice/control/NCAxis.h"
#include "busdevice/image/Axis402.h"

namespace brix::test {

using v::busdevice::Axis402;
using v::busdevice::NameMapDriver;

// The motor of the tests' axes: 2 A rated, 4 A at most, 0.5 N m/A.
inline v::busdevice::NCAxis::MotorParam testMotor() {
    v::busdevice::NCAxis::MotorParam m;
    m.ratedCurrent = 2.0;
    m.maxCurrent = 4.0;
    m.kt = 0.5;
    return m;
}

// A drive bound to "hardware" whose inputs are what the test puts in `in`
// and whose last outputs land in `out`.
template <class Base>
class ScriptedDrive : public Base {
public:
    explicit ScriptedDrive(NameMapDriver::DeviceType type = NameMapDriver::AxisType, std::string name = "axis1",
                           bool bound = true)
        : Base(type, std::move(name), 0) {
        this->setDeviceBinding(bound);
    }

    Axis402::pdoInputs getPdoInputs() override { return in; }
    void setPdoOutputs(const Axis402::pdoOutputs& o) override {
        out = o;
        ++writes;
    }

    Axis402::pdoInputs in{};
    Axis402::pdoOutputs out{};
    int writes = 0;
};

// Status words the model reports per CiA 402 state (bit 4: voltage enabled,
// bit 9: remote).
inline constexpr std::uint16_t kModelStatusWords[8] = {0x0000, 0x0250, 0x0231, 0x0233,
                                                       0x0237, 0x0217, 0x021F, 0x0218};

// The device side of the CiA 402 state machine. tick() takes the last
// control word, moves one state, and in operation enabled follows the
// cyclic set-points of the mode in force.
class Cia402Model {
public:
    Cia402Model(Axis402::pdoInputs& in, const Axis402::pdoOutputs& out, double cycleTime)
        : m_in(in), m_out(out), m_dt(cycleTime) {
        report();
    }

    // The drive detects the fault on its next cycle.
    void injectFault(std::uint32_t code) { m_pendingFault = code; }

    int state() const { return m_state; }

    void tick() {
        const std::uint16_t cw = m_out.controlWord;
        const bool resetBit = (cw & 0x80) != 0;
        const bool resetEdge = resetBit && !m_lastResetBit;
        m_lastResetBit = resetBit;
        const bool disableVoltage = (cw & 0x82) == 0x00;
        const bool quickStop = (cw & 0x86) == 0x02;
        const bool shutdown = (cw & 0x87) == 0x06;
        const bool switchOn = (cw & 0x8F) == 0x07;
        const bool enableOp = (cw & 0x8F) == 0x0F;
        if (m_pendingFault != 0) {
            m_fault = m_pendingFault;
            m_pendingFault = 0;
            m_state = 6;
            report();
            return;
        }
        switch (m_state) {
            case 0: m_state = 1; break;  // self-test passed
            case 1:
                if (shutdown) m_state = 2;
                break;
            case 2:
                if (disableVoltage || quickStop) m_state = 1;
                else if (switchOn) m_state = 3;
                break;
            case 3:
                if (disableVoltage || quickStop) m_state = 1;
                else if (enableOp) m_state = 4;
                else if (shutdown) m_state = 2;
                break;
            case 4:
                if (disableVoltage) m_state = 1;
                else if (quickStop) m_state = 5;
                else if (shutdown) m_state = 2;
                else if (switchOn) m_state = 3;
                break;
            case 5:
                if (disableVoltage) m_state = 1;
                else if (enableOp) m_state = 4;
                break;
            case 6: m_state = 7; break;
            case 7:
                if (resetEdge) {
                    m_state = 1;
                    m_fault = 0;
                }
                break;
        }
        if (m_state == 4) follow();
        report();
    }

private:
    void follow() {
        switch (m_out.targetMode) {
            case 8:
                m_in.actualPos = m_out.targetPos;
                m_in.actualVel = m_out.targetVel;
                break;
            case 9:
                m_position += m_out.targetVel * m_dt;
                m_in.actualPos = static_cast<std::int32_t>(m_position);
                m_in.actualVel = m_out.targetVel;
                break;
            default: break;
        }
        m_in.actualTorq = m_out.targetTorq;
    }

    void report() {
        m_in.statusWord = kModelStatusWords[m_state];
        m_in.errorcode = m_fault;
        m_in.actualMode = m_out.targetMode;
        if (m_out.targetMode != 9) m_position = m_in.actualPos;
    }

    Axis402::pdoInputs& m_in;
    const Axis402::pdoOutputs& m_out;
    double m_dt;
    int m_state = 0;
    std::uint32_t m_fault = 0;
    std::uint32_t m_pendingFault = 0;
    bool m_lastResetBit = false;
    double m_position = 0.0;
};

}  // namespace brix::test
