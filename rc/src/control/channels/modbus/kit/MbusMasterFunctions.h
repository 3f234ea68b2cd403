#pragma once
// The Modbus master: one request at a time to one slave, its answer awaited
// for at most the reply time-out (1000 ms), no retries.
//
// Addresses are reference numbers from 1 unless configureCountFromZero made
// them the zero-based protocol addresses. Coil values are one int per coil
// (any non-zero is on); registers are 16-bit words.
//
// Results: kOk; kClosed (69) when the peer closed or reset the connection;
// kException (2) when the slave answered with an exception (its code in
// lastException()); kFailed (1) for anything else (no connection, time-out,
// a garbled or unexpected answer, a count outside the protocol's limits, a
// write whose answer is not the echo of its function, address and value or
// quantity).
//
// Threading: one thread at a time per master.
#include <cstdint>

namespace rc::control {

class MbusMasterFunctions {
public:
    static constexpr int kOk = 0;
    static constexpr int kFailed = 1;
    static constexpr int kException = 2;
    static constexpr int kClosed = 69;
    static constexpr int kReplyTimeoutMs = 1000;

    virtual ~MbusMasterFunctions() = default;

    void configureCountFromZero() { count_from_zero_ = true; }
    virtual bool isOpen() = 0;
    virtual void closeProtocol() = 0;

    int readCoils(int slave, int address, int* values, int count);
    int readInputDiscretes(int slave, int address, int* values, int count);
    int readMultipleRegisters(int slave, int address, short* values, int count);
    int readInputRegisters(int slave, int address, short* values, int count);
    int writeCoil(int slave, int address, int value);
    int forceMultipleCoils(int slave, int address, const int* values, int count);
    int writeSingleRegister(int slave, int address, short value);
    int writeMultipleRegisters(int slave, int address, const short* values, int count);

    int lastException() const { return last_exception_; }

protected:
    // One request PDU to `slave`; its answer PDU into `answer` (253 bytes),
    // its length into `answerLength`. kOk, kClosed or kFailed.
    virtual int transact(int slave, const std::uint8_t* request, int length, std::uint8_t* answer,
                         int& answerLength) = 0;

private:
    int protocolAddress(int address) const { return count_from_zero_ ? address : address - 1; }
    // Sends the request and checks the answer's function code; an exception
    // answer gives kException.
    int exchange(int slave, const std::uint8_t* request, int length, std::uint8_t* answer, int& answerLength);
    // A write request: kOk only when the slave echoed it.
    int write(int slave, const std::uint8_t* request, int length);
    int readBits(std::uint8_t function, int slave, int address, int* values, int count);
    int readRegisters(std::uint8_t function, int slave, int address, short* values, int count);

    bool count_from_zero_ = false;
    int last_exception_ = 0;
};

}  // namespace rc::control
