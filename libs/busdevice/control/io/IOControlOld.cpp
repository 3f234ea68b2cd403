/*
 * Runs the legacy board's cyclic exchange and its settings on top of the shared accessors and
 * mailbox helpers. Each cycle brings the board's inputs into pdo_in, which the accessors read, and
 * sends pdo_out, which the setters fill. The configuration pair moves config_params to and from
 * the board through the single-setting operations, one blocking transfer after another.
 */
#include "busdevice/control/io/IOControlOld.h"

namespace v::busdevice {

// The read fills the board's own record first, and pdo_in takes it over only once it is complete,
// so a throwing read leaves the last mirror intact. Lengths are bounded last, in the mirror: an
// RS485 length of 33 becomes 32.
void IOControlOld::inputUpdate() {
    if (!BoardMailbox::reachable(board)) return;
    board->readInputs(board->inputs);
    pdo_in = board->inputs;
    boundFrames(pdo_in);
}

void IOControlOld::outputSend() {
    if (!BoardMailbox::reachable(board)) return;
    board->outputs = pdo_out;
    board->writeOutputs(board->outputs);
}

// The divisor is a double, so the fraction survives: a raw 1234 gives 1.234.
void IOControlOld::getAnalogVoltageInputs(double* v) {
    for (int i = 0; i < kAnalogSlots; ++i) v[i] = pdo_in.analog_voltage_inputs[i] / kThousandths;
}

void IOControlOld::setAnalogCurrentOutputs(double*) {}
void IOControlOld::setAnalogVoltageOutputs(double*) {}
void IOControlOld::getAnalogCurrentOutputsWriteValue(double* v) {
    for (int i = 0; i < kAnalogSlots; ++i) v[i] = 0.0;
}
void IOControlOld::getAnalogVoltageOutputsWriteValue(double* v) {
    for (int i = 0; i < kAnalogSlots; ++i) v[i] = 0.0;
}

int IOControlOld::setRS232BaudRate(EcSlave::BaudRate& rate) {
    return download({kObjRs232BaudRate, kSubIndex}, rate.value);
}
int IOControlOld::getRS232BaudRate(EcSlave::BaudRate& rate) {
    return upload32({kObjRs232BaudRate, kSubIndex}, rate.value, kDefaultBaudRate);
}

int IOControlOld::getHardwareVersion(char* version) {
    for (int i = 0; i < kVersionBytes; ++i) version[i] = 0;
    return 0;
}

// The values are taken from config_params before the first blocking transfer. Settings written
// before a failure stay on the board; nothing is rolled back.
int IOControlOld::configParametersDownload() {
    EcSlave::BaudRate rs485 = config_params.rs485_baud_rate;
    EcSlave::BaudRate can = config_params.can_baud_rate;
    const unsigned short pulses = config_params.mot_enc_per_rotata;
    const CANDataMode canMode = config_params.can_data_mode;
    if (int rc = setRS485BaudRate(rs485)) return rc;
    if (int rc = setCANBaudRate(can)) return rc;
    if (int rc = setMotEncPerRotata(pulses)) return rc;
    return setCANDataMode(canMode);
}

int IOControlOld::configParametersUpload() {
    // Every field to zero, not to the defaults: what this board has no
    // object for reads 0 afterwards.
    ConfigParameters& p = config_params;
    p.rs485_baud_rate.value = 0;
    p.can_baud_rate.value = 0;
    p.mot_enc_per_rotata = 0;
    p.analog_input_channel1_mode = p.analog_input_channel2_mode = AnalogIOMode{};
    p.analog_output_channel1_mode = p.analog_output_channel2_mode = AnalogIOMode{};
    p.over_voltage_48v = p.under_voltage_48v = p.over_current_48v = 0;
    p.over_voltage_24v = p.under_voltage_24v = p.over_current_24v = 0;
    p.over_temperature = p.res_over_heat = p.consecutive_failure_cnt = 0;
    p.test_mode = p.delay_time = p.restart_time = 0;
    p.can_data_mode = CANDataMode{};
    for (DigitalOutputPulseMode& m : p.digital_outputs_pulse_mode) m = kPlainOutput;
    p.digital_outputs_pulse_freq = 0;
    p.digital_outputs_duty_cycle = 0;

    // Fields not reached after a failure stay zero, while those already read keep their new
    // values. On an unreachable board the getters succeed with their defaults, so the bit rates
    // end at kDefaultBaudRate instead of 0.
    if (int rc = getRS485BaudRate(p.rs485_baud_rate)) return rc;
    if (int rc = getCANBaudRate(p.can_baud_rate)) return rc;
    if (int rc = getMotEncPerRotata(p.mot_enc_per_rotata)) return rc;
    if (int rc = getCANDataMode(p.can_data_mode)) return rc;
    if (int rc = getDigitalOutputsPulseMode(p.digital_outputs_pulse_mode)) return rc;
    if (int rc = getDigitalOutputsPulseFreq(p.digital_outputs_pulse_freq)) return rc;
    return getDigitalOutputsDutyCycle(p.digital_outputs_duty_cycle);
}

}  // namespace v::busdevice
