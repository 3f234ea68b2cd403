/*
 * Exchanges the tool board's process data each cycle and carries its settings by mailbox.
 * inputUpdate fills pdo_in and decodes it into the tool inputs and buttons, while the accessors
 * scale the remaining inputs on demand. In the other direction the setters only store state, and
 * outputSend packs it into pdo_out and writes it. Mailbox operations bypass both records and go
 * straight to the board.
 */
#include "busdevice/control/io/TcpControl.h"

#include <algorithm>
#include <cstring>

#include "busdevice/control/io/BoardMailbox.h"

namespace v::busdevice {

void TcpControl::inputUpdate() {
    // Relaxed order is enough because the flag only decides whether to read; no other data is
    // handed over through it.
    if (BoardMailbox::reachable(board) && powered.load(std::memory_order_relaxed)) {
        board->readInputs(pdo_in);
        BoardMailbox::boundLength(pdo_in.rs485In);
    }
    // Decoded every cycle, powered or not, from the last inputs read.
    const std::uint8_t bits = pdo_in.digitalInputs;
    // Only the first two of the kToolChannels flags are decoded; the others keep their initial
    // false.
    digital_in[0] = (bits & TcpBoard::kToolInput1) != 0;
    digital_in[1] = (bits & TcpBoard::kToolInput2) != 0;
    button_t = (bits & TcpBoard::kButtonT) != 0;
    button_s = (bits & TcpBoard::kButtonS) != 0;
}

void TcpControl::outputSend() {
    // The detour through an unsigned 32-bit value makes the cut to the low byte well defined for
    // any state code: 0x105 would go out as 5.
    pdo_out.ledWorkControl = static_cast<std::uint8_t>(static_cast<std::uint32_t>(led_light) & kLedByte);
    // Flags beyond the first two are kept for reading back but never reach the board. The bytes
    // are packed even when no board is there, so pdo_out shows the requested state.
    pdo_out.digitalOutputsControl = static_cast<std::uint8_t>((digital_out[1] ? TcpBoard::kToolOutput2 : 0) |
                                                              (digital_out[0] ? TcpBoard::kToolOutput1 : 0));
    if (BoardMailbox::reachable(board)) board->writeOutputs(pdo_out);
}

void TcpControl::setTcpDigitalOut(bool* flags) { std::copy(flags, flags + kToolChannels, digital_out); }
void TcpControl::getTcpDigitalOutWrite(bool* out) { std::copy(digital_out, digital_out + kToolChannels, out); }
void TcpControl::getTcpDigitalIn(bool* in) { std::copy(digital_in, digital_in + kToolChannels, in); }

// The frame comes by value, so bounding its length does not change the caller's copy.
void TcpControl::setRS485Out(EcSlave::SerialData frame) {
    BoardMailbox::boundLength(frame);
    pdo_out.rs485Out = frame;
}

void TcpControl::getAnalogVoltageInputs(double* v) {
    for (int i = 0; i < kAnalogInputs; ++i) v[i] = pdo_in.analogVoltageInputs[i] / kMillivolts;
}

void TcpControl::getAccelerationMg(short* a) {
    for (int i = 0; i < kAccelerationAxes; ++i) a[i] = pdo_in.accelerationMg[i];
}

int TcpControl::getErrId() {
    last_error_code = pdo_in.errorCode;
    // A code of 0x12 gives 0x13040012; code 0 must not get the base added, as it means no error.
    return last_error_code == 0 ? 0 : static_cast<int>(kErrorBase + last_error_code);
}

void TcpControl::getErrMsg(char* title, char* description) {
    std::memcpy(title, err_title, kErrTitleBytes);
    std::memcpy(description, err_description, kErrDescriptionBytes);
}

int TcpControl::setRS485BaudRate(EcSlave::BaudRate& rate) {
    return BoardMailbox::download(board, kConfigIndex, kSubRs485BaudRate, rate.value);
}

int TcpControl::setDigitalOutputsMode(DigitalOutputMode* modes) {
    // With both modes 1 the word is 3; with only the second it is 2.
    const auto word = static_cast<std::uint32_t>(modes[0] + 2 * modes[1]);
    return BoardMailbox::download(board, kConfigIndex, kSubOutputModes, word);
}

int TcpControl::getDigitalOutputsMode(DigitalOutputMode* modes) {
    // Without this early return an unreachable board would report success and the zero word would
    // overwrite both modes with 0.
    if (!BoardMailbox::reachable(board)) return 0;
    std::uint32_t word = 0;
    const int rc = BoardMailbox::upload(board, kConfigIndex, kSubOutputModes, word);
    if (rc != 0) return rc;
    word &= kLow16;
    modes[0] = static_cast<DigitalOutputMode>(word & TcpBoard::kToolOutput1 ? 1 : 0);
    modes[1] = static_cast<DigitalOutputMode>(word & TcpBoard::kToolOutput2 ? 1 : 0);
    return 0;
}

int TcpControl::setReuseInterface(ReuseInterface& reuse) {
    return BoardMailbox::download(board, kConfigIndex, kSubReuseInterface, static_cast<std::uint32_t>(reuse));
}

int TcpControl::setLEDLightBrightness(unsigned int& brightness) {
    return BoardMailbox::download(board, kConfigIndex, kSubLedBrightness, brightness);
}

int TcpControl::getSoftwareVersion(char* version) {
    for (int i = 0; i < kVersionBytes; ++i) version[i] = 0;
    std::uint32_t word = 0;
    const int rc = BoardMailbox::upload(board, kConfigIndex, kSubSoftwareVersion, word);
    if (rc == 0) BoardMailbox::unpackVersion(word, version);
    return rc;
}

}  // namespace v::busdevice
