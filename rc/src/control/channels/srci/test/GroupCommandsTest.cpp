/*
 * Runs the group commands through CommandDispatch, one call at a time, with the validate, abort,
 * interrupt and first-call flags chosen by the test instead of the scheduler. A test puts the
 * shared ServerStates, scheduler state and fake robot into a starting situation, calls run with a
 * command code and payload bytes, and compares the whole Answer. It then looks at the last
 * accepted transactions, the response bytes and what the fake recorded. Between calls the test
 * itself plays the robot and the scheduler by moving the states on. Memory in the group object and
 * the command entries outlives a call, so loops reset what the next row depends on.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/channels/srci/AlarmLog.h"
#include "control/channels/srci/CommandRegistration.h"
#include "control/channels/srci/SequencePayload.h"
#include "control/channels/srci/ServerData.h"
#include "control/channels/srci/server/CommandDispatch.h"
#include "control/channels/srci/server/CommandScheduler.h"
#include "control/channels/srci/server/ExchangeConfigHandler.h"
#include "control/channels/srci/server/GroupCommands.h"
#include "control/channels/srci/server/ServerStates.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using srci::SrciCommandParameters;
using srci::SrciCommandResponse;
using srci::api::Layer;
using srci::api::LogMessage;
using srci::api::MessageType;
using srci::api::Severity;
using srci::api::SrciFunctionResult;
namespace Seq = srci::RaSequenceState;
namespace Power = srci::RaPowerState;
namespace T = srci::Transaction;
namespace Code = srci::GroupCode;

// Records what the commands ask of the robot and answers with results a test can set. Several
// members are mutable because the interface declares those calls const.
struct Robot : srci::api::ISrciManager {
    mutable std::vector<LogMessage> logs;
    SrciFunctionResult resetResult = SrciFunctionResult::done();
    SrciFunctionResult speedResult = SrciFunctionResult::done();
    mutable std::vector<double> speeds;
    int resets = 0, enables = 0, disables = 0, clears = 0;
    bool plannerEmpty = true;

    void writeLogs(const LogMessage& m, Layer) const override { logs.push_back(m); }
    SrciFunctionResult resetMessages() override {
        ++resets;
        return resetResult;
    }
    SrciFunctionResult setSpeedOverride(double v) const override {
        // The value is recorded before the result is returned, so a call that fails still leaves
        // its value in speeds. The speed override rows rely on this to tell "sent but failed" from
        // "not sent".
        speeds.push_back(v);
        return speedResult;
    }
    SrciFunctionResult initiateEnable() override {
        ++enables;
        return SrciFunctionResult::done();
    }
    SrciFunctionResult initiateDisable() override {
        ++disables;
        return SrciFunctionResult::done();
    }
    SrciFunctionResult initiateClearPathPlanner() override {
        ++clears;
        return SrciFunctionResult::done();
    }
    bool isPathPlannerEmpty() const override { return plannerEmpty; }
    // Jogging: the arm arms on jogEnable and stands until a test says it moves.
    mutable bool jogEnabled = false;
    bool jogActive = false;
    mutable std::vector<srci::api::JogParameters> jogEnables;
    mutable std::vector<srci::api::JogCommand> jogCommands;
    mutable std::vector<double> jogSpeeds;
    mutable int jogDisables = 0, jogStops = 0;
    // Arming sets jogEnabled but leaves jogActive alone, so the arm is armed and standing until a
    // test sets jogActive.
    void jogEnable(const srci::api::JogParameters& p) const override {
        jogEnables.push_back(p);
        jogEnabled = true;
    }
    void jogDisable() const override {
        ++jogDisables;
        jogEnabled = false;
    }
    // Counts only. An arm that a test marked as moving still reports moving after the stop, which
    // is why the interrupt row of the jog test expects its moving flag to stay set.
    void jogStop() const override { ++jogStops; }
    void jogCommand(const srci::api::JogCommand& d) const override { jogCommands.push_back(d); }
    void setJogSpeedOverride(double v) const override { jogSpeeds.push_back(v); }
    bool isJogEnabled() const override { return jogEnabled; }
    bool isJogActive() const override { return jogActive; }
    SrciFunctionResult getReferenceDynamicsData(srci::api::DynamicsData&) const override {
        return SrciFunctionResult::done();
    }
    // The power poll is left pending, so the tests set the power state.
    SrciFunctionResult getPowerState(srci::api::PowerState&) const override { return SrciFunctionResult::busy(); }
    bool logged(Severity s, const std::string& text) const {
        for (const auto& m : logs) {
            if (m.severity == s && m.text == text) return true;
        }
        return false;
    }
};

// The scheduler's flags of one handler call.
struct Call {
    // The defaults describe the first executing call of a command, which is why kFirst is empty.
    // The constants below fill the flags by position: validateOnly, abortRequested,
    // interruptActive, firstCall.
    bool validateOnly = false, abortRequested = false, interruptActive = false, firstCall = true;
};
const Call kCheck{true, false, false, false};
const Call kFirst{};
const Call kRunning{false, false, false, false};
const Call kAbort{false, true, false, false};
const Call kInterrupt{false, false, true, false};

// What a response says, compared whole.
struct Answer {
    // The warning code and the payload aren't part of the comparison; tests read the payload and
    // its length from response.
    bool busy = false, done = false, error = false, aborted = false, interrupted = false;
    std::uint16_t errorCode = 0, infoCode = 0;
    bool operator==(const Answer& o) const {
        return busy == o.busy && done == o.done && error == o.error && aborted == o.aborted &&
               interrupted == o.interrupted && errorCode == o.errorCode && infoCode == o.infoCode;
    }
};
// Lets a failed comparison print its fields. The codes go out in hex, and std::dec is restored at
// the end because the base setting stays on the stream and would affect numbers printed later.
std::ostream& operator<<(std::ostream& os, const Answer& a) {
    return os << "{busy " << a.busy << " done " << a.done << " error " << a.error << " aborted " << a.aborted
              << " interrupted " << a.interrupted << " errorCode 0x" << std::hex << a.errorCode << " infoCode 0x"
              << a.infoCode << std::dec << "}";
}
// These helpers leave infoCode at 0, so an answer with an info code is written out in full.
Answer busy(std::uint16_t code = 0) { return {true, false, false, false, false, code}; }
Answer done(std::uint16_t code = 0) { return {false, true, false, false, false, code}; }
// Error and busy aren't exclusive: EnableRobot can report a fault and stay active, which is what
// stillBusy expresses.
Answer failed(std::uint16_t code, bool stillBusy = false) { return {stillBusy, false, true, false, false, code}; }
Answer nothing() { return {}; }

struct GroupFixture : ::testing::Test {
    Robot robot;
    // The callback reaches states, which is declared after log and therefore doesn't exist yet
    // while log is constructed. It may be called only once the fixture's members are complete.
    srci::AlarmLog log{&robot, [this](std::uint8_t t) { states.serverState(t); }};
    srci::ServerStates states{log, robot};
    srci::CommandDispatch dispatch{log};
    srci::ConnectionSettings settings;
    std::unique_ptr<srci::ServerData> data = std::make_unique<srci::ServerData>();
    srci::api::SrciConfiguration configuration;
    srci::ExchangeConfigHandler exchangeConfig{configuration, log, states, robot};
    bool collisionLatch = false;
    srci::CommandScheduler scheduler{log, states, dispatch, robot, settings, configuration, collisionLatch};
    srci::CommandRegistration registration;
    srci::SequencePayload payload{data->acr, log, registration};
    // The group shares log, states, scheduler and data with this fixture, so a test can prepare a
    // situation by writing to them directly and see the effects in the same objects.
    srci::GroupCommands group{log, states, robot, configuration, exchangeConfig, scheduler, *data};
    SrciCommandResponse response;

    void SetUp() override {
        log.setLogLevel(3);
        states.riState = srci::RiState::SYNCHRONIZED;
        states.raSequenceState = Seq::SEQ_IDLE;
        states.raPowerState = Power::POWER_NOT_ENABLED;
        states.operationMode = 4;
        group.install(dispatch);
        // The handlers run inside a scheduler step; one step over the empty
        // register gives the scheduler its data.
        scheduler.robotTaskManager(*data, payload);
        // Sequence and power state are set a second time because the scheduler step above works on
        // the same states. The log is emptied last, so tests see only messages from their own
        // calls.
        states.raSequenceState = Seq::SEQ_IDLE;
        states.raPowerState = Power::POWER_NOT_ENABLED;
        robot.logs.clear();
    }

    // The payload as the PLC sends it: the command code big-endian in
    // bytes 0-1, then the command's bytes from byte 4 on.
    static SrciCommandParameters params(std::uint16_t type, std::vector<std::uint8_t> bytes, Call c,
                                        std::uint8_t cmdId = 7) {
        SrciCommandParameters p;
        p.payload[0] = static_cast<std::uint8_t>(type >> 8);
        p.payload[1] = static_cast<std::uint8_t>(type & 0xFF);
        // The shift by 4 leaves the header in place: for {0x27, 0x10} the bytes land at 4 and 5.
        // Bytes that a test doesn't give keep their default.
        for (std::size_t i = 0; i < bytes.size(); ++i) p.payload[4 + i] = bytes[i];
        p.cmdType = type;
        p.cmdId = cmdId;
        p.validateOnly = c.validateOnly;
        p.abortRequested = c.abortRequested;
        p.interruptActive = c.interruptActive;
        p.firstCall = c.firstCall;
        return p;
    }
    // Goes through the dispatcher instead of calling the group directly, so the registration made
    // by install is exercised as well. The flags and the result take the dispatcher's own types
    // and are copied over field by field. Response is replaced on each call, so its length and
    // payload belong to the latest one. The cmdId selects the entry in data->acr; a test passes a
    // new id when it wants a command that hasn't started its action.
    Answer run(std::uint16_t type, std::vector<std::uint8_t> bytes, Call c, std::uint8_t cmdId = 7) {
        const auto p = params(type, std::move(bytes), c, cmdId);
        response = SrciCommandResponse{};
        std::array<std::uint8_t, 220> out{};
        srci::CommandFlags f;
        f.validateOnly = p.validateOnly;
        f.abortRequested = p.abortRequested;
        f.interruptActive = p.interruptActive;
        f.firstCall = p.firstCall;
        const srci::DispatchOutcome o = dispatch.serverTask(p.payload.data(), type, cmdId, f, out.data());
        response.length = o.length;
        std::copy(out.begin(), out.end(), response.payload.begin());
        return {o.busy, o.done, o.error, o.aborted, o.interrupted, o.errorCode, o.infoCode};
    }
    // The states keep the last accepted transaction, so it must be zeroed before a call for 0 to
    // mean "this call requested nothing".
    void clearTransactions() {
        states.lastRaPowerTransaction = 0;
        states.lastRaSequenceTransaction = 0;
    }
};

// One row holds the situation before the call, the call itself and the expected outcome. A
// powerTransaction of 0 means that no new one is expected, so the value from lastPowerTransaction
// must still be there afterwards.
struct EnableCase {
    const char* name;
    std::uint8_t power, sequence;
    std::int32_t exchangeConfigState;
    std::vector<std::uint8_t> bytes;  // enable, step mode, continue and step bits
    Call call;
    std::uint8_t lastStepMode;
    bool lastContinue;
    std::uint8_t lastPowerTransaction;  // before the call
    Answer answer;
    std::uint8_t powerTransaction, sequenceTransaction;  // requested and accepted
    std::uint8_t powerByte;
};

TEST_F(GroupFixture, EnableRobotRequestsPowerAndReportsItsCodes) {
    // A first call without a fault answers with code 255, a running one with 0. Most faults don't
    // end the command: the two step mode faults, for instance, stay busy without the error flag,
    // while a missing ExchangeConfig sets error and busy together. In the third payload byte, bit
    // 0 is continue and bit 1 is step, so 2 is a step request alone.
    const EnableCase cases[] = {
        {"check call changes nothing", Power::POWER_NOT_ENABLED, Seq::SEQ_IDLE, 1, {1, 0, 0}, kCheck, 0, false, 0,
         nothing(), 0, 0, 0},
        {"enable before any ExchangeConfig", Power::POWER_NOT_ENABLED, Seq::SEQ_IDLE, 0, {1, 0, 0}, kFirst, 0,
         false, 0, failed(Code::kNoExchangeConfig, true), 0, 0, 0},
        {"enable accepted", Power::POWER_NOT_ENABLED, Seq::SEQ_IDLE, 1, {1, 0, 0}, kFirst, 0, false, 0, busy(255),
         T::RA_POWER_ENABLE, 0, 0},
        {"enabled stays busy", Power::POWER_ENABLED, Seq::SEQ_IDLE, 1, {1, 0, 0}, kRunning, 0, false, 0, busy(), 0,
         0, 1},
        {"disable while not enabled is done", Power::POWER_NOT_ENABLED, Seq::SEQ_IDLE, 1, {0, 0, 0}, kFirst, 0,
         false, 0, done(255), 0, 0, 0},
        {"disable while enabled", Power::POWER_ENABLED, Seq::SEQ_IDLE, 1, {0, 0, 0}, kFirst, 0, false, 0, busy(255),
         T::RA_POWER_DISABLE, 0, 1},
        {"disabling on its own", Power::POWER_DISABLING, Seq::SEQ_IDLE, 1, {1, 0, 0}, kRunning, 0, false,
         T::RA_POWER_ERROR, busy(Code::kDisabledOnItsOwn), 0, 0, 1},
        {"disabled on its own", Power::POWER_NOT_ENABLED, Seq::SEQ_IDLE, 1, {1, 0, 0}, kRunning, 0, false,
         T::RA_POWER_ERROR, failed(Code::kDisabledOnItsOwn, true), 0, 0, 0},
        {"disabled after a disable request", Power::POWER_DISABLING, Seq::SEQ_IDLE, 1, {1, 0, 0}, kRunning, 0,
         false, T::RA_POWER_DISABLE, failed(Code::kDisabledAfterRequest, true), T::RA_POWER_DISABLE_COMPLETE, 0, 0},
        {"step mode 1 not allowed interrupts", Power::POWER_ENABLED, Seq::SEQ_EXECUTING, 1, {1, 1, 0}, kFirst, 0,
         false, 0, busy(Code::kStepMode1NotAllowed), 0, T::RA_SEQ_INTERRUPT, 1},
        {"step mode 3 is invalid", Power::POWER_ENABLED, Seq::SEQ_IDLE, 1, {1, 3, 0}, kFirst, 0, false, 0,
         busy(Code::kInvalidStepMode), 0, 0, 1},
        {"rising continue bit continues", Power::POWER_ENABLED, Seq::SEQ_INTERRUPT_ACTIVE, 1, {1, 0, 1}, kFirst, 0,
         false, 0, {true, false, false, false, false, 255, 255}, 0, T::RA_SEQ_CONTINUE, 1},
        {"rising continue bit while not enabled", Power::POWER_NOT_ENABLED, Seq::SEQ_INTERRUPT_ACTIVE, 1, {0, 0, 1},
         kFirst, 0, false, 0, {false, true, false, false, false, Code::kNotEnabled, 255}, 0, 0, 0},
        {"falling continue bit without own continue", Power::POWER_ENABLED, Seq::SEQ_EXECUTING, 1, {1, 0, 0},
         kFirst, 0, true, 0, busy(255), 0, 0, 1},
        {"rising step bit in operation mode 4", Power::POWER_ENABLED, Seq::SEQ_INTERRUPT_ACTIVE, 1, {1, 0, 2},
         kFirst, 0, false, 0, busy(Code::kStepInOperationMode4), 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The continue bit works on edges against the value of the previous call. Without the
        // reset, a row would be judged against the bit its predecessor left behind.
        group.reset();
        // The edge memory of an earlier call.
        if (c.lastStepMode != 0 || c.lastContinue) {
            // This preparing call runs with enable clear and power off, and exists to leave the
            // old continue bit in the group. The falling-edge row needs it: 1 here, then 0 in the
            // real call. The states and transactions it may touch are set afterwards.
            states.raPowerState = Power::POWER_NOT_ENABLED;
            run(1000, {0, c.lastStepMode, static_cast<std::uint8_t>(c.lastContinue ? 1 : 0)}, kRunning);
        }
        states.raPowerState = c.power;
        states.raSequenceState = c.sequence;
        scheduler.state().exchangeConfigState = c.exchangeConfigState;
        scheduler.state().activeCmdId = {5, 0};
        clearTransactions();
        // Must follow clearTransactions, which would wipe it. The handler tells the reasons for a
        // lost enable apart by this value: after RA_POWER_ERROR the robot was disabled on its own,
        // after RA_POWER_DISABLE on request.
        states.lastRaPowerTransaction = c.lastPowerTransaction;
        const Answer a = run(1000, c.bytes, c.call);
        EXPECT_EQ(a, c.answer);
        // For "disabling on its own" the seeded RA_POWER_ERROR has to survive, while "disabled
        // after a disable request" has to replace RA_POWER_DISABLE with RA_POWER_DISABLE_COMPLETE.
        EXPECT_EQ(states.lastRaPowerTransaction, c.powerTransaction ? c.powerTransaction : c.lastPowerTransaction);
        EXPECT_EQ(states.lastRaSequenceTransaction, c.sequenceTransaction);
        if (!c.call.validateOnly) {
            // Five bytes are the four header bytes plus the power byte at index 4. The check call
            // is left out because its row expects no response data.
            EXPECT_EQ(response.length, 5);
            EXPECT_EQ(response.payload[4], c.powerByte);
        }
    }
}

TEST_F(GroupFixture, EnableRobotStepModesFollowTheConfiguration) {
    // A refused or unknown mode doesn't fall back to the other one: it switches single step off,
    // clears both active flags and keeps the command busy with a code. Mode 1 with only mode 2
    // allowed is such a row.
    const struct {
        std::uint8_t mode;
        bool allow1, allow2;
        std::uint16_t code;
        bool single, active1, active2;
    } cases[] = {
        {0, true, true, 255, false, false, false},  {1, true, false, 255, true, true, false},
        {1, false, true, Code::kStepMode1NotAllowed, false, false, false},
        {2, false, true, 255, true, false, true},   {2, true, false, Code::kStepMode2NotAllowed, false, false, false},
        {4, true, true, Code::kInvalidStepMode, false, false, false},
    };
    states.raPowerState = Power::POWER_ENABLED;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        configuration.allowStepMode1 = c.allow1;
        configuration.allowStepMode2 = c.allow2;
        // Starts from the opposite of the expected value, so a handler that leaves singleStep
        // untouched can't pass.
        scheduler.state().singleStep = !c.single;
        EXPECT_EQ(run(1000, {1, c.mode, 0}, kFirst), busy(c.code));
        EXPECT_EQ(scheduler.state().singleStep, c.single);
        EXPECT_EQ(exchangeConfig.stepMode1Active, c.active1);
        EXPECT_EQ(exchangeConfig.stepMode2Active, c.active2);
    }
}

// Follows one continue bit through both edges. The rising edge continues an interrupted sequence
// and is remembered; the falling edge interrupts again because of that memory. In the EnableRobot
// table the same falling edge, without an own continue before it, requests nothing.
TEST_F(GroupFixture, ContinueBitEdgesContinueAndInterruptAgain) {
    states.raPowerState = Power::POWER_ENABLED;
    states.raSequenceState = Seq::SEQ_INTERRUPT_ACTIVE;
    scheduler.state().activeCmdId = {3, 0};
    run(1000, {1, 0, 1}, kFirst);
    EXPECT_EQ(states.lastRaSequenceTransaction, T::RA_SEQ_CONTINUE);
    EXPECT_TRUE(group.enabledByContinueBit());
    // The test plays the robot resuming motion. The transactions are cleared as well, so the
    // interrupt seen next can only come from the second call.
    states.raSequenceState = Seq::SEQ_EXECUTING;
    clearTransactions();
    run(1000, {1, 0, 0}, kFirst);
    EXPECT_EQ(states.lastRaSequenceTransaction, T::RA_SEQ_INTERRUPT);
    EXPECT_FALSE(group.enabledByContinueBit());
}

TEST_F(GroupFixture, SetSequenceAsksTheSchedulerForTheSwitch) {
    // Target 3 is refused on the check call already.
    EXPECT_EQ(run(1004, {3}, kCheck), failed(Code::kInvalidSequence));
    // The server's formatter keeps doubled braces as they are.
    EXPECT_TRUE(robot.logged(Severity::Debug, "SetSequence command data:\n{{\n  header: {{ type: 1004, execMode: 0, "
                                              "prio: 0, parSeq: 0 }},\n  targetSequence: 3,\n}}"));
    EXPECT_EQ(run(1004, {2}, kCheck), nothing());
    EXPECT_EQ(run(1004, {2}, kAbort), (Answer{false, false, false, true, false}));
    // Secondary requested while the primary is current: busy until switched.
    EXPECT_EQ(run(1004, {2}, kFirst), busy());
    // The payload counts sequences from 1 and the scheduler from 0: target 2 is stored as 1.
    EXPECT_EQ(scheduler.state().requestedSequence, 1);
    // Entry 7 belongs to run's default cmdId. Once actionStarted is set, the following running
    // calls only wait for the switch.
    EXPECT_TRUE(data->acr[7].actionStarted);
    EXPECT_EQ(run(1004, {2}, kRunning), busy());
    // Stands for the scheduler carrying out the switch; the handler ends when currentSequence
    // matches the target.
    scheduler.state().currentSequence = 1;
    EXPECT_EQ(run(1004, {2}, kRunning), done());
    // Stopping: no request yet.
    states.raSequenceState = Seq::SEQ_STOPPING_GROUP;
    // The new id 8 gives an entry whose action hasn't started. Had the request gone out during the
    // stop, requestedSequence would be 0 for target 1; it still holds the 1 from the earlier
    // command.
    EXPECT_EQ(run(1004, {1}, kFirst, 8), busy());
    EXPECT_FALSE(data->acr[8].actionStarted);
    EXPECT_EQ(scheduler.state().requestedSequence, 1);
}

TEST_F(GroupFixture, ChangeSpeedOverrideTakesHundredthsOfAPercent) {
    // The value is divided by 100: 0x2710 is 10000 and gives 100.0, 0x04D2 is 1234 and gives
    // 12.34. 10001 is the first value refused, on the check call too. Unlike most commands here, a
    // valid check call answers done. A busy robot side also ends the command as done, but the
    // value is stored only when the robot side reports done.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;  // struct.pack('>H', value)
        Call call;
        SrciFunctionResult result;
        Answer answer;
        std::vector<double> sent;
        double stored;
    } cases[] = {
        {"100 % accepted", {0x27, 0x10}, kFirst, SrciFunctionResult::done(), done(), {100.0}, 100.0},
        {"10001 refused", {0x27, 0x11}, kFirst, SrciFunctionResult::done(), failed(Code::kSpeedOverrideTooHigh), {},
         0.0},
        {"10001 refused on the check call", {0x27, 0x11}, kCheck, SrciFunctionResult::done(),
         failed(Code::kSpeedOverrideTooHigh), {}, 0.0},
        {"check call", {0x13, 0x88}, kCheck, SrciFunctionResult::done(), done(), {}, 0.0},
        {"12.34 %", {0x04, 0xD2}, kFirst, SrciFunctionResult::done(), done(), {12.34}, 12.34},
        {"robot side fails without a code", {0x13, 0x88}, kFirst, SrciFunctionResult::error(0),
         failed(0x8FFF), {50.0}, 0.0},
        {"robot side fails with its code", {0x13, 0x88}, kFirst, SrciFunctionResult::error(0x8123),
         failed(0x8123), {50.0}, 0.0},
        {"not implemented", {0x13, 0x88}, kFirst, SrciFunctionResult::notImplemented(), failed(0x8FFF), {50.0},
         0.0},
        {"busy robot side: not stored", {0x13, 0x88}, kFirst, SrciFunctionResult::busy(), done(), {50.0}, 0.0},
        {"interrupted", {0x13, 0x88}, kInterrupt, SrciFunctionResult::done(),
         (Answer{false, false, false, false, true}), {}, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        robot.speeds.clear();
        robot.speedResult = c.result;
        // Set back to 0.0 for each row, so a value stored by an earlier row can't be taken for one
        // stored by a failing call.
        data->speedOverride = 0.0;
        EXPECT_EQ(run(2000, c.bytes, c.call), c.answer);
        // Compared exactly, not within a tolerance. Dividing 1234 by 100.0 gives the same double
        // as the literal 12.34; multiplying by 0.01 can round to a neighbour.
        EXPECT_EQ(robot.speeds, c.sent);
        EXPECT_DOUBLE_EQ(data->speedOverride, c.stored);
        EXPECT_EQ(response.length, 0);
    }
    robot.speedResult = SrciFunctionResult::notImplemented();
    run(2000, {0x13, 0x88}, kFirst);
    EXPECT_TRUE(robot.logged(Severity::Fatal,
                             "ChangeSpeedOverride: Firmware function is not implemented: setSpeedOverride"));
}

TEST_F(GroupFixture, GroupContinueAnswersByTheFirstMatchingCondition) {
    // The rows pin the order of the conditions. "Continuing" has a fast stop pending and still
    // answers busy, so that state is judged before pending stops. "Idle with a fast stop" is
    // refused although idle alone is done, so stops come before the idle answer. Only the
    // interrupted row requests a transaction.
    const struct {
        const char* name;
        std::uint8_t operationMode, power, sequence, fastStops;
        bool leftPrimary;
        Answer answer;
        std::uint8_t transaction;
    } cases[] = {
        {"operation mode", 2, Power::POWER_ENABLED, Seq::SEQ_INTERRUPT_ACTIVE, 0, false,
         failed(Code::kOperationModeNot4), 0},
        {"not enabled", 4, Power::POWER_ENABLING, Seq::SEQ_INTERRUPT_ACTIVE, 0, false, failed(Code::kNotEnabled), 0},
        {"left the primary position", 4, Power::POWER_ENABLED, Seq::SEQ_INTERRUPT_ACTIVE, 0, true,
         failed(Code::kLeftPrimaryPosition), 0},
        {"continuing", 4, Power::POWER_ENABLED, Seq::SEQ_CONTINUING, 1, false, busy(), 0},
        {"fast stop pending", 4, Power::POWER_ENABLED, Seq::SEQ_INTERRUPT_ACTIVE, 1, false,
         failed(Code::kStopOrInterruptPending), 0},
        {"interrupted: continue", 4, Power::POWER_ENABLED, Seq::SEQ_INTERRUPT_ACTIVE, 0, false, busy(),
         T::RA_SEQ_CONTINUE},
        {"stopping", 4, Power::POWER_ENABLED, Seq::SEQ_STOPPING_GROUP, 0, false,
         failed(Code::kStopOrInterruptPending), 0},
        {"interrupting", 4, Power::POWER_ENABLED, Seq::SEQ_INTERRUPTING, 0, false,
         failed(Code::kStopOrInterruptPending), 0},
        {"idle with a fast stop", 4, Power::POWER_ENABLED, Seq::SEQ_IDLE, 2, false,
         failed(Code::kStopOrInterruptPending), 0},
        {"idle: nothing to continue", 4, Power::POWER_ENABLED, Seq::SEQ_IDLE, 0, false, done(), 0},
        {"executing", 4, Power::POWER_ENABLED, Seq::SEQ_EXECUTING, 0, false, done(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All inputs are written again for each row, because an accepted continue changes the
        // sequence state that the next row would otherwise start from.
        states.operationMode = c.operationMode;
        states.raPowerState = c.power;
        states.raSequenceState = c.sequence;
        data->pendingFastStops = c.fastStops;
        scheduler.state().leftPrimaryPosition = c.leftPrimary;
        clearTransactions();
        EXPECT_EQ(run(2001, {}, kFirst), c.answer);
        EXPECT_EQ(states.lastRaSequenceTransaction, c.transaction);
    }
    EXPECT_EQ(run(2001, {}, kCheck), nothing());
}

TEST_F(GroupFixture, GroupInterruptRequestsOnceAndEndsWhenInterrupted) {
    states.raPowerState = Power::POWER_ENABLED;
    states.raSequenceState = Seq::SEQ_EXECUTING;
    EXPECT_EQ(run(2002, {}, kCheck), nothing());
    EXPECT_EQ(run(2002, {}, kFirst), busy());
    EXPECT_EQ(states.lastRaSequenceTransaction, T::RA_SEQ_INTERRUPT);
    // The accepted request moves the sequence state at once, without waiting for the robot.
    EXPECT_EQ(states.raSequenceState, Seq::SEQ_INTERRUPTING);
    // With the record cleared, the 0 after the next call shows that a running command waits
    // instead of requesting the interrupt again.
    clearTransactions();
    EXPECT_EQ(run(2002, {}, kRunning), busy());
    EXPECT_EQ(states.lastRaSequenceTransaction, 0);
    // The test reports the interrupt as reached, which is what ends the command.
    states.raSequenceState = Seq::SEQ_INTERRUPT_ACTIVE;
    EXPECT_EQ(run(2002, {}, kRunning), done());
    // A new one while already interrupted is done at once; one while a
    // sequence change is pending waits.
    EXPECT_EQ(run(2002, {}, kFirst, 9), done());
    scheduler.state().sequenceChangeLogged = true;
    EXPECT_EQ(run(2002, {}, kFirst, 10), busy());
    // Not started means that the command still has its request to make once the sequence change is
    // over, so waiting doesn't lose it.
    EXPECT_FALSE(data->acr[10].actionStarted);
}

TEST_F(GroupFixture, GroupStopStopsTheSequenceAndAnswersTheSequenceNumber) {
    // Idle with nothing aborting: done at the first call with the 5 bytes.
    EXPECT_EQ(run(2003, {}, kCheck), nothing());
    EXPECT_EQ(run(2003, {}, kFirst), done());
    EXPECT_EQ(response.length, 5);
    // The byte holds the current sequence counted from 1: scheduler value 0 is answered as 1, and
    // value 1 further down as 2.
    EXPECT_EQ(response.payload[4], 1);

    states.raPowerState = Power::POWER_ENABLED;
    states.raSequenceState = Seq::SEQ_EXECUTING;
    // A planner that still holds motion keeps the stop from completing, which separates the
    // request from the completion.
    robot.plannerEmpty = false;
    EXPECT_EQ(run(2003, {}, kFirst, 11), busy());
    EXPECT_EQ(states.lastRaSequenceTransaction, T::RA_SEQ_STOP);
    EXPECT_EQ(robot.clears, 1);
    EXPECT_TRUE(data->acr[11].actionStarted);
    // The call that requests the stop writes no response data; the 5 bytes appear from the next
    // running call on.
    EXPECT_EQ(response.length, 0);
    EXPECT_EQ(run(2003, {}, kRunning, 11), busy());
    EXPECT_EQ(response.length, 5);
    // An empty planner lets the stop complete. The sequence number is changed as well, to show
    // that the answer reads it at that moment instead of remembering the value from the start.
    robot.plannerEmpty = true;
    scheduler.state().currentSequence = 1;
    EXPECT_EQ(run(2003, {}, kRunning, 11), done());
    EXPECT_EQ(states.lastRaSequenceTransaction, T::RA_SEQ_STOP_COMPLETED);
    EXPECT_EQ(response.payload[4], 2);
    // Still 1 after three calls: the planner is cleared with the request and not again while
    // waiting.
    EXPECT_EQ(robot.clears, 1);
}

TEST_F(GroupFixture, GroupResetFreesAcknowledgedMessages) {
    // Entries are edited in place, without going through normal logging. Entry 0 is acknowledged
    // and must be freed by the reset; entry 1 isn't and must survive it, whatever its severity.
    log.withEntries([](srci::AlarmLog::Entries& e) {
        e[0].messageType = MessageType::RC;
        e[0].severity = Severity::Warn;
        e[0].acknowledged = true;
        e[1].messageType = MessageType::RC;
        e[1].severity = Severity::Error;
    });
    data->inconsistentFrameCount = 12;
    // The check call answers done without reaching the robot, as the unchanged reset counter
    // shows.
    EXPECT_EQ(run(1001, {}, kCheck), done());
    EXPECT_EQ(robot.resets, 0);
    EXPECT_EQ(run(1001, {}, kFirst), done());
    EXPECT_EQ(robot.resets, 1);
    EXPECT_EQ(data->inconsistentFrameCount, 0u);
    const auto entries = log.entries();
    EXPECT_EQ(entries[0].messageType, MessageType::Empty);
    EXPECT_EQ(entries[1].messageType, MessageType::RC);

    const struct {
        const char* name;
        SrciFunctionResult result;
        Answer answer;
    } failures[] = {
        {"not implemented", SrciFunctionResult::notImplemented(), failed(0x8FFF)},
        {"error without a code", SrciFunctionResult::error(0), failed(0x8FFF)},
        {"error with a code", SrciFunctionResult::error(0x8ABC), failed(0x8ABC)},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        robot.resetResult = f.result;
        // A non-zero count shows whether a failed reset leaves it alone: it may be cleared only
        // after the robot side has succeeded. Errors without their own code are answered with
        // 0x8FFF.
        data->inconsistentFrameCount = 3;
        EXPECT_EQ(run(1001, {}, kFirst), f.answer);
        EXPECT_EQ(data->inconsistentFrameCount, 3u);
    }
    EXPECT_TRUE(robot.logged(Severity::Fatal, "ResetMessages: Firmware function is not implemented: resetMessages"));
}

TEST_F(GroupFixture, ReadMessagesReportsTheNewestMessageAtTheLevel) {
    // Day 11385 after 1990-01-01, 18367890 ms into it.
    const srci::TimePoint when{std::chrono::nanoseconds(631152000000000000LL +
                                                        (11385LL * 86400000LL + 18367890LL) * 1000000LL)};
    // Ten characters longer than the 150-byte text field, so the report has to cut it.
    const std::string longText(160, 'x');
    // Messages are numbered from 1 in the payload, so indexes 0, 2 and 4 are messages 1, 3 and 5.
    // At level 20 the Info entry is too low and the Delete entry isn't reported, which leaves
    // message 3.
    log.withEntries([&](srci::AlarmLog::Entries& e) {
        e[0] = {when, "info entry", Severity::Info, MessageType::RC, 1, 0, 0, false};
        e[2] = {when, longText, Severity::Warn, MessageType::RA, 0x12345678, 0, 0, false};
        e[4] = {when, "deleted", Severity::Delete, MessageType::RC, 0, 0, 0, true};
    });
    EXPECT_EQ(run(9001, {0, 1, 29}, kCheck), failed(Code::kMessageLevelTooHigh));
    EXPECT_EQ(run(9001, {0, 1, 20}, kCheck), nothing());
    EXPECT_EQ(run(9001, {0, 1, 20}, kFirst), busy());
    EXPECT_EQ(group.messageLevel(), 20);
    // 4 header bytes, 16 bytes of message data and 150 of text. The day 11385 appears as 0x2C79
    // and the milliseconds 18367890 as 0x01184592, both high byte first.
    ASSERT_EQ(response.length, 170);
    // struct.pack('>BBBBhIBBI', 3, 1, 0, 1, 11385, 18367890, 3, 20, 0x12345678)
    const std::vector<std::uint8_t> head = {0x03, 0x01, 0x00, 0x01, 0x2c, 0x79, 0x01, 0x18,
                                            0x45, 0x92, 0x03, 0x14, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(std::vector<std::uint8_t>(response.payload.begin() + 4, response.payload.begin() + 20), head);
    EXPECT_EQ(std::string(response.payload.begin() + 20, response.payload.begin() + 170), std::string(150, 'x'));
    auto after = log.entries();
    EXPECT_TRUE(after[0].acknowledged);  // below the level: skipped for good
    EXPECT_FALSE(after[2].acknowledged);

    // Naming a free entry acknowledges nothing; naming the reported one does,
    // and naming a Delete entry frees it.
    EXPECT_EQ(run(9001, {9, 1, 20}, kFirst), busy());
    EXPECT_EQ(response.payload[4], 3);
    // Number 5 names index 4. The Delete entry is freed by being named, while message 3 stays
    // pending and the command stays busy.
    EXPECT_EQ(run(9001, {5, 1, 20}, kFirst), busy());
    EXPECT_EQ(log.entries()[4].messageType, MessageType::Empty);
    // The second byte is now 0, which ends the command, but the acknowledgement of message 3 in
    // the first byte still takes effect. The reported fields go back to 0.
    EXPECT_EQ(run(9001, {3, 0, 20}, kFirst), done());
    EXPECT_EQ(response.payload[4], 0);
    EXPECT_EQ(response.payload[5], 0);
    EXPECT_EQ(response.payload[7], 0);
    EXPECT_TRUE(log.entries()[2].acknowledged);
}

TEST_F(GroupFixture, InstalledForTheirCodes) {
    for (std::uint16_t type : {1000, 1001, 1004, 2000, 2001, 2002, 2003, 2100, 9001}) {
        EXPECT_TRUE(dispatch.hasHandler(type)) << type;
    }
    // 2101 directly follows the jog code and must stay without a handler, so install can't be
    // claiming a whole range.
    EXPECT_FALSE(dispatch.hasHandler(2101));
}

// GroupJog's bytes from byte 4 on: enable, reserved, tool, frame, mode,
// reserved, translation and rotation steps (f32), speed in hundredths of a
// percent (u16), then 24 direction bits from bit 0 of byte 20 upwards.
std::vector<std::uint8_t> jogBytes(bool enable, std::uint8_t tool, std::uint8_t frame, std::uint8_t mode,
                                   std::uint16_t speed, std::uint32_t directions, std::uint32_t translation = 0) {
    // The 19 bytes fill payload bytes 4 to 22. The translation is passed as the raw bits of the
    // f32 and goes out high byte first, as does the speed, but the directions go low byte first:
    // bit 12 ends up as bit 4 of byte 21. The rotation step is fixed at 0.
    return {static_cast<std::uint8_t>(enable ? 1 : 0), 0, tool, frame, mode, 0,
            static_cast<std::uint8_t>(translation >> 24), static_cast<std::uint8_t>(translation >> 16),
            static_cast<std::uint8_t>(translation >> 8), static_cast<std::uint8_t>(translation), 0, 0, 0, 0,
            static_cast<std::uint8_t>(speed >> 8), static_cast<std::uint8_t>(speed),
            static_cast<std::uint8_t>(directions), static_cast<std::uint8_t>(directions >> 8),
            static_cast<std::uint8_t>(directions >> 16)};
}

TEST_F(GroupFixture, GroupJogArmsSendsDirectionsAndStops) {
    using srci::api::JogCommand;
    // The minus bit of an axis lies six above its plus bit: x is 0 and 6, and y minus is 7. The
    // external axes begin at bit 12.
    constexpr std::uint32_t kXPos = 1u << 0, kYNeg = 1u << 7, kXNeg = 1u << 6, kE1Pos = 1u << 12;
    constexpr std::uint32_t kTenMm = 0x41200000;  // 10.0f
    // Enables and commands are totals that include the arming call, whereas speeds holds only what
    // the tested call sent. An armed row with 1 command therefore sent no new one.
    struct JogCase {
        const char* name;
        bool armedBefore;  // a first call jogged x+ with tool 2, frame 3, mode 0
        bool moving;
        Call call;
        std::vector<std::uint8_t> bytes;
        Answer expected;
        std::size_t enables, commands;  // calls in total, the arming call's included
        JogCommand lastCommand;
        std::vector<double> speeds;      // of this call
        int stops, disables;
        std::uint8_t flags;  // response byte 4
    };
    // One signed element per axis: 1 for plus, -1 for minus and 0 for no motion, so none is also
    // the command that lets the arm stop.
    const JogCommand xPos{1}, none{};
    // Codes cleared: the error code and the info code both carry 255.
    const Answer busyCleared{true, false, false, false, false, 255, 255};
    JogCommand yNeg{};
    yNeg[1] = -1;
    // Faults differ in how far they reach. An excessive speed is clamped and a missing external
    // axis is dropped, and both still jog; opposite directions, frame 20 and mode 3 arm nothing. A
    // changed mode while moving is refused and sends nothing. Clearing all direction bits stops by
    // a zero command, not by jogStop, which only the interrupt row uses. In the flags, 0x01 is
    // expected for an active jog, 0x05 while the arm also moves and 0x00 after disarming or abort.
    const JogCase cases[] = {
        {"arms and jogs x+", false, false, kFirst, jogBytes(true, 2, 3, 0, 5000, kXPos), busyCleared, 1, 1, xPos,
         {50.0}, 0, 0, 0x01},
        {"speed above 100 % is clamped", false, false, kFirst, jogBytes(true, 2, 3, 0, 12000, kXPos),
         {true, false, false, false, false, 0x8D23, 0x8D23}, 1, 1, xPos, {100.0}, 0, 0, 0x01},
        {"both directions of one axis", false, false, kFirst, jogBytes(true, 2, 3, 0, 5000, kXPos | kXNeg),
         {true, false, false, false, false, 0x8D12, 0x8D12}, 0, 0, none, {}, 0, 0, 0x01},
        {"an external axis the robot lacks", false, false, kFirst, jogBytes(true, 2, 3, 0, 5000, kE1Pos | kYNeg),
         {true, false, false, false, false, 0x7C09, 255}, 1, 1, yNeg, {50.0}, 0, 0, 0x01},
        {"frame 20", false, false, kFirst, jogBytes(true, 2, 20, 0, 5000, kXPos),
         {true, false, false, false, false, 0x8D08, 0x8D08}, 0, 0, none, {}, 0, 0, 0x01},
        {"mode 3", false, false, kFirst, jogBytes(true, 2, 3, 3, 5000, kXPos),
         {true, false, false, false, false, 0x8D21, 0x8D21}, 0, 0, none, {}, 0, 0, 0x01},
        {"new direction while armed", true, true, kFirst, jogBytes(true, 2, 3, 0, 2500, kYNeg), busyCleared, 1, 2,
         yNeg, {25.0}, 0, 0, 0x05},
        {"all bits clear stops the arm", true, false, kFirst, jogBytes(true, 2, 3, 0, 5000, 0), busyCleared, 1, 2,
         none, {50.0}, 0, 0, 0x01},
        {"mode changed while moving", true, true, kFirst, jogBytes(true, 2, 3, 2, 5000, kYNeg),
         {true, false, false, false, false, 0x8C74, 0x8C74}, 1, 1, xPos, {}, 0, 0, 0x05},
        {"a step waits for the arm to stand", true, true, kFirst, jogBytes(true, 2, 3, 0, 5000, kYNeg, kTenMm),
         busyCleared, 1, 2, yNeg, {50.0}, 0, 0, 0x05},
        {"enable cleared disarms", true, false, kFirst, jogBytes(false, 2, 3, 0, 5000, 0),
         {false, true, false, false, false, 255, 255}, 1, 1, xPos,
         {}, 0, 1, 0x00},
        {"interrupt stops the moving arm", true, true, kInterrupt, jogBytes(true, 2, 3, 0, 5000, kXPos),
         {true, false, false, false, true, 0, 0x6C15}, 1, 1, xPos, {50.0}, 1, 0, 0x05},
        {"abort once the arm stands", true, false, kAbort, jogBytes(true, 2, 3, 0, 5000, kXPos),
         {false, false, false, true, false, 0, 0x6C14}, 1, 1, xPos, {50.0}, 0, 0, 0x00},
    };
    // Six joints and no more, which is what makes the E1 row ask for an axis the robot lacks.
    configuration.jointUnits.assign(6, srci::api::JointUnit::Unit2);
    for (const JogCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The group's memory and the fake's flags are reset together, so both agree that the arm
        // is disarmed when a row starts.
        group.reset();
        robot.jogEnabled = false;
        robot.jogActive = false;
        robot.jogEnables.clear();
        robot.jogCommands.clear();
        robot.jogStops = 0;
        robot.jogDisables = 0;
        states.raPowerState = Power::POWER_ENABLED;
        states.raSequenceState = Seq::SEQ_EXECUTING;
        if (c.armedBefore) run(2100, jogBytes(true, 2, 3, 0, 5000, kXPos), kFirst);
        // Set only after the arming call, so that call finds a standing arm. Speeds are cleared
        // here for the same reason, to keep its 50.0 out of the row's result.
        robot.jogActive = c.moving;
        robot.jogSpeeds.clear();
        // Zeroed so that the 2 and 3 checked below must have been written by the tested call.
        scheduler.state().activeToolNo = 0;
        scheduler.state().activeFrameNo = 0;
        EXPECT_EQ(run(2100, c.bytes, c.call), c.expected);
        EXPECT_EQ(robot.jogEnables.size(), c.enables);
        // An assertion that stops the test on a wrong count, and the guard after it, keep back()
        // from being called on an empty vector.
        ASSERT_EQ(robot.jogCommands.size(), c.commands);
        if (c.commands > 0) { EXPECT_EQ(robot.jogCommands.back(), c.lastCommand); }
        EXPECT_EQ(robot.jogSpeeds, c.speeds);
        EXPECT_EQ(robot.jogStops, c.stops);
        EXPECT_EQ(robot.jogDisables, c.disables);
        ASSERT_EQ(response.length, 5);
        EXPECT_EQ(response.payload[4], c.flags);
        // Limited to rows that arm in the tested call. They all use tool 2, frame 3 and mode 0, so
        // one set of expectations fits.
        if (c.enables > 0 && !c.armedBefore) {
            const srci::api::JogParameters& j = robot.jogEnables.front();
            EXPECT_EQ(j.jogMode, 0);
            EXPECT_EQ(j.toolNo, 2);
            EXPECT_EQ(j.frameNo, 3);
            EXPECT_EQ(scheduler.state().activeToolNo, 2);
            EXPECT_EQ(scheduler.state().activeFrameNo, 3);
        }
    }
    // The step is armed once the arm stands.
    robot.jogActive = false;
    // In the table the 10 mm step was asked for while the arm moved and no second jogEnable
    // followed. With the arm standing, the same step is armed.
    run(2100, jogBytes(true, 2, 3, 0, 5000, kXPos, kTenMm), kFirst);
    ASSERT_FALSE(robot.jogEnables.empty());
    // The list still holds the arming call of the last row, which had no step, so the 10.0 in the
    // newest element is what proves a new arming. The bits 0x41200000 arrive as 10.0.
    EXPECT_DOUBLE_EQ(robot.jogEnables.back().linearStep, 10.0);
    EXPECT_EQ(group.appliedJogParameters().linearStep, 10.0);
}

}}  // namespace BRIX_UNITY_ID, namespace
