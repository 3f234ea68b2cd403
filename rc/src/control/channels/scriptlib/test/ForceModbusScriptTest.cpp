// The force-control script functions in a real script host: the task each
// accepted call leaves for the owner's line hook (class, data, block
// field), each refusal's text and number with nothing left, the input
// registers and snapshot fields they write and read, and the wait for
// motion to end (pause and stop served between polls, a time-out for a
// motion that never ends). The owner here keeps what the slot holds instead
// of submitting it. Expected values are those the program passes, the work
// cell's tool and frame as written below, and float narrowing done by hand.
//
// The Modbus functions run against a real device: a pymodbus server on a
// free loopback port (peers/modbus_units.py, /usr/bin/python3) with two
// units of their own tables, reached by the real TCP master manager; an
// independent pymodbus client reads back what a write left in the server.
// Expected values come from the server's tables and the 16-bit conversion
// done by hand (70000 is 4464, -5 is 65531 on the wire).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <lua.hpp>
#include <rapidjson/document.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackClient.h"
#include "ScriptTestHost.h"
#include "TempDir.h"
#include "TestPorts.h"
#include "control/compiler/RobotCompilerHelp.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/PluginVariable.h"
#include "control/filesystem/Variable.h"
#include "control/filesystem/Workcell.h"
#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/modbus/master/MbMasterNode.h"
#include "control/channels/modbus/master/MbMasterNodesManage.h"
#include "control/channels/remote/recipe/Recipe.h"
#include "control/channels/scriptlib/ForceModbusScript.h"
#include "control/task/BaseHandler.h"
#include "control/task/RobotService.h"
#include "control/task/TaskControlTask.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/force/ForceControlTasks.h"
#include "control/task/motion/FcMoveTask.h"
#include "control/task/modbus/ModbusMasterLinks.h"
#include "control/task/motion/MoveTasks.h"

// Lua programs run on a thread of their own while the test's thread polls them, and two fixtures
// share that machinery: the second builds on the first and adds a Modbus server process and a
// master manager. A program reports through mark() into one global record, and the tasks it leaves
// are collected in the outcome that run() returns. The force tests compare those tasks field by
// field. The Modbus tests compare the server's tables with what the program wrote. Marks, work
// cell, robot model and variables are process-wide, so the fixtures and tests set them up and put
// them back.
extern char** environ;

namespace rc::control {
namespace {

using namespace std::chrono_literals;

// It has to live outside the fixture because a plain Lua C function has no fixture to write to.
// Marks pile up over several runs in one test, so a test that compares the whole list after a
// second run must clear it first.
test::ScriptRecord<std::string> g_fcMarks;

// mark(value): what a program reports ("none" for no value at all).
int fcMark(lua_State* L) {
    // The returned 0 is the number of Lua results, so mark() hands nothing back to the program.
    g_fcMarks.add(test::scriptMarkText(L));
    return 0;
}

std::vector<std::string> fcMarks() { return g_fcMarks.all(); }

// Counts equal marks while the program may still be running, which lets a test's drive callback
// tell how far the program has got.
std::size_t fcMarkCount(const std::string& text) { return g_fcMarks.count(text); }

// Holds move tasks active until the test ends them.
class FcMoveQueue : public test::TaskCatcher {
public:
    FcMoveQueue() : TaskCatcher({{2, 2}}) {}
};

// Adds the tasks to the host's result, text and number, so one value shows both whether a program
// was accepted and what it left behind.
struct FcOutcome : test::ScriptOutcome {
    std::vector<std::shared_ptr<Task>> left;  // what the pending slot held
};

// The lengths and angles are sums of powers of two, such as 0.125 or 1.5, so they survive the JSON
// parse exactly and the tests can compare the biases with plain equality. The second tool exists
// for its name, which is exactly 32 characters long.
constexpr const char* kFcCell = R"({"frame_list":[{"name":"world","refframe":"","rpy":[0,0,0],"xyz":[0,0,0]}],
    "device_config":{"tcp":"","user":""},
    "tcp_list":[{"name":"gun","rpy":[0.5,0,1.5],"xyz":[0.125,0,0.25],"mass":1.5,"centroid":[0,0,0.0625],
                 "inertiatensor":[0,0,0,0,0,0]},
                {"name":"a_tool_name_of_thirty_two_bytes_","rpy":[0,0,0],"xyz":[0,0,0],"mass":0,
                 "centroid":[0,0,0],"inertiatensor":[0,0,0,0,0,0]}],
    "user_list":[{"name":"table","rpy":[0,0,0.25],"xyz":[0.5,-0.5,0]}],"drawable_list":[]})";

// Gives each test a work cell, a robot model and a dispatcher whose queue holds moves. The helpers
// fall into two groups: run() and single() execute a program and collect its tasks, while
// holdMove() and endMove() bracket a motion that the program has to wait for.
class ForceScriptTest : public test::ScriptLibraryTest {
protected:

    void SetUp() override {
        g_fcMarks.clear();
        // fc_config's damping runs with the model's force-control mass and
        // stiffness: the shipped ones (40 translational, 2.5 rotational).
        savedModel_ = GlobalValue::s_robot_model.load();
        // The global now points at a member of this fixture, so it must be put back before the
        // fixture is destroyed. The earlier pointer is kept in savedModel_ for that.
        GlobalValue::s_robot_model.store(&model_);
        fs_ = FileSystem::getInstance();
        rapidjson::Document cell;
        cell.Parse(kFcCell);
        ASSERT_FALSE(cell.HasParseError());
        fs_->getWorkcell()->fromDom(cell);

        moves_ = std::make_shared<FcMoveQueue>();
        ASSERT_TRUE(test::serveTasks(dispatcher_, {moves_}));
    }
    void TearDown() override {
        // A test may have shortened the limit, and the value is global, so it is restored here
        // even when that test stopped early at a failed assertion.
        setFcMotionWaitLimit(kFcMotionWaitLimit);
        // Serving stops first, while the work cell and the robot model that the test ran with are
        // still in place.
        test::stopServing(dispatcher_);
        rapidjson::Document none;
        // The file system object is shared by the process, so an empty cell replaces the test's
        // tools and frames. Otherwise a later test could find "gun" or "table" without having
        // defined them.
        none.Parse(R"({"frame_list":[],"device_config":{"tcp":"","user":""},"tcp_list":[],"user_list":[],"drawable_list":[]})");
        fs_->getWorkcell()->fromDom(none);
        GlobalValue::s_robot_model.store(savedModel_);
    }

    // Runs the program on a thread of its own; `drive` is called from the
    // test's thread between polls.
    static FcOutcome run(const std::string& program, const std::string& startLine = "",
                         const std::function<void()>& drive = nullptr) {
        FcOutcome out;
        test::ScriptRunSetup setup;
        setup.startLine = startLine;
        // The host writes the left tasks straight into the result. The pointer stays valid because
        // runScript() is called below, before this local object is returned.
        setup.left = &out.left;
        setup.functions = {{"mark", fcMark}};
        // The callback runs beside the program, on the test's thread, and keeps polling with a
        // limit of 20 s. It captures drive by reference, which is fine because the run is over
        // before this function returns.
        setup.alongside = [&](compiler::RobotCompiler& host, const std::atomic<bool>& done) {
            test::pollScript(host, done, 20s, true, [&] {
                if (drive) drive();
                return false;
            });
        };
        test::runScript(program, setup, out);
        return out;
    }

    // Runs a program that must succeed and leave exactly one task of type T. It uses EXPECT and
    // returns null on failure, because googletest's fatal assertions work only in functions
    // returning void. Callers therefore check the pointer with ASSERT_NE before they read a field.
    template <class T>
    std::shared_ptr<T> single(const std::string& program) {
        const FcOutcome out = run(program);
        EXPECT_EQ(out.result, 0) << program << ": " << out.text;
        EXPECT_EQ(out.left.size(), 1u) << program;
        // Without this return, front() would be called on an empty list when the program left
        // nothing.
        if (out.left.size() != 1) return nullptr;
        auto task = std::dynamic_pointer_cast<T>(out.left.front());
        EXPECT_NE(task, nullptr) << program << " left " << out.left.front()->getDescribe();
        return task;
    }

    // A program's move, admitted and held active by the queue.
    std::shared_ptr<Task> holdMove() {
        // What the move contains matters little, since no robot executes it. It only has to be
        // admitted and stay active until endMove().
        auto move = std::make_shared<MovejTask>();
        move->getData().target_pos = {0, 0, 0, 0, 0, 0, 0};
        move->getData().vel = 10;
        move->getData().acc = 10;
        move->block = Task::NonBlock;
        EXPECT_EQ(RobotService::call(move, Task::Program, -1, -1), 0);
        // Confirms that the dispatcher really sees an active move. Without it, a test of the
        // waiting could pass simply because there was nothing to wait for.
        EXPECT_NE(dispatcher_->findCertainTask(2, -1), nullptr);
        return move;
    }
    // Takes the move out of the queue and then marks it finished, which is what releases a program
    // waiting for motion to end. The taken pointer is dropped here, while the caller keeps its own
    // reference and can still ask isEnded().
    void endMove(const std::shared_ptr<Task>& move) {
        std::shared_ptr<Task> taken;
        moves_->take(taken);
        move->setToEnd(Task::Finished);
    }

    std::shared_ptr<FileSystem> fs_;
    std::shared_ptr<TaskDispatcher> dispatcher_;
    std::shared_ptr<FcMoveQueue> moves_;
    RobotModel model_;
    RobotModel* savedModel_ = nullptr;
};

using FcSix = std::array<double, 6>;
// True at positions 0, 2 and 5. The pattern is not symmetric, so flags copied in reverse order or
// shifted by one would show up in the comparison.
constexpr const char* kFcDirections = "{true, false, true, false, false, true}";
constexpr const char* kFcZeros = "{0, 0, 0, 0, 0, 0}";

// Builds the Lua source of a call, so the arguments are Lua text and not values. The last one
// carries whatever follows the three tables: tool, work object, type and, if wanted, the dead
// zone. That lets a case leave out or spoil the trailing arguments.
std::string fcConfigCall(const std::string& ref, const std::string& damp, const std::string& vel,
                         const std::string& rest) {
    return std::string("fc_config(") + kFcDirections + ", " + ref + ", " + damp + ", " + vel + ", " + rest + ")";
}

// The expected bias puts xyz before rpy, although the cell lists rpy first: "gun" gives 0.125, 0,
// 0.25 and then 0.5, 0, 1.5.
TEST_F(ForceScriptTest, ConfigCopiesTheValuesTheToolAndTheWorkObjectIntoItsTask) {
    struct FcConfigCase {
        const char* name;
        std::string program;
        FcSix ref, damp, vel, deadzone;
        bool useTcp, useWobj;
        std::int32_t type;
    };
    // The first case sits exactly on the limits of 1000, 10000 and 5, which are accepted. The type
    // is cut toward zero, so 2.7 becomes 2 and -3.9 becomes -3, not -4. A missing dead zone gives
    // six zeros, and an empty name switches the tool or work object off.
    const FcConfigCase cases[] = {
        {"bounds_inclusive_cell_names",
         fcConfigCall("{1000, -1000, 0, 0, 0, 0.5}", "{10000, -10000, 0, 0, 0, 1}", "{5, -5, 0, 0, 0, 0.25}",
                      "'gun', 'table', 2.7"),
         {1000, -1000, 0, 0, 0, 0.5}, {10000, -10000, 0, 0, 0, 1}, {5, -5, 0, 0, 0, 0.25}, {}, true, true, 2},
        {"no_tool_no_wobj_with_deadzone",
         fcConfigCall(kFcZeros, kFcZeros, kFcZeros, "'', '', -3.9, {1, 2, 3, 4, 5, -1000}"),
         {}, {}, {}, {1, 2, 3, 4, 5, -1000}, false, false, -3},
    };
    for (const FcConfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto task = single<SetForceControlParametersTask>(c.program);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->direction, (std::array<bool, 6>{true, false, true, false, false, true}));
        EXPECT_EQ(task->ref_ft, c.ref);
        EXPECT_EQ(task->damp, c.damp);
        EXPECT_EQ(task->max_vel, c.vel);
        EXPECT_EQ(task->ft_deadzone, c.deadzone);
        EXPECT_EQ(task->type, c.type);
        EXPECT_EQ(task->use_tcp, c.useTcp);
        EXPECT_EQ(task->use_wobj, c.useWobj);
        EXPECT_EQ(task->block.load(), Task::NonBlock);
        // Name and bias are compared only where the call named a tool; for the other case the flag
        // alone says that none is used.
        if (c.useTcp) {
            EXPECT_STREQ(task->tcp_name.data(), "gun");
            EXPECT_EQ(task->tcp_bias, (FcSix{0.125, 0, 0.25, 0.5, 0, 1.5}));
        }
        if (c.useWobj) {
            EXPECT_STREQ(task->wobj_name.data(), "table");
            EXPECT_EQ(task->wobj_bias, (FcSix{0.5, -0.5, 0, 0, 0, 0.25}));
        }
    }
}

// Besides the task's class, the block field is the point here: starting leaves NonBlock, while
// stopping and moving leave SelfFollowed.
TEST_F(ForceScriptTest, TheSwitchesAndTheMoveLeaveTheirTasks) {
    const auto start = single<EnableForceControlTask>("fc_start()");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->block.load(), Task::NonBlock);

    // Stopping leaves a general stop task, so its single filter decides what gets stopped. The
    // filter's values are checked one by one because a wrong one would aim the stop at other
    // tasks.
    const auto stop = single<SomeOneStopTask>("fc_stop()");
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->block.load(), Task::SelfFollowed);
    ASSERT_EQ(stop->filters.size(), 1u);
    EXPECT_EQ(stop->filters[0].source, -1);
    EXPECT_EQ(stop->filters[0].mainType, 13);
    EXPECT_EQ(stop->filters[0].subType, 7);

    const auto move = single<FcMoveTask>("fc_move()");
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->block.load(), Task::SelfFollowed);

    // Nothing is returned to the program, not even a task id.
    const FcOutcome out = run("mark(select('#', fc_start())) mark(select('#', fc_config(" + std::string(kFcDirections) +
                              ", {0,0,0,0,0,0}, {0,0,0,0,0,0}, {0,0,0,0,0,0}, '', '', 0)))");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(fcMarks(), (std::vector<std::string>{"0", "0"}));
}

// The refused call stands on the program's second line, after mark(1), which is why the texts say
// "doString:2". The number is the position of the offending argument for a refused value, 1 for
// too few parameters, and 0 for the interpreter's own argument errors and for the move outside the
// main program.
TEST_F(ForceScriptTest, RefusalsEndTheProgramWithTheCallsErrorAndLeaveNothing) {
    struct FcRefusal {
        const char* name;
        std::string call;
        int result;  // -1 a script error, 1 the interpreter's argument error
        int number;
        const char* text;
    };
    // Many refusals share this text, so for them the error number is what tells which argument was
    // at fault.
    constexpr const char* kMismatch = "doString:2: Parameter mismatch";
    const std::string z = kFcZeros;
    // The damping limit follows from the text: with mass 2.5 and stiffness 0, 2 x 1250.5 x 0.004
    // is 10.004, which is not below 4 x 2.5 = 10. NaN gets its own cases because it compares false
    // with any bound, so a check for "greater than the limit" would let it pass. In the thread
    // case the main program sleeps, so that the thread's refusal arrives before mark(2) could run.
    const FcRefusal cases[] = {
        {"config_two_arguments", "fc_config({}, {})", -1, 1, "doString:2: Too few parameters"},
        {"config_five_directions", "fc_config({true, true, true, true, true}, " + z + ", " + z + ", " + z +
                                       ", '', '', 0)", -1, 1, kMismatch},
        {"config_direction_number", "fc_config({true, true, true, true, true, 1}, " + z + ", " + z + ", " + z +
                                        ", '', '', 0)", 1, 0, "bad argument #1 to 'fc_config'"},
        {"config_ref_past_1000", fcConfigCall("{0, 0, 0, 0, 0, 1000.5}", z, z, "'', '', 0"), -1, 2, kMismatch},
        {"config_ref_seven", fcConfigCall("{0, 0, 0, 0, 0, 0, 0}", z, z, "'', '', 0"), -1, 2, kMismatch},
        {"config_damp_past_10000", fcConfigCall(z, "{-10000.5, 0, 0, 0, 0, 0}", z, "'', '', 0"), -1, 3, kMismatch},
        // With the shipped rotational mass of 2.5 the admittance law runs
        // away from a damping of 2 x 2.5 / 0.004 = 1250 on.
        {"config_damp_runs_away", fcConfigCall(z, "{0, 0, 0, 0, -1250.5, 0}", z, "'', '', 0"), -1, 3,
         "doString:2: ry: mass 2.5, damping 1250.5 and stiffness 0 make the admittance law run away at the 4 ms "
         "cycle: 2 x damping x 0.004 + stiffness x 0.004^2 must stay below 4 x mass (mass and damping at or below "
         "0.001 count as 1)"},
        {"config_speed_past_5", fcConfigCall(z, z, "{0, 0, 5.01, 0, 0, 0}", "'', '', 0"), -1, 4, kMismatch},
        {"config_speed_nan", fcConfigCall(z, z, "{0, 0, 0/0, 0, 0, 0}", "'', '', 0"), -1, 4, kMismatch},
        {"config_unknown_tool", fcConfigCall(z, z, z, "'nosuch', '', 0"), -1, 5, "doString:2: Can not find tcp(nosuch)"},
        {"config_unknown_wobj", fcConfigCall(z, z, z, "'gun', 'w2', 0"), -1, 6, "doString:2: Can not find wobj(w2)"},
        // A work-cell name that leaves no room for the field's terminating zero.
        {"config_tool_name_too_long", fcConfigCall(z, z, z, "'a_tool_name_of_thirty_two_bytes_', '', 0"), -1, 5,
         kMismatch},
        {"config_tool_missing", "fc_config(" + std::string(kFcDirections) + ", " + z + ", " + z + ", " + z + ")", 1,
         0, "bad argument #5 to 'fc_config'"},
        {"config_type_text", fcConfigCall(z, z, z, "'', '', 'x'"), 1, 0, "bad argument #7 to 'fc_config'"},
        {"config_deadzone_past_1000", fcConfigCall(z, z, z, "'', '', 0, {1000.5, 0, 0, 0, 0, 0}"), -1, 8, kMismatch},
        {"end_in_five", "set_force_end_in({1, 2, 3, 4, 5})", -1, 1, kMismatch},
        {"base_in_not_table", "set_force_base_in(5)", 1, 0, "bad argument #1 to 'set_force_base_in'"},
        {"move_in_a_thread", "threadCreate(function() fc_move() end) sleep_ms(2000)", -1, 0, "Move must in main"},
        {"guard_four_arguments", "fc_guard_act(" + std::string(kFcDirections) + ", " + z + ", '', '')", -1, 1,
         "doString:2: Too few parameters"},
        {"guard_ref_five", "fc_guard_act(" + std::string(kFcDirections) + ", {0, 0, 0, 0, 0}, '', '', 0)", -1, 2,
         kMismatch},
        {"guard_unknown_tool_as_third", "fc_guard_act(" + std::string(kFcDirections) + ", " + z + ", 'nosuch', '', 0, 1)",
         -1, 3, "doString:2: Can not find tcp(nosuch)"},
        {"guard_unknown_wobj_as_fourth",
         "fc_guard_act(" + std::string(kFcDirections) + ", " + z + ", 'gun', 'w2', 0, 1, 0)", -1, 4,
         "doString:2: Can not find wobj(w2)"},
        {"guard_type_missing_with_six", "fc_guard_act(" + std::string(kFcDirections) + ", " + z + ", '', '', nil, 1)",
         1, 0, "bad argument #5 to 'fc_guard_act'"},
        {"guard_ref_nan", "fc_guard_act(" + std::string(kFcDirections) + ", {0, 0, 0/0, 0, 0, 0}, '', '', 0)", -1, 2,
         kMismatch},
        // Values without a bound are still finite, as the service holds them.
        {"guard_ref_infinite", "fc_guard_act(" + std::string(kFcDirections) + ", {0, 0, 0, 1/0, 0, 0}, '', '', 0)", -1,
         2, kMismatch},
        {"set_value_ref_infinite", "fc_force_set_value(" + std::string(kFcDirections) + ", {-1/0, 0, 0, 0, 0, 0})", -1,
         2, kMismatch},
        {"set_value_past_the_sensor", "fc_force_set_value(" + std::string(kFcDirections) + ", {0, 0, 0, 0, 0, 1e308})",
         -1, 2, kMismatch},
        {"wait_pos_range_infinite", "fc_wait_pos(" + z + ", {0, 0, 1/0, 0, 0, 0}, true, 10, 100)", -1, 2, kMismatch},
        {"set_value_one_argument", "fc_force_set_value(" + std::string(kFcDirections) + ")", -1, 1,
         "doString:2: Too few parameters"},
        {"set_value_direction_number", "fc_force_set_value({1, true, true, true, true, true}, " + z + ")", 1, 0,
         "bad argument #1 to 'fc_force_set_value'"},
        {"set_value_ref_seven", "fc_force_set_value(" + std::string(kFcDirections) + ", {0, 0, 0, 0, 0, 0, 0})", -1, 2,
         kMismatch},
        {"wait_pos_four_arguments", "fc_wait_pos(" + z + ", " + z + ", true, 10)", -1, 1,
         "doString:2: Too few parameters"},
        {"wait_vel_angular_past_6_28", "fc_wait_vel({0, 0, 0, 6.29, 0, 0}, " + z + ", true, 10, 100)", -1, 1,
         kMismatch},
        {"wait_vel_linear_past_5", "fc_wait_vel({5.1, 0, 0, 0, 0, 0}, " + z + ", true, 10, 100)", -1, 1, kMismatch},
        {"wait_ft_past_1000", "fc_wait_ft({0, 0, 0, 0, 0, -1000.5}, " + z + ", true, 10, 100)", -1, 1, kMismatch},
        {"wait_ft_range_five", "fc_wait_ft(" + z + ", {0, 0, 0, 0, 0}, true, 10, 100)", -1, 2, kMismatch},
        {"wait_pos_absolute_number", "fc_wait_pos(" + z + ", " + z + ", 1, 10, 100)", 1, 0,
         "bad argument #3 to 'fc_wait_pos'"},
        {"wait_pos_timeout_text", "fc_wait_pos(" + z + ", " + z + ", true, 10, 'x')", 1, 0,
         "bad argument #5 to 'fc_wait_pos'"},
        {"wait_pos_unknown_variable", "fc_wait_pos(" + z + ", " + z + ", true, 10, 100, 'nosuch')", -1, 6, kMismatch},
        {"wait_pos_unknown_plugin_variable", "fc_wait_pos(" + z + ", " + z + ", true, 10, 100, 'fcweld.nosuch')", -1, 6,
         kMismatch},
        {"wait_pos_variable_table", "fc_wait_pos(" + z + ", " + z + ", true, 10, 100, {})", 1, 0,
         "bad argument #6 to 'fc_wait_pos'"},
        {"wait_logic_two_arguments", "fc_wait_logic(1, 0)", -1, 1, "doString:2: Too few parameters"},
        {"wait_logic_text", "fc_wait_logic(1, 'x', 0)", 1, 0, "bad argument #2 to 'fc_wait_logic'"},
    };
    // Every case is a run of its own, and the marks are cleared before it, so the single "1" at
    // the end shows that the program reached the call and did not get past it.
    for (const FcRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        g_fcMarks.clear();
        const FcOutcome out = run("mark(1)\n" + c.call + "\nmark(2)");
        test::expectRunRefused(out, c.result, c.number, c.text);
        EXPECT_TRUE(out.left.empty());
        EXPECT_EQ(fcMarks(), (std::vector<std::string>{"1"}));
    }
}

// The number of arguments decides what is read: five use neither name, six use the tool, and seven
// use the tool and the work object.
TEST_F(ForceScriptTest, GuardReadsTheToolAndWorkObjectOnlyWhenTheirArgumentsCount) {
    struct FcGuardCase {
        const char* name;
        std::string rest;  // after direction and ref_ft
        bool useTcp, useWobj;
        std::int32_t type, forceProperty;
    };
    // In the six-argument case "w2" does not exist in the cell, yet the call succeeds, which shows
    // that the work object is not looked up. The seventh argument counts by its presence alone, so
    // a text is accepted there. Type and force property are cut toward zero: 1.9 becomes 1, -2.5
    // becomes -2 and 3.7 becomes 3.
    const FcGuardCase cases[] = {
        // With five arguments the names are not even looked up.
        {"five_ignore_names", "'nosuch', 'w2', 1.9", false, false, 1, 0},
        {"six_tool_only", "'gun', 'w2', -2.5, 1", true, false, -2, 1},
        {"seven_both", "'gun', 'table', 0, 3.7, 'anything'", true, true, 0, 3},
        {"seven_empty_names", "'', '', 1, 0, 0", false, false, 1, 0},
    };
    for (const FcGuardCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto task = single<EnableFcGuardTask>(std::string("fc_guard_act(") + kFcDirections +
                                                    ", {2000, -1500.5, 0, 0, 0, 1e6}, " + c.rest + ")");
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->direction, (std::array<bool, 6>{true, false, true, false, false, true}));
        // The guard's limits have no bound of their own.
        EXPECT_EQ(task->ref_ft, (FcSix{2000, -1500.5, 0, 0, 0, 1e6}));
        EXPECT_EQ(task->use_tcp, c.useTcp);
        EXPECT_EQ(task->use_wobj, c.useWobj);
        EXPECT_EQ(task->type, c.type);
        EXPECT_EQ(task->force_property, c.forceProperty);
        EXPECT_EQ(task->block.load(), Task::NonBlock);
        if (c.useTcp) {
            EXPECT_STREQ(task->tcp_name.data(), "gun");
            EXPECT_EQ(task->tcp_bias, (FcSix{0.125, 0, 0.25, 0.5, 0, 1.5}));
        } else {
            // An ignored name must leave the field empty. The five-argument case passes "nosuch",
            // and finding it here would mean the argument had been copied although it does not
            // count.
            EXPECT_STREQ(task->tcp_name.data(), "");
        }
        if (c.useWobj) {
            EXPECT_STREQ(task->wobj_name.data(), "table");
            EXPECT_EQ(task->wobj_bias, (FcSix{0.5, -0.5, 0, 0, 0, 0.25}));
        } else {
            EXPECT_STREQ(task->wobj_name.data(), "");
        }
    }
}

// Setting to zero leaves the same task class as setting a value, with all six directions on and
// six zero targets, so one loop can check both functions.
TEST_F(ForceScriptTest, GuardOffAndTargetForceLeaveTheirTasks) {
    const auto off = single<DisableFcGuardTask>("fc_guard_deact()");
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(off->block.load(), Task::NonBlock);

    struct FcValueCase {
        const char* name;
        std::string call;
        std::array<bool, 6> direction;
        FcSix ref;
    };
    // Setting to zero does not look at its arguments. The last case passes a table of one flag and
    // a stray number, which the other function would refuse, and still expects the full default.
    const FcValueCase cases[] = {
        // the ends of the sensor's range (ForceLimits::kMaxForce) are taken
        {"set_value", std::string("fc_force_set_value(") + kFcDirections + ", {-1000, 0.5, 3, 0, -4, 1000})",
         {true, false, true, false, false, true}, {-1000, 0.5, 3, 0, -4, 1000}},
        {"set_zero", "fc_force_set_zero()", {true, true, true, true, true, true}, {}},
        {"set_zero_ignores_arguments", "fc_force_set_zero({false}, 5)", {true, true, true, true, true, true}, {}},
    };
    for (const FcValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto task = single<FcSetForceValueTask>(c.call);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->direction, c.direction);
        EXPECT_EQ(task->ref_ft, c.ref);
        EXPECT_EQ(task->block.load(), Task::NonBlock);
    }
}

// The three wait functions leave one task class and differ in its type: 0 for position, 1 for
// velocity and 2 for force. Only the middle values of velocity and force are held to limits.
// Positions of 1e5, a range of 1e9 and a negative range of -50 are accepted.
TEST_F(ForceScriptTest, WaitsLeaveTheirConditionWithItsKindBoundsAndVariable) {
    // A boolean project variable and one of a plug-in domain to be set on
    // time-out.
    auto flag = std::make_shared<Variable::Data>();
    flag->type = 0;
    // The variable has to exist before the program runs, because a wait that names an unknown one
    // is refused with number 6.
    ASSERT_EQ(fs_->getVariable()->addValue("fc_timed_out", flag), 0);
    auto plugged = std::make_shared<Variable::Data>();
    plugged->type = 0;
    // The program reaches this one as "fcweld.late": the part before the dot picks the plug-in's
    // domain and the rest is the variable within it.
    ASSERT_EQ(fs_->getPluginVariable()->getVariable("fcweld")->addValue("late", plugged), 0);

    struct FcWaitCase {
        const char* name;
        std::string call;
        std::uint32_t type;
        FcSix middle, range;
        bool absolute;
        double duration, timeout;
        const char* variable;
    };
    // The second case passes an empty name and the first passes none; both must leave the name
    // field empty and not be refused as an unknown variable. The names in the last two cases are
    // stored as the program wrote them, including the domain in "fcweld.late".
    const FcWaitCase cases[] = {
        {"pos_unbounded_no_variable", "fc_wait_pos({1e5, -2e5, 0, 0, 0, 7}, {1, 2, 3, 4, 5, 6}, true, 250, 1500.5)",
         0, {1e5, -2e5, 0, 0, 0, 7}, {1, 2, 3, 4, 5, 6}, true, 250, 1500.5, ""},
        {"pos_empty_variable", "fc_wait_pos({0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1e9}, false, 0, 0, '')", 0, {},
         {0, 0, 0, 0, 0, 1e9}, false, 0, 0, ""},
        {"vel_at_bounds_project_variable",
         "fc_wait_vel({5, -5, 0, 6.28, -6.28, 0}, {0, 0, 0, 0, 0, 0}, false, 10, 20, 'fc_timed_out')", 1,
         {5, -5, 0, 6.28, -6.28, 0}, {}, false, 10, 20, "fc_timed_out"},
        {"ft_at_bounds_plugin_variable",
         "fc_wait_ft({1000, -1000, 0, 0, 0, 1}, {-50, 0, 0, 0, 0, 0}, true, 5, 3000, 'fcweld.late')", 2,
         {1000, -1000, 0, 0, 0, 1}, {-50, 0, 0, 0, 0, 0}, true, 5, 3000, "fcweld.late"},
    };
    for (const FcWaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto task = single<FcWaitConditionTask>(c.call);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->type, c.type);
        EXPECT_EQ(task->middle, c.middle);
        EXPECT_EQ(task->range, c.range);
        EXPECT_EQ(task->absolute, c.absolute);
        EXPECT_EQ(task->duration, c.duration);
        EXPECT_EQ(task->timeout, c.timeout);
        EXPECT_STREQ(task->name.data(), c.variable);
        EXPECT_EQ(task->block.load(), Task::NonBlock);
        // The task hands the times on in seconds.
        EXPECT_DOUBLE_EQ(task->waitSetting().timeout, c.timeout / 1000.0);
        EXPECT_DOUBLE_EQ(task->waitSetting().duration, c.duration / 1000.0);
    }
    // An existing variable whose name leaves no room for the field's
    // terminating zero is refused, not cut to another name.
    const std::string longName(FcWaitConditionTask::kVariableNameSize, 'v');
    auto longFlag = std::make_shared<Variable::Data>();
    longFlag->type = 0;
    // Registering the long name makes sure the refusal comes from its length. An unknown variable
    // would give the same number and text, and the test would then prove nothing.
    ASSERT_EQ(fs_->getVariable()->addValue(longName, longFlag), 0);
    const FcOutcome tooLong = run("fc_wait_pos({0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, true, 1, 2, '" + longName + "')");
    EXPECT_EQ(tooLong.result, -1);
    EXPECT_EQ(tooLong.number, 6);
    EXPECT_NE(tooLong.text.find("Parameter mismatch"), std::string::npos) << tooLong.text;
    EXPECT_TRUE(tooLong.left.empty());
    // The variables live in the shared file system, which TearDown does not clear of them, so the
    // test removes its own.
    ASSERT_EQ(fs_->getVariable()->deleteValue(longName), 0);
    ASSERT_EQ(fs_->getVariable()->deleteValue("fc_timed_out"), 0);
    ASSERT_EQ(fs_->getPluginVariable()->getVariable("fcweld")->deleteValue("late"), 0);
}

// Truncation is distinguished from rounding by 0.9, which must become 0 and not 1.
TEST_F(ForceScriptTest, WaitLogicTruncatesItsThreeNumbers) {
    const auto task = single<FcWaitLogicTak>("fc_wait_logic(1, 0.9, 2.5)");
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->logic, (std::array<std::uint32_t, 3>{1, 0, 2}));
    EXPECT_EQ(task->block.load(), Task::NonBlock);
}

TEST_F(ForceScriptTest, ForceInputsAreTheSixRegistersOfTheirSensorAsFloats) {
    Recipe::SystemData& data = Recipe::s_system_data;
    // Fills the whole stretch around both groups, including the first register after them, with a
    // value that no call below writes. A write that starts too early or runs on too far then
    // changes a -7 and is noticed.
    for (int i = Recipe::kRobotCommand; i < Recipe::kRobotInfoIn + 1; ++i) data[i].store<float>(-7.0f);
    const FcOutcome out = run("set_force_end_in({0.1, -2, 3.5, 4, 5, 6}) set_force_base_in({1, 2, 3, 4, 5, 0.3})");
    ASSERT_EQ(out.result, 0) << out.text;
    // A program's numbers are doubles, and 0.1 or 0.3 has no exact binary form. The expected
    // values are therefore float literals, equal to what is left after narrowing.
    const std::array<float, 6> end{0.1f, -2.0f, 3.5f, 4.0f, 5.0f, 6.0f};
    const std::array<float, 6> base{1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 0.3f};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(data[Recipe::kForceEndIn + i].load<float>(), end[static_cast<std::size_t>(i)]) << i;
        EXPECT_EQ(data[Recipe::kForceBaseIn + i].load<float>(), base[static_cast<std::size_t>(i)]) << i;
    }
    // The neighbours stay as they were.
    EXPECT_EQ(data[Recipe::kForceEndIn - 1].load<float>(), -7.0f);
    EXPECT_EQ(data[Recipe::kRobotInfoIn].load<float>(), -7.0f);

    // The values stored before an element of another kind stay.
    const FcOutcome bad = run("set_force_end_in({9, 8, 'x', 6, 5, 4})");
    EXPECT_EQ(bad.result, 1);
    EXPECT_EQ(data[Recipe::kForceEndIn].load<float>(), 9.0f);
    EXPECT_EQ(data[Recipe::kForceEndIn + 1].load<float>(), 8.0f);
    EXPECT_EQ(data[Recipe::kForceEndIn + 2].load<float>(), 3.5f);
}

TEST_F(ForceScriptTest, WrenchAndModeComeFromTheSnapshot) {
    {
        // The snapshot is guarded by this mutex. The lock is released at the end of the block,
        // before the program starts, so that a reader which takes the same mutex on the program's
        // thread is not held up.
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        StatusSnapshot::s_data_block.endForceRaw = {1.5f, -2.25f, 3.0f, 0.125f, -0.5f, 8.0f};
        StatusSnapshot::s_data_block.forceControlActive = true;
    }
    FcOutcome out = run("local f = fc_get_ft() mark(#f) for i = 1, 6 do mark(f[i]) end mark(fc_mode_is_active())");
    ASSERT_EQ(out.result, 0) << out.text;
    // The first mark is the length of the returned table. The wrench values are exact in binary,
    // so their text is the same after going from float to double, and Lua writes the whole ones as
    // "3.0" and "8.0". The mode comes back as the number 1, not as a boolean.
    EXPECT_EQ(fcMarks(), (std::vector<std::string>{"6", "1.5", "-2.25", "3.0", "0.125", "-0.5", "8.0", "1"}));
    {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        // The snapshot is static, so clearing it serves twice: it sets up the inactive case below
        // and leaves nothing for later tests.
        StatusSnapshot::s_data_block.endForceRaw = {};
        StatusSnapshot::s_data_block.forceControlActive = false;
    }
    g_fcMarks.clear();
    out = run("mark(fc_mode_is_active())");
    EXPECT_EQ(fcMarks(), (std::vector<std::string>{"0"}));
}

// The program's DoNothing function is called while the call waits, so its marks show that the
// script stays alive in the meantime.
TEST_F(ForceScriptTest, StartAndStopWaitUntilNoMoveIsActive) {
    for (const char* call : {"fc_start()", "fc_stop()"}) {
        SCOPED_TRACE(call);
        g_fcMarks.clear();
        const std::shared_ptr<Task> move = holdMove();
        bool leftWhileMoving = false;
        const FcOutcome out = run(std::string("function DoNothing() mark('poll') end\n") + call + "\nmark('after')",
                                  "", [&] {
                                      // The move is released only after three polls, which proves
                                      // that the call was really waiting. The isEnded() test keeps
                                      // the move from being ended twice, since this callback runs
                                      // again until the program is done.
                                      if (move->isEnded() || fcMarkCount("poll") < 3) return;
                                      // Sampled just before the move ends: a mark "after" at this
                                      // moment would mean that the call returned while the robot
                                      // was still moving.
                                      leftWhileMoving = fcMarkCount("after") != 0;
                                      endMove(move);
                                  });
        ASSERT_EQ(out.result, 0) << out.text;
        EXPECT_TRUE(move->isEnded());
        EXPECT_FALSE(leftWhileMoving);
        EXPECT_EQ(out.left.size(), 1u);
        EXPECT_EQ(fcMarkCount("after"), 1u);
    }
}

TEST_F(ForceScriptTest, AMotionThatNeverEndsEndsTheWaitWithATimeOut) {
    // The limit is in nanoseconds, so this is 200 ms. Both calls have to run into it, and the
    // default would make the test slow.
    setFcMotionWaitLimit(200 * RTT::os::kNanosPerMilli);
    const std::shared_ptr<Task> move = holdMove();
    for (const char* call : {"fc_start()", "fc_stop()"}) {
        SCOPED_TRACE(call);
        const FcOutcome out = run(std::string("mark(1)\n") + call + "\nmark(2)");
        EXPECT_EQ(out.result, -1);
        EXPECT_NE(out.text.find("doString:2: Wait for motion end timeout"), std::string::npos) << out.text;
        EXPECT_TRUE(out.left.empty());
    }
    // The time-out ends the program but not the motion, so the same held move serves both calls
    // and is still active here.
    EXPECT_FALSE(move->isEnded());
    endMove(move);
}

// Several of these calls would be refused in a normal run, such as fc_config() without arguments
// or a table of one number. With a start line set that the program does not reach, they return at
// once without checking anything, and the two query functions return no value at all.
TEST_F(ForceScriptTest, WhileRunningToTheStartLineNothingIsBuiltOrRefused) {
    const FcOutcome out = run(
        "mark(select('#', fc_get_ft())) mark(select('#', fc_mode_is_active())) fc_start() fc_stop() fc_move()\n"
        "fc_config() set_force_end_in() set_force_base_in({1}) fc_guard_act() fc_guard_deact() fc_force_set_value()\n"
        "fc_force_set_zero() fc_wait_pos() fc_wait_vel({9}) fc_wait_ft() fc_wait_logic() mark(2)",
        "block-7");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_TRUE(out.left.empty());
    EXPECT_EQ(fcMarks(), (std::vector<std::string>{"0", "0", "2"}));
}

// Catches a function that exists but was not registered, which a program would meet as a call to
// nil.
TEST_F(ForceScriptTest, TheFunctionsAreInTheLibrary) {
    for (const char* name : {"fc_start", "fc_config", "fc_stop", "fc_move", "fc_get_ft", "fc_mode_is_active",
                             "set_force_base_in", "set_force_end_in", "fc_guard_act", "fc_guard_deact",
                             "fc_force_set_value", "fc_force_set_zero", "fc_wait_pos", "fc_wait_vel", "fc_wait_ft",
                             "fc_wait_logic"})
        EXPECT_NE(SysFunRegistry::find(name), nullptr) << name;
}


// ---- Modbus against a pymodbus server ----

const std::string kMbUnitsPeer = std::string(BRIX_SOURCE_DIR) + "/rc/src/control/channels/scriptlib/test/peers/modbus_units.py";

// Polls a condition every 20 ms until it holds or the limit has passed. The steady clock keeps a
// change of the system time from stretching or cutting the wait.
template <class Pred>
bool mbWaitUntil(Pred done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look after the deadline, because the condition may have come true during the final
    // sleep. It also means that a limit of zero still tests the condition once.
    return done();
}

// One server process serves the whole suite, as starting it takes time, while each test gets a new
// master manager. The server's tables therefore carry over from test to test, and the tests must
// use separate addresses.
class ModbusUnitsScriptTest : public ForceScriptTest {
protected:
    static void SetUpTestSuite() {
        addScriptLibrary();
        port_ = brix::test::unusedLoopbackPort();
        // Programs name a device by its address without a port, so the free port reaches the
        // master through this environment variable. The same number goes to the server on its
        // command line.
        setenv(MbMasterNode::kPortEnv, std::to_string(port_).c_str(), 1);
        // posix_spawn() takes an array of non-const char pointers closed by a null pointer, so the
        // texts are held in local strings that live until the call has returned.
        std::string python = BRIX_PYTHON3, script = kMbUnitsPeer, serve = "serve", port = std::to_string(port_);
        char* argv[] = {python.data(), script.data(), serve.data(), port.data(), nullptr};
        // The server's own log of every closed connection stays out of the
        // test's output.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&server_, python.c_str(), &quiet, nullptr, argv, environ) != 0) server_ = -1;
        posix_spawn_file_actions_destroy(&quiet);
        // A successful spawn only says that a process was created, not that it is listening yet.
        // Connecting until the port accepts covers the interpreter's start and also reveals a
        // script that died at once.
        serverUp_ = server_ > 0 && mbWaitUntil([] { return brix::test::accepts(port_); }, 20s);
    }
    static void TearDownTestSuite() {
        // The guard matters: kill() with -1, the value kept when no server was started, would
        // signal every process the user is allowed to signal. The waitpid() after it collects the
        // ended server so that no zombie remains.
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            int status = 0;
            ::waitpid(server_, &status, 0);
            server_ = -1;
        }
    }
    void SetUp() override {
        ForceScriptTest::SetUp();
        ASSERT_TRUE(serverUp_) << "the pymodbus server did not start";
        manager_ = std::make_shared<MbMasterNodesManage>();
        // The registry gets a bare pointer and this fixture keeps the manager alive, so the entry
        // must be removed before the manager is.
        ModbusMasterLinks::set(ModbusMasterLinks::kTcp, manager_.get());
    }
    void TearDown() override {
        // The order counts: first the script functions lose sight of the manager, then its
        // connections are stopped, and only after that is it released.
        ModbusMasterLinks::set(ModbusMasterLinks::kTcp, nullptr);
        EXPECT_TRUE(manager_->stopAll(std::chrono::milliseconds(10000)));
        manager_.reset();
        ForceScriptTest::TearDown();
    }
    // What the independent client reads from the server, as a JSON list.
    static std::string readServer(int unit, const char* kind, int address, int count) {
        // Each read starts a separate Python process with its own connection, so the answer does
        // not pass through the master under test.
        const std::string command = std::string(BRIX_PYTHON3) + " " + kMbUnitsPeer + " read " +
                                    std::to_string(port_) + " " + std::to_string(unit) + " " + kind + " " +
                                    std::to_string(address) + " " + std::to_string(count) + " 2>/dev/null";
        // Stays empty when the reader cannot be started or prints nothing. An empty text equals
        // none of the expected lists, so such a failure shows up as a failed comparison.
        std::string out;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
            ::pclose(p);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    // Repeats the read for up to 10 s, because a write may reach the server only after the program
    // has ended. Use it for a change that is expected; for values that must stay unchanged, a
    // single readServer() afterwards is enough.
    static bool serverShows(int unit, const char* kind, int address, int count, const std::string& expected) {
        return mbWaitUntil([&] { return readServer(unit, kind, address, count) == expected; }, 10s);
    }
    void clearMarks() {
        g_fcMarks.clear();
    }

    // Static because the server belongs to the suite and SetUpTestSuite() runs before any fixture
    // object exists.
    static int port_;
    static pid_t server_;
    static bool serverUp_;
    std::shared_ptr<MbMasterNodesManage> manager_;
};

int ModbusUnitsScriptTest::port_ = 0;
pid_t ModbusUnitsScriptTest::server_ = -1;
bool ModbusUnitsScriptTest::serverUp_ = false;

// The signals are added by the first program and used by the later ones: they belong to the
// manager, which outlives the single runs.
TEST_F(ModbusUnitsScriptTest, ProgramsReadAndWriteTheDeviceThroughTheMaster) {
    // Signals of unit 1: holding register 2, coil 4 (the server keeps its
    // tables across the cases: each case has addresses of its own).
    FcOutcome out = run(
        "modbus_add_signal('127.0.0.1', 1, 2, 3, 'mb_reg') modbus_add_signal('127.0.0.1', 1, 4, 1, 'mb_coil')\n"
        "mark(modbus_read('mb_nobody'))");
    ASSERT_EQ(out.result, 0) << out.text;
    // An unknown signal reads as 65536, one more than the largest 16-bit value, so it cannot be
    // confused with a register's content.
    EXPECT_EQ(fcMarks(), (std::vector<std::string>{"65536"}));
    // A read returns what the manager last polled, so the test waits for the first poll before it
    // lets a program read. Register 2 of unit 1 starts at 102 in the server's table.
    ASSERT_TRUE(mbWaitUntil(
        [&] {
            return manager_->modbus_get_signal_status("mb_reg") == 102 &&
                   manager_->modbus_get_signal_status("mb_coil") == 0;
        },
        10s))
        << "no first poll";

    clearMarks();
    // modbus_read and get_modbus are expected to give the same answer, as modbus_write and
    // set_modbus are both used for writing below.
    out = run("mark(modbus_read('mb_reg')) mark(get_modbus('mb_reg')) mark(modbus_read('mb_coil'))");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(fcMarks(), (std::vector<std::string>{"102", "102", "0"}));

    out = run("modbus_write('mb_reg', -5) modbus_write('mb_coil', 1)");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_TRUE(serverShows(1, "holding", 2, 1, "[65531]"));
    EXPECT_TRUE(serverShows(1, "coils", 4, 1, "[1]"));

    out = run("set_modbus('mb_reg', 70000)");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_TRUE(serverShows(1, "holding", 2, 1, "[4464]"));
    // The polling thread reads back what it wrote.
    EXPECT_TRUE(mbWaitUntil([&] { return manager_->modbus_get_signal_status("mb_reg") == 4464; }, 10s));
}

// The signal supplies the start address, here 10 or 12, and the call supplies the unit. Both
// signals were added for unit 1, yet the writes must arrive at unit 7.
TEST_F(ModbusUnitsScriptTest, MultipleWritesGoToTheUnitTheProgramNames) {
    FcOutcome out = run(
        "modbus_add_signal('127.0.0.1', 1, 10, 3, 'mb_regs') modbus_add_signal('127.0.0.1', 1, 12, 1, 'mb_coils')\n"
        "modbus_write_multiple_regs(7, 'mb_regs', 2, {11, -12, 13})");
    ASSERT_EQ(out.result, 0) << out.text;
    // The count of 2 wins over the three values given: 11 goes to address 10, -12 goes to address
    // 11 as 65536 - 12 = 65524, and address 12 keeps its initial 712 because 13 is not sent.
    EXPECT_TRUE(serverShows(7, "holding", 10, 3, "[11, 65524, 712]"));
    out = run("modbus_write_multiple_coils(7, 'mb_coils', 3, {1, 0, 1, 1})");
    ASSERT_EQ(out.result, 0) << out.text;
    // The read starts one coil before the signal's address and ends one after the written ones.
    // Coils 12 to 14 become 1, 0, 1, while 11 and 15 stay 0, so the fourth value was not written.
    EXPECT_TRUE(serverShows(7, "coils", 11, 5, "[0, 1, 0, 1, 0]"));
    // The signal's own unit is left as it was.
    EXPECT_EQ(readServer(1, "holding", 10, 3), "[110, 111, 112]");
    EXPECT_EQ(readServer(1, "coils", 11, 5), "[0, 0, 0, 0, 0]");

    // The same signal names its own unit again.
    out = run("modbus_write_multiple_regs(1, 'mb_regs', 2, {21, 22})");
    ASSERT_EQ(out.result, 0) << out.text;
    // Checks the other direction: the earlier call for unit 7 must not have changed where the
    // signal writes. Unit 1 takes 21 and 22 and keeps 112 behind them, and unit 7 still shows what
    // the first program left.
    EXPECT_TRUE(serverShows(1, "holding", 10, 3, "[21, 22, 112]"));
    EXPECT_EQ(readServer(7, "holding", 10, 3), "[11, 65524, 712]");
}

}  // namespace
}  // namespace rc::control
