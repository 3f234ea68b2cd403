#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "ServerCycleFixture.h"
#include "control/channels/srci/SRCI.h"

namespace {

using namespace srci::test;
using srci::api::SrciFunctionResult;
namespace TelState = srci::TelState;
namespace TelControl = srci::TelControl;
namespace Seq = srci::RaSequenceState;
namespace Power = srci::RaPowerState;

// A robot side that records what reaches it and answers as told.
struct RobotDouble : srci::api::ISrciManager {
    mutable std::vector<srci::api::LogMessage> written;
    mutable std::vector<double> overrides;
    int resets = 0;
    std::vector<srci::api::SystemStates> snapshots;
    SrciFunctionResult overrideAnswer = SrciFunctionResult::done();
    SrciFunctionResult resetAnswer = SrciFunctionResult::done();
    SrciFunctionResult hoursAnswer = SrciFunctionResult::done();

    void writeLogs(const srci::api::LogMessage& m, srci::api::Layer) const override { written.push_back(m); }
    SrciFunctionResult setSpeedOverride(double percent) const override {
        overrides.push_back(percent);
        return overrideAnswer;
    }
    SrciFunctionResult initiateReset() override {
        ++resets;
        return resetAnswer;
    }
    void provideInterpreterStates(const srci::api::SystemStates& s) override {
        if (keepSnapshots) snapshots.push_back(s);
        last = s;
    }
    bool keepSnapshots = true;
    srci::api::SystemStates last;
    std::uint8_t operationMode = 4;
    std::uint8_t getOperationMode() const override { return operationMode; }
    SrciFunctionResult getWorkingHours(srci::api::WorkingHours& hours) const override {
        hours = {1000, 20};
        return hoursAnswer;
    }
    bool wrote(const std::string& text) const {
        for (const auto& m : written) {
            if (m.text == text) return true;
        }
        return false;
    }
};

// A command side that counts its calls and reports fixed fields and status
// bytes.
struct CommandSideDouble : srci::CommandSide {
    int passes = 0;
    int restores = 0;
    std::array<std::uint8_t, 3> statusBits{};
    void robotTaskManager(srci::ServerData& data, srci::SequencePayload&) override {
        ++passes;
        data.sc.statusBits = statusBits;
    }
    void restore() override { ++restores; }
    void fillStates(srci::api::SystemStates& s) const override {
        s.jogHandlerState = 7;
        s.moveHandlerState = 8;
        s.commandTableIndex = 3;
        s.commandTableValue = 0x1234;
        s.commandStateIsOne = true;
        s.commandManagerFlag = true;
        s.commandSideByte = 9;
    }
};

struct SrciServerTest : ::testing::Test {
    RobotDouble robot;
    srci::api::SrciConfiguration configuration = srci::api::robotConfiguration();
    std::unique_ptr<srci::SRCI> server = std::make_unique<srci::SRCI>(robot, configuration);
    Plc plc;
    srci::Telegram out{};
    srci::CycleTime now{std::chrono::steady_clock::time_point{} + std::chrono::hours(1),
                        srci::from_plc_time(srci::Timestamp{13000, 0})};

    SrciServerTest() { server->log().setLogLevel(1); }

    void step() {
        now.steady += std::chrono::milliseconds(10);
        now.system += std::chrono::milliseconds(10);
        server->step(plc.telegram(), out, now);
    }
    void initialise() {
        plc.control = 0;
        step();
        plc.control = TelControl::INITIALIZE;
        step();
        plc.control = 0;
    }
    std::uint8_t telState() const { return out[3]; }
};

TEST(SrciServerBuild, AnInvalidConfigurationRefusesTheServerWithItsMessage) {
    RobotDouble robot;
    srci::api::SrciConfiguration configuration = srci::api::robotConfiguration();
    configuration.vendorName.clear();
    try {
        srci::SRCI server(robot, configuration);
        FAIL() << "built with an empty vendor name";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "[SRCI-Configuration] Vendor Name is invalid.");
    }
}

TEST_F(SrciServerTest, ExchangeConfigTheMovesAndTheGroupCommandsAreTheHandlersInstalled) {
    for (std::uint16_t code : {9000, 2101, 2102, 2103, 2104, 1000, 1001, 1004, 2000, 2001, 2002, 2003, 9001, 2100,
                               5100, 5104, 5105, 5106, 5202, 5203, 5204, 9002})
        EXPECT_TRUE(server->dispatch().hasHandler(code)) << code;
    // Codes outside the command table have no handler.
    for (std::uint16_t code : {0, 1002, 5101, 7001}) EXPECT_FALSE(server->dispatch().hasHandler(code)) << code;
}

// The handshake runs the owner's robot-interface machine: the PLC's
// INITIALIZE makes it INITIALIZED through transaction 80 and sets the
// initial 5 % override on the robot side, which the robot side's answer
// decides.
TEST_F(SrciServerTest, InitialisationRunsTheStateMachineAndTheRobotSidesOverride) {
    struct Case {
        const char* name;
        SrciFunctionResult answer;
        std::uint8_t riState;
        std::uint8_t telState;
        const char* fatal;
    } const cases[] = {
        {"done", SrciFunctionResult::done(), srci::RiState::INITIALIZED, TelState::INITIALIZED, nullptr},
        {"not implemented", SrciFunctionResult::notImplemented(), srci::RiState::NOT_INITIALIZED,
         TelState::ERR_INITIALIZATION_LOST,
         "speed override not initialized : firmware function is not implemented: setSpeedOverride"},
        {"error", SrciFunctionResult::error(0x1234), srci::RiState::NOT_INITIALIZED,
         TelState::ERR_INITIALIZATION_LOST, "speed override not initialized : firmware function returned error : [4660]"},
    };
    for (const auto& c : cases) {
        robot = RobotDouble{};
        robot.overrideAnswer = c.answer;
        server = std::make_unique<srci::SRCI>(robot, configuration);
        server->log().setLogLevel(1);
        plc = Plc{};
        initialise();
        ASSERT_EQ(robot.overrides.size(), 1u) << c.name;
        EXPECT_DOUBLE_EQ(robot.overrides[0], 5.0) << c.name;
        EXPECT_EQ(server->states().riState, c.riState) << c.name;
        EXPECT_EQ(server->riState(), c.riState) << c.name;
        EXPECT_EQ(telState(), c.telState) << c.name;
        // A Fatal message forces the error transaction through the owner.
        EXPECT_EQ(server->states().lastRiTransaction,
                  c.fatal ? srci::Transaction::RI_ERROR : srci::Transaction::RI_INITIALIZE)
            << c.name;
        if (c.fatal) { EXPECT_TRUE(robot.wrote(c.fatal)) << c.name; }
        // Every step ends with the snapshot of the machines.
        ASSERT_EQ(robot.snapshots.size(), 2u) << c.name;
        EXPECT_EQ(robot.snapshots.back().riState, c.riState) << c.name;
        EXPECT_EQ(robot.snapshots.back().raSequenceState, Seq::SEQ_IDLE) << c.name;
        EXPECT_EQ(robot.snapshots.back().raPowerState, Power::POWER_NOT_ENABLED) << c.name;
    }
}

// A PLC connection's initialisation starts the machines from their
// connection values, whatever an earlier connection left.
TEST_F(SrciServerTest, InitialisationStartsTheMachinesFromTheConnectionValues) {
    srci::ServerStates& states = server->states();
    states.raSequenceState = 0;
    states.previousRaSequenceState = Seq::SEQ_EXECUTING;
    states.lastRaPowerTransaction = srci::Transaction::RA_POWER_DISABLE;
    states.operationMode = 0;
    initialise();
    EXPECT_EQ(states.riState, srci::RiState::INITIALIZED);
    EXPECT_EQ(states.lastRiTransaction, srci::Transaction::RI_INITIALIZE);
    EXPECT_EQ(states.raSequenceState, Seq::SEQ_IDLE);
    EXPECT_EQ(states.previousRaSequenceState, Seq::SEQ_IDLE);
    EXPECT_EQ(states.lastRaPowerTransaction, 0);
    EXPECT_EQ(states.operationMode, 4);
}

// The controller's mode can change at any time: every step takes the
// robot side's, also over the initialisation's 4.
TEST_F(SrciServerTest, EveryStepTakesTheRobotSidesOperationMode) {
    robot.operationMode = 5;
    initialise();
    EXPECT_EQ(server->states().operationMode, 5);
    robot.operationMode = 4;
    step();
    EXPECT_EQ(server->states().operationMode, 4);
    robot.operationMode = 6;
    step();
    EXPECT_EQ(server->states().operationMode, 6);
}

TEST_F(SrciServerTest, TransactionsAreRoutedToTheOwnersMachines) {
    struct Case {
        std::uint8_t transaction;
        std::uint16_t result;
    } const cases[] = {
        {srci::Transaction::RI_INITIALIZE, 0},        // RI machine, never refuses
        {srci::Transaction::RA_SEQ_STOP, 0},          // idle -> stopping
        {srci::Transaction::RA_SEQ_CONTINUE, 0x8F18},  // not from stopping
        {srci::Transaction::RA_POWER_ENABLE_COMPLETE, 0x8F18},
    };
    for (const auto& c : cases) EXPECT_EQ(server->serverState(c.transaction), c.result) << int(c.transaction);
    EXPECT_EQ(server->states().riState, srci::RiState::INITIALIZED);
    EXPECT_EQ(server->states().raSequenceState, Seq::SEQ_STOPPING_GROUP);
    EXPECT_EQ(server->states().lastRaSequenceTransaction, srci::Transaction::RA_SEQ_STOP);
    EXPECT_EQ(server->states().raPowerState, Power::POWER_NOT_ENABLED);
}

// A reset on request after initialisation resets the robot side, the three
// machines with their last transactions and the command side.
TEST_F(SrciServerTest, AResetRequestResetsRobotSideMachinesAndCommandSide) {
    auto side = std::make_unique<CommandSideDouble>();
    CommandSideDouble* commands = side.get();
    server->installCommandSide(std::move(side));
    initialise();
    srci::ServerStates& states = server->states();
    ASSERT_EQ(states.riState, srci::RiState::INITIALIZED);
    states.raSequenceState = Seq::SEQ_EXECUTING;
    states.lastRaSequenceTransaction = srci::Transaction::RA_SEQ_CMDS_IN_SEQUENCE;
    states.raPowerState = Power::POWER_ENABLED;
    states.lastRaPowerTransaction = srci::Transaction::RA_POWER_ENABLE_COMPLETE;
    plc.control = TelControl::RESET;
    step();
    EXPECT_EQ(telState(), TelState::ERR_RESET_AFTER_INITIALIZED);
    EXPECT_EQ(robot.resets, 1);
    EXPECT_EQ(commands->restores, 1);
    EXPECT_EQ(states.riState, srci::RiState::NOT_INITIALIZED);
    // The reset after initialisation ends with the error transaction, taken
    // by the machine already back at NOT_INITIALIZED.
    EXPECT_EQ(states.lastRiTransaction, srci::Transaction::RI_ERROR);
    EXPECT_EQ(states.raSequenceState, Seq::SEQ_IDLE);
    EXPECT_EQ(states.lastRaSequenceTransaction, 0);
    EXPECT_EQ(states.raPowerState, Power::POWER_NOT_ENABLED);
    EXPECT_EQ(states.lastRaPowerTransaction, 0);
    EXPECT_EQ(states.operationMode, 4);
}

TEST_F(SrciServerTest, AFailedRobotSideResetIsFatal) {
    robot.resetAnswer = SrciFunctionResult::error(77);
    initialise();
    plc.control = TelControl::RESET;
    step();
    EXPECT_EQ(robot.resets, 1);
    EXPECT_TRUE(robot.wrote("initiateReset failed: 77"));
    EXPECT_TRUE(server->log().fatalErrorRaised());
}

// The snapshot takes the command side's fields as it reports them, the
// RA status bits of this step's header (byte 4 bits 0-6, byte 5 bits 5-7,
// byte 6 bits 0-1) where the record places them, and the message level the
// PLC last read messages at (5 before it has read any).
TEST_F(SrciServerTest, TheSnapshotJoinsCommandSideServerAndStatusBits) {
    auto side = std::make_unique<CommandSideDouble>();
    CommandSideDouble* commands = side.get();
    server->installCommandSide(std::move(side));
    // Expected flags by bit: 4.0-4.6, 5.5-5.7, 6.0-6.1.
    struct Case {
        const char* name;
        std::array<std::uint8_t, 3> bits;
        std::array<bool, 12> expected;
    } const cases[] = {
        {"none", {0x00, 0x00, 0x00}, {}},
        {"all", {0x7F, 0xE0, 0x03}, {true, true, true, true, true, true, true, true, true, true, true, true}},
        {"in motion, collision, 6.1", {0x01, 0x20, 0x02},
         {true, false, false, false, false, false, false, true, false, false, false, true}},
        {"error present, soft limits, 5.7", {0x20, 0xC0, 0x00},
         {false, false, false, false, false, true, false, false, true, true, false, false}},
    };
    for (const auto& c : cases) {
        commands->statusBits = c.bits;
        step();
        const srci::api::SystemStates& s = robot.snapshots.back();
        const std::array<bool, 12> got{s.inMotion,         s.primaryOwnedWhileSecondary, s.notLeftPrimaryPosition,
                                       s.secondarySequenceCurrent, s.plannerFlag,  s.errorMessagePresent,
                                       s.secondFlag,       s.collisionDetected,        s.softLimitsFlag,
                                       s.sixthFlag,        s.statusBit20,              s.statusBit21};
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(s.jogHandlerState, 7) << c.name;
        EXPECT_EQ(s.moveHandlerState, 8) << c.name;
        EXPECT_EQ(s.commandTableIndex, 3) << c.name;
        EXPECT_EQ(s.commandTableValue, 0x1234) << c.name;
        EXPECT_TRUE(s.commandStateIsOne) << c.name;
        EXPECT_TRUE(s.commandManagerFlag) << c.name;
        EXPECT_EQ(s.commandSideByte, 9) << c.name;
        EXPECT_EQ(s.messageLevel, 5) << c.name;
    }
    EXPECT_EQ(commands->passes, 4);
}

// The configuration exchange reaches the owner's machines and message
// memory through the dispatch: the sync reaction and the log level are
// applied on success, nothing on refusal.
TEST_F(SrciServerTest, ExchangeConfigThroughTheDispatchAppliesToTheOwner) {
    // execMode 1, prio 2, parSeq 1, logLevel 20, enable, delayTime 250,
    // waitForNrOfCmd 3, lifeSignTimeOut 32, syncDelay 100, syncReaction 1,
    // inSyncClient tool, enableSync tool and frame.
    std::array<std::uint8_t, srci::SRCITypes::ACR::kMessageBytes> payload{
        0x23, 0x28, 0x01, 0x12, 0x14, 0x02, 0x00, 0xFA, 0x00, 0x03,
        0x00, 0x20, 0x00, 0x64, 0x01, 0x00, 0x01, 0x00, 0x03, 0x00};
    std::array<std::uint8_t, srci::SRCITypes::ACR::kMessageBytes> response{};
    struct Case {
        const char* name;
        std::uint8_t lifesignLow;
        bool error;
        std::uint16_t code;
        std::int32_t syncReaction;
        std::uint8_t logLevel;
    } const cases[] = {
        {"lifesign 31 ms below twice the 16 ms cycle", 31, true, 0x8D14, 0, 1},
        {"lifesign 32 ms", 32, false, 0, 1, 20},
    };
    for (const auto& c : cases) {
        payload[11] = c.lifesignLow;
        const srci::DispatchOutcome o =
            server->dispatch().serverTask(payload.data(), 9000, 5, srci::CommandFlags{}, response.data());
        EXPECT_EQ(o.error, c.error) << c.name;
        EXPECT_EQ(o.errorCode, c.code) << c.name;
        EXPECT_EQ(server->states().syncReaction, c.syncReaction) << c.name;
        EXPECT_EQ(server->log().logLevel(), c.logLevel) << c.name;
    }
    EXPECT_EQ(server->exchangeConfig().settings().lifesignTimeout, 32);
}

// The owner's links add nothing to allocate in the steady exchange: the
// machines, the snapshot and the command side run in place.
TEST_F(SrciServerTest, TheSteadyExchangeThroughTheOwnerAllocatesNothing) {
    auto side = std::make_unique<CommandSideDouble>();
    server->installCommandSide(std::move(side));
    initialise();
    step();
    robot.keepSnapshots = false;
    brix::test::ThreadAllocScope scope;
    for (std::uint16_t counter = 1; counter <= 100; ++counter) {
        plc.sequence(18, counter, {});
        step();
        step();  // unchanged counter
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(telState(), TelState::INITIALIZED);
    EXPECT_EQ(robot.last.riState, srci::RiState::INITIALIZED);
    EXPECT_EQ(robot.last.jogHandlerState, 7);
}

}  // namespace

namespace {

// The group commands come with the server, over its own scheduler, and
// start afresh with every new PLC connection.
TEST_F(SrciServerTest, GroupCommandsAreInstalledAndResetByTheInitialisation) {
    ASSERT_NE(server->groupCommands(), nullptr);
    for (std::uint16_t code : {1000, 1001, 1004, 2000, 2001, 2002, 2003, 9001})
        EXPECT_TRUE(server->dispatch().hasHandler(code)) << code;

    srci::SrciCommandParameters read;
    read.payload[0] = 0x23;  // 9001
    read.payload[1] = 0x29;
    read.payload[6] = 20;
    srci::SrciCommandResponse response;
    server->groupCommands()->readMessages(read, response);
    EXPECT_EQ(server->groupCommands()->messageLevel(), 20);
    step();
    EXPECT_EQ(robot.last.messageLevel, 20);
    initialise();
    EXPECT_EQ(server->groupCommands()->messageLevel(), 5);
    EXPECT_EQ(robot.last.messageLevel, 5);
}

}  // namespace
