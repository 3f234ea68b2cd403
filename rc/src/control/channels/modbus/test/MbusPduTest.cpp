// The protocol data unit against a recording table: request bytes in, answer
// bytes out, as the Modbus application protocol lays them out (big-endian
// words, coils packed least significant bit first), and the exceptions in
// the standard's order of checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "control/channels/modbus/kit/MbusDataTableInterface.h"
#include "control/channels/modbus/kit/MbusPdu.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Registers hold 0x0100 + reference, coils are on at odd references; the
// last call and its values are kept; every call answers `result`.
class RecordingTable : public MbusDataTableInterface {
public:
    int result = kServed;
    std::string call;
    int first = 0, count = 0;
    std::vector<int> written;

    int readHoldingRegistersTable(int startRef, short* regArr, int refCnt) override {
        note("holding", startRef, refCnt);
        for (int k = 0; k < refCnt; ++k) regArr[k] = static_cast<short>(0x0100 + startRef + k);
        return result;
    }
    int readInputRegistersTable(int startRef, short* regArr, int refCnt) override {
        note("input", startRef, refCnt);
        for (int k = 0; k < refCnt; ++k) regArr[k] = static_cast<short>(0x0100 + startRef + k);
        return result;
    }
    int readCoilsTable(int startRef, char* bitArr, int refCnt) override {
        note("coils", startRef, refCnt);
        for (int k = 0; k < refCnt; ++k) bitArr[k] = static_cast<char>((startRef + k) % 2);
        return result;
    }
    int readInputDiscretesTable(int startRef, char* bitArr, int refCnt) override {
        note("discrete", startRef, refCnt);
        for (int k = 0; k < refCnt; ++k) bitArr[k] = static_cast<char>((startRef + k) % 2);
        return result;
    }
    int writeHoldingRegistersTable(int startRef, const short* regArr, int refCnt) override {
        note("write holding", startRef, refCnt);
        for (int k = 0; k < refCnt; ++k) written.push_back(static_cast<std::uint16_t>(regArr[k]));
        return result;
    }
    int writeCoilsTable(int startRef, const char* bitArr, int refCnt) override {
        note("write coils", startRef, refCnt);
        for (int k = 0; k < refCnt; ++k) written.push_back(bitArr[k]);
        return result;
    }

private:
    void note(const char* what, int startRef, int refCnt) {
        call = what;
        first = startRef;
        count = refCnt;
        written.clear();
    }
};

Bytes serve(RecordingTable& table, const Bytes& request) {
    Bytes answer(mbus::kMaxPdu, 0xEE);
    const std::size_t n = mbus::serve(table, request.data(), request.size(), answer.data());
    answer.resize(n);
    return answer;
}

TEST(MbusPduTest, RequestsReachTheTableAtReferenceAddressPlusOneAndAnswerInWireOrder) {
    struct Case {
        const char* name;
        Bytes request;
        const char* call;
        int first, count;
        std::vector<int> written;
        Bytes answer;
    };
    const Case cases[] = {
        {"read holding 2 at address 0", {3, 0, 0, 0, 2}, "holding", 1, 2, {}, {3, 4, 0x01, 0x01, 0x01, 0x02}},
        {"read input registers", {4, 0, 9, 0, 1}, "input", 10, 1, {}, {4, 2, 0x01, 0x0A}},
        // References 11 to 20: odd ones on, bit 0 of the first byte is the
        // first coil.
        {"read 10 coils at address 10", {1, 0, 10, 0, 10}, "coils", 11, 10, {}, {1, 2, 0x55, 0x01}},
        {"read discrete inputs", {2, 0, 0, 0, 3}, "discrete", 1, 3, {}, {2, 1, 0x05}},
        {"write coil on", {5, 0, 192, 0xFF, 0x00}, "write coils", 193, 1, {1}, {5, 0, 192, 0xFF, 0x00}},
        {"write coil off", {5, 0, 0, 0x00, 0x00}, "write coils", 1, 1, {0}, {5, 0, 0, 0x00, 0x00}},
        {"write register", {6, 0, 90, 0x80, 0x01}, "write holding", 91, 1, {0x8001}, {6, 0, 90, 0x80, 0x01}},
        {"write 10 coils", {15, 0, 32, 0, 10, 2, 0x0D, 0x02}, "write coils", 33, 10, {1, 0, 1, 1, 0, 0, 0, 0, 0, 1},
         {15, 0, 32, 0, 10}},
        {"write 2 registers", {16, 0, 8, 0, 2, 4, 0x12, 0x34, 0xFF, 0xFF}, "write holding", 9, 2, {0x1234, 0xFFFF},
         {16, 0, 8, 0, 2}},
    };
    for (const Case& c : cases) {
        RecordingTable table;
        EXPECT_EQ(serve(table, c.request), c.answer) << c.name;
        EXPECT_EQ(table.call, c.call) << c.name;
        EXPECT_EQ(table.first, c.first) << c.name;
        EXPECT_EQ(table.count, c.count) << c.name;
        EXPECT_EQ(table.written, c.written) << c.name;
    }
}

TEST(MbusPduTest, MalformedRequestsAnswerTheirExceptionAndNeverReachTheTable) {
    struct Case {
        const char* name;
        Bytes request;
        Bytes answer;
    };
    const Case cases[] = {
        {"unknown function", {0x2B, 0x0E, 1, 0}, {0xAB, 1}},
        {"read exception status", {7}, {0x87, 1}},
        {"read holding count 0", {3, 0, 0, 0, 0}, {0x83, 3}},
        {"read holding count 126", {3, 0, 0, 0, 126}, {0x83, 3}},
        {"read coils count 2001", {1, 0, 0, 0x07, 0xD1}, {0x81, 3}},
        {"read holding one byte short", {3, 0, 0, 0}, {0x83, 3}},
        {"read holding one byte long", {3, 0, 0, 0, 1, 0}, {0x83, 3}},
        {"single coil value not FF00 or 0000", {5, 0, 1, 0x12, 0x34}, {0x85, 3}},
        {"write coils byte count too small", {15, 0, 0, 0, 9, 1, 0xFF}, {0x8F, 3}},
        {"write coils data shorter than its count", {15, 0, 0, 0, 9, 2, 0xFF}, {0x8F, 3}},
        {"write registers count 124", {16, 0, 0, 0, 124, 248}, {0x90, 3}},
        {"write registers byte count odd", {16, 0, 0, 0, 1, 3, 0, 0, 0}, {0x90, 3}},
    };
    for (const Case& c : cases) {
        RecordingTable table;
        EXPECT_EQ(serve(table, c.request), c.answer) << c.name;
        EXPECT_TRUE(table.call.empty()) << c.name << " reached the table";
    }
}

TEST(MbusPduTest, TheTablesRefusalsBecomeExceptions) {
    struct Case {
        const char* name;
        int result;
        std::uint8_t exception;
    };
    const Case cases[] = {
        {"illegal address", MbusDataTableInterface::kIllegalAddress, 2},
        {"illegal value", MbusDataTableInterface::kIllegalValue, 3},
        {"device failure", MbusDataTableInterface::kDeviceFailure, 4},
    };
    const Bytes requests[] = {{1, 0, 0, 0, 1}, {3, 0, 0, 0, 1}, {5, 0, 0, 0xFF, 0}, {6, 0, 0, 0, 1},
                              {15, 0, 0, 0, 1, 1, 1}, {16, 0, 0, 0, 1, 2, 0, 1}};
    for (const Case& c : cases) {
        for (const Bytes& request : requests) {
            RecordingTable table;
            table.result = c.result;
            EXPECT_EQ(serve(table, request), (Bytes{static_cast<std::uint8_t>(request[0] | 0x80), c.exception}))
                << c.name << ", function " << int(request[0]);
        }
    }
    // A table that keeps the defaults refuses every reference.
    MbusDataTableInterface none;
    Bytes answer(mbus::kMaxPdu);
    const Bytes read = {3, 0, 0, 0, 1};
    ASSERT_EQ(mbus::serve(none, read.data(), read.size(), answer.data()), 2u);
    EXPECT_EQ(answer[1], 2);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
