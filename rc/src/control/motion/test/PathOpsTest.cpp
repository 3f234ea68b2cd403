/*
 * Drives the per-cycle operation executor with hand-made planner results and watches which
 * outputs, registers or custom events change, and when. The usual path is to queue an operation
 * set, make one idle call that takes it, then feed running set-points until a trigger is due, with
 * an end state closing the move. Pause, stop, weave, way-point and blend behaviour are reached by
 * altering fields of the same planner result. Outputs and configuration are global, so they are
 * reset around each fixture test. The last tests check that taking, running and copying operations
 * allocates no memory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "ParseFixture.h"
#include "control/filesystem/RobotEventManagement.h"
#include "control/model/StatusSnapshot.h"
#include "control/motion/OpCopyList.h"

namespace {

using namespace parsetest;
using rc::control::GlobalValue;
using rc::control::Op;
using rc::control::PlanResult;
using rc::control::SingleOp;

// Controller cycle in seconds, used to step simulated time. At 200 mm/s one cycle covers 0.8 mm.
constexpr double kCycle = 0.004;

// Units differ between arguments: time is in milliseconds and dist in metres, while the planner
// results use seconds and millimetres. As the tests use them, type 1 triggers by time, 2 by
// distance, 3 by way point, and 0 means no operation.
SingleOp single(int type, unsigned io, double value, double time, double dist, const char* event = "") {
    SingleOp s;
    s.type = type;
    s.io = io;
    s.value = value;
    s.time = time;
    s.dist = dist;
    s.event = event;
    return s;
}

class PathOpsTest : public ParseFixture {
protected:
    // The outputs, controller type and output configuration are static data shared by the whole
    // test program, so each test starts from zeros whatever ran before it.
    PathOpsTest() {
        outputs().fill(0);
        GlobalValue::s_data_robot.toolDigitalOutputs.fill(0);
        GlobalValue::s_controller_type = 0;
        GlobalValue::s_io_out_config.fill(0);
    }
    // Clearing again on the way out keeps switched-on outputs and a changed controller type from
    // reaching tests of other fixtures.
    ~PathOpsTest() override {
        outputs().fill(0);
        GlobalValue::s_data_robot.toolDigitalOutputs.fill(0);
        GlobalValue::s_controller_type = 0;
        GlobalValue::s_io_out_config.fill(0);
    }
    static std::array<std::uint8_t, 16>& outputs() { return GlobalValue::s_data_robot.digitalOutputs; }

    void queue(const Op& op) {
        // The queue takes its argument by move, so a copy is handed over and the caller can queue
        // the same operation again.
        Op copy = op;
        ASSERT_TRUE(control->op_queue.enqueue(std::move(copy)));
    }
    // The planner idle for one call: the queued operation set is taken.
    int idle() {
        // A fresh result also drops the task state command, blend stage, weave times and way-point
        // index left by earlier calls, so set those after this call, not before it.
        point = PlanResult();
        return control->executeOp(point);
    }
    // One running set-point of a move of `length` mm taking `duration` s.
    int runningAt(double t, double duration, double length, int blendStage = 0) {
        // Progress is linear: at t = 0.2 s of a 1 s, 100 mm move, 20 mm are passed and 80 mm
        // remain. The task state command is left alone, so a pause set by a test stays in force
        // through this call.
        point.exec_state = 1;
        point.passed_time = t;
        point.remain_time = duration - t;
        point.passed_length = length * t / duration;
        point.remain_length = length - point.passed_length;
        point.blend_stage = blendStage;
        return control->executeOp(point);
    }

    PlanResult point;
};

TEST_F(PathOpsTest, StartOperationAfterATime) {
    Op op;
    op.start_op = single(1, 1, 1.0, 200, 0);
    queue(op);
    ASSERT_EQ(0, idle());
    // 0.196 s is one cycle before the 200 ms trigger time, which pins the firing to the exact
    // cycle.
    ASSERT_EQ(0, runningAt(0.196, 1.0, 100));
    EXPECT_EQ(0, outputs()[0]) << "not yet due";
    ASSERT_EQ(0, runningAt(0.2, 1.0, 100));
    EXPECT_EQ(1, outputs()[0]);
    // Switching the output off by hand makes a second firing visible; otherwise it would simply
    // stay on.
    outputs()[0] = 0;
    ASSERT_EQ(0, runningAt(0.3, 1.0, 100));
    EXPECT_EQ(0, outputs()[0]) << "fires once";
}

TEST_F(PathOpsTest, FinishOperationBeforeTheEndOrAtTheBlend) {
    struct Case {
        const char* name;
        bool blendEarly;
        double firesAtRemainMm;
    };
    const std::vector<Case> cases = {
        {"50 mm before the end", false, 50.0},
        {"at the start of a blend 80 mm before the end", true, 80.0},
    };
    for (const Case& c : cases) {
        Op op;
        // The operation switches its output off, so the output is set to 1 first and the firing
        // shows as a fall to 0.
        op.finish_op = single(2, 2, 0.0, 0, 0.05);
        queue(op);
        outputs()[1] = 1;
        ASSERT_EQ(0, idle());
        // A 200 mm move in 1 s: remain = 200 - 200 t.
        double firedAt = -1;
        // 250 steps of 4 ms cover the full second. The loop ends at the first firing and keeps the
        // remaining length at that moment; -1 means it did not fire and fails the comparison.
        for (int k = 0; k <= 250 && firedAt < 0; ++k) {
            const double t = k * kCycle;
            const double remain = 200.0 - 200.0 * t;
            // In the blended case the stage changes at 80 mm remaining, which is t = 0.6 s. That
            // comes before the 50 mm trigger distance, so the blend start has to fire the
            // operation early. The small margin absorbs rounding in the computed length.
            const int stage = c.blendEarly && remain <= 80.0 + 1e-9 ? 1 : 0;
            ASSERT_EQ(0, runningAt(t, 1.0, 200.0, stage));
            if (outputs()[1] == 0) firedAt = remain;
        }
        // The remaining length moves in steps of 0.8 mm, so firing may be up to one step away from
        // the nominal distance.
        EXPECT_NEAR(c.firesAtRemainMm, firedAt, 0.8 + 1e-9) << c.name;
    }
}

TEST_F(PathOpsTest, NegativeFinishTimeFiresIntoTheBlend) {
    Op op;
    // A negative finish time counts from the start of the blend that follows: -100 fires 100 ms
    // into it.
    op.finish_op = single(1, 3, 1.0, -100, 0);
    queue(op);
    ASSERT_EQ(0, idle());
    ASSERT_EQ(0, runningAt(0.5, 1.0, 100, 0));
    // Passed time starts over in the blend stage, which is why it drops from 0.5 to 0.05 s here.
    ASSERT_EQ(0, runningAt(0.05, 1.0, 100, 1));
    EXPECT_EQ(0, outputs()[2]) << "50 ms into the blend";
    ASSERT_EQ(0, runningAt(0.1, 1.0, 100, 1));
    EXPECT_EQ(1, outputs()[2]) << "100 ms into the blend";
}

TEST_F(PathOpsTest, MoveShorterThanItsStartTimeFiresAtTheEnd) {
    Op op;
    op.start_op = single(1, 4, 1.0, 200, 0);
    queue(op);
    ASSERT_EQ(0, idle());
    ASSERT_EQ(0, runningAt(0.1, 0.15, 10));
    EXPECT_EQ(0, outputs()[3]);
    // State 5 marks the end of the move. The 200 ms trigger cannot come due in a 150 ms move, so
    // it is still pending and fires at this call instead of being lost.
    point.exec_state = 5;
    point.passed_time = 0.15;
    ASSERT_EQ(0, control->executeOp(point));
    EXPECT_EQ(1, outputs()[3]);
}

TEST_F(PathOpsTest, OutputTargets) {
    struct Case {
        const char* name;
        SingleOp op;
        int digital;  // index expected on, -1 none
        int tool;
    };
    // Numbers 1 to 16 map to general output index io - 1, and 401 to 402 map to tool output index
    // io - 401, so 402 gives index 1. Any other number here changes neither bank and still returns
    // success.
    const std::vector<Case> cases = {
        {"general output 16", single(1, 16, 1.0, 0, 0), 15, -1},
        {"tool output 2", single(1, 402, 1.0, 0, 0), -1, 1},
        {"general output beyond the bank", single(1, 50, 1.0, 0, 0), -1, -1},
        {"tool output beyond the bank", single(1, 403, 1.0, 0, 0), -1, -1},
        {"no output", single(1, 0, 1.0, 0, 0), -1, -1},
        {"above every range", single(1, 501, 1.0, 0, 0), -1, -1},
        {"custom event instead of an output", single(1, 1, 1.0, 0, 0, "welding"), -1, -1},
    };
    for (const Case& c : cases) {
        Op op;
        op.start_op = c.op;
        queue(op);
        ASSERT_EQ(0, idle()) << c.name;
        ASSERT_EQ(0, runningAt(0.004, 1.0, 100)) << c.name;
        // The whole bank is compared, so a write to a wrong index fails as clearly as a missing
        // one.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(i == c.digital ? 1 : 0, outputs()[i]) << c.name << " output " << i;
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(i == c.tool ? 1 : 0, GlobalValue::s_data_robot.toolDigitalOutputs[i]) << c.name << i;
        outputs().fill(0);
        GlobalValue::s_data_robot.toolDigitalOutputs.fill(0);
        // Ends this move before the next case queues its own operation.
        point.exec_state = 5;
        control->executeOp(point);
    }
}

// Operations aimed at the register outputs write the status snapshot's
// register banks: io 101-200 bool register io-100, 201-300 word register
// io-200 (the value truncated to an integer, its low 16 bits), 301-400
// float register io-300; an io beyond a bank's size writes nothing.
TEST_F(PathOpsTest, RegisterOutputTargetsWriteTheRegisterBanks) {
    using rc::control::StatusSnapshot;
    rc::control::DataBlock& reg = StatusSnapshot::s_data_block;
    const auto clearBanks = [] {
        StatusSnapshot::s_data_block.boolRegisterOutputs.fill(0);
        StatusSnapshot::s_data_block.wordRegisterOutputs.fill(0);
        StatusSnapshot::s_data_block.floatRegisterOutputs.fill(0.0f);
    };
    struct Case {
        const char* name;
        SingleOp op;
        int boolIndex;  // entry expected 1, -1 none
        int wordIndex;  // entry expected `word`, -1 none
        std::uint16_t word;
        int floatIndex;  // entry expected `real`, -1 none
        float real;
    };
    // For bool registers any non-zero value counts as on, so 2.5 is stored as 1. The not-a-number
    // case expects no index because a written 0 looks the same as an untouched entry in a cleared
    // bank.
    const std::vector<Case> cases = {
        {"bool register 50 (io 150)", single(1, 150, 1.0, 0, 0), 49, -1, 0, -1, 0.0f},
        {"bool register 1 (io 101)", single(1, 101, 2.5, 0, 0), 0, -1, 0, -1, 0.0f},
        {"bool register 64 (io 164)", single(1, 164, 1.0, 0, 0), 63, -1, 0, -1, 0.0f},
        {"bool io beyond the bank", single(1, 170, 1.0, 0, 0), -1, -1, 0, -1, 0.0f},
        {"word register 5 (io 205)", single(1, 205, 1234.7, 0, 0), -1, 4, 1234, -1, 0.0f},
        // -2 as a 32-bit integer is 0xFFFFFFFE: its low 16 bits.
        {"word register 1 negative", single(1, 201, -2.9, 0, 0), -1, 0, 0xFFFE, -1, 0.0f},
        // 70000 = 0x11170: the low 16 bits are 0x1170 = 4464.
        {"word register 32 past 16 bits", single(1, 232, 70000.0, 0, 0), -1, 31, 4464, -1, 0.0f},
        {"word io beyond the bank", single(1, 233, 1.0, 0, 0), -1, -1, 0, -1, 0.0f},
        // Beyond the 32-bit range the integer saturates (0x7FFFFFFF); NaN is 0.
        {"word register 2 beyond 32 bits", single(1, 202, 1e12, 0, 0), -1, 1, 0xFFFF, -1, 0.0f},
        {"word register 2 not a number", single(1, 202, std::nan(""), 0, 0), -1, -1, 0, -1, 0.0f},
        {"float register 3 (io 303)", single(1, 303, 0.1, 0, 0), -1, -1, 0, 2, 0.1f},
        {"float register 32 (io 332)", single(1, 332, -7.25, 0, 0), -1, -1, 0, 31, -7.25f},
        {"float io beyond the bank", single(1, 333, 1.0, 0, 0), -1, -1, 0, -1, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearBanks();
        Op op;
        op.start_op = c.op;
        queue(op);
        ASSERT_EQ(0, idle());
        ASSERT_EQ(0, runningAt(0.004, 1.0, 100));
        for (int i = 0; i < 64; ++i) EXPECT_EQ(i == c.boolIndex ? 1 : 0, reg.boolRegisterOutputs[i]) << "bool " << i;
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ(i == c.wordIndex ? c.word : 0, reg.wordRegisterOutputs[i]) << "word " << i;
        // Exact comparison works here because the expected floats are the same values narrowed
        // from double, such as 0.1 stored as 0.1f.
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ(i == c.floatIndex ? c.real : 0.0f, reg.floatRegisterOutputs[i]) << "float " << i;
        for (int i = 0; i < 16; ++i) EXPECT_EQ(0, outputs()[i]) << "no general output " << i;
        point.exec_state = 5;
        control->executeOp(point);
    }
    clearBanks();
}

// An operation with an event name raises that custom event when it fires
// (in place of an output). No rule carries the name here, so the registry's
// next pass reports it as undefined: that report shows the event arrived.
TEST_F(PathOpsTest, ACustomEventOperationRaisesItsEventWhenItFires) {
    const auto events = rc::control::RobotEventManagement::getInstance();
    // Looks for the undefined-event report whose detail is the event name. The errors are drained
    // by the look itself, so the later call judges only what was raised after the earlier one.
    const auto undefinedWelding = [] {
        for (const rc::control::RCError& e : drainErrors())
            if (e.code == 0x00C10002u && std::strcmp(e.detail, "welding") == 0) return true;
        return false;
    };
    events->doRobotEvents();  // nothing pending from earlier tests
    drainErrors();
    Op op;
    op.start_op = single(1, 1, 1.0, 200, 0, "welding");  // 200 ms after the start
    queue(op);
    ASSERT_EQ(0, idle());
    ASSERT_EQ(0, runningAt(0.1, 1.0, 100));
    events->doRobotEvents();
    EXPECT_FALSE(undefinedWelding()) << "raised before its time";
    ASSERT_EQ(0, runningAt(0.3, 1.0, 100));
    events->doRobotEvents();
    EXPECT_TRUE(undefinedWelding());
    // The operation also names output 1, which must stay off because the event replaces the
    // output.
    EXPECT_EQ(0, outputs()[0]);
    point.exec_state = 5;
    control->executeOp(point);
}

// The pause operation is due 500 ms after the pause begins, and its timer has to start over for
// each new pause.
TEST_F(PathOpsTest, PauseOperationFiresOnEveryPause) {
    Op op;
    op.pause_op = single(1, 5, 1.0, 500, 0);
    queue(op);
    ASSERT_EQ(0, idle());
    for (int pause = 0; pause < 2; ++pause) {
        ASSERT_EQ(0, runningAt(0.3, 2.0, 100));
        // Cleared after the running set-point and before the pause, so that the loop below waits
        // for a new firing and not for the one of the first pause.
        outputs()[4] = 0;
        point.task_state_command = 2;
        int calls = 0;
        // The bound of 1000 calls, 4 s of simulated time, turns an operation that does not fire
        // into a failed comparison instead of an endless loop.
        while (outputs()[4] == 0 && calls < 1000) {
            ASSERT_EQ(0, control->executeOp(point));
            ++calls;
        }
        // Elapsed time before the call that fires: (calls - 1) cycles, summed
        // one cycle at a time, so the last cycle may round either way.
        EXPECT_NEAR(0.5, (calls - 1) * kCycle, kCycle * 1.001) << "pause " << pause;
        // Command 1 resumes the move; the running set-point of the next round then ends the pause
        // before a new one starts.
        point.task_state_command = 1;
    }
}

TEST_F(PathOpsTest, StopDiscardsTheOperationsOfMovesPlannedAhead) {
    Op first;
    first.start_op = single(1, 6, 1.0, 0, 0);
    queue(first);
    ASSERT_EQ(0, idle());
    Op ahead;
    ahead.start_op = single(1, 7, 1.0, 0, 0);
    // Two sets are queued behind the one already taken, so that the stop has to empty the queue
    // and not merely drop its next entry.
    queue(ahead);
    queue(ahead);
    point.exec_state = 1;
    // Command 4 is the stop.
    point.task_state_command = 4;
    ASSERT_EQ(0, control->executeOp(point));
    Op left;
    EXPECT_FALSE(control->op_queue.dequeue(left));
    point.task_state_command = 1;
    // With an empty queue this idle call has nothing to take, so the running set-point after it
    // must not switch on output 7.
    ASSERT_EQ(0, idle());
    ASSERT_EQ(0, runningAt(0.1, 1.0, 10));
    EXPECT_EQ(0, outputs()[6]);
}

TEST_F(PathOpsTest, ConfiguredOutputsAreRefused) {
    GlobalValue::s_controller_type = 1;
    // The configuration table starts at output 9, so output 12 is entry 3. A non-zero entry
    // reserves that output, and user operations may not drive it.
    GlobalValue::s_io_out_config[12 - 9] = 1;
    Op op;
    op.start_op = single(1, 12, 1.0, 0, 0);
    queue(op);
    // This local variable does not hide the rc namespace used below, because a name in front of ::
    // is looked up only among namespaces, types and templates.
    const int rc = idle();
    EXPECT_EQ(kSingleMoveCode, rc);
    const rc::control::RCError e = onlyError();
    EXPECT_STREQ("Move OP error", e.message);
    EXPECT_STREQ("Target IO is linked to config IO", e.detail);
    EXPECT_EQ(rc::control::RCError::PAUSE, e.event);
    EXPECT_TRUE(e.window);
    EXPECT_EQ(0, control->cur_op.start_op.type) << "the operation is cleared";
    // The refusal cleared the operation, so running on reports no further error and leaves the
    // output off.
    EXPECT_EQ(0, runningAt(0.1, 1.0, 10));
    EXPECT_EQ(0, outputs()[11]);

    GlobalValue::s_controller_type = 3;
    queue(op);
    EXPECT_EQ(0, idle()) << "other controllers have no configured outputs";
}

TEST_F(PathOpsTest, WeaveOperationChecks) {
    struct Case {
        const char* name;
        SingleOp op;
        int controller;
        const char* detail;
    };
    // Weave operations are limited to the general outputs and to time triggers, so number 20 and a
    // distance trigger are both refused. The third case needs a controller type that has
    // configured outputs, hence type 2.
    const std::vector<Case> cases = {
        {"io 20", single(1, 20, 1.0, 0, 0), 0, "Invalid target IO index"},
        {"by distance", single(2, 3, 1.0, 0, 0.01), 0, "Invalid op trig type"},
        {"configured output", single(1, 10, 1.0, 0, 0), 2, "Target IO is linked to config IO"},
    };
    // Reserves output 10 (entry 1) for all cases; the first two are refused for their own reasons
    // first.
    GlobalValue::s_io_out_config[10 - 9] = 1;
    for (const Case& c : cases) {
        GlobalValue::s_controller_type = c.controller;
        control->combine_ops[2] = c.op;
        EXPECT_EQ(kSingleMoveCode, idle()) << c.name;
        const rc::control::RCError e = onlyError();
        EXPECT_STREQ("Weave OP error", e.message) << c.name;
        EXPECT_STREQ(c.detail, e.detail) << c.name;
        EXPECT_EQ(0, control->combine_ops[2].type) << c.name;
        // A second idle call returns 0 because the refused entry's type was set to 0, so the same
        // error is not raised on every cycle.
        EXPECT_EQ(0, idle()) << c.name << ": cleared, so raised once";
    }
}

TEST_F(PathOpsTest, WeaveOperationFiresWhenItsCycleRestarts) {
    // Operation 2 goes with weave time 3.
    control->combine_ops[1] = single(1, 8, 1.0, 0, 0);
    ASSERT_EQ(0, idle());
    // The weave time falls from 0.3 to 0.0 at step 4, and that fall marks the restart. The 0.0 of
    // step 0 must not fire, since nothing has run before it.
    const double times[] = {0.0, 0.1, 0.2, 0.3, 0.0, 0.1};
    int fired = -1;
    for (int k = 0; k < 6; ++k) {
        point.weave_times[2] = times[k];
        ASSERT_EQ(0, runningAt(0.1 + k * kCycle, 1.0, 10));
        // The output stays on once set, so only the first step that sees it is recorded.
        if (outputs()[7] == 1 && fired < 0) fired = k;
    }
    EXPECT_EQ(4, fired);
}

TEST_F(PathOpsTest, WayPointOperationsFireAsTheirPointsAreReached) {
    // Entry i of the list belongs to way point i + 1. Entries 0 and 2 keep their default operation
    // and stand for way points without a trigger.
    control->op_list.resize(5);
    control->op_list[1].start_op = single(3, 9, 1.0, 0, 0);   // way point 2
    control->op_list[3].start_op = single(3, 10, 1.0, 0, 0);  // way point 4
    control->op_list[4].start_op = single(3, 11, 1.0, 0, 0);  // the last one
    // The move itself has no trigger, but a set must be queued so that the idle call takes a move
    // together with its way-point list.
    queue(Op());
    ASSERT_EQ(0, idle());
    // Way point 2 fires when the index reaches 2, at call 3. The index then jumps from 3 to 5
    // without showing 4, and way point 4 must still fire at call 5, so the check is for points
    // reached or passed, not for an equal index.
    const int index[] = {0, 1, 1, 2, 3, 5};
    const int on9[] = {0, 0, 0, 1, 1, 1};
    const int on10[] = {0, 0, 0, 0, 0, 1};
    for (int k = 0; k < 6; ++k) {
        point.interp_point_index = index[k];
        ASSERT_EQ(0, runningAt(0.1 + k * kCycle, 1.0, 10));
        EXPECT_EQ(on9[k], outputs()[8]) << "call " << k;
        EXPECT_EQ(on10[k], outputs()[9]) << "call " << k;
    }
    outputs()[8] = 0;
    point.interp_point_index = 5;
    ASSERT_EQ(0, runningAt(0.2, 1.0, 10));
    EXPECT_EQ(0, outputs()[8]) << "each way-point operation fires once";
    EXPECT_EQ(1, outputs()[10]) << "the last way point";
}

TEST_F(PathOpsTest, RunningMoveAllocatesNothing) {
    Op op;
    op.start_op = single(1, 1, 1.0, 300, 0);
    op.finish_op = single(2, 2, 1.0, 0, 0.01);
    op.pause_op = single(1, 3, 1.0, 100, 0);
    queue(op);
    queue(op);
    control->combine_ops[0] = single(1, 4, 1.0, 0, 0);
    ASSERT_EQ(0, idle());
    // Counting starts after the operations are queued and the first set is taken, so only the
    // running and ending calls are measured.
    brix::test::ThreadAllocScope scope;
    for (int k = 0; k < 200; ++k) {
        // The weave time restarts every 25 cycles, climbing from 0 to 0.096 s, so that the weave
        // operation is exercised repeatedly.
        point.weave_times[0] = (k % 25) * kCycle;
        // Alternates blocks of 50 cycles between running and paused: 0 to 49 run, 50 to 99 pause,
        // and so on. Together with the blend from cycle 151 this sends the start, finish and pause
        // paths through the allocation count.
        point.task_state_command = (k / 50) % 2 == 1 ? 2 : 1;
        ASSERT_EQ(0, runningAt(k * kCycle, 1.0, 100, k > 150 ? 1 : 0));
    }
    point.exec_state = 5;
    ASSERT_EQ(0, control->executeOp(point));
    EXPECT_EQ(0u, scope.count());
}

// Event names too long for a string's own room: the arm cycle copies them
// into the room its records were made with, so taking, running and ending
// moves whose every trigger carries one allocates nothing, the first take
// included.
TEST_F(PathOpsTest, TakingOperationsWithLongEventNamesAllocatesNothing) {
    // 60 characters exceed the in-place buffer of common std::string implementations, so a plain
    // copy would have to allocate.
    const std::string name(60, 'e');
    Op op;
    op.start_op = single(1, 1, 1.0, 300, 0, name.c_str());
    op.finish_op = single(2, 2, 1.0, 0, 0.01, name.c_str());
    op.pause_op = single(1, 3, 1.0, 100, 0, name.c_str());
    control->op_list.assign(rc::control::OpCopyList::kCapacity, op);
    // The list entries get way-point triggers, and the list is filled to its capacity to make the
    // copy as large as it can be.
    for (Op& entry : control->op_list) entry.start_op.type = 3;
    queue(op);
    queue(op);
    // The scope opens before the first idle call, so the copying done when a set is taken is
    // counted too. The checks inside it must therefore not allocate when they pass.
    brix::test::ThreadAllocScope scope;
    for (int move = 0; move < 2; ++move) {
        ASSERT_EQ(0, idle());
        EXPECT_EQ(name, control->cur_op.finish_op.event) << "move " << move;
        ASSERT_EQ(rc::control::OpCopyList::kCapacity, control->op_list2.size());
        EXPECT_EQ(name, control->op_list2.back().start_op.event);
        for (int k = 0; k < 50; ++k) ASSERT_EQ(0, runningAt(k * kCycle, 1.0, 100));
        point.exec_state = 5;
        ASSERT_EQ(0, control->executeOp(point));
    }
    EXPECT_EQ(0u, scope.count());
    // Firing left long-named events in the shared registry; processing them and draining the
    // resulting errors keeps them out of later tests.
    rc::control::RobotEventManagement::getInstance()->doRobotEvents();
    drainErrors();
}

// The copies keep what the event queue keeps of a name (its first 127
// characters), the first entries of an over-long list, and their room when
// emptied.
TEST(OpCopyListTest, CopiesCutWhereTheEventQueueCuts) {
    using rc::control::OpCopyList;
    struct Case {
        const char* name;
        std::size_t nameLength;
        std::size_t listLength;
        std::size_t keptName;
        std::size_t keptList;
    };
    const Case cases[] = {
        {"short name, one entry", 7, 1, 7, 1},
        {"name at the room", 127, 10, 127, 10},
        {"name past the room", 200, 10, 127, 10},
        {"list at the capacity", 20, 500, 20, 500},
        {"list past the capacity", 20, 620, 20, 500},
        {"empty list", 20, 0, 0, 0},
    };
    // One list serves all cases, so text or entries left from a longer case would show up in a
    // shorter one.
    OpCopyList list;
    for (const Case& c : cases) {
        std::string name;
        // The letters cycle through the alphabet, so a name cut at the wrong place or mixed with
        // old text differs from the expected prefix.
        for (std::size_t k = 0; k < c.nameLength; ++k) name += static_cast<char>('a' + k % 26);
        std::vector<Op> from(c.listLength);
        for (std::size_t k = 0; k < from.size(); ++k) {
            // The entry number is stored in two separate operations of the entry, which shows that
            // order is kept and that both operations are copied. With 620 entries, 0 to 499 must
            // survive.
            from[k].start_op = single(3, static_cast<unsigned>(k), 1.0, 0, 0, name.c_str());
            from[k].pause_op.dist = static_cast<double>(k);
        }
        // Opened after the source names and vector are built, so the count covers only the
        // assignment.
        brix::test::ThreadAllocScope scope;
        list.assign(from);
        EXPECT_EQ(0u, scope.count()) << c.name;
        // Stops before the loop on a wrong size. For the empty list the loop does not run, so its
        // expected name length is not used.
        ASSERT_EQ(c.keptList, list.size()) << c.name;
        EXPECT_EQ(c.keptList == 0, list.empty()) << c.name;
        for (std::size_t k = 0; k < list.size(); ++k) {
            EXPECT_EQ(name.substr(0, c.keptName), list[k].start_op.event) << c.name << " entry " << k;
            EXPECT_EQ(k, list[k].start_op.io) << c.name;
            EXPECT_EQ(static_cast<double>(k), list[k].pause_op.dist) << c.name;
        }
        list.clear();
        EXPECT_TRUE(list.empty()) << c.name;
    }
}

}  // namespace
