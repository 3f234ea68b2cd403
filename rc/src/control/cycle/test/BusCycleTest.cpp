// The bus I/O cycle against the real I/O-board and tool-board controls and
// board classes, bound to process images that the test packs and reads bit
// by bit itself (the board layouts of the image tests): what a board reports
// must reach the live robot record, what the record holds must reach the
// board, and the I/O tasks queued at the cycle must land in the record and
// on the board one run later.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "busdevice/control/io/IOControl5in1.h"
#include "busdevice/control/io/IOControlOld.h"
#include "busdevice/control/io/TcpControl.h"
#include "busdevice/control/io/test/IoBoardFixtures.h"
#include "control/base/GlobalValue.h"
#include "control/cycle/BusCycle.h"
#include "control/model/DataBlock.h"
#include "control/task/io/GetIoTask.h"
#include "control/task/io/SetAnalogOutputTask.h"
#include "control/task/io/SetIOTask.h"
#include "control/task/io/SetToolDOTask.h"

namespace rc::control {
namespace {

using iotest::put;
using iotest::take;
using v::busdevice::IOBoard;
using v::busdevice::IOBoard5in1;
using v::busdevice::IOControl;
using v::busdevice::IOControl5in1;
using v::busdevice::IOControlOld;
using v::busdevice::NameMapDriver;
using v::busdevice::TcpBoard;
using v::busdevice::TcpControl;

// Values of GlobalValue::s_state_robot used by these cases. The fixture starts in kPowered, and
// the tool error case switches to kPowerOff and back.
constexpr int kPowerOff = 4;
constexpr int kPowered = 5;

// Transports that record what they are given and yield what the test queued.
class RecordingLinks : public BusCycle::Links {
public:
    using Frame = BusCycle::FrameBuffer;
    // Fills the caller's whole array from function, which starts all false, so no output function
    // is active until a case sets its entry.
    void functionOutputs(bool (&out)[BusCycle::kFunctionChannels]) override {
        for (int i = 0; i < BusCycle::kFunctionChannels; ++i) out[i] = function[static_cast<std::size_t>(i)];
    }
    void pushRs485(const Frame& f) override { rs485In.push_back(f); }
    bool getRs485(Frame& f) override { return pop(rs485Out, f); }
    void pushCan(const Frame& f) override { canIn.push_back(f); }
    bool getCan(Frame& f) override { return pop(canOut, f); }
    bool toolRs485Enabled() override { return toolEnabled; }
    void pushToolRs485(const Frame& f) override { toolIn.push_back(f); }
    bool getToolRs485(Frame& f) override { return pop(toolOut, f); }

    // Builds a frame of consecutive byte values counting up from first. The length field keeps the
    // requested length even beyond kBytes, while the loop stops filling at kBytes, so a test can
    // offer an over-long frame without writing past the data. For example frame(0x55, 12, 100)
    // says length 12, and its eighth byte is 107.
    static Frame frame(std::int32_t id, int length, std::uint8_t first) {
        Frame f;
        f.id = id;
        f.length = length;
        for (int i = 0; i < length && i < static_cast<int>(Frame::kBytes); ++i)
            f.data[i] = static_cast<std::uint8_t>(first + i);
        return f;
    }

    std::array<bool, BusCycle::kFunctionChannels> function{};
    bool toolEnabled = true;
    std::vector<Frame> rs485In, canIn, toolIn;
    std::deque<Frame> rs485Out, canOut, toolOut;

private:
    // Takes the oldest queued frame. On an empty queue it returns false and leaves f as it was,
    // which is how the cycle learns that a transport has nothing new.
    static bool pop(std::deque<Frame>& q, Frame& f) {
        if (q.empty()) return false;
        f = q.front();
        q.pop_front();
        return true;
    }
};

// The cycle with the test's controls in place of the bus control's.
class TestBusCycle : public BusCycle {
public:
    // No bus control is handed to the base class. The two overrides below supply the controls
    // instead, and both pointers stay null until the fixture or a case sets them.
    TestBusCycle() : BusCycle(nullptr) {}
    IOControl* io = nullptr;
    TcpControl* tool = nullptr;
    bool add(const std::shared_ptr<Task>& t) { return addTask(t); }

protected:
    IOControl* ioControl() override { return io; }
    TcpControl* toolControl() override { return tool; }
};

class BusCycleTest : public ::testing::Test {
public:  // the cases name the layouts by member pointer
    BusCycleTest()
        : ioLayout("ioboard", NameMapDriver::IOBoard5in1Type, iotest::fiveInOneRows(), 0, 0),
          ioBoard(0, "ioboard"),
          io(&ioBoard),
          toolLayout("tcpboard", NameMapDriver::TcpBoardType, iotest::toolRows(), 0, 0),
          toolBoard(0, "tcpboard"),
          tool(&toolBoard) {
        // Each layout is attached before its board's init, so the process images are in place when
        // the board is initialised. The case with the older board keeps the same order.
        ioLayout.attach(ioBoard);
        ioBoard.init();
        toolLayout.attach(toolBoard);
        toolBoard.init();
        tool.powered = true;
        cycle.io = &io;
        cycle.tool = &tool;
        cycle.setLinks(&links);
    }
    // The cycle works on process-wide globals, so their values are saved here before being set to
    // a known start: powered, generation 0, no output functions configured, empty record. A case
    // that needs another generation sets it itself.
    void SetUp() override {
        saved_state = GlobalValue::s_state_robot.load();
        saved_generation = GlobalValue::s_controller_type.load();
        saved_config = GlobalValue::s_io_out_config;
        saved_record = GlobalValue::s_data_robot;
        GlobalValue::s_state_robot = kPowered;
        GlobalValue::s_controller_type = 0;
        GlobalValue::s_io_out_config.fill(0);
        clearRecord();
    }
    // gtest runs this even after a failed ASSERT has left the test body early, so the changed
    // globals do not leak into the next test.
    void TearDown() override {
        GlobalValue::s_state_robot = saved_state;
        GlobalValue::s_controller_type = saved_generation;
        GlobalValue::s_io_out_config = saved_config;
        GlobalValue::s_data_robot = saved_record;
    }
    // Zeroes the record fields one by one. The received RS485 and CAN frames are not among them,
    // so a case that reads those depends on the run before the read to refresh them.
    static void clearRecord() {
        DataBlock& r = GlobalValue::s_data_robot;
        r.digitalInputs.fill(0);
        r.digitalOutputs.fill(0);
        r.funDigitalInputs.fill(0);
        r.funDigitalOutputs.fill(0);
        r.analogCurrentInputs.fill(0);
        r.analogVoltageInputs.fill(0);
        r.analogCurrentOutputs.fill(0);
        r.analogVoltageOutputs.fill(0);
        r.toolDigitalInputs.fill(0);
        r.toolDigitalOutputs.fill(0);
        r.toolButtons.fill(0);
        r.toolAnalogInputs.fill(0);
        r.toolAcceleration.fill(0);
        r.toolBoardTemperature = 0;
        r.encoderCount = 0;
    }
    // Zeroes both directions of both fixture layouts, so a value from one table row cannot satisfy
    // the next. It does not touch what the cycle itself remembers, such as the last frame counts,
    // and a layout created inside a case is not covered.
    void clearImages() {
        for (boardtest::Layout* l : {&ioLayout, &toolLayout}) {
            std::fill(std::begin(l->in), std::end(l->in), 0);
            std::fill(std::begin(l->out), std::end(l->out), 0);
        }
    }
    DataBlock& record() { return GlobalValue::s_data_robot; }

    // The order of these members matters. They are built from top to bottom, so each board exists
    // before the control that takes its address, and they are destroyed in reverse, so the cycle
    // goes before the links and controls it points to.
    boardtest::Layout ioLayout;
    IOBoard5in1 ioBoard;
    IOControl5in1 io;
    boardtest::Layout toolLayout;
    TcpBoard toolBoard;
    TcpControl tool;
    RecordingLinks links;
    TestBusCycle cycle;

    int saved_state = 0;
    int saved_generation = 0;
    std::array<int, 8> saved_config{};
    DataBlock saved_record;
};

TEST_F(BusCycleTest, BoardInputsReachTheRecordScaled) {
    // Each channel as the board puts it on the wire and where the record
    // shows it: analog values of the I/O board come in hundredths, the tool
    // board's voltages in millivolts and its temperature in hundredths of a
    // degree; the tool's digital-input byte carries input 1 and 2 in bits 0
    // and 1, button T in bit 6 and S in bit 7.
    struct Case {
        const char* name;
        // A pointer to member lets a constant table name a layout of the fixture. The loop binds
        // it to the running test with this->*.
        boardtest::Layout BusCycleTest::*layout;
        const char* variable;
        // The bits as they stand in the image, so negative values are written in two's complement.
        // 0xFFFFFFFF - 41 is 0xFFFFFFD6, which reads as -42 in 32 signed bits, and 0x10000 - 981
        // reads as -981 in 16.
        std::uint64_t raw;
        double (*read)(const DataBlock&);
        double expected;
    } const cases[] = {
        {"digital input 1", &BusCycleTest::ioLayout, "digital_inputs_1", 1,
         [](const DataBlock& r) { return double(r.digitalInputs[0]); }, 1},
        {"digital input 16", &BusCycleTest::ioLayout, "digital_inputs_16", 1,
         [](const DataBlock& r) { return double(r.digitalInputs[15]); }, 1},
        {"analog voltage input 2", &BusCycleTest::ioLayout, "analog_voltage_inputs_2", 734,
         [](const DataBlock& r) { return double(r.analogVoltageInputs[1]); }, 7.34},
        {"analog current input 1", &BusCycleTest::ioLayout, "analog_current_inputs_1", 1250,
         [](const DataBlock& r) { return double(r.analogCurrentInputs[0]); }, 12.5},
        {"encoder count below zero", &BusCycleTest::ioLayout, "inc_ab_cnt", 0xFFFFFFFFu - 41u,
         [](const DataBlock& r) { return double(r.encoderCount); }, -42},
        {"RS485 receive count", &BusCycleTest::ioLayout, "rs485_input_count", 17,
         [](const DataBlock& r) { return double(r.rs485Receive.changeCount); }, 17},
        {"CAN receive id", &BusCycleTest::ioLayout, "can_rx_id", 0x123,
         [](const DataBlock& r) { return double(r.canReceive.id); }, 0x123},
        {"tool input 2", &BusCycleTest::toolLayout, "digitalInputs", 0x02,
         [](const DataBlock& r) { return double(r.toolDigitalInputs[1]); }, 1},
        {"tool button T", &BusCycleTest::toolLayout, "digitalInputs", 0x40,
         [](const DataBlock& r) { return double(r.toolButtons[0]); }, 1},
        {"tool button S", &BusCycleTest::toolLayout, "digitalInputs", 0x80,
         [](const DataBlock& r) { return double(r.toolButtons[1]); }, 1},
        {"tool analog input 1", &BusCycleTest::toolLayout, "analogVoltageInputs_1", 12000,
         [](const DataBlock& r) { return r.toolAnalogInputs[0]; }, 12.0},
        {"tool temperature", &BusCycleTest::toolLayout, "temperatureValue", 3125,
         [](const DataBlock& r) { return r.toolBoardTemperature; }, 31.25},
        {"tool acceleration z", &BusCycleTest::toolLayout, "accelerationMg_3", 0x10000u - 981u,
         [](const DataBlock& r) { return double(r.toolAcceleration[2]); }, -981},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearImages();
        clearRecord();
        // This has to come after clearImages, which would wipe it. One run must then carry the
        // value from the image into the record.
        put(this->*c.layout, c.variable, c.raw);
        cycle.executeOneCycle();
        // The tolerance covers rounding: a value such as 734 hundredths, 7.34, has no exact binary
        // form.
        EXPECT_NEAR(c.read(record()), c.expected, 1e-5);
    }
}

TEST_F(BusCycleTest, RecordOutputsReachTheBoardsInTheSameRun) {
    struct Case {
        const char* name;
        void (*set)(DataBlock&);
        boardtest::Layout BusCycleTest::*layout;
        const char* variable;
        // Compared exactly. The analog rows use 7.5 and 12.5, which binary floating point holds
        // without error, so their hundredths are exactly 750 and 1250.
        std::uint64_t expected;
    } const cases[] = {
        {"digital output 4", [](DataBlock& r) { r.digitalOutputs[3] = 1; }, &BusCycleTest::ioLayout,
         "digital_outputs_4", 1},
        {"digital output 16", [](DataBlock& r) { r.digitalOutputs[15] = 1; }, &BusCycleTest::ioLayout,
         "digital_outputs_16", 1},
        {"analog voltage output 2 in hundredths", [](DataBlock& r) { r.analogVoltageOutputs[1] = 7.5f; },
         &BusCycleTest::ioLayout, "analog_voltage_outputs_2", 750},
        {"analog current output 1 in hundredths", [](DataBlock& r) { r.analogCurrentOutputs[0] = 12.5f; },
         &BusCycleTest::ioLayout, "analog_current_outputs_1", 1250},
        {"tool output 1 is bit 0", [](DataBlock& r) { r.toolDigitalOutputs[0] = 1; }, &BusCycleTest::toolLayout,
         "digitalOutputsControl", 0x01},
        {"tool output 2 is bit 1", [](DataBlock& r) { r.toolDigitalOutputs[1] = 1; }, &BusCycleTest::toolLayout,
         "digitalOutputsControl", 0x02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearImages();
        clearRecord();
        c.set(record());
        cycle.executeOneCycle();
        EXPECT_EQ(take(this->*c.layout, c.variable), c.expected);
    }
}

TEST_F(BusCycleTest, TasksSetTheRecordAndReachTheBoardOneRunLater) {
    // Numbers in the tasks count from 0 while the board variables count from 1, so num 3 is
    // digital_outputs_4. Type 0 addresses the standard outputs, and num 16 is the first one out of
    // range.
    auto setIO = [](int type, int num, bool value) {
        auto t = std::make_shared<SetIOTask>();
        t->type = static_cast<std::uint8_t>(type);
        t->num = static_cast<std::uint8_t>(num);
        t->value = value;
        return std::shared_ptr<Task>(t);
    };
    // Type 0 is voltage and 1 is current, with channels 0 to 3. The value is stored in the record
    // unscaled and becomes hundredths only on the way to the board: 12.5 in the record, 1250 in
    // the image. The number stays an int here so that -1 reaches the task as a negative channel.
    auto analog = [](int type, int num, double value) {
        auto t = std::make_shared<SetAnalogOutputTask>();
        t->type = type;
        t->num = num;
        t->value = value;
        return std::shared_ptr<Task>(t);
    };
    auto toolDO = [](int num, bool value) {
        auto t = std::make_shared<SetToolDOTask>();
        t->num = static_cast<std::uint8_t>(num);
        t->value = value;
        return std::shared_ptr<Task>(t);
    };
    struct Case {
        const char* name;
        std::shared_ptr<Task> task;
        Task::StateTask end;
        double (*read)(const DataBlock&);  // the record field the task addresses
        // For a rejected task this is 0, read from fields where a clamped or misdirected write
        // could land. The missing output 17, for instance, is checked against outputs 1 and 16.
        double expected;
        boardtest::Layout BusCycleTest::*layout;  // null: nothing reaches a board
        const char* variable;
        std::uint64_t raw;
    } const cases[] = {
        {"standard output 4 on", setIO(0, 3, true), Task::Finished,
         [](const DataBlock& r) { return double(r.digitalOutputs[3]); }, 1, &BusCycleTest::ioLayout,
         "digital_outputs_4", 1},
        {"standard output 16 on", setIO(0, 15, true), Task::Finished,
         [](const DataBlock& r) { return double(r.digitalOutputs[15]); }, 1, &BusCycleTest::ioLayout,
         "digital_outputs_16", 1},
        {"standard output 17 does not exist", setIO(0, 16, true), Task::Error,
         [](const DataBlock& r) { return double(r.digitalOutputs[0] + r.digitalOutputs[15]); }, 0, nullptr, "", 0},
        {"tool kind of setIO stores nothing", setIO(1, 0, true), Task::Error,
         [](const DataBlock& r) { return double(r.toolDigitalOutputs[0] + r.digitalOutputs[0]); }, 0, nullptr, "",
         0},
        {"analog current 1 at 12.5 mA", analog(1, 0, 12.5), Task::Finished,
         [](const DataBlock& r) { return double(r.analogCurrentOutputs[0]); }, 12.5, &BusCycleTest::ioLayout,
         "analog_current_outputs_1", 1250},
        {"analog voltage 1 at 12.5 V", analog(0, 0, 12.5), Task::Finished,
         [](const DataBlock& r) { return double(r.analogVoltageOutputs[0]); }, 12.5, &BusCycleTest::ioLayout,
         "analog_voltage_outputs_1", 1250},
        {"analog channel 5 does not exist", analog(0, 4, 5.0), Task::Error,
         [](const DataBlock& r) { return double(r.analogVoltageOutputs[3]); }, 0, nullptr, "", 0},
        {"negative analog channel", analog(1, -1, 5.0), Task::Error,
         [](const DataBlock& r) { return double(r.analogCurrentOutputs[0]); }, 0, nullptr, "", 0},
        {"unknown analog kind", analog(2, 1, 5.0), Task::Error,
         [](const DataBlock& r) { return double(r.analogVoltageOutputs[1] + r.analogCurrentOutputs[1]); }, 0,
         nullptr, "", 0},
        {"tool output 2 on", toolDO(1, true), Task::Finished,
         [](const DataBlock& r) { return double(r.toolDigitalOutputs[1]); }, 1, &BusCycleTest::toolLayout,
         "digitalOutputsControl", 0x02},
        {"tool output 6 is kept but not on the board", toolDO(5, true), Task::Finished,
         [](const DataBlock& r) { return double(r.toolDigitalOutputs[5]); }, 1, &BusCycleTest::toolLayout,
         "digitalOutputsControl", 0x00},
        {"tool output 8 is kept", toolDO(7, true), Task::Finished,
         [](const DataBlock& r) { return double(r.toolDigitalOutputs[7]); }, 1, nullptr, "", 0},
        {"tool output 9 does not exist", toolDO(8, true), Task::Error,
         [](const DataBlock& r) {
             // Sums the whole array, so a stray write to whichever tool output would show, not
             // just one to the last.
             double sum = 0;
             for (std::uint8_t v : r.toolDigitalOutputs) sum += v;
             return sum;
         },
         0, nullptr, "", 0},
        {"get I/O is answered", std::make_shared<GetIoTask>(), Task::Finished,
         [](const DataBlock&) { return 0.0; }, 0, nullptr, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearImages();
        clearRecord();
        // An idle run first, so the cleared record has gone out before the task is queued. For
        // standard output 4 the sequence is then: the second run sets digitalOutputs[3] to 1 while
        // the image still holds 0, and the third run brings the 1 to digital_outputs_4.
        cycle.executeOneCycle();
        ASSERT_TRUE(cycle.add(c.task));
        cycle.executeOneCycle();
        EXPECT_TRUE(c.task->isEnded());
        EXPECT_EQ(c.task->getTaskState(), c.end);
        EXPECT_NEAR(c.read(record()), c.expected, 1e-6);
        // Rows without a layout end here, because they have no board variable to compare.
        if (c.layout == nullptr) continue;
        // This run's outputs had been handed over before the task step.
        EXPECT_EQ(take(this->*c.layout, c.variable), 0u);
        cycle.executeOneCycle();
        EXPECT_EQ(take(this->*c.layout, c.variable), c.raw);
    }
}

TEST_F(BusCycleTest, GetIoIsAnsweredFromTheRecordInTheRunThatTakesIt) {
    // Returns the concrete task type rather than a Task pointer, because the case reads the answer
    // back from its value member after the run.
    auto getIO = [](int type, int num) {
        auto t = std::make_shared<GetIoTask>();
        t->type = static_cast<std::uint8_t>(type);
        t->num = static_cast<std::uint8_t>(num);
        return t;
    };
    struct Case {
        const char* name;
        std::shared_ptr<GetIoTask> task;
        Task::StateTask end;
        unsigned value;
    } const cases[] = {
        {"the output a task switched on", getIO(0, 6), Task::Finished, 1},
        {"an output left off", getIO(0, 5), Task::Finished, 0},
        {"a tool output", getIO(1, 1), Task::Finished, 1},
        {"an output that does not exist", getIO(0, 16), Task::Error, 0},
        {"a kind with nothing to read", getIO(3, 0), Task::Error, 0},
    };
    clearImages();
    clearRecord();
    // The type is left at its default, and the first row below relies on that default addressing
    // the standard outputs, since it reads the result back as type 0.
    auto on = std::make_shared<SetIOTask>();
    on->num = 6;
    on->value = true;
    auto tool = std::make_shared<SetToolDOTask>();
    tool->num = 1;
    tool->value = true;
    ASSERT_TRUE(cycle.add(on));
    ASSERT_TRUE(cycle.add(tool));
    // The writes get a run of their own before a read is queued. The reads answer from the record,
    // so it has to hold output 7 and tool output 2 by then.
    cycle.executeOneCycle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(cycle.add(c.task));
        cycle.executeOneCycle();
        // Never left waiting: every kind ends in the run that takes it.
        EXPECT_TRUE(c.task->isEnded());
        EXPECT_EQ(c.task->getTaskState(), c.end);
        EXPECT_EQ(c.task->value, c.value);
    }
}

// Function channel i drives standard output 9 + i, so entry 2 of both the configuration and the
// links is output 11, digitalOutputs[10]. The function is on in every row while the task switches
// the output off. A 1 at the end therefore means the function won, and a 0 means the generation or
// the missing configuration kept it out.
TEST_F(BusCycleTest, FunctionOutputsOverrideMappedStandardOutputsOnLaterGenerations) {
    struct Case {
        const char* name;
        int generation;
        bool configured;
        std::uint8_t expected;  // standard output 11 after a task switched it off
    } const cases[] = {
        {"generation 1, output function on output 11", 1, true, 1},
        {"generation 2, output function on output 11", 2, true, 1},
        {"generation 1 without the function", 1, false, 0},
        {"generation 0 ignores the configuration", 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearImages();
        clearRecord();
        GlobalValue::s_controller_type = c.generation;
        GlobalValue::s_io_out_config.fill(0);
        GlobalValue::s_io_out_config[2] = c.configured ? 1 : 0;
        links.function.fill(false);
        links.function[2] = true;
        auto off = std::make_shared<SetIOTask>();
        off->num = 10;
        off->value = false;
        ASSERT_TRUE(cycle.add(off));
        // Two runs are needed. The task takes effect only after the first run has handed over its
        // outputs, so it is the second run that must apply the function to the switched-off output
        // and send the result to the board.
        cycle.executeOneCycle();
        cycle.executeOneCycle();
        EXPECT_EQ(record().digitalOutputs[10], c.expected);
        EXPECT_EQ(take(ioLayout, "digital_outputs_11"), c.expected);
    }
}

TEST_F(BusCycleTest, FunctionInputsComeFromTheBoardOrFromTheUpperStandardInputs) {
    // This case replaces the fixture's I/O control with the older board class, whose layout offers
    // function inputs as well as standard inputs, so both sources can be tried on one board.
    boardtest::Layout legacyLayout("ioboard", NameMapDriver::IOBoardType, iotest::legacyRows(), 0, 0);
    IOBoard legacyBoard(0, "ioboard");
    legacyLayout.attach(legacyBoard);
    legacyBoard.init();
    IOControlOld legacy(&legacyBoard);
    cycle.io = &legacy;
    // The two sources carry different patterns, so the result shows which was used. Function input
    // 3 lands at index 2, while standard inputs 9 and 16 land at indexes 0 and 7.
    put(legacyLayout, "function_digital_inputs_3", 1);  // function input 3 only
    put(legacyLayout, "digital_inputs_9", 1);           // standard inputs 9 and 16
    put(legacyLayout, "digital_inputs_16", 1);

    struct Case {
        const char* name;
        int generation;
        std::array<std::uint8_t, 8> expected;
    } const cases[] = {
        {"generation 0: the board's function inputs", 0, {0, 0, 1, 0, 0, 0, 0, 0}},
        {"generation 1: standard inputs 9 to 16", 1, {1, 0, 0, 0, 0, 0, 0, 1}},
        {"generation 2: standard inputs 9 to 16", 2, {1, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_controller_type = c.generation;
        // 7 is a marker that no input can produce, so a channel the cycle failed to write stands
        // out from one it wrote as 0. For the unknown generation below, the same marker proves
        // that nothing was written.
        record().funDigitalInputs.fill(7);
        cycle.executeOneCycle();
        EXPECT_EQ(record().funDigitalInputs, c.expected);
    }
    // An unknown generation leaves them alone.
    GlobalValue::s_controller_type = 5;
    record().funDigitalInputs.fill(7);
    cycle.executeOneCycle();
    for (std::uint8_t v : record().funDigitalInputs) EXPECT_EQ(v, 7);
}

// The counts are compared for being different, not for being larger. The sequence 5, 6, 6, 3,
// 65535, 0 gives 1, 2, 2, 3, 4, 5 forwarded frames. A "greater than" test would lose the step back
// to 3 and the wrap of the 16-bit count to 0.
TEST_F(BusCycleTest, ReceivedFramesAreForwardedOncePerCountChange) {
    struct Step {
        const char* name;
        std::uint16_t count;
        std::size_t pushed;  // RS485 buffers pushed so far
    } const steps[] = {
        {"first nonzero count forwards", 5, 1},
        {"next count forwards", 6, 2},
        {"same count forwards nothing", 6, 2},
        {"count going back forwards", 3, 3},
        {"top of the range", 65535, 4},
        {"wrap to zero", 0, 5},
    };
    put(ioLayout, "rs485_input_length", 40);  // beyond the frame: cut to 32
    put(ioLayout, "rs485_input_data_1", 0xA1);
    put(ioLayout, "can_rx_id", 0x321);
    put(ioLayout, "can_rx_length", 3);
    put(ioLayout, "can_input_data_1", 0xC1);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Both receivers get the same count in each step, so the one column of expected pushes
        // holds for RS485 and CAN alike.
        put(ioLayout, "rs485_input_count", s.count);
        put(ioLayout, "can_rx_change_count", s.count);
        cycle.executeOneCycle();
        ASSERT_EQ(links.rs485In.size(), s.pushed);
        ASSERT_EQ(links.canIn.size(), s.pushed);
    }
    // The payload was put into the image once, before the steps, so every forwarded frame must
    // look the same. RS485 has no message identifier and its frames carry -1, while CAN frames
    // keep the identifier the board reported.
    for (const auto& f : links.rs485In) {
        EXPECT_EQ(f.id, -1);
        EXPECT_EQ(f.length, 32);
        EXPECT_EQ(f.data[0], 0xA1);
    }
    for (const auto& f : links.canIn) {
        EXPECT_EQ(f.id, 0x321);
        EXPECT_EQ(f.length, 3);
        EXPECT_EQ(f.data[0], 0xC1);
    }
}

// The I/O board takes 32 bytes of RS485 and 8 of CAN, and longer frames are shortened to that. The
// last byte kept proves that the data was copied to the end: 1 + 31 = 32 for RS485 and 100 + 7 =
// 107 for CAN. Each count goes from 0 to 1.
TEST_F(BusCycleTest, TransportFramesAreCutToTheBoardFrameAndCounted) {
    links.rs485Out.push_back(RecordingLinks::frame(-1, 40, 1));
    links.canOut.push_back(RecordingLinks::frame(0x55, 12, 100));
    cycle.executeOneCycle();
    EXPECT_EQ(take(ioLayout, "rs485_output_count"), 1u);
    EXPECT_EQ(take(ioLayout, "rs485_output_length"), 32u);
    EXPECT_EQ(take(ioLayout, "rs485_output_data_1"), 1u);
    EXPECT_EQ(take(ioLayout, "rs485_output_data_32"), 32u);
    EXPECT_EQ(take(ioLayout, "can_tx_change_count"), 1u);
    EXPECT_EQ(take(ioLayout, "can_tx_id"), 0x55u);
    EXPECT_EQ(take(ioLayout, "can_tx_length"), 8u);
    EXPECT_EQ(take(ioLayout, "can_output_data_8"), 107u);
    // No new frame: the same frame stays offered, its count unchanged.
    cycle.executeOneCycle();
    EXPECT_EQ(take(ioLayout, "rs485_output_count"), 1u);
    EXPECT_EQ(take(ioLayout, "can_tx_change_count"), 1u);
    // A shorter frame after a longer one must replace the length too, 2 instead of 32, and raise
    // the count by exactly one.
    links.rs485Out.push_back(RecordingLinks::frame(-1, 2, 9));
    cycle.executeOneCycle();
    EXPECT_EQ(take(ioLayout, "rs485_output_count"), 2u);
    EXPECT_EQ(take(ioLayout, "rs485_output_length"), 2u);
}

// With the pins in other use, a frame waiting in the transport must stay queued rather than be
// taken and lost, and the board's output length stays 0. Reception stops as well, although the
// board shows a new count.
TEST_F(BusCycleTest, ToolFramesMoveOnlyWhileTheSharedPinsAreRs485) {
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "RS485" : "other interface");
        links.toolEnabled = enabled;
        links.toolIn.clear();
        links.toolOut.clear();
        clearImages();
        // The two passes use different counts, so the second one presents a change even if the
        // first pass had taken note of its count of 7.
        put(toolLayout, "rs485InCount", enabled ? 8 : 7);
        put(toolLayout, "rs485InLen", 2);
        links.toolOut.push_back(RecordingLinks::frame(-1, 3, 50));
        cycle.executeOneCycle();
        EXPECT_EQ(links.toolIn.size(), enabled ? 1u : 0u);
        EXPECT_EQ(links.toolOut.size(), enabled ? 0u : 1u);
        EXPECT_EQ(take(toolLayout, "rs485OutLen"), enabled ? 3u : 0u);
    }
}

// Unlike the I/O board, where long frames are cut, the tool board gets a frame whole or not at
// all. The 33-byte frame is still removed from the queue, so it cannot block the ones behind it,
// and the 32-byte frame stays in the slot with its count of 1. Its last byte is 10 + 31 = 41.
TEST_F(BusCycleTest, ToolFramesFillTheBoardSlotAndNeverSpillPastIt) {
    links.toolEnabled = true;
    // 32 bytes fill the slot whole; 33 would spill and are not sent at all.
    links.toolOut.push_back(RecordingLinks::frame(-1, 32, 10));
    cycle.executeOneCycle();
    EXPECT_EQ(take(toolLayout, "rs485OutCount"), 1u);
    EXPECT_EQ(take(toolLayout, "rs485OutLen"), 32u);
    EXPECT_EQ(take(toolLayout, "rs485OutData_1"), 10u);
    EXPECT_EQ(take(toolLayout, "rs485OutData_32"), 41u);
    links.toolOut.push_back(RecordingLinks::frame(-1, 33, 70));
    cycle.executeOneCycle();
    EXPECT_TRUE(links.toolOut.empty());
    EXPECT_EQ(take(toolLayout, "rs485OutCount"), 1u);
    EXPECT_EQ(take(toolLayout, "rs485OutData_1"), 10u);
    // The count moves from 1 to 2 here, which shows that the dropped frame used up no count.
    links.toolOut.push_back(RecordingLinks::frame(-1, 1, 90));
    cycle.executeOneCycle();
    EXPECT_EQ(take(toolLayout, "rs485OutCount"), 2u);
    EXPECT_EQ(take(toolLayout, "rs485OutLen"), 1u);
    EXPECT_EQ(take(toolLayout, "rs485OutData_1"), 90u);
}

// The error code is in the image from the start and the tool control is marked powered throughout,
// so the robot state alone decides whether the code reaches last_error_code.
TEST_F(BusCycleTest, ToolErrorIsAskedOnlyOutsidePowerOff) {
    put(toolLayout, "errorCode", 5);
    GlobalValue::s_state_robot = kPowerOff;
    cycle.executeOneCycle();
    EXPECT_EQ(tool.last_error_code, 0);
    EXPECT_EQ(record().digitalInputs[0], 0);  // the rest still runs
    GlobalValue::s_state_robot = kPowered;
    cycle.executeOneCycle();
    EXPECT_EQ(tool.last_error_code, 5);
}

// The task step must not depend on a board being there: the task finishes and the record takes the
// value even though no control exists to send it on.
TEST_F(BusCycleTest, WithoutBoardsTasksStillEnd) {
    cycle.io = nullptr;
    cycle.tool = nullptr;
    auto task = std::make_shared<SetIOTask>();
    task->num = 2;
    task->value = true;
    ASSERT_TRUE(cycle.add(task));
    cycle.executeOneCycle();
    EXPECT_EQ(task->getTaskState(), Task::Finished);
    EXPECT_EQ(record().digitalOutputs[2], 1);
}

// Tasks, their queueing and the image values are prepared before the counting starts, because they
// may allocate. The nonzero receive counts give the runs new frames to handle, so the check covers
// that path too and not just idle runs.
TEST_F(BusCycleTest, RunsAllocateNothing) {
    std::vector<std::shared_ptr<Task>> tasks;
    for (int i = 0; i < 16; ++i) {
        auto t = std::make_shared<SetIOTask>();
        t->num = static_cast<std::uint8_t>(i);
        t->value = true;
        tasks.push_back(t);
        auto a = std::make_shared<SetAnalogOutputTask>();
        // Keeps the number within the four existing channels, 0 to 3, since every task has to end
        // as Finished below.
        a->num = i % 4;
        a->value = 5.0;
        tasks.push_back(a);
    }
    put(ioLayout, "rs485_input_count", 3);
    put(toolLayout, "rs485InCount", 3);
    cycle.setLinks(nullptr);  // the recording links allocate; the cycle must not
    ioLayout.recorder->recording = false;  // and so does the layouts' lookup log
    toolLayout.recorder->recording = false;
    for (const auto& t : tasks) ASSERT_TRUE(cycle.add(t));
    brix::test::ThreadAllocScope scope;
    for (int run = 0; run < 10; ++run) cycle.executeOneCycle();
    EXPECT_EQ(scope.count(), 0u);
    // Without this check the allocation count would also be zero if the runs had simply left the
    // queue alone.
    for (const auto& t : tasks) EXPECT_EQ(t->getTaskState(), Task::Finished);
}

}  // namespace
}  // namespace rc::control
