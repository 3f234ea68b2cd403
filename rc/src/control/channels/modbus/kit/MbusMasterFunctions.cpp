/*
 * Turns master calls into Modbus requests and checks the answers. Each public call validates its
 * address, and its count where it has one, then builds the request with the high byte first; reads
 * share readBits() and readRegisters(), writes share write(), and all of them pass through
 * exchange() to transact(). Arguments out of range answer kFailed before anything is sent. The
 * caller's values are filled only after the whole answer has passed its checks.
 */
#include "control/channels/modbus/kit/MbusMasterFunctions.h"

#include <array>
#include <cstring>

#include "control/channels/modbus/kit/MbusPdu.h"

namespace rc::control {

namespace {

void putWord(std::uint8_t* p, int v) {
    p[0] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    p[1] = static_cast<std::uint8_t>(v & 0xFF);
}

int word(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }

bool addressValid(int address) { return address >= 0 && address <= 0xFFFF; }

}  // namespace

int MbusMasterFunctions::exchange(int slave, const std::uint8_t* request, int length, std::uint8_t* answer,
                                  int& answerLength) {
    // Cleared for each exchange, so a code left here belongs to the latest request sent; a call
    // refused for its arguments does not reach this line and keeps the old code.
    last_exception_ = 0;
    const int r = transact(slave, request, length, answer, answerLength);
    if (r != kOk) return r;
    // An exception answer is the function code with its top bit set and one code byte: a refused
    // 0x03 comes back as 0x83 and the code.
    if (answerLength == 2 && answer[0] == (request[0] | 0x80)) {
        last_exception_ = answer[1];
        return kException;
    }
    return answerLength >= 1 && answer[0] == request[0] ? kOk : kFailed;
}

int MbusMasterFunctions::write(int slave, const std::uint8_t* request, int length) {
    // transact() is not told the buffer's size, so it has room for the largest PDU.
    std::array<std::uint8_t, mbus::kMaxPdu> answer{};
    int n = 0;
    if (const int r = exchange(slave, request, length, answer.data(), n); r != kOk) return r;
    // The slave confirms a write by echoing its function, address and value
    // (or quantity); any other answer does not say the write was made.
    return n == 5 && std::memcmp(answer.data(), request, 5) == 0 ? kOk : kFailed;
}

int MbusMasterFunctions::readBits(std::uint8_t function, int slave, int address, int* values, int count) {
    const int at = protocolAddress(address);
    if (count < 1 || count > mbus::kMaxReadBits || !addressValid(at)) return kFailed;
    std::uint8_t request[5] = {function};
    putWord(request + 1, at);
    putWord(request + 3, count);
    std::array<std::uint8_t, mbus::kMaxPdu> answer{};
    int n = 0;
    if (const int r = exchange(slave, request, 5, answer.data(), n); r != kOk) return r;
    // Rounds up to whole bytes: 10 bits need 2, so the answer must be 4 long with its function and
    // byte count.
    const int bytes = (count + 7) / 8;
    if (n != 2 + bytes || answer[1] != bytes) return kFailed;
    // Bits are packed lowest first: k = 9 is bit 1 of answer[3].
    for (int k = 0; k < count; ++k) values[k] = (answer[2 + k / 8] >> (k % 8)) & 1;
    return kOk;
}

int MbusMasterFunctions::readRegisters(std::uint8_t function, int slave, int address, short* values, int count) {
    const int at = protocolAddress(address);
    if (count < 1 || count > mbus::kMaxReadRegisters || !addressValid(at)) return kFailed;
    std::uint8_t request[5] = {function};
    putWord(request + 1, at);
    putWord(request + 3, count);
    std::array<std::uint8_t, mbus::kMaxPdu> answer{};
    int n = 0;
    if (const int r = exchange(slave, request, 5, answer.data(), n); r != kOk) return r;
    if (n != 2 + 2 * count || answer[1] != 2 * count) return kFailed;
    // Going through 16 unsigned bits keeps the sign pattern: 0xFFFE becomes -2.
    for (int k = 0; k < count; ++k) values[k] = static_cast<short>(static_cast<std::uint16_t>(word(answer.data() + 2 + 2 * k)));
    return kOk;
}

int MbusMasterFunctions::readCoils(int slave, int address, int* values, int count) {
    return readBits(mbus::kReadCoils, slave, address, values, count);
}
int MbusMasterFunctions::readInputDiscretes(int slave, int address, int* values, int count) {
    return readBits(mbus::kReadDiscreteInputs, slave, address, values, count);
}
int MbusMasterFunctions::readMultipleRegisters(int slave, int address, short* values, int count) {
    return readRegisters(mbus::kReadHoldingRegisters, slave, address, values, count);
}
int MbusMasterFunctions::readInputRegisters(int slave, int address, short* values, int count) {
    return readRegisters(mbus::kReadInputRegisters, slave, address, values, count);
}

int MbusMasterFunctions::writeCoil(int slave, int address, int value) {
    const int at = protocolAddress(address);
    if (!addressValid(at)) return kFailed;
    std::uint8_t request[5] = {mbus::kWriteSingleCoil};
    putWord(request + 1, at);
    // The protocol knows just these two values for a single coil, so any non-zero value is sent as
    // 0xFF00.
    putWord(request + 3, value != 0 ? 0xFF00 : 0x0000);
    return write(slave, request, 5);
}

int MbusMasterFunctions::writeSingleRegister(int slave, int address, short value) {
    const int at = protocolAddress(address);
    if (!addressValid(at)) return kFailed;
    std::uint8_t request[5] = {mbus::kWriteSingleRegister};
    putWord(request + 1, at);
    putWord(request + 3, static_cast<std::uint16_t>(value));
    return write(slave, request, 5);
}

int MbusMasterFunctions::forceMultipleCoils(int slave, int address, const int* values, int count) {
    const int at = protocolAddress(address);
    if (count < 1 || count > mbus::kMaxWriteBits || !addressValid(at)) return kFailed;
    std::array<std::uint8_t, mbus::kMaxPdu> request{};
    request[0] = mbus::kWriteMultipleCoils;
    putWord(request.data() + 1, at);
    putWord(request.data() + 3, count);
    const int bytes = (count + 7) / 8;
    request[5] = static_cast<std::uint8_t>(bytes);
    // The request starts zeroed, so only coils that are on need a bit: k = 9 sets bit 1 of
    // request[7].
    for (int k = 0; k < count; ++k)
        if (values[k] != 0) request[6 + k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
    // The length covers the 6 header bytes and the data, yet write() compares only the first five,
    // as the slave does not echo the data.
    return write(slave, request.data(), 6 + bytes);
}

int MbusMasterFunctions::writeMultipleRegisters(int slave, int address, const short* values, int count) {
    const int at = protocolAddress(address);
    if (count < 1 || count > mbus::kMaxWriteRegisters || !addressValid(at)) return kFailed;
    std::array<std::uint8_t, mbus::kMaxPdu> request{};
    request[0] = mbus::kWriteMultipleRegisters;
    putWord(request.data() + 1, at);
    putWord(request.data() + 3, count);
    request[5] = static_cast<std::uint8_t>(2 * count);
    // Register k sits at 6 + 2k: three registers fill bytes 6 to 11, giving a byte count of 6 and
    // a request of 12 bytes.
    for (int k = 0; k < count; ++k) putWord(request.data() + 6 + 2 * k, static_cast<std::uint16_t>(values[k]));
    return write(slave, request.data(), 6 + 2 * count);
}

}  // namespace rc::control
