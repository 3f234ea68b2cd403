// The drive service and motion control script functions: their argument
// rules as tables (ValueArgs stands in for the Lua stack), the task each
// good call builds, and in a real script host the hand-over (direct calls
// reach the dispatcher at once, the rest wait in the pending slot), the
// collision level written at once, the start-line rule, and the frame of
// the jog, speed and servo functions (script threads, ids, refusals).
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "ReaderRefusal.h"
#include "ScriptTestHost.h"
#include "ValueArgs.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/channels/scriptlib/DriveScript.h"
#include "control/channels/scriptlib/ScriptFault.h"
#include "control/task/BaseHandler.h"
#include "control/task/RobotService.h"
#include "control/task/TaskControlTask.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveSpeedTask.h"
#include "control/task/motion/ServoMoveTask.h"
#include "control/task/param/BrakeControlTask.h"
#include "control/task/param/DriveServiceTasks.h"
#include "control/task/param/ResumePathTask.h"
#include "control/task/param/SpeedJogSettingTasks.h"
#include "control/task/power/RecordTrackTasks.h"
#include "control/task/system/PortFrequencyTask.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace std::chrono_literals;
using test::expectTypeFault;
using test::expectScriptFault;
using test::kNil;
using test::List;
using test::ReaderRefusal;
using test::RefusalName;
using test::TypeFault;
using test::Value;
using test::ValueArgs;

// The expected texts are the library's own constants, so the tables compare against whatever
// wording the readers share; the literal wording is pinned further down, in the host tests.
const char* const kMismatch = script_text::kParameterMismatch;
const char* const kTooFew = script_text::kTooFewParameters;

// The fields a drive task carries, in one line: "<class> <field>=<value> ...
// block=<mode>".
std::string fields(Task& t) {
    // snprintf cuts a longer text off at 255 characters plus the terminator instead of
    // overrunning. The lines compared in this file are far shorter, so a cut never shows up as a
    // difference.
    char text[256];
    // block is atomic and holds an enumerator, so it is loaded once and printed as its number; the
    // expected strings therefore spell the mode as a digit, such as block=2.
    const int block = static_cast<int>(t.block.load());
    // The first cast that succeeds decides the text. The interval is printed with %g, which drops
    // trailing zeros and keeps six significant digits: 5 gives "interval=5" and 0.25 gives
    // "interval=0.25".
    if (auto* s = dynamic_cast<StartRecordTrackTask*>(&t)) {
        std::snprintf(text, sizeof text, "record name=%s mode=%d tcp=%s user=%s interval=%g block=%d", s->name.c_str(),
                      s->mode, s->tool.c_str(), s->wobj.c_str(), static_cast<double>(s->interval), block);
    } else if (auto* f = dynamic_cast<SetPortFrequencyTask*>(&t)) {
        std::snprintf(text, sizeof text, "frequency freq=%d block=%d", f->freq, block);
    } else if (auto* b = dynamic_cast<BrakeControlTask*>(&t)) {
        std::snprintf(text, sizeof text, "brake num=%d target_mode=%d block=%d", b->num, b->target_mode, block);
    } else if (auto* rb = dynamic_cast<RobotBrakeControlTask*>(&t)) {
        std::snprintf(text, sizeof text, "robot_brake target_mode=%d block=%d", rb->target_mode, block);
    } else if (auto* c = dynamic_cast<SingleCurrentLoopControlTask*>(&t)) {
        std::snprintf(text, sizeof text, "loop num=%d mode=%d block=%d", c->num, c->mode, block);
    } else if (auto* rc = dynamic_cast<RobotCurrentLoopControlTask*>(&t)) {
        std::snprintf(text, sizeof text, "robot_loop mode=%d block=%d", rc->mode, block);
    } else if (auto* g = dynamic_cast<ChangeSpeedTask*>(&t)) {
        std::snprintf(text, sizeof text, "speed speed=%g block=%d", g->speed, block);
    } else if (auto* r = dynamic_cast<setResumePathLengthTask*>(&t)) {
        std::snprintf(text, sizeof text, "resume length=%g block=%d", r->length, block);
    } else {
        // A task of a class not listed above prints its two type numbers, so a reader that builds
        // the wrong task fails with a readable difference instead of a null pointer.
        std::snprintf(text, sizeof text, "other %d/%d", t.getMainTaskType(), t.getSubtaskType());
    }
    // The characters are copied into the returned string before the local buffer goes out of
    // scope.
    return text;
}

using Reader = std::function<std::shared_ptr<Task>(ScriptArgs&)>;
// The readers are wrapped in one signature so that a single table can hold them all. Those that
// also need the joint count get it fixed by a lambda.
const Reader kRecord = readStartRecordTrack;
const Reader kFrequency = readSetDataFrequence;
// Six joints are assumed here, so a script may name joints 1 to 6 and 7 is the first one past the
// end.
const Reader kBrake = [](ScriptArgs& a) { return readSingleBrakeControl(a, 6); };
const Reader kRobotBrake = readRobotBrakeControl;
const Reader kSpeed = readSetGlobalSpeed;
const Reader kLoop = [](ScriptArgs& a) { return readSingleCurrentLoopControl(a, 6); };
const Reader kRobotLoop = readRobotCurrentLoopControl;
const Reader kResume = readSetRsmPathLen;
// The collision reader yields a level and no task, so this wrapper drops the level and returns
// null. It suits the refusal tables, where the call throws first; a row in the table of good calls
// would fail its check for a task.
const Reader kCollision = [](ScriptArgs& a) -> std::shared_ptr<Task> {
    (void)readCollisionLevel(a);
    return nullptr;
};

// ---- Refusals ----

using Refusal = ReaderRefusal<Reader>;

// Carries no state of its own; it exists to give the parameterized test its parameter type.
class DriveArgsRefusal : public ::testing::TestWithParam<Refusal> {};

// Builds the argument list from the row, runs the reader on it and expects a script fault with the
// row's number and text. The reader's return value is ignored, since a good refusal never gets
// that far.
TEST_P(DriveArgsRefusal, RaisesTheCallsErrorNumberAndText) {
    const Refusal& c = GetParam();
    ValueArgs args(c.args);
    expectScriptFault([&] { c.reader(args); }, c.number, c.text);
}

// Each row holds a name, a reader, the arguments, the error number and the text. A missing
// argument is numbered 1 in these rows, while a bad value carries its own position: brake mode 3
// gives 2. 1e39 is finite as a double but past the largest float, about 3.4e38, so the interval is
// refused. The resume length is compared as given, so -0.001 and 100.5 both fail, whereas speeds
// are truncated first and fail from -1 and 101 on.
INSTANTIATE_TEST_SUITE_P(
    Calls, DriveArgsRefusal,
    ::testing::Values(Refusal{"record_without_name", kRecord, {}, 1, kTooFew},
                      Refusal{"record_interval_past_single_precision", kRecord, {"a", 0, "", "", 1e39}, 5, kMismatch},
                      Refusal{"frequency_without_argument", kFrequency, {}, 1, kTooFew},
                      Refusal{"frequency_0", kFrequency, {0}, 1, kMismatch},
                      Refusal{"frequency_101", kFrequency, {101}, 1, kMismatch},
                      Refusal{"frequency_nan", kFrequency, {std::nan("")}, 1, kMismatch},
                      Refusal{"brake_one_argument", kBrake, {1}, 1, kTooFew},
                      Refusal{"brake_joint_0", kBrake, {0, 1}, 1, kMismatch},
                      Refusal{"brake_joint_7_of_6", kBrake, {7, 1}, 1, kMismatch},
                      Refusal{"brake_mode_3", kBrake, {1, 3}, 2, kMismatch},
                      Refusal{"brake_mode_minus_1", kBrake, {1, -1}, 2, kMismatch},
                      Refusal{"robot_brake_without_argument", kRobotBrake, {}, 1, kTooFew},
                      Refusal{"robot_brake_mode_3", kRobotBrake, {3}, 1, kMismatch},
                      Refusal{"global_speed_without_argument", kSpeed, {}, 1, kTooFew},
                      Refusal{"global_speed_minus_1", kSpeed, {-1}, 1, kMismatch},
                      Refusal{"global_speed_101", kSpeed, {101}, 1, kMismatch},
                      Refusal{"loop_one_argument", kLoop, {2}, 1, kTooFew},
                      Refusal{"loop_joint_7_of_6", kLoop, {7, 0}, 1, kMismatch},
                      Refusal{"loop_mode_2", kLoop, {1, 2}, 2, kMismatch},
                      Refusal{"robot_loop_mode_2", kRobotLoop, {2}, 1, kMismatch},
                      Refusal{"robot_loop_mode_minus_1", kRobotLoop, {-1}, 1, kMismatch},
                      Refusal{"resume_without_argument", kResume, {}, 1, kTooFew},
                      Refusal{"resume_100_5", kResume, {100.5}, 1, kMismatch},
                      Refusal{"resume_negative", kResume, {-0.001}, 1, kMismatch},
                      Refusal{"collision_without_argument", kCollision, {}, 1, kTooFew},
                      Refusal{"collision_6", kCollision, {6}, 1, kMismatch},
                      Refusal{"collision_minus_1", kCollision, {-1}, 1, kMismatch}),
    RefusalName());

// A value of the wrong Lua type raises a different fault from a value out of range, one that names
// the argument position. Numeric strings count as the wrong kind here: "10" is no frequency,
// although the brake mode further down does take "0".
TEST(DriveArgs, ValuesOfTheWrongKindRaiseTheArgumentError) {
    struct Case {
        const char* name;
        Reader reader;
        std::vector<Value> args;
        // Counted from 1, as a script author counts the arguments.
        int pos;
    };
    // The record call is uneven on purpose of its rules: its name refuses the number 5, while the
    // tool and work object names take numbers (see the good calls) and refuse a boolean or a
    // table.
    const std::vector<Case> cases = {
        {"record_name_a_number", kRecord, {5}, 1},
        {"record_tcp_a_boolean", kRecord, {"a", 0, true}, 3},
        {"record_user_a_table", kRecord, {"a", 0, "t", List({1})}, 4},
        {"frequency_a_string", kFrequency, {"10"}, 1},
        {"brake_joint_a_string", kBrake, {"1", 1}, 1},
        {"robot_brake_a_boolean", kRobotBrake, {true}, 1},
        {"speed_a_string", kSpeed, {"50"}, 1},
        {"resume_a_string", kResume, {"1"}, 1},
        {"collision_a_string", kCollision, {"1"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ValueArgs args(c.args);
        expectTypeFault([&] { c.reader(args); }, c.pos);
    }
}

// Checks what a good call builds by comparing the whole field line, so a wrong class, value or
// block mode shows up in one difference.
TEST(DriveArgs, GoodCallsBuildTheirTask) {
    struct Case {
        const char* name;
        Reader reader;
        std::vector<Value> args;
        std::string task;
    };
    // Joints are truncated and then counted from 0: 6.9 becomes 6 and is stored as 5, and mode 2.5
    // becomes 2. Truncation comes before the range check, so speed -0.5 becomes 0 and passes
    // although -1 is refused, and frequency 100.9 becomes 100. The resume length keeps its
    // fraction, 0.05 staying 0.05.
    const std::vector<Case> cases = {
        {"record_name_only", kRecord, {"weld1"}, "record name=weld1 mode=0 tcp= user= interval=5 block=0"},
        {"record_everything", kRecord, {"weld1", 2.7, "gun", "table", 0.25},
         "record name=weld1 mode=2 tcp=gun user=table interval=0.25 block=0"},
        // Mode and interval are converted without a check; names may be numbers.
        {"record_loose_numbers", kRecord, {"a", "3", 12, 7.5, "0.5"},
         "record name=a mode=3 tcp=12 user=7.5 interval=0.5 block=0"},
        {"record_no_number_gives_0", kRecord, {"a", true, "", "", "x"},
         "record name=a mode=0 tcp= user= interval=0 block=0"},
        {"frequency_100_9_is_100", kFrequency, {100.9}, "frequency freq=100 block=2"},
        {"frequency_1", kFrequency, {1}, "frequency freq=1 block=2"},
        {"brake_first_joint_released", kBrake, {1, 1}, "brake num=0 target_mode=1 block=2"},
        {"brake_last_joint_test_mode", kBrake, {6.9, 2.5}, "brake num=5 target_mode=2 block=2"},
        {"brake_mode_a_numeric_string", kBrake, {3, "0"}, "brake num=2 target_mode=0 block=2"},
        {"brake_mode_no_number_is_0", kBrake, {3, kNil}, "brake num=2 target_mode=0 block=2"},
        {"robot_brake_2", kRobotBrake, {2}, "robot_brake target_mode=2 block=2"},
        {"global_speed_100_5_is_100", kSpeed, {100.5}, "speed speed=100 block=2"},
        {"global_speed_0", kSpeed, {0}, "speed speed=0 block=2"},
        {"global_speed_fraction_below_1_is_0", kSpeed, {-0.5}, "speed speed=0 block=2"},
        {"loop_joint_4_on", kLoop, {4, 1}, "loop num=3 mode=1 block=2"},
        {"robot_loop_off", kRobotLoop, {0}, "robot_loop mode=0 block=2"},
        {"resume_0", kResume, {0}, "resume length=0 block=2"},
        {"resume_not_truncated", kResume, {0.05}, "resume length=0.05 block=2"},
        {"resume_100", kResume, {100}, "resume length=100 block=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ValueArgs args(c.args);
        const std::shared_ptr<Task> task = c.reader(args);
        // Must stop the test here, because the next line dereferences the task.
        ASSERT_TRUE(task);
        EXPECT_EQ(fields(*task), c.task);
    }
}

TEST(DriveArgs, CollisionLevelsAreTruncated) {
    // Truncation goes toward zero before the level is judged, so 5.9 is still level 5 and -0.5 is
    // level 0, while 6 and -1 are refused in the table above.
    const std::vector<std::pair<double, int>> cases = {{0, 0}, {5, 5}, {5.9, 5}, {2.5, 2}, {-0.5, 0}};
    for (const auto& [given, level] : cases) {
        ValueArgs args({given});
        EXPECT_EQ(readCollisionLevel(args), level) << given;
    }
}

// Runs the limit with two arm sizes. With 6 joints, joint 6 is stored as 5 and joint 7 throws;
// with 7 joints, joint 7 is stored as 6 and joint 8 throws. The brake reader covers the good side
// and the current loop reader the refused side.
TEST(DriveArgs, JointIndexFollowsTheArmsJointCount) {
    for (int joints : {6, 7}) {
        ValueArgs last({joints, 0});
        EXPECT_EQ(fields(*readSingleBrakeControl(last, joints)),
                  "brake num=" + std::to_string(joints - 1) + " target_mode=0 block=2");
        ValueArgs past({joints + 1, 0});
        EXPECT_THROW(readSingleCurrentLoopControl(past, joints), ScriptFault);
    }
}

// ---- Registration ----

TEST(DriveScriptRegistry, EachFamilyIsRegisteredInTheOrderProgramsSeeIt) {
    // The library has to be registered before the names are read, or the searches below find
    // nothing.
    addScriptLibrary();
    // Within a family the names must stand next to each other in this order. The position of one
    // family relative to another is not checked.
    const std::vector<std::vector<std::string>> families = {
        {"socket_open", "socket_write", "socket_read_string", "socket_read_str_num", "socket_read_num",
         "socket_write_byte_list", "socket_read_byte_list", "socket_close"},
        {"collision_detect", "start_record_track", "stop_record_track", "pause", "stop", "set_data_frequence",
         "single_brake_control", "robot_brake_control", "set_global_speed", "single_current_loop_control",
         "robot_current_loop_control", "set_rsm_path_len"},
        {"speedj", "speedl", "move_jog", "servoj", "servoj_pose", "servo_tcp", "servol"},
    };
    const std::vector<std::string> names = SysFunRegistry::names();
    for (const std::vector<std::string>& family : families) {
        SCOPED_TRACE(family.front());
        // The family is located by its first name; from there the registry has to continue with
        // the rest of the list.
        const auto first = std::find(names.begin(), names.end(), family.front());
        ASSERT_NE(first, names.end());
        // Guards the range built on the next line: if fewer names remain than the family has,
        // first plus its size would run past the end of the vector.
        ASSERT_GE(static_cast<std::size_t>(names.end() - first), family.size());
        EXPECT_EQ(std::vector<std::string>(first, first + static_cast<std::ptrdiff_t>(family.size())), family);
    }
    // Comparing addresses shows that the name leads to this very function and not merely to some
    // entry.
    EXPECT_EQ(SysFunRegistry::find("pause"), &pause);
    EXPECT_EQ(SysFunRegistry::find("stop"), &stop);
}

// ---- In a script host ----

// The types the functions hand over themselves, kept for the test; the
// handler ends each one as it is taken.
class DirectQueue : public test::TaskCatcher {
public:
    // The pairs are main type and subtype: 3/1 is the stop, 3/2 the pause and 4/5 the stop of a
    // recording. The last is caught although its function should leave it in the pending slot, so
    // that a direct hand-over would appear in the direct list and fail the test.
    DirectQueue() : TaskCatcher({{3, 1}, {3, 2}, {4, 5}}) {}
};

// Has to be global because mark is a plain C function without captures. It outlives a single run,
// so it is cleared before a program whose marks are compared from the start.
test::ScriptRecord<double> g_marks;

// Script function that notes a number, letting a test see which statements ran and what a call
// returned.
int mark(lua_State* L) {
    // Nil is stored as -1 so that it differs from a real 0. A missing argument is not nil to
    // lua_type and comes out as 0, which is why programs count results with select('#', ...)
    // instead of marking a bare call.
    g_marks.add(lua_type(L, 1) == LUA_TNIL ? -1.0 : lua_tonumber(L, 1));
    return 0;
}

// Adds to the base outcome where each task went: a task appears in left or in direct depending on
// how its function handed it over.
struct Outcome : test::ScriptOutcome {
    std::vector<std::shared_ptr<Task>> left;    // what the pending slot held
    std::vector<std::shared_ptr<Task>> direct;  // what reached the dispatcher
    // In the order the program called mark.
    std::vector<double> marks;
};

class DriveScriptHost : public test::ScriptLibraryTest {
protected:

    // Prepares the state a script call depends on: a known joint count and a dispatcher with a
    // queue that catches the direct tasks.
    void SetUp() override {
        g_marks.clear();
        // The joint count is shared by the whole process, so the value found here is kept for
        // TearDown.
        jointCount_ = GlobalValue::s_joint_count.load();
        // Six joints make the joint limits in the script programs predictable, whatever an earlier
        // test left behind.
        GlobalValue::s_joint_count.store(6);
        queue_ = std::make_shared<DirectQueue>();
        ASSERT_TRUE(test::serveTasks(dispatcher_, {queue_}));
    }
    // Serving is stopped before the shared joint count is put back, and the errors raised by
    // refused programs are drained so that they do not pile up across tests.
    void TearDown() override {
        test::stopServing(dispatcher_);
        GlobalValue::s_joint_count.store(jointCount_);
        test::drainErrors();
    }

    // Runs the program to its end; the owner keeps what the slot holds
    // instead of submitting it, and the test takes every direct task.
    Outcome run(const std::string& program, std::function<void(compiler::rsi_media*)> prepare = nullptr) {
        Outcome out;
        bool prepared = false;
        test::ScriptRunSetup setup;
        // The hook may run many times. The prepare step is applied at the first call that finds
        // main_state set, and the flag keeps it from being applied again.
        setup.hook = [&](lua_State*, lua_Debug*, compiler::rsi_media* media) {
            if (media->main_state != 0 && prepare && !prepared) {
                prepare(media);
                prepared = true;
            }
        };
        // The callbacks and this pointer refer to locals of run, which is sound because runScript
        // finishes with them before run returns.
        setup.left = &out.left;
        setup.functions = {{"mark", mark}};
        // While the program runs, the direct tasks are taken off the queue one at a time, with a
        // limit of ten seconds on the whole poll. The callback answers true when it took a task
        // and false when the queue was empty.
        setup.alongside = [&](compiler::RobotCompiler& host, const std::atomic<bool>& done) {
            test::pollScript(host, done, 10s, false, [&] {
                std::shared_ptr<Task> t;
                if (!queue_->take(t)) return false;
                out.direct.push_back(t);
                return true;
            });
        };
        setup.ended = [&](compiler::RobotCompiler&) {
            // What the program handed over just before it ended.
            for (std::shared_ptr<Task> t; queue_->take(t);) out.direct.push_back(t);
            // Ended only now, so that the program state the dispatcher keeps
            // for them does not change while the program runs.
            for (const std::shared_ptr<Task>& t : out.direct) t->setToEnd(Task::Finished);
        };
        test::runScript(program, setup, out);
        // Read after the run, when no script thread adds marks any more.
        out.marks = g_marks.all();
        return out;
    }

    std::shared_ptr<TaskDispatcher> dispatcher_;
    std::shared_ptr<DirectQueue> queue_;
    // The joint count SetUp found, restored by TearDown.
    int jointCount_ = 0;
};

TEST_F(DriveScriptHost, PauseAndStopReachTheDispatcherAtOnce) {
    // A running program: the dispatcher admits its pause and its stop.
    GlobalValue::s_state_program.store(2);
    // select('#', f()) yields the number of values f returned, so a mark of 0 means no result at
    // all and not a result of zero.
    const Outcome out = run("mark(select('#', pause())) mark(select('#', stop()))");
    // Reset before the first ASSERT, because a failing one leaves the test at once and would carry
    // the running state into later tests.
    GlobalValue::s_state_program.store(0);
    EXPECT_EQ(out.result, 0) << out.text;
    EXPECT_TRUE(out.left.empty());
    // The order is that of the program: the pause (3/2) comes before the stop (3/1).
    const std::vector<std::pair<int, int>> types = {{3, 2}, {3, 1}};
    // The loop and the cast below index the list, so a missing task has to end the test here.
    ASSERT_EQ(out.direct.size(), types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        Task& t = *out.direct[i];
        EXPECT_EQ(t.getMainTaskType(), types[i].first) << i;
        EXPECT_EQ(t.getSubtaskType(), types[i].second) << i;
        EXPECT_EQ(t.block.load(), Task::NonBlock) << i;
        EXPECT_EQ(t.source.load(), Task::Program) << i;
    }
    auto* p = dynamic_cast<PauseTask*>(out.direct[0].get());
    ASSERT_NE(p, nullptr);
    // This pause comes from the script's own call, so its hookFired mark has to stay unset.
    EXPECT_FALSE(p->hookFired);
    EXPECT_EQ(out.marks, (std::vector<double>{0, 0}));  // no results
}

// Handed over without a wait, a loop of stops outran the file tasks' queue
// and each refused one raised a record: the stop waits for its task's end.
TEST_F(DriveScriptHost, StopRecordingLeavesABlockingTaskForTheLineHook) {
    // The two arguments are ignored: the call neither refuses them nor returns anything.
    const Outcome out = run("mark(select('#', stop_record_track(1, 'ignored')))");
    EXPECT_EQ(out.result, 0) << out.text;
    EXPECT_TRUE(out.direct.empty());
    ASSERT_EQ(out.left.size(), 1u);
    EXPECT_EQ(out.left[0]->getMainTaskType(), 4);
    EXPECT_EQ(out.left[0]->getSubtaskType(), 5);
    // SelfFollowed is what makes the script wait, in contrast to the NonBlock of pause and stop.
    EXPECT_EQ(out.left[0]->block.load(), Task::SelfFollowed);
    EXPECT_EQ(out.marks, (std::vector<double>{0}));
}

TEST_F(DriveScriptHost, TaskCallsLeaveTheirTaskForTheLineHook) {
    // Three calls on one line must each keep their task. They arrive in call order, with the joint
    // counted from 0 (2 becomes 1) and the recording's defaults filled in.
    const Outcome out = run("set_data_frequence(100.9) single_brake_control(2, 1) start_record_track('p1')");
    EXPECT_EQ(out.result, 0) << out.text;
    EXPECT_TRUE(out.direct.empty());
    ASSERT_EQ(out.left.size(), 3u);
    EXPECT_EQ(fields(*out.left[0]), "frequency freq=100 block=2");
    EXPECT_EQ(fields(*out.left[1]), "brake num=1 target_mode=1 block=2");
    EXPECT_EQ(fields(*out.left[2]), "record name=p1 mode=0 tcp= user= interval=5 block=0");
}

TEST_F(DriveScriptHost, CollisionLevelIsWrittenAtOnceAndLogged) {
    std::ostringstream log;
    // The level is logged through the logger registered under this name, so a logger writing to a
    // string is put in its place.
    auto logger =
        std::make_shared<spdlog::logger>("global_logger", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
    // Level and message only, without a time stamp, so that the text searched for below is fixed:
    // "info Set collision level:0".
    logger->set_pattern("%l %v");
    spdlog::register_logger(logger);
    // Starts from a level other than 0; otherwise the write of 0 could not be told from no write.
    GlobalValue::s_collision_level.store(3);
    const Outcome out = run("collision_detect(0)");
    EXPECT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(GlobalValue::s_collision_level.load(), 0);
    // The first call writes level 4 (4.7 truncated) and the second is refused. The refusal ends
    // the program but does not undo the earlier write.
    const Outcome refused = run("collision_detect(4.7) collision_detect(6)");
    EXPECT_EQ(refused.result, -1);
    EXPECT_EQ(refused.number, 1);
    EXPECT_NE(refused.text.find("doString:1: Parameter mismatch"), std::string::npos) << refused.text;
    EXPECT_EQ(GlobalValue::s_collision_level.load(), 4);
    logger->flush();
    // The registry holds a share of the logger, whose sink refers to the local stream. Without the
    // drop it would keep that reference after the test returns.
    spdlog::drop("global_logger");
    EXPECT_NE(log.str().find("info Set collision level:0"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("info Set collision level:4"), std::string::npos) << log.str();
    GlobalValue::s_collision_level.store(0);
}

// mark(1) shows that the program ran up to the bad call, and the missing mark(2) that nothing
// after it did.
TEST_F(DriveScriptHost, RefusedCallsEndTheProgramAndLeaveNothing) {
    struct Case {
        const char* program;
        int number;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"mark(1)\nset_global_speed(-1)\nmark(2)", 1, "doString:2: Parameter mismatch"},
        {"mark(1)\nsingle_brake_control(1, 3)\nmark(2)", 2, "doString:2: Parameter mismatch"},
        {"mark(1)\nset_rsm_path_len()\nmark(2)", 1, "doString:2: Too few parameters"},
        {"mark(1)\nmove_jog(2, 1, 6, 50, 0, false, 0, 0)\nmark(2)", 4, "doString:2: Parameter mismatch"},
        {"mark(1)\nservoj({0, 0, 0, 0, 0, 0}, 0.0001, 1)\nmark(2)", 3,
         "doString:2: v 0.0001 is outside 0.000174533..8.72665 rad/s"},
        {"mark(1)\nservo_tcp({0, 0, 0, 0, 0, 0}, 0.1, 1, 'nope')\nmark(2)", 4, "doString:2: Can not find tcp(nope)"},
        {"mark(1) threadCreate(function() speedl({0, 0, 0, 0, 0, 0}, 1, 0) end) sleep_ms(2000) mark(2)", 0,
         "Move must in main"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // SetUp clears the marks once per test, but this loop runs several programs in one test.
        g_marks.clear();
        const Outcome out = run(c.program);
        test::expectRunRefused(out, -1, c.number, c.text);
        EXPECT_TRUE(out.left.empty());
        EXPECT_TRUE(out.direct.empty());
        EXPECT_EQ(out.marks, (std::vector<double>{1}));
    }
}

TEST_F(DriveScriptHost, JogRunsFromAScriptThreadAndEveryMotionCallReturnsItsTaskId) {
    // The sleep lets the thread's jog be handed over before the main script goes on, so the jog is
    // the first entry in both lists. A motion call from a thread is refused for speedl in the test
    // above; the jog is allowed there.
    const Outcome out = run(
        "threadCreate(function() mark(move_jog(2, 1, 5, 100, 0, false, 0, 0)) end) sleep_ms(200)\n"
        "mark(speedj({0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 1, 0))\n"
        "mark(servoj({0, 0, 0, 0, 0, 0}, 1, 1, false))\n"
        "mark(servol({0.4, 0, 0.3, 3.1, 0, 0}, 0.1, 1, nil, '', '', false))\n");
    EXPECT_EQ(out.result, 0) << out.text;
    ASSERT_EQ(out.left.size(), 4u);
    ASSERT_EQ(out.marks.size(), 4u);
    EXPECT_NE(dynamic_cast<MoveJogTask*>(out.left[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<MoveSpeedTask*>(out.left[1].get()), nullptr);
    // The servoj and the servol both yield a servo task; the type field tells them apart, and this
    // is the fourth call, the servol.
    auto* servo = dynamic_cast<ServoMoveTask*>(out.left[3].get());
    ASSERT_NE(servo, nullptr);
    EXPECT_EQ(servo->type, ServoMoveTask::kServoL);
    for (std::size_t i = 0; i < 4; ++i) {
        // Marks are stored as doubles, so the id is converted before comparing. Matching each mark
        // with the task at the same index also proves that the id returned belongs to that very
        // call's task.
        EXPECT_EQ(out.marks[i], static_cast<double>(out.left[i]->getId())) << i;
        EXPECT_EQ(out.left[i]->block.load(), Task::NonBlock) << i;
    }
}

TEST_F(DriveScriptHost, WhileRunningForwardToTheStartLineNothingHappens) {
    GlobalValue::s_collision_level.store(2);
    // Several of these calls would be refused if their arguments were read: level 9, speed -1 and
    // a recording without a name. A result of 0 shows that the functions return before they look
    // at their arguments. The motion calls also return nothing, not even an id.
    const Outcome out = run(
        "mark(select('#', stop())) pause() collision_detect(9) set_global_speed(-1) start_record_track()"
        " mark(select('#', move_jog())) mark(select('#', servoj()))",
        [](compiler::rsi_media* m) { m->start_line_code = "B"; });
    EXPECT_EQ(out.result, 0) << out.text;
    EXPECT_TRUE(out.left.empty());
    EXPECT_TRUE(out.direct.empty());
    // The level set before the run survives, so the call that would write at once wrote nothing
    // either.
    EXPECT_EQ(GlobalValue::s_collision_level.load(), 2);
    EXPECT_EQ(out.marks, (std::vector<double>{0, 0, 0}));
    GlobalValue::s_collision_level.store(0);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
