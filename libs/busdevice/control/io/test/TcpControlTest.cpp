// The tool board control: the 4 ms exchange through the real board class
// against hand-packed images, the scaling of its readings, and its settings
// by mailbox on the simulated stack.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "IoBoardFixtures.h"
#include "busdevice/control/io/TcpControl.h"
#include "busdevice/ethercat/EcStackTypes.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using namespace v::busdevice;
using iotest::put;
using iotest::take;
using Access = iotest::MailboxStack::Access;
using Writes = std::vector<Access>;

namespace {

struct ToolRig {
    ToolRig() : layout("tcpboard", NameMapDriver::TcpBoardType, iotest::toolRows(), 0, 0), board(0, "tcpboard"),
                control(&board) {
        layout.attach(board);
        board.init();
        control.powered = true;
    }
    boardtest::Layout layout;
    TcpBoard board;
    TcpControl control;
};

TEST(TcpControlExchange, StartsWithTheUpdateLightAndUnpowered) {
    TcpControl c(nullptr);
    EXPECT_EQ(c.led_light, 11);
    EXPECT_FALSE(c.powered);
    EXPECT_EQ(c.getErrId(), 0);
    char title[64];
    char description[256];
    std::memset(title, 'x', sizeof title);
    std::memset(description, 'x', sizeof description);
    c.getErrMsg(title, description);
    EXPECT_STREQ(title, "");
    EXPECT_STREQ(description, "");
}

TEST(TcpControlExchange, ReadingsAreScaledByHand) {
    ToolRig rig;
    auto& l = rig.layout;
    put(l, "errorCode", 5);
    put(l, "analogVoltageInputs_1", 24000);
    put(l, "analogVoltageInputs_2", 0);
    put(l, "temperatureValue", static_cast<std::uint16_t>(-150));
    put(l, "accelerationMg_1", static_cast<std::uint16_t>(-1000));
    put(l, "accelerationMg_2", 0);
    put(l, "accelerationMg_3", 981);
    put(l, "rs485InCount", 2);
    put(l, "rs485InLen", 3);
    put(l, "rs485InData_1", 'x');
    put(l, "rs485InData_2", 'y');
    put(l, "rs485InData_3", 'z');
    auto& c = rig.control;
    c.inputUpdate();

    double v[2];
    c.getAnalogVoltageInputs(v);
    EXPECT_DOUBLE_EQ(v[0], 24.0);
    EXPECT_DOUBLE_EQ(v[1], 0.0);
    EXPECT_DOUBLE_EQ(c.getTemperature(), -1.5);
    short a[3];
    c.getAccelerationMg(a);
    EXPECT_EQ(a[0], -1000);
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(a[2], 981);
    EXPECT_EQ(c.getErrId(), 0x13040005);
    EXPECT_EQ(c.last_error_code, 5);
    const EcSlave::SerialData frame = c.getRS485In();
    EXPECT_EQ(frame.count, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame.data), frame.length), "xyz");
}

TEST(TcpControlExchange, DigitalInputByteDecodesInputsAndButtons) {
    struct Case {
        const char* name;
        std::uint8_t bits;
        bool in1, in2, t, s;
    };
    const Case cases[] = {
        {"input 1, T and S", 0xC1, true, false, true, true},
        {"input 2 only", 0x02, false, true, false, false},
        {"T only", 0x40, false, false, true, false},
        {"unused bits 2 to 5", 0x3C, false, false, false, false},
        {"nothing", 0x00, false, false, false, false},
    };
    ToolRig rig;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        put(rig.layout, "digitalInputs", k.bits);
        rig.control.inputUpdate();
        bool in[8];
        std::memset(in, 1, sizeof in);
        rig.control.getTcpDigitalIn(in);
        EXPECT_EQ(in[0], k.in1);
        EXPECT_EQ(in[1], k.in2);
        for (int i = 2; i < 8; ++i) EXPECT_FALSE(in[i]) << i;
        EXPECT_EQ(rig.control.getTcpButtonT(), k.t);
        EXPECT_EQ(rig.control.getTcpButtonS(), k.s);
    }
}

TEST(TcpControlExchange, OutputByteAndLightReachTheBoard) {
    struct Case {
        const char* name;
        bool out[8];
        std::int32_t light;
        std::uint8_t outputByte;
        std::uint8_t lightByte;
    };
    const Case cases[] = {
        {"output 1", {true, false}, 9, 1, 9},
        {"output 2", {false, true}, 10, 2, 10},
        {"both", {true, true}, 5, 3, 5},
        {"outputs 3 to 8 have no pin", {false, false, true, true, true, true, true, true}, 0, 0, 0},
        {"light takes the low byte", {false}, 0x1FF, 0, 0xFF},
    };
    ToolRig rig;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        bool flags[8];
        std::memcpy(flags, k.out, sizeof flags);
        rig.control.setTcpDigitalOut(flags);
        rig.control.setLEDLight(static_cast<TcpControl::LEDLight>(k.light));
        rig.control.outputSend();
        EXPECT_EQ(take(rig.layout, "digitalOutputsControl"), k.outputByte);
        EXPECT_EQ(take(rig.layout, "ledWorkControl"), k.lightByte);
        bool back[8];
        rig.control.getTcpDigitalOutWrite(back);
        EXPECT_EQ(std::memcmp(back, k.out, sizeof back), 0);
    }
}

TEST(TcpControlExchange, Rs485FramesPassThroughBounded) {
    ToolRig rig;
    struct Case {
        const char* name;
        std::uint16_t length;
        std::uint16_t seen;
    };
    const Case cases[] = {{"empty", 0, 0}, {"full", 32, 32}, {"one beyond", 33, 32}, {"largest", 0xFFFF, 32}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        put(rig.layout, "rs485InLen", k.length);
        rig.control.inputUpdate();
        EXPECT_EQ(rig.control.getRS485In().length, k.seen);

        EcSlave::SerialData out;
        out.count = 6;
        out.length = k.length;
        out.data[31] = 0x5A;
        rig.control.setRS485Out(out);
        rig.control.outputSend();
        EXPECT_EQ(take(rig.layout, "rs485OutCount"), 6u);
        EXPECT_EQ(take(rig.layout, "rs485OutLen"), k.seen);
        EXPECT_EQ(take(rig.layout, "rs485OutData_32"), 0x5Au);
    }
}

TEST(TcpControlExchange, UnpoweredBoardKeepsItsInputsWhileOutputsGoOn) {
    ToolRig rig;
    put(rig.layout, "errorCode", 3);
    put(rig.layout, "digitalInputs", 0x01);
    rig.control.inputUpdate();
    rig.control.powered = false;
    put(rig.layout, "errorCode", 0);
    put(rig.layout, "digitalInputs", 0x80);
    rig.control.setLEDLight(TcpControl::kLedStopped);
    rig.control.inputUpdate();
    rig.control.outputSend();
    EXPECT_EQ(rig.control.getErrId(), 0x13040003) << "the last inputs read";
    bool in[8];
    rig.control.getTcpDigitalIn(in);
    EXPECT_TRUE(in[0]);
    EXPECT_FALSE(rig.control.getTcpButtonS());
    EXPECT_EQ(take(rig.layout, "ledWorkControl"), 8u);

    // Decoding goes on from the record as it stands.
    rig.control.pdo_in.digitalInputs = 0x80;
    rig.control.inputUpdate();
    EXPECT_TRUE(rig.control.getTcpButtonS());
}

TEST(TcpControlExchange, SimulatedBoardIsNeverTouched) {
    ToolRig rig;
    rig.board.setDeviceBinding(false);
    put(rig.layout, "digitalInputs", 0x01);
    rig.control.inputUpdate();
    bool in[8];
    rig.control.getTcpDigitalIn(in);
    EXPECT_FALSE(in[0]);
    rig.control.setLEDLight(TcpControl::kLedMoving);
    rig.control.outputSend();
    EXPECT_EQ(take(rig.layout, "ledWorkControl"), 0u);
    EXPECT_EQ(rig.control.pdo_out.ledWorkControl, 9) << "the record is filled all the same";

    TcpControl none(nullptr);
    none.powered = true;
    none.inputUpdate();
    none.outputSend();
}

TEST(TcpControlExchange, CyclicPathAllocatesNothing) {
    ToolRig rig;
    rig.layout.recorder->recording = false;  // the test's own lookup log allocates
    auto& c = rig.control;
    bool flags[8] = {true};
    double v[2];
    short a[3];
    EcSlave::SerialData frame;
    brix::test::ThreadAllocScope scope;
    for (int cycle = 0; cycle < 10; ++cycle) {
        c.inputUpdate();
        c.getTcpDigitalIn(flags);
        c.setTcpDigitalOut(flags);
        c.getAnalogVoltageInputs(v);
        c.getAccelerationMg(a);
        static_cast<void>(c.getTemperature());
        static_cast<void>(c.getErrId());
        frame = c.getRS485In();
        c.setRS485Out(frame);
        c.setLEDLight(TcpControl::kLedStandby);
        c.outputSend();
    }
    EXPECT_EQ(scope.count(), 0u);
}

// ---- mailbox ----

constexpr std::uint16_t kObj = 0x8000;

class TcpMailbox : public ::testing::Test {
protected:
    TcpMailbox() : control(&board) {
        for (std::uint8_t sub : {2, 3, 4, 5, 8}) mailbox.define(kObj, sub);
        board.setDeviceBinding(true);
    }
    iotest::MailboxStack mailbox;
    TcpBoard board{0, "tcpboard"};
    TcpControl control;
};

TEST_F(TcpMailbox, SettingsWriteTheirObjects) {
    using Mode = TcpControl::DigitalOutputMode;
    struct Case {
        const char* name;
        std::function<int()> call;
        Access write;
    };
    EcSlave::BaudRate rate{115200};
    Mode both[2] = {Mode(1), Mode(1)};
    Mode second[2] = {Mode(0), Mode(1)};
    TcpControl::ReuseInterface rs485 = TcpControl::kReuseRS485;
    TcpControl::ReuseInterface other = static_cast<TcpControl::ReuseInterface>(3);
    unsigned int brightness = 80;
    const Case cases[] = {
        {"baud rate", [&] { return control.setRS485BaudRate(rate); }, {kObj, 3, 115200}},
        {"both outputs mode 1", [&] { return control.setDigitalOutputsMode(both); }, {kObj, 4, 3}},
        {"output 2 mode 1", [&] { return control.setDigitalOutputsMode(second); }, {kObj, 4, 2}},
        {"pins as RS485", [&] { return control.setReuseInterface(rs485); }, {kObj, 5, 1}},
        {"pins otherwise", [&] { return control.setReuseInterface(other); }, {kObj, 5, 3}},
        {"brightness", [&] { return control.setLEDLightBrightness(brightness); }, {kObj, 8, 80}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        mailbox.writes.clear();
        EXPECT_EQ(k.call(), 0);
        EXPECT_EQ(mailbox.writes, Writes{k.write});
    }
}

TEST_F(TcpMailbox, ReadsUnpackTheBoardsWords) {
    struct Case {
        const char* name;
        std::uint32_t modes;
        int out1, out2;
    };
    const Case cases[] = {{"2", 2, 0, 1}, {"1", 1, 1, 0}, {"high bits ignored", 0x10003, 1, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        mailbox.define(kObj, 4, k.modes);
        TcpControl::DigitalOutputMode m[2] = {};
        EXPECT_EQ(control.getDigitalOutputsMode(m), 0);
        EXPECT_EQ(m[0], k.out1);
        EXPECT_EQ(m[1], k.out2);
    }
    mailbox.define(kObj, 2, 0x0823);
    char version[3] = {};
    EXPECT_EQ(control.getSoftwareVersion(version), 0);
    EXPECT_EQ(version[0], 1);
    EXPECT_EQ(version[1], 2);
    EXPECT_EQ(version[2], 3);
}

TEST_F(TcpMailbox, FailuresReturnTheStepCodeAndStoreNothing) {
    mailbox.define(kObj, 8, 0, false);
    unsigned int brightness = 50;
    EXPECT_EQ(static_cast<std::uint32_t>(control.setLEDLightBrightness(brightness)), ecresult::kSdoAbort);
    TcpControl::DigitalOutputMode modes[2] = {TcpControl::DigitalOutputMode(1), TcpControl::DigitalOutputMode(1)};
    TcpBoard other(1, "tcpboard");  // no slave at that bus position
    other.setDeviceBinding(true);
    TcpControl missing(&other);
    EXPECT_EQ(static_cast<std::uint32_t>(missing.getDigitalOutputsMode(modes)), ecresult::kGenericError);
    EXPECT_EQ(modes[0], 1);
    EXPECT_EQ(modes[1], 1);
    char version[3] = {5, 5, 5};
    EXPECT_EQ(static_cast<std::uint32_t>(missing.getSoftwareVersion(version)), ecresult::kGenericError);
    EXPECT_EQ(version[0] | version[1] | version[2], 0);
}

TEST(TcpMailboxTimeLimit, ASilentBoardEndsWithTheTransferTimeLimit) {
    iotest::MailboxStack mailbox(true, 100000);
    mailbox.define(kObj, 5);
    TcpBoard board(0, "tcpboard");
    board.setDeviceBinding(true);
    TcpControl control(&board);
    TcpControl::ReuseInterface reuse = TcpControl::kReuseRS485;
    EXPECT_EQ(static_cast<std::uint32_t>(control.setReuseInterface(reuse)), ecresult::kTimeout);
}

TEST(TcpMailboxWithoutBoard, NothingIsSentAndReadsLeaveDefaults) {
    iotest::MailboxStack mailbox;
    TcpBoard simulated(0, "tcpboard");
    TcpControl sim(&simulated);
    TcpControl none(nullptr);
    for (TcpControl* c : {&sim, &none}) {
        EcSlave::BaudRate rate{9600};
        TcpControl::DigitalOutputMode modes[2] = {TcpControl::DigitalOutputMode(1), TcpControl::DigitalOutputMode(0)};
        TcpControl::ReuseInterface reuse = TcpControl::kReuseRS485;
        unsigned int brightness = 1;
        char version[3] = {4, 4, 4};
        EXPECT_EQ(c->setRS485BaudRate(rate), 0);
        EXPECT_EQ(c->setDigitalOutputsMode(modes), 0);
        EXPECT_EQ(c->getDigitalOutputsMode(modes), 0);
        EXPECT_EQ(modes[0], 1) << "left as the caller had it";
        EXPECT_EQ(c->setReuseInterface(reuse), 0);
        EXPECT_EQ(c->setLEDLightBrightness(brightness), 0);
        EXPECT_EQ(c->getSoftwareVersion(version), 0);
        EXPECT_EQ(version[0] | version[1] | version[2], 0);
    }
    EXPECT_TRUE(mailbox.writes.empty());
    EXPECT_TRUE(mailbox.reads.empty());
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
