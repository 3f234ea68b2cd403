// The I/O and register operations against the status snapshot and a
// dispatcher whose one handler the test drains: the getters answer their own
// snapshot element (distinct values per channel show a shifted index), the
// register writers store the output side only, and every output setter
// either refuses with 8 before building a task or submits the task the
// interface describes (kind, 0-based index, value, log flag).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RPCRobot.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/task/BaseHandler.h"
#include "control/task/RobotService.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/io/SetAnalogOutputTask.h"
#include "control/task/io/SetDigitalOutputPulseParamTask.h"
#include "control/task/io/SetIOTask.h"
#include "control/task/io/SetToolDOTask.h"

namespace rc::rpc {
namespace {

using namespace std::chrono_literals;
using rc::control::AdmissionInputs;
using rc::control::DataBlock;
using rc::control::GlobalValue;
using rc::control::StatusSnapshot;
using rc::control::Task;
using rc::control::TaskDispatcher;

// The I/O task types, kept for the test until it ends them.
class IoQueue : public rc::control::BaseHandler {
public:
    // A handler is given only tasks of the kind and type pairs it registers, so these four decide
    // which submitted tasks the tests can see. A setter that builds a task under a new pair needs
    // a line here.
    IoQueue() {
        registerType(8, 1);
        registerType(12, 1);
        registerType(8, 4);
        registerType(8, 7);
    }
    // Opens the base class's queue to the test thread. drive reads false as nothing waiting right
    // now and looks again later.
    bool take(std::shared_ptr<Task>& out) { return takeTask(out); }
};

// Fixed answers for the admission check, installed as a plain function pointer. They depend on no
// global state, so tests may overwrite the status snapshot without changing whether a task is
// admitted.
AdmissionInputs enabledRobot() {
    AdmissionInputs in;
    in.robotState = 6;
    in.safetyState = 5;
    in.publishedSafetyState = 5;
    return in;
}

// The tests work on process-wide statics: the snapshot, the controller generation, the output
// configuration and the registered dispatcher. Both SetUp and TearDown put these back, so a test
// neither inherits values from an earlier one nor leaves its own behind.
class IoRpcTest : public ::testing::Test {
protected:
    // The order matters: the admission reader and the queue are in place before the dispatcher is
    // activated, and the service learns of the dispatcher last, so a setter cannot reach one that
    // is half set up. If activation fails, the ASSERT leaves here, the test body is skipped and
    // TearDown still runs.
    void SetUp() override {
        StatusSnapshot::s_data_block = DataBlock();
        GlobalValue::s_controller_type.store(0);
        GlobalValue::s_io_out_config.fill(0);
        TaskDispatcher::setAdmissionInputsReader(&enabledRobot);
        dispatcher_ = std::make_shared<TaskDispatcher>();
        queue_ = std::make_shared<IoQueue>();
        dispatcher_->addHandler(queue_);
        ASSERT_TRUE(dispatcher_->activate());
        rc::control::RobotService::registerTaskDispatcher(dispatcher_);
    }
    // Undoes SetUp from the outside in: the service lets go of the dispatcher before it is
    // deactivated, so no later call is routed to a stopped one. Errors are drained last, after
    // everything that could still raise one.
    void TearDown() override {
        rc::control::RobotService::registerTaskDispatcher(nullptr);
        dispatcher_->deactivate();
        TaskDispatcher::setAdmissionInputsReader(nullptr);
        GlobalValue::s_controller_type.store(0);
        GlobalValue::s_io_out_config.fill(0);
        StatusSnapshot::s_data_block = DataBlock();
        rc::control::test::drainErrors();
    }

    // Runs `call` on a thread of its own while ending every task the handler
    // is given with `end`; the answer and the tasks taken.
    struct Outcome {
        // A placeholder until the calling thread stores the real answer; drive joins that thread
        // before it returns.
        int32_t answer = -100;
        // In the order taken. The shared pointers keep the tasks alive after the call has
        // returned, so their fields can still be checked.
        std::vector<std::shared_ptr<Task>> tasks;
    };
    // A blocking setter returns only once its task has ended, so it cannot run on the thread that
    // ends tasks. The call therefore gets its own thread, while the test thread plays the handler:
    // it takes each task, records it and ends it.
    Outcome drive(const std::function<int32_t()>& call, Task::StateTask end = Task::Finished) {
        Outcome out;
        // Set after the answer is stored. The loop polls this flag alone; the answer itself is a
        // plain integer and is read only after the join.
        std::atomic<bool> done{false};
        std::thread caller([&] {
            out.answer = call();
            done = true;
        });
        // Bounds the draining loop. The steady clock keeps a change of the system time from
        // stretching or cutting the limit.
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < limit) {
            std::shared_ptr<Task> t;
            if (queue_->take(t)) {
                out.tasks.push_back(t);
                // This releases a blocking caller, and the state given here is what that caller
                // answers: Finished by default, Error where a test plays a failing board.
                t->setToEnd(end);
                continue;
            }
            if (done) break;
            // Nothing to take and the call still running: give way briefly instead of spinning.
            std::this_thread::sleep_for(1ms);
        }
        // The thread holds references to the outcome, the flag and the call, all of which end with
        // this function, so it must be finished before the return.
        caller.join();
        return out;
    }

    // Called directly as an object, with no RPC server or connection in between.
    PRCRobotHandler handler_;
    std::shared_ptr<TaskDispatcher> dispatcher_;
    std::shared_ptr<IoQueue> queue_;
};

// ---- getters ----

// Every channel of every getter: the element num - 1; 0, one past the
// field, -1 and the largest negative number answer the empty value.
TEST_F(IoRpcTest, GettersAnswerTheirOwnChannelAndNothingOutsideIt) {
    using BoolGetter = bool (PRCRobotHandler::*)(int16_t);
    using DoubleGetter = double (PRCRobotHandler::*)(int16_t);
    // A reference to the live static, not a copy: what is written through it is what the getters
    // read.
    DataBlock& d = StatusSnapshot::s_data_block;
    // Odd channels on, even ones off, so a shifted index reads wrong.
    for (std::size_t i = 0; i < 16; ++i) d.digitalInputs[i] = (i % 2 == 0) ? 1 : 0;
    // Each kind of bank has its own pattern, so a getter that reads the wrong field is caught too.
    // Index 2, for example, is on in the digital inputs (2 % 2 is 0) but off in the digital
    // outputs (2 % 3 is 2).
    for (std::size_t i = 0; i < 16; ++i) d.digitalOutputs[i] = (i % 3 == 0) ? 1 : 0;
    for (std::size_t i = 0; i < 8; ++i) d.toolDigitalInputs[i] = (i % 2 == 1) ? 1 : 0;
    for (std::size_t i = 0; i < 8; ++i) d.toolDigitalOutputs[i] = (i == 7 || i == 2) ? 1 : 0;
    for (std::size_t i = 0; i < 8; ++i) d.funDigitalInputs[i] = (i >= 4) ? 1 : 0;
    for (std::size_t i = 0; i < 8; ++i) d.funDigitalOutputs[i] = (i < 3) ? 1 : 0;
    for (std::size_t i = 0; i < 16; ++i) d.funBoolRegisterInputs[i] = (i % 4 == 1) ? 1 : 0;
    for (std::size_t i = 0; i < 16; ++i) d.funBoolRegisterOutputs[i] = (i % 4 == 2) ? 1 : 0;
    for (std::size_t i = 0; i < 64; ++i) d.boolRegisterInputs[i] = (i % 5 == 0) ? 1 : 0;
    // Gives 1.25, 2.5, 3.75 and 5.0. These, like the currents 4.5 to 7.5 below, are exact in a
    // float, so they can be compared for equality after widening to double.
    for (std::size_t i = 0; i < 4; ++i) d.analogVoltageInputs[i] = 1.25f * static_cast<float>(i + 1);
    for (std::size_t i = 0; i < 4; ++i) d.analogCurrentInputs[i] = 4.5f + static_cast<float>(i);
    // Neither number has an exact binary form, so the equality check further down also shows that
    // the tool values never pass through a float, which would change their last digits.
    d.toolAnalogInputs = {0.3, 9.7};

    // One row per getter. The expected function repeats the fill pattern of the field that getter
    // should read, independent of the handler.
    struct BoolCase {
        const char* name;
        BoolGetter get;
        int count;
        std::function<bool(int)> expected;  // by 0-based index
    };
    // get_function_digital_in and get_config_digital_in share one pattern on purpose: both are
    // expected to answer from funDigitalInputs.
    const std::vector<BoolCase> bools{
        {"get_standard_digital_in", &PRCRobotHandler::get_standard_digital_in, 16, [](int i) { return i % 2 == 0; }},
        {"get_standard_digital_out", &PRCRobotHandler::get_standard_digital_out, 16, [](int i) { return i % 3 == 0; }},
        {"get_tool_digital_in", &PRCRobotHandler::get_tool_digital_in, 8, [](int i) { return i % 2 == 1; }},
        {"get_tool_digital_out", &PRCRobotHandler::get_tool_digital_out, 8, [](int i) { return i == 7 || i == 2; }},
        {"get_function_digital_in", &PRCRobotHandler::get_function_digital_in, 8, [](int i) { return i >= 4; }},
        {"get_config_digital_in", &PRCRobotHandler::get_config_digital_in, 8, [](int i) { return i >= 4; }},
        {"get_function_digital_out", &PRCRobotHandler::get_function_digital_out, 8, [](int i) { return i < 3; }},
        {"get_function_reg_in", &PRCRobotHandler::get_function_reg_in, 16, [](int i) { return i % 4 == 1; }},
        {"get_function_reg_out", &PRCRobotHandler::get_function_reg_out, 16, [](int i) { return i % 4 == 2; }},
        {"read_bool_reg", &PRCRobotHandler::read_bool_reg, 64, [](int i) { return i % 5 == 0; }},
    };
    // Channels count from 1 and the patterns from 0. Channel 16 of the digital inputs is index 15,
    // which is odd, so it must read false.
    for (const BoolCase& c : bools) {
        for (int num = 1; num <= c.count; ++num)
            EXPECT_EQ((handler_.*c.get)(static_cast<int16_t>(num)), c.expected(num - 1)) << c.name << " " << num;
    }
    // Every element on, so that only the range test can give false.
    d.digitalInputs.fill(1);
    d.digitalOutputs.fill(1);
    d.toolDigitalInputs.fill(1);
    d.toolDigitalOutputs.fill(1);
    d.funDigitalInputs.fill(1);
    d.funDigitalOutputs.fill(1);
    d.funBoolRegisterInputs.fill(1);
    d.funBoolRegisterOutputs.fill(1);
    d.boolRegisterInputs.fill(1);
    for (const BoolCase& c : bools) {
        // For a bank of 16 these are 0, 17, -1 and -32768. The last is the smallest int16_t:
        // subtracting 1 and storing the result in 16 bits would wrap it to 32767, so the range
        // test has to hold there as well.
        for (const int16_t outside : {int16_t(0), static_cast<int16_t>(c.count + 1), int16_t(-1), int16_t(-32768)})
            EXPECT_FALSE((handler_.*c.get)(outside)) << c.name << " " << outside;
    }

    struct DoubleCase {
        const char* name;
        DoubleGetter get;
        std::vector<double> expected;  // channel 1 first
    };
    const std::vector<DoubleCase> doubles{
        {"get_standard_analog_voltage_in", &PRCRobotHandler::get_standard_analog_voltage_in, {1.25, 2.5, 3.75, 5.0}},
        {"get_standard_analog_current_in", &PRCRobotHandler::get_standard_analog_current_in, {4.5, 5.5, 6.5, 7.5}},
        {"get_tool_analog_voltage_in", &PRCRobotHandler::get_tool_analog_voltage_in, {0.3, 9.7}},
    };
    for (const DoubleCase& c : doubles) {
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ((handler_.*c.get)(static_cast<int16_t>(i + 1)), c.expected[i]) << c.name << " " << i + 1;
        // Channel 5 for the four-channel fields and channel 3 for the tool's two.
        const auto past = static_cast<int16_t>(c.expected.size() + 1);
        for (const int16_t outside : {int16_t(0), past, int16_t(-1)})
            EXPECT_EQ((handler_.*c.get)(outside), 0.0) << c.name << " " << outside;
    }
}

// Word registers are unsigned: 65535 reads as 65535, not -1; floats widen
// exactly; the encoder count keeps its sign from 32 bits.
TEST_F(IoRpcTest, NumericRegistersAndTheEncoderCountKeepTheirValues) {
    DataBlock& d = StatusSnapshot::s_data_block;
    // 65535 and 32768 both have the top bit set, so a signed 16-bit step on the way would turn
    // them into -1 and -32768.
    d.wordRegisterInputs[0] = 65535;
    d.wordRegisterInputs[1] = 32768;
    // Element 31 is register 32, the last of the bank; register 33 below is the first one outside
    // it.
    d.wordRegisterInputs[31] = 7;
    d.floatRegisterInputs[0] = 0.1f;
    d.floatRegisterInputs[31] = -2.5f;
    EXPECT_EQ(handler_.read_word_reg(1), 65535);
    EXPECT_EQ(handler_.read_word_reg(2), 32768);
    EXPECT_EQ(handler_.read_word_reg(32), 7);
    EXPECT_EQ(handler_.read_word_reg(33), 0);
    EXPECT_EQ(handler_.read_word_reg(0), 0);
    EXPECT_EQ(handler_.read_float_reg(1), static_cast<double>(0.1f)) << "the float's own value, not 0.1";
    EXPECT_EQ(handler_.read_float_reg(32), -2.5);
    EXPECT_EQ(handler_.read_float_reg(-1), 0.0);

    // The fixture does not reset s_data_robot, so this test has to put the count back itself.
    const std::int32_t saved = GlobalValue::s_data_robot.encoderCount;
    // The smallest 32-bit value is written as a subtraction because 2147483648 does not fit an int
    // literal. Widening must extend the sign: -1 stays -1 and does not become 4294967295.
    for (const std::int32_t count : {0, 123456, -1, -2147483647 - 1, 2147483647}) {
        GlobalValue::s_data_robot.encoderCount = count;
        EXPECT_EQ(handler_.read_encoder_count(), static_cast<int64_t>(count));
    }
    GlobalValue::s_data_robot.encoderCount = saved;
}

// The writers store the output side only, answer 4, and 8 outside the bank
// with nothing written; a write never shows in the matching read.
TEST_F(IoRpcTest, RegisterWritersStoreTheOutputSideOnly) {
    DataBlock& d = StatusSnapshot::s_data_block;
    struct WordCase {
        int16_t num;
        int32_t value;
        int32_t answer;
        std::uint16_t stored;  // the low 16 bits, by hand
    };
    // Values wider than a register are accepted and cut to their low 16 bits rather than refused:
    // -1 has all bits set and stores 65535, -65536 has none set in its low half and stores 0. Only
    // a bad register number is refused.
    const std::vector<WordCase> words{
        {1, 70000, Task::Finished, 4464},  // 70000 - 65536
        {32, 65535, Task::Finished, 65535},
        {2, -1, Task::Finished, 65535},
        {3, -65536, Task::Finished, 0},
        {4, 0x12345678, Task::Finished, 0x5678},
    };
    for (const WordCase& c : words) {
        EXPECT_EQ(handler_.write_word_reg(c.num, c.value), c.answer) << c.value;
        EXPECT_EQ(d.wordRegisterOutputs[static_cast<std::size_t>(c.num - 1)], c.stored) << c.value;
    }
    for (const int16_t outside : {int16_t(0), int16_t(33), int16_t(-1)})
        EXPECT_EQ(handler_.write_word_reg(outside, 1), Task::ParameterMismatch) << outside;
    // Compares the whole bank with zeros, as SetUp left it, so a stray write to any input register
    // shows, not just one at the numbers used above.
    EXPECT_EQ(d.wordRegisterInputs, (std::array<std::uint16_t, 32>{})) << "the input side is not written";

    EXPECT_EQ(handler_.write_bool_reg(5, true), Task::Finished);
    EXPECT_EQ(d.boolRegisterOutputs[4], 1);
    EXPECT_FALSE(handler_.read_bool_reg(5)) << "the read answers the input side";
    EXPECT_EQ(handler_.write_bool_reg(64, true), Task::Finished);
    EXPECT_EQ(d.boolRegisterOutputs[63], 1);
    // Besides showing that a register can be switched off again, this leaves register 64 as the
    // only one on, which the count at the end relies on.
    EXPECT_EQ(handler_.write_bool_reg(5, false), Task::Finished);
    EXPECT_EQ(d.boolRegisterOutputs[4], 0);
    for (const int16_t outside : {int16_t(0), int16_t(65), int16_t(-3)})
        EXPECT_EQ(handler_.write_bool_reg(outside, true), Task::ParameterMismatch) << outside;

    EXPECT_EQ(handler_.write_float_reg(1, 0.1), Task::Finished);
    EXPECT_EQ(d.floatRegisterOutputs[0], 0.1f) << "the nearest float to 0.1";
    // -1000 is exact in a float. It also stays in register 32 as a mark that the refused writes
    // below must leave untouched.
    EXPECT_EQ(handler_.write_float_reg(32, -1.0e3), Task::Finished);
    EXPECT_EQ(d.floatRegisterOutputs[31], -1000.0f);
    // Output register 1 now holds 0.1, yet the read still gives the input side's 0.
    EXPECT_EQ(handler_.read_float_reg(1), 0.0);
    EXPECT_EQ(handler_.write_float_reg(33, 1.0), Task::ParameterMismatch);
    EXPECT_EQ(handler_.write_float_reg(0, 1.0), Task::ParameterMismatch);
    // No NaN or infinity reaches the field buses' word: refused, unchanged.
    for (const double v : {std::nan(""), HUGE_VAL, -1e39}) {
        // -1e39 is finite as a double but beyond the float range of about 3.4e38, so a check for
        // NaN and infinity made only before narrowing would let it through.
        EXPECT_EQ(handler_.write_float_reg(32, v), Task::ParameterMismatch) << v;
        EXPECT_EQ(d.floatRegisterOutputs[31], -1000.0f) << v;
    }

    // Each element is 0 or 1, so the sum is the number of registers that are on.
    std::size_t setBools = 0;
    for (const auto b : d.boolRegisterOutputs) setBools += b;
    EXPECT_EQ(setBools, 1u) << "only register 64 is left on: the refused writes wrote nothing";
}

// ---- output setters ----

// Bad channels and values: 8 and no task, on each controller generation
// where the channel count differs.
TEST_F(IoRpcTest, OutputSettersRefuseBadArgumentsWithoutATask) {
    struct Case {
        const char* name;
        int generation;
        std::function<int32_t(PRCRobotHandler&)> call;
    };
    // The rows sit just outside each limit: voltage 0 to 10, current 4 to 20, duty 1 to 100, type
    // 0 or 1. NaN has its own row because every ordered comparison with it is false, so a test for
    // below 0 or above 10 would accept it. Analog channel 3 is refused on generations 1 and 2 for
    // current, while generation 0 accepts it in the next test.
    const std::vector<Case> cases{
        {"digital out 0", 0, [](PRCRobotHandler& h) { return h.set_standard_digital_out(0, true, true); }},
        {"digital out 17", 0, [](PRCRobotHandler& h) { return h.set_standard_digital_out(17, true, false); }},
        {"digital out -1", 0, [](PRCRobotHandler& h) { return h.set_standard_digital_out(-1, true, false); }},
        {"tool out 0", 0, [](PRCRobotHandler& h) { return h.set_tool_digital_out(0, true, true); }},
        {"tool out 9", 0, [](PRCRobotHandler& h) { return h.set_tool_digital_out(9, true, false); }},
        {"voltage -0.01", 0, [](PRCRobotHandler& h) { return h.set_standard_analog_voltage_out(1, -0.01, true); }},
        {"voltage 10.01", 0, [](PRCRobotHandler& h) { return h.set_standard_analog_voltage_out(1, 10.01, true); }},
        {"voltage NaN", 0, [](PRCRobotHandler& h) { return h.set_standard_analog_voltage_out(1, std::nan(""), true); }},
        {"voltage channel 5", 0, [](PRCRobotHandler& h) { return h.set_standard_analog_voltage_out(5, 5.0, true); }},
        {"voltage channel 0", 0, [](PRCRobotHandler& h) { return h.set_standard_analog_voltage_out(0, 5.0, true); }},
        {"voltage channel 3, gen 1", 1,
         [](PRCRobotHandler& h) { return h.set_standard_analog_voltage_out(3, 5.0, true); }},
        {"current 3.9", 0, [](PRCRobotHandler& h) { return h.set_standard_analog_current_out(1, 3.9, true); }},
        {"current 20.5", 0, [](PRCRobotHandler& h) { return h.set_standard_analog_current_out(1, 20.5, false); }},
        {"current channel 3, gen 1", 1,
         [](PRCRobotHandler& h) { return h.set_standard_analog_current_out(3, 12.0, true); }},
        {"current channel 3, gen 2", 2,
         [](PRCRobotHandler& h) { return h.set_standard_analog_current_out(3, 12.0, true); }},
        {"output mode num 0", 0, [](PRCRobotHandler& h) { return h.set_digital_output_mode(0, 0, 0, 50); }},
        {"output mode num 17", 0, [](PRCRobotHandler& h) { return h.set_digital_output_mode(17, 0, 0, 50); }},
        {"output mode type 2", 0, [](PRCRobotHandler& h) { return h.set_digital_output_mode(1, 2, 0, 50); }},
        {"output mode type -1", 0, [](PRCRobotHandler& h) { return h.set_digital_output_mode(1, -1, 0, 50); }},
        {"output mode freq -1", 0, [](PRCRobotHandler& h) { return h.set_digital_output_mode(1, 1, -1, 50); }},
        {"output mode duty 0", 0, [](PRCRobotHandler& h) { return h.set_digital_output_mode(1, 0, 0, 0); }},
        {"output mode duty 101", 0, [](PRCRobotHandler& h) { return h.set_digital_output_mode(1, 1, 100, 101); }},
    };
    for (const Case& c : cases) {
        GlobalValue::s_controller_type.store(c.generation);
        // Refusals go through drive as well: should a setter wrongly submit a task, it is ended
        // and shows up in the outcome instead of leaving a blocking call waiting.
        const Outcome out = drive([&] { return c.call(handler_); });
        EXPECT_EQ(out.answer, Task::ParameterMismatch) << c.name;
        EXPECT_TRUE(out.tasks.empty()) << c.name;
    }
}

// Accepted calls: the task the interface names, with the 0-based index;
// blocking calls answer the end state, non-blocking ones the task id.
TEST_F(IoRpcTest, OutputSettersSubmitTheirTaskWithTheZeroBasedChannel) {
    // The generation is stored before the call, since the setters read it to decide the channel
    // count. The blocking field must match the flag passed in the call, because it selects which
    // kind of answer is expected.
    struct Case {
        const char* name;
        int generation;
        bool blocking;
        std::function<int32_t(PRCRobotHandler&)> call;
        std::function<void(const std::shared_ptr<Task>&)> check;
    };
    // Builds a checker for one expected task. The inner lambda captures by value because it
    // outlives the parameters here. The cast gives null for another task class, and the ASSERT
    // then leaves the checker before the pointer is used.
    auto io = [](int type, int num, bool value) {
        return [=](const std::shared_ptr<Task>& t) {
            auto task = std::dynamic_pointer_cast<rc::control::SetIOTask>(t);
            ASSERT_NE(task, nullptr);
            EXPECT_EQ(task->type, type);
            EXPECT_EQ(task->num, num);
            EXPECT_EQ(task->value, value);
            EXPECT_FALSE(task->log.load());
        };
    };
    // Tool outputs have a task class of their own and no type field, so the class itself tells
    // them from the standard outputs.
    auto tool = [](int num, bool value) {
        return [=](const std::shared_ptr<Task>& t) {
            auto task = std::dynamic_pointer_cast<rc::control::SetToolDOTask>(t);
            ASSERT_NE(task, nullptr);
            EXPECT_EQ(task->num, num);
            EXPECT_EQ(task->value, value);
            EXPECT_FALSE(task->log.load());
        };
    };
    // Type 0 is voltage and 1 is current. The value must arrive as it was given, in volts or
    // milliamps and without scaling, hence the exact comparison.
    auto analog = [](int type, int num, double value) {
        return [=](const std::shared_ptr<Task>& t) {
            auto task = std::dynamic_pointer_cast<rc::control::SetAnalogOutputTask>(t);
            ASSERT_NE(task, nullptr);
            EXPECT_EQ(task->type, type);
            EXPECT_EQ(task->num, num);
            EXPECT_EQ(task->value, value);
            EXPECT_FALSE(task->log.load());
        };
    };
    // Only the channel is shifted to count from 0; mode, frequency and duty cycle pass through
    // unchanged.
    auto pulse = [](int num, int mode, int freq, int duty) {
        return [=](const std::shared_ptr<Task>& t) {
            auto task = std::dynamic_pointer_cast<rc::control::SetDigitalOutputPulseParamTask>(t);
            ASSERT_NE(task, nullptr);
            EXPECT_EQ(task->num, num);
            EXPECT_EQ(task->mode, mode);
            EXPECT_EQ(task->freq, freq);
            EXPECT_EQ(task->duty_cycle, duty);
        };
    };
    // These rows take the limits themselves, the counterpart of the refusals above: 0 and 10 V, 4
    // and 20 mA, duty 1 and 100, first and last channel. Tightening a range check by one step
    // fails here, loosening it fails there.
    const std::vector<Case> cases{
        {"digital out 1", 0, true, [](PRCRobotHandler& h) { return h.set_standard_digital_out(1, true, true); },
         io(0, 0, true)},
        {"digital out 16", 0, false, [](PRCRobotHandler& h) { return h.set_standard_digital_out(16, false, false); },
         io(0, 15, false)},
        {"tool out 1", 0, true, [](PRCRobotHandler& h) { return h.set_tool_digital_out(1, true, true); },
         tool(0, true)},
        {"tool out 8", 0, false, [](PRCRobotHandler& h) { return h.set_tool_digital_out(8, true, false); },
         tool(7, true)},
        {"voltage 0 V on 1", 0, true,
         [](PRCRobotHandler& h) { return h.set_standard_analog_voltage_out(1, 0.0, true); }, analog(0, 0, 0.0)},
        {"voltage 10 V on 4", 0, false,
         [](PRCRobotHandler& h) { return h.set_standard_analog_voltage_out(4, 10.0, false); }, analog(0, 3, 10.0)},
        {"voltage on 2, gen 2", 2, true,
         [](PRCRobotHandler& h) { return h.set_standard_analog_voltage_out(2, 2.5, true); }, analog(0, 1, 2.5)},
        {"current 4 mA on 1", 0, true,
         [](PRCRobotHandler& h) { return h.set_standard_analog_current_out(1, 4.0, true); }, analog(1, 0, 4.0)},
        {"current 12 mA on 3, gen 0", 0, true,
         [](PRCRobotHandler& h) { return h.set_standard_analog_current_out(3, 12.0, true); }, analog(1, 2, 12.0)},
        {"current 20 mA on 2, gen 1", 1, false,
         [](PRCRobotHandler& h) { return h.set_standard_analog_current_out(2, 20.0, false); }, analog(1, 1, 20.0)},
        {"ordinary output, duty 1", 0, true, [](PRCRobotHandler& h) { return h.set_digital_output_mode(1, 0, 0, 1); },
         pulse(0, 0, 0, 1)},
        {"pulse output 16", 0, true,
         [](PRCRobotHandler& h) { return h.set_digital_output_mode(16, 1, 1000, 100); }, pulse(15, 1, 1000, 100)},
    };
    for (const Case& c : cases) {
        GlobalValue::s_controller_type.store(c.generation);
        // Read before the call, so the id of any task the call creates cannot be lower.
        const uint32_t nextId = Task::_task_self_increase_id.load();
        const Outcome out = drive([&] { return c.call(handler_); });
        // Must be fatal, as the next lines index the first task. It ends the whole test, so the
        // remaining rows are not tried.
        ASSERT_EQ(out.tasks.size(), 1u) << c.name;
        c.check(out.tasks[0]);
        EXPECT_EQ(out.tasks[0]->source.load(), Task::Rpc) << c.name;
        if (c.blocking)
            EXPECT_EQ(out.answer, Task::Finished) << c.name;
        else
            EXPECT_GE(static_cast<uint32_t>(out.answer), nextId) << c.name << ": the task id";
    }
}

// The board's own failure reaches a blocking caller as the end state, and
// the output-mode call always waits for it.
TEST_F(IoRpcTest, BlockingSettersAnswerTheTasksEndState) {
    // The arguments are valid, so the error can only come from the end state that drive gives the
    // task. This setter has no blocking flag to pass.
    Outcome out = drive([&] { return handler_.set_digital_output_mode(3, 1, 10, 50); }, Task::Error);
    EXPECT_EQ(out.answer, Task::Error);
    out = drive([&] { return handler_.set_tool_digital_out(2, false, true); }, Task::Error);
    EXPECT_EQ(out.answer, Task::Error);
}

// An output given to an output function on a later generation: the task
// refuses when submitted, so a blocking call answers 8 and a non-blocking
// one the id, whose polled state is the refusal.
TEST_F(IoRpcTest, AnOutputWithAnOutputFunctionIsRefusedByItsTask) {
    GlobalValue::s_controller_type.store(1);
    // The configuration starts at output 9: entry 0 belongs to the output with 0-based index 8.
    GlobalValue::s_io_out_config[0] = 1;  // output 9
    Outcome out = drive([&] { return handler_.set_standard_digital_out(9, true, true); });
    EXPECT_EQ(out.answer, Task::ParameterMismatch);
    // The task was refused on submission, so it never reached the handler's queue.
    EXPECT_TRUE(out.tasks.empty());

    const uint32_t nextId = Task::_task_self_increase_id.load();
    out = drive([&] { return handler_.set_standard_digital_out(9, true, false); });
    EXPECT_TRUE(out.tasks.empty());
    // Fatal, because polling below makes sense only with a real task id.
    ASSERT_GE(static_cast<uint32_t>(out.answer), nextId) << "a task id, not a refusal";
    EXPECT_EQ(handler_.get_noneblock_taskstate(out.answer), Task::ParameterMismatch);

    // The configuration entry stays set; only the generation changes, so that alone is what lifts
    // the refusal.
    GlobalValue::s_controller_type.store(0);
    out = drive([&] { return handler_.set_standard_digital_out(9, true, true); });
    EXPECT_EQ(out.answer, Task::Finished) << "the first generation has no output functions";
    EXPECT_EQ(out.tasks.size(), 1u);
}

}  // namespace
}  // namespace rc::rpc
