/*
 * Tests the reduce board, which carries the five-in-one variables plus safety signals. Reading is
 * one pass: getPdoInputs fills the stored record and returns a copy. Sending is split in two:
 * sendIoOutputs handles the first 65 outputs and sendSafetyOutputs the last five, both from
 * board.outputs. The fixture owns a layout and a board but leaves binding to the tests, since some
 * change the simulation mode or provoke a failure first. The recorder's name list shows which
 * variables a call touched and in what order.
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
#include "busdevice/image/ReduceBoard.h"

using namespace v::busdevice;
using boardtest::FieldRef;
using boardtest::Kind;
using boardtest::Layout;
using boardtest::Row;

namespace {

// The reduce board's table: 82 inputs, then 70 outputs.
const std::vector<Row> kRows = boardtest::reduceRows();

// Number of outputs the I/O send covers, 16 + 34 + 11 + 4, and thus the index of
// safetyPowerControl in the output list. It must change with fiveInOneOutputs.
constexpr std::size_t kIoOutputs = 65;

std::vector<FieldRef> inputFields(ReduceBoard::pdoInputs& r) {
    // The first 67 references come from the five-in-one part with two analog channels. The 15
    // safety fields follow in the order of kReduceSafetyInputs; a different order would compare
    // values with the wrong variables.
    std::vector<FieldRef> f = iofields::inputFields(r, 2, false);
    for (bool* b : {&r.safetyEStopUser1, &r.safetyEStopUser2, &r.safetyEStopTeach1, &r.safetyEStopTeach2,
                    &r.safetyConfigIO1_1, &r.safetyConfigIO1_2, &r.safetyConfigIO2_1, &r.safetyConfigIO2_2,
                    &r.safetyProtect1, &r.safetyProtect2, &r.safetyMode1, &r.safetyMode2, &r.safetyEnable1,
                    &r.safetyEnable2, &r.safetyPowerFeedback})
        f.push_back(boardtest::ref(*b));
    return f;
}

std::vector<FieldRef> outputFields(ReduceBoard::pdoOutputs& r) {
    // Viewing the record as its five-in-one base selects the overload that ends with the analog
    // pairs and gives 65 references.
    std::vector<FieldRef> f = iofields::outputFields(static_cast<IOBoard5in1OutputImage&>(r));
    f.push_back(boardtest::ref(r.safetyPowerControl));
    for (bool* b : {&r.safetyOutput1_1, &r.safetyOutput1_2, &r.safetyOutput2_1, &r.safetyOutput2_2})
        f.push_back(boardtest::ref(*b));
    return f;
}

class ReduceBoardTest : public ::testing::Test {
protected:
    // Called by the tests rather than from SetUp, because simulation mode must be set before
    // binding and one test needs an attached board without init.
    void bindBoard() {
        layout.attach(board);
        board.init();
    }
    // Declared before the board so that it is destroyed after it: the attached board uses the
    // layout's driver and name map. The outputs start at bit 2 rather than on a byte boundary,
    // which exercises bit shifting and leaves two leading bits to check.
    Layout layout{"io", NameMapDriver::ReduceBoardType, kRows, 5, 2};
    ReduceBoard board{0, "io"};
};

TEST(ReduceBoardBinding, TableOrderTypesAndComposedNames) {
    // Left out of the name map, these show the composed names.
    const std::vector<std::string> unmapped = {"digital_inputs_1",   "digital_inputs_16", "rs485_input_data_32",
                                               "can_output_data_8", "analog_current_outputs_2",
                                               "safetyPowerControl"};
    Layout l("io", NameMapDriver::ReduceBoardType, kRows, 0, 0, unmapped);
    EXPECT_EQ(l.select(false).size(), 82u);
    EXPECT_EQ(l.select(true).size(), 70u);
    ReduceBoard b(0, "io");
    l.attach(b);
    b.init();
    EXPECT_EQ(b.getEcSlaveType(), NameMapDriver::ReduceBoardType);
    boardtest::expectBindings(b, l, unmapped);
    EXPECT_EQ(b.digital_inputs[0].name, "io.digital_inputs_1noMap");
    EXPECT_EQ(b.safetyPowerControl.name, "io.safetyPowerControlnoMap");
    // Array names count from 1 and the longest array has 32 elements, so "_0" or "_33" would
    // reveal an index that is off by one. Names such as digital_inputs_10 do not contain "_0".
    for (const auto& v : boardtest::boundVariables(b)) {
        EXPECT_EQ(v.name.find("_0"), std::string::npos) << v.name;
        EXPECT_EQ(v.name.find("_33"), std::string::npos) << v.name;
    }
}

TEST_F(ReduceBoardTest, OnePassReadsEveryInputInOrderBitExact) {
    bindBoard();
    const auto ins = layout.select(false);
    const auto values = boardtest::patternFor(ins, 3);
    for (std::size_t i = 0; i < ins.size(); ++i)
        boardtest::pack(layout.in, ins[i]->bitOffset, boardtest::bitsOf(ins[i]->kind), values[i]);
    layout.recorder->accessed.clear();
    // One call must update board.inputs and return the same values, so both records are compared
    // below, and the name list shows that each variable was read just once.
    ReduceBoard::PdoInputs copy = board.getPdoInputs();
    EXPECT_EQ(layout.recorder->accessed, layout.mappedNames(false));
    const auto returned = inputFields(copy);
    const auto stored = inputFields(board.inputs);
    ASSERT_EQ(returned.size(), ins.size());
    for (std::size_t i = 0; i < ins.size(); ++i) {
        EXPECT_EQ(returned[i].get(), values[i]) << ins[i]->item;
        EXPECT_EQ(stored[i].get(), values[i]) << ins[i]->item;
    }
    // Fields the board has no variable for.
    for (bool b : {copy.safetyConfigOutput1_1, copy.safetyConfigOutput1_2, copy.safetyConfigOutput2_1,
                   copy.safetyConfigOutput2_2})
        EXPECT_FALSE(b);
    EXPECT_EQ(copy.analog_voltage_inputs[2], 0);
    EXPECT_EQ(copy.analog_current_inputs[3], 0);
    EXPECT_FALSE(copy.function_digital_inputs[0]);
    EXPECT_FALSE(copy.internal_digital_inputs[7]);
    EXPECT_EQ(copy.rs232_input.count, 0);
    EXPECT_EQ(copy.rs232_input.data[31], 0);
}

// Each control sends its own part: the I/O outputs, then the power command
// and the four safety outputs, each from its own field.
TEST_F(ReduceBoardTest, IoAndSafetyPartsAreSentSeparatelyBitExact) {
    bindBoard();
    const auto outs = layout.select(true);
    const auto values = boardtest::patternFor(outs, 5);
    // The references point into board.outputs, so set() changes the record although the vector is
    // const.
    const auto fields = outputFields(board.outputs);
    ASSERT_EQ(fields.size(), outs.size());
    for (std::size_t i = 0; i < outs.size(); ++i) fields[i].set(values[i]);
    // Replaces the pattern in the safety fields with known values, so values[] is valid only below
    // kIoOutputs from here on.
    board.outputs.safetyPowerControl = ReduceBoard::kPowerOff;
    // The two flags of a pair differ, so swapping them, such as 1_1 with 1_2, would show.
    const std::vector<bool> safety = {true, false, false, true};
    board.outputs.safetyOutput1_1 = safety[0];
    board.outputs.safetyOutput1_2 = safety[1];
    board.outputs.safetyOutput2_1 = safety[2];
    board.outputs.safetyOutput2_2 = safety[3];
    board.outputs.function_digital_outputs[3] = true;  // no variable: never sent

    const auto names = layout.mappedNames(true);
    layout.recorder->accessed.clear();
    board.sendIoOutputs();
    EXPECT_EQ(layout.recorder->accessed, std::vector<std::string>(names.begin(), names.begin() + kIoOutputs));
    for (std::size_t i = 0; i < kIoOutputs; ++i)
        EXPECT_EQ(boardtest::unpack(layout.out, outs[i]->bitOffset, boardtest::bitsOf(outs[i]->kind)), values[i])
            << outs[i]->item;
    const int safetyStart = outs[kIoOutputs]->bitOffset;
    // 20 bits are the 16-bit power command plus four flags. They must still be zero, as the safety
    // part has not been sent yet.
    EXPECT_EQ(boardtest::unpack(layout.out, safetyStart, 20), 0u) << "safety part untouched by the I/O send";

    layout.recorder->accessed.clear();
    board.sendSafetyOutputs();
    EXPECT_EQ(layout.recorder->accessed, std::vector<std::string>(names.begin() + kIoOutputs, names.end()));
    // kPowerOff goes out as 2. The flags follow at bits 16 to 19 from safetyStart, and the 64 bits
    // from 20 on must stay clear.
    EXPECT_EQ(boardtest::unpack(layout.out, safetyStart, 16), 2u);
    for (std::size_t k = 0; k < safety.size(); ++k)
        EXPECT_EQ(boardtest::unpack(layout.out, safetyStart + 16 + static_cast<int>(k), 1), safety[k] ? 1u : 0u)
            << "safety output " << k;
    EXPECT_EQ(boardtest::unpack(layout.out, safetyStart + 20, 64), 0u);
    EXPECT_EQ(boardtest::unpack(layout.out, 0, 2), 0u) << "nothing before the first output";
}

TEST_F(ReduceBoardTest, UnboundBoardReturnsItsStoredRecordWithoutTouchingTheImage) {
    // Must come before bindBoard, because the binding is decided while the board is attached and
    // initialised.
    layout.nameMap->setGlobalSimMode(true);
    bindBoard();
    ASSERT_FALSE(board.getDeviceBinding());
    // With the whole image at ones, a single value taken from it would show up as nonzero in the
    // returned record.
    std::memset(layout.in, 0xFF, sizeof(layout.in));
    layout.recorder->accessed.clear();
    for (int i = 0; i < 2; ++i) {
        ReduceBoard::pdoInputs r = board.getPdoInputs();
        for (const FieldRef& f : inputFields(r)) EXPECT_EQ(f.get(), 0u);
    }
    EXPECT_TRUE(layout.recorder->accessed.empty());
}

TEST_F(ReduceBoardTest, ReadFailureKeepsWhatWasReadBeforeIt) {
    layout.attach(board);
    // Attaching alone marks the board as bound, so the read is attempted; without init the first
    // variable has neither driver nor name, hence the empty end of the message.
    try {  // bound to hardware, but its variables not bound yet
        board.getPdoInputs();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "BusDataDriver address is NULL:");
    }
    board.init();
    // Distinguishes a record left alone from one cleared on failure: the flag must still be true
    // after the aborted read.
    board.inputs.safetyMode1 = true;  // from an earlier complete read
    // Breaks the last of the 67 I/O inputs, so the pass stops after inc_ab_cnt and before the
    // safety inputs.
    board.error_code.driver = nullptr;
    std::memset(layout.in, 0xFF, sizeof(layout.in));
    try {
        board.getPdoInputs();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "BusDataDriver address is NULL:B.error_code");
    }
    // Fields read before the failure hold the all-ones image, which makes the signed count -1. The
    // failing field and the safety flags after it keep their old values, so the record mixes two
    // reads.
    EXPECT_TRUE(board.inputs.digital_inputs[15]);
    EXPECT_EQ(board.inputs.inc_ab_cnt, -1);
    EXPECT_EQ(board.inputs.error_code, 0);
    EXPECT_FALSE(board.inputs.safetyEStopUser1);
    EXPECT_TRUE(board.inputs.safetyMode1);
}

TEST_F(ReduceBoardTest, CyclicCallsAllocateNothing) {
    bindBoard();
    // Recorded names are strings and could allocate, which would hide what the board itself does.
    layout.recorder->recording = false;
    brix::test::ThreadAllocScope scope;
    for (int cycle = 0; cycle < 5; ++cycle) {
        // The record is returned by value in each cycle, so this also requires that copying it
        // needs no heap memory.
        const ReduceBoard::pdoInputs r = board.getPdoInputs();
        board.outputs.digital_outputs[0] = r.safetyPowerFeedback;
        board.sendIoOutputs();
        board.sendSafetyOutputs();
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
