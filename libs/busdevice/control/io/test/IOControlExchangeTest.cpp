// The 4 ms exchange of the three I/O-board controls through the real board
// classes, against process images packed and read bit by bit by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "AllocCounter.h"
#include "IoBoardFixtures.h"
#include "busdevice/control/io/IOControl5in1.h"
#include "busdevice/control/io/IOControlOld.h"
#include "busdevice/control/io/IOControlReduce.h"

using namespace v::busdevice;
using iotest::put;
using iotest::take;

namespace {

// Traits the typed tests read in place of branching on the board class: which classes to build,
// how raw values scale and which channels exist in the name map. An expectation that differs
// between generations is computed from these constants.
struct FiveInOne {
    using Board = IOBoard5in1;
    using Control = IOControl5in1;
    static std::vector<boardtest::Row> rows() { return iotest::fiveInOneRows(); }
    static constexpr int kType = NameMapDriver::IOBoard5in1Type;
    static constexpr std::uint32_t kErrorBase = 0x13060000;
    // Raw units per volt: the same raw 1234 is 12.34 V here and 1.234 V on the legacy board.
    static constexpr double kVoltageUnitsPerVolt = 100.0;
    static constexpr int kAnalogInputChannels = 2;
    static constexpr bool kAnalogOutputs = true;
    static constexpr bool kExtraIoOnBus = false;  // function, internal and RS232
};

// The generation that differs most: thousandths for voltages, four analog input channels, no
// analog outputs, and the function, internal and RS232 signals present on the bus.
struct Legacy {
    using Board = IOBoard;
    using Control = IOControlOld;
    static std::vector<boardtest::Row> rows() { return iotest::legacyRows(); }
    static constexpr int kType = NameMapDriver::IOBoardType;
    static constexpr std::uint32_t kErrorBase = 0x13020000;
    static constexpr double kVoltageUnitsPerVolt = 1000.0;
    static constexpr int kAnalogInputChannels = 4;
    static constexpr bool kAnalogOutputs = false;
    static constexpr bool kExtraIoOnBus = true;
};

// Same expectations as FiveInOne, error base included; only the board, control, rows and device
// type differ.
struct Reduced {
    using Board = ReduceBoard;
    using Control = IOControlReduce;
    static std::vector<boardtest::Row> rows() { return iotest::reduceRows(); }
    static constexpr int kType = NameMapDriver::ReduceBoardType;
    static constexpr std::uint32_t kErrorBase = 0x13060000;
    static constexpr double kVoltageUnitsPerVolt = 100.0;
    static constexpr int kAnalogInputChannels = 2;
    static constexpr bool kAnalogOutputs = true;
    static constexpr bool kExtraIoOnBus = false;
};

// One board laid out in its own name map and ENI, bound, with its control.
template <class G>
struct Rig {
    // The layout is attached before init, so the board is ready for the exchange when the test
    // body starts.
    Rig() : layout("ioboard", G::kType, G::rows(), 0, 0), board(0, "ioboard"), control(&board) {
        layout.attach(board);
        board.init();
    }
    // Declaration order matters: the control takes the address of board, so board must be
    // constructed first and destroyed after it. For the same reason a Rig is built in place and
    // not copied.
    boardtest::Layout layout;
    typename G::Board board;
    typename G::Control control;
};

// Holds no state; each test builds its own Rig, so values put into one image cannot leak into the
// next test.
template <class G>
class IOControlExchange : public ::testing::Test {};

struct GenerationName {
    template <class G>
    static std::string GetName(int) {
        // Types not matched above are reported as Reduced, so a generation added to the list needs
        // its own line here to be told apart in the results.
        if (std::is_same<G, FiveInOne>::value) return "FiveInOne";
        if (std::is_same<G, Legacy>::value) return "Legacy";
        return "Reduced";
    }
};
using Generations = ::testing::Types<FiveInOne, Legacy, Reduced>;
TYPED_TEST_SUITE(IOControlExchange, Generations, GenerationName);

// Puts raw values into the process image, runs one inputUpdate and checks what every input
// accessor makes of them. Values sit on chosen channels with neighbours left at zero, so an offset
// by one channel shows up as well as a wrong scale.
TYPED_TEST(IOControlExchange, InputsReachTheAccessorsScaledAndTagged) {
    using G = TypeParam;
    Rig<G> rig;
    auto& l = rig.layout;
    // Channels are numbered from 1 in the name map and from 0 in the accessors: 1, 5 and 16 must
    // appear at 0, 4 and 15, which covers both ends of the array.
    put(l, "digital_inputs_1", 1);
    put(l, "digital_inputs_5", 1);
    put(l, "digital_inputs_16", 1);
    put(l, "analog_voltage_inputs_1", 1234);
    put(l, "analog_current_inputs_2", 2000);
    put(l, "rs485_input_count", 7);
    put(l, "rs485_input_length", 3);
    put(l, "rs485_input_data_1", 0x41);
    put(l, "rs485_input_data_2", 0x42);
    put(l, "rs485_input_data_3", 0x43);
    put(l, "can_rx_change_count", 9);
    // The top bit is set, so an id that lost its high bits or was narrowed on the way would not
    // compare equal.
    put(l, "can_rx_id", 0x9FFFFFFFu);
    put(l, "can_rx_length", 2);
    put(l, "can_input_data_1", 0xAA);
    // Byte 8 lies beyond the length of 2 and is still expected below: the frame is copied whole,
    // and the length only says how much of it counts.
    put(l, "can_input_data_8", 0x55);
    put(l, "inc_ab_cnt", 0xFFFFFC18u);  // -1000 in two's complement
    put(l, "error_code", 0x12);
    // Channel 3 is written only where the generation has four input channels; for the others its
    // slot must read 0.
    if (G::kAnalogInputChannels == 4) {
        put(l, "analog_voltage_inputs_3", 2000);
        put(l, "analog_current_inputs_3", 2000);
    }
    if (G::kExtraIoOnBus) {
        put(l, "function_digital_inputs_2", 1);
        put(l, "internal_digital_inputs_8", 1);
        put(l, "rs232_input_count", 3);
        put(l, "rs232_input_length", 1);
        put(l, "rs232_input_data_1", 0x7E);
    }

    auto& c = rig.control;
    c.inputUpdate();

    bool di[16];
    c.getDigitalInputs(di);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(di[i], i == 0 || i == 4 || i == 15) << "input " << i + 1;

    // Four slots whatever the generation, because the getters fill kAnalogSlots values and not
    // just the channels on the bus.
    double v[4];
    c.getAnalogVoltageInputs(v);
    EXPECT_DOUBLE_EQ(v[0], 1234 / G::kVoltageUnitsPerVolt);
    EXPECT_DOUBLE_EQ(v[1], 0.0);
    EXPECT_DOUBLE_EQ(v[2], G::kAnalogInputChannels == 4 ? 2.0 : 0.0);
    EXPECT_DOUBLE_EQ(v[3], 0.0);
    c.getAnalogCurrentInputs(v);
    EXPECT_DOUBLE_EQ(v[0], 0.0);
    // Current inputs are in hundredths on all three generations, so 2000 is 20.0 without a trait.
    EXPECT_DOUBLE_EQ(v[1], 20.0);
    EXPECT_DOUBLE_EQ(v[2], G::kAnalogInputChannels == 4 ? 20.0 : 0.0);

    const EcSlave::SerialData rs485 = c.getRS485In();
    EXPECT_EQ(rs485.count, 7);
    EXPECT_EQ(rs485.length, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rs485.data), 3), "ABC");
    EXPECT_EQ(rs485.data[3], 0);

    const EcSlave::CanData can = c.getCANRx();
    EXPECT_EQ(can.changeCount, 9);
    EXPECT_EQ(can.id, 0x9FFFFFFFu);
    EXPECT_EQ(can.length, 2);
    EXPECT_EQ(can.data[0], 0xAA);
    EXPECT_EQ(can.data[7], 0x55);

    EXPECT_EQ(c.getIncAbCnt(), -1000);
    EXPECT_EQ(static_cast<std::uint32_t>(c.getErrId()), G::kErrorBase + 0x12);

    bool fi[8];
    bool ii[8];
    c.getFunctionDigitalInputs(fi);
    c.getInternalDigitalInputs(ii);
    for (int i = 0; i < 8; ++i) {
        // Where these signals are not on the bus, the accessors still fill all eight flags, with
        // false.
        EXPECT_EQ(fi[i], G::kExtraIoOnBus && i == 1) << "function input " << i + 1;
        EXPECT_EQ(ii[i], G::kExtraIoOnBus && i == 7) << "internal input " << i + 1;
    }
    const EcSlave::SerialData rs232 = c.getRS232In();
    EXPECT_EQ(rs232.count, G::kExtraIoOnBus ? 3 : 0);
    EXPECT_EQ(rs232.data[0], G::kExtraIoOnBus ? 0x7E : 0);

    // The message buffers stay as the caller left them.
    char title[64] = "keep";
    char description[256] = "keep too";
    c.getErrMsg(title, description);
    EXPECT_STREQ(title, "keep");
    EXPECT_STREQ(description, "keep too");

    // The id follows the latest input record and does not latch: once the board's code is 0 the
    // result is 0, not the bare error base.
    put(l, "error_code", 0);
    c.inputUpdate();
    EXPECT_EQ(c.getErrId(), 0);
}

// Sets every output through the control, sends once and checks the image bit by bit, then checks
// that the write-value getters return what was stored. Signals a generation does not carry on the
// bus are still set, to show that they are kept.
TYPED_TEST(IOControlExchange, OutputsReachTheImageAndReadBack) {
    using G = TypeParam;
    Rig<G> rig;
    auto& l = rig.layout;
    auto& c = rig.control;

    bool dout[16] = {};
    // First, a middle and last channel: indices 0, 9 and 15 must show up as outputs 1, 10 and 16.
    dout[0] = dout[9] = dout[15] = true;
    c.setDigitalOutputs(dout);
    EcSlave::SerialData rs485;
    rs485.count = 5;
    rs485.length = 2;
    rs485.data[0] = 0x10;
    rs485.data[1] = 0x20;
    c.setRS485Out(rs485);
    EcSlave::CanData can;
    can.changeCount = 3;
    can.id = 0x800001FFu;
    can.length = 8;
    for (int i = 0; i < 8; ++i) can.data[i] = static_cast<std::uint8_t>(0xF0 + i);
    c.setCANTx(can);
    // 10.0 sits on the third slot, which has no variable on the bus, and 0.004 is less than one
    // hundredth, so it is stored as 0.
    double volts[4] = {2.57, 0.0, 10.0, 0.004};
    double amps[4] = {1.15, 4.0, 0.0, 0.0};
    // Called for the legacy board too, where both setters do nothing and the getters must go on
    // reporting zeros.
    c.setAnalogVoltageOutputs(volts);
    c.setAnalogCurrentOutputs(amps);
    bool fo[8] = {};
    bool io[8] = {};
    fo[2] = true;
    io[7] = true;
    c.setFunctionDigitalOutputs(fo);
    c.setInternalDigitalOutputs(io);
    EcSlave::SerialData rs232;
    rs232.count = 4;
    rs232.length = 1;
    rs232.data[0] = 0x33;
    c.setRS232Out(rs232);

    // The setters only fill pdo_out; this is the call that carries it to the image.
    c.outputSend();

    for (int i = 1; i <= 16; ++i)
        EXPECT_EQ(take(l, "digital_outputs_" + std::to_string(i)), (i == 1 || i == 10 || i == 16) ? 1u : 0u) << i;
    EXPECT_EQ(take(l, "rs485_output_count"), 5u);
    EXPECT_EQ(take(l, "rs485_output_length"), 2u);
    EXPECT_EQ(take(l, "rs485_output_data_1"), 0x10u);
    EXPECT_EQ(take(l, "rs485_output_data_2"), 0x20u);
    EXPECT_EQ(take(l, "rs485_output_data_3"), 0u);
    EXPECT_EQ(take(l, "can_tx_change_count"), 3u);
    EXPECT_EQ(take(l, "can_tx_id"), 0x800001FFu);
    EXPECT_EQ(take(l, "can_tx_length"), 8u);
    EXPECT_EQ(take(l, "can_output_data_1"), 0xF0u);
    EXPECT_EQ(take(l, "can_output_data_8"), 0xF7u);

    double back[4];
    if (G::kAnalogOutputs) {
        // x 100 truncated toward zero: 1.15 x 100 is just below 115.
        EXPECT_EQ(take(l, "analog_voltage_outputs_1"), 257u);
        EXPECT_EQ(take(l, "analog_voltage_outputs_2"), 0u);
        EXPECT_EQ(take(l, "analog_current_outputs_1"), 114u);
        EXPECT_EQ(take(l, "analog_current_outputs_2"), 400u);
        c.getAnalogVoltageOutputsWriteValue(back);
        EXPECT_DOUBLE_EQ(back[0], 2.57);
        EXPECT_DOUBLE_EQ(back[1], 0.0);
        EXPECT_DOUBLE_EQ(back[2], 10.0);  // kept, though channel 3 has no variable
        EXPECT_DOUBLE_EQ(back[3], 0.0);
        c.getAnalogCurrentOutputsWriteValue(back);
        // The value read back comes from the stored raw 114 and not from the 1.15 passed in, so it
        // shows the truncation.
        EXPECT_DOUBLE_EQ(back[0], 1.14);
        EXPECT_DOUBLE_EQ(back[1], 4.0);
    } else {
        c.getAnalogVoltageOutputsWriteValue(back);
        for (double b : back) EXPECT_EQ(b, 0.0);
        c.getAnalogCurrentOutputsWriteValue(back);
        for (double b : back) EXPECT_EQ(b, 0.0);
    }

    if (G::kExtraIoOnBus) {
        for (int i = 1; i <= 8; ++i) {
            EXPECT_EQ(take(l, "function_digital_outputs_" + std::to_string(i)), i == 3 ? 1u : 0u) << i;
            EXPECT_EQ(take(l, "internal_digital_outputs_" + std::to_string(i)), i == 8 ? 1u : 0u) << i;
        }
        EXPECT_EQ(take(l, "rs232_output_count"), 4u);
        EXPECT_EQ(take(l, "rs232_output_data_1"), 0x33u);
    }
    // Kept and read back on every generation, on the bus or not.
    bool got[16];
    c.getDigitalOutputsWriteValue(got);
    EXPECT_EQ(std::memcmp(got, dout, sizeof dout), 0);
    // got is reused although only eight flags are written now; the comparison is limited to sizeof
    // fo, so the leftovers of the sixteen digital outputs do not matter.
    c.getFunctionDigitalOutputsWriteValue(got);
    EXPECT_EQ(std::memcmp(got, fo, sizeof fo), 0);
    c.getInternalDigitalOutputsWriteValue(got);
    EXPECT_EQ(std::memcmp(got, io, sizeof io), 0);
    EXPECT_EQ(c.getRS232OutWrite().data[0], 0x33);
    EXPECT_EQ(c.getRS485OutWrite().count, 5);
    EXPECT_EQ(c.getCANTxWrite().id, 0x800001FFu);
}

// A length is taken from the wire or a caller; no reader may copy past the
// frame's data bytes.
TYPED_TEST(IOControlExchange, FrameLengthsAreBoundedToTheFrame) {
    using G = TypeParam;
    Rig<G> rig;
    auto& l = rig.layout;
    auto& c = rig.control;
    // The lengths offered and the lengths expected after bounding. RS232 shares the RS485 columns,
    // since both use the same frame type.
    struct Case {
        const char* name;
        std::uint16_t rs485;
        std::uint16_t can;
        std::uint16_t rs485Seen;
        std::uint16_t canSeen;
    };
    // Values on both sides of each limit, 32 bytes for a serial frame and 8 for CAN: a full frame
    // must pass untouched, and 33 and 9 must be cut to 32 and 8.
    const Case cases[] = {
        {"empty frames", 0, 0, 0, 0},
        {"full frames", 32, 8, 32, 8},
        {"one byte beyond", 33, 9, 32, 8},
        {"the largest the wire carries", 0xFFFF, 0xFFFF, 32, 8},
    };
    // One rig serves all cases; each case overwrites every length it checks, so their order has no
    // influence.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        put(l, "rs485_input_length", k.rs485);
        put(l, "can_rx_length", k.can);
        if (G::kExtraIoOnBus) put(l, "rs232_input_length", k.rs485);
        c.inputUpdate();
        EXPECT_EQ(c.getRS485In().length, k.rs485Seen);
        EXPECT_EQ(c.getCANRx().length, k.canSeen);
        if (G::kExtraIoOnBus) {
            EXPECT_EQ(c.getRS232In().length, k.rs485Seen);
        }

        // The same lengths again in the other direction, where the setter bounds them before
        // outputSend puts them on the wire.
        EcSlave::SerialData serial;
        serial.length = k.rs485;
        EcSlave::CanData frame;
        frame.length = k.can;
        c.setRS485Out(serial);
        c.setCANTx(frame);
        c.outputSend();
        EXPECT_EQ(take(l, "rs485_output_length"), k.rs485Seen);
        EXPECT_EQ(take(l, "can_tx_length"), k.canSeen);
    }
}

// Covers the two ways a board can be out of reach, binding switched off and a null pointer. Both
// exchange calls must then return without reading or writing, while the control's own records stay
// usable.
TYPED_TEST(IOControlExchange, SimulatedOrMissingBoardIsNeverTouched) {
    using G = TypeParam;
    Rig<G> rig;
    auto& l = rig.layout;
    // The rig comes up bound, so the binding is taken away again before any exchange.
    rig.board.setDeviceBinding(false);
    put(l, "digital_inputs_1", 1);
    put(l, "error_code", 5);
    rig.control.inputUpdate();
    bool di[16];
    rig.control.getDigitalInputs(di);
    // The image holds 1 and an error code of 5, so seeing either here would mean that the board
    // was read.
    EXPECT_FALSE(di[0]);
    EXPECT_EQ(rig.control.getErrId(), 0);
    bool dout[16] = {true};
    rig.control.setDigitalOutputs(dout);
    rig.control.outputSend();
    EXPECT_EQ(take(l, "digital_outputs_1"), 0u);
    bool back[16];
    rig.control.getDigitalOutputsWriteValue(back);
    // Reading back works without a board because the getter looks at pdo_out and not at the image.
    EXPECT_TRUE(back[0]);

    typename G::Control none(nullptr);
    none.inputUpdate();
    none.setDigitalOutputs(dout);
    none.outputSend();
    EXPECT_EQ(none.getErrId(), 0);
}

// Takes the driver away from one input variable and expects the read to throw with that variable's
// name, leaving the mirror at its initial values.
TYPED_TEST(IOControlExchange, MissingDriverThrowsAndKeepsTheMirror) {
    using G = TypeParam;
    Rig<G> rig;
    // A set input makes a partial update visible: if the mirror were filled while the read was
    // still going on, the flag checked at the end could already be true.
    put(rig.layout, "digital_inputs_1", 1);
    rig.board.error_code.driver = nullptr;
    // Caught by hand because the message text is checked as well as the type; FAIL ends the test
    // if nothing is thrown.
    try {
        rig.control.inputUpdate();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "BusDataDriver address is NULL:B.error_code");
    }
    bool di[16];
    rig.control.getDigitalInputs(di);
    EXPECT_FALSE(di[0]) << "the mirror is refreshed only after a complete read";
}

// Runs the whole cyclic path of the control, exchange and accessors, ten times and expects no
// allocation at all on this thread.
TYPED_TEST(IOControlExchange, CyclicPathAllocatesNothing) {
    Rig<TypeParam> rig;
    auto& c = rig.control;
    // A length of 40 exceeds the 32 data bytes, so the measured cycles also go through the branch
    // that cuts it.
    put(rig.layout, "rs485_input_length", 40);
    bool flags[16] = {true, false, true};
    double values[4] = {1.0, 2.0, 3.0, 4.0};
    EcSlave::SerialData serial;
    EcSlave::CanData can;
    rig.layout.recorder->recording = false;  // the test's own lookup log allocates
    // One exchange before counting starts keeps anything allocated only on first use out of the
    // result.
    c.inputUpdate();
    c.outputSend();
    brix::test::ThreadAllocScope scope;
    for (int cycle = 0; cycle < 10; ++cycle) {
        c.inputUpdate();
        // One array of 16 flags serves the 8-flag accessors too; its contents do not matter here,
        // only that it is large enough for the widest of them.
        c.getDigitalInputs(flags);
        c.getAnalogVoltageInputs(values);
        c.getAnalogCurrentInputs(values);
        serial = c.getRS485In();
        can = c.getCANRx();
        c.getFunctionDigitalInputs(flags);
        c.getInternalDigitalInputs(flags);
        serial = c.getRS232In();
        static_cast<void>(c.getIncAbCnt());
        static_cast<void>(c.getErrId());
        c.setDigitalOutputs(flags);
        c.setAnalogVoltageOutputs(values);
        c.setAnalogCurrentOutputs(values);
        c.setRS485Out(serial);
        c.setCANTx(can);
        c.setFunctionDigitalOutputs(flags);
        c.setInternalDigitalOutputs(flags);
        c.setRS232Out(serial);
        c.outputSend();
    }
    EXPECT_EQ(scope.count(), 0u);
}

// The reduced board's safety signals travel in the same records but are the
// safety control's business.
TEST(IOControlReduceExchange, SafetySignalsStayOutOfTheIoSide) {
    Rig<Reduced> rig;
    auto& l = rig.layout;
    put(l, "safetyPowerFeedback", 1);
    put(l, "safetyEStopUser1", 1);
    put(l, "digital_inputs_2", 1);
    rig.control.inputUpdate();
    // The signals do arrive in pdo_in, because the whole input record is copied; the loop below
    // shows that they do not turn up among the digital inputs.
    EXPECT_TRUE(rig.control.pdo_in.safetyPowerFeedback);
    EXPECT_TRUE(rig.control.pdo_in.safetyEStopUser1);
    bool di[16];
    rig.control.getDigitalInputs(di);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(di[i], i == 1) << i;

    // Written straight into the board's record, standing in for what the safety control would
    // leave there between two I/O sends.
    rig.board.outputs.safetyPowerControl = ReduceBoard::kPowerOn;
    rig.board.outputs.safetyOutput1_1 = true;
    bool dout[16] = {};
    dout[3] = true;
    rig.control.setDigitalOutputs(dout);
    rig.control.outputSend();
    EXPECT_EQ(take(l, "digital_outputs_4"), 1u);
    // Zero in the image although the record says on: outputSend replaces and sends the I/O part
    // only, so the safety values are neither transmitted nor overwritten.
    EXPECT_EQ(take(l, "safetyPowerControl"), 0u);
    EXPECT_EQ(take(l, "safetyOutput1_1"), 0u);
    EXPECT_EQ(rig.board.outputs.safetyPowerControl, ReduceBoard::kPowerOn) << "the safety control's record is kept";
    EXPECT_TRUE(rig.board.outputs.safetyOutput1_1);
}

// Checks the conversion alone, from the double passed in to the 16-bit raw value, at the points
// where rounding, overflow, sign and an undefined number could each give a different result.
TEST(IOControlScaling, AnalogOutputsTruncateTowardZero) {
    struct Case {
        const char* name;
        double value;
        std::uint16_t raw;
    };
    // raw = low 16 bits of trunc(value x 100), worked out by hand.
    const Case cases[] = {
        {"exact hundredths", 2.57, 257},
        {"just below a hundredth in double", 1.15, 114},
        {"below one hundredth", 0.004, 0},
        {"ten volts", 10.0, 1000},
        {"largest raw", 655.35, 65535},
        {"wraps at 16 bits", 655.36, 0},
        {"negative truncates toward zero", -0.019, 0xFFFF},
        {"not a number", std::nan(""), 0},
    };
    // Scaling happens in the setter, so no board is needed. As an example, 655.36 becomes 65536,
    // whose low 16 bits are 0, and -0.019 becomes -1.9, truncated to -1 and stored as 0xFFFF.
    IOControl5in1 c(nullptr);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        double v[4] = {k.value, 0, 0, 0};
        c.setAnalogVoltageOutputs(v);
        // The raw field is compared directly, since the getter would scale it back and hide the
        // exact integer.
        EXPECT_EQ(c.pdo_out.analog_voltage_outputs[0], k.raw);
    }
}

}  // namespace
