#pragma once
// The data table a Modbus slave server serves: the server decodes a request,
// checks its framing and counts, and hands the table the first reference
// number (the protocol address plus one), the values and their count. Entry
// k of an array belongs to reference first + k; coil arrays hold one byte per
// coil (0 or 1 when read, any non-zero byte means on when written).
//
// Results: positive = served; kIllegalAddress makes the server answer
// exception 02 (illegal data address), kIllegalValue exception 03, and
// kDeviceFailure exception 04 (the request was valid but carrying it out
// failed). A refused request must leave the table unchanged.
//
// Threading: a server calls its table on its own thread, one request at a
// time; a table shared by several servers is called from several threads.
namespace rc::control {

class MbusDataTableInterface {
public:
    static constexpr int kServed = 1;
    static constexpr int kIllegalAddress = 0;
    static constexpr int kIllegalValue = -3;
    static constexpr int kDeviceFailure = -4;

    virtual ~MbusDataTableInterface() = default;

    // Every table refuses every reference unless it says otherwise.
    virtual int readHoldingRegistersTable(int startRef, short* regArr, int refCnt);
    virtual int writeHoldingRegistersTable(int startRef, const short* regArr, int refCnt);
    virtual int readCoilsTable(int startRef, char* bitArr, int refCnt);
    virtual int writeCoilsTable(int startRef, const char* bitArr, int refCnt);
    virtual int readInputDiscretesTable(int startRef, char* bitArr, int refCnt);
    virtual int readInputRegistersTable(int startRef, short* regArr, int refCnt);
};

}  // namespace rc::control
