/*
 * Converts the analog slots of the process records to and from hundredths, and maps the
 * configuration record onto the sub-indices of object 0x8000. The analog accessors touch memory
 * alone; the subclass's inputUpdate and outputSend carry the values over the bus. The
 * configuration operations run blocking mailbox transfers one after another, and the first nonzero
 * code ends a sequence and goes back to the caller. Download and upload walk the same two field
 * tables and share config_params, which the power signal also reads to restore the 24 V
 * over-current threshold.
 */
#include "busdevice/control/io/IOControl5in1Base.h"

#include <thread>
#include "rtt/Clock.h"

namespace v::busdevice {

namespace {
using Config = IOControl::ConfigParameters;
using Base = IOControl5in1Base;

// Pairs a sub-index with the record member it belongs to. Download and upload both loop over the
// table, so a mode added here is sent and read back without further code.
struct ModeField {
    std::uint8_t sub;
    IOControl::AnalogIOMode Config::*field;
};
// The analog channel modes in the board's order.
constexpr ModeField kModeFields[] = {
    {Base::kSubAnalogInput1Mode, &Config::analog_input_channel1_mode},
    {Base::kSubAnalogInput2Mode, &Config::analog_input_channel2_mode},
    {Base::kSubAnalogOutput1Mode, &Config::analog_output_channel1_mode},
    {Base::kSubAnalogOutput2Mode, &Config::analog_output_channel2_mode},
};

// Kept apart from ModeField because these members are 16 bits wide and are read through get16,
// while a mode takes the whole 32-bit word.
struct ThresholdField {
    std::uint8_t sub;
    std::uint16_t Config::*field;
};
// The twelve 16-bit parameters in sub-index order.
constexpr ThresholdField kThresholdFields[] = {
    {Base::kSub48VOverVoltage, &Config::over_voltage_48v},
    {Base::kSub48VUnderVoltage, &Config::under_voltage_48v},
    {Base::kSub48VOverCurrent, &Config::over_current_48v},
    {Base::kSub24VOverVoltage, &Config::over_voltage_24v},
    {Base::kSub24VUnderVoltage, &Config::under_voltage_24v},
    {Base::kSub24VOverCurrent, &Config::over_current_24v},
    {Base::kSubOverTemperature, &Config::over_temperature},
    {Base::kSubResOverHeat, &Config::res_over_heat},
    {Base::kSubConsecutiveFailureCnt, &Config::consecutive_failure_cnt},
    {Base::kSubTestMode, &Config::test_mode},
    {Base::kSubDelayTime, &Config::delay_time},
    {Base::kSubRestartTime, &Config::restart_time},
};

constexpr std::uint32_t kDownloadCompleteValue = 1;
}  // namespace

// ---- analog values (4 ms) ----

void IOControl5in1Base::getAnalogVoltageInputs(double* v) {
    // Fills all kAnalogSlots entries of v, so the caller's array must be that long even though
    // only kAnalogChannels of them carry board values. A raw 1234 reads as 12.34.
    for (int i = 0; i < kAnalogSlots; ++i) v[i] = fromHundredths(mirror().analog_voltage_inputs[i]);
}

void IOControl5in1Base::setAnalogCurrentOutputs(double* v) {
    // Reads kAnalogSlots values from v. They wait in pdo_out until the next outputSend.
    for (int i = 0; i < kAnalogSlots; ++i) pdo_out.analog_current_outputs[i] = toHundredths(v[i]);
}

void IOControl5in1Base::setAnalogVoltageOutputs(double* v) {
    for (int i = 0; i < kAnalogSlots; ++i) pdo_out.analog_voltage_outputs[i] = toHundredths(v[i]);
}

void IOControl5in1Base::getAnalogCurrentOutputsWriteValue(double* v) {
    // Reports the stored hundredths, not the double that was set: 3.456 is kept as 345 and comes
    // back as 3.45.
    for (int i = 0; i < kAnalogSlots; ++i) v[i] = fromHundredths(pdo_out.analog_current_outputs[i]);
}

void IOControl5in1Base::getAnalogVoltageOutputsWriteValue(double* v) {
    for (int i = 0; i < kAnalogSlots; ++i) v[i] = fromHundredths(pdo_out.analog_voltage_outputs[i]);
}

// ---- one object ----

int IOControl5in1Base::getMode(std::uint8_t sub, AnalogIOMode& mode) {
    // Read into a local first, so a failed transfer leaves the caller's mode unchanged. The last
    // argument is the value reported for a missing or simulated board.
    std::uint32_t word = 0;
    const int rc = upload32({kConfigIndex, sub}, word, 0);
    if (rc == 0) mode = static_cast<AnalogIOMode>(word);
    return rc;
}

// ---- interface operations ----

int IOControl5in1Base::setRS232BaudRate(EcSlave::BaudRate&) { return 0; }
int IOControl5in1Base::getRS232BaudRate(EcSlave::BaudRate&) { return 0; }
int IOControl5in1Base::getHardwareVersion(char* version) {
    return uploadVersion({kConfigIndex, kSubHardwareVersion}, version);
}

int IOControl5in1Base::configParametersDownload() {
    // Copies: the virtual setters take their arguments by reference.
    const ConfigParameters p = config_params;
    EcSlave::BaudRate rs485 = p.rs485_baud_rate;
    EcSlave::BaudRate can = p.can_baud_rate;
    // Settings written before a failing step stay on the board; nothing is rolled back.
    if (int rc = setRS485BaudRate(rs485)) return rc;
    if (int rc = setCANBaudRate(can)) return rc;
    if (int rc = setMotEncPerRotata(p.mot_enc_per_rotata)) return rc;
    // Modes go out as the full 32-bit pattern, so a negative mode keeps its bits. The loop writes
    // through set directly, so overrides of the virtual mode setters are not called from here.
    for (const ModeField& m : kModeFields)
        if (int rc = set(m.sub, static_cast<std::uint32_t>(p.*m.field))) return rc;
    for (const ThresholdField& t : kThresholdFields)
        if (int rc = set(t.sub, p.*t.field)) return rc;
    // Sent out of sub-index order, 21 before 20, so that the complete flag is the last write and
    // goes out only when every setting before it has succeeded.
    if (int rc = setCANDataMode(p.can_data_mode)) return rc;
    return setParameterDownloadCompleteFlag();
}

int IOControl5in1Base::uploadConfigFields() {
    // Fields are read straight into config_params, so a failure at the third read leaves both bit
    // rates new and the rest old. With a missing or simulated board the modes and thresholds
    // become 0 and the call still returns 0.
    ConfigParameters& p = config_params;
    if (int rc = getRS485BaudRate(p.rs485_baud_rate)) return rc;
    if (int rc = getCANBaudRate(p.can_baud_rate)) return rc;
    if (int rc = getMotEncPerRotata(p.mot_enc_per_rotata)) return rc;
    for (const ModeField& m : kModeFields)
        if (int rc = getMode(m.sub, p.*m.field)) return rc;
    for (const ThresholdField& t : kThresholdFields)
        if (int rc = get16(t.sub, p.*t.field)) return rc;
    return getCANDataMode(p.can_data_mode);
}

int IOControl5in1Base::configParametersUpload() {
    ConfigParameters& p = config_params;
    // The uploaded values replace the record given to setIOConfigParameters, so the next download
    // sends them, and a power signal restores the over-current threshold found here.
    if (int rc = uploadConfigFields()) return rc;
    if (int rc = getDigitalOutputsPulseMode(p.digital_outputs_pulse_mode)) return rc;
    if (int rc = getDigitalOutputsPulseFreq(p.digital_outputs_pulse_freq)) return rc;
    return getDigitalOutputsDutyCycle(p.digital_outputs_duty_cycle);
}

// The board takes the power signal and the 24 V over-current threshold on
// one object, so the pulse's idle write wipes the threshold the configuration
// gave it; the configured threshold is written back once the pulse is over.
// A threshold that reads as a signal (1 or 2) would pulse the power again and
// stays unwritten.
int IOControl5in1Base::powerSignal(PowerSignal signal) {
    // Checked here although set makes the same check: without it a simulated board would still
    // hold the caller for the whole pause.
    if (!BoardMailbox::reachable(slave)) return 0;
    if (int rc = set(kPowerSignalSub, signal)) return rc;
    pulsePause();
    if (int rc = set(kPowerSignalSub, kPowerSignalIdle)) return rc;
    // The value restored comes from config_params, not from the board; set24VOverCurrent does not
    // change that record.
    const std::uint32_t threshold = config_params.over_current_24v;
    // Idle is skipped too, since the object already holds 0 after the write above.
    if (threshold == kPowerSignalIdle || threshold == kPowerSignalOn || threshold == kPowerSignalOff) return 0;
    // A failure here is returned even though the pulse itself has been completed.
    return set(kSub24VOverCurrent, threshold);
}

// With over_current_24v at 300, sub-index 13 receives 1, then 0 a second later, then 300.
// Switching off differs only in starting with 2.
int IOControl5in1Base::setPowerOnSignal() { return powerSignal(kPowerSignalOn); }
int IOControl5in1Base::setPowerOffSignal() { return powerSignal(kPowerSignalOff); }

// Virtual, so a subclass can replace the wait while powerSignal keeps the order of the writes.
void IOControl5in1Base::pulsePause() { RTT::os::Clock::sleepFor(kPowerPulse); }

// ---- board-specific objects ----

int IOControl5in1Base::setAnalogInputChannel1Mode(const AnalogIOMode& m) {
    // The single-object setters write to the board only. config_params keeps its old value, which
    // the next configParametersDownload writes over this one.
    return set(kSubAnalogInput1Mode, static_cast<std::uint32_t>(m));
}
int IOControl5in1Base::getAnalogInputChannel1Mode(AnalogIOMode& m) { return getMode(kSubAnalogInput1Mode, m); }
int IOControl5in1Base::setAnalogInputChannel2Mode(const AnalogIOMode& m) {
    return set(kSubAnalogInput2Mode, static_cast<std::uint32_t>(m));
}
int IOControl5in1Base::getAnalogInputChannel2Mode(AnalogIOMode& m) { return getMode(kSubAnalogInput2Mode, m); }
int IOControl5in1Base::setAnalogOutputChannel1Mode(const AnalogIOMode& m) {
    return set(kSubAnalogOutput1Mode, static_cast<std::uint32_t>(m));
}
int IOControl5in1Base::getAnalogOutputChannel1Mode(AnalogIOMode& m) { return getMode(kSubAnalogOutput1Mode, m); }
int IOControl5in1Base::setAnalogOutputChannel2Mode(const AnalogIOMode& m) {
    return set(kSubAnalogOutput2Mode, static_cast<std::uint32_t>(m));
}
int IOControl5in1Base::getAnalogOutputChannel2Mode(AnalogIOMode& m) { return getMode(kSubAnalogOutput2Mode, m); }

// The 16-bit value is widened with zeros to the 4-byte object; get16 takes the low 16 bits back.
int IOControl5in1Base::set48VOverVoltage(const unsigned short& v) { return set(kSub48VOverVoltage, v); }
int IOControl5in1Base::get48VOverVoltage(unsigned short& v) { return get16(kSub48VOverVoltage, v); }
int IOControl5in1Base::set48VUnderVoltage(const unsigned short& v) { return set(kSub48VUnderVoltage, v); }
int IOControl5in1Base::get48VUnderVoltage(unsigned short& v) { return get16(kSub48VUnderVoltage, v); }
int IOControl5in1Base::set48VOverCurrent(unsigned short v) { return set(kSub48VOverCurrent, v); }
int IOControl5in1Base::get48VOverCurrent(unsigned short& v) { return get16(kSub48VOverCurrent, v); }
int IOControl5in1Base::set24VOverVoltage(const unsigned short& v) { return set(kSub24VOverVoltage, v); }
int IOControl5in1Base::get24VOverVoltage(unsigned short& v) { return get16(kSub24VOverVoltage, v); }
int IOControl5in1Base::set24VUnderVoltage(const unsigned short& v) { return set(kSub24VUnderVoltage, v); }
int IOControl5in1Base::get24VUnderVoltage(unsigned short& v) { return get16(kSub24VUnderVoltage, v); }
// Shares its object with the power signal, so 1 or 2 written here acts as power on or off rather
// than as a threshold.
int IOControl5in1Base::set24VOverCurrent(const unsigned short& v) { return set(kSub24VOverCurrent, v); }
int IOControl5in1Base::get24VOverCurrent(unsigned short& v) { return get16(kSub24VOverCurrent, v); }
int IOControl5in1Base::setOverTemperature(const unsigned short& v) { return set(kSubOverTemperature, v); }
int IOControl5in1Base::getOverTemperature(unsigned short& v) { return get16(kSubOverTemperature, v); }
int IOControl5in1Base::setResOverHeat(const unsigned short& v) { return set(kSubResOverHeat, v); }
int IOControl5in1Base::getResOverHeat(unsigned short& v) { return get16(kSubResOverHeat, v); }
int IOControl5in1Base::setConsecutiveFailureCNT(const unsigned short& v) {
    return set(kSubConsecutiveFailureCnt, v);
}
int IOControl5in1Base::getConsecutiveFailureCNT(unsigned short& v) { return get16(kSubConsecutiveFailureCnt, v); }
int IOControl5in1Base::setTestMode(const unsigned short& v) { return set(kSubTestMode, v); }
int IOControl5in1Base::getTestMode(unsigned short& v) { return get16(kSubTestMode, v); }
int IOControl5in1Base::setDelayTime(const unsigned short& v) { return set(kSubDelayTime, v); }
int IOControl5in1Base::getDelayTime(unsigned short& v) { return get16(kSubDelayTime, v); }
int IOControl5in1Base::setRestartTime(const unsigned short& v) { return set(kSubRestartTime, v); }
int IOControl5in1Base::getRestartTime(unsigned short& v) { return get16(kSubRestartTime, v); }
int IOControl5in1Base::setParameterDownloadCompleteFlag() {
    // The single-object setters do not send this flag; within this class only
    // configParametersDownload does, as its last step.
    return set(kSubDownloadComplete, kDownloadCompleteValue);
}

}  // namespace v::busdevice
