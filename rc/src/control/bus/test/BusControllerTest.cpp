// The bus controller: which bus error records are handled and how, the
// reaction's order and pauses, the history dump, the hand-over between the
// task period and the diagnostics reads, the exchange operations, and the
// threads' stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "busdevice/ethercat/EcManager.h"
#include "busdevice/ethercat/EcSlave.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/bus/BusController.h"
#include "control/cycle/test/CycleTestSupport.h"
#include "control/model/DataBlock.h"
#include "control/task/Task.h"
#include "rtt/TaskContext.h"

namespace rc::control {
namespace {

using v::busdevice::EcErrorDesp;
using v::busdevice::EcSlave;

using cycletest::LogCapture;

using rc::control::test::drainErrors;

// Scripts the bus error records a controller receives and checks what it does with them through
// the captured log, the process error list, the submitted task names and the GlobalValue flags.
// The controller subclass replaces the state-manager step, the pauses and the submissions, so most
// tests make the bus passes on their own thread and a 1 s pause only moves a counter. The
// hand-over tests queue probe tasks and call updateHook() themselves; one test starts the
// controller's own threads with real pauses. Flags and error list are process-wide, so the fixture
// resets them around each test and table cases clean up again between themselves.
struct Record {
    std::uint32_t code;
    std::uint32_t sub;
    const char* title;
    const char* description;
};

// The controller with its bus thread's step, pauses and submissions
// scripted: step k hands out records[k] (then zeros), pauses only advance a
// virtual clock, and submissions are kept with the virtual time they were
// made at.
class ScriptedController : public BusController {
public:
    using BusController::busPass;
    using BusController::dump_tails;
    using BusController::exclusive_task_pending;
    using BusController::firstStep;
    using BusController::last_error_id;
    using BusController::sdo_busy;
    using BusController::updateHook;

    ScriptedController() : BusController("controller") {}
    // The threads call the overridden step, pause and submit, so they must end while this subclass
    // and its vectors still exist. In the base destructor virtual calls would no longer reach the
    // overrides.
    ~ScriptedController() override { stopThreads(); }

    // at_ms is the sum of the pauses asked for so far, so it shows order and delay without real
    // time. With real_pauses the virtual clock stands still and at_ms stays 0.
    struct Submission {
        std::string name;
        std::uint32_t at_ms;
    };

    // Records are consumed in order, the first by firstStep() in runPasses().
    std::vector<Record> records;
    std::size_t steps = 0;
    std::uint32_t now_ms = 0;
    std::vector<std::uint32_t> pauses;
    std::vector<Submission> submitted;
    bool real_pauses = false;
    // With real pauses: the reactions' delays of a second or more last this
    // long instead (0: their own length); the bus pass keeps its 4 ms.
    std::uint32_t long_delay_ms = 0;

    // The first step, then one pass per remaining record.
    void runPasses(std::size_t passes) {
        // One record object is carried through all passes, so what a step wrote into it is what
        // the following pass finds. A script of one record and one pass is therefore enough for
        // one reaction.
        EcErrorDesp record;
        firstStep(record);
        for (std::size_t i = 0; i < passes; ++i) busPass(record);
    }

protected:
    void stepStateManager(EcErrorDesp& record) override {
        // Past the end of the script the record is left as the caller passed it, while steps keeps
        // counting.
        if (steps < records.size()) {
            const Record& r = records[steps];
            record.code = r.code;
            record.subCode = r.sub;
            // Bounded by the field size: a longer scripted text is cut and still terminated.
            std::snprintf(record.title, sizeof record.title, "%s", r.title);
            std::snprintf(record.description, sizeof record.description, "%s", r.description);
        }
        ++steps;
    }
    // Virtual pauses return true, meaning that the owner is not stopping, so a reaction runs
    // through to its end. In real mode only pauses of 1000 ms or more are replaced: with
    // long_delay_ms at 600000, a 1000 ms pause becomes ten minutes while 200 ms and 4 ms stay as
    // they are.
    bool pause(std::uint32_t ms) override {
        if (real_pauses) return BusController::pause(long_delay_ms != 0 && ms >= 1000 ? long_delay_ms : ms);
        pauses.push_back(ms);
        now_ms += ms;
        return true;
    }
    // The base version is not called: no real task is created, and the test sees the name alone.
    void submit(const char* name) override { submitted.push_back({name, now_ms}); }
};

class BusControllerTest : public ::testing::Test {
protected:
    // Errors left by an earlier test would spoil the exact counts made on the list, so it is
    // emptied first.
    void SetUp() override {
        drainErrors();
        // The cases below use 6 for an enabled arm, 5 for a disabled one and 4 for powered off.
        // Enabled is the default here, so a test that needs another state has to set it.
        GlobalValue::s_state_robot = 6;
        GlobalValue::s_servo_error_isolation = false;
        GlobalValue::s_find_communication_error = false;
        GlobalValue::s_ecmanager = nullptr;
        GlobalValue::s_buscontrol = nullptr;
    }
    // The manager pointer is cleared here as well because tests point it at a local object: a
    // failed ASSERT leaves the test body before its own reset, and the pointer would outlive the
    // manager.
    void TearDown() override {
        GlobalValue::s_state_robot = 0;
        GlobalValue::s_servo_error_isolation = false;
        GlobalValue::s_find_communication_error = false;
        GlobalValue::s_ecmanager = nullptr;
        GlobalValue::s_data_robot.powerOn = false;
        drainErrors();
    }
    LogCapture log;
};

// In these five codes the kind equals the fourth hex digit from the right: 0x13002001 gives 2,
// 0x13003051 gives 3.
constexpr std::uint32_t kStateChanged = 0x13000001;  // kind 0
constexpr std::uint32_t kWarningCode = 0x13001002;   // kind 1
constexpr std::uint32_t kCommCode = 0x13002001;      // kind 2
constexpr std::uint32_t kFaultCode = 0x13003051;     // kind 3
constexpr std::uint32_t kOtherKind = 0x13004001;     // kind 4

// Handled means logged at the level of the kind: 0 as information, 1 as warning, 3 as error. The
// remembered code moves on even when nothing else happens, as with a communication error in state
// 4, so that code does not count as new later. In the second case the records A, B, B, A, B give
// four lines: only the repeated B equals its predecessor, and the returning A counts as a change
// again.
TEST_F(BusControllerTest, OnlyAChangeAgainstTheLastHandledCodeIsHandled) {
    struct Case {
        const char* name;
        int robot_state;
        bool isolation;
        std::vector<Record> records;  // what each step of the state manager reports
        std::vector<std::string> lines;
        std::uint32_t last_error_id;
        int disables;
    } const cases[] = {
        {"a pending code is handled once",
         4,
         false,
         {{kStateChanged, 0, "Master", "Op"}, {kStateChanged, 0, "Master", "Op"}, {kStateChanged, 0, "Master", "Op"},
          {kStateChanged, 0, "Master", "Op"}},
         {"info|0x13000001:  Master  Op"},
         kStateChanged,
         0},
        {"a code replacing the handled one in the next pass is handled at once",
         4,
         false,
         {{kStateChanged, 0, "A", "a"},
          {kWarningCode, 0, "B", "b"},
          {kWarningCode, 0, "B", "b"},
          {kStateChanged, 0, "A", "a"},
          {kWarningCode, 0, "B", "b"}},
         {"info|0x13000001:  A  a", "warning|0x13001002:  B  b", "info|0x13000001:  A  a",
          "warning|0x13001002:  B  b"},
         kWarningCode,
         0},
        {"a reset record after a pending one reads as information with code 0",
         4,
         false,
         {{kWarningCode, 0, "W", "w"}, {kWarningCode, 0, "W", "w"}, {0, 0, "", ""}},
         {"warning|0x13001002:  W  w", "info|0x       0:    "},
         0,
         0},
        {"a code dropping to 0 in the very next pass is handled as the reset",
         4,
         false,
         {{kWarningCode, 0, "W", "w"}, {0, 0, "", ""}, {0, 0, "", ""}},
         {"warning|0x13001002:  W  w", "info|0x       0:    "},
         0,
         0},
        {"a communication error while powered off is only remembered",
         4,
         false,
         {{kCommCode, 1, "Slave lost", "x"}, {kCommCode, 1, "Slave lost", "x"}},
         {},
         kCommCode,
         0},
        {"a communication error while isolated is only remembered",
         6,
         true,
         {{kCommCode, 1, "Slave lost", "x"}},
         {},
         kCommCode,
         0},
        {"kinds above 3 do nothing",
         6,
         false,
         {{kOtherKind, 0, "K", "k"}},
         {},
         kOtherKind,
         0},
        {"a bus fault is acted on while powered off",
         4,
         false,
         {{kFaultCode, 0x98110000, "Slave count", "d"}},
         {"error|0x13003051:  Slave count  d"},
         kFaultCode,
         1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LogCapture capture;
        GlobalValue::s_state_robot = k.robot_state;
        GlobalValue::s_servo_error_isolation = k.isolation;
        // A new controller per case, since the remembered code and the dump counter live in it and
        // would carry over.
        ScriptedController c;
        c.records = k.records;
        c.runPasses(k.records.size());
        std::vector<std::string> reactions;
        // Keeps the lines that carry a code and drops the rest, such as the frame counters written
        // before a communication error. Lines containing "(0x3" are left out too.
        for (const std::string& l : capture.lines())
            if (l.find("0x") != std::string::npos && l.find("(0x3") == std::string::npos) reactions.push_back(l);
        // Compares the whole list, so order, repeats and missing lines all count.
        EXPECT_EQ(reactions, k.lines);
        EXPECT_EQ(c.last_error_id, k.last_error_id);
        int disables = 0;
        // Only disables are counted; a reaction also submits a power-off, which would otherwise
        // double the number.
        for (const auto& s : c.submitted) disables += s.name == "disable" ? 1 : 0;
        EXPECT_EQ(disables, k.disables);
        drainErrors();
    }
}

// State 5 is neither powered off nor isolated, so the full reaction runs although the arm is not
// enabled.
TEST_F(BusControllerTest, CommunicationErrorStopsTheArmInOrderAndDumpsTheHistoryAtTheFifthTail) {
    GlobalValue::s_state_robot = 5;
    ScriptedController c;
    c.records = {{kCommCode, 0x2D, "Frame lost", "cable"}};
    c.runPasses(1);

    EXPECT_TRUE(GlobalValue::s_find_communication_error.load());
    // Disable at once, power off after the 1 s pause; no lost-slave search.
    ASSERT_EQ(c.submitted.size(), 2u);
    EXPECT_EQ(c.submitted[0].name, "disable");
    EXPECT_EQ(c.submitted[0].at_ms, 0u);
    EXPECT_EQ(c.submitted[1].name, "powerOff");
    EXPECT_EQ(c.submitted[1].at_ms, 1000u);
    // The exact list matters: a lost-slave search would put a 200 ms pause in front.
    EXPECT_EQ(c.pauses, (std::vector<std::uint32_t>{1000}));

    // Diagnostics before the error line: no stack, so the counters read 0.
    const auto lines = log.lines();
    // ASSERT, because the next checks index the first four lines.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "info|RXFrames : 0");
    EXPECT_EQ(lines[1], "info|TXFrames : 0");
    EXPECT_EQ(lines[2], "info|LostFrames : 0");
    EXPECT_EQ(lines[3], "error|0x13002001:  Frame lost  cable");

    const auto errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    // 160 in the upper half and 1 in the lower, that is 0x00A00001.
    EXPECT_EQ(errors[0].code, (160u << 16) | 1u);
    EXPECT_STREQ(errors[0].message, "Communication error");
    // The detail joins title, code and sub-code (0x2D); the description "cable" appears in the log
    // line only.
    EXPECT_STREQ(errors[0].detail, "Frame lost, code:0x13002001-0x2D");
    EXPECT_STREQ(errors[0].suggestion, "Please export logs and contact after-sales engineers");
    EXPECT_EQ(errors[0].event, RCError::STOP);
    EXPECT_TRUE(errors[0].record);
    EXPECT_FALSE(errors[0].tarFolder);
    EXPECT_TRUE(errors[0].window);

    // The reaction's own tail counted one; four more passes write the nine
    // rows once.
    EcErrorDesp record;
    for (int tail = 2; tail <= 4; ++tail) {
        c.busPass(record);
        EXPECT_EQ(log.countPrefix("info|slave_id : "), 0) << tail;
    }
    // Fifth tail, counting from the pass that reacted: tail 1 there, tails 2 to 4 in the loop,
    // tail 5 here.
    c.busPass(record);
    EXPECT_EQ(log.countPrefix("info|slave_id : "), 9);
    EXPECT_EQ(log.count("info|slave_id : 8; slavestate : 0,0,0,0,0,0,0,0,0,0"), 1);
    // Ten further passes would expose a counter that starts over after the dump.
    for (int i = 0; i < 10; ++i) c.busPass(record);
    EXPECT_EQ(log.countPrefix("info|slave_id : "), 9);
}

// A drive off the bus no longer follows its set-points: a reaction asks for
// a category-1 stop, so that a move under way ends in error at once, and
// only while the arm is enabled (nothing moves otherwise).
TEST_F(BusControllerTest, AReactionStopsTheMoveUnderWayOnlyWhileTheArmIsEnabled) {
    // A bus fault in state 4 is still acted on with a disable, as the first test shows, yet must
    // not ask for the stop. The two decisions are separate, which is why the same code appears
    // with both outcomes.
    struct Case {
        const char* name;
        int robot_state;
        std::uint32_t code;
        bool stop1;
    } const cases[] = {
        {"communication error while enabled", 6, kCommCode, true},
        {"communication error while disabled", 5, kCommCode, false},
        {"bus fault while enabled", 6, kFaultCode, true},
        {"bus fault while powered off", 4, kFaultCode, false},
        {"warning while enabled", 6, kWarningCode, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        GlobalValue::s_state_robot = k.robot_state;
        GlobalValue::s_servo_error_isolation = false;
        // Both flags start at the opposite of what a stop request leaves, so a request has to
        // change the two of them: stop1 to true and finish to false.
        GlobalValue::s_safety_stop1 = false;
        GlobalValue::s_safety_stop1_finish = true;
        ScriptedController c;
        c.records = {{k.code, 0, "T", "d"}};
        c.runPasses(1);
        EXPECT_EQ(GlobalValue::s_safety_stop1.load(), k.stop1);
        EXPECT_EQ(GlobalValue::s_safety_stop1_finish.load(), !k.stop1);
        drainErrors();
    }
    // TearDown does not touch these two flags, so they are put back here for the tests that
    // follow.
    GlobalValue::s_safety_stop1 = false;
    GlobalValue::s_safety_stop1_finish = true;
}

// Passes 1 to 4 are tails 1 to 4, and the dump is due in pass 5. Had the reaction in pass 3
// restarted the count, the dump would come in pass 7; had it added a second one, the six extra
// passes at the end would show 18 rows instead of 9.
TEST_F(BusControllerTest, ASecondReactionBeforeTheDumpNeitherRestartsNorAddsOne) {
    ScriptedController c;
    // Reactions in passes 1 and 3 (pass 2 repeats the code, pass 3 brings
    // a new one).
    c.records = {{kCommCode, 0, "A", ""}, {kCommCode, 0, "A", ""}, {0x13002002, 0, "B", ""}};
    c.runPasses(4);
    // The prefix stops one digit short, so it matches both 0x13002001 and 0x13002002.
    EXPECT_EQ(log.countPrefix("error|0x1300200"), 2);
    EXPECT_EQ(log.countPrefix("info|slave_id : "), 0);
    EcErrorDesp record;
    c.busPass(record);  // fifth tail from the first reaction
    EXPECT_EQ(log.countPrefix("info|slave_id : "), 9);
    for (int i = 0; i < 6; ++i) c.busPass(record);
    EXPECT_EQ(log.countPrefix("info|slave_id : "), 9);
}

// The number in the message is the position in the list counted from 1: states 8, 8, 4, 8, 2 give
// "slave :3 lost", and the later slave 5 gets no message of its own. The search adds its report to
// the normal reaction, so disable and power-off are still expected in every case.
TEST_F(BusControllerTest, LostSlaveSearchNamesTheFirstSlaveNotInOp) {
    struct Case {
        const char* name;
        std::vector<int> states;  // EtherCAT state per slave, list order
        const char* lost;         // the lost-slave message, or null
    } const cases[] = {
        {"every slave in Op", {8, 8, 8, 8, 8}, nullptr},
        {"slaves 3 and 5 not in Op", {8, 8, 4, 8, 2}, "slave :3 lost"},
        {"the first slave gone", {0, 8}, "slave :1 lost"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EcManager manager;
        for (std::size_t i = 0; i < k.states.size(); ++i) {
            // The master takes ownership; the returned pointer is used only to set the state.
            EcSlave* s = manager.master().appendSlave(std::make_unique<EcSlave>(
                v::busdevice::NameMapDriver::AxisType, "slave" + std::to_string(i), static_cast<std::uint16_t>(i)));
            s->setEcState(static_cast<v::busdevice::EC_T_STATE>(k.states[i]));
        }
        GlobalValue::s_ecmanager = &manager;
        ScriptedController c;
        c.records = {{BusController::kSlaveLostCode, 0, "Slave lost", ""}};
        c.runPasses(1);
        // Cleared before the local manager goes out of scope at the end of this iteration.
        GlobalValue::s_ecmanager = nullptr;

        // 200 ms before the search, 1 s before the power-off.
        EXPECT_EQ(c.pauses, (std::vector<std::uint32_t>{200, 1000}));
        ASSERT_EQ(c.submitted.size(), 2u);
        // 200 ms for the search plus 1000 ms before the power-off.
        EXPECT_EQ(c.submitted[1].at_ms, 1200u);

        std::vector<RCError> lost;
        // The lost-slave report carries the same code as the communication error, so the PAUSE
        // event is what tells them apart; the reaction's own error has STOP.
        for (const RCError& e : drainErrors())
            if (e.event == RCError::PAUSE) lost.push_back(e);
        if (!k.lost) {
            EXPECT_TRUE(lost.empty());
            continue;
        }
        ASSERT_EQ(lost.size(), 1u);
        EXPECT_STREQ(lost[0].message, k.lost);
        EXPECT_STREQ(lost[0].detail, "");
        EXPECT_EQ(lost[0].code, (160u << 16) | 1u);
        EXPECT_FALSE(lost[0].window);
    }
}

// A task of any type that records whether the diagnostics reader was busy
// when it ran, and can throw.
template <int M, int S>
class ProbeTask : public TaskHelp<M, S> {
public:
    std::string getDescribe() override { return "ProbeTask"; }
    // A copy is a fresh probe: run count and throws flag are not carried over.
    std::shared_ptr<Task> copy() override { return std::make_shared<ProbeTask>(); }
    // The power flag is sampled inside run(), because it is down again by the time updateHook()
    // returns.
    void run(void*) override {
        powered_while_running = GlobalValue::s_data_robot.powerOn;
        ++runs;
        // Throws before setting an end state, so an Error state seen afterwards must have been set
        // by the controller.
        if (throws) throw std::runtime_error("probe failed");
        // The base depends on the template parameters, so the call needs this-> to be looked up in
        // it.
        this->setToEnd(Task::Finished);
    }
    // Atomic, since the hand-over test runs the task on another thread.
    std::atomic<int> runs{0};
    bool powered_while_running = false;
    bool throws = false;
};

// Each case pretends that a diagnostics read is under way, starts one task period and looks at the
// task before and after the read ends. A task that needs the mailbox to itself must still be open
// at the first look; the LED task must already be done.
TEST_F(BusControllerTest, ExclusiveTasksWaitForTheDiagnosticsReadOthersRunAtOnce) {
    struct Case {
        const char* name;
        std::shared_ptr<Task> task;
        bool waits;
    };
    auto brake = std::make_shared<ProbeTask<wireOf(TaskFamily::kParam), 13>>();
    auto firmware = std::make_shared<ProbeTask<wireOf(TaskFamily::kParam), 11>>();
    auto compensation = std::make_shared<ProbeTask<wireOf(TaskFamily::kParam), 86>>();
    auto led = std::make_shared<ProbeTask<wireOf(TaskFamily::kToolBoard), 9>>();
    auto servoRead = std::make_shared<ProbeTask<wireOf(TaskFamily::kParam), 74>>();
    auto servoDownload = std::make_shared<ProbeTask<wireOf(TaskFamily::kParam), 75>>();
    const Case cases[] = {
        {"brake control", brake, true},
        {"firmware update", firmware, true},
        {"compensation import", compensation, true},
        {"servo parameter read", servoRead, true},
        {"servo parameter write and apply", servoDownload, true},
        {"LED brightness", led, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedController c;
        c.sdo_busy = true;
        ASSERT_TRUE(c.addTask(k.task));
        // The period runs on its own thread because updateHook() blocks for an exclusive task
        // until sdo_busy falls. Up to the join only EXPECT is used: an ASSERT returning early
        // would destroy a joinable thread and terminate the process.
        std::thread period([&] { c.updateHook(); });
        // Time for the period to reach its wait, or for a task that does not wait to finish.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(k.task->isEnded(), !k.waits);
        EXPECT_EQ(c.exclusiveTaskPending(), k.waits);
        // Must come before the join, which would otherwise never return for the waiting tasks.
        c.sdo_busy = false;
        period.join();
        EXPECT_EQ(k.task->getTaskState(), Task::Finished);
        EXPECT_FALSE(c.exclusiveTaskPending());
    }
}

TEST_F(BusControllerTest, PowerOnIsReportedWhileItsTaskRunsAndAFailingTaskEnds) {
    ScriptedController c;
    auto power_on = std::make_shared<ProbeTask<wireOf(TaskFamily::kPower), PowerKind::kPowerOn>>();
    auto other = std::make_shared<ProbeTask<wireOf(TaskFamily::kPower), 8>>();
    auto failing = std::make_shared<ProbeTask<wireOf(TaskFamily::kIo), 7>>();
    failing->throws = true;
    // The casts give the braced list a single element type, without which it cannot be deduced.
    for (auto t : {std::static_pointer_cast<Task>(power_on), std::static_pointer_cast<Task>(other),
                   std::static_pointer_cast<Task>(failing)})
        ASSERT_TRUE(c.addTask(t));

    c.updateHook();  // one task per period
    EXPECT_TRUE(power_on->powered_while_running);
    EXPECT_FALSE(GlobalValue::s_data_robot.powerOn);
    // The second task is still queued: a period takes one task, in the order added.
    EXPECT_EQ(other->runs.load(), 0);
    c.updateHook();
    EXPECT_FALSE(other->powered_while_running);
    c.updateHook();
    EXPECT_EQ(failing->getTaskState(), Task::Error);
    EXPECT_EQ(log.count("error|BusController: probe failed"), 1);
    c.updateHook();  // an empty queue
    // Still 1 after an additional period, so a task that failed is not queued again.
    EXPECT_EQ(failing->runs.load(), 1);

    // A power-on or an exclusive task that throws leaves no flag up.
    auto failing_power_on = std::make_shared<ProbeTask<wireOf(TaskFamily::kPower), PowerKind::kPowerOn>>();
    failing_power_on->throws = true;
    auto failing_brake = std::make_shared<ProbeTask<wireOf(TaskFamily::kParam), 13>>();
    failing_brake->throws = true;
    for (auto t : {std::static_pointer_cast<Task>(failing_power_on), std::static_pointer_cast<Task>(failing_brake)}) {
        ASSERT_TRUE(c.addTask(t));
        c.updateHook();
        EXPECT_EQ(t->getTaskState(), Task::Error);
        EXPECT_FALSE(GlobalValue::s_data_robot.powerOn);
        // A flag left up would keep the periodic diagnostics reads from ever starting again.
        EXPECT_FALSE(c.exclusive_task_pending.load());
    }
    // Shows that the flag really was up before the throw; without this, finding it down afterwards
    // would prove nothing.
    EXPECT_TRUE(failing_power_on->powered_while_running);
}

// The operations are called through the same named service connection a clock component would use,
// not directly on the controller.
TEST_F(BusControllerTest, ExchangeRunsOnTheCallersThreadWithoutAllocating) {
    EcManager manager;
    GlobalValue::s_ecmanager = &manager;
    ScriptedController c;
    RTT::TaskContext clock("unit_clock", RTT::TaskContext::Stopped);
    RTT::OperationCaller<void()> read{"rt4ms_read"};
    RTT::OperationCaller<void()> write{"rt4ms_write"};
    clock.requiredService("EcControl")->addOperationCaller(read);
    clock.requiredService("EcControl")->addOperationCaller(write);
    ASSERT_TRUE(clock.requiredService("EcControl")->connectTo(c.provides()->getService("EcControl")));
    // One call of each before counting keeps allocations that happen only the first time out of
    // the result.
    read();
    write();
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 100; ++i) {
        read();
        write();
    }
    EXPECT_EQ(scope.count(), 0u);
    GlobalValue::s_ecmanager = nullptr;
    // Without a state manager the calls do nothing.
    read();
    write();
}

// The reaction's 1 s pause lasts ten minutes here and the guard is 30 s: the
// threads stop in time only when the stop cuts the pause, on any machine's
// load; one that waited the pause out fails everywhere.
TEST_F(BusControllerTest, ThreadsStopPromptlyEvenInAReactionsPause) {
    constexpr std::chrono::seconds kHangGuard{30};
    GlobalValue::s_state_robot = 6;
    ScriptedController c;
    // Script and pause settings are in place before configure() starts the threads, which read
    // them without a lock.
    c.real_pauses = true;
    c.long_delay_ms = 10 * 60 * 1000;
    c.records = {{kFaultCode, 0, "F", ""}};
    ASSERT_TRUE(c.configure());
    // The reaction has submitted its disable and now waits in its pause.
    const auto until = std::chrono::steady_clock::now() + kHangGuard;
    // The loop also ends when the guard runs out; the ASSERT after it tells the two cases apart.
    while (log.countPrefix("error|0x13003051") == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(log.countPrefix("error|0x13003051"), 1);
    const auto start = std::chrono::steady_clock::now();
    c.stopThreads();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kHangGuard);
    // The power-off that follows the pause is absent: a pause cut short by the stop ends the
    // reaction there. The list is read only after stopThreads(), as the bus thread writes it
    // without a lock.
    ASSERT_EQ(c.submitted.size(), 1u);
    EXPECT_EQ(c.submitted[0].name, "disable");
    EXPECT_FALSE(c.configure());  // stopped for good
}

TEST_F(BusControllerTest, MacAddressFailureIsLoggedWithTheResult) {
    ScriptedController c;
    // The return value is 0 whether or not an address was found, so the outcome can be told only
    // from the log.
    EXPECT_EQ(c.PrintMacAddress(), 0);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Either the bound stack answered or there is none (the generic code).
    if (lines[0].rfind("error|", 0) == 0) {
        EXPECT_EQ(lines[0], "error|Error: Cannot get MAC address! (Result = 0X98110000)");
    } else {
        EXPECT_EQ(lines[0].rfind("info|EtherCAT network adapter MAC: ", 0), 0u);
        // Six pairs of hex digits and five separators make 17 characters.
        EXPECT_EQ(lines[0].size(), std::string("info|EtherCAT network adapter MAC: ").size() + 17);
    }
}

}  // namespace
}  // namespace rc::control
