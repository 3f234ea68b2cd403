/*
 * Drives the server side of the telegram handshake, from working out the telegram layout to
 * initialising, failing, acknowledging, resuming and resetting the connection. The first test
 * calls the layout calculation alone; the others act as the PLC through the fixture, change fields
 * of plc, run a cycle and look at the server's state, its reply telegram, the log and the fake
 * robot side. State carries over from step to step, so the order of steps is part of what is
 * tested. A fresh server first has to offer initialisation, which is why INITIALIZE takes effect
 * in the second step at the earliest. Tables that run several server cases build a new server for
 * each one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ServerCycleFixture.h"
#include "control/channels/srci/TelegramLayout.h"

namespace {

using namespace srci::test;
namespace TelState = srci::TelState;
namespace TelControl = srci::TelControl;

// A sequence gets what is left after the header, the optional areas and the final consistency
// byte. With no options the SC side has 40 - 10 - 1 = 29 bytes from offset 10, and the CS side 64
// - 18 - 1 = 45 from offset 18. With two sequences the rest is halved and the second takes the odd
// byte: 64 - 10 - 1 = 53 gives 26 at 10 and 27 at 36.
TEST(TelegramLayoutTest, AreasFollowTheTelegramNumbers) {
    struct Case {
        const char* name;
        std::uint16_t numberCS, numberSC, lengthCS, lengthSC;
        // SC: cartesian, short joint, bit 3, bit 4, ext cartesian, ext joint, bit 11 offsets (-1 absent)
        std::array<int, 7> scAreas;
        std::array<int, 4> scSequences;  // length, offset, length, offset (second -1: one sequence)
        std::array<int, 4> csSequences;
        // The selectors are two bytes directly after the 18-byte client header, so where they are
        // present the CS sequence starts at 20 instead of 18. The rows for bit 4 alone and bit 12
        // alone have none.
        int selectors;  // CS offset of the selector bytes, -1 none
        // Zero means the layout was accepted. The failure -85 is the telegram state 171 seen as a
        // signed byte (171 - 256), the state the handshake test below expects for the same
        // numbers. The sequences are still filled in for that row.
        std::int16_t result;
    } const cases[] = {
        {"no options", 0x0000, 0x0000, 64, 40, {-1, -1, -1, -1, -1, -1, -1}, {29, 10, -1, -1}, {45, 18, -1, -1}, -1, 0},
        {"two positions", 0x0000, 0x0006, 100, 256, {10, 50, -1, -1, -1, -1, -1}, {175, 80, -1, -1},
         {79, 20, -1, -1}, 18, 0},
        {"two sequences", 0x0100, 0x0102, 512, 512, {10, -1, -1, -1, -1, -1, -1}, {230, 50, 231, 280},
         {245, 20, 246, 265}, 18, 0},
        // 10 + 24 (bit 4) + 24 (bit 4 again) = 58
        {"bit 4 reserved twice", 0x0000, 0x0010, 64, 100, {-1, -1, -1, 34, -1, -1, -1}, {41, 58, -1, -1},
         {45, 18, -1, -1}, -1, 0},
        // 10 +40 +30 +24 +24 +20 +20 +24 +24 = 216
        {"every area", 0x0000, 0x0E1E, 64, 300, {10, 50, 80, 192, 128, 148, 168}, {83, 216, -1, -1},
         {43, 20, -1, -1}, 18, 0},
        {"bit 12 takes no room", 0x0000, 0x1000, 64, 64, {-1, -1, -1, -1, -1, -1, -1}, {53, 10, -1, -1},
         {45, 18, -1, -1}, -1, 0},
        {"odd split", 0x0100, 0x0100, 64, 64, {-1, -1, -1, -1, -1, -1, -1}, {26, 10, 27, 36}, {22, 18, 23, 40},
         -1, 0},
        {"sequence bits differ", 0x0100, 0x0000, 64, 64, {-1, -1, -1, -1, -1, -1, -1}, {53, 10, -1, -1},
         {22, 18, 23, 40}, -1, -85},
    };
    for (const auto& c : cases) {
        srci::ClientHeader h;
        h.telegramNumberCS = c.numberCS;
        h.telegramNumberSC = c.numberSC;
        h.telegramLengthCS = c.lengthCS;
        h.telegramLengthSC = c.lengthSC;
        // A new config for each row keeps an area from an earlier row from being taken for one of
        // this row.
        srci::SRCITypes::CalculatedConfig config;
        EXPECT_EQ(srci::initRLServerTelegramVersion(h, config), c.result) << c.name;
        const auto& sc = config.sc;
        // Pairs each presence flag with its area in the order of scAreas, so that one loop can
        // compare them. The pointers refer to config, which lives until the end of this iteration.
        const std::pair<bool, const srci::SRCITypes::Area*> areas[7] = {
            {sc.cartesianCyclic, &sc.cartesianCyclicArea}, {sc.shortJoint, &sc.shortJointArea},
            {sc.bit3, &sc.areaBit3}, {sc.bit4, &sc.areaBit4}, {sc.extendedCartesian, &sc.extendedCartesianArea},
            {sc.extendedJoint, &sc.extendedJointArea}, {sc.bit11, &sc.areaBit11}};
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(areas[i].first, c.scAreas[i] >= 0) << c.name << " area " << i;
            // An absent area is checked by its flag alone, as its offset has no expected value.
            if (c.scAreas[i] >= 0) {
                EXPECT_EQ(areas[i].second->offset, static_cast<std::uint32_t>(c.scAreas[i]))
                    << c.name << " area " << i;
            }
        }
        // Shared by both directions. The second record is compared only where two sequences are
        // expected; otherwise the flag alone says that it is not in use.
        auto checkSequences = [&](const std::array<srci::SRCITypes::SequenceRecord, 2>& s, bool two,
                                  const std::array<int, 4>& expected, const char* dir) {
            EXPECT_EQ(two, expected[2] >= 0) << c.name << " " << dir;
            EXPECT_EQ(s[0].length, expected[0]) << c.name << " " << dir;
            EXPECT_EQ(s[0].offset, static_cast<std::uint32_t>(expected[1])) << c.name << " " << dir;
            if (expected[2] >= 0) {
                EXPECT_EQ(s[1].length, expected[2]) << c.name << " " << dir;
                EXPECT_EQ(s[1].offset, static_cast<std::uint32_t>(expected[3])) << c.name << " " << dir;
            }
        };
        checkSequences(sc.sequences, sc.twoSequences, c.scSequences, "SC");
        checkSequences(config.cs.sequences, config.cs.twoSequences, c.csSequences, "CS");
        EXPECT_EQ(config.cs.positionSelectors.length, c.selectors >= 0 ? 2u : 0u) << c.name;
        if (c.selectors >= 0) { EXPECT_EQ(config.cs.positionSelectors.offset, 18u) << c.name; }
    }
}

// Adds nothing to the fixture but gives these tests their own suite name. GoogleTest builds a new
// fixture object for each test, so server, log and PLC do not carry over between tests.
struct HandshakeTest : ServerCycleFixture {};

// Each case is a telegram sequence from a fresh server: the PLC's control
// command and header changes per step, the telegram and robot-interface
// states after it.
TEST_F(HandshakeTest, TelegramControlSequences) {
    using Change = std::function<void(Plc&)>;
    // The change is applied before the cycle runs, and the two states are those expected after it.
    // A change stays in force for the following steps: after cs30 the length remains 30, so the
    // case with the acknowledged error needs cs256 before it can initialise.
    struct Step {
        std::uint8_t control;
        std::uint8_t telState;
        std::uint8_t riState;
        Change change;
    };
    // An empty std::function tests as false, which the loop below uses to skip it; calling it
    // would throw.
    const Change none;
    // 31 and 512 are the limits that are still accepted; 30 and 513 are refused in either
    // direction with state 163.
    const Change lengths31 = [](Plc& p) { p.lengthCS = 31; p.lengthSC = 31; };
    const Change lengths512 = [](Plc& p) { p.lengthCS = 512; p.lengthSC = 512; };
    const Change cs30 = [](Plc& p) { p.lengthCS = 30; };
    const Change cs256 = [](Plc& p) { p.lengthCS = 256; };
    const Change sc30 = [](Plc& p) { p.lengthSC = 30; };
    const Change cs513 = [](Plc& p) { p.lengthCS = 513; };
    const Change sc513 = [](Plc& p) { p.lengthSC = 513; };
    const Change major2 = [](Plc& p) { p.version = 0x40; };
    const Change axes1 = [](Plc& p) { p.axes = 1; };
    // Two errors in one telegram show which is reported: the axes group (170) wins over the length
    // (163).
    const Change cs513axes1 = [](Plc& p) { p.lengthCS = 513; p.axes = 1; };
    const Change sequencesDiffer = [](Plc& p) { p.numberCS = 0x0100; p.numberSC = 0x0000; };
    const Change scBit1 = [](Plc& p) { p.numberSC = 0x0002; };
    // The areas end at 216, so a telegram of 216 bytes leaves 216 - 216 - 1 = -1 for the sequence.
    // The length must be handled as signed here, or it would look like a huge amount of room.
    const Change crowded = [](Plc& p) { p.numberSC = 0x0E1E; p.lengthSC = 216; };  // sequence -1 bytes
    // The cartesian area ends at 50, which leaves 55 - 50 - 1 = 4 bytes, the least that is
    // accepted.
    const Change room4 = [](Plc& p) { p.numberSC = 0x0002; p.lengthSC = 55; };     // 4 bytes: fits
    const Change room3 = [](Plc& p) { p.numberSC = 0x0002; p.lengthSC = 54; };     // 3 bytes: refused
    const Change versionZero = [](Plc& p) { p.version = 0; };
    const Change versionBack = [](Plc& p) { p.version = 0x21; };
    // Plc{} has to come first, as it would otherwise bring back the default version, lengths and
    // time. The zeros last until another change replaces them, here restarted.
    const Change allZero = [](Plc& p) {
        p = Plc{};
        p.version = 0;
        p.lengthCS = p.lengthSC = 0;
        p.time = srci::Timestamp{0, 0};
        p.advanceLifesign = false;
    };
    const Change restarted = [](Plc& p) { p = Plc{}; };
    constexpr std::uint8_t I = TelControl::INITIALIZE, R = TelControl::RESUME, X = TelControl::RESET,
                           A = TelControl::ACK_ERROR, E = TelControl::CLIENT_RI_ERROR;
    // A row such as {I, 255, 71} sends INITIALIZE and expects telegram state 255 and robot
    // interface state 71. What an acknowledged error leads to depends on what came before: 254
    // (initialise) if the connection was never up or was reset, 253 (resume) if it was up and
    // broke. In 253 an INITIALIZE is refused with 161, while RESUME leads back to 255.
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } const cases[] = {
        {"first step offers initialisation", {{0, 254, 0, none}, {0, 254, 0, none}}},
        {"initialise", {{0, 254, 0, none}, {I, 255, 71, none}, {0, 255, 71, none}}},
        {"initialise at once", {{I, 254, 0, none}, {I, 255, 71, none}}},
        {"shortest telegrams", {{0, 254, 0, none}, {I, 255, 71, lengths31}}},
        {"longest telegrams", {{0, 254, 0, none}, {I, 255, 71, lengths512}}},
        {"client telegram 30", {{0, 254, 0, none}, {I, 163, 0, cs30}}},
        {"server telegram 30", {{0, 254, 0, none}, {I, 163, 0, sc30}}},
        {"client telegram 513", {{0, 254, 0, none}, {I, 163, 0, cs513}}},
        {"server telegram 513", {{0, 254, 0, none}, {I, 163, 0, sc513}}},
        {"length and axes group", {{0, 254, 0, none}, {I, 170, 0, cs513axes1}}},
        {"major version 2", {{0, 254, 0, none}, {I, 164, 0, major2}}},
        {"axes group 1", {{0, 254, 0, none}, {I, 170, 0, axes1}}},
        {"sequence bits differ", {{0, 254, 0, none}, {I, 171, 0, sequencesDiffer}}},
        {"no room for the sequence", {{0, 254, 0, none}, {I, 166, 0, crowded}}},
        {"room for the sequence header", {{0, 254, 0, none}, {I, 255, 71, room4}}},
        {"one byte short", {{0, 254, 0, none}, {I, 166, 0, room3}}},
        {"an error stays until acknowledged",
         {{0, 254, 0, none}, {I, 163, 0, cs30}, {I, 163, 0, none}, {R, 163, 0, none}, {A, 254, 0, none},
          {I, 255, 71, cs256}}},
        {"number changed after initialisation",
         {{0, 254, 0, none}, {I, 255, 71, none}, {0, 169, 0, scBit1}, {0, 169, 0, none}, {A, 253, 0, none}}},
        {"reset while initialised",
         {{0, 254, 0, none}, {I, 255, 71, none}, {X, 167, 0, none}, {0, 167, 0, none}, {A, 254, 0, none},
          {I, 255, 71, none}}},
        {"reset before initialisation", {{0, 254, 0, none}, {X, 254, 0, none}, {I, 255, 71, none}}},
        {"client RI error while initialised",
         {{0, 254, 0, none}, {I, 255, 71, none}, {E, 162, 0, none}, {A, 253, 0, none}, {I, 161, 0, none},
          {A, 253, 0, none}, {R, 255, 71, none}}},
        {"resume offered before any initialisation is refused", {{0, 254, 0, none}, {R, 161, 0, none}}},
        {"connection lost", {{0, 254, 0, none}, {I, 255, 71, none}, {0, 255, 71, none}, {0, 173, 0, versionZero},
                             {A, 253, 0, versionBack}, {R, 255, 71, none}}},
        {"PLC restart with an all-zero telegram",
         {{0, 254, 0, none}, {I, 255, 71, none}, {0, 255, 71, none}, {0, 173, 0, allZero}, {0, 173, 0, none},
          {A, 253, 0, restarted}, {R, 255, 71, none}}},
        {"connection lost then reset",
         {{0, 254, 0, none}, {I, 255, 71, none}, {0, 173, 0, versionZero}, {X, 254, 0, versionBack},
          {I, 255, 71, none}}},
    };
    for (const auto& c : cases) {
        // The robot side is put back to its defaults before the new server is built on it. The log
        // is kept from case to case, so this test makes no statement about log lines.
        side = FakeServerSide{};
        cycle = std::make_unique<srci::ServerCycle>(log, side);
        plc = Plc{};
        int n = 0;
        for (const Step& s : c.steps) {
            if (s.change) s.change(plc);
            // Set after the change, because allZero and restarted replace the whole struct and
            // would wipe the control command.
            plc.control = s.control;
            step();
            EXPECT_EQ(telState(), s.telState) << c.name << " step " << n;
            EXPECT_EQ(side.ri, s.riState) << c.name << " step " << n;
            EXPECT_EQ(out[3], s.telState) << c.name << " step " << n << ": the header reports it";
            ++n;
        }
    }
}

// State 163 is 0xA3, and both spellings must appear in the log. The first step is needed to reach
// the state in which INITIALIZE is looked at.
TEST_F(HandshakeTest, ALengthFailureIsReportedAsHexAndDecimal) {
    step();
    plc.lengthCS = 30;
    plc.control = TelControl::INITIALIZE;
    step();
    EXPECT_TRUE(wrote("not initialized due to invalid telegram length"));
    EXPECT_TRUE(wrote("not initialized due to telegram error (0xA3)"));
    EXPECT_TRUE(wrote("163"));
    // 83 is the transaction RI_ERROR. A length failure raises it twice, the version failure in the
    // next test once.
    EXPECT_EQ(side.transactions, (std::vector<std::uint8_t>{83, 83}));
}

TEST_F(HandshakeTest, AVersionFailureHasNoFailureMessages) {
    step();
    plc.version = 0x40;
    plc.control = TelControl::INITIALIZE;
    step();
    EXPECT_TRUE(wrote("not initialized due to telegram SRCI version not supported"));
    // The state is 164 after this failure, but unlike the 163 above the number must not appear in
    // the log.
    EXPECT_FALSE(wrote("164"));
    EXPECT_EQ(side.transactions, (std::vector<std::uint8_t>{83}));
}

// 0x0006 selects the cartesian area of 40 bytes and the short joint area of 30, so the sequence is
// expected at 10 + 40 + 30 = 80.
TEST_F(HandshakeTest, InitialisationSetsTheSpeedOverrideAndTheLayout) {
    plc.numberSC = 0x0006;
    initialise();
    EXPECT_EQ(side.overrides, std::vector<double>{5.0});
    EXPECT_EQ(cycle->data().speedOverride, 5.0);
    EXPECT_EQ(cycle->data().calculatedConfig.sc.sequences[0].offset, 80u);
    EXPECT_EQ(cycle->data().initialTelegramNumbers, (std::array<std::uint16_t, 2>{0x0000, 0x0006}));
    EXPECT_EQ(side.transactions, std::vector<std::uint8_t>{80});
    // The header carries the override in hundredths: 5.0 becomes 500 in bytes 8 and 9.
    EXPECT_EQ(srci::test::getU16(out, 8), 500);  // the command side's override bytes
}

// The failed override takes the interface state back to 0 during initialisation, but the reset
// itself follows in the next step and ends in READY_FOR_INIT. It is logged without raising a fatal
// error.
TEST_F(HandshakeTest, ARobotSideWithoutSpeedOverrideResetsTheServerInTheNextStep) {
    const struct {
        srci::LinkResult result;
        const char* text;
    } cases[] = {
        {{srci::LinkResult::Status::NotImplemented, 0},
         "speed override not initialized : firmware function is not implemented: setSpeedOverride"},
        {{srci::LinkResult::Status::Error, 77}, "speed override not initialized : firmware function returned error : [77]"},
    };
    for (const auto& c : cases) {
        side = FakeServerSide{};
        side.overrideResult = c.result;
        log.setLogLevel(1);
        cycle = std::make_unique<srci::ServerCycle>(log, side);
        plc = Plc{};
        // Lines written for the previous case are dropped, so that wrote() answers for this case.
        manager.written.clear();
        initialise();
        EXPECT_TRUE(wrote(c.text)) << c.text;
        EXPECT_EQ(side.ri, 0) << c.text;
        // Without this the PLC would go on asking for INITIALIZE, and the next step would not show
        // the reset on its own.
        plc.control = 0;
        step();
        EXPECT_EQ(telState(), TelState::READY_FOR_INIT) << c.text;
        EXPECT_EQ(side.resets, 1) << c.text;
        EXPECT_FALSE(log.fatalErrorRaised()) << c.text;
    }
}

TEST_F(HandshakeTest, AResetZeroesTheWholeServerTelegram) {
    initialise();
    // Filling the reply with a non-zero pattern makes bytes that the reset leaves alone visible.
    out.fill(0xEE);
    plc.control = TelControl::RESET;
    step();
    EXPECT_EQ(telState(), TelState::ERR_RESET_AFTER_INITIALIZED);
    EXPECT_EQ(out[3], TelState::ERR_RESET_AFTER_INITIALIZED);
    // Starts after the ten header bytes and runs to the end of the buffer, beyond lengthSC,
    // because the whole buffer has to be cleared.
    for (std::size_t i = 10; i < out.size(); ++i) {
        if (i == plc.lengthSC - 1u) continue;  // the consistency byte
        EXPECT_EQ(out[i], 0) << i;
    }
    EXPECT_EQ(side.resets, 1);
    EXPECT_EQ(side.restores, 1);
    EXPECT_TRUE(wrote("Reset request received after being initialized. Reinitializing"));
}

// A PLC holds RESET for many cycles: the server resets in each of them,
// but writes what happened when it happens (the first step of the hold,
// the interface becoming ready in the second), never once per cycle.
TEST_F(HandshakeTest, AHeldResetWritesItsLinesOnce) {
    initialise();
    plc.control = TelControl::RESET;
    for (int i = 0; i < 5; ++i) step();
    // Holding RESET is enough to get from the error state to READY_FOR_INIT; no ACK_ERROR is
    // needed in between.
    EXPECT_EQ(telState(), TelState::READY_FOR_INIT);
    plc.control = 0;
    step();
    plc.control = TelControl::RESET;
    step();
    EXPECT_EQ(telState(), TelState::READY_FOR_INIT);
    // Five steps of the first hold and one of the second.
    EXPECT_EQ(side.resets, 6);  // the reset itself still runs every step
    // Two holds give two of each line, except for the one about being initialised: the second hold
    // starts from READY_FOR_INIT, so it is written once.
    const struct {
        const char* text;
        int times;
    } lines[] = {
        {"The servers state has been reset on client request. Client restart may ba a cause.", 2},
        {"Reset robot simulator instance", 2},
        {"Reset request received", 2},
        {"Reset request received after being initialized. Reinitializing", 1},
        {"Ready for initialization", 2},
    };
    for (const auto& l : lines) EXPECT_EQ(countWritten(l.text), l.times) << l.text;
}

// With equal counters the first sequence is taken. For {7, 3} the second one is: its counter 3 is
// stored, the first stays at 0 and becomes the next to be read.
TEST_F(HandshakeTest, TwoSequencesStartOnTheSmallerCounter) {
    const struct {
        std::uint16_t first, second;
        std::uint16_t active;
    } cases[] = {{7, 3, 1}, {3, 3, 0}, {3, 7, 0}};
    for (const auto& c : cases) {
        side = FakeServerSide{};
        cycle = std::make_unique<srci::ServerCycle>(log, side);
        plc = Plc{};
        // Both numbers need the two-sequence bit, since a difference between the directions is
        // refused with state 171.
        plc.numberCS = plc.numberSC = 0x0100;
        plc.lengthCS = plc.lengthSC = 64;
        // A 64-byte client telegram has 45 bytes for sequences, split into 22 and 23, so the areas
        // start at 18 and at 18 + 22 = 40.
        plc.sequence(18, c.first, {});
        plc.sequence(40, c.second, {});
        plc.control = 0;
        step();
        plc.control = TelControl::INITIALIZE;
        now.steady += std::chrono::milliseconds(10);
        now.system += std::chrono::milliseconds(10);
        const srci::Telegram in = plc.telegram();
        cycle->step(in, out, now);
        // The step goes on to the exchange: the chosen area is read first,
        // its counter taken, and the other becomes the next.
        EXPECT_EQ(cycle->data().lastSequenceNumber[c.active], c.active == 0 ? c.first : c.second) << c.first;
        EXPECT_EQ(cycle->data().lastSequenceNumber[1 - c.active], 0u) << c.first;
        EXPECT_EQ(cycle->data().activeSequence, 1 - c.active) << c.first;
    }
}

TEST_F(HandshakeTest, AFullResetStartsTheInterfaceAfresh) {
    plc.numberSC = 0x0002;
    initialise();
    // Both values are moved away from what is expected after the reset (500 and 0), so that the
    // checks below can tell a reset from no change.
    cycle->data().sync.lifesignTimeout = 100;
    cycle->data().sync.syncConfigured = 1;
    // Called directly and not through a RESET telegram, so the state is NOT_INITIALIZED at first;
    // READY_FOR_INIT is offered by the next step.
    cycle->reset();
    const srci::ServerData& d = cycle->data();
    EXPECT_EQ(d.sc.telState, TelState::NOT_INITIALIZED);
    EXPECT_EQ(d.sync.lifesignTimeout, 500);
    EXPECT_EQ(d.sync.syncConfigured, 0);
    EXPECT_EQ(d.calculatedConfig.sc.telegramLength, 0);
    EXPECT_FALSE(d.calculatedConfig.sc.cartesianCyclic);
    EXPECT_FALSE(d.wasInitialized);
    EXPECT_EQ(side.ri, 0);
    EXPECT_EQ(side.resets, 1);
    step();
    EXPECT_EQ(telState(), TelState::READY_FOR_INIT);
}

}  // namespace
