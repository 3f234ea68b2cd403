/*
 * Runs the command scheduler against a real register, registration, log and dispatch, with a robot
 * double behind them and one handler double for the command types. A command enters through
 * arrive, which writes its bytes and registers them; each step is then one robotTaskManager call
 * that admits, orders and calls the listed commands. The handler double answers from the check or
 * the run table of the command ID. Replies, sequence state and power state therefore have to be
 * set before the step that should see them. Results are read from the register entry, its latest
 * response, the recorded handler calls, the log and the scheduler state.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "control/channels/srci/AlarmLog.h"
#include "control/channels/srci/CommandRegistration.h"
#include "control/channels/srci/SequencePayload.h"
#include "control/channels/srci/ServerData.h"
#include "control/channels/srci/server/CommandDispatch.h"
#include "control/channels/srci/server/CommandScheduler.h"
#include "control/channels/srci/server/ServerStates.h"

namespace {

using srci::CommandScheduler;
using srci::SrciCommandParameters;
using srci::SrciCommandResponse;
using srci::api::Layer;
using srci::api::LogMessage;
using srci::api::Severity;
namespace ACR = srci::SRCITypes::ACR;
namespace Seq = srci::RaSequenceState;
namespace Power = srci::RaPowerState;
namespace T = srci::Transaction;

constexpr std::uint8_t kError = 28, kWarn = 20, kInfo = 5;  // response severities

// Stands for the robot side. Requests are answered done at once and, where a test needs them,
// noted by name in calls; the public fields are what the scheduler reads cyclically, so a test
// sets them before a step.
struct FakeRobot : srci::api::ISrciManager {
    mutable std::vector<LogMessage> logs;
    std::vector<std::string> calls;
    srci::api::CyclicStatesData cyclic;
    bool plannerEmpty = true;
    bool interrupted = false;
    srci::api::CartesianPosition actual;
    mutable std::vector<std::pair<std::uint8_t, std::uint8_t>> positionQueries;  // (frame, tool)

    void writeLogs(const LogMessage& message, Layer) const override { logs.push_back(message); }
    srci::api::CyclicStatesData getCyclicStatesData() const override { return cyclic; }
    bool isPathPlannerEmpty() const override { return plannerEmpty; }
    bool isInterrupted() const override { return interrupted; }
    // The power poll is left pending, so the tests set the power state.
    srci::api::SrciFunctionResult getPowerState(srci::api::PowerState&) const override {
        return srci::api::SrciFunctionResult::busy();
    }
    srci::api::SrciFunctionResult initiateClearPathPlanner() override {
        calls.emplace_back("initiateClearPathPlanner");
        return srci::api::SrciFunctionResult::done();
    }
    srci::api::SrciFunctionResult initiateInterrupt() override { return act("initiateInterrupt"); }
    srci::api::SrciFunctionResult initiateContinue() override { return act("initiateContinue"); }
    srci::api::SrciFunctionResult getActualPosition(std::uint8_t frame, std::uint8_t tool,
                                                    srci::api::PositionData& out) const override {
        // Records only into room that was reserved, so the double itself allocates nothing during
        // a step. A test that wants to see the queries must reserve first; without that the list
        // stays empty.
        if (positionQueries.size() < positionQueries.capacity()) positionQueries.emplace_back(frame, tool);
        out.cartesian = actual;
        return srci::api::SrciFunctionResult::done();
    }
    srci::api::SrciFunctionResult act(const char* name) {
        calls.emplace_back(name);
        return srci::api::SrciFunctionResult::done();
    }
    int count(Severity severity, const std::string& text) const {
        int n = 0;
        // Counts messages whose severity and whole text match; a part of the text is not enough.
        for (const auto& m : logs) n += (m.severity == severity && m.text == text) ? 1 : 0;
        return n;
    }
};

// What a handler double answers.
struct Reply {
    // The order of the fields matters: the constants and helpers below fill them by position, for
    // example failing sets the third flag, error, and the first code, errorCode.
    bool busy = false, done = false, error = false, aborted = false, interrupted = false;
    std::uint16_t errorCode = 0, warningCode = 0, infoCode = 0;
};
const Reply kBusy{true};
const Reply kDone{false, true};
// No flag and no code. As the answer to a check this lets the command pass; as the answer to a run
// it reports no progress.
const Reply kNothing{};
Reply failing(std::uint16_t code) { return {false, false, true, false, false, code}; }
Reply abortedReply() { return {false, false, false, true}; }
Reply interruptedReply() { return {false, false, false, false, true}; }

// One handler call as the double saw it. validateOnly marks a check, addToPlanner a planning call,
// and neither of them an execution call.
struct Call {
    std::uint8_t id;
    bool validateOnly, addToPlanner, abortRequested, firstCall;
};

// The order of the members matters. The payload refers to the register inside data, and the
// scheduler refers to nearly everything above it. The log's callback uses states, which is built
// after the log, so no message that sends a transaction may be logged before states exists. Tests
// change settings and configuration after the scheduler was built and it sees the new values.
struct SchedulerFixture : ::testing::Test {
    FakeRobot robot;
    srci::AlarmLog log{&robot, [this](std::uint8_t t) { states.serverState(t); }};
    srci::ServerStates states{log, robot};
    srci::CommandDispatch dispatch{log};
    srci::ConnectionSettings settings;
    srci::CommandRegistration registration;
    std::unique_ptr<srci::ServerData> data = std::make_unique<srci::ServerData>();
    srci::SequencePayload payload{data->acr, log, registration};
    srci::api::SrciConfiguration configuration;
    bool collisionLatch = false;
    CommandScheduler scheduler{log, states, dispatch, robot, settings, configuration, collisionLatch};
    // Per command ID: what the handler answers to check calls and to
    // execution calls.
    std::map<std::uint8_t, Reply> check, run;
    std::vector<Call> calls;

    void SetUp() override {
        log.setLogLevel(3);
        // The starting point is a synchronized server with an executing sequence and an enabled
        // arm, in which commands can run. Each test changes just the part it is about.
        states.riState = srci::RiState::SYNCHRONIZED;
        states.raSequenceState = Seq::SEQ_EXECUTING;
        states.raPowerState = Power::POWER_ENABLED;
        states.operationMode = 4;
        // A type missing here has no handler, and the dispatch would refuse it with 0x8F11 before
        // any reply table is read.
        for (std::uint16_t type : {1000, 1001, 1004, 2000, 2002, 2003, 2100, 2101, 2102, 2103, 2104, 5100, 9000}) {
            dispatch.setHandler(type, [this](const SrciCommandParameters& p, SrciCommandResponse& r) {
                calls.push_back({p.cmdId, p.validateOnly, p.addToPlanner, p.abortRequested, p.firstCall});
                // An ID without an entry gets a default Reply, the same as kNothing, so checks
                // pass unless a test says otherwise. Planning calls are not checks and are
                // answered from run. The first lookup of an ID inserts it and thereby allocates.
                const Reply& x = p.validateOnly ? check[p.cmdId] : run[p.cmdId];
                r.busy = x.busy;
                r.done = x.done;
                r.error = x.error;
                r.aborted = x.aborted;
                r.interrupted = x.interrupted;
                r.errorCode = x.errorCode;
                r.warningCode = x.warningCode;
                r.infoCode = x.infoCode;
            });
        }
    }

    // A CMD as the telegram side registers it: header big-endian, then the
    // given payload bytes from byte 4 on.
    void arrive(std::uint8_t id, std::uint16_t type, std::uint8_t execMode, std::uint8_t prio = 0,
                std::map<std::size_t, std::uint8_t> bytes = {}) {
        // The entry is not cleared first. Calling this again for a registered ID is an update, and
        // the assertion at the end then holds only if type and priority stay the same and the mode
        // change is allowed.
        ACR::ACREntries& e = data->acr[id];
        e.cmdReceived.data.fill(0);
        e.cmdReceived.data[0] = static_cast<std::uint8_t>(type >> 8);
        e.cmdReceived.data[1] = static_cast<std::uint8_t>(type & 0xFF);
        e.cmdReceived.data[2] = execMode;
        e.cmdReceived.data[3] = prio;
        for (const auto& [k, v] : bytes) e.cmdReceived.data[k] = v;
        e.cmdReceived.state = ACR::CMD_COMPLETE;
        ASSERT_EQ(registration.decodeCMD(data->acr, log, id), 0);
    }
    // A blending move: the blending byte of its type set.
    void arriveBlending(std::uint8_t id, std::uint16_t type) {
        // The blending byte sits at 0x13 for 2101 and at 0x14 for the other two moves used here,
        // 2102 and 2103.
        arrive(id, type, 0, 0, {{type == 2101 ? 0x13u : 0x14u, 1}});
    }
    void step() { scheduler.robotTaskManager(*data, payload); }

    std::uint8_t state(std::uint8_t id) const { return data->acr[id].state; }
    // The reported state, severity and code of the last registered response.
    std::uint8_t rspState(std::uint8_t id) const { return data->acr[id].rspNew.data[0] & 0x0F; }
    std::uint8_t rspSeverity(std::uint8_t id) const { return data->acr[id].rspNew.data[1]; }
    std::uint16_t rspCode(std::uint8_t id) const {
        const auto& d = data->acr[id].rspNew.data;
        return static_cast<std::uint16_t>((d[2] << 8) | d[3]);
    }
    // Checks and planning calls do not count as executions.
    int executions(std::uint8_t id) const {
        int n = 0;
        for (const Call& c : calls) n += (c.id == id && !c.validateOnly && !c.addToPlanner) ? 1 : 0;
        return n;
    }
    int plannings(std::uint8_t id) const {
        int n = 0;
        for (const Call& c : calls) n += (c.id == id && c.addToPlanner) ? 1 : 0;
        return n;
    }
};

// Modes above 9 and an unusable trigger listener are refused with 0x8F10, modes 7 and 8 with
// 0x8F16 while the primary sequence is current, and a failing check with the code of the handler.
// Modes 4 and 6 are admitted and wait. None of the commands is executed, and each case has its own
// ID, so earlier entries stay listed.
TEST_F(SchedulerFixture, AdmissionRefusesWithTheirCodes) {
    struct Case {
        const char* name;
        std::uint16_t type;
        std::uint8_t execMode;
        std::uint8_t listener;  // trigger header byte 4 of trigger-capable commands
        Reply checkReply;
        std::uint8_t state;
        std::uint16_t code;
        std::uint8_t severity;
        const char* warning;
    };
    const Case cases[] = {
        {"exec mode 10", 5100, 10, 0, kNothing, ACR::ERROR, 0x8F10, kError, nullptr},
        {"exec mode 15", 5100, 15, 0, kNothing, ACR::ERROR, 0x8F10, kError, nullptr},
        {"trigger listener", 2101, 0, 3, kNothing, ACR::ERROR, 0x8F10, kError, nullptr},
        {"secondary in primary", 5100, 7, 0, kNothing, ACR::ERROR, 0x8F16, kError,
         "sec seq CMD received while in prim seq"},
        {"secondary abort in primary", 5100, 8, 0, kNothing, ACR::ERROR, 0x8F16, kError,
         "sec seq CMD received while in prim seq"},
        {"check fails", 5100, 2, 0, failing(0x8D39), ACR::ERROR, 0x8D39, kError, nullptr},
        {"mode 4 waits", 5100, 4, 0, kNothing, ACR::BUFFERED, 0, 0, nullptr},
        {"mode 6 waits", 5100, 6, 0, kNothing, ACR::BUFFERED, 0, 0, nullptr},
    };
    std::uint8_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        robot.logs.clear();
        check[id] = c.checkReply;
        // Byte 8 of the message is byte 4 of the trigger header, because the header starts at
        // message byte 4.
        arrive(id, c.type, c.execMode, 0, {{8, c.listener}});
        step();
        EXPECT_EQ(state(id), c.state);
        EXPECT_EQ(rspState(id), c.state);
        EXPECT_EQ(rspCode(id), c.code);
        EXPECT_EQ(rspSeverity(id), c.severity);
        EXPECT_EQ(executions(id), 0);
        if (c.warning != nullptr) { EXPECT_EQ(robot.count(Severity::Warn, c.warning), 1); }
        ++id;
    }
}

// While a jog or return command owns the secondary sequence, SetSequence
// (1004) is refused like a secondary command; a speed override (2000) is not.
TEST_F(SchedulerFixture, SetSequenceIsRefusedWhileTheSecondarySequenceIsOwned) {
    // A non-zero ID is enough for the sequence to count as owned; no command 9 is registered.
    scheduler.state().magicalCmdId = 9;
    run[1] = kDone;
    run[2] = kDone;
    arrive(1, 1004, 0);
    arrive(2, 2000, 0);
    step();
    EXPECT_EQ(state(1), ACR::ERROR);
    EXPECT_EQ(rspCode(1), 0x8F15);
    EXPECT_EQ(executions(1), 0);
    // Rules out this one refusal only. How the speed override ends is not the subject here.
    EXPECT_NE(rspCode(2), 0x8F15);
    EXPECT_EQ(robot.count(Severity::Warn,
                          "sec seq CMD received while magical CMD active (Jog, ReturnToPrimary, Freedrive, ...)"),
              1);
}

// The scheduler keeps the ID of the running enable command in enableCmdId. As long as it is set,
// another 1000 is refused with 0x8F12 instead of waiting. Both commands arrive before the first
// step, so the earlier arrival wins, and the ID goes back to 0 once that command is done.
TEST_F(SchedulerFixture, SecondEnableRobotIsRefusedWhileTheFirstRuns) {
    run[1] = kBusy;
    arrive(1, 1000, 2);
    arrive(2, 1000, 2);
    step();
    EXPECT_EQ(state(1), ACR::ACTIVE);
    EXPECT_EQ(state(2), ACR::ERROR);
    EXPECT_EQ(rspCode(2), 0x8F12);
    EXPECT_EQ(scheduler.state().enableCmdId, 1);
    // Once the first has finished another may come.
    run[1] = kDone;
    step();
    EXPECT_EQ(state(1), ACR::DONE);
    EXPECT_EQ(scheduler.state().enableCmdId, 0);
    run[3] = kBusy;
    arrive(3, 1000, 2);
    step();
    EXPECT_EQ(state(3), ACR::ACTIVE);
}

// A lower number runs first, and equal priorities keep their arrival order. Priority 0 gives 5,
// priority 1 gives 3, 9 and 4, then come 7 and 1. The ID plays no part: 9 runs before 4 because it
// arrived earlier.
TEST_F(SchedulerFixture, ExecutionOrderIsPriorityThenArrival) {
    // (id, prio) in arrival order.
    const std::pair<std::uint8_t, std::uint8_t> arrivals[] = {{7, 2}, {3, 1}, {9, 1}, {1, 3}, {5, 0}, {4, 1}};
    for (const auto& [id, prio] : arrivals) {
        run[id] = kBusy;
        arrive(id, 5100, 3, prio);
    }
    // In mode 3 the commands do not wait for each other, so a single step calls all six and the
    // recorded calls show the order of the list.
    step();
    const std::vector<std::uint8_t> expected{5, 3, 9, 4, 7, 1};
    EXPECT_EQ(scheduler.state().execOrderCount, expected.size());
    std::vector<std::uint8_t> order(scheduler.state().execOrderList.begin(),
                                    scheduler.state().execOrderList.begin() + expected.size());
    EXPECT_EQ(order, expected);
    // A zero behind the last ID ends the list.
    EXPECT_EQ(scheduler.state().execOrderList[expected.size()], 0);
    std::vector<std::uint8_t> called;
    for (const Call& c : calls) {
        if (!c.validateOnly) called.push_back(c.id);
    }
    EXPECT_EQ(called, expected);
}

// A command of the primary sequence in mode 0 has to own the sequence to run. Until the owner
// finishes, the next one stays BUFFERED and its handler gets no execution call.
TEST_F(SchedulerFixture, PrimarySequenceRunsOneOwnerAtATime) {
    // Two plain commands of the primary sequence: per step what the handler
    // of each answers -> both states and the owner.
    struct Step {
        Reply first, second;
        std::uint8_t state1, state2;
        std::int16_t owner;
    };
    const Step steps[] = {
        {kBusy, kBusy, ACR::ACTIVE, ACR::BUFFERED, 1},
        {kBusy, kBusy, ACR::ACTIVE, ACR::BUFFERED, 1},
        // A finished owner frees the sequence for the next one in the same step.
        {kDone, kBusy, ACR::DONE, ACR::ACTIVE, 2},
        {kDone, kBusy, ACR::DONE, ACR::ACTIVE, 2},
        {kDone, kDone, ACR::DONE, ACR::DONE, 0},
    };
    arrive(1, 5100, 0);
    arrive(2, 5100, 0);
    int k = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(k++);
        run[1] = s.first;
        run[2] = s.second;
        step();
        EXPECT_EQ(state(1), s.state1);
        EXPECT_EQ(state(2), s.state2);
        EXPECT_EQ(scheduler.state().activeCmdId[0], s.owner);
    }
    // Command 1 is called in steps 1 to 3, busy twice and then done, and no longer afterwards.
    // Command 2 is called in steps 3 to 5.
    EXPECT_EQ(executions(1), 3);
    EXPECT_EQ(executions(2), 3);
    // The first execution call of each is flagged as such.
    std::map<std::uint8_t, bool> seen;
    for (const Call& c : calls) {
        if (c.validateOnly) continue;
        // The lookup gives false for an ID not seen yet, so the flag is expected on the first
        // execution call of each command and on no later one.
        EXPECT_EQ(c.firstCall, !seen[c.id]) << int(c.id);
        seen[c.id] = true;
    }
}

// An owner's busy, done, aborted and interrupted become the state of the command. A reply with no
// flag at all leaves it BUFFERED. The interrupted report also puts an info code into the response,
// where no error or warning takes its place.
TEST_F(SchedulerFixture, OwnerReportsMapToCommandStates) {
    struct Case {
        const char* name;
        std::uint8_t execMode;
        Reply reply;
        std::uint8_t state;
        std::uint16_t info;  // in the response, 0 none
    };
    const Case cases[] = {
        {"busy", 0, kBusy, ACR::ACTIVE, 0},
        {"done", 0, kDone, ACR::DONE, 0},
        {"aborted", 0, abortedReply(), ACR::ABORTED, 0},
        {"interrupted while enabled and interrupt active", 0, interruptedReply(), ACR::INTERRUPTED, 0x6F01},
        {"nothing", 0, kNothing, ACR::BUFFERED, 0},
    };
    std::uint8_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An interrupted report fits a sequence with an active interrupt; the other replies are
        // given while it executes.
        states.raSequenceState = c.reply.interrupted ? Seq::SEQ_INTERRUPT_ACTIVE : Seq::SEQ_EXECUTING;
        run[id] = c.reply;
        arrive(id, 5100, c.execMode);
        step();
        EXPECT_EQ(state(id), c.state);
        EXPECT_EQ(rspState(id), c.state);
        EXPECT_EQ(rspCode(id), c.info);
        if (c.info != 0) { EXPECT_EQ(rspSeverity(id), kInfo); }
        // Leave the sequence free for the next case.
        run[id] = abortedReply();
        while (scheduler.state().activeCmdId[0] > 0) step();
        ++id;
    }
}

// The info code tells the PLC why the command is interrupted: 0x6F02 with the arm not enabled,
// 0x6F03 in single step and 0x6F01 otherwise. It must disappear as soon as the command is busy
// again, or the PLC would go on seeing a reason that has passed.
TEST_F(SchedulerFixture, InterruptInfoFollowsPowerAndSingleStep) {
    struct Case {
        const char* name;
        std::uint8_t power;
        bool singleStep;
        std::uint16_t info;
    };
    const Case cases[] = {
        {"enabled", Power::POWER_ENABLED, false, 0x6F01},
        {"single step", Power::POWER_ENABLED, true, 0x6F03},
        {"not enabled", Power::POWER_NOT_ENABLED, false, 0x6F02},
    };
    std::uint8_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        states.raSequenceState = Seq::SEQ_INTERRUPT_ACTIVE;
        states.raPowerState = c.power;
        scheduler.state().singleStep = c.singleStep;
        run[id] = interruptedReply();
        arrive(id, 5100, 0);
        step();
        EXPECT_EQ(state(id), ACR::INTERRUPTED);
        EXPECT_EQ(rspCode(id), c.info);
        // Running again clears the interrupt info.
        states.raSequenceState = Seq::SEQ_EXECUTING;
        states.raPowerState = Power::POWER_ENABLED;
        scheduler.state().singleStep = false;
        run[id] = kBusy;
        step();
        EXPECT_EQ(state(id), ACR::ACTIVE);
        EXPECT_EQ(rspCode(id), 0);
        EXPECT_EQ(rspSeverity(id), 0);
        // Ends the owner, so that the command of the next case can take the primary sequence.
        run[id] = kDone;
        step();
        ++id;
    }
}

// Modes 2, 3 and 9 run beside the primary sequence and never become its owner. Done ends a mode 2
// command, while one in mode 3 stays ACTIVE and is called again. Mode 9 asks the handler to abort,
// so an aborted reply is its success: it ends as DONE where mode 2 ends as ABORTED.
TEST_F(SchedulerFixture, ParallelCommandsEndByTheirExecMode) {
    struct Case {
        const char* name;
        std::uint8_t execMode;
        Reply reply;
        std::uint8_t state;
        std::uint16_t code;
    };
    const Case cases[] = {
        {"mode 2 done", 2, kDone, ACR::DONE, 0},
        {"mode 3 done stays active", 3, kDone, ACR::ACTIVE, 0},
        {"mode 2 busy", 2, kBusy, ACR::ACTIVE, 0},
        {"mode 9 aborted ends done", 9, abortedReply(), ACR::DONE, 0},
        {"mode 9 busy keeps its state", 9, kBusy, ACR::BUFFERED, 0},
        {"mode 2 aborted", 2, abortedReply(), ACR::ABORTED, 0},
        {"mode 3 error", 3, failing(0x8C06), ACR::ERROR, 0x8C06},
    };
    std::uint8_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run[id] = c.reply;
        arrive(id, 5100, c.execMode);
        step();
        EXPECT_EQ(state(id), c.state);
        EXPECT_EQ(rspCode(id), c.code);
        EXPECT_EQ(scheduler.state().activeCmdId[0], 0);
        // Commands left active by earlier cases are called in this step too. The priorities are
        // equal, so the newest arrival comes last and its call is the last one recorded.
        const Call& last = calls.back();
        EXPECT_EQ(last.abortRequested, c.execMode == 9);
        EXPECT_TRUE(last.firstCall);
        ++id;
    }
}

// A 2002 or 2003 that ends as done takes one off the pending fast stops; the plain command 5100
// leaves the counter alone. At 0 the counter stays there with a warning, since an unsigned byte
// would wrap to 255 and count as many stops still pending.
TEST_F(SchedulerFixture, FinishedStopsLowerTheFastStopCounter) {
    struct Case {
        std::uint16_t type;
        std::uint8_t before, after;
        const char* warning;
    };
    const Case cases[] = {
        {2003, 2, 1, "GroupStop/Interrupt done -> FastStop decremented 1"},
        {2002, 1, 0, "GroupStop/Interrupt done -> FastStop decremented 0"},
        {2003, 0, 0,
         "FastStop not decremented as it would overflow to 255. More stopping CMDs than FastStop changes received"},
        {5100, 1, 1, nullptr},
    };
    std::uint8_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(id);
        robot.logs.clear();
        // Already interrupted, because pending fast stops would otherwise interrupt an executing
        // sequence in the same step.
        states.raSequenceState = Seq::SEQ_INTERRUPT_ACTIVE;
        data->pendingFastStops = c.before;
        run[id] = kDone;
        arrive(id, c.type, 2);
        step();
        EXPECT_EQ(state(id), ACR::DONE);
        EXPECT_EQ(data->pendingFastStops, c.after);
        if (c.warning != nullptr) { EXPECT_EQ(robot.count(Severity::Warn, c.warning), 1); }
        ++id;
    }
}

// A pending fast stop changes the state only when the sequence executes. An interrupted one just
// logs that it is interrupted already, and an idle one does nothing. The last case has no fast
// stop: a sequence that is stopping its group goes to idle within one step.
TEST_F(SchedulerFixture, FastStopInterruptsARunningSequence) {
    struct Case {
        std::uint8_t seqState;
        std::uint8_t fastStops;
        const char* warning;
        std::uint8_t after;
    };
    const Case cases[] = {
        {Seq::SEQ_EXECUTING, 1, "FastStop received. Interrupting!", Seq::SEQ_INTERRUPTING},
        {Seq::SEQ_INTERRUPT_ACTIVE, 1, "FastStop received. Already interrupted!", Seq::SEQ_INTERRUPT_ACTIVE},
        {Seq::SEQ_IDLE, 1, nullptr, Seq::SEQ_IDLE},
        {Seq::SEQ_STOPPING_GROUP, 0, nullptr, Seq::SEQ_IDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.seqState));
        robot.logs.clear();
        states.raSequenceState = c.seqState;
        data->pendingFastStops = c.fastStops;
        step();
        EXPECT_EQ(states.raSequenceState, c.after);
        if (c.warning != nullptr) { EXPECT_EQ(robot.count(Severity::Warn, c.warning), 1); }
    }
}

// With waitNrOfCmd at 3, blending moves are held back until three of them are listed. After the
// first and second arrival none is planned; the third arrival sends all three to the planner in
// the same step.
TEST_F(SchedulerFixture, BlendingMovesWaitForTheirPartners) {
    settings.waitNrOfCmd = 3;
    // Far more than three steps take, so the time limit cannot end the wait in place of the third
    // move.
    settings.waitTimeout = 1000;
    const std::uint16_t types[] = {2101, 2102, 2103};
    for (std::uint8_t id = 1; id <= 3; ++id) {
        SCOPED_TRACE(id);
        arriveBlending(id, types[id - 1]);
        step();
        for (std::uint8_t k = 1; k <= id; ++k) {
            if (id < 3) {
                EXPECT_EQ(state(k), ACR::BUFFERED);
                EXPECT_EQ(plannings(k), 0);
            } else {
                // All three handed over in one step; the PLC still sees BUFFERED.
                EXPECT_EQ(state(k), ACR::IN_PLANNER);
                EXPECT_EQ(rspState(k), ACR::BUFFERED);
                EXPECT_EQ(plannings(k), 1);
            }
        }
    }
    EXPECT_EQ(scheduler.state().activeCmdId[0], 1);
    // The owner, no longer a BUFFERED move, is called in its own turn.
    EXPECT_EQ(executions(1), 1);
    EXPECT_EQ(executions(2), 0);
}

// Just one of the three wanted moves arrives, so the time limit has to end the wait. The first two
// steps stay below 30 ms; the third reaches it and plans the single move.
TEST_F(SchedulerFixture, LookAheadTimeOutHandsOverWhatIsThere) {
    settings.waitNrOfCmd = 3;
    settings.waitTimeout = 30;  // three steps of 10 ms
    arriveBlending(1, 2103);
    step();
    EXPECT_EQ(plannings(1), 0);
    step();
    EXPECT_EQ(plannings(1), 0);
    step();
    EXPECT_EQ(plannings(1), 1);
    EXPECT_EQ(state(1), ACR::IN_PLANNER);
}

// Two of the wanted three moves stand in front of the plain command, so the count is never reached
// and the limit is far off. They are planned at once all the same, in one case because the first
// does not blend, in the other because the arm is moving. Move 4 is not planned, as it stands
// behind a command that is no move.
TEST_F(SchedulerFixture, LookAheadStopsBehindANonMoveAndGoesAtOnceWhenTheArmMoves) {
    settings.waitNrOfCmd = 3;
    settings.waitTimeout = 1000;
    struct Case {
        const char* name;
        bool firstBlends;
        bool inMotion;
        std::vector<int> planned;  // per move 1, 2, 4: planning calls after one step
    };
    const Case cases[] = {
        // A first move without blending ends the wait; the plain command
        // ends the look-ahead behind it.
        {"move without blending goes at once", false, false, {1, 1, 0}},
        {"arm in motion", true, true, {1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // plannings counts over the whole record, so calls from the previous case must go. The
        // entries are reset as well, or the arrivals would be updates of old commands.
        calls.clear();
        for (std::uint8_t id = 1; id <= 4; ++id) data->acr[id].reset();
        scheduler.reset();
        robot.cyclic.inMotion = c.inMotion;
        // Two moves, a plain command, a move.
        if (c.firstBlends) {
            arriveBlending(1, 2101);
        } else {
            arrive(1, 2101, 0);
        }
        arriveBlending(2, 2102);
        arrive(3, 5100, 0);
        arriveBlending(4, 2103);
        step();
        EXPECT_EQ(plannings(1), c.planned[0]);
        EXPECT_EQ(plannings(2), c.planned[1]);
        EXPECT_EQ(plannings(4), c.planned[2]);
    }
}

// The check passes, so the refusal comes from the planning call. Nothing has moved yet, and the
// move ends in ERROR without becoming the owner. The same code 0x6C03 from a move that is already
// running is handled differently, as the next test shows.
TEST_F(SchedulerFixture, FailedPlanningRefusesTheMove) {
    check[1] = kNothing;
    run[1] = failing(0x6C03);  // the planning call answers with the run reply
    arrive(1, 2101, 0);
    step();
    EXPECT_EQ(state(1), ACR::ERROR);
    EXPECT_EQ(rspCode(1), 0x6C03);
    EXPECT_EQ(rspSeverity(1), kError);
    EXPECT_EQ(scheduler.state().activeCmdId[0], 0);
}

// A motion error of the running owner does not end the command. The entry goes back to BUFFERED,
// the response carries the code at info severity, and the Error goes to the log as a robot
// message. The scheduler stops the group and clears the path planner, because the moves planned
// behind the failed one must not run on.
TEST_F(SchedulerFixture, OwnerMotionErrorStopsTheGroupAndRebuffers) {
    struct Case {
        std::uint16_t code;
        const char* text;
    };
    const Case cases[] = {
        {0x6C02, "Error occurred during motion. Check the message buffer for more information"},
        {0x6C03, "Target position not reachable"},
        {0x6C04, "Softwarelimits reached"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        robot.logs.clear();
        robot.calls.clear();
        for (std::uint8_t id = 1; id <= 2; ++id) data->acr[id].reset();
        scheduler.reset();
        states.raSequenceState = Seq::SEQ_EXECUTING;
        run[1] = kBusy;
        // Move 2 is accepted by the planner but stays behind the owner, so there is something in
        // the planner when the error comes.
        run[2] = kNothing;
        arrive(1, 2101, 0);
        arrive(2, 2101, 0);
        step();  // 1 planned and active, 2 planned
        ASSERT_EQ(state(1), ACR::ACTIVE);
        run[1] = failing(c.code);
        step();
        EXPECT_EQ(state(1), ACR::BUFFERED);
        EXPECT_EQ(rspState(1), ACR::ACTIVE);  // the PLC keeps seeing what it saw
        EXPECT_EQ(rspCode(1), c.code);
        EXPECT_EQ(rspSeverity(1), kInfo);
        // The error field stays 0: the code is kept as an info, which is why the command is not
        // reported as failed.
        EXPECT_EQ(data->acr[1].errorCode, 0);
        int logged = 0;
        for (const auto& m : robot.logs) {
            logged += (m.severity == Severity::Error && m.code == c.code &&
                       m.messageType == srci::api::MessageType::RA && m.text == c.text);
        }
        EXPECT_EQ(logged, 1);
        EXPECT_EQ(states.raSequenceState, Seq::SEQ_STOPPING_GROUP);
        EXPECT_EQ(std::count(robot.calls.begin(), robot.calls.end(), "initiateClearPathPlanner"), 1);
    }
}

// For a plain command the owner's error is shown as a warning and the sequence is interrupted;
// there is no group stop as with the motion codes. The command is BUFFERED again rather than
// ended.
TEST_F(SchedulerFixture, OwnerErrorOfAPlainCommandBecomesAWarning) {
    run[1] = kBusy;
    arrive(1, 5100, 0);
    step();
    run[1] = failing(0x8D51);
    step();
    EXPECT_EQ(state(1), ACR::BUFFERED);
    EXPECT_EQ(rspCode(1), 0x8D51);
    EXPECT_EQ(rspSeverity(1), kWarn);
    EXPECT_EQ(states.raSequenceState, Seq::SEQ_INTERRUPTING);
}

// An arrival in mode 1 clears out the commands before it. One that never ran is ABORTED directly,
// but the running owner first has to be told through its handler. Until the handler answers
// aborted it is in ABORT_REQUEST, which the PLC still sees as ACTIVE, and the new command waits.
TEST_F(SchedulerFixture, NewerAbortingCommandAbortsOlderOnes) {
    // 1 owns the primary sequence, 2 waits; 3 arrives with exec mode 1.
    run[1] = kBusy;
    arrive(1, 5100, 0);
    arrive(2, 5100, 0);
    step();
    ASSERT_EQ(state(1), ACR::ACTIVE);
    arrive(3, 5100, 1);
    step();
    EXPECT_EQ(state(1), ACR::ABORT_REQUEST);
    EXPECT_EQ(rspState(1), ACR::ACTIVE);
    EXPECT_EQ(rspCode(1), 0x6C06);
    EXPECT_EQ(rspSeverity(1), kInfo);
    EXPECT_EQ(state(2), ACR::ABORTED);
    EXPECT_EQ(rspState(2), ACR::ABORTED);
    EXPECT_EQ(rspCode(2), 0x6C06);
    EXPECT_EQ(state(3), ACR::BUFFERED);
    // The owner is told to abort, then the newer command takes over.
    // The owner is told to abort and the newer command takes over at once.
    run[1] = abortedReply();
    run[3] = kBusy;
    // Marks where the calls of the next step begin, so that earlier ones are not searched.
    const std::size_t before = calls.size();
    step();
    bool toldToAbort = false;
    for (std::size_t k = before; k < calls.size(); ++k) toldToAbort |= calls[k].id == 1 && calls[k].abortRequested;
    EXPECT_TRUE(toldToAbort);
    EXPECT_EQ(state(1), ACR::ABORTED);
    EXPECT_EQ(state(3), ACR::ACTIVE);
    EXPECT_EQ(scheduler.state().activeCmdId[0], 3);
}

// A jog (2100) or return command (2104) sent in mode 0 is rewritten to mode 7, the secondary
// sequence, even when it is then refused. While the primary sequence executes it is refused:
// 0x8C33 for a jog during a move, 0x8F13 for the other pairs. With an active interrupt it is
// accepted and waits for the switch of sequence.
TEST_F(SchedulerFixture, JogInPrimaryNeedsAnInterruptedSequence) {
    struct Case {
        const char* name;
        std::uint16_t ownerType;
        std::uint16_t jogType;
        std::uint8_t seqState;
        std::uint8_t jogState;
        std::uint16_t code;
        const char* warning;
    };
    const Case cases[] = {
        {"jog during a move", 2101, 2100, Seq::SEQ_EXECUTING, ACR::ERROR, 0x8C33, "ERROR_JOG_DURING_ACTIVE_MOVE"},
        {"jog during a plain command", 5100, 2100, Seq::SEQ_EXECUTING, ACR::ERROR, 0x8F13,
         "ERROR_CMD_REQUIRES_ACTIVE_INTERRUPT"},
        {"return during a move", 2101, 2104, Seq::SEQ_EXECUTING, ACR::ERROR, 0x8F13,
         "ERROR_CMD_REQUIRES_ACTIVE_INTERRUPT"},
        {"jog after interrupt", 2101, 2100, Seq::SEQ_INTERRUPT_ACTIVE, ACR::BUFFERED, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        robot.logs.clear();
        for (std::uint8_t id = 1; id <= 2; ++id) data->acr[id].reset();
        scheduler.reset();
        // The owner needs an executing sequence to start; the state of the case is set only after
        // it owns the primary sequence.
        states.raSequenceState = Seq::SEQ_EXECUTING;
        run[1] = kBusy;
        arrive(1, c.ownerType, 0);
        step();
        ASSERT_EQ(scheduler.state().activeCmdId[0], 1);
        states.raSequenceState = c.seqState;
        run[2] = kBusy;
        arrive(2, c.jogType, 0);
        step();
        EXPECT_EQ(state(2), c.jogState);
        EXPECT_EQ(rspCode(2), c.code);
        if (c.warning != nullptr) { EXPECT_EQ(robot.count(Severity::Warn, c.warning), 1); }
        EXPECT_EQ(data->acr[2].cmd.execMode, 7);
    }
    // The last case asked for the secondary sequence; the next step switches
    // with the jog.
    EXPECT_EQ(scheduler.state().currentSequence, 0);
    EXPECT_EQ(scheduler.state().requestedSequence, 1);
    step();
    EXPECT_EQ(scheduler.state().currentSequence, 1);
    EXPECT_EQ(scheduler.state().requestedSequence, 1);
    EXPECT_TRUE(scheduler.state().autoSecondary);
    EXPECT_TRUE(scheduler.state().primaryContextSaved);
    // The owner the primary sequence had when it was left.
    EXPECT_EQ(scheduler.state().interruptedPrimaryCmdId, 1);
}

// Follows one jog there and back: a planned move is interrupted, the jog asks for the secondary
// sequence, the switch is made, the jog runs and finishes, and the primary sequence returns.
// Asking and switching take place in different steps, and both switches are made while the
// interrupt is active.
TEST_F(SchedulerFixture, JogOwnsTheSecondarySequenceAndReturnsToPrimary) {
    run[1] = kNothing;  // planned, not yet moving
    arrive(1, 2101, 0);
    step();
    ASSERT_EQ(state(1), ACR::IN_PLANNER);
    states.raSequenceState = Seq::SEQ_INTERRUPT_ACTIVE;
    run[2] = kBusy;
    arrive(2, 2100, 0);
    step();  // asks for the secondary sequence
    EXPECT_EQ(scheduler.state().currentSequence, 0);
    // The move, listed first, switches and is not run; the jog then owns
    // the secondary sequence and runs in the same step.
    const int moveCalls = executions(1);
    step();
    ASSERT_EQ(scheduler.state().currentSequence, 1);
    // The planned move goes back to BUFFERED and says so.
    EXPECT_EQ(state(1), ACR::BUFFERED);
    EXPECT_EQ(rspState(1), ACR::BUFFERED);
    EXPECT_EQ(scheduler.state().magicalCmdId, 2);
    EXPECT_EQ(scheduler.state().returnTarget.valid, true);
    EXPECT_EQ(executions(2), 1);
    EXPECT_EQ(state(2), ACR::ACTIVE);
    // The move got no execution call during the switch, although it stands before the jog in the
    // list.
    EXPECT_EQ(executions(1), moveCalls);
    states.raSequenceState = Seq::SEQ_EXECUTING;
    step();
    EXPECT_EQ(state(2), ACR::ACTIVE);
    EXPECT_EQ(scheduler.state().activeCmdId[1], 2);
    // Another secondary command is refused while the jog owns it.
    arrive(3, 5100, 7);
    step();
    EXPECT_EQ(state(3), ACR::ERROR);
    EXPECT_EQ(rspCode(3), 0x8F15);
    // The jog finishes: the primary sequence is requested again.
    run[2] = kDone;
    step();
    EXPECT_EQ(state(2), ACR::DONE);
    EXPECT_EQ(scheduler.state().magicalCmdId, 0);
    // Finishing the jog only asks for the primary sequence. The switch itself follows in the next
    // step, with the interrupt active again.
    EXPECT_EQ(scheduler.state().requestedSequence, 0);
    states.raSequenceState = Seq::SEQ_INTERRUPT_ACTIVE;
    step();
    EXPECT_EQ(scheduler.state().currentSequence, 0);
}

// Here the jog is sent in mode 7 from the start and no primary command is running. It takes three
// steps to get going: one asks for the secondary sequence, one switches, and in the third it owns
// the sequence and runs.
TEST_F(SchedulerFixture, LeavingTheSecondarySequenceAbortsTheJog) {
    states.raSequenceState = Seq::SEQ_INTERRUPT_ACTIVE;
    run[1] = kBusy;
    arrive(1, 2100, 7);
    step();  // requests the secondary sequence
    step();  // switches
    states.raSequenceState = Seq::SEQ_EXECUTING;
    step();  // owns and runs
    ASSERT_EQ(state(1), ACR::ACTIVE);
    ASSERT_EQ(scheduler.state().activeCmdId[1], 1);
    // SetSequence asks for the primary sequence while the jog still runs.
    scheduler.state().requestedSequence = 0;
    arrive(2, 5100, 0);
    step();
    // The handler still answers busy, so the jog stays in ABORT_REQUEST and is reported as ACTIVE.
    // The info 0x6C05 names the change of sequence; an abort by a newer command gives 0x6C06.
    EXPECT_EQ(state(1), ACR::ABORT_REQUEST);
    EXPECT_EQ(rspState(1), ACR::ACTIVE);
    EXPECT_EQ(rspCode(1), 0x6C05);
    EXPECT_EQ(rspSeverity(1), kInfo);
}

// If the sequence was idle when the change was asked for, it has to be idle again after the
// return. The scheduler notes this in recoverIdleOnReturn when it first notices the request and
// must not overwrite it later, because by the time of the switch the sequence is interrupted and
// no longer looks idle.
TEST_F(SchedulerFixture, SecondarySequenceEnteredFromIdleRecoversIdleOnReturn) {
    states.raSequenceState = Seq::SEQ_IDLE;
    states.operationMode = 1;  // no automatic run: an idle sequence gets interrupted
    run[1] = kBusy;
    arrive(1, 2104, 7);
    step();  // the return command asks for the secondary sequence
    EXPECT_EQ(scheduler.state().requestedSequence, 1);
    // Set again, since the step before may have moved the idle sequence on.
    states.raSequenceState = Seq::SEQ_IDLE;
    step();  // the request is noticed while idle
    EXPECT_TRUE(scheduler.state().recoverIdleOnReturn);
    states.raSequenceState = Seq::SEQ_INTERRUPT_ACTIVE;
    step();  // switch; the request's first state is kept
    ASSERT_EQ(scheduler.state().currentSequence, 1);
    EXPECT_TRUE(scheduler.state().recoverIdleOnReturn);
    // Logged once, although the request stayed open over more than one step.
    EXPECT_EQ(robot.count(Severity::Info, "Sequence change requested"), 1);
    EXPECT_EQ(robot.count(Severity::Info, "Sequence change executed. New sequence: 1"), 1);
    // The return command ends: back to primary, stopping the sequence.
    states.raSequenceState = Seq::SEQ_EXECUTING;
    run[1] = kDone;
    step();
    EXPECT_EQ(state(1), ACR::DONE);
    EXPECT_EQ(scheduler.state().requestedSequence, 0);
    states.raSequenceState = Seq::SEQ_INTERRUPT_ACTIVE;
    arrive(2, 5100, 4);  // something listed to carry the switch
    step();
    EXPECT_EQ(scheduler.state().currentSequence, 0);
    // The note is used up by the switch back, so a later change of sequence starts without it.
    EXPECT_FALSE(scheduler.state().recoverIdleOnReturn);
    EXPECT_EQ(robot.count(Severity::Warn, "Switched to primary and recovering IDLE state"), 1);
    EXPECT_EQ(states.raSequenceState, Seq::SEQ_IDLE);
}

// Registration accepts the update, as type, priority and mode are unchanged. The scheduler then
// checks the new data, and a failing check cannot just refuse the command, because it is already
// running. It asks the handler to abort and shows the PLC the error code while the command still
// counts as ACTIVE. It ends as ABORTED, not as ERROR.
TEST_F(SchedulerFixture, UpdateFailingItsCheckAbortsTheRunningCommand) {
    run[1] = kBusy;
    arrive(1, 5100, 0);
    step();
    ASSERT_EQ(state(1), ACR::ACTIVE);
    check[1] = failing(0x8D39);
    arrive(1, 5100, 0);  // the PLC updates the command
    step();
    // Told to abort in the same step; the handler has not answered aborted yet.
    EXPECT_EQ(state(1), ACR::ABORT_REQUEST);
    EXPECT_EQ(rspState(1), ACR::ACTIVE);
    EXPECT_EQ(rspCode(1), 0x8D39);
    EXPECT_EQ(rspSeverity(1), kError);
    EXPECT_TRUE(calls.back().abortRequested);
    run[1] = abortedReply();
    step();
    EXPECT_EQ(state(1), ACR::ABORTED);
    EXPECT_EQ(rspState(1), ACR::ABORTED);
}

// Sequences are numbered 0 and 1. A larger request stays in place and ends each step before any
// command is executed, with one message per step, so three steps give three errors.
TEST_F(SchedulerFixture, RequestedSequenceAboveOneStopsEveryStep) {
    run[1] = kBusy;
    arrive(1, 5100, 0);
    scheduler.state().requestedSequence = 2;
    for (int k = 0; k < 3; ++k) {
        step();
        EXPECT_EQ(state(1), ACR::BUFFERED);
        EXPECT_EQ(executions(1), 0);
    }
    EXPECT_EQ(robot.count(Severity::Error, "requested sequence number larger than 1!"), 3);
}

// The warning starts above 40 entries and comes once: 41 entries over three steps give one. A full
// register of 50 is reported in each step, so two steps give two errors, next to the single
// warning.
TEST_F(SchedulerFixture, FillLevelIsLogged) {
    const char* almostFull =
        "The ACR is almost full. Filling it completely disables the robot. Make sure to limit the number of commands in "
        "the system";
    struct Case {
        std::uint8_t entries;  // listed parallel commands
        int steps;
        int warnings, fullErrors;
    };
    const Case cases[] = {{40, 2, 0, 0}, {41, 3, 1, 0}, {50, 2, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.entries));
        for (std::uint8_t id = 1; id <= ACR::kMaxCmdId; ++id) data->acr[id].reset();
        scheduler.reset();
        robot.logs.clear();
        for (std::uint8_t id = 1; id <= c.entries; ++id) {
            run[id] = kBusy;
            // Mode 3 with a busy handler keeps the commands listed, so the fill level does not
            // change during the steps.
            arrive(id, 5100, 3);
        }
        for (int k = 0; k < c.steps; ++k) step();
        EXPECT_EQ(robot.count(Severity::Warn, almostFull), c.warnings);
        EXPECT_EQ(robot.count(Severity::Error, "ACR full, no free entry!"), c.fullErrors);
    }
}

// exchangeConfigState becomes 1 when the command starts to run and 2 when it ends with an error.
// The message that enabling is possible belongs to that change, so the second busy step does not
// repeat it.
TEST_F(SchedulerFixture, ExchangeConfigStateFollowsTheCommand) {
    run[1] = kBusy;
    arrive(1, 9000, 3);
    step();
    EXPECT_EQ(scheduler.state().exchangeConfigState, 1);
    EXPECT_EQ(robot.count(Severity::Info, "Exchange config called -> Enable robot is possible now"), 1);
    step();
    EXPECT_EQ(robot.count(Severity::Info, "Exchange config called -> Enable robot is possible now"), 1);
    run[1] = failing(0x8D14);
    step();
    EXPECT_EQ(state(1), ACR::ERROR);
    EXPECT_EQ(scheduler.state().exchangeConfigState, 2);
    EXPECT_EQ(robot.count(Severity::Error, "Exchange config has been stopped. Disabling RA"), 1);
}

// Calls updateCmd directly to separate the stored state from the one the PLC sees. A command going
// back to BUFFERED after it was ACTIVE is still reported as ACTIVE, but one coming back from the
// planner is reported as BUFFERED, as the PLC never saw it leave that state. Of several codes the
// response shows one: the error comes before the warning, and either before the info.
TEST_F(SchedulerFixture, UpdateCmdReportsAndKeepsCodes) {
    struct Case {
        const char* name;
        std::uint8_t from;  // reached through updateCmd first
        std::uint8_t to;
        std::uint32_t error, warning, info;
        std::uint8_t stored, reported;
        std::uint8_t severity;
        std::uint16_t code;
    };
    const Case cases[] = {
        {"in planner reports buffered", ACR::BUFFERED, ACR::IN_PLANNER, 0, 0, 0, ACR::IN_PLANNER, ACR::BUFFERED, 0, 0},
        {"abort request keeps active", ACR::ACTIVE, ACR::ABORT_REQUEST, 0, 0, 0x6C06, ACR::ABORT_REQUEST, ACR::ACTIVE,
         kInfo, 0x6C06},
        {"buffered again after planner", ACR::IN_PLANNER, ACR::BUFFERED, 0, 0, 0, ACR::BUFFERED, ACR::BUFFERED, 0, 0},
        {"buffered after active keeps active", ACR::ACTIVE, ACR::BUFFERED, 0, 0x1234, 0, ACR::BUFFERED, ACR::ACTIVE,
         kWarn, 0x1234},
        {"error wins over warning", ACR::ACTIVE, ACR::ERROR, 0x8F10, 0x1234, 0x6C01, ACR::ERROR, ACR::ERROR, kError,
         0x8F10},
        {"done", ACR::ACTIVE, ACR::DONE, 0, 0, 0, ACR::DONE, ACR::DONE, 0, 0},
    };
    std::array<std::uint8_t, ACR::kMessageBytes> buffer{};
    std::uint8_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Mode 4 keeps the command waiting, so no handler reply changes the state and the
        // updateCmd calls alone decide it.
        arrive(id, 5100, 4);
        step();  // BUFFERED, never run
        if (c.from == ACR::IN_PLANNER) {
            scheduler.updateCmd(id, ACR::IN_PLANNER, 0, 0, 0, buffer.data(), 0);
        } else if (c.from != ACR::BUFFERED) {
            scheduler.updateCmd(id, c.from, 0, 0, 0, buffer.data(), 0);
        }
        scheduler.updateCmd(id, c.to, c.error, c.warning, c.info, buffer.data(), 0);
        EXPECT_EQ(state(id), c.stored);
        EXPECT_EQ(rspState(id), c.reported);
        EXPECT_EQ(rspSeverity(id), c.severity);
        EXPECT_EQ(rspCode(id), c.code);
        ++id;
    }
    // 0 keeps a code, 255 clears it; EMPTY changes nothing.
    scheduler.updateCmd(1, ACR::BUFFERED, 0, 0x4321, 0, buffer.data(), 0);
    EXPECT_EQ(data->acr[1].warningCode, 0x4321u);
    scheduler.updateCmd(1, ACR::BUFFERED, 0, 0, 0, buffer.data(), 0);
    EXPECT_EQ(data->acr[1].warningCode, 0x4321u);
    scheduler.updateCmd(1, ACR::BUFFERED, 0, 255, 0, buffer.data(), 0);
    EXPECT_EQ(data->acr[1].warningCode, 0u);
    // An unchanged order number shows that no new response was registered either.
    const auto before = data->acr[1].rspNew.orderNum;
    scheduler.updateCmd(1, ACR::EMPTY, 0x8F10, 0, 0, buffer.data(), 0);
    EXPECT_EQ(state(1), ACR::BUFFERED);
    EXPECT_EQ(data->acr[1].errorCode, 0);
    EXPECT_EQ(data->acr[1].rspNew.orderNum, before);
}

// Compares the two status bytes bit by bit. In the second case 0x85 is bit 0 for motion, bit 2 for
// the primary position and bit 7 for power; in the third 0xC6 adds the interrupted owner in bit 1
// and the second flag in bit 6, without motion. The last case is interrupted as well, but nobody
// owns the sequence, so bit 1 stays clear. Bit 6 of byte 1 is set for the responses 1 and 3 but
// not for 2.
TEST_F(SchedulerFixture, StatusBitsShowSequenceAndPower) {
    struct Case {
        const char* name;
        std::uint8_t seqState, power, operationMode;
        bool inMotion, secondFlag, primaryOwner;
        std::uint8_t softLimitsResponse;  // flags kept by the last soft-limit write
        std::uint8_t byte0, byte1;
    };
    // byte 0: 0 in motion, 1 primary owned and interrupted, 2 at the primary
    // position, 6 second flag, 7 power enabled or disabling (bit 5, an error
    // in the memory, has its own test); byte 1: 0
    // executing, 1 interrupt active, 2-4 operation mode, 6 bit 0 of the
    // soft-limits response.
    const Case cases[] = {
        {"idle, nothing", Seq::SEQ_IDLE, Power::POWER_NOT_ENABLED, 0, false, false, false, 0, 0x04, 0x00},
        {"executing, enabled, moving", Seq::SEQ_EXECUTING, Power::POWER_ENABLED, 4, true, false, true, 1, 0x85,
         0x01 | (4 << 2) | 0x40},
        {"interrupted owner", Seq::SEQ_INTERRUPT_ACTIVE, Power::POWER_DISABLING, 1, false, true, true, 2, 0xC6,
         0x02 | (1 << 2)},
        {"interrupted, no owner", Seq::SEQ_INTERRUPT_ACTIVE, Power::POWER_ENABLING, 7, false, false, false, 3, 0x04,
         0x02 | (7 << 2) | 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::uint8_t id = 1; id <= 2; ++id) data->acr[id].reset();
        scheduler.reset();
        if (c.primaryOwner) {
            // The owner has to start in an executing sequence before the state of the case
            // replaces it.
            states.raSequenceState = Seq::SEQ_EXECUTING;
            run[1] = kBusy;
            arrive(1, 5100, 0);
            step();
        }
        states.raSequenceState = c.seqState;
        states.raPowerState = c.power;
        states.operationMode = c.operationMode;
        robot.cyclic.inMotion = c.inMotion;
        robot.cyclic.secondFlag = c.secondFlag;
        scheduler.state().softLimitsResponse = c.softLimitsResponse;
        data->sc.statusBits = {0, 0, 0};
        run[1] = kNothing;
        step();
        // The mask leaves out bits 4 and 5, the one below bits 5 and 7. They depend on switches or
        // on the message memory and are checked in the tests that follow.
        EXPECT_EQ(data->sc.statusBits[0] & 0xCF, c.byte0);
        EXPECT_EQ(data->sc.statusBits[1] & 0x5F, c.byte1);
    }
}

// Bit 0.5 tells the PLC that the memory holds an Error or Fatal message,
// read or not, until it is removed; other severities and types do not count.
TEST_F(SchedulerFixture, StatusBit05ShowsAnErrorInTheMessageMemory) {
    using srci::api::Layer;
    using srci::api::MessageType;
    using srci::api::Severity;
    struct Case {
        const char* name;
        Severity severity;
        MessageType type;
        bool bit05;
    };
    // Delete serves here as a mark for logging nothing; no message of that severity is written.
    const Case cases[] = {
        {"an empty memory", Severity::Delete, MessageType::Internal, false},
        {"a warning", Severity::Warn, MessageType::CMD, false},
        {"an internal error, which never reaches the memory", Severity::Error, MessageType::Internal, false},
        {"an error", Severity::Error, MessageType::CMD, true},
        {"a fatal message", Severity::Fatal, MessageType::RI, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty memory, otherwise an error from the case before would
        // keep the bit set.
        log.reset();
        log.setLogLevel(3);
        if (c.severity != Severity::Delete) log.log(c.severity, Layer::Application, c.type, 0x1234, 0, 0, "message");
        data->sc.statusBits = {0, 0, 0};
        step();
        EXPECT_EQ((data->sc.statusBits[0] >> 5) & 1, c.bit05 ? 1 : 0);
    }
    // Removed from the memory, the error no longer shows.
    log.reset();
    step();
    EXPECT_EQ((data->sc.statusBits[0] >> 5) & 1, 0);
}

// An error in the memory takes the arm out of enabled (RA_POWER_ERROR:
// enabled to disabling, enabling to not enabled), once: where the robot
// side refuses the disable and reports the arm enabled again, the next
// steps leave it so; once the arm was out of enabled, the error asks again.
// A warning asks nothing.
TEST_F(SchedulerFixture, AnErrorInTheMemoryTakesTheArmOutOfEnabledOnce) {
    using srci::api::Layer;
    using srci::api::MessageType;
    using srci::api::Severity;
    // Logged first, so that the step shows the arm staying enabled with a message in the memory
    // that is no error.
    log.log(Severity::Warn, Layer::Application, MessageType::CMD, 0x1234, 0, 0, "warning");
    step();
    EXPECT_EQ(states.raPowerState, Power::POWER_ENABLED);

    log.log(Severity::Error, Layer::Application, MessageType::CMD, 0x1235, 0, 0, "error");
    step();
    EXPECT_EQ(states.raPowerState, Power::POWER_DISABLING);
    // The robot side's refusal: its report takes the server back to enabled.
    states.serverState(T::RA_POWER_ENABLE);
    ASSERT_EQ(states.raPowerState, Power::POWER_ENABLED);
    // The error is still in the memory during these steps, but it has been acted on once already.
    for (int k = 0; k < 5; ++k) step();
    EXPECT_EQ(states.raPowerState, Power::POWER_ENABLED);

    // Out of enabled, then enabling again with the error still kept.
    states.raPowerState = Power::POWER_NOT_ENABLED;
    // This step sees the arm out of enabled, which lets the same error act again. The enable
    // transaction then leads from not enabled to enabling, whereas earlier it led from disabling
    // back to enabled.
    step();
    states.serverState(T::RA_POWER_ENABLE);
    ASSERT_EQ(states.raPowerState, Power::POWER_ENABLING);
    step();
    EXPECT_EQ(states.raPowerState, Power::POWER_NOT_ENABLED);

    // Removed from the memory, the error no longer asks.
    log.reset();
    log.setLogLevel(3);
    states.raPowerState = Power::POWER_ENABLED;
    step();
    EXPECT_EQ(states.raPowerState, Power::POWER_ENABLED);
}

// A bit with its switch on follows its flag in both directions; with the switch off, the value
// from before is kept. The preset bytes make this visible: 0x10 is bit 4 of byte 0, 0xA0 is bits 5
// and 7 of byte 1, and 0x03 is the two low bits of byte 2, which are written as 0 when switched
// on.
TEST_F(SchedulerFixture, SwitchedStatusBitsFollowTheirFlagsOnlyWhileOn) {
    struct Case {
        const char* name;
        bool plannerSwitch, latchSwitch, sixthSwitch, bit20Switch, bit21Switch;
        srci::api::CyclicStatesData flags;
        std::uint8_t before0, before1, before2;  // bits left there by the last step
        std::uint8_t bit04, bit15, bit17, bits2;
    };
    srci::api::CyclicStatesData all;
    all.plannerFlag = 1;
    all.thirdFlag = 1;
    all.collisionDetected = 1;
    all.sixthFlag = 1;
    srci::api::CyclicStatesData noLatch = all;
    // Leaves collisionDetected set, so the case shows that bit 5 of byte 1 follows thirdFlag: it
    // is cleared although a collision is reported. Bit 7 keeps its preset 1, as its switch is off.
    noLatch.thirdFlag = 0;
    const Case cases[] = {
        {"all on, flags set", true, true, true, true, true, all, 0, 0, 0x03, 1, 1, 1, 0},
        {"all on, flags clear", true, true, true, true, true, {}, 0x10, 0xA0, 0x03, 0, 0, 0, 0},
        {"collision without the latch", false, true, false, false, false, noLatch, 0, 0xA0, 0, 0, 0, 1, 0},
        {"all off keep what was there", false, false, false, false, false, all, 0x10, 0xA0, 0x03, 1, 1, 1, 3},
        {"all off keep clear bits", false, false, false, false, false, all, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configuration.plannerFlagSupported = c.plannerSwitch;
        configuration.collisionLatchSupported = c.latchSwitch;
        configuration.sixthFlagSupported = c.sixthSwitch;
        configuration.statusBit20Supported = c.bit20Switch;
        configuration.statusBit21Supported = c.bit21Switch;
        robot.cyclic = c.flags;
        data->sc.statusBits = {c.before0, c.before1, c.before2};
        step();
        EXPECT_EQ((data->sc.statusBits[0] >> 4) & 1, c.bit04);
        EXPECT_EQ((data->sc.statusBits[1] >> 5) & 1, c.bit15);
        EXPECT_EQ((data->sc.statusBits[1] >> 7) & 1, c.bit17);
        EXPECT_EQ(data->sc.statusBits[2] & 0x03, c.bits2);
        // With the switch off nothing is expected of the latch, since the scheduler then has no
        // reason to follow the flag.
        if (c.latchSwitch) { EXPECT_EQ(collisionLatch, c.flags.thirdFlag != 0); }
    }
}

// The PLC selects a tool and a frame. Numbers up to 19 are used as they are, and 255 stands for
// the active one. Anything else is queried as 0 and reported as 255, so the PLC can see that its
// selection was not used. With 255 and 20, the query is frame 0 and tool 3, and the report is tool
// 3 and frame 255.
TEST_F(SchedulerFixture, CyclicPositionsFollowThePlcSelection) {
    struct Case {
        std::uint8_t selTool, selFrame;
        std::uint8_t queriedFrame, queriedTool;
        std::uint8_t reportedTool, reportedFrame;
    };
    // Active tool 3 and frame 5.
    const Case cases[] = {
        {7, 2, 2, 7, 7, 2},
        {19, 0, 0, 19, 19, 0},
        {255, 255, 5, 3, 3, 5},
        {20, 254, 0, 0, 255, 255},
        {255, 20, 0, 3, 3, 255},
    };
    // The double records only into reserved room, so without this no query would show up. clear()
    // keeps the room for the next case.
    robot.positionQueries.reserve(8);
    robot.actual.x = 412.25;
    robot.actual.rz = -90.5;
    scheduler.state().activeToolNo = 3;
    scheduler.state().activeFrameNo = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.selTool) << "/" << int(c.selFrame));
        robot.positionQueries.clear();
        // The selector has the tool first, while the position query takes the frame first.
        data->positions.selector = {c.selTool, c.selFrame};
        step();
        ASSERT_EQ(robot.positionQueries.size(), 1u);
        EXPECT_EQ(robot.positionQueries[0].first, c.queriedFrame);
        EXPECT_EQ(robot.positionQueries[0].second, c.queriedTool);
        const auto& sel = data->positions.cartesian.selection;
        EXPECT_EQ(sel[0], c.reportedTool);
        EXPECT_EQ(sel[1], c.reportedFrame);
        EXPECT_EQ(sel[2], 3);
        EXPECT_EQ(sel[3], 5);
        EXPECT_FLOAT_EQ(data->positions.cartesian.position.x, 412.25f);
        EXPECT_FLOAT_EQ(data->positions.cartesian.position.rz, -90.5f);
    }
}

// The value is sent as a whole number with two decimals: 55.5 becomes 5550.
TEST_F(SchedulerFixture, SpeedOverrideIsSentTimesHundred) {
    data->speedOverride = 55.5;
    robot.cyclic.inMotion = false;
    step();
    EXPECT_EQ(data->sc.speedOverride, 5550);
}

// Once the commands are listed and running, a step must not allocate memory. The mix covers an
// owner, a parallel command, one that waits behind the owner and a blending move.
TEST_F(SchedulerFixture, SteadyStepAllocatesNothing) {
    run[1] = kBusy;
    run[2] = kBusy;
    settings.waitNrOfCmd = 2;
    settings.waitTimeout = 1000;
    arrive(1, 5100, 0);  // owner, busy
    arrive(2, 5100, 3);  // parallel, stays active
    arrive(3, 5100, 0);  // waits behind the owner
    arriveBlending(4, 2101);
    // Two steps to warm up: first-time work such as the table entries the double inserts for new
    // IDs must be over before counting starts.
    step();
    step();
    // Room for what the doubles record during the ten steps, as a growing vector would be counted
    // against the scheduler. Both reservations must come before the scope, which counts from here
    // on.
    calls.reserve(calls.size() + 64);
    robot.logs.reserve(robot.logs.size() + 64);
    brix::test::ThreadAllocScope scope;
    for (int k = 0; k < 10; ++k) step();
    EXPECT_EQ(scope.count(), 0u);
    // Shows that both commands were still running during the counted steps, so the zero does not
    // come from idle ones.
    EXPECT_EQ(state(1), ACR::ACTIVE);
    EXPECT_EQ(state(2), ACR::ACTIVE);
}

}  // namespace
