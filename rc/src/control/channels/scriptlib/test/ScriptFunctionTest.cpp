// The flow, message and I/O script functions in a real script host: each
// call's refusals (the text and number the program ends with, or the
// interpreter's argument error), and each accepted call's effect on the
// status snapshot, the script context or the task it leaves for the owner's
// line hook. The owner here keeps what the slot holds instead of submitting
// it; the functions that hand their task over themselves meet a dispatcher
// whose handler the test drains.
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "LogCapture.h"
#include "ScriptTestHost.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/compiler/RobotCompilerHelp.h"
#include "control/filesystem/EventManagement.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/scriptlib/FlowScript.h"
#include "control/channels/scriptlib/TimingScript.h"
#include "control/task/BaseHandler.h"
#include "control/task/RobotService.h"
#include "control/task/TaskControlTask.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/io/SetAnalogOutputTask.h"
#include "control/task/io/SetDigitalOutputPulseParamTask.h"
#include "control/task/io/SetIOTask.h"
#include "control/task/io/SetToolDOTask.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace std::chrono_literals;

// What a program reports through mark(value): numbers, booleans as 1/0,
// strings and tables by their kind.
test::ScriptRecord<std::string> g_marks;

// The record keeps Lua's two number subtypes apart, so a test can see which one a function
// returned: mark(7) adds "int 7" and mark(2.5) adds "float 2.5". Booleans are kept as the words
// true and false, strings with a "string " prefix, and other values by their type name alone. The
// prefix separates the string "true" from the boolean.
int mark(lua_State* L) {
    std::string text;
    switch (lua_type(L, 1)) {
        case LUA_TBOOLEAN: text = lua_toboolean(L, 1) != 0 ? "true" : "false"; break;
        case LUA_TNUMBER: text = (lua_isinteger(L, 1) != 0 ? "int " : "float ") + std::string(lua_tostring(L, 1)); break;
        case LUA_TSTRING: text = "string " + std::string(lua_tostring(L, 1)); break;
        default: text = luaL_typename(L, 1);
    }
    g_marks.add(text);
    return 0;
}

std::vector<std::string> marks() { return g_marks.all(); }

// Types the functions hand over themselves, kept for the test; the handler
// ends each one as it is taken.
class DirectQueue : public test::TaskCatcher {
public:
    // The tests below find PauseTask, StopTask and SetDigitalOutputPulseParamTask in this queue,
    // so its list of types has to go on covering them. A function that waits for its handed-over
    // task depends on the test taking that task from here and ending it.
    DirectQueue() : TaskCatcher({{3, 1}, {3, 2}, {8, 7}}) {}
};

// What one run leaves for the checks. The tasks are split by the way they came: those the owner
// took from the pending slot, and those a function gave to the dispatcher itself. A setter that
// used the wrong way shows up as an entry in the wrong list.
struct Outcome : test::ScriptOutcome {
    std::vector<std::shared_ptr<Task>> left;    // what the pending slot held
    std::vector<std::shared_ptr<Task>> direct;  // what reached the dispatcher
    std::string startLine;                      // the context's marker at the end
    std::string lineCode, prevLineCode, threadLineCode;
    // Keeps -2 when the hook copied no context during the run.
    int lineCodeLine = -2;
};

// The defaults describe an ordinary program: no change to its context, the Program source, no test
// mode, and no stop from outside, which is what a stopAfterMarks of 0 means.
struct RunOptions {
    // Called once, at the first hook call that run accepts, and given the script context. Tests
    // use it to make the thread a real-time one or to set the block the program should start from.
    std::function<void(compiler::rsi_media*)> prepare;
    int source = Task::Program;
    bool testMode = false;
    // When set: once the program has marked this many values, the test waits
    // 50 ms and stops the host.
    std::size_t stopAfterMarks = 0;
    // Called for each task that reaches the handler, before it is ended.
    std::function<void(compiler::RobotCompilerHelp*, const std::shared_ptr<Task>&)> beforeEnding;
};

class ScriptFunctionTest : public test::ScriptLibraryTest {
protected:

    // The mark record, the status snapshot, the controller type and the output configuration are
    // shared by the whole process, so each test starts by clearing them. The queue must be served
    // before a program runs: set_digital_output_mode waits for its task, and without a handler
    // nobody would end it. If serving fails, the fatal assertion keeps the test body from running.
    void SetUp() override {
        g_marks.clear();
        StatusSnapshot::s_data_block = DataBlock();
        GlobalValue::s_controller_type.store(0);
        GlobalValue::s_io_out_config.fill(0);
        queue_ = std::make_shared<DirectQueue>();
        ASSERT_TRUE(test::serveTasks(dispatcher_, {queue_}));
    }
    // Puts back what a test may have changed. The timer sink has to go because
    // TimerEndAppendsToTheNamedNumberList installs one that refers to a list local to that test.
    // Errors raised by the programs are drained so that they do not reach the next test.
    void TearDown() override {
        test::stopServing(dispatcher_);
        GlobalValue::s_controller_type.store(0);
        GlobalValue::s_io_out_config.fill(0);
        setTimerVariableSink(nullptr);
        test::drainErrors();
    }

    // Runs the program to its end on a thread of its own, ending every task
    // the handler is given meanwhile.
    Outcome run(const std::string& program, const RunOptions& options = RunOptions()) {
        Outcome out;
        bool prepared = false;
        test::ScriptRunSetup setup;
        // The hook does two jobs: it lets the test change the context early in the run, and it
        // copies the context's line fields out. Each later call overwrites the copy, so the
        // outcome ends with the values of the last accepted call. Contexts whose main_state is 0
        // are passed over and neither get the change nor supply the fields.
        setup.hook = [&](lua_State*, lua_Debug*, compiler::rsi_media* media) {
            if (media->main_state == 0) return;
            // The flag keeps the change to a single application. Without it a test that sets
            // start_line_code to "B" would set it again after the program had reached block B, and
            // the run forward would never end.
            if (options.prepare && !prepared) options.prepare(media);
            prepared = true;
            // The context goes with the state at the run's end.
            out.startLine = media->start_line_code;
            out.lineCode = media->line_code;
            out.prevLineCode = media->prev_line_code;
            out.threadLineCode = media->thread_line_code;
            out.lineCodeLine = media->line_code_line;
        };
        setup.left = &out.left;
        setup.source = options.source;
        setup.functions = {{"mark", mark}};
        setup.prepare = [&](compiler::RobotCompiler& host) {
            host.getRobotCompilerHelp()->setTestMode(options.testMode);
        };
        // Plays the handler while the program runs. The callback answers true when it took and
        // ended a task and false when the queue was empty. It also sends the stop, since a program
        // that sits in a wait cannot end itself.
        setup.alongside = [&](compiler::RobotCompiler& host, const std::atomic<bool>& done) {
            bool stopped = false;
            test::pollScript(host, done, 10s, false, [&] {
                // The stop is sent once, even though the callback goes on being called. The 50 ms
                // after the last awaited mark give the program time to enter the call that
                // follows. In "mark(0) period_wait()" a stop sent at once could arrive before the
                // wait began, and the test would not show that the wait itself can be ended.
                if (options.stopAfterMarks > 0 && !stopped && g_marks.size() >= options.stopAfterMarks) {
                    std::this_thread::sleep_for(50ms);
                    host.getRobotCompilerHelp()->requestStop();
                    stopped = true;
                }
                std::shared_ptr<Task> t;
                if (!queue_->take(t)) return false;
                // The task is recorded first, then shown to the test while it is still unended,
                // and ended last. Ending it earlier would release the waiting script call before
                // beforeEnding could look at that wait; not ending it would leave the call
                // waiting.
                out.direct.push_back(t);
                if (options.beforeEnding) options.beforeEnding(host.getRobotCompilerHelp(), t);
                t->setToEnd(Task::Finished);
                return true;
            });
        };
        // The callbacks above refer to locals of this function, so the run must have finished with
        // them by the time this call returns.
        test::runScript(program, setup, out);
        return out;
    }

    std::shared_ptr<TaskDispatcher> dispatcher_;
    std::shared_ptr<DirectQueue> queue_;
};

// ---- refusals ----

// The refused call on line 2, after mark(1).
using Refused = test::ProgramRefusal;

// The base fixture has no parameter of its own, so the parameter interface is added beside it. The
// refusals thereby use the same run helper as the plain tests.
class ScriptFunctionRefusal : public ScriptFunctionTest, public ::testing::WithParamInterface<Refused> {};

// The single mark proves two things: the program got as far as the refused call, and it did not go
// on after it. A refusal must also leave no task by either way, so a bad argument has to be found
// before anything is handed over.
TEST_P(ScriptFunctionRefusal, EndsTheProgramWithTheCallsErrorAndLeavesNothing) {
    const Refused& c = GetParam();
    RunOptions options;
    // The flag is set through the hook, so the refused call already sees a real-time thread.
    if (c.realtime) options.prepare = [](compiler::rsi_media* m) { m->rt_thread = true; };
    const Outcome out = run("mark(1)\n" + c.call + "\nmark(2)", options);
    test::expectRunRefused(out, c);
    EXPECT_TRUE(out.left.empty());
    EXPECT_TRUE(out.direct.empty());
    EXPECT_EQ(marks(), (std::vector<std::string>{"int 1"}));
    // Nothing was written either.
    EXPECT_EQ(StatusSnapshot::s_data_block.wordRegisterOutputs, (std::array<std::uint16_t, 32>{}));
    // Comparing whole banks with empty ones works because SetUp replaced the snapshot with a fresh
    // block. It also catches a write that landed on an index other than the one named.
    EXPECT_EQ(StatusSnapshot::s_data_block.boolRegisterOutputs, (std::array<std::uint8_t, 64>{}));
}

constexpr const char* kMismatch = "doString:2: Parameter mismatch";
constexpr const char* kTooFew = "doString:2: Too few parameters";

// A row holds a name, the call, the expected result, the error number and a piece of the text,
// plus true where the thread is a real-time one. Result -1 goes with errors the functions raise
// themselves, result 1 and number 0 with the interpreter's argument errors. Reader ranges are
// checked before the fraction is dropped: 16.5 - 1 = 15.5 is past the last index 15, and 0.5 - 1 =
// -0.5 is below 0, so both are refused, although 1.5 is accepted as index 1 in the reader test.
INSTANTIATE_TEST_SUITE_P(
    Calls, ScriptFunctionRefusal,
    ::testing::Values(
        // Readers: index n must have n - 1 inside the bank.
        Refused{"digital_in_below_one", "get_standard_digital_in(0.5)", -1, 1, kMismatch},
        Refused{"digital_in_past_sixteen", "get_standard_digital_in(17)", -1, 1, kMismatch},
        Refused{"digital_in_fraction_past_sixteen", "get_standard_digital_in(16.5)", -1, 1, kMismatch},
        Refused{"digital_in_without_index", "get_standard_digital_in()", -1, 1, kTooFew},
        Refused{"digital_in_of_text", "get_standard_digital_in('a')", 1, 0, "bad argument #1 to 'get_standard_digital_in'"},
        Refused{"tool_analog_past_two", "get_tool_analog_voltage_in(3)", -1, 1, kMismatch},
        Refused{"tool_out_past_eight", "get_tool_digital_out(9)", -1, 1, kMismatch},
        Refused{"function_in_past_eight", "get_function_digital_in(9)", -1, 1, kMismatch},
        Refused{"function_reg_past_sixteen", "get_function_reg_out(17)", -1, 1, kMismatch},
        Refused{"analog_index_nan", "get_standard_analog_voltage_out(0/0)", -1, 1, kMismatch},
        Refused{"analog_index_infinite", "get_standard_analog_current_in(math.huge)", -1, 1, kMismatch},
        // read_reg
        Refused{"word_register_past_32", "read_reg(64, 2, 0)", -1, 1, kMismatch},
        Refused{"float_register_zero", "read_reg(0, 3, 1)", -1, 1, kMismatch},
        Refused{"bool_register_past_64", "read_reg(65, 1, 0)", -1, 1, kMismatch},
        Refused{"unknown_register_type", "read_reg(1, 4, 0)", -1, 2, "doString:2: Reg type not match"},
        Refused{"unknown_direction", "read_reg(1, 1, 2)", -1, 1, kMismatch},
        Refused{"index_with_a_fraction", "read_reg(1.5, 1, 0)", -1, 1, kMismatch},
        Refused{"read_reg_two_arguments", "read_reg(1, 1)", -1, 1, kTooFew},
        Refused{"read_reg_direction_text", "read_reg(1, 1, 'in')", 1, 0, "bad argument #3 to 'read_reg'"},
        // A fraction where a whole number is asked is refused, not read as 0
        // (which would be the input bank).
        Refused{"direction_with_a_fraction", "read_reg(1, 1, 1.5)", -1, 1, kMismatch},
        Refused{"direction_below_one", "read_reg(1, 2, 0.5)", -1, 1, kMismatch},
        Refused{"direction_nan", "read_reg(1, 3, 0/0)", -1, 1, kMismatch},
        Refused{"read_index_beyond_64_bits", "read_reg(2^64, 1, 0)", -1, 1, kMismatch},
        // write_reg
        Refused{"write_unknown_type", "write_reg(1, 5, 0)", -1, 2, "doString:2: Reg type not match!"},
        Refused{"write_bool_of_a_number", "write_reg(1, 1, 1)", 1, 0, "bad argument #3 to 'write_reg' (boolean expected"},
        Refused{"write_word_of_a_boolean", "write_reg(1, 2, true)", 1, 0, "bad argument #3 to 'write_reg'"},
        Refused{"write_bool_past_64", "write_reg(65, 1, true)", -1, 1, kMismatch},
        Refused{"write_word_past_32", "write_reg(33, 2, 1)", -1, 1, kMismatch},
        Refused{"write_float_zero", "write_reg(0, 3, 1.5)", -1, 1, kMismatch},
        Refused{"write_two_arguments", "write_reg(1, 2)", -1, 1, kTooFew},
        Refused{"write_word_with_a_fraction", "write_reg(3, 2, 2.5)", -1, 1, kMismatch},
        Refused{"write_word_nan", "write_reg(3, 2, 0/0)", -1, 1, kMismatch},
        Refused{"write_word_beyond_64_bits", "write_reg(3, 2, 2^70)", -1, 1, kMismatch},
        Refused{"write_word_index_with_a_fraction", "write_reg(1.5, 2, 1)", -1, 1, kMismatch},
        Refused{"write_bool_index_with_a_fraction", "write_reg(2.5, 1, true)", -1, 1, kMismatch},
        Refused{"write_float_index_with_a_fraction", "write_reg(31.5, 3, 1)", -1, 1, kMismatch},
        // The smallest integer is below the bank like 0, with no index before it.
        Refused{"write_bool_smallest_index", "write_reg(math.mininteger, 1, true)", -1, 1, kMismatch},
        Refused{"write_word_smallest_index", "write_reg(math.mininteger, 2, 1)", -1, 1, kMismatch},
        Refused{"write_float_smallest_index", "write_reg(math.mininteger, 3, 1.5)", -1, 1, kMismatch},
        // set_digital_output_mode: every range error is argument 4.
        Refused{"pulse_without_duty", "set_digital_output_mode(1, 1, 10, 0)", -1, 4, kMismatch},
        Refused{"pulse_duty_past_100", "set_digital_output_mode(1, 1, 10, 101)", -1, 4, kMismatch},
        Refused{"mode_output_17", "set_digital_output_mode(17, 0, 10, 50)", -1, 4, kMismatch},
        Refused{"mode_output_0", "set_digital_output_mode(0, 0, 10, 50)", -1, 4, kMismatch},
        Refused{"mode_two", "set_digital_output_mode(1, 2, 10, 50)", -1, 4, kMismatch},
        Refused{"negative_frequency", "set_digital_output_mode(1, 0, -1, 50)", -1, 4, kMismatch},
        Refused{"frequency_nan", "set_digital_output_mode(1, 0, 0/0, 50)", -1, 4, kMismatch},
        Refused{"mode_three_arguments", "set_digital_output_mode(1, 0, 10)", -1, 1, kTooFew},
        // set_standard_digital_out
        Refused{"digital_out_17", "set_standard_digital_out(17, true)", -1, 1, kMismatch},
        Refused{"digital_out_0", "set_standard_digital_out(0, true)", -1, 1, kMismatch},
        Refused{"digital_out_nan", "set_standard_digital_out(0/0, true)", -1, 1, kMismatch},
        Refused{"digital_out_of_a_table", "set_standard_digital_out(1, {})", -1, 1, kMismatch},
        Refused{"digital_out_of_a_word", "set_standard_digital_out(1, 'on')", -1, 1, kMismatch},
        Refused{"digital_out_of_a_nan", "set_standard_digital_out(1, 0/0)", -1, 1, kMismatch},
        Refused{"digital_out_block_a_number", "set_standard_digital_out(1, true, 1)", 1, 0,
                "bad argument #3 to 'set_standard_digital_out' (boolean expected"},
        Refused{"digital_out_without_value", "set_standard_digital_out(1)", -1, 1, kTooFew},
        Refused{"digital_out_blocking_in_realtime", "set_standard_digital_out(1, true)", -1, 3,
                "doString:2: You cannot use blocking functions with real-time thread", true},
        Refused{"digital_out_explicit_block_in_realtime", "set_standard_digital_out(1, true, true)", -1, 3,
                "You cannot use blocking functions with real-time thread", true},
        // set_tool_digital_out
        Refused{"tool_out_of_a_number", "set_tool_digital_out(1, 1)", 1, 0,
                "bad argument #2 to 'set_tool_digital_out' (boolean expected"},
        Refused{"tool_out_9", "set_tool_digital_out(9, true)", -1, 1, kMismatch},
        Refused{"tool_out_blocking_in_realtime", "set_tool_digital_out(1, true)", -1, 3,
                "You cannot use blocking functions with real-time thread", true},
        // analog outputs: bounds inclusive.
        Refused{"current_below_4", "set_standard_analog_current_out(1, 3.9)", -1, 1, kMismatch},
        Refused{"current_past_20", "set_standard_analog_current_out(1, 20.1)", -1, 1, kMismatch},
        Refused{"current_channel_5", "set_standard_analog_current_out(5, 10)", -1, 1, kMismatch},
        Refused{"current_nan", "set_standard_analog_current_out(1, 0/0)", -1, 1, kMismatch},
        Refused{"voltage_negative", "set_standard_analog_voltage_out(1, -0.1)", -1, 1, kMismatch},
        Refused{"voltage_past_10", "set_standard_analog_voltage_out(4, 10.5)", -1, 1, kMismatch},
        Refused{"voltage_channel_0", "set_standard_analog_voltage_out(0, 5)", -1, 1, kMismatch},
        Refused{"voltage_of_text", "set_standard_analog_voltage_out(1, 'x')", 1, 0,
                "bad argument #2 to 'set_standard_analog_voltage_out'"},
        Refused{"voltage_blocking_in_realtime", "set_standard_analog_voltage_out(1, 5)", -1, 3,
                "You cannot use blocking functions with real-time thread", true},
        // flow
        Refused{"timer_end_without_prefix", "timer_end('x')", -1, 1, kMismatch},
        Refused{"timer_end_of_no_variable", "timer_end('g_t')", -1, 1, kMismatch},
        Refused{"timer_end_without_name", "timer_end()", -1, 1, kTooFew},
        Refused{"timer_end_of_a_number", "timer_end(5)", 1, 0, "bad argument #1 to 'timer_end'"},
        Refused{"clone_of_nil", "clone(nil)", -1, 1, kMismatch},
        Refused{"clone_of_a_function", "clone(print)", -1, 1, kMismatch},
        Refused{"clone_without_value", "clone()", -1, 1, kTooFew},
        Refused{"line_code_of_a_number", "set_line_code(7)", 1, 0, "bad argument #1 to 'set_line_code'"},
        Refused{"thread_line_code_missing", "set_thread_line_code()", 1, 0, "bad argument #1 to 'set_thread_line_code'"},
        Refused{"line_code_past_4096_bytes", "set_line_code(string.rep('c', 4097))", 1, 0,
                "bad argument #1 to 'set_line_code' (at most 4096 bytes expected, got 4097)"},
        Refused{"thread_line_code_past_4096_bytes", "set_thread_line_code(string.rep('t', 4097))", 1, 0,
                "bad argument #1 to 'set_thread_line_code' (at most 4096 bytes expected, got 4097)"},
        Refused{"sub_program_name_past_4096_bytes", "sub_program(string.rep('s', 4097), 'b1')", 1, 0,
                "bad argument #1 to 'sub_program' (at most 4096 bytes expected, got 4097)"},
        Refused{"sub_program_block_past_4096_bytes", "sub_program('sub.jspf', string.rep('b', 4097))", 1, 0,
                "bad argument #2 to 'sub_program' (at most 4096 bytes expected, got 4097)"},
        // messages
        Refused{"message_without_text", "message()", -1, 1, kTooFew},
        Refused{"message_of_a_number", "message(5)", 1, 0, "bad argument #1 to 'message'"},
        Refused{"message_mode_a_text", "message('a', 'b')", 1, 0, "bad argument #2 to 'message'"},
        Refused{"error_without_text", "error()", 1, 0, "bad argument #1 to 'error'"},
        Refused{"throw_error_ends_the_program", "throw_error('gripper lost')", -1, 0, "doString:2: gripper lost"},
        // events
        Refused{"pop_event_of_a_number", "pop_event(5)", 1, 0, "bad argument #1 to 'pop_event' (string expected, got number)"},
        Refused{"pop_event_without_name", "pop_event()", 1, 0, "bad argument #1 to 'pop_event' (string expected, got no value)"}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// ---- readers ----

TEST_F(ScriptFunctionTest, ReadersAnswerTheSnapshotElementTheIndexNames) {
    // The values sit mostly at the ends of their banks, where an index that is off by one would
    // show: element 15 is 1 and element 14 is 0, so inputs 16 and 15 must answer true and false.
    DataBlock& b = StatusSnapshot::s_data_block;
    b.digitalInputs[0] = 1;
    b.digitalInputs[14] = 0;
    b.digitalInputs[15] = 1;
    b.digitalOutputs[2] = 7;
    b.funDigitalInputs[7] = 1;
    b.funDigitalOutputs[0] = 1;
    b.toolDigitalInputs[7] = 1;
    b.toolDigitalOutputs[7] = 1;
    // The fractions used here, such as 3.25 and -2.5, are exact in binary, so the text the
    // interpreter writes for them can be compared literally, even after passing through a float.
    b.toolAnalogInputs[1] = 3.25;
    b.analogCurrentInputs[3] = 12.5f;
    b.analogVoltageInputs[0] = 2.5f;
    b.analogCurrentOutputs[1] = 4.0f;
    b.analogVoltageOutputs[2] = 9.75f;
    b.funBoolRegisterInputs[15] = 1;
    b.funBoolRegisterOutputs[0] = 0;
    b.boolRegisterInputs[63] = 1;
    // The first input register is set and the first output register is not, so read_reg(1, 1, 0)
    // and read_reg(1, 1, 1) differ and a mixed-up direction is noticed.
    b.boolRegisterInputs[0] = 1;
    b.boolRegisterOutputs[0] = 0;
    b.wordRegisterInputs[31] = 65535;
    b.floatRegisterOutputs[31] = -2.5f;
    struct Case {
        const char* call;
        const char* expected;
    };
    const Case cases[] = {
        {"get_standard_digital_in(1.5)", "true"},  // a fraction is dropped
        {"get_standard_digital_in(15)", "false"},
        {"get_standard_digital_in(16)", "true"},
        {"get_standard_digital_out(3)", "true"},  // any non-zero flag
        {"get_function_digital_in(8)", "true"},
        {"get_function_digital_out(1)", "true"},
        {"get_tool_digital_in(8)", "true"},
        {"get_tool_digital_out(8)", "true"},
        {"get_tool_analog_voltage_in(2)", "float 3.25"},
        {"get_standard_analog_current_in(4)", "float 12.5"},
        {"get_standard_analog_voltage_in(1)", "float 2.5"},
        {"get_standard_analog_current_out(2)", "float 4.0"},
        {"get_standard_analog_voltage_out(3)", "float 9.75"},
        {"get_function_reg_in(16)", "true"},
        {"get_function_reg_out(1)", "false"},
        {"read_reg(64, 1, 0)", "true"},
        {"read_reg(1.0, 1, 0.0)", "true"},  // a whole float is a whole number
        {"read_reg(1, 1, 1)", "false"},
        {"read_reg(32, 2, 0)", "int 65535"},
        {"read_reg(32, 3, 1)", "float -2.5"},
        {"read_reg(1, 2.9, 1)", "int 0"},  // the type is truncated
    };
    // One program asks for all the values, one mark to a line. The marks therefore arrive in the
    // order of the table, and the index alone ties an answer to its call.
    std::string program;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        program += std::string("mark(") + c.call + ")\n";
        expected.emplace_back(c.expected);
    }
    const Outcome out = run(program);
    ASSERT_EQ(out.result, 0) << out.text;
    const std::vector<std::string> got = marks();
    // Must be fatal, because the loop below indexes both lists by the expected size.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << cases[i].call;
}

TEST_F(ScriptFunctionTest, WriteRegStoresTheOutputBanksAsTheirElementTypes) {
    // The read-backs pass 1 as the direction, which selects the output bank, so they see what
    // write_reg has just stored. The last elements, 32 for words and floats and 64 for booleans,
    // are checked in the snapshot directly.
    const Outcome out = run(
        "write_reg(1, 2, 70000) mark(read_reg(1, 2, 1))\n"
        "write_reg(2, 2, -1) mark(read_reg(2, 2, 1))\n"
        "write_reg(3, 2, 3.0) mark(read_reg(3, 2, 1.0))\n"
        "write_reg(32, 2, 65535)\n"
        "write_reg(64, 1, true) write_reg(1, 1, false)\n"
        "write_reg(32, 3, 0.1)\n");
    ASSERT_EQ(out.result, 0) << out.text;
    // 70000 - 65536 = 4464; -1 is all sixteen bits; 3.0 is the whole number 3.
    EXPECT_EQ(marks(), (std::vector<std::string>{"int 4464", "int 65535", "int 3"}));
    const DataBlock& b = StatusSnapshot::s_data_block;
    EXPECT_EQ(b.wordRegisterOutputs[31], 65535);
    EXPECT_EQ(b.boolRegisterOutputs[63], 1);
    EXPECT_EQ(b.boolRegisterOutputs[0], 0);
    // The register holds a float, so the expected value is 0.1f: the double 0.1 loses digits when
    // stored, and comparing with it would fail.
    EXPECT_EQ(b.floatRegisterOutputs[31], 0.1f);
    // The input banks are the peers' to write.
    EXPECT_EQ(b.wordRegisterInputs, (std::array<std::uint16_t, 32>{}));
}

// ---- setters ----

TEST_F(ScriptFunctionTest, SettersLeaveTheirTaskWithZeroBasedIndexAndBlockType) {
    // The calls are grouped by the task they make: five standard outputs, two tool outputs, then
    // four analog ones. The loops below reach into the list by these offsets (0, 5 and 7), so a
    // call added here moves the ones after it.
    const Outcome out = run(
        "set_standard_digital_out(1, 2)\n"
        "set_standard_digital_out(16, false, false)\n"
        "set_standard_digital_out(2, 0.5)\n"
        "set_standard_digital_out(3, '1', true)\n"
        "set_standard_digital_out(4.9, true)\n"
        "set_tool_digital_out(8, true)\n"
        "set_tool_digital_out(1, false, false)\n"
        "set_standard_analog_current_out(1, 4)\n"
        "set_standard_analog_current_out(4, 20, false)\n"
        "set_standard_analog_voltage_out(2, 0)\n"
        "set_standard_analog_voltage_out(3, 10)\n");
    ASSERT_EQ(out.result, 0) << out.text;
    // Guards the indexing below: eleven calls, one task for each.
    ASSERT_EQ(out.left.size(), 11u);
    struct DigitalCase {
        unsigned num;
        bool value;
        Task::BlockType block;
    };
    // The expected values show how the second argument is read: 2 is true, 0.5 is false and the
    // string '1' is true. Output 4.9 loses its fraction and becomes 4, hence number 3. A block
    // argument that is left out gives the same block type as true, SelfFollowed, and false gives
    // NonBlock.
    const DigitalCase standard[] = {{0, true, Task::SelfFollowed},
                                    {15, false, Task::NonBlock},
                                    {1, false, Task::SelfFollowed},
                                    {2, true, Task::SelfFollowed},
                                    {3, true, Task::SelfFollowed}};
    for (std::size_t i = 0; i < 5; ++i) {
        // The cast gives null for a task of another class, and the fatal check stops the test
        // before the pointer is used.
        auto* t = dynamic_cast<SetIOTask*>(out.left[i].get());
        ASSERT_NE(t, nullptr) << i;
        EXPECT_EQ(t->type, SetIOTask::kStandardOutput) << i;
        EXPECT_EQ(t->num, standard[i].num) << i;
        EXPECT_EQ(t->value, standard[i].value) << i;
        EXPECT_EQ(t->block.load(), standard[i].block) << i;
    }
    const DigitalCase tool[] = {{7, true, Task::SelfFollowed}, {0, false, Task::NonBlock}};
    for (std::size_t i = 0; i < 2; ++i) {
        auto* t = dynamic_cast<SetToolDOTask*>(out.left[5 + i].get());
        ASSERT_NE(t, nullptr) << i;
        EXPECT_EQ(t->num, tool[i].num) << i;
        EXPECT_EQ(t->value, tool[i].value) << i;
        EXPECT_EQ(t->block.load(), tool[i].block) << i;
    }
    struct AnalogCase {
        std::int32_t type;
        std::int32_t num;
        double value;
        Task::BlockType block;
    };
    // The four values are the ends of the two ranges, 4 and 20 for current, 0 and 10 for voltage,
    // and they must reach the task unchanged. The refusal table holds values just outside these
    // same ends.
    const AnalogCase analog[] = {{SetAnalogOutputTask::kCurrent, 0, 4.0, Task::SelfFollowed},
                                 {SetAnalogOutputTask::kCurrent, 3, 20.0, Task::NonBlock},
                                 {SetAnalogOutputTask::kVoltage, 1, 0.0, Task::SelfFollowed},
                                 {SetAnalogOutputTask::kVoltage, 2, 10.0, Task::SelfFollowed}};
    for (std::size_t i = 0; i < 4; ++i) {
        auto* t = dynamic_cast<SetAnalogOutputTask*>(out.left[7 + i].get());
        ASSERT_NE(t, nullptr) << i;
        EXPECT_EQ(t->type, analog[i].type) << i;
        EXPECT_EQ(t->num, analog[i].num) << i;
        EXPECT_EQ(t->value, analog[i].value) << i;
        EXPECT_EQ(t->block.load(), analog[i].block) << i;
    }
    // These functions leave their tasks in the pending slot; nothing may reach the dispatcher
    // without the owner.
    EXPECT_TRUE(out.direct.empty());
}

TEST_F(ScriptFunctionTest, ANonBlockingSetterIsAcceptedInARealtimeThread) {
    RunOptions options;
    // The refusal table makes similar calls on such a thread without the final false and gets
    // error 3. What a real-time thread refuses is the blocking form, not the output functions as
    // such.
    options.prepare = [](compiler::rsi_media* m) { m->rt_thread = true; };
    const Outcome out = run("set_standard_digital_out(1, true, false) set_tool_digital_out(2, true, false)", options);
    ASSERT_EQ(out.result, 0) << out.text;
    ASSERT_EQ(out.left.size(), 2u);
    EXPECT_EQ(out.left[0]->block.load(), Task::NonBlock);
    EXPECT_EQ(out.left[1]->block.load(), Task::NonBlock);
}

TEST_F(ScriptFunctionTest, OutputsGivenToAFunctionAreRefusedOnConfiguredControllers) {
    // The other entries are 0 from SetUp, so output 9 is the one that has been given away. Its
    // neighbours 8 and 10 stay usable, which shows that the lookup uses the right offset.
    GlobalValue::s_io_out_config[0] = 3;  // output 9
    struct Case {
        int controller;
        int output;
        bool accepted;
    };
    // Controller types 1 and 2 refuse output 9, while type 0 accepts it with the same
    // configuration still in place: for that type the entry has no effect.
    const Case cases[] = {{1, 9, false}, {2, 9, false}, {1, 8, true}, {1, 10, true}, {0, 9, true}};
    for (const Case& c : cases) {
        GlobalValue::s_controller_type.store(c.controller);
        const Outcome out = run("set_standard_digital_out(" + std::to_string(c.output) + ", true)");
        EXPECT_EQ(out.result, c.accepted ? 0 : -1) << c.controller << " " << c.output << out.text;
        EXPECT_EQ(out.left.size(), c.accepted ? 1u : 0u) << c.controller << " " << c.output;
        if (!c.accepted) { EXPECT_NE(out.text.find("Parameter mismatch"), std::string::npos) << out.text; }
    }
}

TEST_F(ScriptFunctionTest, AnalogOutputsMustMatchTheirConfiguredModeOnConfiguredControllers) {
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    const std::shared_ptr<ProjectSetting> setting = fs ? fs->getProjectSetting() : nullptr;
    ASSERT_NE(setting, nullptr);
    // The project setting is shared beyond this test, so the mode found here is kept and put back
    // at the end.
    const std::int32_t kept = setting->getAnalogOutputMode(0);
    struct Case {
        int controller;
        std::int32_t mode;  // of channel 1: 0 voltage, 1 current
        const char* call;
        bool accepted;
    };
    // The current and voltage calls are tried against both modes: a call passes on types 1 and 2
    // when its kind matches the mode of channel 1. The last row has the matching mode but the
    // value 25, past the limit of 20, so agreeing with the mode does not replace the range check.
    const Case cases[] = {
        {1, 1, "set_standard_analog_current_out(1, 10)", true},
        {1, 1, "set_standard_analog_voltage_out(1, 5)", false},
        {2, 0, "set_standard_analog_voltage_out(1, 5)", true},
        {2, 0, "set_standard_analog_current_out(1, 10)", false},
        {0, 0, "set_standard_analog_current_out(1, 10)", true},  // no configuration asked
        {1, 1, "set_standard_analog_current_out(1, 25)", false},
    };
    for (const Case& c : cases) {
        GlobalValue::s_controller_type.store(c.controller);
        setting->setAnalogOutputMode(0, c.mode);
        const Outcome out = run(c.call);
        // The checks in this loop are not fatal, so a failed case still reaches the line that
        // restores the mode.
        EXPECT_EQ(out.result, c.accepted ? 0 : -1) << c.call << " " << out.text;
        // A run that ends without an error reports -1 as its number; the refusals here report 1.
        EXPECT_EQ(out.number, c.accepted ? -1 : 1) << c.call;
        EXPECT_EQ(out.left.size(), c.accepted ? 1u : 0u) << c.call;
    }
    setting->setAnalogOutputMode(0, kept);
}

TEST_F(ScriptFunctionTest, SetDigitalOutputModeHandsItsTaskOverAndWaitsForItsEnd) {
    // Mode 0 accepts a frequency and a duty of 0, while the refusal table shows that mode 1 does
    // not take a duty of 0. In the second call 16.7 loses its fraction and becomes output 16,
    // number 15, and the duty of 100 is the highest accepted.
    const Outcome out = run("set_digital_output_mode(1, 0, 0, 0) set_digital_output_mode(16.7, 1, 1000, 100) mark(1)");
    ASSERT_EQ(out.result, 0) << out.text;
    ASSERT_EQ(out.direct.size(), 2u);
    struct Case {
        std::int32_t num, mode, freq, duty;
    };
    const Case cases[] = {{0, 0, 0, 0}, {15, 1, 1000, 100}};
    for (std::size_t i = 0; i < 2; ++i) {
        auto* t = dynamic_cast<SetDigitalOutputPulseParamTask*>(out.direct[i].get());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->num, cases[i].num);
        EXPECT_EQ(t->mode, cases[i].mode);
        EXPECT_EQ(t->freq, cases[i].freq);
        EXPECT_EQ(t->duty_cycle, cases[i].duty);
        // The function submits a blocking task under the program's own source. The handler in run
        // ends it, and the mark after the two calls could not have been reached had the waits not
        // been released.
        EXPECT_EQ(t->block.load(), Task::Block);
        EXPECT_EQ(t->source.load(), Task::Program);
        EXPECT_TRUE(t->isEnded());
    }
    EXPECT_TRUE(out.left.empty());
}

// While the mode task waits for its end, the interpreter mutex is free: a
// thread that asks for it gets it before the task ends (a wait holding it
// would keep the program's other script threads stopped for the whole task).
TEST_F(ScriptFunctionTest, SetDigitalOutputModeWaitsWithTheInterpreterMutexFree) {
    std::vector<bool> takenWhileWaiting;
    std::vector<std::thread> askers;
    RunOptions options;
    options.beforeEnding = [&](compiler::RobotCompilerHelp* help, const std::shared_ptr<Task>& task) {
        // Held by shared pointer because the asking thread may still be waiting when this callback
        // gives up at its limit, and it writes the flag once it gets the mutex.
        auto taken = std::make_shared<std::atomic<bool>>(false);
        // A separate thread must ask: the callback itself has to stay free to give up, or the task
        // would not be ended while the mutex was held.
        askers.emplace_back([help, taken] {
            help->lock();
            taken->store(true);
            help->unlock();
        });
        // A mutex still held is never given while the task stays unended;
        // the limit only keeps a faulty build from hanging the test (it lies
        // well inside the run's own limit, so the task is still ended).
        const auto limit = std::chrono::steady_clock::now() + 5s;
        while (!taken->load() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
        // Both halves count: the mutex was obtained, and at that moment the task had not ended.
        // Getting the mutex after the end would say nothing about the wait.
        takenWhileWaiting.push_back(taken->load() && !task->isEnded());
    };
    const Outcome out = run("set_digital_output_mode(2, 1, 500, 25) mark(1)", options);
    // Joined before the fatal checks: an early return from the test would destroy a thread that is
    // still joinable, and that terminates the process.
    for (std::thread& t : askers) t.join();
    ASSERT_EQ(out.result, 0) << out.text;
    // A list with a single true also says that exactly one task reached the handler.
    EXPECT_EQ(takenWhileWaiting, std::vector<bool>{true});
    // The call returned after its task ended, and the program went on.
    EXPECT_EQ(marks(), std::vector<std::string>{"int 1"});
    ASSERT_EQ(out.direct.size(), 1u);
    auto* first = dynamic_cast<SetDigitalOutputPulseParamTask*>(out.direct[0].get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->num, 1);
    EXPECT_EQ(first->mode, 1);
    EXPECT_EQ(first->freq, 500);
    EXPECT_EQ(first->duty_cycle, 25);
}

TEST_F(ScriptFunctionTest, RunningForwardToTheStartBlockSettersAndWritesDoNothing) {
    RunOptions options;
    // No line of the program names block B, so the whole run stays in the stretch before the start
    // block.
    options.prepare = [](compiler::rsi_media* m) { m->start_line_code = "B"; };
    // Many of the arguments would be refused in a normal run, such as register 99 or error(5).
    // That they pass shows the functions return before checking them. select('#', ...) counts
    // results, which separates no result at all from a single nil. The reader at the end still
    // answers, and do_while comes back instead of looping.
    const Outcome out = run(
        "mark(select('#', write_reg(99, 9, 0))) set_standard_digital_out(99, true) set_tool_digital_out(99, 1)\n"
        "set_standard_analog_current_out(1, 0) set_digital_output_mode(99, 9, -1, 0)\n"
        "message('x') wait_message() error(5) throw_error('x') timer_end('x') mark(select('#', clone(nil)))\n"
        "do_while() mark(get_standard_digital_in(1))\n",
        options);
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(marks(), (std::vector<std::string>{"int 0", "int 0", "false"}));
    EXPECT_TRUE(out.left.empty());
    EXPECT_TRUE(out.direct.empty());
    // The marker is still there at the end, since nothing has reached the block that would clear
    // it.
    EXPECT_EQ(out.startLine, "B");
}

TEST_F(ScriptFunctionTest, PopEventTakesTheOldestNameOfItsQueueOnce) {
    auto queue = std::make_shared<EventTransport>();
    // The manager is one shared instance, so the queue is registered under a name of its own and
    // has to be removed at the end of the test.
    EventManagement::getInstance()->registerTransport("script-test", queue);
    for (int k = 1; k <= 20; ++k) EventManagement::getInstance()->pushEvent("e" + std::to_string(k));
    // A name with no queue behind it gives an empty string, not an error, and the program goes on.
    Outcome out = run("mark(pop_event('script-test')) mark(pop_event('script-test')) mark(pop_event('no-such'))");
    ASSERT_EQ(out.result, 0) << out.text;
    // Twenty pushes without a poll leave the last sixteen: the fifth is the oldest.
    EXPECT_EQ(marks(), (std::vector<std::string>{"string e5", "string e6", "string "}));

    // Running forward to the start block it answers nothing and takes nothing.
    g_marks.clear();
    RunOptions options;
    options.prepare = [](compiler::rsi_media* m) { m->start_line_code = "B"; };
    out = run("mark(select('#', pop_event('script-test')))", options);
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(marks(), std::vector<std::string>{"int 0"});
    // The first program took e5 and e6. Finding e7 at the front proves that the skipped call left
    // the queue alone.
    EXPECT_EQ(queue->popEvent(), "e7");

    queue->clear();
    g_marks.clear();
    // A known queue with nothing in it answers the same empty string as an unknown one, so a
    // program cannot tell the two apart by the result.
    out = run("mark(pop_event('script-test'))");
    EXPECT_EQ(marks(), std::vector<std::string>{"string "});
    EventManagement::getInstance()->removeTransport("script-test");
}

// ---- line codes ----

TEST_F(ScriptFunctionTest, TheStartBlocksLineCodeEndsTheRunForward) {
    RunOptions options;
    options.prepare = [](compiler::rsi_media* m) { m->start_line_code = "B"; };
    const Outcome out = run(
        "set_line_code('A') set_standard_digital_out(1, true)\n"
        "set_line_code('B')\n"
        "set_standard_digital_out(2, true)\n"
        "set_thread_line_code('T')\n",
        options);
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(out.startLine, "");
    EXPECT_EQ(out.lineCode, "B");
    EXPECT_EQ(out.prevLineCode, "A");
    EXPECT_EQ(out.threadLineCode, "T");
    // The source line of the last set_line_code call, the one that named B.
    EXPECT_EQ(out.lineCodeLine, 2);
    // Only the call after block B acted.
    ASSERT_EQ(out.left.size(), 1u);
    // The call named output 2, so number 1 tells it apart from the skipped output 1. The cast to a
    // reference throws for a task of another class, which fails the test.
    EXPECT_EQ(dynamic_cast<SetIOTask&>(*out.left[0]).num, 1u);
}

TEST_F(ScriptFunctionTest, LineCodesOf4096BytesAreKept) {
    // 4096 bytes is the longest text taken; the refusal table uses 4097, one more.
    const Outcome out = run("set_line_code(string.rep('c', 4096)) set_thread_line_code(string.rep('t', 4096))");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(out.lineCode, std::string(4096, 'c'));
    EXPECT_EQ(out.threadLineCode, std::string(4096, 't'));
}

TEST_F(ScriptFunctionTest, ALineCodeHoldingQuotesAndNewlinesIsKeptAsText) {
    // After both levels of escapes the code is a") os.exit() -- followed by a line break and b. If
    // the text were ever pasted into Lua source, the quote would close the string and os.exit()
    // would run as code; it has to come back unchanged as data.
    const Outcome out = run("set_line_code(\"a\\\") os.exit() --\\nb\")");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(out.lineCode, "a\") os.exit() --\nb");
}

// ---- flow ----

TEST(PeriodWait, NextDeadlineKeepsNanosecondsBelowOneSecond) {
    struct Case {
        timespec from;
        long period;
        timespec to;
    };
    // The carry, by the second row: 998000000 + 4000000 = 1002000000 ns, which is one second more
    // and 2000000 ns. The last row shows why whole seconds must be split off the period first:
    // adding 500000000 to the largest long would overflow, while 854775807 + 500000000 =
    // 1354775807 fits and carries one second, so 3 + 9223372036 + 1 = 9223372040.
    const Case cases[] = {
        {{10, 0}, 4000000, {10, 4000000}},
        {{10, 998000000}, 4000000, {11, 2000000}},
        {{10, 999999999}, 1, {11, 0}},
        {{3, 100}, 2500000000L, {5, 500000100}},  // two whole seconds and a half
        {{3, 0}, 0, {3, 0}},
        // The longest period a long holds: 9223372036 s and 854775807 ns.
        {{3, 500000000}, 9223372036854775807L, {9223372040L, 354775807}},
    };
    for (const Case& c : cases) {
        const timespec got = nextCycleDeadline(c.from, c.period);
        EXPECT_EQ(got.tv_sec, c.to.tv_sec) << c.period;
        EXPECT_EQ(got.tv_nsec, c.to.tv_nsec) << c.period;
    }
}

// A real-time loop of a long cycle waits in period_wait: the stop ends it
// there, as it ends a sleep, instead of after the cycle.
TEST_F(ScriptFunctionTest, AStopEndsAPeriodWaitOfALongCycle) {
    RunOptions options;
    options.stopAfterMarks = 1;
    // The cycle is far longer than the time run gives a program, so the script can finish in time
    // only if the stop reaches it inside the wait. Without the 'after' mark it is clear that the
    // wait did not simply return.
    const Outcome out = run("start_rt_cycle_time(3.6e12) mark(0) period_wait() mark('after')", options);
    EXPECT_EQ(out.result, -1);
    EXPECT_EQ(marks(), (std::vector<std::string>{"int 0"}));
}

TEST(SleepMs, WaitsTheWholeMillisecondsOfItsArgument) {
    struct Case {
        double ms;
        long long waited;
    };
    // NaN, infinity and 3e9 need an answer of their own before the conversion, since in C++
    // converting a double to an integer type that cannot hold it is undefined. The result is
    // capped at 2147483647, the largest signed 32-bit number.
    const Case cases[] = {
        {1.9, 1},  // fractions are dropped
        {0.0, 0},
        {0.999, 0},
        {250.0, 250},
        {-5.0, 0},  // a negative duration waits nothing
        {std::nan(""), 0},
        {2147483647.0, 2147483647LL},
        {3e9, 2147483647LL},  // beyond 32 bits: the longest that fits
        {HUGE_VAL, 2147483647LL},
    };
    for (const Case& c : cases) EXPECT_EQ(sleepMilliseconds(c.ms), c.waited) << c.ms;
}

TEST(TimerEnd, ElapsedSecondsAreRoundedToThreeDecimals) {
    struct Case {
        timespec start, now;
        double seconds;
    };
    // In the second row the nanoseconds go down: 7 - 5 = 2 s less 0.8 s gives 1.2. The last two
    // rows lie on either side of half a millisecond: 499999 ns rounds to 0 and 500001 ns rounds to
    // 0.001.
    const Case cases[] = {
        {{0, 0}, {1, 234567890}, 1.235},
        {{5, 900000000}, {7, 100000000}, 1.2},  // a borrow from the seconds
        {{2, 0}, {2, 499999}, 0.0},
        {{2, 0}, {2, 500001}, 0.001},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(elapsedSeconds(c.start, c.now), c.seconds);
}

TEST_F(ScriptFunctionTest, TimerEndAppendsToTheNamedNumberList) {
    std::vector<std::pair<std::string, double>> appended;
    // Takes the place of the program's variables: it accepts g_t and answers false for other
    // names. The refusal table makes the same call with no sink installed and gets a parameter
    // mismatch.
    setTimerVariableSink([&](const std::string& name, double v) {
        if (name != "g_t") return false;
        appended.emplace_back(name, v);
        return true;
    });
    // timer_end does not restart the timer. Both readings count from the one timer_start, so the
    // second cannot be smaller than the first.
    const Outcome out = run("timer_start() sleep_ms(20) timer_end('g_t') timer_end('g_t') mark(1)");
    ASSERT_EQ(out.result, 0) << out.text;
    ASSERT_EQ(appended.size(), 2u);
    // The lower bound alone is checked, because a sleep lasts at least its time but may last
    // longer on a busy machine.
    EXPECT_GE(appended[0].second, 0.02);
    EXPECT_GE(appended[1].second, appended[0].second);
    // Three decimals at most.
    for (const auto& a : appended) EXPECT_DOUBLE_EQ(std::round(a.second * 1000) / 1000, a.second);
}

TEST_F(ScriptFunctionTest, CloneCopiesByTheArgumentsKind) {
    // A lone number keeps its subtype, so 7 stays an integer, but numbers inside a table come back
    // as floats: {1, 2} gives 1.0 and 2.0. Text that reads as a number becomes one, so '12' gives
    // 12.0. In {'3', 'x'} the last element is plain text, so the text is kept and the 3 is
    // dropped, which leaves 'x' first. The comparison c ~= src shows that the copy is a new table.
    const Outcome out = run(
        "local src = {1, 2} local c = clone(src) mark(c ~= src) mark(#c) mark(c[1]) mark(c[2])\n"
        "local s = clone({'a', 'b'}) mark(#s) mark(s[1]) mark(s[2])\n"
        "mark(clone('12')) mark(clone(7)) mark(clone(2.5)) mark(clone(true)) mark(clone('abc'))\n"
        "mark(#clone({})) local m = clone({'3', 'x'}) mark(m[1])\n");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(marks(), (std::vector<std::string>{"true", "int 2", "float 1.0", "float 2.0", "int 2", "string a",
                                                 "string b", "float 12.0", "int 7", "float 2.5", "true",
                                                 "string abc", "int 0", "string x"}));
}

TEST_F(ScriptFunctionTest, CloneKeepsTheKindOfTheLastElementItKeeps) {
    // In the first table 1 and 2 count as numbers, 'a' and 'b' as text, and the boolean and the
    // table are passed over. The last counted element is 'b', so the copy is {'a', 'b'}. In the
    // second, '3' counts as a number and 4 is the last one counted, so 'a' is dropped and the copy
    // is {3.0, 4.0}.
    const Outcome out = run(
        "local a = clone({1, 'a', 2, true, 'b', {}}) mark(#a) mark(a[1]) mark(a[2])\n"
        "local n = clone({'a', '3', nil, 4, {}}) mark(#n) mark(n[1]) mark(n[2])\n");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(marks(), (std::vector<std::string>{"int 2", "string a", "string b", "int 2", "float 3.0", "float 4.0"}));
}

TEST_F(ScriptFunctionTest, AStopEndsACloneOfATableOfAnyStatedLength) {
    // A table's stated length can be far larger than what it holds, so a copy that walks up to
    // that length has to notice a stop on its way. One table claims an endless length, the other
    // is sparse.
    for (const std::string& table : {std::string(test::kLuaEndlessLength), test::luaSparseTable()}) {
        SCOPED_TRACE(table.substr(0, 40));
        // SetUp clears the marks once for the whole test, so the second pass needs its own
        // clearing; otherwise the count that triggers the stop would already be reached.
        g_marks.clear();
        RunOptions options;
        options.stopAfterMarks = 1;
        // The mark comes after the table is built and just before clone, so the stop is timed to
        // arrive during the copy.
        const Outcome out = run("local t = " + table + " mark(1) local c = clone(t) mark(2)", options);
        EXPECT_EQ(out.result, -1) << out.text;
        EXPECT_EQ(marks(), (std::vector<std::string>{"int 1"}));
    }
}

TEST_F(ScriptFunctionTest, DoWhileKeepsCallingDoNothingUntilTheProgramIsStopped) {
    RunOptions options;
    options.stopAfterMarks = 3;
    // The DoNothing defined here is found and called by do_while. It counts its calls, so the
    // marks show both that it is repeated and that no call is lost.
    const Outcome blocks = run(
        "local n = 0 function DoNothing() n = n + 1 mark(n) end\n"
        "do_while()\nmark('after')",
        options);
    EXPECT_EQ(blocks.result, -1);
    const std::vector<std::string> got = marks();
    // At least three, not exactly three: the program goes on marking during the 50 ms before the
    // stop. The loop then checks that the numbers run on without a gap, which also rules out the
    // 'after' mark.
    ASSERT_GE(got.size(), 3u);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], "int " + std::to_string(i + 1));

    // A hand-written program has no DoNothing: the host's own stands in and
    // the program idles until the stop as well.
    g_marks.clear();
    options.stopAfterMarks = 1;
    // With no DoNothing to mark anything, the single mark before the call has to trigger the stop.
    const Outcome plain = run("mark(0) do_while() mark('after')", options);
    EXPECT_EQ(plain.result, -1);
    EXPECT_EQ(marks(), (std::vector<std::string>{"int 0"}));
}

// ---- messages ----

// The process log's lines with their level.
class LogCapture : public test::LogCapture {
public:
    // The pattern keeps the level and the text and leaves out the time, so whole lines can be
    // compared literally.
    LogCapture() : test::LogCapture("%l %v") {}
};

// What a message call should have given to the dispatcher: nothing, a pause task or a stop task.
enum class Request { None, Pause, Stop };

TEST_F(ScriptFunctionTest, MessagesLogTheirPrefixAndPauseOrStopByMode) {
    struct Case {
        const char* call;
        int source;
        const char* line;
        Request request;
    };
    // Mode 1 logs and nothing more, mode 2 asks for a stop, and a call without a mode asks for a
    // pause, as does 1.5. wait_message takes no notice of its arguments and logs the bare prefix.
    // error writes at the error level without a prefix and, unlike throw_error, lets the program
    // go on.
    const Case cases[] = {
        {"message('plain', 1)", Task::Program, "info [pop_none]plain\n", Request::None},
        {"message('hold')", Task::Program, "info [pop]hold\n", Request::Pause},
        {"message('halfway', 1.5)", Task::Program, "info [pop]halfway\n", Request::Pause},
        {"message('end', 2)", Task::Program, "info [pop_stop]end\n", Request::Stop},
        {"wait_message(1, 2)", Task::Program, "info [pop_wait]\n", Request::Pause},
        {"message('from the background')", 12, "info [pop]from the background\n", Request::Pause},
        {"error('bad part')", Task::Program, "error bad part\n", Request::None},
    };
    for (const Case& c : cases) {
        // A running program: the dispatcher admits its pause and its stop.
        GlobalValue::s_state_program.store(2);
        // Created anew for each case, so the lines compared below belong to that case's run alone.
        LogCapture capture;
        RunOptions options;
        options.source = c.source;
        const Outcome out = run(std::string(c.call) + " mark(1)", options);
        // Put back before the first fatal check, so a failing case does not leave the state at 2
        // for later tests.
        GlobalValue::s_state_program.store(0);
        ASSERT_EQ(out.result, 0) << c.call << out.text;
        EXPECT_EQ(capture.lines(), c.line) << c.call;
        if (c.request == Request::None) {
            EXPECT_TRUE(out.direct.empty()) << c.call;
        } else {
            ASSERT_EQ(out.direct.size(), 1u) << c.call;
            const Task& t = *out.direct[0];
            // The task carries the source the program ran under. The case with source 12 shows
            // that the value is passed on and not fixed to Program.
            EXPECT_EQ(t.source.load(), c.source) << c.call;
            EXPECT_EQ(t.block.load(), Task::NonBlock) << c.call;
            if (c.request == Request::Pause)
                EXPECT_NE(dynamic_cast<const PauseTask*>(&t), nullptr) << c.call;
            else
                EXPECT_NE(dynamic_cast<const StopTask*>(&t), nullptr) << c.call;
        }
        // The mark after the call is reached even in the pause and stop cases: the request is not
        // waited for, and here the handler ends the task without acting on it.
        EXPECT_EQ(marks(), (std::vector<std::string>{"int 1"})) << c.call;
        g_marks.clear();
    }
}

TEST_F(ScriptFunctionTest, ThrowErrorLogsItsTextAndIsCatchableInTestMode) {
    LogCapture capture;
    const Outcome ended = run("throw_error('no part') mark(1)");
    EXPECT_EQ(ended.result, -1);
    EXPECT_EQ(ended.number, 0);
    // The error the host reports carries the script position, while the log line below has the
    // bare text.
    EXPECT_EQ(ended.text, "doString:1: no part");
    // Read before the second run, whose own throw_error would otherwise be able to add to the
    // captured lines.
    EXPECT_EQ(capture.lines(), "error no part\n");
    EXPECT_TRUE(marks().empty());

    RunOptions test;
    // In test mode pcall gets false and the error text back, and the program runs to its end with
    // result 0. The text is searched for 'retry' and not compared whole, so a position in front of
    // it does no harm.
    test.testMode = true;
    const Outcome caught =
        run("local ok, e = pcall(throw_error, 'retry') mark(ok) mark(string.find(e, 'retry') ~= nil)", test);
    EXPECT_EQ(caught.result, 0) << caught.text;
    EXPECT_EQ(marks(), (std::vector<std::string>{"false", "true"}));
}

TEST(ScriptLibrary, AddsTheFlowMessageAndIoFunctions) {
    // Called here directly because this test does not use the fixture and so cannot rely on
    // another test having filled the registry.
    addScriptLibrary();
    // The check is not fatal, so one run names every function that is absent from the registry and
    // not just the first.
    for (const char* name :
         {"period_wait", "do_while", "timer_start", "timer_end", "clone", "set_line_code", "set_thread_line_code",
          "message", "wait_message", "error", "throw_error", "read_reg", "write_reg", "get_function_reg_in",
          "get_function_reg_out", "get_standard_digital_in", "get_standard_digital_out", "get_function_digital_in",
          "get_function_digital_out", "get_standard_analog_current_in", "get_standard_analog_voltage_in",
          "get_standard_analog_current_out", "get_standard_analog_voltage_out", "get_tool_analog_voltage_in",
          "get_tool_digital_in", "get_tool_digital_out", "set_digital_output_mode", "set_standard_digital_out",
          "set_tool_digital_out", "set_standard_analog_current_out", "set_standard_analog_voltage_out"})
        EXPECT_NE(SysFunRegistry::find(name), nullptr) << name;
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
