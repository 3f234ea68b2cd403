#pragma once
// The control of the tool (flange) board at the end of the arm (device type
// 4): a mirror of the board's inputs (error code, two tool inputs, the T and
// S buttons, two analog inputs, temperature, accelerometer, the RS485 receive
// frame) and of its outputs (LED state, two tool outputs, the RS485 send
// frame), with the board's settings written and its version read by mailbox.
//
// Results of the mailbox operations (int): 0 on success, and at once without
// traffic when the board is missing or simulated; otherwise the bus layer's
// code of the first failing transfer step, unchanged, nothing stored.
// Board error ids (getErrId): 0 none, else 0x13040000 + the board's code.
//
// Ownership: the bus control creates one control per tool-board slave and
// keeps it for the life of the process; the board is not owned.
// Threading: no locks. The bus cycle's real-time thread runs inputUpdate and
// outputSend every 4 ms and writes pdo_in, digital_in, the buttons and
// pdo_out; other threads write digital_out, led_light, the RS485 send frame
// and powered, and read the rest as plain values (fields of different cycles
// may mix). The cyclic operations and accessors allocate nothing. The
// mailbox operations block their task thread and must not overlap on one
// board.
#include <atomic>
#include <cstdint>

#include "busdevice/ethercat/EcSlave.h"
#include "busdevice/image/TcpBoard.h"

namespace v::busdevice {

class TcpControl {
public:
    using PdoInputs = TcpBoard::pdoInputs;
    using PdoOutputs = TcpBoard::pdoOutputs;

    // LED state codes as the tool-board operation chooses them; the board
    // interprets them. Carried as 32 bits, the board takes the low byte.
    enum LEDLight : std::int32_t {
        kLedOff = 0,           // powered off, or not yet initialised
        kLedTeaching = 5,      // hand-guided teaching while its task runs
        kLedStopped = 8,       // disabled after a category 0 or 1 stop or a failure
        kLedMoving = 9,        // a move runs
        kLedStandby = 10,      // enabled and idle, or disabled otherwise
        kLedUpdating = 11,     // firmware update, or waiting for the safety board
    };
    // The mode of one tool output, 0 or 1, passed to the board unchanged.
    enum DigitalOutputMode : std::int32_t {};
    // The function of the board's shared pins; only kReuseRS485 opens the
    // RS485 port. Other values pass unchanged.
    enum ReuseInterface : std::int32_t { kReuseRS485 = 1 };

    static constexpr int kToolChannels = 8;  // of which the board has two
    static constexpr int kBoardChannels = 2;
    static constexpr int kAnalogInputs = TcpBoard::kAnalogInputs;
    static constexpr int kAccelerationAxes = TcpBoard::kAccelerationAxes;
    static constexpr int kVersionBytes = 3;
    static constexpr int kErrTitleBytes = 64;
    static constexpr int kErrDescriptionBytes = 256;
    static constexpr std::uint32_t kErrorBase = 0x13040000;

    // The board's configuration object and its sub-indices.
    static constexpr std::uint16_t kConfigIndex = 0x8000;
    enum SubIndex : std::uint8_t {
        kSubSoftwareVersion = 2,
        kSubRs485BaudRate = 3,
        kSubOutputModes = 4,
        kSubReuseInterface = 5,
        kSubLedBrightness = 8,
    };

    // board: the slave seen as a tool board, null when it is not one.
    explicit TcpControl(TcpBoard* board) : board(board) {}
    TcpControl(const TcpControl&) = delete;
    TcpControl& operator=(const TcpControl&) = delete;

    // ---- cyclic exchange (bus cycle, 4 ms) ----
    // Reads the board into pdo_in when it is bound and powered is set (else
    // pdo_in keeps its values), then decodes the tool inputs and buttons.
    // A variable without a bus data driver throws.
    void inputUpdate();
    // Fills the LED and output bytes and, on a bound board, writes pdo_out.
    void outputSend();

    // ---- process-data accessors ----
    void setTcpDigitalOut(bool* flags);      // kToolChannels flags
    void getTcpDigitalOutWrite(bool* out);   // kToolChannels flags
    void getTcpDigitalIn(bool* in);          // kToolChannels flags
    bool getTcpButtonT() const { return button_t; }
    bool getTcpButtonS() const { return button_s; }
    void setLEDLight(const LEDLight& light) { led_light = light; }
    EcSlave::SerialData getRS485In() const { return pdo_in.rs485In; }
    // Stored whole; a length beyond the frame's data bytes is cut to them.
    void setRS485Out(EcSlave::SerialData frame);
    // Volts (the board reports millivolts).
    void getAnalogVoltageInputs(double* v);
    // Degrees (the board reports hundredths).
    double getTemperature() const { return pdo_in.temperatureValue / kHundredths; }
    // Thousandths of g, as the board reports them.
    void getAccelerationMg(short* a);
    // Also keeps the code in last_error_code.
    int getErrId();
    // title: kErrTitleBytes, description: kErrDescriptionBytes.
    void getErrMsg(char* title, char* description);

    // ---- mailbox (blocking, task threads) ----
    int setRS485BaudRate(EcSlave::BaudRate& rate);
    // Output 1 in bit 0, output 2 in bit 1.
    int setDigitalOutputsMode(DigitalOutputMode* modes);
    // Missing or simulated board: modes left as they are.
    int getDigitalOutputsMode(DigitalOutputMode* modes);
    int setReuseInterface(ReuseInterface& reuse);
    int setLEDLightBrightness(unsigned int& brightness);
    // version[0..2] major, minor, patch; 0.0.0 unless read.
    int getSoftwareVersion(char* version);

    TcpBoard* board;
    PdoInputs pdo_in{};
    PdoOutputs pdo_out{};
    std::uint8_t last_error_code = 0;
    char err_title[kErrTitleBytes] = {};
    char err_description[kErrDescriptionBytes] = {};
    bool digital_out[kToolChannels] = {};
    bool digital_in[kToolChannels] = {};
    bool button_t = false;
    bool button_s = false;
    LEDLight led_light = kLedUpdating;
    // Set and cleared with the joint drives' power by the power tasks and the
    // arm cycle's stop handling; the inputs are read only while it is set.
    std::atomic<bool> powered{false};

private:
    static constexpr double kHundredths = 100.0;
    static constexpr double kMillivolts = 1000.0;
    static constexpr std::uint32_t kLedByte = 0xFF;
    static constexpr std::uint32_t kLow16 = 0xFFFF;
};

}  // namespace v::busdevice
