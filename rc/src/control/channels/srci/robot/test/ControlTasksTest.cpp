/*
 * Builds short queues of control tasks in chosen states, passes them to walkControlTasks or
 * dropWaitingJogs, and checks what is left in the queue and in the records. A walk takes the
 * queue, the arm's inputs, a power record and the jog flags; it edits the queue and both records
 * in place and returns the task to submit and whether moves may start. No controller runs here:
 * the task states, the arm's state and the last error text are all set by hand. Most tests are
 * tables whose row name is put in the failure trace, so a failing row can be told from its
 * neighbours.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control/channels/srci/robot/ControlTasks.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/motion/MoveJogTasks.h"

namespace {

using rc::control::Task;
using srci::api::MotionErrorCode;
using srci::api::PowerState;
using srci::robot::ControlEntry;
using srci::robot::ControlInputs;
using srci::robot::ControlKind;
using srci::robot::JogFlags;
using srci::robot::PowerRecord;

// Makes a factory task frozen in the given state. With ended set, the task is also brought to its
// end through setToEnd, so a Finished, Error or Illegal task looks ended as well as carrying that
// state; callers must pass the flag themselves.
std::shared_ptr<Task> byName(const char* name, Task::StateTask state, bool ended = false) {
    rc::control::TaskBeanFactory::init();
    auto t = rc::control::TaskBeanFactory::createTaskByName(name);
    EXPECT_NE(t, nullptr) << name;
    if (ended) t->setToEnd(state);
    t->setTaskState(state);
    return t;
}

// The baseline from which a waiting jog may start: the jog table submits with robot state 6 and
// safety state 5, and waits when the robot state is 5. Tests change single fields of it to block a
// start or to add an error text.
ControlInputs quietEnabledArm() {
    ControlInputs in;
    in.robotState = 6;
    in.programState = 0;
    in.safetyState = 5;
    return in;
}

// One queued power task and what a single walk must make of it. The power and text fields are the
// expected record, removed tells whether the entry leaves the queue, and allowStart whether moves
// may start afterwards.
struct PowerCase {
    const char* name;
    const char* task;
    Task::StateTask state;
    std::uint8_t power;
    const char* text;
    bool removed, allowStart;
};

TEST(ControlTasksTest, PowerTasksSetThePowerState) {
    // A queued task leaves the fresh record at None; the state changes once the task runs or ends.
    // A power-off holds back moves while it is queued or running, a power-on does not, and every
    // ended task releases the hold.
    const PowerCase cases[] = {
        {"enable running", "powerOnAndEnable", Task::Running, PowerState::Enabling, "", false, true},
        {"enable finished", "powerOnAndEnable", Task::Finished, PowerState::Enabled, "", true, true},
        {"enable failed", "powerOnAndEnable", Task::Error, PowerState::Error, "[0x00010001]Robot power on error:",
         true, true},
        {"enable queued", "powerOnAndEnable", Task::Idle, PowerState::None, "", false, true},
        {"enable refused", "powerOnAndEnable", Task::Illegal, PowerState::Error, "[0x00010001]Robot power on error:",
         true, true},
        {"disable running", "powerOffAndDisable", Task::Running, PowerState::Disabling, "", false, false},
        {"disable queued", "powerOffAndDisable", Task::Idle, PowerState::None, "", false, false},
        {"disable finished", "powerOffAndDisable", Task::Finished, PowerState::Disabled, "", true, true},
        {"disable failed", "powerOffAndDisable", Task::Error, PowerState::Error,
         "[0x00010001]Robot power on error:", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool ended = c.state == Task::Finished || c.state == Task::Error || c.state == Task::Illegal;
        // The kind is Enable in every row, the power-off rows included, so Disabling and Disabled
        // can be reached only by looking at the task itself. The entry is marked started, which is
        // why no row expects a task to submit.
        std::vector<ControlEntry> q{{byName(c.task, c.state, ended), ControlKind::Enable, true}};
        ControlInputs in = quietEnabledArm();
        // The error text is present in all rows, yet the running, queued and finished ones expect
        // an empty text: a leftover error must not be attached to a power task that did not fail.
        in.lastError = "[0x00010001]Robot power on error:";
        PowerRecord power;
        JogFlags jog;
        const auto walk = srci::robot::walkControlTasks(q, in, power, jog);
        EXPECT_EQ(power.power.state, c.power);
        EXPECT_EQ(power.power.errorText, c.text);
        EXPECT_EQ(q.empty(), c.removed);
        EXPECT_EQ(walk.allowStart, c.allowStart);
        EXPECT_EQ(walk.submit, nullptr);
    }
}

// An enable asked as a disable's power-off ends (or the other way round):
// the request set the state its poll reads, and the earlier task's end,
// walked after it, is no answer to it; alone, its end still is.
TEST(ControlTasksTest, APowerTaskEndingBehindANewerRequestLeavesItsState) {
    struct Case {
        const char* name;
        const char* earlier;
        const char* later;
        std::uint8_t asked;  // the state the later request set
    };
    const Case cases[] = {
        {"a disable's end behind an enable", "powerOffAndDisable", "powerOnAndEnable", PowerState::Enabling},
        {"an enable's end behind a disable", "powerOnAndEnable", "powerOffAndDisable", PowerState::Disabling},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The finished task stands before the newer one, which is still Idle. The walk must drop
        // the first without writing Disabled or Enabled over the requested state, and the idle
        // second must not change it either.
        std::vector<ControlEntry> q{{byName(c.earlier, Task::Finished, true), ControlKind::Disable, true},
                                    {byName(c.later, Task::Idle), ControlKind::Enable, true}};
        PowerRecord power;
        power.power.state = c.asked;
        JogFlags jog;
        srci::robot::walkControlTasks(q, quietEnabledArm(), power, jog);
        EXPECT_EQ(power.power.state, c.asked);
        ASSERT_EQ(q.size(), 1u) << "the ended task is dropped";
        // The two tasks differ in state, Finished against Idle, so this shows that the entry left
        // is the newer request.
        EXPECT_EQ(q[0].task->getTaskState(), Task::Idle);
    }
}

struct QueueCase {
    const char* name;
    std::vector<std::pair<const char*, Task::StateTask>> entries;  // ended when Finished, Error or Illegal
    std::vector<std::string> left;                                  // the names of the tasks left, in order
    bool allowStart;
};

// A pending stop forbids moves, but a pending jog stop ends the walk at its own entry. In the
// third row the running stop behind it is therefore never reached: allowStart stays true and even
// the finished power-off remains queued. Once the jog stop is finished or refused, the walk goes
// on, so a running stop behind it does set allowStart to false.
TEST(ControlTasksTest, EndedControlTasksAreDroppedAndAPendingJogStopHoldsTheRest) {
    const QueueCase cases[] = {
        {"stop pending holds moves", {{"stop", Task::Running}}, {"StopTask"}, false},
        {"ended stop", {{"stop", Task::Finished}}, {}, true},
        {"jog stop pending stops the walk",
         {{"jogStop", Task::Running}, {"stop", Task::Running}, {"powerOffAndDisable", Task::Finished}},
         {"JogStopTask", "StopTask", "PowerOffAndDisableTask"}, true},
        {"finished jog stop goes on", {{"jogStop", Task::Finished}, {"stop", Task::Finished}}, {}, true},
        {"refused jog stop goes on", {{"jogStop", Task::Illegal}, {"stop", Task::Running}}, {"StopTask"}, false},
        {"resume failed", {{"resume", Task::Error}, {"pause", Task::Finished}}, {}, true},
        {"pause refused", {{"pause", Task::Illegal}}, {}, true},
        {"failed pause is dropped too", {{"pause", Task::Error}}, {}, true},
        {"pause under way", {{"pause", Task::Running}}, {"PauseTask"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ControlEntry> q;
        for (const auto& [name, st] : c.entries) {
            const bool ended = st == Task::Finished || st == Task::Error || st == Task::Illegal;
            q.push_back({byName(name, st, ended), ControlKind::Stop, true});
        }
        PowerRecord power;
        JogFlags jog;
        const auto walk = srci::robot::walkControlTasks(q, quietEnabledArm(), power, jog);
        std::vector<std::string> left;
        // The description up to its first colon serves as the task's name, which lets the
        // remaining entries be compared by kind and order as plain strings.
        for (const auto& e : q) left.push_back(e.task->getDescribe().substr(0, e.task->getDescribe().find(':')));
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(walk.allowStart, c.allowStart);
    }
}

// One jog task, the arm around it and the expected result. The fields up to lastError are inputs,
// the rest what the walk must leave behind.
struct JogCase {
    const char* name;
    Task::StateTask state;
    bool started, useStep, stopCommand, inMotion;
    int robotState, safetyState;
    const char* lastError;
    bool submit, removed, inError, reached;
    MotionErrorCode code;
    int motionSeen;
};

TEST(ControlTasksTest, JogTaskIsStartedFollowedAndReported) {
    const char* limit = "[0x00030001]Joint:limit";
    // A jog is submitted only from the quiet enabled arm and otherwise stays queued. A running jog
    // also ends on an error text, with a code chosen from that text: the limit text gives
    // TargetNotReachable, a failure without text MotionError. The same text under safety state 7
    // is ignored. A finished jog reports its distance as reached only if it was a step and no stop
    // command was set on it.
    const JogCase cases[] = {
        {"starts on a quiet enabled arm", Task::Idle, false, false, false, false, 6, 5, "", true, false, false,
         false, MotionErrorCode::None, 1},
        {"waits while moving", Task::Idle, false, false, false, true, 6, 5, "", false, false, false, false,
         MotionErrorCode::None, 0},
        {"waits while not enabled", Task::Idle, false, false, false, false, 5, 5, "", false, false, false, false,
         MotionErrorCode::None, 0},
        {"started once", Task::Running, true, false, false, true, 6, 5, "", false, false, false, false,
         MotionErrorCode::None, 0},
        {"failed", Task::Error, true, false, false, false, 6, 5, "", false, true, true, false,
         MotionErrorCode::MotionError, 2},
        {"error text while running", Task::Running, true, false, false, true, 6, 5, limit, false, true, true, false,
         MotionErrorCode::TargetNotReachable, 2},
        {"error text in a protective stop is no jog error", Task::Running, true, false, false, true, 6, 7, limit,
         false, false, false, false, MotionErrorCode::None, 0},
        {"step done", Task::Finished, true, true, false, false, 6, 5, "", false, true, false, true,
         MotionErrorCode::None, 0},
        {"step stopped by the PLC", Task::Finished, true, true, true, false, 6, 5, "", false, true, false, false,
         MotionErrorCode::None, 0},
        {"continuous jog done", Task::Finished, true, false, false, false, 6, 5, "", false, true, false, false,
         MotionErrorCode::None, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto jogTask = std::make_shared<rc::control::MoveJogTask>();
        jogTask->use_step = c.useStep;
        jogTask->setTaskState(c.state);
        if (c.stopCommand) jogTask->setTaskStateCommand(rc::control::TSC_Stop);
        std::vector<ControlEntry> q{{jogTask, ControlKind::Jog, c.started}};
        ControlInputs in = quietEnabledArm();
        in.inMotion = c.inMotion;
        in.robotState = c.robotState;
        in.safetyState = c.safetyState;
        in.lastError = c.lastError;
        PowerRecord power;
        JogFlags jog;
        // Both flags start as the opposite of what is expected, and the motion error as a
        // collision no row expects. A walk that left them untouched would fail, so the checks
        // prove that it writes them, even for a jog that is still waiting.
        jog.inError = !c.inError;
        jog.distanceReached = !c.reached;
        jog.motionError.code = MotionErrorCode::CollisionDetected;
        const auto walk = srci::robot::walkControlTasks(q, in, power, jog);
        EXPECT_EQ(walk.submit == jogTask, c.submit);
        EXPECT_EQ(q.empty(), c.removed);
        // The walk itself marks the entry as started when it hands the task out; dropWaitingJogs
        // relies on that mark to tell a running jog from a waiting one.
        if (c.submit) { EXPECT_TRUE(q.front().started); }
        // The motion error is checked where a jog starts, which must clear the old one, or ends.
        // For a jog that merely waits or runs on, its value is left open.
        if (c.submit || c.removed) {
            EXPECT_EQ(jog.motionError.code, c.code);
            EXPECT_EQ(jog.motionError.errorText, c.code == MotionErrorCode::None ? "" : c.lastError);
        }
        if (!c.submit) {
            EXPECT_EQ(jog.inError, c.inError);
            EXPECT_EQ(jog.distanceReached, c.reached);
        }
        // Starting a jog leaves 1 here and a jog error 2; waiting, running on and ending without
        // error leave 0.
        EXPECT_EQ(power.motionSeen, c.motionSeen);
    }
}

// Only jogs not yet handed to the service are dropped: a started jog is
// the controller's to end (a jog stop follows it), and the other control
// tasks keep their order.
TEST(ControlTasksTest, WaitingJogsAreDroppedAndEverythingElseKept) {
    const auto jog = [](bool started) {
        auto t = std::make_shared<rc::control::MoveJogTask>();
        t->setTaskState(started ? Task::Running : Task::Idle);
        return ControlEntry{t, ControlKind::Jog, started};
    };
    const ControlEntry running = jog(true);
    const ControlEntry stop{byName("jogStop", Task::Running), ControlKind::JogStop, true};
    const ControlEntry enable{byName("powerOnAndEnable", Task::Idle), ControlKind::Enable, true};
    // Waiting jogs stand at the front, in the middle and at the end, so removal has to work at
    // each place without skipping a neighbour. The idle enable shows that a task is not dropped
    // merely for being idle. Six entries become three.
    std::vector<ControlEntry> q{jog(false), running, stop, jog(false), enable, jog(false)};
    srci::robot::dropWaitingJogs(q);
    ASSERT_EQ(q.size(), 3u);
    // Comparing the task pointers proves that the very same tasks survive in their old order, not
    // just tasks of the same kind.
    EXPECT_EQ(q[0].task, running.task);
    EXPECT_EQ(q[1].task, stop.task);
    EXPECT_EQ(q[2].task, enable.task);
}

// A control task the controller refuses at submission raises no error
// record for the SRCI source: without an error forwarded in the cycle, the
// PLC reads the task's own text, the refusal's reason; a forwarded error
// still comes first.
TEST(ControlTasksTest, RefusedControlTasksCarryTheRefusalsReason) {
    const std::string reason = "Control mode is not SRCI: the SRCI link may not command the robot";
    const std::string forwarded = "[0x00010001]Robot power on error:";
    struct Case {
        const char* name;
        bool jog;
        std::string lastError;
        std::string expected;
    } const cases[] = {
        {"refused enable, nothing forwarded", false, "", reason},
        {"refused enable, an error forwarded", false, forwarded, forwarded},
        {"refused jog, nothing forwarded", true, "", reason},
        {"refused jog, an error forwarded", true, forwarded, forwarded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Task> task;
        if (c.jog) {
            task = std::make_shared<rc::control::MoveJogTask>();
        } else {
            // Left unended here, because the steps below set the reason, the end and the state for
            // both kinds of task alike.
            task = byName("powerOnAndEnable", Task::Illegal);
        }
        // The refusal's reason travels in the task's own error code; the walk must fall back on it
        // when the inputs carry no error text.
        task->setErrorCode(reason);
        task->setToEnd(Task::Illegal);
        task->setTaskState(Task::Illegal);
        std::vector<ControlEntry> q{{task, c.jog ? ControlKind::Jog : ControlKind::Enable, true}};
        ControlInputs in = quietEnabledArm();
        in.lastError = c.lastError;
        PowerRecord power;
        JogFlags jog;
        (void)srci::robot::walkControlTasks(q, in, power, jog);
        EXPECT_TRUE(q.empty());
        if (c.jog) {
            EXPECT_TRUE(jog.inError);
            // The code is MotionError for both texts, the refusal's reason and the forwarded power
            // error; only the text differs between the rows.
            EXPECT_EQ(jog.motionError.code, MotionErrorCode::MotionError);
            EXPECT_EQ(jog.motionError.errorText, c.expected);
        } else {
            EXPECT_EQ(power.power.state, PowerState::Error);
            EXPECT_EQ(power.power.errorText, c.expected);
        }
    }
}

}  // namespace
