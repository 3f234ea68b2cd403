/*
 * Checks that both I/O board generations bind their variables in table order and move values
 * bit-exactly between an in-memory process image and their staging records. A test builds a Layout
 * from a row table, attaches a board and calls init, which must precede an exchange because it
 * names the variables and connects their drivers. The shared exchange helper packs known values,
 * runs the board, and compares both the data and the recorder's list of accessed names. Other
 * tests cover shared names, signedness, a missing driver, repeated init and heap use.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "BoardLayout.h"
#include "BoardRows.h"
#include "IOImageFields.h"
#include "busdevice/image/IOBoard.h"
#include "busdevice/image/IOBoard5in1.h"

using namespace v::busdevice;
using boardtest::FieldRef;
using boardtest::Kind;
using boardtest::Layout;
using boardtest::Row;
using boardtest::Var;
using iofields::inputFields;
using iofields::outputFields;

namespace {

// The older board's variable table, inputs first.
const std::vector<Row> kOldRows = boardtest::legacyRows();

// The five-in-one board's table.
const std::vector<Row> k5in1Rows = boardtest::fiveInOneRows();

// Compares raw bytes, so it works on arrays and structs alike, and padding inside a struct would
// count too. Zero bytes gives true.
bool allZero(const void* p, std::size_t bytes) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < bytes; ++i)
        if (b[i] != 0) return false;
    return true;
}

// Packs a pattern into the input image, reads it through the board, and
// compares every field with the value packed for its variable; then the
// same the other way for the outputs. The recorded lookups show one access
// per variable in binding order.
template <class Board, class OutImage>
void expectBitExactExchange(Layout& l, Board& board, std::vector<FieldRef> (*inFields)(IOBoardInputImage&),
                            OutImage& outRecord) {
    // False selects the inputs and true the outputs. The selected variables, their values and the
    // field references are parallel lists under one index, so they must follow the same order.
    const auto ins = l.select(false);
    const auto inValues = boardtest::patternFor(ins, 7);
    for (std::size_t i = 0; i < ins.size(); ++i)
        boardtest::pack(l.in, ins[i]->bitOffset, boardtest::bitsOf(ins[i]->kind), inValues[i]);
    // The recorder appends, so names from earlier accesses must go before the list is compared
    // with a single pass.
    l.recorder->accessed.clear();
    board.readInputs(board.inputs);
    EXPECT_EQ(l.recorder->accessed, l.mappedNames(false));
    const auto inRefs = inFields(board.inputs);
    // Guards the indexing below. A failed ASSERT returns from this helper alone, which is why it
    // must be void, and the calling test still runs its remaining checks.
    ASSERT_EQ(inRefs.size(), ins.size());
    for (std::size_t i = 0; i < ins.size(); ++i) EXPECT_EQ(inRefs[i].get(), inValues[i]) << ins[i]->item;

    const auto outs = l.select(true);
    const auto outValues = boardtest::patternFor(outs, 11);
    // The record's type picks the overload: the older board's fields end with RS232, the
    // five-in-one's with analog pairs.
    const auto outRefs = outputFields(outRecord);
    ASSERT_EQ(outRefs.size(), outs.size());
    // The references write through to the record, so outRecord itself holds the pattern when it is
    // sent.
    for (std::size_t i = 0; i < outs.size(); ++i) outRefs[i].set(outValues[i]);
    l.recorder->accessed.clear();
    board.writeOutputs(outRecord);
    EXPECT_EQ(l.recorder->accessed, l.mappedNames(true));
    for (std::size_t i = 0; i < outs.size(); ++i)
        EXPECT_EQ(boardtest::unpack(l.out, outs[i]->bitOffset, boardtest::bitsOf(outs[i]->kind)), outValues[i])
            << outs[i]->item;
    // Relies on the output image still being zero after the last variable, so the helper needs a
    // layout nothing else has written to. The 64 bits checked start right behind that variable's
    // final bit.
    const Var* last = outs.back();
    const int end = last->bitOffset + boardtest::bitsOf(last->kind);
    EXPECT_EQ(boardtest::unpack(l.out, end, 64), 0u) << "nothing written past the last output";
}

// These wrappers fix the channel count and generation, so that both boards fit the helper's
// one-argument function pointer.
std::vector<FieldRef> oldInputs(IOBoardInputImage& r) { return inputFields(r, 4, true); }
std::vector<FieldRef> newInputs(IOBoardInputImage& r) { return inputFields(r, 2, false); }

TEST(IOBoardBinding, EachGenerationBindsItsTableInOrderWithTypes) {
    {
        SCOPED_TRACE("older board");
        // Left out of the name map on purpose: the variable then keeps its composed name, board
        // name plus item plus "noMap", while mapped ones get the name from the map, such as
        // B.error_code below.
        const std::vector<std::string> unmapped = {"error_code"};
        Layout l("ioboard", NameMapDriver::IOBoardType, kOldRows, 3, 0, unmapped);
        EXPECT_EQ(l.select(false).size(), 121u);
        EXPECT_EQ(l.select(true).size(), 111u);
        IOBoard b(0, "ioboard");
        l.attach(b);
        b.init();
        EXPECT_EQ(b.getEcSlaveType(), NameMapDriver::IOBoardType);
        boardtest::expectBindings(b, l, unmapped);
        EXPECT_EQ(b.error_code.name, "ioboard.error_codenoMap");
    }
    {
        SCOPED_TRACE("five-in-one board");
        Layout l("ioboard", NameMapDriver::IOBoard5in1Type, k5in1Rows, 3, 0);
        EXPECT_EQ(l.select(false).size(), 67u);
        EXPECT_EQ(l.select(true).size(), 65u);
        IOBoard5in1 b(0, "ioboard");
        l.attach(b);
        b.init();
        EXPECT_EQ(b.getEcSlaveType(), NameMapDriver::IOBoard5in1Type);
        boardtest::expectBindings(b, l);
        EXPECT_EQ(b.error_code.name, "B.error_code");
    }
}

TEST(IOBoardBinding, GenerationsComposeTheSameNamesForWhatTheyShare) {
    // One name map, built from the older board's table, serves both boards. A five-in-one variable
    // that composes a name the older board lacks therefore ends in "noMap".
    Layout l("ioboard", NameMapDriver::IOBoardType, kOldRows, 0, 0);
    IOBoard older(0, "ioboard");
    IOBoard5in1 newer(0, "ioboard");
    l.attach(older);
    l.attach(newer);
    older.init();
    newer.init();
    const auto o = boardtest::boundVariables(older);
    const auto n = boardtest::boundVariables(newer);
    std::size_t shared = 0;
    for (const auto& nv : n) {
        // Skipped here because the exact count below accounts for them; without that count, a
        // board whose lookups had all failed would pass the loop.
        if (nv.name.find("noMap") != std::string::npos) continue;
        bool found = false;
        for (const auto& ov : o) found = found || ov.name == nv.name;
        EXPECT_TRUE(found) << nv.name;
        ++shared;
    }
    // The five-in-one board has 67 + 65 = 132 variables, and 132 - 4 = 128.
    EXPECT_EQ(shared, 128u);  // all but the four analog outputs
    EXPECT_EQ(newer.analog_voltage_outputs[0].name, "ioboard.analog_voltage_outputs_1noMap");
    EXPECT_EQ(newer.analog_current_outputs[1].name, "ioboard.analog_current_outputs_2noMap");
}

TEST(IOBoardExchange, OlderBoardMovesEveryVariableBitExact) {
    Layout l("ioboard", NameMapDriver::IOBoardType, kOldRows, 3, 0);
    IOBoard b(0, "ioboard");
    l.attach(b);
    b.init();
    expectBitExactExchange(l, b, &oldInputs, b.outputs);
}

TEST(IOBoardExchange, FiveInOneBoardMovesItsVariablesAndLeavesTheRestAlone) {
    Layout l("ioboard", NameMapDriver::IOBoard5in1Type, k5in1Rows, 3, 0);
    IOBoard5in1 b(0, "ioboard");
    l.attach(b);
    b.init();
    // Slots without a variable are carried, never sent.
    b.outputs.analog_voltage_outputs[2] = 0x1111;
    b.outputs.analog_current_outputs[3] = 0x2222;
    b.outputs.function_digital_outputs[0] = true;
    b.outputs.internal_digital_outputs[7] = true;
    b.outputs.rs232_output.count = 9;
    expectBitExactExchange(l, b, &newInputs, b.outputs);
    // The board has two analog channels, so slots 2 and 3 have no variable and must still be zero
    // after the read, like the function, internal and RS232 inputs.
    EXPECT_EQ(b.inputs.analog_voltage_inputs[2], 0);
    EXPECT_EQ(b.inputs.analog_current_inputs[3], 0);
    EXPECT_TRUE(allZero(b.inputs.function_digital_inputs, sizeof(b.inputs.function_digital_inputs)));
    EXPECT_TRUE(allZero(b.inputs.internal_digital_inputs, sizeof(b.inputs.internal_digital_inputs)));
    EXPECT_TRUE(allZero(&b.inputs.rs232_input, sizeof(b.inputs.rs232_input)));
    EXPECT_EQ(b.outputs.analog_voltage_outputs[2], 0x1111);  // kept
}

// Hand-packed: the CAN identifier keeps its bits, the encoder count its sign.
TEST(IOBoardExchange, SignedAndUnsignedThirtyTwoBitValues) {
    Layout l("ioboard", NameMapDriver::IOBoard5in1Type, k5in1Rows, 0, 0);
    IOBoard5in1 b(0, "ioboard");
    l.attach(b);
    b.init();
    // Inputs from bit 0: 16 digital bits, four analog words, RS485 count,
    // length and 32 bytes, CAN change count, then the identifier.
    const int canIdByte = (16 + 4 * 16 + 2 * 16 + 32 * 8 + 16) / 8;
    // The identifier starts at (16 + 64 + 32 + 256 + 16) / 8 = 48. Adding its 4 bytes, the 2-byte
    // length and 8 data bytes puts the encoder count at byte 62.
    const int incByte = canIdByte + 4 + 2 + 8;
    const std::uint8_t id[] = {0xFF, 0xFF, 0xFF, 0x9F};
    // Little-endian 0xFFFFFC18, which is -1000 as a signed 32-bit value. The identifier above has
    // its top bit set, so it would turn negative if the record kept it signed.
    const std::uint8_t count[] = {0x18, 0xFC, 0xFF, 0xFF};
    std::memcpy(l.in + canIdByte, id, 4);
    std::memcpy(l.in + incByte, count, 4);
    b.readInputs(b.inputs);
    EXPECT_EQ(b.inputs.can_rx.id, 0x9FFFFFFFu);
    EXPECT_EQ(b.inputs.inc_ab_cnt, -1000);
}

TEST(IOBoardLifecycle, StartsZeroBindsWithoutDriverAndRebindsTheSame) {
    Layout l("ioboard", NameMapDriver::IOBoardType, kOldRows, 0, 0);
    l.nameMap->setGlobalSimMode(true);  // unbound: the master gives no driver
    IOBoard b(0, "ioboard");
    for (const FieldRef& f : oldInputs(b.inputs)) EXPECT_EQ(f.get(), 0u);
    for (const FieldRef& f : outputFields(b.outputs)) EXPECT_EQ(f.get(), 0u);
    EXPECT_TRUE(b.digital_inputs[0].name.empty());
    // The name map is still passed, so init can resolve names without a driver; the exception text
    // below depends on that.
    b.setBusDriver(nullptr, l.nameMap.get());
    b.init();
    EXPECT_FALSE(b.getDeviceBinding());
    try {
        bool v = false;
        b.digital_inputs[0](v);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "BusDataDriver address is NULL:B.digital_inputs_1");
    }
    const auto first = boardtest::boundVariables(b);
    // A second init must neither add variables nor change their names or order.
    b.init();
    const auto second = boardtest::boundVariables(b);
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].name, second[i].name);
        EXPECT_EQ(second[i].driver, nullptr);
    }
}

TEST(IOBoardExchange, CyclicMovesAllocateNothing) {
    Layout l1("ioboard", NameMapDriver::IOBoardType, kOldRows, 3, 0);
    Layout l8("ioboard", NameMapDriver::IOBoard5in1Type, k5in1Rows, 3, 0);
    IOBoard older(0, "ioboard");
    IOBoard5in1 newer(0, "ioboard");
    l1.attach(older);
    l8.attach(newer);
    older.init();
    newer.init();
    // Recording stores names as strings, which could allocate and be counted against the boards.
    l1.recorder->recording = false;
    l8.recorder->recording = false;
    // Opened after construction and init, so that only the cyclic calls are counted.
    brix::test::ThreadAllocScope scope;
    for (int cycle = 0; cycle < 5; ++cycle) {
        older.readInputs(older.inputs);
        older.writeOutputs(older.outputs);
        newer.readInputs(newer.inputs);
        newer.writeOutputs(newer.outputs);
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
