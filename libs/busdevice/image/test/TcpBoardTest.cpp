/*
 * Tests how the tool board binds its variables and moves whole records between its structs and the
 * bus image. The table of rows drives both sides: Layout places the variables from it, while
 * inputFields and outputFields list the struct members in the same order, so values can be
 * compared by index. After attach and init, readInputs fills a record from the input image and
 * writeOutputs sends one to the output image.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "BoardLayout.h"
#include "BoardRows.h"
#include "busdevice/image/TcpBoard.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using namespace v::busdevice;
using boardtest::FieldRef;
using boardtest::Kind;
using boardtest::Layout;
using boardtest::Row;

namespace {

// The tool board's table: 42 inputs, then 36 outputs.
const std::vector<Row> kRows = boardtest::toolRows();

// The order must follow the input rows of the table, because the exchange test matches field i
// with row i. The 42 fields are 2 single values, 2 analog channels, the temperature, 3
// accelerations, count, length and 32 data bytes.
std::vector<FieldRef> inputFields(TcpBoard::pdoInputs& r) {
    std::vector<FieldRef> f = {boardtest::ref(r.errorCode), boardtest::ref(r.digitalInputs)};
    boardtest::refs(f, r.analogVoltageInputs);
    f.push_back(boardtest::ref(r.temperatureValue));
    boardtest::refs(f, r.accelerationMg);
    f.push_back(boardtest::ref(r.rs485In.count));
    f.push_back(boardtest::ref(r.rs485In.length));
    boardtest::refs(f, r.rs485In.data);
    return f;
}

// Follows the output rows in the same way: 4 single values and 32 data bytes make 36. The
// references point into the record passed in, so setting one changes that record.
std::vector<FieldRef> outputFields(TcpBoard::pdoOutputs& r) {
    std::vector<FieldRef> f = {boardtest::ref(r.ledWorkControl), boardtest::ref(r.digitalOutputsControl),
                               boardtest::ref(r.rs485Out.count), boardtest::ref(r.rs485Out.length)};
    boardtest::refs(f, r.rs485Out.data);
    return f;
}

TEST(TcpBoardBinding, NamesBeginWithTcpboardWhateverTheDeviceIsCalled) {
    Layout l("tcpboard", NameMapDriver::TcpBoardType, kRows, 0, 0, {"rs485OutData_32"});
    EXPECT_EQ(l.select(false).size(), 42u);
    EXPECT_EQ(l.select(true).size(), 36u);
    l.nameMap->setGlobalSimMode(true);  // lets an object the name map does not declare bind
    // The object name differs from the declared device on purpose; the bound names must still
    // start with tcpboard.
    TcpBoard b(0, "flange");
    l.attach(b);
    b.init();
    EXPECT_EQ(b.getEcSlaveType(), NameMapDriver::TcpBoardType);
    boardtest::expectBindings(b, l, {"rs485OutData_32"});
    EXPECT_EQ(b.rs485OutData[31].name, "tcpboard.rs485OutData_32noMap");
}

TEST(TcpBoardExchange, RecordsMoveBitExactInBindingOrder) {
    // Inputs start at bit 6 and outputs at bit 1, so values straddle byte boundaries and the bit
    // arithmetic is really exercised.
    Layout l("tcpboard", NameMapDriver::TcpBoardType, kRows, 6, 1);
    TcpBoard b(0, "tcpboard");
    l.attach(b);
    b.init();
    const auto ins = l.select(false);
    const auto inValues = boardtest::patternFor(ins, 13);
    for (std::size_t i = 0; i < ins.size(); ++i)
        boardtest::pack(l.in, ins[i]->bitOffset, boardtest::bitsOf(ins[i]->kind), inValues[i]);
    l.recorder->accessed.clear();
    b.readInputs(b.inputs);
    // Comparing the whole log checks the order of access and also that no variable is skipped or
    // read twice.
    EXPECT_EQ(l.recorder->accessed, l.mappedNames(false));
    const auto inRefs = inputFields(b.inputs);
    ASSERT_EQ(inRefs.size(), ins.size());
    for (std::size_t i = 0; i < ins.size(); ++i) EXPECT_EQ(inRefs[i].get(), inValues[i]) << ins[i]->item;

    const auto outs = l.select(true);
    const auto outValues = boardtest::patternFor(outs, 17);
    const auto outRefs = outputFields(b.outputs);
    ASSERT_EQ(outRefs.size(), outs.size());
    // Writes through the references into b.outputs, which writeOutputs then sends.
    for (std::size_t i = 0; i < outs.size(); ++i) outRefs[i].set(outValues[i]);
    l.recorder->accessed.clear();
    b.writeOutputs(b.outputs);
    EXPECT_EQ(l.recorder->accessed, l.mappedNames(true));
    for (std::size_t i = 0; i < outs.size(); ++i)
        EXPECT_EQ(boardtest::unpack(l.out, outs[i]->bitOffset, boardtest::bitsOf(outs[i]->kind)), outValues[i])
            << outs[i]->item;
    // Bit 0 lies before the first output, so it must still be clear after the write.
    EXPECT_EQ(boardtest::unpack(l.out, 0, 1), 0u);
}

// Hand-packed image: inputs from byte 0 in table order.
TEST(TcpBoardExchange, ButtonsTemperatureAndAnalogFromHandPackedBytes) {
    Layout l("tcpboard", NameMapDriver::TcpBoardType, kRows, 0, 0);
    TcpBoard b(0, "tcpboard");
    l.attach(b);
    b.init();
    // Little-endian fields: error code 00, digital inputs C1 (bits 0, 6 and 7 set), analog 0x2710
    // = 10000 and 0, temperature 0xFF6A = -150, then accelerations 0x03E8 = 1000 and 0xFC18 =
    // -1000. The scaled checks below give 10000 / 1000 = 10.0 and -150 / 100 = -1.5.
    const std::uint8_t bytes[] = {0x00, 0xC1, 0x10, 0x27, 0x00, 0x00, 0x6A, 0xFF, 0xE8, 0x03, 0x18, 0xFC};
    std::memcpy(l.in, bytes, sizeof(bytes));
    b.readInputs(b.inputs);
    const std::uint8_t di = b.inputs.digitalInputs;
    EXPECT_TRUE(di & TcpBoard::kToolInput1);
    EXPECT_FALSE(di & TcpBoard::kToolInput2);
    EXPECT_TRUE(di & TcpBoard::kButtonT);
    EXPECT_TRUE(di & TcpBoard::kButtonS);
    EXPECT_DOUBLE_EQ(b.inputs.temperatureValue / 100.0, -1.5);
    EXPECT_DOUBLE_EQ(b.inputs.analogVoltageInputs[0] / 1000.0, 10.0);
    EXPECT_EQ(b.inputs.accelerationMg[0], 1000);
    EXPECT_EQ(b.inputs.accelerationMg[1], -1000);

    b.outputs.digitalOutputsControl = TcpBoard::kToolOutput1 | TcpBoard::kToolOutput2;
    b.outputs.ledWorkControl = 11;
    b.writeOutputs(b.outputs);
    EXPECT_EQ(l.out[0], 11);
    EXPECT_EQ(l.out[1], 3);
}

TEST(TcpBoardExchange, RecordsStartZeroAndTheMovesAllocateNothing) {
    Layout l("tcpboard", NameMapDriver::TcpBoardType, kRows, 0, 0);
    TcpBoard b(0, "tcpboard");
    // Checked before attach, so the zeros come from constructing the board and not from reading an
    // image.
    for (const FieldRef& f : inputFields(b.inputs)) EXPECT_EQ(f.get(), 0u);
    for (const FieldRef& f : outputFields(b.outputs)) EXPECT_EQ(f.get(), 0u);
    l.attach(b);
    b.init();
    // The access log could allocate by itself and spoil the count, so it is stopped before the
    // scope begins.
    l.recorder->recording = false;
    brix::test::ThreadAllocScope scope;
    for (int cycle = 0; cycle < 5; ++cycle) {
        b.readInputs(b.inputs);
        b.outputs.rs485Out.count = static_cast<std::uint16_t>(cycle);
        b.writeOutputs(b.outputs);
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
