// The conveyor tracking script functions in a real script host: the
// refusals of each call (text and number, or the interpreter's argument
// error), the tasks the accepted calls leave for the owner's line hook, and
// the queue functions acting on a queue conveyor controller that a test
// thread steps as the arm cycle would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "ScriptTestHost.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/motion/CoordinateQControl.h"
#include "control/task/BaseHandler.h"
#include "control/task/RobotService.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/TaskControlTask.h"
#include "control/task/frame/ConvTask.h"
#include "control/task/frame/QConvTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

// Written by mark while a script runs and read by the tests through marks(). It outlives a single
// run: two runs in one test add to the same record until someone clears it, and SetUp clears it
// for every test.
test::ScriptRecord<std::string> g_marks;

// Records its first argument by Lua type. Since lua_type tells a missing argument from nil,
// mark(f()) records "no value" when f returns nothing, while a result first stored in a local is
// recorded as "nil". The tests rely on that difference.
int mark(lua_State* L) {
    std::string text;
    switch (lua_type(L, 1)) {
        case LUA_TBOOLEAN: text = lua_toboolean(L, 1) != 0 ? "true" : "false"; break;
        // lua_tostring turns the stack slot itself into text. That is harmless here because the
        // slot is mark's own argument, not a key of a running table traversal.
        case LUA_TNUMBER: text = lua_tostring(L, 1); break;
        // Text arguments end here too and are recorded as the word "string", not as their content.
        default: text = luaL_typename(L, 1);
    }
    g_marks.add(text);
    return 0;
}

std::vector<std::string> marks() { return g_marks.all(); }

// The details of the "Conveyor task error" records (4, 0) raised since the
// last drain, oldest first; others (the host's own) are dropped.
std::vector<std::string> conveyorRecords() {
    // Draining empties the error list, so a record is reported by one call only. A test that wants
    // the records of its program alone drains once before the run.
    std::vector<std::string> out;
    // The code holds the main number in the upper 16 bits and the sub number in the lower, so (4,
    // 0) is 4 << 16 = 262144. The message has to match as well, compared by content and not by
    // pointer.
    for (const RCError& e : test::drainErrors())
        if (e.code == (4u << 16) && std::strcmp(e.message, "Conveyor task error") == 0) out.emplace_back(e.detail);
    return out;
}

// runScript fills the inherited part through the reference it gets, and the task list through the
// pointer that run() puts into the setup.
struct Outcome : test::ScriptOutcome {
    std::vector<std::shared_ptr<Task>> left;  // what the pending slot held at each return
};

// The scripts below spell this name and the next one out as 'conv_gripper' and 'conv_belt', so a
// change here has to be made in those program texts too.
constexpr const char* kTool = "conv_gripper";
constexpr const char* kWobj = "conv_belt";

// Each test works with two things shared beyond the fixture: the work cell held by the file system
// singleton, and the global pointer to the queue controller. SetUp puts both into a known state
// and TearDown takes the entries and the pointer back out.
class ConveyorScriptTest : public test::ScriptLibraryTest {
protected:
    void SetUp() override {
        g_marks.clear();
        const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
        // A missing file system gives a null cell, so both failures end at the same assertion
        // instead of in a null access.
        cell = fs ? fs->getWorkcell() : nullptr;
        ASSERT_NE(cell, nullptr);
        // addTcp takes the angles before the position, while a task's tcp_bias lists the position
        // first. Distinct values in every slot let a swapped order show up in the comparison.
        double rpy[3] = {0.1, 0.2, 0.3}, xyz[3] = {0.01, 0.02, 0.03}, centroid[3] = {0.004, 0.005, 0.006},
               inertia[6] = {};
        // Both names are removed before they are added, so entries left by an earlier run cannot
        // mix with the values set here. The results are ignored because normally there is nothing
        // to delete.
        cell->deleteCoordTcp(kTool);
        cell->deleteCoordUser(kWobj);
        ASSERT_EQ(cell->addTcp(kTool, rpy, xyz, 1.5, centroid, inertia), 0);
        double urpy[3] = {0.0, 0.0, 1.0}, uxyz[3] = {0.5, 0.6, 0.7};
        ASSERT_EQ(cell->addCoordUser(kWobj, urpy, uxyz), 0);
        queue = std::make_unique<CoordinateQControl>(nullptr, nullptr, 0.004);
        // The script functions find the controller through this raw pointer. Ownership stays with
        // the fixture's unique_ptr, so the pointer is valid only as long as the fixture is.
        GlobalValue::s_coord_q_control.store(queue.get());
    }
    void TearDown() override {
        // Cleared before the fixture's members are destroyed; otherwise the global would point at
        // a deleted controller once the test is over.
        GlobalValue::s_coord_q_control.store(nullptr);
        // GoogleTest calls TearDown even when an assertion in SetUp failed, so cell can still be
        // null here.
        if (cell) {
            cell->deleteCoordTcp(kTool);
            cell->deleteCoordUser(kWobj);
        }
        // Records raised by this test are thrown away so that the next one does not find them in
        // the list.
        test::drainErrors();
    }

    // Runs the program to its end; the owner keeps what the slot holds.
    // `during`, when given, runs on the test thread while the program runs,
    // with the host (to stop it).
    static Outcome run(const std::string& program,
                       const std::function<void(compiler::RobotCompiler&)>& during = nullptr) {
        // The setup holds a pointer to out.left, so out has to live until runScript has returned.
        Outcome out;
        test::ScriptRunSetup setup;
        setup.left = &out.left;
        setup.functions = {{"mark", mark}};
        // The lambda keeps `during` by reference, which holds because the parameter lives until
        // run() returns. The flag that the host offers as second argument is not needed by the
        // callers here.
        if (during) setup.alongside = [&](compiler::RobotCompiler& host, const std::atomic<bool>&) { during(host); };
        test::runScript(program, setup, out);
        return out;
    }

    // One arm-cycle frame of the queue controller.
    void frame(std::int32_t count) {
        // A push or clear from a script is only posted; it shows in objQueue after the next frame.
        // Tests therefore call frame() once to set the current count before the program, and again
        // before they look at the queues.
        queue->readEncoder(count);
        queue->conveyorObjExecute();
        queue->conveyorObjStatusListen();
    }

    std::shared_ptr<Workcell> cell;
    std::unique_ptr<CoordinateQControl> queue;
};

// A conveyor_track table of a line conveyor with a fixed speed; `extra`
// adds or overrides keys.
std::string trackTable(const std::string& extra = "") {
    // `extra` has to begin with a comma, as it is pasted before the closing brace. An override
    // works because the constructor then holds the key twice and the later entry replaces the
    // earlier: with ", conv_type = 2" the table is filled with 1 first and ends with 2.
    return "{conv_base = {1, 2, 3, 0.1, 0.2, 0.3}, conv_type = 1, conv_direction1 = {0.5, 0, 0, 0, 0, 0},"
           " using_encoder = false, conv_direction2 = {0.9, 0, 0, 0, 0, 0}, conv_speed = 0.25,"
           " encoder_revolution = 0.001, track_distance = 0.4, limit_distance = 0.8,"
           " digital_input_channel = 2, wait_delay_time = 0.05, wait_delay_distance = 0.02" +
           extra + "}";
}

// A q_conveyor_config table of conveyor `index`; `extra` adds or overrides keys.
std::string configTable(const std::string& index, const std::string& extra = "") {
    // The index is pasted in as Lua source, not as a number, so callers can pass expressions such
    // as "0/0" for a NaN or "2.9" for a fraction. Unlike trackTable, this table has the encoder
    // switched on from the start.
    return "{conv_index = " + index +
           ", conv_type = 1, conv_base = {0, 0, 0, 0, 0, 0}, using_encoder = true,"
           " conv_direction1 = {0.5, 0.1, 0.2, 0.1, 0.2, 0.3}, encoder_record1 = 10,"
           " conv_direction2 = {0.9, 0.1, 0.2, 0, 0, 0}, encoder_record2 = 20,"
           " conv_direction3 = {1.2, 0.1, 0.2, 0, 0, 0}, encoder_record3 = 30, conv_speed = 0.1,"
           " encoder_revolution = 0.01, encoder_bit_number = 32, digital_input_channel = 5, sync_keep = 0.02,"
           " sync_separation = 0.05, queue_track_distance = 0.3, start_window_width = 0.1, limit_distance = 0.4" +
           extra + "}";
}

std::string queueTrackTable(const std::string& index, const std::string& extra = "") {
    // As in the tables above, `extra` starts with its own comma and comes last, so it can replace
    // any key before it.
    return "{conv_index = " + index + ", conv_base = {1, 2, 3, 0.1, 0.2, 0.3}, track_time = 0.2, mode = 1" + extra +
           "}";
}

// ---- refusals ----

// The call on line 2, after mark(1).
using Refused = test::ProgramRefusal;

class ConveyorRefusal : public ConveyorScriptTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(ConveyorRefusal, EndsTheProgramAndLeavesNothing) {
    // The marks show where the program ended: "1" proves it got as far as the call, and the
    // missing "2" proves that nothing after the call ran. An empty task list proves the refusal
    // came before a task was handed over.
    const Refused& c = GetParam();
    const Outcome out = run("mark(1)\n" + c.call + "\nmark(2)");
    test::expectRunRefused(out, c);
    EXPECT_TRUE(out.left.empty());
    EXPECT_EQ(marks(), (std::vector<std::string>{"1"}));
}

// The 2 is the line of the call in the program built by EndsTheProgramAndLeavesNothing. Putting
// another line before the call there would change this text and the next.
constexpr const char* kMismatch = "doString:2: Parameter mismatch";
constexpr const char* kTooFew = "doString:2: Too few parameters";

// Rows with 1, 0 expect the interpreter's argument error; rows with -1, 1 expect the refusal of
// the call itself. Many rows need a second key to reach the check they are about: the counts are
// read only with using_encoder = true, the third pose only with conv_type = 2, the trigger output
// only with limit_distance_action = 3. The count -3e9 lies below the 32-bit minimum of
// -2147483648, and sync_keep = nil removes the key the base table has set. Row names become test
// names, so they must be unique and use letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Calls, ConveyorRefusal,
    ::testing::Values(
        Refused{"track_without_table", "conveyor_track()", 1, 0, "bad argument #1 to 'conveyor_track'"},
        Refused{"track_of_text", "conveyor_track('belt')", 1, 0, "bad argument #1 to 'conveyor_track'"},
        Refused{"base_of_five", "conveyor_track(" + trackTable(", conv_base = {1, 2, 3, 4, 5}") + ")", -1, 1,
                kMismatch},
        Refused{"base_of_seven", "conveyor_track(" + trackTable(", conv_base = {1, 2, 3, 4, 5, 6, 7}") + ")", -1,
                1, kMismatch},
        Refused{"base_missing", "conveyor_track(" + trackTable(", conv_base = false") + ")", 1, 0,
                "table expected for 'conv_base'"},
        Refused{"base_with_text", "conveyor_track(" + trackTable(", conv_base = {1, 2, 3, 4, 5, 'x'}") + ")", 1,
                0, "number expected for 'conv_base'"},
        Refused{"direction2_of_five",
                "conveyor_track(" + trackTable(", conv_direction2 = {1, 2, 3, 4, 5}") + ")", -1, 1, kMismatch},
        Refused{"circle_direction3_of_five",
                "conveyor_track(" + trackTable(", conv_type = 2, conv_direction3 = {1, 2, 3, 4, 5}") + ")", -1, 1,
                kMismatch},
        Refused{"unknown_tool", "conveyor_track(" + trackTable(", tcp = 'nosuch'") + ")", -1, 1,
                "Can not find tcp(nosuch)"},
        Refused{"unknown_wobj", "conveyor_track(" + trackTable(", user = 'nosuch'") + ")", -1, 1,
                "Can not find wobj(nosuch)"},
        Refused{"tool_not_text", "conveyor_track(" + trackTable(", tcp = 5") + ")", 1, 0,
                "string expected for 'tcp'"},
        // An output number with a fraction names no output.
        Refused{"trigger_io_with_fraction",
                "conveyor_track(" + trackTable(", limit_distance_action = 3, limit_distance_trig_io = 1.5") + ")",
                -1, 1, kMismatch},
        Refused{"trigger_io_too_large",
                "conveyor_track(" + trackTable(", limit_distance_action = 3, limit_distance_trig_io = 1e12") + ")",
                -1, 1, kMismatch},
        // A calibration count the tracker could not take as a 32-bit count.
        Refused{"encoder_record_nan",
                "conveyor_track(" + trackTable(", using_encoder = true, encoder_record1 = 0/0, encoder_record2 = 5") +
                    ")",
                -1, 1, kMismatch},
        Refused{"encoder_record_huge",
                "conveyor_track(" + trackTable(", using_encoder = true, encoder_record1 = 0, encoder_record2 = 1e308") +
                    ")",
                -1, 1, kMismatch},
        Refused{"encoder_record_past_the_counter",
                "conveyor_track(" + trackTable(", using_encoder = true, encoder_record1 = -3e9, encoder_record2 = 5") +
                    ")",
                -1, 1, kMismatch},
        // Numbers without meaning, refused with the tracker's reason.
        Refused{"track_type_zero", "conveyor_track(" + trackTable(", conv_type = 0") + ")", -1, 1,
                "Conveyor type is neither a line (1) nor a circle (2)"},
        Refused{"track_type_three", "conveyor_track(" + trackTable(", conv_type = 3") + ")", -1, 1,
                "Conveyor type is neither a line (1) nor a circle (2)"},
        Refused{"track_encoder_scale_zero",
                "conveyor_track(" +
                    trackTable(", using_encoder = true, encoder_record1 = 1, encoder_record2 = 2,"
                               " encoder_revolution = 0") +
                    ")",
                -1, 1, "Encoder travel per count is not above 0"},
        Refused{"track_encoder_scale_negative",
                "conveyor_track(" +
                    trackTable(", using_encoder = true, encoder_record1 = 1, encoder_record2 = 2,"
                               " encoder_revolution = -0.001") +
                    ")",
                -1, 1, "Encoder travel per count is not above 0"},
        Refused{"track_distance_below_zero", "conveyor_track(" + trackTable(", track_distance = -0.4") + ")", -1, 1,
                "Conveyor ramp, limit or delay distance is below 0"},
        Refused{"track_limit_below_zero", "conveyor_track(" + trackTable(", limit_distance = -0.001") + ")", -1, 1,
                "Conveyor ramp, limit or delay distance is below 0"},
        Refused{"track_delay_distance_below_zero",
                "conveyor_track(" + trackTable(", wait_delay_distance = -0.02") + ")", -1, 1,
                "Conveyor ramp, limit or delay distance is below 0"},
        Refused{"config_type_three", "q_conveyor_config(" + configTable("1", ", conv_type = 3") + ")", -1, 1,
                "conv_type is neither 1 (line) nor 2 (circle)"},
        Refused{"config_encoder_scale_zero", "q_conveyor_config(" + configTable("1", ", encoder_revolution = 0") + ")",
                -1, 1, "encoder_revolution is 0"},
        Refused{"config_window_below_zero",
                "q_conveyor_config(" + configTable("1", ", start_window_width = -0.1") + ")", -1, 1,
                "start_window_width is below 0"},
        Refused{"config_keep_below_zero", "q_conveyor_config(" + configTable("1", ", sync_keep = -0.02") + ")", -1,
                1, "sync_keep is below 0"},
        // Queue conveyor tasks: the index is checked before any task is built.
        Refused{"config_index_four", "q_conveyor_config(" + configTable("4") + ")", -1, 1, kMismatch},
        Refused{"config_index_negative", "q_conveyor_config(" + configTable("-1") + ")", -1, 1, kMismatch},
        Refused{"config_index_nan", "q_conveyor_config(" + configTable("0/0") + ")", -1, 1, kMismatch},
        Refused{"config_without_table", "q_conveyor_config(1)", 1, 0, "bad argument #1 to 'q_conveyor_config'"},
        Refused{"config_missing_number", "q_conveyor_config(" + configTable("1", ", sync_keep = nil") + ")", 1, 0,
                "number expected for 'sync_keep'"},
        Refused{"config_point_of_five",
                "q_conveyor_config(" + configTable("1", ", conv_direction3 = {1, 2, 3, 4, 5}") + ")", -1, 1,
                kMismatch},
        Refused{"track_queue_without_argument", "q_conveyor_track()", -1, 1, kTooFew},
        Refused{"track_queue_index_four", "q_conveyor_track(" + queueTrackTable("4") + ")", -1, 1, kMismatch},
        Refused{"track_queue_base_of_seven",
                "q_conveyor_track(" + queueTrackTable("0", ", conv_base = {1, 2, 3, 4, 5, 6, 7}") + ")", -1, 1,
                kMismatch},
        Refused{"track_queue_without_time", "q_conveyor_track(" + queueTrackTable("0", ", track_time = 'x'") + ")",
                1, 0, "number expected for 'track_time'"},
        Refused{"track_queue_trigger_io_fraction",
                "q_conveyor_track(" +
                    queueTrackTable("0", ", limit_distance_action = 3, limit_distance_trig_io = 1.5") + ")",
                -1, 1, kMismatch},
        Refused{"track_queue_unknown_wobj", "q_conveyor_track(" + queueTrackTable("0", ", user = 'nosuch'") + ")",
                -1, 1, "Can not find wobj(nosuch)"},
        Refused{"drop_with_one_argument", "q_conveyor_drop_obj(1)", -1, 1, kTooFew},
        Refused{"drop_index_four", "q_conveyor_drop_obj(4, 0)", -1, 1, kMismatch},
        Refused{"drop_index_negative", "q_conveyor_drop_obj(-1, 0)", -1, 1, kMismatch},
        Refused{"drop_object_text", "q_conveyor_drop_obj(0, 'a')", 1, 0, "bad argument #2 to 'q_conveyor_drop_obj'"},
        Refused{"push_with_one_argument", "q_conveyor_push_conv_obj(1)", -1, 1, kTooFew},
        Refused{"push_without_arguments", "q_conveyor_push_conv_obj()", -1, 1, kTooFew},
        Refused{"push_index_text", "q_conveyor_push_conv_obj('a', 1)", 1, 0,
                "bad argument #1 to 'q_conveyor_push_conv_obj'"},
        Refused{"push_count_text", "q_conveyor_push_conv_obj(1, 'a')", 1, 0,
                "bad argument #2 to 'q_conveyor_push_conv_obj'"},
        Refused{"check_index_text", "q_conveyor_check_pop_obj('a')", 1, 0,
                "bad argument #1 to 'q_conveyor_check_pop_obj'"},
        Refused{"clear_index_text", "q_conveyor_clear_conv_obj({})", 1, 0,
                "bad argument #1 to 'q_conveyor_clear_conv_obj'"}),
    [](const ::testing::TestParamInfo<Refused>& i) { return std::string(i.param.name); });

// ---- conveyor_track's task ----

struct TrackCase {
    // Becomes the name of the generated test, so it has to be unique and made of letters, digits
    // and underscores. The expected fields below default to what trackTable() yields without extra
    // keys; a case sets only those that its keys change.
    const char* name;
    std::string extra;  // keys added to the base table
    // Expected fields.
    std::uint32_t type = 1;
    bool encoder = false;
    // The base table's conv_speed. It is expected as 0 when an encoder is used or when the key
    // holds no number.
    double speed = 0.25;
    double records[3] = {0, 0, 0};
    // Only the first number of the third pose is compared; 0 stands for a pose that was not read.
    double direction3x = 0.0;
    std::uint8_t mode = 0;
    // One byte wide, so a channel number from the table is expected modulo 256.
    std::uint8_t input = 2;
    std::int32_t action = 0;
    // This and the next two fields keep their defaults unless the action is 3, since no other
    // action reads the trigger keys.
    std::int32_t io = 0;
    double ioValue = 0.0;
    const char* event = "";
};

TrackCase trackCase(const char* name, std::string extra) {
    TrackCase c;
    c.name = name;
    c.extra = std::move(extra);
    return c;
}

// GoogleTest calls this while it registers the tests, before any fixture exists, so a case can
// hold plain expectations but nothing taken from the work cell or the controller.
std::vector<TrackCase> trackCases() {
    std::vector<TrackCase> v;
    v.push_back(trackCase("line_fixed_speed", ""));
    {
        // A line conveyor reads neither the third pose nor the third count.
        TrackCase c = trackCase("line_ignores_third_point",
                                ", conv_direction3 = {7, 0, 0, 0, 0, 0}, encoder_record3 = 9, mode = 1.9");
        // The fraction is cut off, not rounded: 1.9 gives 1. The third pose's 7 and the third
        // count's 9 must not appear, so direction3x and records[2] stay at 0.
        c.mode = 1;
        v.push_back(c);
    }
    {
        TrackCase c = trackCase("no_speed_tracks_at_zero", ", conv_speed = 'fast'");
        // Text in place of the speed is not refused, unlike text inside conv_base; the task simply
        // carries 0.
        c.speed = 0.0;
        v.push_back(c);
    }
    {
        // With an encoder the speed is not read, the counts are.
        TrackCase c = trackCase("encoder_line", ", using_encoder = 1, encoder_record1 = 100, encoder_record2 = 900,"
                                                " encoder_record3 = 5");
        // using_encoder is judged by Lua truth, where everything but nil and false counts as true,
        // so the number 1 switches the encoder on.
        c.encoder = true;
        // The table still holds conv_speed = 0.25, so a 0 here shows that the key was left unread.
        // records[2] stays 0 for a similar reason: this is a line, and its encoder_record3 = 5 is
        // not taken.
        c.speed = 0.0;
        c.records[0] = 100;
        c.records[1] = 900;
        v.push_back(c);
    }
    {
        TrackCase c = trackCase("encoder_circle", ", conv_type = 2.7, using_encoder = 'yes', encoder_record1 = 1,"
                                                  " encoder_record2 = 2, encoder_record3 = 3,"
                                                  " conv_direction3 = {0.7, 0.1, 0, 0, 0, 0}");
        // 2.7 is cut to 2, a circle, and that makes the third pose and the third count count. The
        // text 'yes' is true in Lua like any other text.
        c.type = 2;
        c.encoder = true;
        c.speed = 0.0;
        c.records[0] = 1;
        c.records[1] = 2;
        c.records[2] = 3;
        c.direction3x = 0.7;
        v.push_back(c);
    }
    {
        TrackCase c = trackCase("input_minus_one_is_255", ", digital_input_channel = -1");
        // -1 modulo 256 is 255, so a negative channel is accepted and wraps into the byte.
        c.input = 255;
        v.push_back(c);
    }
    {
        // The low byte of the whole number: 2^53 + 254 is 254 modulo 256.
        TrackCase c = trackCase("input_keeps_the_low_byte_of_a_large_number", ", digital_input_channel = 2^53 + 254");
        // 2^53 is a multiple of 256 and adds nothing to the low byte. The sum is even, and even
        // numbers of this size are exact in a double, so no rounding disturbs the 254.
        c.input = 254;
        v.push_back(c);
    }
    {
        // 2^63 fits no 64-bit integer (the largest one rounds up to it as a
        // double): read as 0, like any number that does not fit.
        TrackCase c = trackCase("input_of_two_to_the_63_is_0", ", digital_input_channel = 2^63");
        c.input = 0;
        v.push_back(c);
    }
    {
        // Action 3 reads the trigger; a value of false is 0, any other 1.
        TrackCase c = trackCase("limit_trigger", ", limit_distance_action = 3, limit_distance_trig_io = 12,"
                                                 " limit_distance_trig_io_value = false,"
                                                 " limit_distance_trig_event = 'belt_end'");
        // The input value false is the one that gives ioValue 0 here; the following case shows
        // that the number 0 does not.
        c.action = 3;
        c.io = 12;
        c.ioValue = 0.0;
        c.event = "belt_end";
        v.push_back(c);
    }
    {
        TrackCase c = trackCase("limit_trigger_value_number", ", limit_distance_action = 3.2,"
                                                              " limit_distance_trig_io = 4, limit_distance_trig_io_value = 0");
        // 3.2 is cut to 3, so the trigger keys are read.
        c.action = 3;
        c.io = 4;
        // In Lua the number 0 is a true value, so the task carries 1 although the table says 0.
        c.ioValue = 1.0;
        v.push_back(c);
    }
    {
        // Another action leaves the trigger unread, even a bad one.
        TrackCase c = trackCase("limit_error_ignores_trigger", ", limit_distance_action = 2,"
                                                               " limit_distance_trig_io = 1.5,"
                                                               " limit_distance_trig_event = 'x'");
        // An output of 1.5 is refused when the action is 3, see trigger_io_with_fraction. With
        // action 2 the call succeeds, and io and event are expected at their defaults.
        c.action = 2;
        v.push_back(c);
    }
    return v;
}

class ConveyorTrackTask : public ConveyorScriptTest, public ::testing::WithParamInterface<TrackCase> {};

TEST_P(ConveyorTrackTask, LeavesTheConveyorTaskOfItsTable) {
    const TrackCase& c = GetParam();
    // The result goes through a local on purpose of the expected mark: a call that returns nothing
    // leaves nil in r, so "nil" is recorded here and not "no value".
    const Outcome out = run("local r = conveyor_track(" + trackTable(c.extra) + ")\nmark(r)");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(marks(), (std::vector<std::string>{"nil"}));  // no task id
    ASSERT_EQ(out.left.size(), 1u);
    // The cast yields null when the slot held a task of another class, so the assertion after it
    // guards all the field checks below.
    const auto task = std::dynamic_pointer_cast<ConvTask>(out.left[0]);
    ASSERT_NE(task, nullptr);
    // Main type 6 with subtype 9 is the pair that the filter of conveyor_stop names, checked in
    // StopsAimAtEveryTaskOfTheirConveyorType. The two places have to change together.
    EXPECT_EQ(task->getMainTaskType(), 6);
    EXPECT_EQ(task->getSubtaskType(), 9);
    EXPECT_EQ(task->block.load(), Task::SelfFollowed);
    // The doubles are compared exactly. That works because the script's literals and the ones here
    // parse to the same values and the call does no arithmetic on them.
    EXPECT_EQ(task->conv_base, (ConvTask::Pose{1, 2, 3, 0.1, 0.2, 0.3}));
    EXPECT_EQ(task->conv_type, c.type);
    EXPECT_EQ(task->conv_direction1, (ConvTask::Pose{0.5, 0, 0, 0, 0, 0}));
    EXPECT_EQ(task->conv_direction2, (ConvTask::Pose{0.9, 0, 0, 0, 0, 0}));
    EXPECT_EQ(task->conv_direction3[0], c.direction3x);
    EXPECT_EQ(task->using_encoder, c.encoder);
    EXPECT_EQ(task->conv_speed, c.speed);
    EXPECT_EQ(task->encoder_record1, c.records[0]);
    EXPECT_EQ(task->encoder_record2, c.records[1]);
    EXPECT_EQ(task->encoder_record3, c.records[2]);
    EXPECT_EQ(task->encoder_revolution, 0.001);
    EXPECT_EQ(task->track_distance, 0.4);
    EXPECT_EQ(task->limit_distance, 0.8);
    EXPECT_EQ(task->digital_input_channel, c.input);
    EXPECT_EQ(task->wait_delay_time, 0.05);
    EXPECT_EQ(task->wait_delay_distance, 0.02);
    EXPECT_EQ(task->mode, c.mode);
    EXPECT_EQ(task->limit_distance_action, c.action);
    EXPECT_EQ(task->limit_distance_trig_io, c.io);
    EXPECT_EQ(task->limit_distance_trig_io_value, c.ioValue);
    EXPECT_EQ(task->limit_distance_trig_event, c.event);
    // No case names a tool or work object, so both flags have to stay off.
    EXPECT_FALSE(task->use_tcp);
    EXPECT_FALSE(task->use_wobj);
}

INSTANTIATE_TEST_SUITE_P(Tables, ConveyorTrackTask, ::testing::ValuesIn(trackCases()),
                         [](const ::testing::TestParamInfo<TrackCase>& i) { return std::string(i.param.name); });

// A move the test holds active until it ends it.
class HeldMove : public TaskHelp<wireOf(TaskFamily::kMotion), 99> {
public:
    std::string getDescribe() override { return "held move"; }
    // The copy is a fresh task that shares no state with the original; ending the original does
    // not end it.
    std::shared_ptr<Task> copy() override { return std::make_shared<HeldMove>(); }
};

class MoveHolder : public test::TaskCatcher {
public:
    // The pair has to match the type numbers of HeldMove. With another pair the holder would not
    // receive the move, and the test would fail where it waits for it.
    MoveHolder() : TaskCatcher({{2, 99}}) {}
};

// conveyor_track and conveyor_stop start only once no move is active; a
// program stop during that wait ends the program there.
TEST_F(ConveyorScriptTest, TrackAndStopWaitForTheMovesToEnd) {
    auto holder = std::make_shared<MoveHolder>();
    std::shared_ptr<TaskDispatcher> dispatcher;
    // The dispatcher is created by serveTasks and returned through the first argument; from then
    // on a submitted HeldMove goes to the holder.
    ASSERT_TRUE(test::serveTasks(dispatcher, {holder}));
    struct Case {
        const char* name;
        std::string call;
        bool stopProgram;  // instead of ending the move
    };
    const Case cases[] = {
        {"track after the move", "conveyor_track(" + trackTable() + ")", false},
        {"stop after the move", "conveyor_stop()", false},
        {"program stopped while waiting", "conveyor_track(" + trackTable() + ")", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda below takes the first mark as the sign that the program has started. Marks
        // left from the previous case would end that wait too early.
        g_marks.clear();
        auto move = std::make_shared<HeldMove>();
        // The move is submitted before the program starts, and the loop below waits until it has
        // been taken. Otherwise the script could reach its call with no active move and pass
        // without waiting.
        RobotService::call(move, Task::Program, -1, -1);
        std::shared_ptr<Task> taken;
        // Polls once per millisecond, up to 10000 times, so a move that does not arrive fails the
        // next assertion after some ten seconds instead of hanging the test.
        for (int k = 0; k < 10000 && !holder->take(taken); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Compares pointers: the holder must have the very object that the lambda ends later, as
        // ending a copy would not release the waiting script.
        ASSERT_EQ(taken, move);
        const Outcome out = run("mark(1)\n" + c.call + "\nmark(2)", [&](compiler::RobotCompiler& host) {
            while (marks().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Several of the wait's polls pass with the move still active.
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            // The missing "2" shows that the call has not returned while the move is active.
            EXPECT_EQ(marks(), (std::vector<std::string>{"1"}));
            // One of the two has to happen in every case, since the script waits inside the call
            // and run() returns only after the program has ended.
            if (c.stopProgram) host.getRobotCompilerHelp()->requestStop();
            else move->setToEnd(Task::Finished);
        });
        if (c.stopProgram) {
            EXPECT_EQ(marks(), (std::vector<std::string>{"1"}));
            EXPECT_TRUE(out.left.empty());
            // Stopping the program does not end the move, so it is ended here; otherwise it would
            // still be active when the wait below looks for it.
            move->setToEnd(Task::Finished);
        } else {
            EXPECT_EQ(out.result, 0) << out.text;
            EXPECT_EQ(marks(), (std::vector<std::string>{"1", "2"}));
            EXPECT_EQ(out.left.size(), 1u);
        }
        // An ended move stays listed until the dispatcher has dropped it. Going on only after that
        // keeps it from holding up the next case; the wait is limited to 10000 polls.
        for (int k = 0; k < 10000 && dispatcher->findCertainTask(2, -1); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    test::stopServing(dispatcher);
}

TEST_F(ConveyorScriptTest, TrackTakesTheCellsToolAndWorkObject) {
    const Outcome out =
        run("conveyor_track(" + trackTable(", tcp = 'conv_gripper', user = 'conv_belt'") + ")\n"
            "conveyor_track(" + trackTable(", tcp = '', user = ''") + ")");
    ASSERT_EQ(out.result, 0) << out.text;
    // The tasks are listed in the order of the calls, so index 0 belongs to the table with names.
    ASSERT_EQ(out.left.size(), 2u);
    const auto named = std::dynamic_pointer_cast<ConvTask>(out.left[0]);
    ASSERT_NE(named, nullptr);
    EXPECT_TRUE(named->use_tcp);
    EXPECT_STREQ(named->tcp_name.data(), kTool);
    // Position, angles, mass and centre of mass, as the cell holds them.
    const std::array<double, 10> bias{0.01, 0.02, 0.03, 0.1, 0.2, 0.3, 1.5, 0.004, 0.005, 0.006};
    // The position 0.01, 0.02, 0.03 comes first, then the angles 0.1, 0.2, 0.3, then mass 1.5 and
    // the centre of mass. This is not the argument order of addTcp in SetUp. The inertia handed
    // over there has no place among these ten numbers.
    EXPECT_EQ(named->tcp_bias, bias);
    EXPECT_TRUE(named->use_wobj);
    EXPECT_STREQ(named->wobj_name.data(), kWobj);
    // Position before angles again, whereas SetUp gives addCoordUser the angles first.
    EXPECT_EQ(named->wobj_bias, (ConvTask::Pose{0.5, 0.6, 0.7, 0.0, 0.0, 1.0}));
    const auto none = std::dynamic_pointer_cast<ConvTask>(out.left[1]);
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->use_tcp);
    EXPECT_FALSE(none->use_wobj);
}

TEST_F(ConveyorScriptTest, StopsAimAtEveryTaskOfTheirConveyorType) {
    // Each call is passed straight to mark, so a function without results gives "no value";
    // through a local it would be "nil". No move is active here, so conveyor_stop does not have to
    // wait.
    const Outcome out = run("mark(conveyor_stop())\nmark(q_conveyor_stop())");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(marks(), (std::vector<std::string>{"no value", "no value"}));  // they return nothing
    ASSERT_EQ(out.left.size(), 2u);
    struct Want {
        int main;
    };
    // 6 is the main type of the task conveyor_track leaves, 24 that of the queue conveyor tasks,
    // in the order of the two calls.
    const Want want[] = {{6}, {24}};
    for (std::size_t k = 0; k < 2; ++k) {
        const auto stop = std::dynamic_pointer_cast<SomeOneStopTask>(out.left[k]);
        ASSERT_NE(stop, nullptr) << k;
        EXPECT_EQ(stop->getMainTaskType(), 3);
        EXPECT_EQ(stop->getSubtaskType(), 4);
        EXPECT_EQ(stop->block.load(), Task::SelfFollowed);
        ASSERT_EQ(stop->filters.size(), 1u);
        EXPECT_EQ(stop->filters[0].mainType, want[k].main);
        // Subtype 9 is the tracking task in both families. The filter of q_conveyor_stop therefore
        // does not name the configuration task (24, 10) or the drop task (24, 11).
        EXPECT_EQ(stop->filters[0].subType, 9);
        EXPECT_EQ(stop->filters[0].source, -1);
    }
}

TEST_F(ConveyorScriptTest, QueueConveyorTasksCarryTheirTables) {
    // The indices are given with fractions to show that they are cut toward zero: 2.9 gives
    // conveyor 2, 1.7 gives conveyor 1 and 5.9 gives object 5. Only the first result goes through
    // a local, which is why the first mark is "nil" and the other two are "no value".
    const Outcome out = run("local r = q_conveyor_config(" + configTable("2.9") + ")\nmark(r)\n" +
                            "mark(q_conveyor_track(" +
                            queueTrackTable("3", ", limit_distance_action = 3, limit_distance_trig_io = 9,"
                                                 " limit_distance_trig_io_value = true, tcp = 'conv_gripper'") +
                            "))\n"
                            "mark(q_conveyor_drop_obj(1.7, 5.9))");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(marks(), (std::vector<std::string>{"nil", "no value", "no value"}));
    ASSERT_EQ(out.left.size(), 3u);
    for (const auto& t : out.left) EXPECT_EQ(t->block.load(), Task::SelfFollowed);

    // The tasks follow the order of the calls: configuration, tracking, drop. Each cast also
    // checks that the right class was built.
    const auto config = std::dynamic_pointer_cast<QConvConfigTask>(out.left[0]);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->getMainTaskType(), 24);
    EXPECT_EQ(config->getSubtaskType(), 10);
    EXPECT_EQ(config->conv_index, 2);
    EXPECT_EQ(config->conv_type, 1);
    EXPECT_TRUE(config->using_encoder);
    EXPECT_TRUE(config->conv_active) << "not set by the table";
    EXPECT_EQ(config->conv_direction1, (QConvConfigTask::Pose{0.5, 0.1, 0.2, 0.1, 0.2, 0.3}));
    EXPECT_EQ(config->conv_direction3, (QConvConfigTask::Pose{1.2, 0.1, 0.2, 0, 0, 0}));
    EXPECT_EQ(config->encoder_record1, 10.0);
    EXPECT_EQ(config->encoder_record2, 20.0);
    EXPECT_EQ(config->encoder_record3, 30.0);
    EXPECT_EQ(config->conv_speed, 0.1);
    EXPECT_EQ(config->encoder_revolution, 0.01);
    EXPECT_EQ(config->encoder_bit_number, 32);
    EXPECT_EQ(config->digital_input_channel, 5);
    EXPECT_EQ(config->sync_keep, 0.02);
    EXPECT_EQ(config->sync_separation, 0.05);
    EXPECT_EQ(config->queue_track_distance, 0.3);
    EXPECT_EQ(config->start_window_width, 0.1);
    EXPECT_EQ(config->limit_distance, 0.4);
    // The table has no key for the centre, and the task is expected to leave the script function
    // with zeros in it.
    EXPECT_EQ(config->circle_center, (std::array<double, 3>{}));

    const auto track = std::dynamic_pointer_cast<QConvTask>(out.left[1]);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->getMainTaskType(), 24);
    // The same subtype as the task of conveyor_track; the main type 24 is what keeps the two apart
    // for the stop filters.
    EXPECT_EQ(track->getSubtaskType(), 9);
    EXPECT_EQ(track->conv_index, 3);
    EXPECT_EQ(track->conv_base, (QConvTask::Pose{1, 2, 3, 0.1, 0.2, 0.3}));
    EXPECT_EQ(track->track_time, 0.2);
    EXPECT_EQ(track->mode, 1);
    EXPECT_EQ(track->limit_distance_action, 3);
    EXPECT_EQ(track->limit_distance_trig_io, 9);
    // The table's true arrives as the number 1, by the same rule as for conveyor_track.
    EXPECT_EQ(track->limit_distance_trig_io_value, 1.0);
    EXPECT_TRUE(track->use_tcp);
    EXPECT_STREQ(track->tcp_name.data(), kTool);
    // The table names a tool but no work object, so the two flags are set independently.
    EXPECT_FALSE(track->use_wobj);

    const auto drop = std::dynamic_pointer_cast<QConvDropObjTask>(out.left[2]);
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(drop->getMainTaskType(), 24);
    EXPECT_EQ(drop->getSubtaskType(), 11);
    EXPECT_EQ(drop->conv_index, 1);
    EXPECT_EQ(drop->obj_index, 5);
}

// ---- the object queue ----

ConveyorQConfigParam encoderBelt(int index) {
    // The callers pass the same index here and to setCoordinateConfigParam, so convIndex agrees
    // with the slot that the configuration goes into.
    ConveyorQConfigParam p;
    p.convIndex = index;
    p.convActive = 1;
    p.usingEncoder = true;
    // With this scale an object's position is (current count - count at the push) * 0.5. At count
    // 20, a push recorded at 16 lies at 2.0 mm.
    p.encoderRevolution = 0.5;  // mm per count
    // The pop test puts one object at 20 mm, beyond this distance and the window even when added
    // up (15 mm), and one at 1 mm, short of both. Its outcome so does not hang on the exact
    // threshold.
    p.queueTrackDistance = 10.0;
    p.startWindowWidth = 5.0;
    return p;
}

TEST_F(ConveyorScriptTest, PushQueuesAtTheTravelSinceTheCountOnEncoderConveyorsOnly) {
    ASSERT_TRUE(queue->setCoordinateConfigParam(0, encoderBelt(0)));
    ConveyorQConfigParam fixed = encoderBelt(1);
    fixed.usingEncoder = false;
    ASSERT_TRUE(queue->setCoordinateConfigParam(1, fixed));
    // Makes 20 the current count before the program pushes. The second frame below uses 20 again,
    // so the belt has not moved and the positions follow from the pushed counts alone.
    frame(20);
    // Drops what the set-up may have raised, as the exact list of records is compared below.
    test::drainErrors();
    const Outcome out = run(
        "mark(q_conveyor_push_conv_obj(0, 16))\n"
        "mark(q_conveyor_push_conv_obj(0, 19.9))\n"  // truncated to 19
        "mark(q_conveyor_push_conv_obj(0, 4294967296 + 18))\n"  // one counter period on: 18
        "mark(q_conveyor_push_conv_obj(1, 1234))\n"  // posted; the step queues nothing without an encoder
        "mark(q_conveyor_push_conv_obj(4, 10))\n"
        "mark(q_conveyor_push_conv_obj(-1, 10))\n"
        "mark(q_conveyor_push_conv_obj(0, 20))");
    ASSERT_EQ(out.result, 0) << out.text;
    // True says that the push was posted, not that an object is in a queue: conveyor 1 answers
    // true as well, yet its queue is empty after the step.
    EXPECT_EQ(marks(), (std::vector<std::string>{"true", "true", "true", "true", "false", "false", "true"}));
    // Pushes go straight to the controller and leave no task for the owner.
    EXPECT_TRUE(out.left.empty());
    // The two lost pushes say why, and the program went on past them.
    EXPECT_EQ(conveyorRecords(), (std::vector<std::string>{"Conveyor index 4 is outside 0 to 3: the object is lost",
                                                           "Conveyor index -1 is outside 0 to 3: the object is lost"}));
    frame(20);
    // Four of the seven pushes were for conveyor 0. They stay in the order they were made, with
    // counts 16, 19, 18 and 20, and are not sorted by position.
    ASSERT_EQ(queue->objQueue(0).size(), 4u);
    // (20 - 16) * 0.5 = 2.0; the next ones are (20 - 19) * 0.5 = 0.5, (20 - 18) * 0.5 = 1.0 and
    // (20 - 20) * 0.5 = 0.
    EXPECT_DOUBLE_EQ(queue->objQueue(0).at(0).position, 2.0);
    EXPECT_DOUBLE_EQ(queue->objQueue(0).at(1).position, 0.5);
    EXPECT_DOUBLE_EQ(queue->objQueue(0).at(2).position, 1.0);
    EXPECT_DOUBLE_EQ(queue->objQueue(0).at(3).position, 0.0);
    EXPECT_TRUE(queue->objQueue(1).empty());
    EXPECT_TRUE(queue->objQueue(2).empty());
}

TEST_F(ConveyorScriptTest, PopFlagIsReadClearedAndClearedWithTheQueue) {
    ASSERT_TRUE(queue->setCoordinateConfigParam(2, encoderBelt(2)));
    ASSERT_TRUE(queue->setCoordinateConfigParam(0, encoderBelt(0)));
    // Sets the current count to 0, so that a push at -40 has travelled 40 * 0.5 = 20 mm.
    frame(0);
    ASSERT_TRUE(queue->enqueueObj(2, -40));  // 20 mm: past the window, popped at once
    // Conveyor 0 gets a popped object too, so that the program can tell whether clearing one
    // conveyor's flag touches the other's.
    ASSERT_TRUE(queue->enqueueObj(0, -40));
    // This step takes both objects in and pops them, which sets the flags of conveyors 2 and 0.
    frame(0);
    ASSERT_TRUE(queue->enqueueObj(2, -2));  // 1 mm: stays
    frame(0);
    // One object left means that the one at 20 mm is gone and the one at 1 mm has stayed; the
    // clear at the end of the program needs something to empty.
    ASSERT_EQ(queue->objQueue(2).size(), 1u);
    // Checking a flag does not reset it: conveyor 0 answers true twice. q_conveyor_pop_lua_obj
    // resets the flag of one conveyor, so 2 turns false while 0 stays true. Called without an
    // argument it means conveyor 0, and an index of 7 passes without an error.
    const Outcome out = run(
        "mark(q_conveyor_check_pop_obj(2))\n"
        "mark(q_conveyor_check_pop_obj())\n"  // conveyor 0
        "mark(q_conveyor_check_pop_obj(4))\n"
        "mark(q_conveyor_check_pop_obj(-1))\n"
        "mark(q_conveyor_pop_lua_obj(2))\n"
        "mark(q_conveyor_check_pop_obj(2))\n"
        "mark(q_conveyor_check_pop_obj(0))\n"
        "q_conveyor_pop_lua_obj()\n"
        "q_conveyor_pop_lua_obj(7)\n"
        "mark(q_conveyor_check_pop_obj(0))\n"
        "q_conveyor_clear_conv_obj(2)\n"
        "mark(q_conveyor_check_pop_obj(2))");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(marks(), (std::vector<std::string>{"true", "true", "false", "false", "no value", "false", "true", "false",
                                                 "false"}));
    // The clear was only posted by the program, so a step is needed before the queue is seen
    // empty.
    frame(0);
    EXPECT_TRUE(queue->objQueue(2).empty());
    EXPECT_FALSE(queue->checkPopObj(2));  // emptying pops nothing
}

TEST_F(ConveyorScriptTest, QueueFunctionsWithoutControllerDoNothing) {
    // Undoes what SetUp installed, to give the script functions the state of a host without a
    // queue controller.
    GlobalValue::s_coord_q_control.store(nullptr);
    test::drainErrors();
    const Outcome out = run(
        "mark(q_conveyor_push_conv_obj(0, 1))\nq_conveyor_clear_conv_obj(0)\nq_conveyor_pop_lua_obj(0)\n"
        "mark(q_conveyor_check_pop_obj(0))");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(marks(), (std::vector<std::string>{"false", "false"}));
    // Four calls, one record: the push is the only one that reports, because an object is lost.
    // The clear, the pop and the check pass quietly.
    EXPECT_EQ(conveyorRecords(),
              (std::vector<std::string>{"No queue conveyor takes objects: conveyor 0's object is lost"}));
}

// Pushes a program makes faster than the arm cycle takes them fill the
// controller's posts: each one past them returns false with its record
// (once per lost push), a clear then is refused with its record and empties
// nothing, the program goes on, and the next step queues every push posted
// (up to the queue's own 255).
TEST_F(ConveyorScriptTest, APushIntoFullPostsIsRefusedWithItsReason) {
    ASSERT_TRUE(queue->setCoordinateConfigParam(0, encoderBelt(0)));
    frame(0);
    constexpr std::size_t kPosts = CoordinateQControl::kObjectPosts;  // what the ring holds
    constexpr int kLost = 3;
    test::drainErrors();
    // The loop makes 1024 + 3 = 1027 pushes with no frame() in between, so nothing empties the
    // ring. Results are compared with true and false separately, so another kind of result would
    // be missing from both sums. The mark of 2 shows that the program ran on after the refused
    // clear.
    const Outcome out = run("local taken, refused = 0, 0\n"
                            "for k = 1, " + std::to_string(kPosts + kLost) + " do\n"
                            "  local r = q_conveyor_push_conv_obj(0, -1)\n"
                            "  if r == true then taken = taken + 1 elseif r == false then refused = refused + 1 end\n"
                            "end\n"
                            "q_conveyor_clear_conv_obj(0)\n"
                            "mark(taken)\nmark(refused)\nmark(2)");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(marks(), (std::vector<std::string>{std::to_string(kPosts), std::to_string(kLost), "2"}));
    const std::string full = "the conveyor object ring is full: the step has not yet taken its 1024 posts";
    // Ties the number written in the text above to the constant. If the ring's size changes, the
    // test stops here with a clear reason instead of a mismatch in long strings.
    ASSERT_EQ(kPosts, 1024u);
    // The parentheses matter: this constructor makes kLost equal strings, one for each refused
    // push.
    std::vector<std::string> expected(kLost, "Conveyor 0 takes no object now, " + full + ": the object is lost");
    // Comes last because the program clears after its pushes. The clear needs a place in the same
    // full ring, so it is refused like them.
    expected.push_back("Conveyor 0 takes no clear now, " + full + ": its queue is not emptied");
    EXPECT_EQ(conveyorRecords(), expected);
    frame(0);
    // Of the 1024 posted objects 255 fit, one fewer than the queue's capacity. Each lies at (0 -
    // (-1)) * 0.5 = 0.5 mm, too short a way to be popped, so the size shows the limit of the queue
    // alone.
    EXPECT_EQ(queue->objQueue(0).size(), CircleQueue<ConveyorObj>::kDefaultCapacity - 1);
    const Outcome again = run("mark(q_conveyor_push_conv_obj(0, -1))");
    EXPECT_EQ(again.result, 0) << again.text;
    // The marks of the first run are still in the record, so only the last one belongs to this
    // program.
    EXPECT_EQ(marks().back(), "true") << "the posts taken, a push is posted again";
}

// A program pushes while a second thread steps the controller as the arm
// cycle does: every push arrives once, in order, at its own travel.
TEST_F(ConveyorScriptTest, PushesFromAProgramReachTheRunningStepWhole) {
    ConveyorQConfigParam p = encoderBelt(3);
    // The farthest object gets to 200 * 0.5 = 100 mm. With the 10 mm of encoderBelt, objects could
    // be popped while the program is still pushing, and the final count would depend on timing.
    p.queueTrackDistance = 1.0e6;  // nothing leaves the queue
    ASSERT_TRUE(queue->setCoordinateConfigParam(3, p));
    frame(0);
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    // While it runs, this thread is the only one to step the controller; the test thread calls
    // frame() again only after the join. The script's pushes are thus the one thing that happens
    // at the same time as a step.
    std::thread cycle([&] {
        while (!stop) {
            // The count stays at 0, so an object's position depends on its pushed count alone and
            // not on the frame that took it in.
            frame(0);
            ++frames;
            std::this_thread::yield();
        }
    });
    // 200 pushes fit both the ring of 1024 posts and the queue's 255 places, so none can be
    // refused however slowly the other thread steps.
    const Outcome out = run("for k = 1, 200 do q_conveyor_push_conv_obj(3, -k) end");
    stop = true;
    // Joined before the next assertion: a failing ASSERT leaves the function, and destroying a
    // thread that is still joinable ends the whole process.
    cycle.join();
    ASSERT_EQ(out.result, 0) << out.text;
    // Takes in pushes posted after the thread's last step, which would otherwise still be waiting
    // in the ring.
    frame(0);
    const CircleQueue<ConveyorObj>& q = queue->objQueue(3);
    ASSERT_EQ(q.size(), 200u);
    for (std::size_t k = 0; k < q.size(); ++k) {
        // Entry 0 was pushed at -1 and lies at 0.5 mm, entry 199 at -200 and lies at 100 mm. A
        // lost, doubled or swapped push would shift the entries after it and break this row.
        EXPECT_DOUBLE_EQ(q.at(k).position, 0.5 * static_cast<double>(k + 1)) << k;
        // Checked along with the position, so that an object made up of parts from two different
        // pushes would be noticed.
        EXPECT_EQ(q.at(k).encoderCount, -static_cast<std::int32_t>(k + 1)) << k;
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
