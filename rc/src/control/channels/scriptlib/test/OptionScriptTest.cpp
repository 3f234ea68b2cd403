// The option switches, combined motion, hand guiding, synchronised-move,
// stop and replay script functions in a real script host: each call's
// refusals (the text and number the program ends with, or the interpreter's
// argument error), and the task each accepted call leaves for the owner's
// line hook (class, type, payload, block field). The owner here keeps what
// the slot holds instead of submitting it; stop_manual_move, which submits
// its task itself, meets a dispatcher whose handler the test drains.
// Replay files live in a temporary home's project.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <rapidjson/document.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScriptTestHost.h"
#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Path_Recorder.h"
#include "control/filesystem/System.h"
#include "control/filesystem/Workcell.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/BaseHandler.h"
#include "control/task/RobotService.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskControlTask.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/force/HandTeachTasks.h"
#include "control/task/motion/MoveTasks.h"
#include "control/task/motion/MoveTeachTask.h"
#include "control/task/option/CombineMotionTasks.h"
#include "control/task/option/MotionOptionTasks.h"
#include "control/task/param/MoveCorrectionTasks.h"
#include "control/task/param/TrajectoryTuningTasks.h"
#include "control/task/sync/SyncMoveTask.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {

using namespace std::chrono_literals;

// File-wide because a Lua C function gets only the interpreter state and can't reach the fixture.
// Programs add to it while the test thread reads it between polls, and SetUp empties it once per
// test, so a test that runs several programs has to clear it itself if it compares the whole list.
test::ScriptRecord<std::string> g_marks;

// mark(value): what a program reports.
int mark(lua_State* L) {
    // Reports its argument as text: mark(1) records "1", and mark(f()) records "none" when f
    // returns nothing. The tests use the latter to check that a script function has no return
    // value.
    g_marks.add(test::scriptMarkText(L));
    return 0;
}

// Gives the marks in the order the program made them, so a list of just "1" shows that the program
// ended before its mark(2).
std::vector<std::string> marks() { return g_marks.all(); }

// Counts the marks equal to `text`. The drive callbacks use it to tell how many polls have passed
// and whether a waiting call has returned.
std::size_t markCount(const std::string& text) { return g_marks.count(text); }

// The task-control types a function submits itself; ended as taken.
class DirectQueue : public test::TaskCatcher {
public:
    // The type pair has to be that of the task stop_manual_move submits. Tasks caught here are
    // taken and ended by takeDirect on the test's thread, not by a handler of their own.
    DirectQueue() : TaskCatcher({{3, 6}}) {}
};

// Holds move tasks active until the test ends them.
class MoveQueue : public test::TaskCatcher {
public:
    // run() does not take from this queue, so a move submitted to it stays active until a test
    // calls take() and setToEnd() itself. That gives the move correction test a move whose end it
    // can time.
    MoveQueue() : TaskCatcher({{2, 2}}) {}
};

// Adds to the host's result, number and text the tasks one run produced. A script function either
// leaves its task in the pending slot or submits it itself, so a test can check both lists to see
// which way was used.
struct Outcome : test::ScriptOutcome {
    std::vector<std::shared_ptr<Task>> left;    // what the pending slot held
    std::vector<std::shared_ptr<Task>> direct;  // what reached the dispatcher
};

// Both members may stay unset: an empty start line runs the program normally, and run() skips a
// drive that holds no function.
struct RunOptions {
    // The main context's start-line marker (a program running forward).
    std::string startLine;
    // Called from the test's thread between polls while the program runs;
    // gets the host to stop it.
    std::function<void(compiler::RobotCompiler&)> drive;
};

// The numbers are sums of powers of two (0.125, 0.0625, 1.5), so they survive JSON and conversion
// exactly and the tests can compare with EXPECT_EQ. A tool's pose is later expected as xyz then
// rpy: "gun" becomes {0.125, 0, 0.25, 0.5, 0, 1.5}. The names "nosuch" and "w2" used by the
// refusals must stay absent here.
constexpr const char* kCell = R"({"frame_list":[{"name":"world","refframe":"","rpy":[0,0,0],"xyz":[0,0,0]}],
    "device_config":{"tcp":"","user":""},
    "tcp_list":[{"name":"gun","rpy":[0.5,0,1.5],"xyz":[0.125,0,0.25],"mass":1.5,"centroid":[0,0,0.0625],
                 "inertiatensor":[0,0,0,0,0,0]}],
    "user_list":[{"name":"table","rpy":[0,0,0.25],"xyz":[0.5,-0.5,0]}],"drawable_list":[]})";

// Gives each test a temporary home with project "P", the cell of kCell and a dispatcher with two
// catching queues. The settings it changes live in process-wide objects, so whatever SetUp
// replaces, TearDown has to put back, or later tests in the same binary would run with this
// fixture's cell, project or joint count.
class OptionScriptTest : public test::ScriptLibraryTest {
protected:

    void SetUp() override {
        g_marks.clear();
        // Both tool buttons start released, so a hand_teach wait depends only on the presses a
        // test makes.
        GlobalValue::s_data_robot.toolButtons = {0, 0};
        saved_joints_ = GlobalValue::s_joint_count.load();
        // Six joints is what the recordings in these tests are written for: a sample of five
        // values counts as short, and of a seven-value sample the first six are used.
        GlobalValue::s_joint_count = 6;
        fs_ = FileSystem::getInstance();
        // The home path and the system settings are saved before either is changed. Saving them
        // after setParentPath or useProject would make TearDown restore the temporary values.
        saved_home_ = fs_->getParentPath();
        fs_->getSystemSetting()->toDom(saved_system_);
        fs_->setParentPath(home_.path());
        useProject("P");
        // Writing a placeholder makes the replay folder exist from the start. The refusal test
        // needs it for its link and its sub-folder, and a missing recording is then refused
        // because of the file, not because of an absent folder.
        ASSERT_TRUE(brix::test::writeText(replayFile(".keep"), ""));
        rapidjson::Document cell;
        cell.Parse(kCell);
        ASSERT_FALSE(cell.HasParseError());
        fs_->getWorkcell()->fromDom(cell);

        queue_ = std::make_shared<DirectQueue>();
        moves_ = std::make_shared<MoveQueue>();
        // serveTasks fills in dispatcher_, which nothing else assigns. One dispatcher serves both
        // queues: the first for tasks that script functions submit, the second for moves that a
        // test submits.
        ASSERT_TRUE(test::serveTasks(dispatcher_, {queue_, moves_}));
    }
    // GoogleTest calls this even after a fatal failure in SetUp. The dispatcher is stopped first,
    // so that it no longer serves tasks while the globals behind them are put back. The parent
    // path is restored here, before home_ is destroyed together with the fixture.
    void TearDown() override {
        test::stopServing(dispatcher_);
        GlobalValue::s_data_robot.toolButtons = {0, 0};
        GlobalValue::s_joint_count = saved_joints_;
        // The workcell is not saved in SetUp. It is emptied instead, so a later test can't find
        // "gun" or "table" by accident.
        rapidjson::Document none;
        none.Parse(R"({"frame_list":[],"device_config":{"tcp":"","user":""},"tcp_list":[],"user_list":[],"drawable_list":[]})");
        fs_->getWorkcell()->fromDom(none);
        fs_->getSystemSetting()->fromDom(saved_system_);
        fs_->setParentPath(saved_home_);
        test::drainErrors();
    }

    // The system settings as they are, with `project` as the current project.
    void useProject(const char* project) {
        // Reads the whole settings, changes the one member and loads them back, because fromDom is
        // given a complete document. A document holding only "project" would say nothing of the
        // other settings.
        rapidjson::Document doc;
        fs_->getSystemSetting()->toDom(doc);
        if (doc.HasMember("project"))
            doc["project"].SetString(project, doc.GetAllocator());
        else
            doc.AddMember("project", rapidjson::Value(project, doc.GetAllocator()), doc.GetAllocator());
        fs_->getSystemSetting()->fromDom(doc);
        // A fatal assertion leaves only this helper. The test is marked as failed, but the caller
        // goes on with its next statement.
        ASSERT_EQ(fs_->getSystemSetting()->getProject(), project);
    }
    // Builds the path where replay() looks a name up: the replay folder of the current project.
    // The name is used without adding an extension and may hold sub-folders, as "weld/seam1" does.
    std::string replayFile(const std::string& name) const { return home_.file("project/P/replay/" + name); }
    void writeReplay(const std::string& name, const std::string& text) const {
        ASSERT_TRUE(brix::test::writeText(replayFile(name), text)) << name;
    }

    // Runs one program to its end and returns everything it produced. The setup's callbacks and
    // `left` refer to the local `out`, which is fine because they are used only while runScript is
    // working, before `out` is returned.
    Outcome run(const std::string& program, const RunOptions& options = RunOptions()) {
        Outcome out;
        test::ScriptRunSetup setup;
        setup.startLine = options.startLine;
        setup.left = &out.left;
        setup.functions = {{"mark", mark}};
        // On each poll the drive callback goes first, then at most one submitted task is taken and
        // ended. Tasks are thus ended while the program is still running, and the value returned
        // tells pollScript whether there was one.
        setup.alongside = [&](compiler::RobotCompiler& host, const std::atomic<bool>& done) {
            test::pollScript(host, done, 20s, true, [&] {
                if (options.drive) options.drive(host);
                return takeDirect(out);
            });
        };
        // Picks up tasks that arrived between the last poll and the program's end. The loop body
        // is empty because takeDirect does the work in the condition and returns false once the
        // queue is empty.
        setup.ended = [&](compiler::RobotCompiler&) {
            while (takeDirect(out)) {
            }
        };
        test::runScript(program, setup, out);
        return out;
    }

    // Ends a task the handler was given and keeps it.
    bool takeDirect(Outcome& out) {
        std::shared_ptr<Task> t;
        if (!queue_->take(t)) return false;
        // The task is kept before it is ended, so a test can still inspect its class, block and
        // source after the run. `t` is set only when take() returned true.
        out.direct.push_back(t);
        t->setToEnd(Task::Finished);
        return true;
    }

    // The one task a program of one call left.
    template <class T>
    std::shared_ptr<T> single(const std::string& program) {
        // Uses EXPECT and a null return instead of ASSERT, since GoogleTest's fatal assertions
        // need a function returning void. Callers therefore have to check the pointer before they
        // use it.
        const Outcome out = run(program);
        EXPECT_EQ(out.result, 0) << program << ": " << out.text;
        EXPECT_EQ(out.left.size(), 1u) << program;
        // Keeps front() below from being called on an empty list when the program was refused or
        // left nothing.
        if (out.left.size() != 1) return nullptr;
        auto task = std::dynamic_pointer_cast<T>(out.left.front());
        EXPECT_NE(task, nullptr) << program << " left " << out.left.front()->getDescribe();
        // Each task obtained through single() is also checked to be SelfFollowed, so the callers
        // don't repeat it. Calls that leave a NonBlock task, such as teach_mode or
        // enable_move_correction, can't go through here and use run() directly.
        if (task) { EXPECT_EQ(task->block.load(), Task::SelfFollowed) << program; }
        return task;
    }

    brix::test::TempDir home_{"brix-options"};
    std::shared_ptr<FileSystem> fs_;
    std::string saved_home_;
    rapidjson::Document saved_system_;
    int saved_joints_ = 6;
    std::shared_ptr<TaskDispatcher> dispatcher_;
    std::shared_ptr<DirectQueue> queue_;
    std::shared_ptr<MoveQueue> moves_;
};

// ---- refusals ----

// The call on line 2, after mark(1).
using Refused = test::ProgramRefusal;

class OptionScriptRefusal : public OptionScriptTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(OptionScriptRefusal, EndsTheProgramWithTheCallsErrorAndLeavesNothing) {
    // Each case runs in a fresh fixture, so the whole set of files is written again for every
    // refusal, even for calls that read no file.
    const Refused& c = GetParam();
    // Files the replay refusals name.
    writeReplay("trailing", R"({"replay":[[0,0,0,0,0,0]]} x)");
    writeReplay("empty", "");
    writeReplay("not_array", R"({"replay":5})");
    // Five values where the joint count set in SetUp asks for six.
    writeReplay("short", R"({"replay":[[0,0,0,0,0]]})");
    writeReplay("text_value", R"({"replay":[[0,0,0,"a",0,0]]})");
    writeReplay("mode_fraction", R"({"replay":[],"mode":1.5})");
    // The files holding replay_cart are replayed with a third argument of 1, so that the Cartesian
    // reader, which uses the tool and work object, is the one that meets the bad field.
    writeReplay("interval_text", R"({"replay_cart":[],"interval":"5"})");
    writeReplay("tool_number", R"({"replay_cart":[],"tool":5})");
    // Everything here is valid except the tool's name, so the reader gets as far as the cell
    // lookup and the refusal names the frame instead of reporting a parse error. The next file
    // does the same for the work object, with a tool that does exist.
    writeReplay("bad_tool", R"({"replay_cart":[[0,0,0,0,0,0]],"tool":"nosuch","wobj":"table"})");
    writeReplay("bad_wobj", R"({"replay_cart":[[0,0,0,0,0,0]],"tool":"gun","wobj":"w2"})");
    writeReplay("short_pose", R"({"replay_cart":[[0,0,0,0,0]]})");
    // Whole recordings under names no track can have.
    writeReplay("esc\x1b[2Jgood", R"({"replay":[[0,0,0,0,0,0]]})");
    writeReplay("sub/line\ngood", R"({"replay_cart":[[0,0,0,0,0,0]]})");
    // A valid recording one folder above the replay folder, exactly where '../outside' leads.
    // Since its content is good, a refusal can only come from where it lies. The link below works
    // the same way: its target is a good file outside the project.
    ASSERT_TRUE(brix::test::writeText(home_.file("project/P/outside"), R"({"replay":[]})"));
    ASSERT_TRUE(brix::test::writeText(home_.file("elsewhere.json"), R"({"replay":[]})"));
    ASSERT_EQ(::symlink(home_.file("elsewhere.json").c_str(), replayFile("link").c_str()), 0);
    // A directory under a plain name: it exists, yet it can't be read as a recording, and the call
    // has to report the same open failure as for a missing file.
    ASSERT_EQ(::mkdir(replayFile("folder").c_str(), 0755), 0);

    const Outcome out = run(std::string("mark(1)\n") + c.call + "\nmark(2)");
    test::expectRunRefused(out, c);
    EXPECT_TRUE(out.left.empty());
    EXPECT_TRUE(out.direct.empty());
    EXPECT_EQ(marks(), (std::vector<std::string>{"1"}));
}

// The refusals the script functions raise themselves. They come with result -1 and a number, which
// is usually the position of the offending argument: set_blend_ahead(50, 4) gives 2 because the
// count is at fault.
constexpr const char* kMismatch = "doString:2: Parameter mismatch";
// Used when arguments are missing altogether. The number is then 1, however many were given:
// combine_motion_config with seven arguments still reports 1.
constexpr const char* kTooFew = "doString:2: Too few parameters";
// The same text covers a missing file, a name that leads out of the replay folder, a link that
// does so and a directory. The number is 0, as no argument position is reported.
constexpr const char* kOpenFailed = "doString:2: open file failed";
// Covers text that isn't valid JSON as well as valid JSON with a field of the wrong type or
// length. An empty file counts as a parse error, not as a recording without samples.
constexpr const char* kParseError = "doString:2: replay file parse error";

// Seven numbers before combine_motion_config's dwell argument.
#define WEAVE7 "combine_motion_config(0, 0, 1, 2, 3, 4, 5, "
// These are macros and not constants because the rows join them to the text around them by literal
// concatenation, which works on string literals only. The trigger's fields are kind, I/O number,
// value, time, distance and event.
#define TRIGGER "{1, 5, true, 0, 0, 'e'}"
// One flag short of the six directions, for the length refusal. F6 is the accepted form, used
// where a later argument is to be at fault.
#define F5 "{true, false, true, false, true}"
#define F6 "{true, false, true, false, true, false}"
// Holds both ends of the accepted speed range, 5 and -5. Rows that use it and are refused for a
// later argument show that the bounds themselves pass, while 6 and -5.01 do not.
#define V6 "{0.5, -0.5, 0, 5, -5, 0}"

// A row reads: name, call, result, number, text. Result 1 with number 0 is the interpreter's
// argument error for a wrong Lua type, while -1 is the function's own refusal. Numbers given as
// text are refused too: '50' fails although Lua's luaL_checknumber would convert it. In the file
// name rows the doubled backslash leaves the escape to Lua, where \27 is decimal and names the
// same character as \x1b in C++.
INSTANTIATE_TEST_SUITE_P(
    Calls, OptionScriptRefusal,
    ::testing::Values(
        Refused{"factor_without_argument", "set_posture_velo_factor()", -1, 1, kTooFew},
        Refused{"factor_of_text", "set_posture_velo_factor('a')", 1, 0, "bad argument #1 to 'set_posture_velo_factor'"},
        Refused{"teach_mode_2", "teach_mode(2)", -1, 1, kMismatch},
        Refused{"teach_mode_negative", "teach_mode(-1)", -1, 1, kMismatch},
        Refused{"teach_mode_1_with_more", "teach_mode(1, 0)", -1, 1, kMismatch},
        Refused{"teach_mode_of_text", "teach_mode('a')", 1, 0, "bad argument #1 to 'teach_mode'"},
        Refused{"blend_without_argument", "set_blend_ahead()", -1, 1, kTooFew},
        Refused{"blend_past_100", "set_blend_ahead(100.5)", -1, 1, kMismatch},
        Refused{"blend_negative", "set_blend_ahead(-0.1)", -1, 1, kMismatch},
        Refused{"blend_nan", "set_blend_ahead(0/0)", -1, 1, kMismatch},
        Refused{"blend_count_4", "set_blend_ahead(50, 4)", -1, 2, kMismatch},
        Refused{"blend_count_below_1", "set_blend_ahead(50, 0.9)", -1, 2, kMismatch},
        Refused{"blend_count_text", "set_blend_ahead(50, 'x')", 1, 0, "bad argument #2 to 'set_blend_ahead'"},
        Refused{"blend_percent_text", "set_blend_ahead('50')", 1, 0, "bad argument #1 to 'set_blend_ahead'"},
        // combine_motion_config
        Refused{"weave_seven_arguments", "combine_motion_config(0, 0, 1, 2, 3, 4, 5)", -1, 1, kTooFew},
        Refused{"weave_uplift_text", "combine_motion_config(0, 0, 1, 2, 3, 4, 'x', {})", 1, 0,
                "bad argument #7 to 'combine_motion_config'"},
        Refused{"weave_elevation_nan", "combine_motion_config(2, 0, 1, 0.001, 0/0, 0, 0, {500, 200})", -1, 5, kMismatch},
        Refused{"weave_azimuth_infinite", "combine_motion_config(2, 0, 1, 0.001, 0, -math.huge, 0, {500, 200})", -1, 6,
                kMismatch},
        Refused{"weave_uplift_infinite", "combine_motion_config(1, 0, 1, 0.001, 0, 0, math.huge, nil)", -1, 7, kMismatch},
        Refused{"weave_dwell_nil_for_type_0", WEAVE7 "nil)", 1, 0, "bad argument #8 to 'combine_motion_config'"},
        Refused{"weave_three_triggers", WEAVE7 "{}, {" TRIGGER ", " TRIGGER ", " TRIGGER "})", 1, 0,
                "bad argument #9 to 'combine_motion_config' (table expected at element 4"},
        Refused{"weave_trigger_io_fraction", WEAVE7 "{}, {{1, 1.5, true, 0, 0}, " TRIGGER ", " TRIGGER ", " TRIGGER "})",
                -1, 9, kMismatch},
        Refused{"weave_trigger_io_infinite", WEAVE7 "{}, false, {" TRIGGER ", " TRIGGER ", {1, math.huge, 0, 0, 0}, " TRIGGER "})",
                -1, 10, kMismatch},
        Refused{"weave_tenth_of_two", WEAVE7 "{}, false, {1, 2})", -1, 10, kMismatch},
        Refused{"weave_tenth_of_five", WEAVE7 "{}, false, {1, 2, 3, 4, 5})", -1, 10, kMismatch},
        Refused{"weave_eleventh_of_four", WEAVE7 "{}, false, {1, 2, 3}, {1, 2, 3, 4})", -1, 11, kMismatch},
        Refused{"weave_twelfth_of_two", WEAVE7 "{}, false, {1, 2, 3}, {1, 2, 3}, {1, 2})", -1, 12, kMismatch},
        Refused{"weave_eleven_points", WEAVE7 "{}, false, {{{1},{2},{3},{4},{5},{6},{7},{8},{9},{10},{11}}, 1, 2})",
                -1, 10, kMismatch},
        Refused{"weave_point_of_four", WEAVE7 "{}, false, {{{1, 2, 3, 4}}, 1, 2})", -1, 10, kMismatch},
        Refused{"weave_eleven_points_at_11", WEAVE7 "{}, false, {1, 2, 3}, {{{1},{2},{3},{4},{5},{6},{7},{8},{9},{10},{11}}, 1, 2})",
                -1, 11, kMismatch},
        Refused{"weave_point_value_text", WEAVE7 "{}, false, {{{1, 'a'}}, 1, 2})", 1, 0,
                "bad argument #10 to 'combine_motion_config' (number expected at element 2"},
        // move correction
        Refused{"correction_two_arguments", "set_move_correction_param({}, {})", -1, 1, kTooFew},
        Refused{"correction_five_directions", "set_move_correction_param(" F5 ", " V6 ", '', '', 0)", -1, 1, kMismatch},
        Refused{"correction_direction_number", "set_move_correction_param({true, true, true, true, true, 1}, " V6 ", '', '', 0)",
                1, 0, "bad argument #1 to 'set_move_correction_param' (boolean expected at element 6"},
        Refused{"correction_speed_first_6", "set_move_correction_param(" F6 ", {6, 0, 0, 0, 0, 0}, '', '', 0)", -1, 2, kMismatch},
        Refused{"correction_speed_below_minus_5", "set_move_correction_param(" F6 ", {0, 0, 0, 0, 0, -5.01}, '', '', 0)", -1, 2,
                kMismatch},
        Refused{"correction_speed_nan", "set_move_correction_param(" F6 ", {0, 0, 0/0, 0, 0, 0}, '', '', 0)", -1, 2, kMismatch},
        Refused{"correction_seven_speeds", "set_move_correction_param(" F6 ", {0, 0, 0, 0, 0, 0, 0}, '', '', 0)", -1, 2,
                kMismatch},
        Refused{"correction_unknown_tool", "set_move_correction_param(" F6 ", " V6 ", 'nosuch', '', 0)", -1, 3,
                "doString:2: Can not find tcp(nosuch)"},
        Refused{"correction_unknown_wobj", "set_move_correction_param(" F6 ", " V6 ", 'gun', 'w2', 0)", -1, 4,
                "doString:2: Can not find wobj(w2)"},
        // With three arguments the tool is not read and the type is missing.
        Refused{"correction_three_arguments", "set_move_correction_param(" F6 ", " V6 ", 'nosuch')", 1, 0,
                "bad argument #5 to 'set_move_correction_param'"},
        Refused{"correction_type_text", "set_move_correction_param(" F6 ", " V6 ", '', '', 'x')", 1, 0,
                "bad argument #5 to 'set_move_correction_param'"},
        Refused{"correction_anti_past_1000", "set_move_correction_param(" F6 ", " V6 ", '', '', 0, {0, 0, 0, 0, 0, 1000.5})",
                -1, 6, kMismatch},
        Refused{"correction_five_anti", "set_move_correction_param(" F6 ", " V6 ", '', '', 0, {0, 0, 0, 0, 0})", -1, 6,
                kMismatch},
        Refused{"command_without_argument", "set_move_correction_command()", -1, 1, kTooFew},
        Refused{"command_of_five", "set_move_correction_command({1, 2, 3, 4, 5})", -1, 1, kMismatch},
        Refused{"command_of_seven", "set_move_correction_command({1, 2, 3, 4, 5, 6, 7})", -1, 1, kMismatch},
        Refused{"command_of_text", "set_move_correction_command({1, 2, 3, 4, 5, 'x'})", 1, 0,
                "bad argument #1 to 'set_move_correction_command' (number expected at element 6"},
        // sync moves
        Refused{"sync_start_three_arguments", "sync_move_start(0, '', '')", -1, 1, kTooFew},
        Refused{"sync_start_unknown_tool", "sync_move_start(0, 'nosuch', '', 1)", -1, 2, "doString:2: Can not find tcp(nosuch)"},
        Refused{"sync_start_unknown_wobj", "sync_move_start(0, 'gun', 'w2', 1)", -1, 3, "doString:2: Can not find wobj(w2)"},
        Refused{"sync_start_mode_text", "sync_move_start('a', '', '', 1)", 1, 0, "bad argument #1 to 'sync_move_start'"},
        Refused{"sync_start_value_text", "sync_move_start(0, '', '', 'x')", 1, 0, "bad argument #4 to 'sync_move_start'"},
        Refused{"sync_end_without_argument", "sync_move_end()", -1, 1, kTooFew},
        Refused{"sync_end_of_text", "sync_move_end('a')", 1, 0, "bad argument #1 to 'sync_move_end'"},
        // replay
        Refused{"replay_without_speed", "replay('r')", -1, 1, kTooFew},
        Refused{"replay_name_number", "replay(1, 50)", 1, 0, "bad argument #1 to 'replay'"},
        Refused{"replay_speed_text", "replay('r', 'x')", 1, 0, "bad argument #2 to 'replay'"},
        Refused{"replay_mode_text", "replay('r', 50, 'x')", 1, 0, "bad argument #3 to 'replay'"},
        Refused{"replay_missing_file", "replay('missing', 50)", -1, 0, kOpenFailed},
        Refused{"replay_parent_folder", "replay('../outside', 50)", -1, 0, kOpenFailed},
        Refused{"replay_absolute", "replay('" "/etc/hostname" "', 50)", -1, 0, kOpenFailed},
        Refused{"replay_empty_name", "replay('', 50)", -1, 0, kOpenFailed},
        Refused{"replay_folder_itself", "replay('.', 50)", -1, 0, kOpenFailed},
        Refused{"replay_link_outside", "replay('link', 50)", -1, 0, kOpenFailed},
        Refused{"replay_a_folder", "replay('folder', 50)", -1, 0, kOpenFailed},
        Refused{"replay_name_with_an_escape", "replay('esc\\27[2Jgood', 50)", -1, 1,
                "doString:2: Parameter mismatch: The file name holds a control character"},
        Refused{"replay_name_with_a_line_end_in_a_sub_folder", "replay('sub/line\\ngood', 50, 1)", -1, 1,
                "doString:2: Parameter mismatch: The file name holds a control character"},
        Refused{"replay_trailing_text", "replay('trailing', 50)", -1, 0, kParseError},
        Refused{"replay_empty_file", "replay('empty', 50)", -1, 0, kParseError},
        Refused{"replay_samples_not_array", "replay('not_array', 50)", -1, 0, kParseError},
        Refused{"replay_short_sample", "replay('short', 50)", -1, 0, kParseError},
        Refused{"replay_text_value", "replay('text_value', 50)", -1, 0, kParseError},
        Refused{"replay_mode_fraction", "replay('mode_fraction', 50)", -1, 0, kParseError},
        Refused{"replay_interval_text", "replay('interval_text', 50, 1)", -1, 0, kParseError},
        Refused{"replay_tool_number", "replay('tool_number', 50, 1)", -1, 0, kParseError},
        Refused{"replay_short_pose", "replay('short_pose', 50, 1)", -1, 0, kParseError},
        // The number of a missing frame is the call's argument count.
        Refused{"replay_unknown_tool", "replay('bad_tool', 50, 1)", -1, 3, "doString:2: Can not find tool(nosuch)"},
        Refused{"replay_unknown_wobj", "replay('bad_wobj', 50, 1)", -1, 3, "doString:2: Can not find wobj(w2)"}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

#undef WEAVE7
#undef TRIGGER
#undef F5
#undef F6
#undef V6

// ---- option switches ----

TEST_F(OptionScriptTest, EachSwitchLeavesItsBlockingTaskAndIgnoresArguments) {
    // `main` and `sub` are the task's type numbers. Several switches share one class and one type
    // for on and off, and only for these does `active` say which of the two is expected.
    struct Case {
        const char* call;
        int main;
        int sub;
        int active;  // -1: the task has no switch of its own
    };
    // The order matters: the tasks are compared by position, and the last check of the test picks
    // entry 13, disable_posture_control(), by its index. The stray arguments in some calls are
    // there to show that they are ignored.
    const Case cases[] = {
        {"enable_speed_optimization()", 11, 17, -1},
        {"disable_speed_optimization()", 11, 18, -1},
        {"enable_acc_optimization()", 11, 22, -1},
        {"disable_acc_optimization()", 11, 23, -1},
        {"enable_vibration_control()", 11, 21, 1},
        {"disable_vibration_control(true)", 11, 21, 0},
        {"enable_qnear_conf()", 11, 70, -1},
        {"disable_qnear_conf()", 11, 71, -1},
        {"enable_singularity_control(false)", 11, 33, 1},
        {"disable_singularity_control()", 11, 33, 0},
        {"enable_blendtime_lookahead()", 11, 89, 1},
        {"disable_blendtime_lookahead()", 11, 89, 0},
        {"enable_posture_control('x', 1)", 11, 37, -1},
        {"disable_posture_control()", 11, 38, -1},
        {"enable_combined_motion()", 11, 35, -1},
        {"disable_combined_motion({})", 11, 34, -1},
    };
    // All calls run in one program, each inside a mark on its own line, so the tasks in out.left
    // line up with the table and every call also reports what it returned.
    std::string program;
    for (const Case& c : cases) program += std::string("mark(") + c.call + ")\n";
    const Outcome out = run(program);
    ASSERT_EQ(out.result, 0) << out.text;
    // Fatal, because the loop below indexes out.left by the table's positions.
    ASSERT_EQ(out.left.size(), std::size(cases));
    // Each returns nothing.
    EXPECT_EQ(marks(), std::vector<std::string>(std::size(cases), "none"));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Task& t = *out.left[i];
        EXPECT_EQ(t.getMainTaskType(), c.main) << c.call;
        EXPECT_EQ(t.getSubtaskType(), c.sub) << c.call;
        EXPECT_EQ(t.block.load(), Task::SelfFollowed) << c.call;
        // A task in the pending slot hasn't been submitted yet, so it has no source. Compare
        // stop_manual_move, which submits its own task and leaves it marked as Program.
        EXPECT_EQ(t.source.load(), Task::NoSource) << c.call;
        if (c.active < 0) continue;
        bool active = false;
        // The three classes with an `active` flag are tried in turn. A switch expected to have a
        // flag but of another class ends in the failure branch, so it can't pass with the default
        // false.
        if (auto* v = dynamic_cast<VibrationControlTask*>(&t)) {
            active = v->active;
            EXPECT_EQ(v->vibration_mode, 0);
        } else if (auto* s = dynamic_cast<SinglarityControlTask*>(&t)) {
            active = s->active;
        } else if (auto* b = dynamic_cast<BlendTimeLookAheadSwitchTask*>(&t)) {
            active = b->active;
        } else {
            ADD_FAILURE() << c.call << " left " << t.getDescribe();
        }
        EXPECT_EQ(active, c.active == 1) << c.call;
    }
    // The speed switches, for one, are their own classes.
    EXPECT_NE(dynamic_cast<EnableSpeedOptimizationTask*>(out.left[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<DisableMovePoseControlTask*>(out.left[13].get()), nullptr);
}

TEST_F(OptionScriptTest, BlendAheadAndPostureFactorCarryTheirValues) {
    struct Blend {
        const char* call;
        double percent;
        int aheadNum;
    };
    // The percentage may be 0 to 100 with both ends included. The count is cut to a whole number:
    // 2.9 gives 2, while 0.9 is among the refusals and 4 is too many. A call without a count gets
    // 1.
    const Blend blends[] = {
        {"set_blend_ahead(0)", 0.0, 1},
        {"set_blend_ahead(100)", 100.0, 1},
        {"set_blend_ahead(50, 3)", 50.0, 3},
        {"set_blend_ahead(50, 2.9)", 50.0, 2},
        {"set_blend_ahead(50, 1)", 50.0, 1},
        // The count is read only from a call of exactly two arguments.
        {"set_blend_ahead(50, 4, 0)", 50.0, 1},
        {"set_blend_ahead(12.5, 'x', 0)", 12.5, 1},
    };
    for (const Blend& c : blends) {
        const auto task = single<SetBlendAheadTask>(c.call);
        if (!task) continue;
        EXPECT_EQ(task->blend_ahead, c.percent) << c.call;
        EXPECT_EQ(task->ahead_num, c.aheadNum) << c.call;
    }
    // Not range-tested here: the task refuses it when it runs.
    for (double factor : {200.0, 0.5, -1.0}) {
        // std::to_string writes six decimals, so 0.5 becomes "0.500000". The three factors are
        // read back exactly, which the equality check relies on.
        const auto task = single<SetPostureVeloFactorTask>("set_posture_velo_factor(" + std::to_string(factor) + ")");
        if (task) { EXPECT_EQ(task->factor, factor); }
    }
}

// ---- combined motion ----

TEST_F(OptionScriptTest, CombineMotionConfigFillsTheWeaveRecordFromEachForm) {
    // Type and plane are cut toward zero: 2.7 becomes 2, and -1.5 becomes -1, where rounding down
    // would give -2. The dwell times are given in milliseconds and stored in seconds, so {500,
    // 200} becomes 0.5 and 0.2.
    const auto base = single<SetCombineMotionParametersTask>("combine_motion_config(2.7, -1.5, 1.25, 2, 3, 4, 5, {500, 200})");
    ASSERT_NE(base, nullptr);
    const v::tpl::WeldInputParams& p = base->params;
    EXPECT_EQ(p.weaveType, 2);
    EXPECT_EQ(p.motionPlane, -1);
    EXPECT_EQ(p.frequency, 1.25);
    EXPECT_EQ(p.amplitude, 2.0);
    EXPECT_EQ(p.elevation, 3.0);
    EXPECT_EQ(p.azimuth, 4.0);
    EXPECT_EQ(p.upliftHeight, 5.0);
    EXPECT_EQ(p.dwell[0], 0.5);
    EXPECT_EQ(p.dwell[1], 0.2);
    EXPECT_FALSE(p.pathDwell);
    EXPECT_EQ(p.trackPointCount, 0);
    // With no triggers in the call the record keeps type 0, unlike the kinds 1 to 3 used further
    // down.
    EXPECT_EQ(base->op.left_op.type, 0);
    EXPECT_TRUE(base->whole);
    EXPECT_EQ(base->getMainTaskType(), 11);
    EXPECT_EQ(base->getSubtaskType(), 36);

    struct Dwell {
        const char* call;
        double first, second;
    };
    // A dwell is taken only from a table of exactly two values, and only when the type isn't 1.
    // Shorter and longer tables are accepted but leave 0. For example, {250, 1000} with type 3
    // gives 0.25 and 1.0, while {500} with type 0 gives 0 and 0. A nil passes for type 1 but is
    // refused for type 0.
    const Dwell dwells[] = {
        {"combine_motion_config(1, 0, 1, 2, 3, 4, 5, nil)", 0.0, 0.0},  // type 1 reads no dwell
        {"combine_motion_config(1, 0, 1, 2, 3, 4, 5, {500, 200})", 0.0, 0.0},
        {"combine_motion_config(0, 0, 1, 2, 3, 4, 5, {500})", 0.0, 0.0},
        {"combine_motion_config(0, 0, 1, 2, 3, 4, 5, {1, 2, 3})", 0.0, 0.0},
        {"combine_motion_config(3, 0, 1, 2, 3, 4, 5, {250, 1000})", 0.25, 1.0},
    };
    for (const Dwell& c : dwells) {
        const auto t = single<SetCombineMotionParametersTask>(c.call);
        if (!t) continue;
        EXPECT_EQ(t->params.dwell[0], c.first) << c.call;
        EXPECT_EQ(t->params.dwell[1], c.second) << c.call;
    }

    // Argument 9 has two forms, a flag for dwelling on the path or a table of four triggers. This
    // is the flag.
    const auto dwelling = single<SetCombineMotionParametersTask>("combine_motion_config(0, 0, 1, 2, 3, 4, 5, {}, true)");
    ASSERT_NE(dwelling, nullptr);
    EXPECT_TRUE(dwelling->params.pathDwell);

    // Triggers: kind, I/O, value (a flag for I/O up to 200), time, distance, event.
    const auto triggered = single<SetCombineMotionParametersTask>(
        "combine_motion_config(0, 0, 1, 2, 3, 4, 5, {}, {{1, 5, true, 0.5, 0.25, 'l'}, {2, 301, 2.5, 0, 0},"
        " {3, 7, false, 0, 0}, {1, 400, 9, 1, 2, 'rm'}})");
    ASSERT_NE(triggered, nullptr);
    // The four triggers fill the record in the order left, right, middle from left to right,
    // middle from right to left. The value depends on the I/O number: I/O 5 takes true and stores
    // 1.0, I/O 7 takes false and stores 0.0, and I/O 301 keeps the number 2.5. The event may be
    // left out, as in the second and third.
    const WeaveOp& op = triggered->op;
    EXPECT_EQ(op.left_op.type, 1);
    EXPECT_EQ(op.left_op.io, 5u);
    EXPECT_EQ(op.left_op.value, 1.0);
    EXPECT_EQ(op.left_op.time, 0.5);
    EXPECT_EQ(op.left_op.dist, 0.25);
    EXPECT_EQ(op.left_op.event, "l");
    EXPECT_EQ(op.right_op.io, 301u);
    EXPECT_EQ(op.right_op.value, 2.5);
    EXPECT_EQ(op.left_to_right_middle_op.type, 3);
    EXPECT_EQ(op.left_to_right_middle_op.value, 0.0);
    EXPECT_EQ(op.right_to_left_middle_op.io, 400u);
    EXPECT_EQ(op.right_to_left_middle_op.value, 9.0);
    EXPECT_EQ(op.right_to_left_middle_op.event, "rm");
    // Argument 9 was spent on the triggers, so the path dwell stays off.
    EXPECT_FALSE(triggered->params.pathDwell);

    // Argument 10: a custom weave of two points, then the indexes.
    const auto custom = single<SetCombineMotionParametersTask>(
        "combine_motion_config(6, 0, 1, 2, 3, 4, 5, {}, true, {{{0.1, 0.2, 0.3}, {0.4, 0.5}}, 1.9, 2})");
    ASSERT_NE(custom, nullptr);
    // The table holds the points, then the left and the right index. The second point has just two
    // values and its third is filled with 0. The index 1.9 is cut to 1.
    const v::tpl::WeldInputParams& c = custom->params;
    EXPECT_EQ(c.trackPointCount, 2);
    EXPECT_EQ(c.trackPoints[0][0], 0.1);
    EXPECT_EQ(c.trackPoints[0][2], 0.3);
    EXPECT_EQ(c.trackPoints[1][1], 0.5);
    EXPECT_EQ(c.trackPoints[1][2], 0.0);
    EXPECT_EQ(c.leftDwellIndex, 1);
    EXPECT_EQ(c.rightDwellIndex, 2);
    EXPECT_TRUE(c.pathDwell);

    // Ten points of three values fill the record exactly.
    std::string ten = "{";
    // Builds points {0, 1, 2} to {9, 1, 2}. Ten is the most the record takes, and eleven is among
    // the refusals. Looking at point 9 below checks that the last row was stored too.
    for (int i = 0; i < 10; ++i) ten += "{" + std::to_string(i) + ", 1, 2},";
    ten += "}";
    const auto full = single<SetCombineMotionParametersTask>("combine_motion_config(6, 0, 1, 2, 3, 4, 5, {}, false, {" +
                                                             ten + ", 0, 9})");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->params.trackPointCount, 10);
    EXPECT_EQ(full->params.trackPoints[9][0], 9.0);
    EXPECT_EQ(full->params.trackPoints[9][2], 2.0);
    EXPECT_EQ(full->params.rightDwellIndex, 9);

    // Argument 10 as three numbers, argument 11 as a custom weave and 12 as
    // the direction again (the last one read holds).
    const auto chained = single<SetCombineMotionParametersTask>(
        "combine_motion_config(6, 6, 1, 2, 3, 4, 5, {}, false, {1, 0, 0}, {{{0, 0.5, 0}}, 0, 0}, {0, 0, 1})");
    ASSERT_NE(chained, nullptr);
    // Arguments 10 and 12 both give a direction. {1, 0, 0} is read first and {0, 0, 1} replaces
    // it, so the first component ends as 0 and the third as 1. The points of argument 11 in
    // between are kept.
    EXPECT_EQ(chained->params.customVector[0], 0.0);
    EXPECT_EQ(chained->params.customVector[2], 1.0);
    EXPECT_EQ(chained->params.trackPointCount, 1);
    EXPECT_EQ(chained->params.trackPoints[0][1], 0.5);

    // Argument 10 as the four triggers (argument 9 a flag).
    const auto late = single<SetCombineMotionParametersTask>(
        "combine_motion_config(0, 0, 1, 2, 3, 4, 5, {}, true, {{1, 6, true, 0, 0}, {1, 7, true, 0, 0},"
        " {1, 8, true, 0, 0}, {1, 9, true, 0, 0}}, {0.5, 0.5, 0})");
    ASSERT_NE(late, nullptr);
    // The triggers can also come as argument 10 when argument 9 is the flag. The direction then
    // moves on to argument 11, and both are kept along with the path dwell.
    EXPECT_EQ(late->op.left_op.io, 6u);
    EXPECT_EQ(late->op.right_to_left_middle_op.io, 9u);
    EXPECT_EQ(late->params.customVector[0], 0.5);
    EXPECT_TRUE(late->params.pathDwell);
}

// A custom weave's track is held to the arm's tool speed and acceleration
// like every other stroke, and the refusal names the argument that gave
// the points: 200 mm out and back across at 2.5 Hz is 2 pi x 2.5 Hz x 0.2 m
// = 3.1 m/s, past the tool's 2.5 m/s. The same track 2 mm wide is taken,
// whatever the record's own amplitude, which a track does not draw.
TEST_F(OptionScriptTest, ACustomWeaveTheArmCannotFollowIsRefusedUnderItsTracksArgument) {
    RobotModel model;
    model.tcpSpeedLimit = 2.5;
    // High enough for the speed limit alone to refuse the wide track: a sine of 0.2 m at 2.5 Hz
    // peaks at (2 pi x 2.5)^2 x 0.2 = 49.3 m/s2, just under 50.
    model.tcpAccLimit = 50.0;
    RobotModel* const saved = GlobalValue::s_robot_model.load();
    // Points the global at a local object, so the old pointer has to be back before the test
    // returns. The loop below uses no fatal assertion of its own, so a failing case doesn't skip
    // the line that restores it.
    GlobalValue::s_robot_model = &model;
    const std::string wide = "{{{0, 0.2, 0}, {0, -0.4, 0}, {0, 0.2, 0}}, 0, 1}";
    const std::string narrow = "{{{0, 0.002, 0}, {0, -0.004, 0}, {0, 0.002, 0}}, 0, 1}";
    // The track's position in the call decides the number: the same wide track is refused under 10
    // or 11, also when a direction follows it. The last row gives an amplitude of 1, which as a
    // sine would reach 15.7 m/s, and is still taken because the track is what counts.
    const struct {
        std::string call;
        int refusedAt;  // 0: taken
    } cases[] = {
        {"combine_motion_config(6, 0, 2.5, 0, 0, 0, 0, {}, false, " + wide + ")", 10},
        {"combine_motion_config(6, 6, 2.5, 0, 0, 0, 0, {}, false, {1, 0, 0}, " + wide + ")", 11},
        {"combine_motion_config(6, 0, 2.5, 0, 0, 0, 0, {}, false, " + wide + ", {0, 0, 1})", 10},
        {"combine_motion_config(6, 0, 2.5, 0, 0, 0, 0, {}, false, " + narrow + ")", 0},
        {"combine_motion_config(6, 0, 2.5, 1, 0, 0, 0, {}, false, " + narrow + ")", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        if (c.refusedAt == 0) {
            const auto t = single<SetCombineMotionParametersTask>(c.call);
            if (t) { EXPECT_EQ(t->params.trackPointCount, 3); }
            continue;
        }
        const Outcome out = run("mark(1)\n" + c.call + "\nmark(2)");
        test::expectRunRefused(out, -1, c.refusedAt, "doString:2: Parameter mismatch");
        EXPECT_TRUE(out.left.empty());
        EXPECT_EQ(marks(), (std::vector<std::string>{"1"}));
        // Several programs run within one test, and SetUp cleared the marks only once. Without
        // this the next refused case would find {"1", "1"}.
        g_marks.clear();
    }
    GlobalValue::s_robot_model = saved;
}

// ---- hand guiding, synchronised moves and stops ----

TEST_F(OptionScriptTest, StopsAndAbortTargetTheirTasksAndBlock) {
    struct Case {
        const char* call;
        std::vector<TaskFilter> targets;  // (sub, main, source)
    };
    // A call may aim at more than one type, as end_teach_mode() does. The argument of
    // sync_move_end is required and has to be a number, but 0 and 7 lead to the same target.
    const Case cases[] = {
        {"end_teach_mode()", {{1, 16, -1}, {6, 13, -1}}},
        {"sync_move_end(0)", {{4, 18, -1}}},
        {"sync_move_end(7)", {{4, 18, -1}}},
        {"servo_stop()", {{19, 2, -1}}},
        {"speed_stop(1)", {{10, 2, -1}}},
    };
    for (const Case& c : cases) {
        const auto task = single<SomeOneStopTask>(c.call);
        if (!task) continue;
        // Fatal, so that the loop below can't index past the end of the filters.
        ASSERT_EQ(task->filters.size(), c.targets.size()) << c.call;
        for (std::size_t i = 0; i < c.targets.size(); ++i) {
            EXPECT_EQ(task->filters[i].subType, c.targets[i].subType) << c.call;
            EXPECT_EQ(task->filters[i].mainType, c.targets[i].mainType) << c.call;
            EXPECT_EQ(task->filters[i].source, c.targets[i].source) << c.call;
        }
    }
    const auto aborting = single<SomeOneAbortTask>("abort()");
    ASSERT_NE(aborting, nullptr);
    ASSERT_EQ(aborting->filters.size(), 1u);
    EXPECT_EQ(aborting->filters[0].subType, 0);
    EXPECT_EQ(aborting->filters[0].mainType, 2);
    EXPECT_EQ(aborting->filters[0].source, -1);
    EXPECT_TRUE(aborting->snapshotPending);
    EXPECT_EQ(aborting->getSubtaskType(), 7);
}

// Stands in for the force-sensor hand guiding family: keeps the request it
// was made from.
class HandTeachStandIn : public TaskHelp<wireOf(TaskFamily::kForce), ForceKind::kSensorHandTeach> {
public:
    std::string getDescribe() override { return "HandTeachStandIn"; }
    std::shared_ptr<Task> copy() override { return std::make_shared<HandTeachStandIn>(*this); }
    // Keeps the request as text instead of parsing it, so the test can check the very JSON that
    // teach_mode passes on, apart from how a real task would read it.
    void fromString(const std::string& text) override { request = text; }
    std::string request;
};

TEST_F(OptionScriptTest, TeachModeStartsHandGuidingOfItsKindWithoutWaiting) {
    // The mode is cut toward zero, so 0.7 and -0.5 both count as 0 and start the plain hand
    // guiding. -1 and 2 are among the refusals.
    for (const char* call : {"teach_mode()", "teach_mode(0)", "teach_mode(0.7)", "teach_mode(-0.5)"}) {
        SCOPED_TRACE(call);
        const Outcome out = run(std::string(call) + "\nmark(2)");
        ASSERT_EQ(out.result, 0) << out.text;
        ASSERT_EQ(out.left.size(), 1u);
        const auto task = std::dynamic_pointer_cast<MoveTeachTask>(out.left.front());
        ASSERT_NE(task, nullptr) << out.left.front()->getDescribe();
        // The task is NonBlock, so the program goes on to its next line while hand guiding is
        // active. This is why run() is used here and not single().
        EXPECT_EQ(task->block.load(), Task::NonBlock);
        EXPECT_TRUE(out.direct.empty());
    }
    {
        SCOPED_TRACE("mode 1 while the registry has no force-sensor hand guiding");
        // Relies on no class being registered as "sensorHandTeach" at this point. The two blocks
        // below register one and remove it again, so their order and their clean-up matter to this
        // case.
        const Outcome out = run("teach_mode(1)\nmark(2)");
        EXPECT_EQ(out.result, -1);
        EXPECT_EQ(out.number, 1);
        EXPECT_NE(out.text.find("Hand guiding with the force sensor is not available"), std::string::npos) << out.text;
        EXPECT_TRUE(out.left.empty());
    }
    {
        SCOPED_TRACE("mode 1: the registry's task, made from the hand-teach settings");
        TaskBeanFactory::registerTask<HandTeachStandIn>("sensorHandTeach");
        const HandTeachParam saved = GlobalValue::s_handteach_param;
        GlobalValue::s_handteach_param.cartesian_teach_direction = {true, false, true, false, false, true};
        GlobalValue::s_handteach_param.cartesian_teach_scale_advanced = {10, 20, 30, 40, 55, 100};
        GlobalValue::s_handteach_param.cartesian_teach_coord_type = 3;
        const Outcome out = run("teach_mode(1)\nmark(2)");
        // The settings and the registry are put back before the first assertion. A fatal failure
        // leaves the test at once and would otherwise carry the changed values and the
        // registration into later tests.
        GlobalValue::s_handteach_param = saved;
        TaskBeanFactory::s_task_map.erase("sensorHandTeach");
        ASSERT_EQ(out.result, 0) << out.text;
        ASSERT_EQ(out.left.size(), 1u);
        const auto task = std::dynamic_pointer_cast<HandTeachStandIn>(out.left.front());
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->block.load(), Task::NonBlock);
        rapidjson::Document doc;
        doc.Parse(task->request.c_str());
        // Checks that the members exist and have the right kind before they are indexed, since
        // RapidJSON's own access to a missing member is an assertion failure and not an error the
        // test could report.
        ASSERT_TRUE(doc.IsObject() && doc.HasMember("req") && doc["req"].IsObject()) << task->request;
        const rapidjson::Value& req = doc["req"];
        ASSERT_TRUE(req["direction"].IsArray() && req["direction"].Size() == 6) << task->request;
        ASSERT_TRUE(req["level"].IsArray() && req["level"].Size() == 6) << task->request;
        const bool directions[6] = {true, false, true, false, false, true};
        const int levels[6] = {10, 20, 30, 40, 55, 100};
        for (rapidjson::SizeType i = 0; i < 6; ++i) {
            // The type test comes first in each condition, so GetBool and GetInt are not called on
            // a value of another type. A level written as 10.0 would fail here, as it has to be an
            // integer.
            EXPECT_TRUE(req["direction"][i].IsBool() && req["direction"][i].GetBool() == directions[i]) << i;
            EXPECT_TRUE(req["level"][i].IsInt() && req["level"][i].GetInt() == levels[i]) << i;
        }
        EXPECT_TRUE(req["coord_type"].IsInt() && req["coord_type"].GetInt() == 3) << task->request;
        ASSERT_TRUE(doc.HasMember("task") && doc["task"].IsString()) << task->request;
        EXPECT_STREQ(doc["task"].GetString(), "sensorHandTeach");
    }
    {
        SCOPED_TRACE("mode 1: the controller's own task reads the request the function makes");
        TaskBeanFactory::registerTask<SensorHandTeachTask>("sensorHandTeach");
        const HandTeachParam saved = GlobalValue::s_handteach_param;
        GlobalValue::s_handteach_param.cartesian_teach_direction = {false, true, true, false, true, false};
        GlobalValue::s_handteach_param.cartesian_teach_scale_advanced = {1, 2, 3, 4, 5, 6};
        GlobalValue::s_handteach_param.cartesian_teach_coord_type = 2;
        const Outcome out = run("teach_mode(1)\nmark(2)");
        GlobalValue::s_handteach_param = saved;
        TaskBeanFactory::s_task_map.erase("sensorHandTeach");
        ASSERT_EQ(out.result, 0) << out.text;
        ASSERT_EQ(out.left.size(), 1u);
        const auto task = std::dynamic_pointer_cast<SensorHandTeachTask>(out.left.front());
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->direction, (std::array<bool, 6>{false, true, true, false, true, false}));
        EXPECT_EQ(task->level, (std::array<std::int32_t, 6>{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(task->coord_type, 2);
        EXPECT_EQ(task->block.load(), Task::NonBlock);
    }
}

TEST_F(OptionScriptTest, StopManualMoveSubmitsItselfWithoutWaiting) {
    const Outcome out = run("mark(stop_manual_move())\nmark(2)");
    ASSERT_EQ(out.result, 0) << out.text;
    // The slot stays empty and the task shows up at the dispatcher instead, as the function
    // submits it itself. takeDirect ends it on the test's thread.
    EXPECT_TRUE(out.left.empty());
    ASSERT_EQ(out.direct.size(), 1u);
    auto* stop = dynamic_cast<StopManualMoveTask*>(out.direct[0].get());
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->block.load(), Task::NonBlock);
    // The function submits its task on the program's behalf, and the source records this.
    EXPECT_EQ(stop->source.load(), Task::Program);
    EXPECT_EQ(marks(), (std::vector<std::string>{"none", "2"}));
}

TEST_F(OptionScriptTest, SyncMoveStartResolvesItsToolAndWorkObject) {
    // The type 3.8 is cut to 3. The names are replaced by what the cell holds at the time of the
    // call: pose, mass and centre of gravity are copied into the task next to the name, so the
    // values checked below are those of kCell.
    const auto named = single<SyncMoveTask>("sync_move_start(3.8, 'gun', 'table', 0.75)");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->syncType, 3);
    EXPECT_TRUE(named->toolGiven);
    EXPECT_STREQ(named->toolName, "gun");
    EXPECT_EQ(named->toolPose, (std::array<double, 6>{0.125, 0, 0.25, 0.5, 0, 1.5}));
    EXPECT_EQ(named->payloadMass, 1.5);
    EXPECT_EQ(named->payloadCog, (std::array<double, 3>{0, 0, 0.0625}));
    EXPECT_TRUE(named->wobjGiven);
    EXPECT_STREQ(named->wobjName, "table");
    EXPECT_EQ(named->wobjPose, (std::array<double, 6>{0.5, -0.5, 0, 0, 0, 0.25}));
    EXPECT_EQ(named->scriptValue, 0.75);

    // An empty name means that no tool or work object was given, which is not the same as an
    // unknown name; that one is refused. The fifth argument is ignored, and a negative value
    // passes unchanged.
    const auto bare = single<SyncMoveTask>("sync_move_start(4, '', '', -2, 'ignored')");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->syncType, 4);
    EXPECT_FALSE(bare->toolGiven);
    EXPECT_FALSE(bare->wobjGiven);
    EXPECT_STREQ(bare->toolName, "");
    EXPECT_EQ(bare->scriptValue, -2.0);
}

// The poll runs the program's own DoNothing, so the test sees every poll.
constexpr const char* kHandTeachProgram =
    "function DoNothing() mark('poll') end\n"
    "mark(1)\nmark(hand_teach())\nmark(2)";

TEST_F(OptionScriptTest, HandTeachStartsHandGuidingOnAFreshPressOfTheButton) {
    // Held at the call: released and pressed again before it counts.
    GlobalValue::s_data_robot.toolButtons[0] = 1;
    // Steps through held (0), released (1) and pressed again (2). The changes are tied to the
    // number of polls the program has made and not to time, so the test doesn't depend on how fast
    // the host runs.
    int phase = 0;
    std::size_t pollsAtChange = 0;
    bool startedEarly = false;
    RunOptions options;
    options.drive = [&](compiler::RobotCompiler&) {
        const std::size_t polls = markCount("poll");
        // Three polls with the button still down give hand_teach the chance to start wrongly. A
        // "2" among the marks would mean that it had already returned.
        if (phase == 0 && polls >= 3) {
            startedEarly = markCount("2") != 0;
            GlobalValue::s_data_robot.toolButtons[0] = 0;
            pollsAtChange = polls;
            phase = 1;
        } else if (phase == 1 && polls >= pollsAtChange + 2) {
            // Waits for two more polls with the button released, so the program has had the chance
            // to see the release before the new press. Pressing at once could hide the release
            // between two polls.
            startedEarly = startedEarly || markCount("2") != 0;
            GlobalValue::s_data_robot.toolButtons[0] = 1;
            phase = 2;
        }
    };
    const Outcome out = run(kHandTeachProgram, options);
    ASSERT_EQ(out.result, 0) << out.text;
    // Shows that the whole sequence was played. Without it a program that ended too soon could
    // leave startedEarly false simply because the checks weren't reached.
    EXPECT_EQ(phase, 2);
    EXPECT_FALSE(startedEarly);
    ASSERT_EQ(out.left.size(), 1u);
    auto* teach = dynamic_cast<MoveTeachTask*>(out.left[0].get());
    ASSERT_NE(teach, nullptr);
    EXPECT_EQ(teach->block.load(), Task::SelfFollowed);
    const std::vector<std::string> got = marks();
    // The number of poll marks varies, so only the end of the list is compared: the "none" of
    // hand_teach, which returns nothing, and then "2". The size check keeps the index below from
    // wrapping around.
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[got.size() - 2], "none");
    EXPECT_EQ(got.back(), "2");
}

TEST_F(OptionScriptTest, StoppingTheProgramEndsAHandTeachWait) {
    RunOptions options;
    bool stopped = false;
    options.drive = [&](compiler::RobotCompiler& host) {
        // The button is not pressed in this test, so the stop is all that can end the wait. It is
        // requested once, after two polls have shown that the program is really inside hand_teach.
        if (!stopped && markCount("poll") >= 2) {
            host.getRobotCompilerHelp()->requestStop();
            stopped = true;
        }
    };
    const Outcome out = run(kHandTeachProgram, options);
    // Needed for the two checks below to mean anything: a program that failed before waiting would
    // also leave no task and no "2".
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(out.left.empty());
    EXPECT_EQ(markCount("2"), 0u);
}

// ---- move correction ----

TEST_F(OptionScriptTest, MoveCorrectionParametersCommandAndSwitches) {
    // Does the job of single() for a task that is NonBlock, which single() would report as a
    // failure. It returns null when the program left anything but one task of this class, and the
    // callers test for that.
    const auto param = [&](const std::string& call) -> std::shared_ptr<SetMoveCorrectionParamTask> {
        const Outcome out = run(call);
        EXPECT_EQ(out.result, 0) << call << ": " << out.text;
        if (out.left.size() != 1) return nullptr;
        auto task = std::dynamic_pointer_cast<SetMoveCorrectionParamTask>(out.left[0]);
        if (task) { EXPECT_EQ(task->block.load(), Task::NonBlock) << call; }
        return task;
    };
    const auto bare = param("set_move_correction_param({true, false, true, false, false, true},"
                            " {0.5, -0.5, 0, 5, -5, 0}, '', '', 1.9)");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->direction, (std::array<bool, 6>{true, false, true, false, false, true}));
    EXPECT_EQ(bare->max_vel, (std::array<double, 6>{0.5, -0.5, 0, 5, -5, 0}));
    // Without a sixth argument the factors are all zero. The empty names leave the tool and work
    // object unused, and the type 1.9 is cut to 1.
    EXPECT_EQ(bare->anti_factor, (std::array<double, 6>{}));
    EXPECT_FALSE(bare->use_tcp);
    EXPECT_FALSE(bare->use_wobj);
    EXPECT_EQ(bare->type, 1);
    EXPECT_EQ(bare->getSubtaskType(), 80);

    const auto named = param("set_move_correction_param({true, true, true, true, true, true}, {0, 0, 0, 0, 0, 0},"
                             " 'gun', 'table', 2, {-1000, 1000, 0, 1.5, 0, 0})");
    ASSERT_NE(named, nullptr);
    EXPECT_TRUE(named->use_tcp);
    EXPECT_STREQ(named->tcp_name.data(), "gun");
    // Ten values in one array: xyz, rpy, mass, then the centroid. For "gun" that is 0.125, 0,
    // 0.25, then 0.5, 0, 1.5, then 1.5, then 0, 0, 0.0625.
    EXPECT_EQ(named->tcp_bias, (std::array<double, 10>{0.125, 0, 0.25, 0.5, 0, 1.5, 1.5, 0, 0, 0.0625}));
    EXPECT_TRUE(named->use_wobj);
    EXPECT_STREQ(named->wobj_name.data(), "table");
    EXPECT_EQ(named->wobj_bias, (std::array<double, 6>{0.5, -0.5, 0, 0, 0, 0.25}));
    // Both ends of the range, -1000 and 1000, are accepted; 1000.5 is among the refusals.
    EXPECT_EQ(named->anti_factor, (std::array<double, 6>{-1000, 1000, 0, 1.5, 0, 0}));

    const auto command = single<SetMoveCorrectionCommandTask>("set_move_correction_command({0.5, -1, 0, 0, 0, 250})");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->cmd, (std::array<double, 6>{0.5, -1, 0, 0, 0, 250}));  // no range

    const Outcome on = run("mark(enable_move_correction())");
    ASSERT_EQ(on.result, 0) << on.text;
    ASSERT_EQ(on.left.size(), 1u);
    EXPECT_NE(dynamic_cast<EnableMoveCorrectionTask*>(on.left[0].get()), nullptr);
    EXPECT_EQ(on.left[0]->block.load(), Task::NonBlock);
    // Switching on leaves a NonBlock task of its own class, while switching off leaves a stop
    // aimed at a task type. That stop is SelfFollowed, so it can go through single().
    const auto off = single<SomeOneStopTask>("disable_move_correction()");
    ASSERT_NE(off, nullptr);
    ASSERT_EQ(off->filters.size(), 1u);
    EXPECT_EQ(off->filters[0].subType, 81);
    EXPECT_EQ(off->filters[0].mainType, 11);
    EXPECT_EQ(off->filters[0].source, -1);
}

TEST_F(OptionScriptTest, MoveCorrectionSwitchesWaitUntilNoMoveIsActive) {
    for (const char* call : {"enable_move_correction()", "disable_move_correction()"}) {
        // The second call would otherwise start with the polls and the "after" of the first. It
        // would end the move on its first poll and count "after" twice.
        g_marks.clear();
        auto move = std::make_shared<MovejTask>();
        move->getData().target_pos = {0, 0, 0, 0, 0, 0, 0};
        move->getData().vel = 10;
        move->getData().acc = 10;
        // Lets RobotService::call return while the move is still active. It is ended only in the
        // drive callback below, which doesn't run until the program does.
        move->block = Task::NonBlock;
        // A program's move is admitted in any program state.
        ASSERT_EQ(RobotService::call(move, Task::Program, -1, -1), 0) << call;
        // Makes sure the move is really active before the program starts. If it weren't, the
        // switch would have nothing to wait for and the test would prove little.
        ASSERT_NE(dispatcher_->findCertainTask(2, -1), nullptr);
        bool leftWhileMoving = false;
        RunOptions options;
        options.drive = [&](compiler::RobotCompiler&) {
            // Does nothing until the program has polled three times inside the switch, and nothing
            // again once the move has ended.
            if (move->isEnded() || markCount("poll") < 3) return;
            // Has to be read before the move is ended. Afterwards the program is free to go on,
            // and an "after" would no longer tell whether it had waited.
            leftWhileMoving = markCount("after") != 0;
            std::shared_ptr<Task> taken;
            moves_->take(taken);
            move->setToEnd(Task::Finished);
        };
        const Outcome out = run(std::string("function DoNothing() mark('poll') end\n") + call + "\nmark('after')", options);
        ASSERT_EQ(out.result, 0) << call << ": " << out.text;
        EXPECT_TRUE(move->isEnded()) << call;
        EXPECT_FALSE(leftWhileMoving) << call;
        EXPECT_EQ(out.left.size(), 1u) << call;
        EXPECT_EQ(markCount("after"), 1u) << call;
    }
}

// ---- start-line rule ----

TEST_F(OptionScriptTest, WhileRunningToTheStartLineNothingIsBuiltOrRefused) {
    RunOptions options;
    // No line of the program carries this marker, so the program stays on its way to the start
    // line until its end. Calls with missing arguments, an out-of-range percentage and a missing
    // file are included on purpose: a function that read its arguments first would refuse them.
    options.startLine = "block-7";
    const Outcome out = run(
        "mark(enable_speed_optimization()) set_blend_ahead(500) set_posture_velo_factor()\n"
        "combine_motion_config() enable_combined_motion() end_teach_mode() abort() servo_stop()\n"
        "speed_stop() sync_move_start() sync_move_end() stop_manual_move() hand_teach()\n"
        "replay('missing', 50) set_move_correction_param() set_move_correction_command()\n"
        "enable_move_correction() disable_move_correction() mark(2)",
        options);
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_TRUE(out.left.empty());
    EXPECT_TRUE(out.direct.empty());
    // mark itself still works on the way to the start line, as it is the test's own function. It
    // also shows that a skipped switch returns nothing.
    EXPECT_EQ(marks(), (std::vector<std::string>{"none", "2"}));
}

// ---- replay ----

TEST_F(OptionScriptTest, ReplayOfARecordedTrackBuildsTheJointOrCartesianMove) {
    // The samples are floats that binary can hold exactly, so they equal the doubles they are
    // compared with later. Each has seven values, with 7.0 in the last place of the first sample
    // so that a reader taking all seven would be noticed.
    const std::vector<Path_Recorder::JointSample> joints = {{0.5f, -0.25f, 1.0f, 0.0f, 0.125f, -1.5f, 7.0f},
                                                            {0.75f, -0.5f, 1.25f, 0.0625f, 0.0f, 2.0f, 0.0f}};
    const std::vector<Path_Recorder::CartSample> carts = {{0.25f, 0.5f, 0.75f, 0.0f, 1.5f, -0.5f},
                                                          {0.125f, 0.5f, 0.625f, 0.25f, 1.5f, -0.5f}};
    // One recording holds both kinds of samples along with interval, mode and the frame names. The
    // two replays below read the same file and differ only in what they take from it.
    writeReplay("weld/seam1", Path_Recorder::toJson(joints, carts, 0.5f, 1, "gun", "table"));

    const auto joint = single<MoveTeachReplayTask>("mark(replay('weld/seam1', 50))");
    ASSERT_NE(joint, nullptr);
    EXPECT_EQ(marks(), (std::vector<std::string>{"none"}));
    MoveData& j = joint->getData();
    ASSERT_EQ(j.joints_data.size(), 2u);
    // The first joint-count (6) values; the seventh stays 0.
    EXPECT_EQ(j.joints_data[0], (MoveJoints{0.5, -0.25, 1.0, 0.0, 0.125, -1.5, 0.0}));
    EXPECT_EQ(j.joints_data[1], (MoveJoints{0.75, -0.5, 1.25, 0.0625, 0.0, 2.0, 0.0}));
    EXPECT_TRUE(j.pose_data.empty());
    EXPECT_EQ(j.vel, 50.0);
    EXPECT_EQ(j.mode, 1);
    EXPECT_EQ(j.interval, 0.5);
    // The file names a tool, but the joint replay doesn't use it. Only the Cartesian replay looks
    // up the frames.
    EXPECT_FALSE(j.use_tcp);
    EXPECT_EQ(joint->getMainTaskType(), 2);
    EXPECT_EQ(joint->getSubtaskType(), 13);

    // The kind 1.9 is cut to 1, which selects the Cartesian move. A speed of 150 isn't limited
    // here.
    const auto cart = single<MoveTeachReplayCartTask>("replay('weld/seam1', 150, 1.9)");
    ASSERT_NE(cart, nullptr);
    MoveData& c = cart->getData();
    ASSERT_EQ(c.pose_data.size(), 2u);
    EXPECT_EQ(c.pose_data[0], (MovePose{0.25, 0.5, 0.75, 0.0, 1.5, -0.5}));
    EXPECT_EQ(c.pose_data[1], (MovePose{0.125, 0.5, 0.625, 0.25, 1.5, -0.5}));
    EXPECT_TRUE(c.joints_data.empty());
    EXPECT_EQ(c.vel, 150.0);  // stored unchanged
    EXPECT_EQ(c.mode, 1);
    EXPECT_EQ(c.interval, 0.5);
    EXPECT_TRUE(c.use_tcp);
    EXPECT_EQ(std::string(c.tcp.name), "gun");
    EXPECT_EQ(c.tcp.bias, (std::array<double, 6>{0.125, 0, 0.25, 0.5, 0, 1.5}));
    EXPECT_EQ(c.tcp.mass, 1.5);
    EXPECT_TRUE(c.use_wobj);
    EXPECT_EQ(std::string(c.wobj.name), "table");
    EXPECT_EQ(c.wobj.bias, (std::array<double, 6>{0.5, -0.5, 0, 0, 0, 0.25}));
    EXPECT_EQ(cart->getSubtaskType(), 24);
}

TEST_F(OptionScriptTest, ReplayDefaultsAndTheKindsArgumentRule) {
    // The blank before and the line end after the object are allowed, unlike the extra text in the
    // refusal test's "trailing". Mode and interval are left out, which gives 0 and 5.0.
    writeReplay("plain", " {\"replay\":[[1,2,3,4,5,6]],\"replay_cart\":[[0.5,0,0,0,0,0]],\"tool\":\"\"}\n");
    // Neither list of samples is present, which is accepted and gives a task without points. The
    // mode 258 is 256 + 2, so its low eight bits are 2.
    writeReplay("no_samples", R"({"mode":258,"interval":0.25})");
    struct Case {
        const char* call;
        bool cartesian;
        std::size_t samples;
        int mode;
        double interval;
        double speed;
    };
    // The third argument is cut to a whole number, and anything but 0 is Cartesian: 0.9 becomes 0
    // and stays a joint replay, while -1 and 2 are Cartesian. NaN counts as 0.
    const Case cases[] = {
        {"replay('plain', 0)", false, 1, 0, 5.0, 0.0},
        // Exactly three arguments select the kind; a fourth makes it a joint replay.
        {"replay('plain', 20, 1, 'x')", false, 1, 0, 5.0, 20.0},
        {"replay('plain', 20, 0.9)", false, 1, 0, 5.0, 20.0},
        {"replay('plain', 20, -1)", true, 1, 0, 5.0, 20.0},
        {"replay('plain', 20, 0/0)", false, 1, 0, 5.0, 20.0},
        // No samples: a task without points; mode keeps its low eight bits.
        {"replay('no_samples', 30)", false, 0, 2, 0.25, 30.0},
        {"replay('no_samples', 30, 2)", true, 0, 2, 0.25, 30.0},
    };
    for (const Case& c : cases) {
        const Outcome out = run(c.call);
        ASSERT_EQ(out.result, 0) << c.call << ": " << out.text;
        ASSERT_EQ(out.left.size(), 1u) << c.call;
        Task& t = *out.left[0];
        EXPECT_EQ(t.block.load(), Task::SelfFollowed) << c.call;
        // Stays null if the task is of neither class, which the assertion after the branches then
        // reports before the common fields are read.
        MoveData* d = nullptr;
        if (auto* cart = dynamic_cast<MoveTeachReplayCartTask*>(&t)) {
            EXPECT_TRUE(c.cartesian) << c.call;
            d = &cart->getData();
            EXPECT_EQ(d->pose_data.size(), c.samples) << c.call;
            EXPECT_FALSE(d->use_tcp) << c.call;  // "" is no tool
            EXPECT_FALSE(d->use_wobj) << c.call;
        } else if (auto* joint = dynamic_cast<MoveTeachReplayTask*>(&t)) {
            EXPECT_FALSE(c.cartesian) << c.call;
            d = &joint->getData();
            EXPECT_EQ(d->joints_data.size(), c.samples) << c.call;
        }
        ASSERT_NE(d, nullptr) << c.call;
        EXPECT_EQ(d->mode, c.mode) << c.call;
        EXPECT_EQ(d->interval, c.interval) << c.call;
        EXPECT_EQ(d->vel, c.speed) << c.call;
    }
}

}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
