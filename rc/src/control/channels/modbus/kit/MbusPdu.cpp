/*
 * Answers a Modbus request PDU from a data table and tells from a PDU's first bytes how long the
 * whole must be. serve() picks a handler by the function code; the handler checks the length and
 * fields before it touches the table, then converts between the wire's packed bits or big-endian
 * words and the table's one char per coil or one short per register. A failed check or table call
 * leaves through exception() instead of the normal answer. responseLength() and requestLength()
 * need no table: they let a serial reader that gets one byte at a time know when to stop.
 */
#include "control/channels/modbus/kit/MbusPdu.h"

#include <array>

#include "control/channels/modbus/kit/MbusDataTableInterface.h"

namespace rc::control::mbus {

namespace {

// High byte first: 0x01 0x2C gives 300. The result is 0 to 65535, never negative, so adding 1 to
// an address cannot overflow.
int word(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }

void putWord(std::uint8_t* p, int v) {
    p[0] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    p[1] = static_cast<std::uint8_t>(v & 0xFF);
}

std::size_t exception(std::uint8_t function, std::uint8_t code, std::uint8_t* answer) {
    // The top bit marks an exception: a refused code 3 goes out as 0x83 with the exception code
    // after it. responseLength() tests the same bit.
    answer[0] = static_cast<std::uint8_t>(function | 0x80);
    answer[1] = code;
    return 2;
}

// The exception of a table result; 0 when the table served the request.
std::uint8_t tableException(int result) {
    // Only a result above 0 counts as served; one that is not and matches neither constant below,
    // 0 for example, ends as an illegal address.
    if (result > 0) return 0;
    if (result == MbusDataTableInterface::kIllegalValue) return kIllegalDataValue;
    if (result == MbusDataTableInterface::kDeviceFailure) return kServerDeviceFailure;
    return kIllegalDataAddress;
}

std::size_t readBits(MbusDataTableInterface& table, const std::uint8_t* req, std::size_t length, std::uint8_t* answer) {
    const std::uint8_t fc = req[0];
    // Code, address word and count word make exactly five bytes, so the two reads below stay
    // inside the request.
    if (length != 5) return exception(fc, kIllegalDataValue, answer);
    const int address = word(req + 1);
    const int count = word(req + 3);
    // The limit keeps the count inside the array and the byte count inside its single byte: 2000
    // coils make 250 data bytes and an answer of 252.
    if (count < 1 || count > kMaxReadBits) return exception(fc, kIllegalDataValue, answer);
    std::array<char, kMaxReadBits> bits{};
    // The wire counts addresses from 0, the table from 1: address 0 in the request asks for number
    // 1.
    const int r = fc == kReadCoils ? table.readCoilsTable(address + 1, bits.data(), count)
                                   : table.readInputDiscretesTable(address + 1, bits.data(), count);
    if (const std::uint8_t e = tableException(r)) return exception(fc, e, answer);
    // Rounded up, so 10 coils take (10 + 7) / 8 = 2 bytes.
    const int bytes = (count + 7) / 8;
    answer[0] = fc;
    answer[1] = static_cast<std::uint8_t>(bytes);
    // Cleared first because the loop below only ORs bits in; the unused high bits of the last byte
    // stay 0 this way.
    for (int b = 0; b < bytes; ++b) answer[2 + b] = 0;
    // Lowest bit first: with k = 9 the coil lands in bit 1 of the second data byte.
    for (int k = 0; k < count; ++k)
        if (bits[static_cast<std::size_t>(k)] != 0) answer[2 + k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
    return static_cast<std::size_t>(2 + bytes);
}

std::size_t readRegisters(MbusDataTableInterface& table, const std::uint8_t* req, std::size_t length,
                          std::uint8_t* answer) {
    const std::uint8_t fc = req[0];
    if (length != 5) return exception(fc, kIllegalDataValue, answer);
    const int address = word(req + 1);
    const int count = word(req + 3);
    // 125 registers make a byte count of 250, which still fits its one byte.
    if (count < 1 || count > kMaxReadRegisters) return exception(fc, kIllegalDataValue, answer);
    std::array<short, kMaxReadRegisters> regs{};
    const int r = fc == kReadHoldingRegisters ? table.readHoldingRegistersTable(address + 1, regs.data(), count)
                                              : table.readInputRegistersTable(address + 1, regs.data(), count);
    if (const std::uint8_t e = tableException(r)) return exception(fc, e, answer);
    answer[0] = fc;
    answer[1] = static_cast<std::uint8_t>(2 * count);
    // The unsigned cast keeps the bit pattern of a negative register: -2 goes out as 0xFF 0xFE.
    for (int k = 0; k < count; ++k)
        putWord(answer + 2 + 2 * k, static_cast<std::uint16_t>(regs[static_cast<std::size_t>(k)]));
    return static_cast<std::size_t>(2 + 2 * count);
}

// A write's answer echoes the first five bytes of its request.
std::size_t echo(const std::uint8_t* req, std::uint8_t* answer) {
    // For a single write these bytes are code, address and value, for a multiple write code,
    // address and quantity; the byte count and data are left out.
    for (int k = 0; k < 5; ++k) answer[k] = req[k];
    return 5;
}

std::size_t writeSingleCoil(MbusDataTableInterface& table, const std::uint8_t* req, std::size_t length,
                            std::uint8_t* answer) {
    const std::uint8_t fc = req[0];
    if (length != 5) return exception(fc, kIllegalDataValue, answer);
    const int value = word(req + 3);
    // The whole word is compared, so 0xFF01 is refused too and the next line has only on and off
    // to tell apart.
    if (value != 0xFF00 && value != 0x0000) return exception(fc, kIllegalDataValue, answer);
    const char bit = value == 0xFF00 ? 1 : 0;
    if (const std::uint8_t e = tableException(table.writeCoilsTable(word(req + 1) + 1, &bit, 1)))
        return exception(fc, e, answer);
    return echo(req, answer);
}

std::size_t writeSingleRegister(MbusDataTableInterface& table, const std::uint8_t* req, std::size_t length,
                                std::uint8_t* answer) {
    const std::uint8_t fc = req[0];
    if (length != 5) return exception(fc, kIllegalDataValue, answer);
    // A word above 32767 becomes the negative short with the same bits: 0xFFFE is stored as -2.
    const short value = static_cast<short>(static_cast<std::uint16_t>(word(req + 3)));
    if (const std::uint8_t e = tableException(table.writeHoldingRegistersTable(word(req + 1) + 1, &value, 1)))
        return exception(fc, e, answer);
    return echo(req, answer);
}

std::size_t writeMultipleCoils(MbusDataTableInterface& table, const std::uint8_t* req, std::size_t length,
                               std::uint8_t* answer) {
    const std::uint8_t fc = req[0];
    // The byte count is at index 5, so six bytes must be there before it is read.
    if (length < 6) return exception(fc, kIllegalDataValue, answer);
    const int count = word(req + 3);
    const int bytes = req[5];
    // Count, byte count and real length must agree, or the unpacking below could read past the
    // request: 10 coils need a byte count of 2 and a length of 8. The upper limit protects the
    // array.
    if (count < 1 || count > kMaxWriteBits || bytes != (count + 7) / 8 ||
        length != static_cast<std::size_t>(6 + bytes))
        return exception(fc, kIllegalDataValue, answer);
    std::array<char, kMaxWriteBits> bits{};
    // The reverse of the packing in readBits(): coil k is bit k % 8 of data byte k / 8.
    for (int k = 0; k < count; ++k) bits[static_cast<std::size_t>(k)] = static_cast<char>((req[6 + k / 8] >> (k % 8)) & 1);
    if (const std::uint8_t e = tableException(table.writeCoilsTable(word(req + 1) + 1, bits.data(), count)))
        return exception(fc, e, answer);
    return echo(req, answer);
}

std::size_t writeMultipleRegisters(MbusDataTableInterface& table, const std::uint8_t* req, std::size_t length,
                                   std::uint8_t* answer) {
    const std::uint8_t fc = req[0];
    if (length < 6) return exception(fc, kIllegalDataValue, answer);
    const int count = word(req + 3);
    const int bytes = req[5];
    // Three registers need a byte count of 6 and a length of 12; any disagreement is refused
    // before data is read.
    if (count < 1 || count > kMaxWriteRegisters || bytes != 2 * count ||
        length != static_cast<std::size_t>(6 + bytes))
        return exception(fc, kIllegalDataValue, answer);
    std::array<short, kMaxWriteRegisters> regs{};
    for (int k = 0; k < count; ++k)
        regs[static_cast<std::size_t>(k)] = static_cast<short>(static_cast<std::uint16_t>(word(req + 6 + 2 * k)));
    if (const std::uint8_t e = tableException(table.writeHoldingRegistersTable(word(req + 1) + 1, regs.data(), count)))
        return exception(fc, e, answer);
    return echo(req, answer);
}

}  // namespace

std::size_t serve(MbusDataTableInterface& table, const std::uint8_t* request, std::size_t length,
                  std::uint8_t* answer) {
    // With no function code to refuse, the answer carries 0x80 and exception 01.
    if (length == 0) return exception(0, kIllegalFunction, answer);
    switch (request[0]) {
        case kReadCoils:
        case kReadDiscreteInputs: return readBits(table, request, length, answer);
        case kReadHoldingRegisters:
        case kReadInputRegisters: return readRegisters(table, request, length, answer);
        case kWriteSingleCoil: return writeSingleCoil(table, request, length, answer);
        case kWriteSingleRegister: return writeSingleRegister(table, request, length, answer);
        case kWriteMultipleCoils: return writeMultipleCoils(table, request, length, answer);
        case kWriteMultipleRegisters: return writeMultipleRegisters(table, request, length, answer);
        default: return exception(request[0], kIllegalFunction, answer);
    }
}

int responseLength(const std::uint8_t* pdu, std::size_t have) {
    if (have < 1) return 0;
    const std::uint8_t fc = pdu[0];
    // Tested before the switch, where 0x83 would fall to the default; an exception is just its
    // code and one more byte.
    if ((fc & 0x80) != 0) return 2;
    switch (fc) {
        case kReadCoils:
        case kReadDiscreteInputs:
        case kReadHoldingRegisters:
        // The byte count follows the code: 10 registers announce 20, so the PDU has 22 bytes. The
        // count is taken as received, and 255 would give 257, so the caller must bound its own
        // buffer.
        case kReadInputRegisters: return have < 2 ? 0 : 2 + pdu[1];
        case kWriteSingleCoil:
        case kWriteSingleRegister:
        case kWriteMultipleCoils:
        case kWriteMultipleRegisters: return 5;
        default: return -1;
    }
}

int requestLength(const std::uint8_t* pdu, std::size_t have) {
    if (have < 1) return 0;
    switch (pdu[0]) {
        case kReadCoils:
        case kReadDiscreteInputs:
        case kReadHoldingRegisters:
        case kReadInputRegisters:
        case kWriteSingleCoil:
        case kWriteSingleRegister: return 5;
        case kWriteMultipleCoils:
        // The byte count at index 5 is needed first; two registers give 6 + 4 = 10.
        case kWriteMultipleRegisters: return have < 6 ? 0 : 6 + pdu[5];
        // Differs from 0: more bytes will not settle the length of an unknown code, so the reader
        // needs another way to end the frame.
        default: return -1;
    }
}

}  // namespace rc::control::mbus
