// The frame links under the real bus I/O cycle and the real I/O-board
// control, bound to a process image the test packs and reads itself: a CAN or
// RS485 frame the board reports reaches the registers through the transport's
// cyclic exchange, and the frame the exchange builds reaches the board's
// send variables in the next run.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "RecipeTestSupport.h"
#include "TempDir.h"
#include "busdevice/control/io/IOControl5in1.h"
#include "busdevice/control/io/test/IoBoardFixtures.h"
#include "control/base/GlobalValue.h"
#include "control/cycle/BusCycle.h"
#include "control/model/DataBlock.h"
#include "control/channels/remote/BusFrameLinks.h"

namespace rc::control {
namespace {

using iotest::put;
using iotest::take;
using v::busdevice::IOBoard5in1;
using v::busdevice::IOControl;
using v::busdevice::IOControl5in1;
using v::busdevice::NameMapDriver;
using v::busdevice::TcpControl;
using recipetest::Bytes;
using recipetest::clearRegisters;
using recipetest::floatBytes;
using recipetest::reg;
using recipetest::regBytes;

constexpr int kPowered = 5;

// The cycle with the test's I/O-board control and no tool board.
class TestBusCycle : public BusCycle {
public:
    TestBusCycle() : BusCycle(nullptr) {}
    IOControl* io = nullptr;

protected:
    IOControl* ioControl() override { return io; }
    TcpControl* toolControl() override { return nullptr; }
};

// The members are declared in the order they depend on each other: io_ is built on the address of
// ioBoard_, and links_ on those of rs485_ and can_. cycle_ comes last, so it is destroyed before
// everything the constructor points it at.
class BusFrameLinksCycleTest : public ::testing::Test {
protected:
    BusFrameLinksCycleTest()
        : ioLayout_("ioboard", NameMapDriver::IOBoard5in1Type, iotest::fiveInOneRows(), 0, 0),
          ioBoard_(0, "ioboard"),
          io_(&ioBoard_) {
        // The board's variables are attached to the packed image before init, and only then does
        // the cycle get its control and links. From here on put and take act on the same image the
        // control works with.
        ioLayout_.attach(ioBoard_);
        ioBoard_.init();
        cycle_.io = &io_;
        cycle_.setLinks(&links_);
    }
    // The state, controller type, output configuration and robot record are process-wide, so they
    // are saved first. googletest runs TearDown even when an ASSERT below fails, and it must then
    // find real values to restore.
    void SetUp() override {
        savedState_ = GlobalValue::s_state_robot.load();
        savedGeneration_ = GlobalValue::s_controller_type.load();
        savedConfig_ = GlobalValue::s_io_out_config;
        savedRecord_ = GlobalValue::s_data_robot;
        GlobalValue::s_state_robot = kPowered;
        GlobalValue::s_controller_type = 0;
        GlobalValue::s_io_out_config.fill(0);
        clearRegisters();

        rs485_.init(64);
        can_.init(64);
        // Register names count from 1 and the offsets in the tests from 0: __FloatInputReg_4 is
        // kFloatInputReg + 3. Frame 513 brings in a float and one byte, 5 bytes in all; frame 640
        // sends a 16-bit word and then a float, 6 bytes.
        ASSERT_EQ(can_.changeRecipe(write("can.json", R"({
          "Input":[{"id":513,"value":[{"name":"__FloatInputReg_4","type":6},{"name":"__BitInputReg_5","type":0}]}],
          "Output":[{"id":640,"value":[{"name":"__WordOutputReg_6","type":3},{"name":"__FloatOutputReg_4","type":6}]}],
          "real":true})").c_str()),
                  0);
        // With no head_out in the recipe, the outgoing frame starts with the same head bytes 1 and
        // 2 as the incoming one.
        ASSERT_EQ(rs485_.changeRecipe(write("rs485.json", R"({"head":[1,2],
          "Input":[{"name":"__WordInputReg_11","type":2}],"Output":[{"name":"__WordOutputReg_11","type":2}],
          "real":true})").c_str()),
                  0);
    }
    void TearDown() override {
        GlobalValue::s_state_robot = savedState_;
        GlobalValue::s_controller_type = savedGeneration_;
        GlobalValue::s_io_out_config = savedConfig_;
        GlobalValue::s_data_robot = savedRecord_;
        clearRegisters();
    }
    std::string write(const char* name, const char* json) { return recipetest::writeRecipe(dir_, name, json); }
    // The board's byte variables are numbered from 1, so bytes[0] goes to the variable named
    // prefix plus "1".
    void putBytes(const char* prefix, const Bytes& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            put(ioLayout_, prefix + std::to_string(i + 1), bytes[i]);
    }
    Bytes takeBytes(const char* prefix, int n) {
        Bytes out;
        for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(take(ioLayout_, prefix + std::to_string(i + 1))));
        return out;
    }

    recipetest::HooksGuard hooks_;
    brix::test::TempDir dir_{"busframecycle"};
    boardtest::Layout ioLayout_;
    IOBoard5in1 ioBoard_;
    IOControl5in1 io_;
    FlowTransport rs485_;
    IdTransport can_;
    // The tool port has neither a transport nor an enabling source here; only the RS485 and CAN
    // paths are joined.
    BusFrameLinks links_{&rs485_, &can_, nullptr, nullptr};
    TestBusCycle cycle_;

    int savedState_ = 0;
    int savedGeneration_ = 0;
    std::array<int, 8> savedConfig_{};
    DataBlock savedRecord_;
};

TEST_F(BusFrameLinksCycleTest, CanFrameFromTheBoardToTheRegistersAndBack) {
    const Bytes in = [] {
        Bytes b = floatBytes(-12.5f);
        b.push_back(0x3C);
        return b;
    }();
    put(ioLayout_, "can_rx_id", 513);
    put(ioLayout_, "can_rx_length", 5);
    putBytes("can_input_data_", in);
    // A changed receive count is what marks a new frame, so the id, length and bytes alone would
    // not be picked up.
    put(ioLayout_, "can_rx_change_count", 1);
    cycle_.executeOneCycle();  // the board's frame goes to the transport

    // The output registers are set before update, because that one call both decodes the waiting
    // frame and builds the outgoing one from them.
    reg(Recipe::kWordOutputReg + 5).store<std::int16_t>(-2);
    reg(Recipe::kFloatOutputReg + 3).store<float>(0.75f);
    can_.update(true);  // the interface cycle's exchange
    EXPECT_EQ(regBytes(Recipe::kFloatInputReg + 3, 4), floatBytes(-12.5f));
    EXPECT_EQ(reg(Recipe::kFloatInputReg + 3).updated, 1);
    EXPECT_EQ(regBytes(Recipe::kBitInputReg + 4, 1), (Bytes{0x3C}));

    cycle_.executeOneCycle();  // the transport's frame goes to the board
    EXPECT_EQ(take(ioLayout_, "can_tx_change_count"), 1u);
    EXPECT_EQ(take(ioLayout_, "can_tx_id"), 640u);
    EXPECT_EQ(take(ioLayout_, "can_tx_length"), 6u);
    // The word goes first as in the recipe, low byte first: -2 is 0xFFFE, sent as FE FF. The
    // float's 4 bytes follow, which makes the length of 6.
    Bytes expected = {0xFE, 0xFF};
    const Bytes f = floatBytes(0.75f);
    expected.insert(expected.end(), f.begin(), f.end());
    EXPECT_EQ(takeBytes("can_output_data_", 6), expected);

    // The same receive count again brings no frame: nothing new decoded.
    reg(Recipe::kFloatInputReg + 3).updated = 0;
    // The updated flag was cleared by hand, so a second decode of the same frame would show as 1
    // again. can_rx_change_count still holds 1 from the start of the test.
    cycle_.executeOneCycle();
    can_.update(true);
    EXPECT_EQ(reg(Recipe::kFloatInputReg + 3).updated, 0);
}

TEST_F(BusFrameLinksCycleTest, Rs485FrameFromTheBoardToTheRegistersAndBack) {
    // Two head bytes and a 16-bit word make 4 bytes; 0x34, 0x12 is the word 0x1234, low byte
    // first.
    put(ioLayout_, "rs485_input_length", 4);
    putBytes("rs485_input_data_", {1, 2, 0x34, 0x12});
    // The first count seen may be any new value, not just 1. The output count checked below runs
    // on its own and is 1 after the first frame sent.
    put(ioLayout_, "rs485_input_count", 7);
    cycle_.executeOneCycle();

    reg(Recipe::kWordOutputReg + 10).store<std::uint16_t>(0xCAFE);
    rs485_.update(true);
    EXPECT_EQ(regBytes(Recipe::kWordInputReg + 10, 2), (Bytes{0x34, 0x12}));
    EXPECT_EQ(reg(Recipe::kWordInputReg + 10).updated, 1);

    // The frame built by update stays in the transport until this run carries it to the board;
    // 0xCAFE arrives as FE CA after the head.
    cycle_.executeOneCycle();
    EXPECT_EQ(take(ioLayout_, "rs485_output_count"), 1u);
    EXPECT_EQ(take(ioLayout_, "rs485_output_length"), 4u);
    EXPECT_EQ(takeBytes("rs485_output_data_", 4), (Bytes{1, 2, 0xFE, 0xCA}));
}

}  // namespace
}  // namespace rc::control
