#pragma once
// The control of the control box's I/O board, whatever its generation: a
// mirror of the board's cyclic process data with accessors for all of it,
// and the board's configuration objects read and written by mailbox. One
// implementation per generation: IOControl5in1, IOControlOld (legacy board),
// IOControlReduce (the reduced controller's combined board).
//
// Results of the mailbox operations (int): 0 on success, and at once without
// traffic when the board is missing or simulated (getters then report the
// board's defaults); otherwise the bus layer's code of the first failing
// transfer step, unchanged, nothing stored. Board error ids (getErrId): 0
// none, 0x1306xxxx the 5-in-1 and reduced boards, 0x1302xxxx the legacy
// board, the low 16 bits being the board's own error code.
//
// Ownership: the bus control creates one control per I/O-board slave and
// keeps it for the life of the process; the slave is the master's, not owned.
// Threading: no locks. The bus cycle's real-time thread runs inputUpdate, the
// process-data accessors and outputSend every 4 ms; they allocate nothing.
// The records are plain values, so another thread reading them may see
// fields of different cycles. The mailbox operations block their caller
// (task threads, never the 4 ms cycle) and share the slave's one transfer
// machine: two of them must not run on one board at the same time.
#include <cstdint>

#include "busdevice/ethercat/EcSlave.h"
#include "busdevice/image/IOBoardImages.h"

namespace v::busdevice {

class IOControl {
public:
    // The board's process-data records, laid out as the board devices' caches.
    using PdoInputs = IOBoardInputImage;
    using PdoOutputs = IOBoard5in1OutputImage;

    // Carried as 32-bit values and passed to the board unchanged; their
    // meaning is the firmware's.
    enum AnalogIOMode : std::int32_t {};
    enum CANDataMode : std::int32_t {};
    enum DigitalOutputPulseMode : std::int32_t { kPlainOutput = 0, kPulseOutput = 1 };

    static constexpr int kDigitalChannels = ioboard::kDigitalChannels;
    static constexpr int kAnalogSlots = ioboard::kAnalogSlots;
    static constexpr int kFunctionChannels = ioboard::kFunctionChannels;
    static constexpr int kInternalChannels = ioboard::kInternalChannels;
    static constexpr std::uint32_t kDefaultBaudRate = 9600;
    static constexpr std::uint16_t kDefaultPulseFreq = 10;
    static constexpr std::uint16_t kDefaultDutyCycle = 50;
    // Bytes of a version: major, minor, patch.
    static constexpr int kVersionBytes = 3;

    // The board configuration as the project settings hand it over; the
    // sub-indices of the 5-in-1 board's object 0x8000 follow each field.
    struct ConfigParameters {
        EcSlave::BaudRate rs485_baud_rate{kDefaultBaudRate};  // 1
        EcSlave::BaudRate can_baud_rate{kDefaultBaudRate};    // 2
        std::uint16_t mot_enc_per_rotata = 0;                 // 3
        AnalogIOMode analog_input_channel1_mode{};            // 4
        AnalogIOMode analog_input_channel2_mode{};            // 5
        AnalogIOMode analog_output_channel1_mode{};           // 6
        AnalogIOMode analog_output_channel2_mode{};           // 7
        std::uint16_t over_voltage_48v = 0;                   // 8
        std::uint16_t under_voltage_48v = 0;                  // 9
        std::uint16_t over_current_48v = 0;                   // 10
        std::uint16_t over_voltage_24v = 0;                   // 11
        std::uint16_t under_voltage_24v = 0;                  // 12
        std::uint16_t over_current_24v = 0;                   // 13
        std::uint16_t over_temperature = 0;                   // 14
        std::uint16_t res_over_heat = 0;                      // 15
        std::uint16_t consecutive_failure_cnt = 0;            // 16
        std::uint16_t test_mode = 0;                          // 17
        std::uint16_t delay_time = 0;                         // 18
        std::uint16_t restart_time = 0;                       // 19
        CANDataMode can_data_mode{};                          // 21
        DigitalOutputPulseMode digital_outputs_pulse_mode[kDigitalChannels] = {};  // 24, uploaded only
        std::uint16_t digital_outputs_pulse_freq = kDefaultPulseFreq;            // 25, uploaded only
        std::uint16_t digital_outputs_duty_cycle = kDefaultDutyCycle;            // 26, uploaded only
    };

    explicit IOControl(EcSlave* slave) : slave(slave) {}
    // The controls live for the process; virtual so that whoever owns them
    // may still release them through the interface.
    virtual ~IOControl() = default;
    IOControl(const IOControl&) = delete;
    IOControl& operator=(const IOControl&) = delete;

    // Keeps the record for the next configParametersDownload; no traffic.
    void setIOConfigParameters(const ConfigParameters& params) { config_params = params; }

    // ---- cyclic side (4 ms) ----
    virtual void inputUpdate() = 0;
    virtual void outputSend() = 0;
    virtual void getDigitalInputs(bool* in) = 0;              // 16
    virtual void getAnalogVoltageInputs(double* v) = 0;       // 4
    virtual void getAnalogCurrentInputs(double* v) = 0;       // 4
    virtual void setAnalogCurrentOutputs(double* v) = 0;      // 4
    virtual void setAnalogVoltageOutputs(double* v) = 0;      // 4
    virtual void getAnalogCurrentOutputsWriteValue(double* v) = 0;
    virtual void getAnalogVoltageOutputsWriteValue(double* v) = 0;
    virtual EcSlave::SerialData getRS485In() = 0;
    virtual EcSlave::CanData getCANRx() = 0;
    virtual void getFunctionDigitalInputs(bool* in) = 0;      // 8
    virtual void getInternalDigitalInputs(bool* in) = 0;      // 8
    virtual EcSlave::SerialData getRS232In() = 0;
    virtual int getIncAbCnt() = 0;
    virtual int getErrId() = 0;
    // The board reports codes only; the buffers are left as they are.
    virtual void getErrMsg(char* title, char* description) = 0;
    virtual void setDigitalOutputs(bool* out) = 0;            // 16
    virtual void getDigitalOutputsWriteValue(bool* out) = 0;
    virtual void setRS485Out(EcSlave::SerialData& frame) = 0;
    virtual EcSlave::SerialData getRS485OutWrite() = 0;
    virtual void setCANTx(EcSlave::CanData& frame) = 0;
    virtual EcSlave::CanData getCANTxWrite() = 0;
    virtual void setFunctionDigitalOutputs(bool* out) = 0;    // 8
    virtual void getFunctionDigitalOutputsWriteValue(bool* out) = 0;
    virtual void setInternalDigitalOutputs(bool* out) = 0;    // 8
    virtual void getInternalDigitalOutputsWriteValue(bool* out) = 0;
    virtual void setRS232Out(EcSlave::SerialData& frame) = 0;
    virtual EcSlave::SerialData getRS232OutWrite() = 0;

    // ---- mailbox side (blocking, task threads) ----
    virtual int setRS485BaudRate(EcSlave::BaudRate& rate) = 0;
    virtual int getRS485BaudRate(EcSlave::BaudRate& rate) = 0;
    virtual int setRS232BaudRate(EcSlave::BaudRate& rate) = 0;
    virtual int getRS232BaudRate(EcSlave::BaudRate& rate) = 0;
    virtual int setCANBaudRate(EcSlave::BaudRate& rate) = 0;
    virtual int getCANBaudRate(EcSlave::BaudRate& rate) = 0;
    virtual int setMotEncPerRotata(unsigned short pulses) = 0;
    virtual int getMotEncPerRotata(unsigned short& pulses) = 0;
    virtual int getSoftwareVersion(char* version) = 0;  // kVersionBytes
    virtual int getHardwareVersion(char* version) = 0;  // kVersionBytes
    virtual int setDigitalOutputsPulseMode(DigitalOutputPulseMode* modes) = 0;  // 16
    virtual int getDigitalOutputsPulseMode(DigitalOutputPulseMode* modes) = 0;  // 16
    virtual int setDigitalOutputsPulseFreq(const unsigned short& freq) = 0;
    virtual int getDigitalOutputsPulseFreq(unsigned short& freq) = 0;
    virtual int setDigitalOutputsDutyCycle(const unsigned short& duty) = 0;
    virtual int getDigitalOutputsDutyCycle(unsigned short& duty) = 0;
    virtual int configParametersDownload() = 0;
    virtual int configParametersUpload() = 0;
    virtual int setCANDataMode(CANDataMode mode) = 0;
    virtual int getCANDataMode(CANDataMode& mode) = 0;
    // Boards without a power signal do nothing and report success.
    virtual int setPowerOnSignal() { return 0; }
    virtual int setPowerOffSignal() { return 0; }

    ConfigParameters config_params;
    EcSlave* slave;

protected:
    // An analog value in the board's hundredths: value x 100 truncated toward
    // zero, its low 16 bits (a value too large for any integer gives 0).
    static std::uint16_t toHundredths(double value);
    static double fromHundredths(std::uint16_t raw) { return raw / kHundredths; }
    // Bit i of the mask set exactly when mode i is a pulse output.
    static std::uint32_t pulseMask(const DigitalOutputPulseMode* modes);
    static void pulseModes(std::uint32_t mask, DigitalOutputPulseMode* modes);

    static constexpr double kHundredths = 100.0;
};

}  // namespace v::busdevice
