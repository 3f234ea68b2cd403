/*
 * Drives the three state machines of ServerStates, for RI, sequence and power, by sending
 * transaction numbers through serverState against a recording fake robot. Most tests put the
 * machines straight into a chosen state, send one transaction or run one poll, and then compare
 * the new state, the return code, the robot calls and the log messages. The alarm log feeds
 * transactions back into the same ServerStates object, so a Fatal message can change the RI state
 * within the call that logged it. The last two tests leave the machines aside and check the
 * starting values, the connection reset and the data change flags.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "control/channels/srci/AlarmLog.h"
#include "control/channels/srci/server/ServerStates.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using srci::ServerStates;
using srci::api::Layer;
using srci::api::LogMessage;
using srci::api::Severity;
using srci::api::SrciFunctionResult;
namespace Ri = srci::RiState;
namespace Seq = srci::RaSequenceState;
namespace Power = srci::RaPowerState;
namespace T = srci::Transaction;

// Stands in for the robot side: it records what ServerStates asks for and answers with results the
// test sets beforehand. Nothing here completes on its own, so a started action stays pending until
// the test sends the completing transaction or runs a poll.
struct FakeRobot : srci::api::ISrciManager {
    // Names of the started actions in call order. Tests compare the whole vector, so an extra,
    // missing or reordered call fails them.
    mutable std::vector<std::string> calls;
    // Mutable because writeLogs is const in the interface but has to store the message.
    mutable std::vector<LogMessage> logs;
    // Shared answer of all four initiate calls. StatesFixture::set does not restore it, so a
    // failure set here lasts until the test changes it or ends.
    SrciFunctionResult actionResult = SrciFunctionResult::done();
    SrciFunctionResult powerResult = SrciFunctionResult::done();
    // Copied out by getPowerState whatever powerResult says, so a test can pair a failed result
    // with a plausible state and check that the state is ignored.
    srci::api::PowerState power;
    bool interrupted = false;

    // Drops the layer argument, so no test here can tell which layer a message was sent to.
    void writeLogs(const LogMessage& message, Layer) const override { logs.push_back(message); }
    SrciFunctionResult initiateEnable() override { return act("initiateEnable"); }
    SrciFunctionResult initiateDisable() override { return act("initiateDisable"); }
    SrciFunctionResult initiateInterrupt() override { return act("initiateInterrupt"); }
    SrciFunctionResult initiateContinue() override { return act("initiateContinue"); }
    SrciFunctionResult getPowerState(srci::api::PowerState& out) const override {
        out = power;
        return powerResult;
    }
    bool isInterrupted() const override { return interrupted; }

    // Records the call before answering, so an action that is set to fail still appears in calls.
    SrciFunctionResult act(const char* name) {
        calls.emplace_back(name);
        return actionResult;
    }
    // Searches every message since the last clear for an exact text and severity. It proves that a
    // message is present, not that it is the only one or the first; tests that need that look at
    // logs directly.
    bool logged(Severity severity, const std::string& text) const {
        for (const auto& m : logs) {
            if (m.severity == severity && m.text == text) return true;
        }
        return false;
    }
};

// Wires the objects in a loop: states writes to log, log forwards to robot, and the log's callback
// hands a transaction back to states.
struct StatesFixture : ::testing::Test {
    FakeRobot robot;
    // Members are built in declaration order, so robot and log must stay above states, which takes
    // both. The callback names states before it exists; that works because it reaches it through
    // this, and only when it is called.
    srci::AlarmLog log{&robot, [this](std::uint8_t t) { states.serverState(t); }};
    ServerStates states{log, robot};

    // The tests look for Info messages as well as warnings, so the log level has to let Info
    // through. The reset then moves the sequence state from its initial 0 to SEQ_IDLE, as the
    // construction test shows.
    void SetUp() override {
        log.setLogLevel(3);
        states.resetForNewConnection();
    }
    // Writes the state fields directly and so bypasses the transition rules, which lets a row
    // start from any combination, even an invalid one. The last transactions, the previous
    // sequence state and the robot's prepared answers keep their values, so a test that checks
    // those must set them itself.
    void set(std::uint8_t ri, std::uint8_t seq, std::uint8_t power, std::int32_t syncReaction) {
        states.riState = ri;
        states.raSequenceState = seq;
        states.raPowerState = power;
        states.syncReaction = syncReaction;
        // Clearing both records makes the later checks see only what the step under test caused.
        robot.calls.clear();
        robot.logs.clear();
    }
};

// A transaction that does not fit the current state is not refused here: it moves the machine to
// 255, and RI_ERROR is the transaction the table shows leading out again. For example,
// RI_INITIALIZE sent while INITIALIZED gives 255, a following RI_SYNCHRONIZED stays at 255 without
// a log entry, and RI_ERROR then leads to NOT_INITIALIZED.
TEST_F(StatesFixture, RiMachineFollowsItsTable) {
    constexpr std::uint8_t kOther = 90;  // a transaction of the RI range without a row
    // An unnamed state behaves differently from 255: RI_INITIALIZE from 5 counts as a change to
    // 255 and is logged, while the same transaction from 255 changes nothing and stays silent.
    constexpr std::uint8_t kStray = 5;   // a state value without a name
    struct Case {
        std::uint8_t current;
        std::uint8_t transaction;
        std::uint8_t next;
        const char* logged;  // nullptr: no change, nothing logged
    } const cases[] = {
        {Ri::NOT_INITIALIZED, T::RI_INITIALIZE, Ri::INITIALIZED,
         "New RI state 'INITIALIZED' via transaction 'RI_INITIALIZE'"},
        {Ri::NOT_INITIALIZED, T::RI_NOT_SYNCHRONIZED, 255,
         "New RI state 'Unknown riState: 255' via transaction 'RI_NOT_SYNCHRONIZED'"},
        {Ri::NOT_INITIALIZED, T::RI_SYNCHRONIZED, 255,
         "New RI state 'Unknown riState: 255' via transaction 'RI_SYNCHRONIZED'"},
        {Ri::NOT_INITIALIZED, T::RI_ERROR, Ri::NOT_INITIALIZED, nullptr},
        {Ri::NOT_INITIALIZED, kOther, 255, "New RI state 'Unknown riState: 255' via transaction 'Unknown transaction: 90'"},
        {Ri::INITIALIZED, T::RI_INITIALIZE, 255, "New RI state 'Unknown riState: 255' via transaction 'RI_INITIALIZE'"},
        {Ri::INITIALIZED, T::RI_NOT_SYNCHRONIZED, 255,
         "New RI state 'Unknown riState: 255' via transaction 'RI_NOT_SYNCHRONIZED'"},
        {Ri::INITIALIZED, T::RI_SYNCHRONIZED, Ri::SYNCHRONIZED,
         "New RI state 'SYNCHRONIZED' via transaction 'RI_SYNCHRONIZED'"},
        {Ri::INITIALIZED, T::RI_ERROR, Ri::NOT_INITIALIZED, "New RI state 'NOT_INITIALIZED' via transaction 'RI_ERROR'"},
        {Ri::INITIALIZED, kOther, 255, "New RI state 'Unknown riState: 255' via transaction 'Unknown transaction: 90'"},
        {Ri::SYNCHRONIZED, T::RI_INITIALIZE, 255, "New RI state 'Unknown riState: 255' via transaction 'RI_INITIALIZE'"},
        {Ri::SYNCHRONIZED, T::RI_NOT_SYNCHRONIZED, Ri::INITIALIZED,
         "New RI state 'INITIALIZED' via transaction 'RI_NOT_SYNCHRONIZED'"},
        {Ri::SYNCHRONIZED, T::RI_SYNCHRONIZED, 255,
         "New RI state 'Unknown riState: 255' via transaction 'RI_SYNCHRONIZED'"},
        {Ri::SYNCHRONIZED, T::RI_ERROR, Ri::NOT_INITIALIZED,
         "New RI state 'NOT_INITIALIZED' via transaction 'RI_ERROR'"},
        {255, T::RI_INITIALIZE, 255, nullptr},
        {255, T::RI_SYNCHRONIZED, 255, nullptr},
        {255, kOther, 255, nullptr},
        {255, T::RI_ERROR, Ri::NOT_INITIALIZED, "New RI state 'NOT_INITIALIZED' via transaction 'RI_ERROR'"},
        {kStray, T::RI_INITIALIZE, 255, "New RI state 'Unknown riState: 255' via transaction 'RI_INITIALIZE'"},
        {kStray, T::RI_ERROR, Ri::NOT_INITIALIZED, "New RI state 'NOT_INITIALIZED' via transaction 'RI_ERROR'"},
    };
    for (const auto& c : cases) {
        set(c.current, Seq::SEQ_IDLE, Power::POWER_NOT_ENABLED, 0);
        // Zeroed for each row so that the later check cannot pass on a value left by the row
        // before.
        states.lastRiTransaction = 0;
        const std::string name = std::to_string(c.current) + " via " + std::to_string(c.transaction);
        EXPECT_EQ(states.serverState(c.transaction), 0) << name;  // never refuses
        EXPECT_EQ(states.riState, c.next) << name;
        // The transaction is recorded even when the state stays put, as with RI_ERROR while
        // NOT_INITIALIZED, which logs nothing.
        EXPECT_EQ(states.lastRiTransaction, c.transaction) << name;
        if (c.logged == nullptr) {
            EXPECT_TRUE(robot.logs.empty()) << name;
        } else {
            // The level follows the target state alone: a fall to NOT_INITIALIZED is a Warn, while
            // a move to 255 is logged as Info like a normal step.
            const Severity level = c.next == Ri::NOT_INITIALIZED ? Severity::Warn : Severity::Info;
            // ASSERT rather than EXPECT, because the next lines index logs[0], which must not be
            // read from an empty vector.
            ASSERT_EQ(robot.logs.size(), 1u) << name;
            EXPECT_EQ(robot.logs[0].text, c.logged) << name;
            EXPECT_EQ(robot.logs[0].severity, level) << name;
        }
    }
}

// An RI transaction can also act on the sequence machine. After it, if RI is not SYNCHRONIZED,
// reaction 3 interrupts both idle and executing sequences, reaction 2 interrupts an idle one but
// lets an executing one run, and reaction 1 leaves it alone. The first row shows that the
// resulting state counts, not a change: RI_ERROR while already NOT_INITIALIZED still interrupts.
TEST_F(StatesFixture, SyncReactionInterruptsTheSequenceWhileNotSynchronised) {
    struct Case {
        const char* name;
        std::uint8_t ri;
        std::uint8_t transaction;
        std::int32_t syncReaction;
        std::uint8_t seq;
        std::uint8_t seqAfter;
    } const cases[] = {
        {"error while not initialised still interrupts", Ri::NOT_INITIALIZED, T::RI_ERROR, 3, Seq::SEQ_EXECUTING,
         Seq::SEQ_INTERRUPTING},
        {"reaction 3 interrupts an idle sequence", Ri::SYNCHRONIZED, T::RI_NOT_SYNCHRONIZED, 3, Seq::SEQ_IDLE,
         Seq::SEQ_INTERRUPTING},
        {"reaction 3 leaves an interrupted sequence", Ri::SYNCHRONIZED, T::RI_NOT_SYNCHRONIZED, 3,
         Seq::SEQ_INTERRUPT_ACTIVE, Seq::SEQ_INTERRUPT_ACTIVE},
        {"reaction 2 interrupts an idle sequence", Ri::SYNCHRONIZED, T::RI_NOT_SYNCHRONIZED, 2, Seq::SEQ_IDLE,
         Seq::SEQ_INTERRUPTING},
        {"reaction 2 lets an executing sequence run", Ri::SYNCHRONIZED, T::RI_NOT_SYNCHRONIZED, 2,
         Seq::SEQ_EXECUTING, Seq::SEQ_EXECUTING},
        {"reaction 2 treats state 0 as idle", Ri::INITIALIZED, T::RI_ERROR, 2, 0, Seq::SEQ_INTERRUPTING},
        {"reaction 1 does nothing", Ri::SYNCHRONIZED, T::RI_NOT_SYNCHRONIZED, 1, Seq::SEQ_IDLE, Seq::SEQ_IDLE},
        {"synchronised: no reaction", Ri::INITIALIZED, T::RI_SYNCHRONIZED, 3, Seq::SEQ_EXECUTING,
         Seq::SEQ_EXECUTING},
    };
    for (const auto& c : cases) {
        set(c.ri, c.seq, Power::POWER_ENABLED, c.syncReaction);
        states.serverState(c.transaction);
        EXPECT_EQ(states.raSequenceState, c.seqAfter) << c.name;
        // The robot must be told exactly when the row newly enters SEQ_INTERRUPTING. A sequence
        // that is already in SEQ_INTERRUPT_ACTIVE stays there and causes no second
        // initiateInterrupt.
        const bool interrupted = c.seqAfter == Seq::SEQ_INTERRUPTING && c.seq != Seq::SEQ_INTERRUPTING;
        EXPECT_EQ(robot.calls, interrupted ? std::vector<std::string>{"initiateInterrupt"} : std::vector<std::string>{})
            << c.name;
    }
}

// Unlike the RI machine, this one refuses a transaction that does not fit and keeps its state.
// Several targets depend on the other machines: commands sent while idle lead to SEQ_EXECUTING
// with power enabled, but to SEQ_INTERRUPT_ACTIVE while power is still enabling. A continue needs
// enabled power, and under reactions 2 and 3 also a synchronised RI; under reaction 1 it passes
// unsynchronised.
TEST_F(StatesFixture, SequenceMachineFollowsItsTable) {
    // Return code of a refused transaction, shared by the sequence and power machines. An accepted
    // one returns 0.
    constexpr std::uint16_t kRefused = 0x8F18;
    struct Case {
        const char* name;
        std::uint8_t seq;
        std::uint8_t power;
        std::uint8_t ri;
        // Matters only in combination with ri. When an executing sequence runs empty
        // unsynchronised, reaction 2 ends in SEQ_INTERRUPT_ACTIVE, whereas reaction 3 ends in
        // SEQ_IDLE; a completed stop under reaction 2 also ends in SEQ_INTERRUPT_ACTIVE.
        std::int32_t syncReaction;
        std::uint8_t transaction;
        std::uint16_t result;
        std::uint8_t seqAfter;
        // In this table only interrupt and continue reach the robot. Stop changes the state to
        // SEQ_STOPPING_GROUP without a call through this interface.
        const char* call;  // robot-side action, nullptr none
    } const cases[] = {
        {"idle stop", Seq::SEQ_IDLE, Power::POWER_ENABLED, Ri::SYNCHRONIZED, 0, T::RA_SEQ_STOP, 0,
         Seq::SEQ_STOPPING_GROUP, nullptr},
        {"idle commands while enabled", Seq::SEQ_IDLE, Power::POWER_ENABLED, Ri::SYNCHRONIZED, 0,
         T::RA_SEQ_CMDS_IN_SEQUENCE, 0, Seq::SEQ_EXECUTING, nullptr},
        {"idle commands while enabling", Seq::SEQ_IDLE, Power::POWER_ENABLING, Ri::SYNCHRONIZED, 0,
         T::RA_SEQ_CMDS_IN_SEQUENCE, 0, Seq::SEQ_INTERRUPT_ACTIVE, nullptr},
        {"state 0 counts as idle", 0, Power::POWER_ENABLED, Ri::SYNCHRONIZED, 0, T::RA_SEQ_CMDS_IN_SEQUENCE, 0,
         Seq::SEQ_EXECUTING, nullptr},
        {"idle interrupt", Seq::SEQ_IDLE, Power::POWER_ENABLED, Ri::SYNCHRONIZED, 0, T::RA_SEQ_INTERRUPT, 0,
         Seq::SEQ_INTERRUPTING, "initiateInterrupt"},
        {"idle continue refused", Seq::SEQ_IDLE, Power::POWER_ENABLED, Ri::SYNCHRONIZED, 0, T::RA_SEQ_CONTINUE,
         kRefused, Seq::SEQ_IDLE, nullptr},
        {"executing stop", Seq::SEQ_EXECUTING, Power::POWER_ENABLED, Ri::SYNCHRONIZED, 0, T::RA_SEQ_STOP, 0,
         Seq::SEQ_STOPPING_GROUP, nullptr},
        {"executing interrupt", Seq::SEQ_EXECUTING, Power::POWER_ENABLED, Ri::SYNCHRONIZED, 0, T::RA_SEQ_INTERRUPT, 0,
         Seq::SEQ_INTERRUPTING, "initiateInterrupt"},
        {"executing empty", Seq::SEQ_EXECUTING, Power::POWER_ENABLED, Ri::SYNCHRONIZED, 2, T::RA_SEQ_SEQUENCE_EMPTY,
         0, Seq::SEQ_IDLE, nullptr},
        {"executing empty, reaction 2 unsynchronised", Seq::SEQ_EXECUTING, Power::POWER_ENABLED, Ri::INITIALIZED, 2,
         T::RA_SEQ_SEQUENCE_EMPTY, 0, Seq::SEQ_INTERRUPT_ACTIVE, nullptr},
        {"executing empty, reaction 3 unsynchronised", Seq::SEQ_EXECUTING, Power::POWER_ENABLED, Ri::INITIALIZED, 3,
         T::RA_SEQ_SEQUENCE_EMPTY, 0, Seq::SEQ_IDLE, nullptr},
        {"interrupt active stop", Seq::SEQ_INTERRUPT_ACTIVE, Power::POWER_ENABLED, Ri::SYNCHRONIZED, 0,
         T::RA_SEQ_STOP, 0, Seq::SEQ_STOPPING_GROUP, nullptr},
        {"interrupt active interrupt refused", Seq::SEQ_INTERRUPT_ACTIVE, Power::POWER_ENABLED, Ri::SYNCHRONIZED, 0,
         T::RA_SEQ_INTERRUPT, kRefused, Seq::SEQ_INTERRUPT_ACTIVE, nullptr},
        {"continue synchronised", Seq::SEQ_INTERRUPT_ACTIVE, Power::POWER_ENABLED, Ri::SYNCHRONIZED, 3,
         T::RA_SEQ_CONTINUE, 0, Seq::SEQ_CONTINUING, "initiateContinue"},
        {"continue unsynchronised, reaction 3", Seq::SEQ_INTERRUPT_ACTIVE, Power::POWER_ENABLED, Ri::INITIALIZED, 3,
         T::RA_SEQ_CONTINUE, kRefused, Seq::SEQ_INTERRUPT_ACTIVE, nullptr},
        {"continue unsynchronised, reaction 2", Seq::SEQ_INTERRUPT_ACTIVE, Power::POWER_ENABLED, Ri::INITIALIZED, 2,
         T::RA_SEQ_CONTINUE, kRefused, Seq::SEQ_INTERRUPT_ACTIVE, nullptr},
        {"continue unsynchronised, reaction 1", Seq::SEQ_INTERRUPT_ACTIVE, Power::POWER_ENABLED, Ri::INITIALIZED, 1,
         T::RA_SEQ_CONTINUE, 0, Seq::SEQ_CONTINUING, "initiateContinue"},
        {"continue while enabling", Seq::SEQ_INTERRUPT_ACTIVE, Power::POWER_ENABLING, Ri::SYNCHRONIZED, 0,
         T::RA_SEQ_CONTINUE, kRefused, Seq::SEQ_INTERRUPT_ACTIVE, nullptr},
        {"stopping completed", Seq::SEQ_STOPPING_GROUP, Power::POWER_ENABLED, Ri::SYNCHRONIZED, 0,
         T::RA_SEQ_STOP_COMPLETED, 0, Seq::SEQ_IDLE, nullptr},
        {"stopping completed, reaction 2 unsynchronised", Seq::SEQ_STOPPING_GROUP, Power::POWER_ENABLED,
         Ri::NOT_INITIALIZED, 2, T::RA_SEQ_STOP_COMPLETED, 0, Seq::SEQ_INTERRUPT_ACTIVE, nullptr},
        {"stopping stop refused", Seq::SEQ_STOPPING_GROUP, Power::POWER_ENABLED, Ri::SYNCHRONIZED, 0, T::RA_SEQ_STOP,
         kRefused, Seq::SEQ_STOPPING_GROUP, nullptr},
        {"interrupting stop", Seq::SEQ_INTERRUPTING, Power::POWER_ENABLED, Ri::SYNCHRONIZED, 0, T::RA_SEQ_STOP, 0,
         Seq::SEQ_STOPPING_GROUP, nullptr},
        {"interrupting completed", Seq::SEQ_INTERRUPTING, Power::POWER_ENABLED, Ri::SYNCHRONIZED, 0,
         T::RA_SEQ_INTERRUPT_COMPLETED, 0, Seq::SEQ_INTERRUPT_ACTIVE, nullptr},
        {"interrupting interrupt refused", Seq::SEQ_INTERRUPTING, Power::POWER_ENABLED, Ri::SYNCHRONIZED, 0,
         T::RA_SEQ_INTERRUPT, kRefused, Seq::SEQ_INTERRUPTING, nullptr},
        {"continuing stop", Seq::SEQ_CONTINUING, Power::POWER_ENABLED, Ri::SYNCHRONIZED, 0, T::RA_SEQ_STOP, 0,
         Seq::SEQ_STOPPING_GROUP, nullptr},
        {"continuing completed", Seq::SEQ_CONTINUING, Power::POWER_ENABLED, Ri::SYNCHRONIZED, 0,
         T::RA_SEQ_CONTINUE_COMPLETED, 0, Seq::SEQ_EXECUTING, nullptr},
        {"continuing completed while disabling", Seq::SEQ_CONTINUING, Power::POWER_DISABLING, Ri::SYNCHRONIZED, 0,
         T::RA_SEQ_CONTINUE_COMPLETED, kRefused, Seq::SEQ_CONTINUING, nullptr},
        {"a transaction without rows", Seq::SEQ_EXECUTING, Power::POWER_ENABLED, Ri::SYNCHRONIZED, 0, 150, kRefused,
         Seq::SEQ_EXECUTING, nullptr},
    };
    for (const auto& c : cases) {
        set(c.ri, c.seq, c.power, c.syncReaction);
        // Marker values: a refused transaction must leave both the 7 and the 0 untouched, while an
        // accepted one must overwrite them.
        states.lastRaSequenceTransaction = 7;
        states.previousRaSequenceState = 0;
        // State 0 is treated as SEQ_IDLE before the transition is recorded, so the previous state
        // reads SEQ_IDLE and not 0.
        const std::uint8_t before = c.seq == 0 ? Seq::SEQ_IDLE : c.seq;
        EXPECT_EQ(states.serverState(c.transaction), c.result) << c.name;
        EXPECT_EQ(states.raSequenceState, c.seqAfter) << c.name;
        EXPECT_EQ(robot.calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{}) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(states.lastRaSequenceTransaction, c.transaction) << c.name;
            EXPECT_EQ(states.previousRaSequenceState, before) << c.name;
            // An accepted transaction may log more than one message, so only the first is checked;
            // it has to be the Info about the new state. The refusal branch below demands exactly
            // one message.
            ASSERT_FALSE(robot.logs.empty()) << c.name;
            EXPECT_EQ(robot.logs[0].severity, Severity::Info) << c.name;
        } else {
            EXPECT_EQ(states.lastRaSequenceTransaction, 7) << c.name;
            EXPECT_EQ(states.previousRaSequenceState, 0) << c.name;
            ASSERT_EQ(robot.logs.size(), 1u) << c.name;
            EXPECT_EQ(robot.logs[0].severity, Severity::Warn) << c.name;
        }
    }
}

// Pins the exact wording, including the fallback for values without a name.
TEST_F(StatesFixture, SequenceMessagesNameStatesAndTransactions) {
    set(Ri::SYNCHRONIZED, Seq::SEQ_CONTINUING, Power::POWER_ENABLED, 0);
    states.serverState(T::RA_SEQ_CONTINUE_COMPLETED);
    // This transaction has no name in the message text and shows up as its number, 120, although
    // the machine handles it normally.
    EXPECT_TRUE(robot.logged(Severity::Info, "New RA sequence state 'SEQ_EXECUTING' via transaction 'Unknown transaction: 120'"));
    set(Ri::SYNCHRONIZED, Seq::SEQ_INTERRUPTING, Power::POWER_ENABLED, 0);
    states.serverState(T::RA_SEQ_INTERRUPT);
    EXPECT_TRUE(robot.logged(Severity::Warn,
                             "State change from 'SEQ_INTERRUPTING' via transaction 'RA_SEQ_INTERRUPT' is NOT possible"));
    set(Ri::SYNCHRONIZED, 97, Power::POWER_ENABLED, 0);
    // An unknown current state is refused with the usual code but leaves two messages: an Error
    // that names the invalid state and the ordinary Warn about the refused change.
    EXPECT_EQ(states.serverState(T::RA_SEQ_STOP), 0x8F18);
    EXPECT_TRUE(robot.logged(Severity::Error, "Invalid RA sequence state (97)"));
    EXPECT_TRUE(robot.logged(Severity::Warn,
                             "State change from 'Unknown raSequenceState: 97' via transaction 'RA_SEQ_STOP' is NOT possible"));
}

// Enabling with a sync reaction of 1 or 3 needs a synchronised RI and otherwise fails with its own
// code, 0x8C06, instead of 0x8F18; with reaction 0 it works even when RI is not initialised. So
// reaction 1 blocks enabling, although it does not block continuing a sequence.
TEST_F(StatesFixture, PowerMachineFollowsItsTable) {
    struct Case {
        const char* name;
        std::uint8_t power;
        std::uint8_t seq;
        std::uint8_t ri;
        std::int32_t syncReaction;
        std::uint8_t transaction;
        std::uint16_t result;
        std::uint8_t powerAfter;
        // Power changes can reach into the sequence machine. An error while enabled interrupts the
        // running sequence, and so does an error refused while disabling: there the power state
        // stays and 0x8F18 is returned, yet the sequence still moves to SEQ_INTERRUPTING. A
        // refusal therefore does not mean that nothing happened.
        std::uint8_t seqAfter;
        // Order matters: on an error while enabled the sequence is interrupted before the arm is
        // disabled. A disable during enabling goes straight to POWER_NOT_ENABLED with no robot
        // call, while a disable in POWER_NOT_ENABLED does call initiateDisable.
        std::vector<std::string> calls;
    } const cases[] = {
        {"enable, no reaction, not initialised", Power::POWER_NOT_ENABLED, Seq::SEQ_IDLE, Ri::NOT_INITIALIZED, 0,
         T::RA_POWER_ENABLE, 0, Power::POWER_ENABLING, Seq::SEQ_IDLE, {"initiateEnable"}},
        {"enable under reaction 3 unsynchronised", Power::POWER_NOT_ENABLED, Seq::SEQ_IDLE, Ri::INITIALIZED, 3,
         T::RA_POWER_ENABLE, 0x8C06, Power::POWER_NOT_ENABLED, Seq::SEQ_IDLE, {}},
        {"enable under reaction 1 unsynchronised", Power::POWER_NOT_ENABLED, Seq::SEQ_IDLE, Ri::INITIALIZED, 1,
         T::RA_POWER_ENABLE, 0x8C06, Power::POWER_NOT_ENABLED, Seq::SEQ_IDLE, {}},
        {"enable under reaction 3 synchronised", Power::POWER_NOT_ENABLED, Seq::SEQ_IDLE, Ri::SYNCHRONIZED, 3,
         T::RA_POWER_ENABLE, 0, Power::POWER_ENABLING, Seq::SEQ_IDLE, {"initiateEnable"}},
        {"disable while not enabled", Power::POWER_NOT_ENABLED, Seq::SEQ_IDLE, Ri::SYNCHRONIZED, 0,
         T::RA_POWER_DISABLE, 0, Power::POWER_DISABLING, Seq::SEQ_IDLE, {"initiateDisable"}},
        {"error while not enabled refused", Power::POWER_NOT_ENABLED, Seq::SEQ_IDLE, Ri::SYNCHRONIZED, 0,
         T::RA_POWER_ERROR, 0x8F18, Power::POWER_NOT_ENABLED, Seq::SEQ_IDLE, {}},
        {"enabling completes", Power::POWER_ENABLING, Seq::SEQ_IDLE, Ri::SYNCHRONIZED, 0, T::RA_POWER_ENABLE_COMPLETE,
         0, Power::POWER_ENABLED, Seq::SEQ_IDLE, {}},
        {"enabling error", Power::POWER_ENABLING, Seq::SEQ_IDLE, Ri::SYNCHRONIZED, 0, T::RA_POWER_ERROR, 0,
         Power::POWER_NOT_ENABLED, Seq::SEQ_IDLE, {}},
        {"enabling disable skips the robot", Power::POWER_ENABLING, Seq::SEQ_IDLE, Ri::SYNCHRONIZED, 0,
         T::RA_POWER_DISABLE, 0, Power::POWER_NOT_ENABLED, Seq::SEQ_IDLE, {}},
        {"enabling enable refused", Power::POWER_ENABLING, Seq::SEQ_IDLE, Ri::SYNCHRONIZED, 0, T::RA_POWER_ENABLE,
         0x8F18, Power::POWER_ENABLING, Seq::SEQ_IDLE, {}},
        {"enabled error interrupts the sequence", Power::POWER_ENABLED, Seq::SEQ_EXECUTING, Ri::SYNCHRONIZED, 0,
         T::RA_POWER_ERROR, 0, Power::POWER_DISABLING, Seq::SEQ_INTERRUPTING,
         {"initiateInterrupt", "initiateDisable"}},
        {"enabled disable", Power::POWER_ENABLED, Seq::SEQ_IDLE, Ri::SYNCHRONIZED, 0, T::RA_POWER_DISABLE, 0,
         Power::POWER_DISABLING, Seq::SEQ_IDLE, {"initiateDisable"}},
        {"enabled enable refused, sequence runs on", Power::POWER_ENABLED, Seq::SEQ_EXECUTING, Ri::SYNCHRONIZED, 0,
         T::RA_POWER_ENABLE, 0x8F18, Power::POWER_ENABLED, Seq::SEQ_EXECUTING, {}},
        {"disabling completes", Power::POWER_DISABLING, Seq::SEQ_IDLE, Ri::SYNCHRONIZED, 0,
         T::RA_POWER_DISABLE_COMPLETE, 0, Power::POWER_NOT_ENABLED, Seq::SEQ_IDLE, {}},
        {"disabling enable", Power::POWER_DISABLING, Seq::SEQ_IDLE, Ri::SYNCHRONIZED, 0, T::RA_POWER_ENABLE, 0,
         Power::POWER_ENABLED, Seq::SEQ_IDLE, {}},
        {"disabling refusal interrupts an executing sequence", Power::POWER_DISABLING, Seq::SEQ_EXECUTING,
         Ri::SYNCHRONIZED, 0, T::RA_POWER_ERROR, 0x8F18, Power::POWER_DISABLING, Seq::SEQ_INTERRUPTING,
         {"initiateInterrupt"}},
        {"invalid power state", 4, Seq::SEQ_IDLE, Ri::SYNCHRONIZED, 0, T::RA_POWER_ENABLE, 0x8F18, 4, Seq::SEQ_IDLE,
         {}},
    };
    for (const auto& c : cases) {
        set(c.ri, c.seq, c.power, c.syncReaction);
        // Marker that must survive a refusal, including one that interrupted the sequence.
        states.lastRaPowerTransaction = 7;
        EXPECT_EQ(states.serverState(c.transaction), c.result) << c.name;
        EXPECT_EQ(states.raPowerState, c.powerAfter) << c.name;
        EXPECT_EQ(states.raSequenceState, c.seqAfter) << c.name;
        EXPECT_EQ(robot.calls, c.calls) << c.name;
        EXPECT_EQ(states.lastRaPowerTransaction, c.result == 0 ? c.transaction : 7) << c.name;
    }
}

// Checks the message texts first and then what happens when the robot rejects an action that the
// state machine has already accepted.
TEST_F(StatesFixture, PowerMessagesAndFailedActions) {
    set(Ri::SYNCHRONIZED, Seq::SEQ_IDLE, Power::POWER_ENABLING, 0);
    states.serverState(T::RA_POWER_ENABLE_COMPLETE);
    EXPECT_TRUE(robot.logged(Severity::Info, "RaPowerState: POWER_ENABLED via transaction: RA_POWER_ENABLE_COMPLETE"));
    // Builds on the step before, which left the machine in POWER_ENABLED; a second enable is
    // refused from there.
    states.serverState(T::RA_POWER_ENABLE);
    EXPECT_TRUE(robot.logged(Severity::Warn,
                             "State change from 'POWER_ENABLED' via transaction 'RA_POWER_ENABLE' is NOT possible"));
    set(Ri::SYNCHRONIZED, Seq::SEQ_IDLE, Power::POWER_DISABLING, 0);
    states.serverState(T::RA_POWER_DISABLE_COMPLETE);
    // Reaching POWER_NOT_ENABLED is logged as Warn, while POWER_ENABLED above is Info, even though
    // both complete a requested change.
    EXPECT_TRUE(robot.logged(Severity::Warn, "RaPowerState: POWER_NOT_ENABLED via transaction: RA_POWER_DISABLE_COMPLETE"));
    set(Ri::SYNCHRONIZED, Seq::SEQ_IDLE, 9, 0);
    states.serverState(T::RA_POWER_DISABLE);
    EXPECT_TRUE(robot.logged(Severity::Error, "Invalid RA power state (9)"));

    // A failed action is Fatal: the change stands and the robot interface
    // falls back to NOT_INITIALIZED.
    set(Ri::SYNCHRONIZED, Seq::SEQ_IDLE, Power::POWER_NOT_ENABLED, 0);
    // The code is logged in decimal: 0x1234 is 4096 + 512 + 48 + 4 = 4660. The return value of
    // serverState stays 0, so the caller learns of the failure only through the log and the RI
    // state.
    robot.actionResult = SrciFunctionResult::error(0x1234);
    EXPECT_EQ(states.serverState(T::RA_POWER_ENABLE), 0);
    EXPECT_EQ(states.raPowerState, Power::POWER_ENABLING);
    EXPECT_TRUE(robot.logged(Severity::Fatal, "initiateEnable failed: 4660"));
    EXPECT_EQ(states.riState, Ri::NOT_INITIALIZED);

    set(Ri::SYNCHRONIZED, Seq::SEQ_EXECUTING, Power::POWER_ENABLED, 0);
    // A result that is not implemented takes the same Fatal path as an error, and the message then
    // shows code 0.
    robot.actionResult = SrciFunctionResult::notImplemented();
    EXPECT_EQ(states.serverState(T::RA_SEQ_INTERRUPT), 0);
    EXPECT_EQ(states.raSequenceState, Seq::SEQ_INTERRUPTING);
    EXPECT_TRUE(robot.logged(Severity::Fatal, "initiateInterrupt failed: 0"));
    EXPECT_EQ(states.riState, Ri::NOT_INITIALIZED);
}

// Each poll compares the robot's reported power state with the server's and corrects the server by
// at most one step. If the robot reports Disabled while the server is in POWER_ENABLED, the first
// poll moves to POWER_DISABLING; a second poll with the same report would complete it to
// POWER_NOT_ENABLED.
TEST_F(StatesFixture, PowerPollKeepsTheServerInLineWithTheRobot) {
    using srci::api::PowerState;
    struct Case {
        const char* name;
        // The reported state counts only with a done result. The busy row pairs busy with Disabled
        // while the server is enabled, and the server must not move. An error with code 0 is
        // logged as 36863, which is 0x8FFF.
        SrciFunctionResult result;
        std::uint8_t robotState;
        std::uint8_t power;
        std::uint8_t powerAfter;
        Severity severity;  // of the one message expected besides state changes; Trace none
        const char* text;
    } const cases[] = {
        {"not implemented", SrciFunctionResult::notImplemented(), PowerState::Enabled, Power::POWER_ENABLING,
         Power::POWER_ENABLING, Severity::Fatal,
         "CheckFirmwarePowerState: Firmware function is not implemented: getPowerState"},
        {"error with code", SrciFunctionResult::error(0x1001), PowerState::Enabled, Power::POWER_ENABLING,
         Power::POWER_ENABLING, Severity::Error, "CheckFirmwarePowerState: getPowerState failed: 4097"},
        {"error without code", SrciFunctionResult::error(0), PowerState::Enabled, Power::POWER_ENABLING,
         Power::POWER_ENABLING, Severity::Error, "CheckFirmwarePowerState: getPowerState failed: 36863"},
        {"none", SrciFunctionResult::done(), PowerState::None, Power::POWER_ENABLED, Power::POWER_ENABLED,
         Severity::Fatal, "CheckFirmwarePowerState: Firmware power state is None."},
        {"robot error while enabled", SrciFunctionResult::done(), PowerState::Error, Power::POWER_ENABLED,
         Power::POWER_DISABLING, Severity::Error, "CheckFirmwarePowerState: Firmware power state is Error. E-stop"},
        {"enabled completes enabling", SrciFunctionResult::done(), PowerState::Enabled, Power::POWER_ENABLING,
         Power::POWER_ENABLED, Severity::Trace, nullptr},
        {"enabled while disabling", SrciFunctionResult::done(), PowerState::Enabled, Power::POWER_DISABLING,
         Power::POWER_ENABLED, Severity::Trace, nullptr},
        {"enabled behind the server's back", SrciFunctionResult::done(), PowerState::Enabled,
         Power::POWER_NOT_ENABLED, Power::POWER_DISABLING, Severity::Warn,
         "CheckFirmwarePowerState: Firmware power state is Enabled, but the server state is Disabled. Firmware will "
         "be disabled."},
        {"enabled and enabled", SrciFunctionResult::done(), PowerState::Enabled, Power::POWER_ENABLED,
         Power::POWER_ENABLED, Severity::Trace, nullptr},
        {"disabled completes disabling", SrciFunctionResult::done(), PowerState::Disabled, Power::POWER_DISABLING,
         Power::POWER_NOT_ENABLED, Severity::Trace, nullptr},
        {"disabled while enabling", SrciFunctionResult::done(), PowerState::Disabled, Power::POWER_ENABLING,
         Power::POWER_NOT_ENABLED, Severity::Trace, nullptr},
        {"disabled while enabled", SrciFunctionResult::done(), PowerState::Disabled, Power::POWER_ENABLED,
         Power::POWER_DISABLING, Severity::Trace, nullptr},
        {"disabled and not enabled", SrciFunctionResult::done(), PowerState::Disabled, Power::POWER_NOT_ENABLED,
         Power::POWER_NOT_ENABLED, Severity::Trace, nullptr},
        {"robot enabling", SrciFunctionResult::done(), PowerState::Enabling, Power::POWER_ENABLING,
         Power::POWER_ENABLING, Severity::Trace, nullptr},
        {"busy answer", SrciFunctionResult::busy(), PowerState::Disabled, Power::POWER_ENABLED, Power::POWER_ENABLED,
         Severity::Trace, nullptr},
    };
    for (const auto& c : cases) {
        set(Ri::SYNCHRONIZED, Seq::SEQ_IDLE, c.power, 0);
        robot.powerResult = c.result;
        robot.power.state = c.robotState;
        // Set for every row, but expected only in the text of the Error row, where it is appended
        // after the state.
        robot.power.errorText = "E-stop";
        states.checkFirmwarePowerState();
        EXPECT_EQ(states.raPowerState, c.powerAfter) << c.name;
        if (c.text != nullptr) {
            EXPECT_TRUE(robot.logged(c.severity, c.text)) << c.name;
        }
        if (c.powerAfter != c.power) {
            // Any change must have gone through a transaction, since writing the state field
            // directly would leave the last transaction at 0.
            EXPECT_NE(states.lastRaPowerTransaction, 0) << c.name;  // through serverState
        }
        // A robot side that cannot tell its power state ends the initialisation.
        EXPECT_EQ(states.riState, c.severity == Severity::Fatal ? Ri::NOT_INITIALIZED : Ri::SYNCHRONIZED) << c.name;
        // Set does not clear this field, so it is zeroed for the next row; the first row relies on
        // the reset in SetUp.
        states.lastRaPowerTransaction = 0;
    }
}

// Polling finishes a continue: as long as the robot reports that it is interrupted the sequence
// waits in SEQ_CONTINUING, and once it no longer does, the poll sends RA_SEQ_CONTINUE_COMPLETED.
TEST_F(StatesFixture, AContinueCompletesOnceTheRobotRunsAgain) {
    set(Ri::SYNCHRONIZED, Seq::SEQ_CONTINUING, Power::POWER_ENABLED, 0);
    robot.interrupted = true;
    states.checkFirmwareInterruptState();
    EXPECT_EQ(states.raSequenceState, Seq::SEQ_CONTINUING);

    robot.interrupted = false;
    states.checkFirmwareInterruptState();
    EXPECT_EQ(states.raSequenceState, Seq::SEQ_EXECUTING);
    EXPECT_EQ(states.lastRaSequenceTransaction, T::RA_SEQ_CONTINUE_COMPLETED);

    // Only while continuing.
    set(Ri::SYNCHRONIZED, Seq::SEQ_INTERRUPT_ACTIVE, Power::POWER_ENABLED, 0);
    // The robot still reports that it is not interrupted, so the sequence state alone must keep
    // the poll from sending a completion. The 0 would be overwritten if one were accepted.
    states.lastRaSequenceTransaction = 0;
    states.checkFirmwareInterruptState();
    EXPECT_EQ(states.raSequenceState, Seq::SEQ_INTERRUPT_ACTIVE);
    EXPECT_EQ(states.lastRaSequenceTransaction, 0);

    // Refused while the arm is not enabled: the last transaction stays.
    set(Ri::SYNCHRONIZED, Seq::SEQ_CONTINUING, Power::POWER_DISABLING, 0);
    states.checkFirmwareInterruptState();
    EXPECT_EQ(states.raSequenceState, Seq::SEQ_CONTINUING);
    // Still the 0 written before the previous poll, because neither set nor a refused transaction
    // touches it.
    EXPECT_EQ(states.lastRaSequenceTransaction, 0);
}

// Uses its own objects, because the fixture's states have already been through a connection reset
// and no longer show their constructed values.
TEST_F(StatesFixture, ConstructionAndConnectionResetSetTheirValues) {
    FakeRobot other;
    srci::AlarmLog otherLog{&other, nullptr};
    ServerStates fresh{otherLog, other};
    EXPECT_EQ(fresh.raSequenceState, 0);
    EXPECT_EQ(fresh.operationMode, 0);
    for (std::size_t i = 0; i < ServerStates::kDataNumbers; ++i) {
        // Number 0 starts unflagged while all other numbers start as changed; the same holds for
        // tools and loads.
        EXPECT_EQ(fresh.frameChanged[i], i != 0) << i;
        EXPECT_EQ(fresh.toolChanged[i], i != 0) << i;
        EXPECT_EQ(fresh.loadChanged[i], i != 0) << i;
    }
    EXPECT_TRUE(fresh.defaultDynamicsChanged && fresh.referenceDynamicsChanged && fresh.softLimitsChanged);

    fresh.riState = Ri::SYNCHRONIZED;
    fresh.raSequenceState = Seq::SEQ_EXECUTING;
    fresh.previousRaSequenceState = Seq::SEQ_CONTINUING;
    fresh.raPowerState = Power::POWER_ENABLED;
    // All three become 1, so their sum is 3 before the reset and the later check for 0 notices if
    // one of them is kept.
    fresh.lastRiTransaction = fresh.lastRaSequenceTransaction = fresh.lastRaPowerTransaction = 1;
    fresh.syncReaction = 3;
    // Index 0 is the one tool flag that starts false, so finding it true afterwards shows that the
    // reset keeps the flags rather than restoring their initial values.
    fresh.toolChanged[0] = true;
    fresh.resetForNewConnection();
    EXPECT_EQ(fresh.riState, Ri::NOT_INITIALIZED);
    EXPECT_EQ(fresh.raSequenceState, Seq::SEQ_IDLE);
    EXPECT_EQ(fresh.previousRaSequenceState, Seq::SEQ_IDLE);
    EXPECT_EQ(fresh.raPowerState, Power::POWER_NOT_ENABLED);
    EXPECT_EQ(fresh.lastRiTransaction + fresh.lastRaSequenceTransaction + fresh.lastRaPowerTransaction, 0);
    EXPECT_EQ(fresh.operationMode, 4);
    // The sync reaction outlives a reset, unlike the three machine states, which return to their
    // idle values.
    EXPECT_EQ(fresh.syncReaction, 3);
    EXPECT_TRUE(fresh.toolChanged[0]);
}

// The number 255 stands for "no number": it is required for soft limits and refused for frames,
// tools and loads, which need a real one from 0 to 19.
TEST_F(StatesFixture, DataChangeReportsSetTheirFlags) {
    using Kind = srci::api::SrciDataChangeTypes;
    states.toolChanged.fill(false);
    states.softLimitsChanged = false;
    // 19 is the highest accepted number; 20 appears below as the first one out of range.
    states.DataChangedEvent(Kind::Tool, 19);
    EXPECT_TRUE(states.toolChanged[19]);
    states.DataChangedEvent(Kind::SoftwareLimits, 255);
    EXPECT_TRUE(states.softLimitsChanged);

    struct Case {
        Kind kind;
        std::uint8_t number;
        bool outOfRange;  // else invalid_argument
        // For dynamics and soft limits even 0 counts as a number and is refused. For numbered data
        // 255 gives the "not specified" error, while its neighbour 254 is merely out of range.
        const char* text;
    } const refused[] = {
        {Kind::Frame, 255, false, "Frame number not specified"},
        {Kind::Tool, 255, false, "Tool number not specified"},
        {Kind::Load, 255, false, "Load number not specified"},
        {Kind::Frame, 20, true, "Frame number out of range"},
        {Kind::Tool, 20, true, "Tool number out of range"},
        {Kind::Load, 254, true, "Load number out of range"},
        {Kind::DefaultDynamics, 0, false, "Default dynamics data cannot have a number"},
        {Kind::ReferenceDynamics, 3, false, "Reference dynamics data cannot have a number"},
        {Kind::SoftwareLimits, 0, false, "Soft limits cannot have a number"},
    };
    for (const auto& c : refused) {
        // make_tuple copies the arrays and flags, so this is a snapshot and not a view that would
        // change along with states.
        const auto before = std::make_tuple(states.frameChanged, states.toolChanged, states.loadChanged,
                                            states.defaultDynamicsChanged, states.referenceDynamicsChanged);
        try {
            states.DataChangedEvent(c.kind, c.number);
            // Reached only when no exception was thrown. It records the failure without leaving
            // the test, so the remaining rows still run.
            ADD_FAILURE() << c.text;
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(c.outOfRange) << c.text;
            EXPECT_STREQ(e.what(), c.text);
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.outOfRange) << c.text;
            EXPECT_STREQ(e.what(), c.text);
        }
        // A refused report must throw before it touches any of these flags.
        EXPECT_EQ(before, std::make_tuple(states.frameChanged, states.toolChanged, states.loadChanged,
                                          states.defaultDynamicsChanged, states.referenceDynamicsChanged))
            << c.text;
    }
    // A kind outside the known ones must not throw, even with a number; an escaping exception
    // would fail the test.
    states.DataChangedEvent(static_cast<Kind>(9), 3);  // ignored
}

}}  // namespace BRIX_UNITY_ID, namespace
