#pragma once
// The protocol data unit of Modbus (function code and data), served against
// a data table; the same for TCP and RTU, whose servers only wrap it in their
// own frames.
//
// Served function codes: 1 read coils, 2 read discrete inputs, 3 read holding
// registers, 4 read input registers, 5 write single coil, 6 write single
// register, 15 write multiple coils, 16 write multiple registers. Checks in
// the standard's order: an unknown function code is exception 01; a request
// whose length, count or byte count is wrong, or a single coil value other
// than 0xFF00 or 0x0000, is exception 03 and never reaches the table; then
// the table's own result (kIllegalAddress 02, kIllegalValue 03,
// kDeviceFailure 04). A write is carried out by the table before its answer
// is built, so the answer says what happened.
//
// Allocates nothing; no state.
#include <cstddef>
#include <cstdint>

namespace rc::control {

class MbusDataTableInterface;

namespace mbus {

// Largest PDU: 253 bytes (the 256-byte serial frame without address and CRC).
constexpr std::size_t kMaxPdu = 253;
constexpr int kMaxReadBits = 2000;
constexpr int kMaxReadRegisters = 125;
constexpr int kMaxWriteBits = 1968;
constexpr int kMaxWriteRegisters = 123;

enum FunctionCode : std::uint8_t {
    kReadCoils = 1,
    kReadDiscreteInputs = 2,
    kReadHoldingRegisters = 3,
    kReadInputRegisters = 4,
    kWriteSingleCoil = 5,
    kWriteSingleRegister = 6,
    kWriteMultipleCoils = 15,
    kWriteMultipleRegisters = 16,
};

enum Exception : std::uint8_t {
    kIllegalFunction = 1,
    kIllegalDataAddress = 2,
    kIllegalDataValue = 3,
    kServerDeviceFailure = 4,
};

// Serves one request PDU (`length` bytes) against `table` and writes the
// answer PDU into `answer` (kMaxPdu bytes); returns the answer's length.
std::size_t serve(MbusDataTableInterface& table, const std::uint8_t* request, std::size_t length,
                  std::uint8_t* answer);

// The bytes a response PDU to `request` must have, from its first bytes, or
// 0 when `have` bytes do not tell yet; -1 for a PDU that cannot be a
// response. For the frame end of the serial line, which has no length field.
int responseLength(const std::uint8_t* pdu, std::size_t have);
// The same for a request PDU (the slave's side of the serial line).
int requestLength(const std::uint8_t* pdu, std::size_t have);

}  // namespace mbus
}  // namespace rc::control
