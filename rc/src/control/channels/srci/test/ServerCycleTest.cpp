/*
 * Checks the server cycle from the outside: fragmented commands and responses, lifesign
 * supervision, fast stops, refused telegrams, synchronisation, clock offset, cyclic positions and
 * allocation. The tests put bytes into the fake PLC's telegram, take a step and compare the
 * answer, the fake robot side and the cycle's data. Most run on the fixture's simulated time; one
 * uses the process clock through the entry point that reads the time itself. Time limits are
 * tested on both sides, so the number of 10 ms steps in a loop is part of what is checked.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "ServerCycleFixture.h"
#include "control/channels/srci/MessageFragments.h"
#include "rtt/Clock.h"
#include "rtt/test/StillClock.h"

namespace {

using namespace srci::test;
using std::chrono::milliseconds;
namespace TelState = srci::TelState;
namespace TelControl = srci::TelControl;
namespace Action = srci::FragmentAction;

struct Fragment {
    std::uint16_t id;
    std::uint8_t action;
    std::uint16_t pointer;
    std::vector<std::uint8_t> data;
};

// The fragments of an SC sequence area as the PLC reads them: the header's
// length, then fragments back to back.
std::vector<Fragment> readArea(const srci::Telegram& t, std::size_t offset) {
    std::vector<Fragment> fragments;
    // The area's header is four bytes, counter and length. An area at 10 with length 33 ends at
    // 47, just before the consistency byte of a 48-byte telegram.
    const std::size_t end = offset + 4 + getU16(t, offset + 2);
    // A fragment has an 8-byte header, so fewer than 8 remaining bytes cannot start another one
    // and end the loop.
    for (std::size_t p = offset + 4; p + 8 <= end;) {
        Fragment f{getU16(t, p), t[p + 3], getU16(t, p + 4), {}};
        const std::uint16_t n = getU16(t, p + 6);
        f.data.assign(t.begin() + static_cast<long>(p + 8), t.begin() + static_cast<long>(p + 8 + n));
        fragments.push_back(f);
        p += 8 + n;
    }
    return fragments;
}

std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& v, std::size_t from, std::size_t to) {
    return {v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(to)};
}

struct ServerCycleTest : ServerCycleFixture {
    // Sends one payload on the single sequence area of a 48-byte client
    // telegram (area at 18, 25 payload bytes).
    void send(std::uint16_t counter, const std::vector<std::uint8_t>& payload) {
        // Clears what an earlier, longer payload left behind, as sequence() overwrites only the
        // bytes it needs.
        plc.body.fill(0);
        plc.sequence(18, counter, payload);
        step();
    }
    std::vector<std::uint8_t> fragment(std::uint16_t id, std::uint8_t action, std::uint16_t pointer,
                                       const std::vector<std::uint8_t>& data) {
        // Encodes into a scratch telegram and cuts it at the end of the fragment, which gives 8
        // header bytes plus the data. With 17 data bytes that is 25, exactly what the 48-byte
        // client telegram can carry.
        srci::Telegram t{};
        const std::size_t end = putFragment(t, 0, id, action, pointer, data);
        return {t.begin(), t.begin() + static_cast<long>(end)};
    }
};

TEST_F(ServerCycleTest, ACommandCrossesInFragmentsAndItsResponseComesBack) {
    plc.lengthCS = plc.lengthSC = 48;  // client payload 25 bytes at 22, server payload 33 at 14
    initialise();
    // 40 bytes need three fragments of at most 17 data bytes: 17, 17 and 6, at pointers 0, 17 and
    // 34.
    const std::vector<std::uint8_t> cmd = cmdBytes(2103, 1, 36, 0x40);  // 40 bytes
    send(1, fragment(1, Action::NEW | Action::FIRST, 0, slice(cmd, 0, 17)));
    EXPECT_EQ(getU16(out, 10), 1);
    EXPECT_EQ(getU16(out, 12), 0);  // nothing to answer yet
    send(2, fragment(1, 0, 17, slice(cmd, 17, 34)));
    EXPECT_EQ(cycle->data().acr[1].cmdActive.state, 0) << "not complete yet";
    send(3, fragment(1, Action::LAST, 34, slice(cmd, 34, 40)));

    // The response: id, DONE, 0, 0, then the CMD's bytes 4 to 39.
    std::vector<std::uint8_t> expected{1, 10, 0, 0};
    expected.insert(expected.end(), cmd.begin() + 4, cmd.end());
    EXPECT_EQ(getU16(out, 10), 3);
    // The 40-byte response does not fit either: 33 payload bytes hold an 8-byte header and 25 data
    // bytes. The answer is already there in the step that delivered the last command fragment.
    EXPECT_EQ(getU16(out, 12), 33);
    auto fragments = readArea(out, 10);
    ASSERT_EQ(fragments.size(), 1u);
    EXPECT_EQ(fragments[0].id, 1);
    EXPECT_EQ(fragments[0].action, Action::FIRST);
    EXPECT_EQ(fragments[0].pointer, 0);
    EXPECT_EQ(fragments[0].data, slice(expected, 0, 25));

    // The same counter again: nothing decoded, nothing written.
    const srci::Telegram before = out;
    // A repeated counter marks a telegram the server has already handled, so the answer must stay
    // as it was and the second response fragment must not go out yet.
    send(3, fragment(1, Action::LAST, 34, slice(cmd, 34, 40)));
    for (std::size_t i = 10; i < 46; ++i) EXPECT_EQ(out[i], before[i]) << i;

    // An empty payload under a new counter is enough to fetch the rest of the response: 15 data
    // bytes behind an 8-byte header make 23.
    send(4, {});
    EXPECT_EQ(getU16(out, 10), 4);
    EXPECT_EQ(getU16(out, 12), 23);
    fragments = readArea(out, 10);
    ASSERT_EQ(fragments.size(), 1u);
    EXPECT_EQ(fragments[0].action, Action::LAST);
    EXPECT_EQ(fragments[0].pointer, 25);
    EXPECT_EQ(fragments[0].data, slice(expected, 25, 40));
    // The payload now ends at 14 + 23 = 37; the bytes of the longer first answer must be gone from
    // there up to the consistency byte.
    for (std::size_t i = 37; i < 47; ++i) EXPECT_EQ(out[i], 0) << i;
    EXPECT_EQ(out[47], out[1]) << "consistency byte";
    EXPECT_EQ(cycle->data().acr[1].state, 0) << "the finished command's id is free again";

    // The freed id takes a new command.
    send(5, fragment(1, Action::NEW | Action::FIRST | Action::LAST, 0, cmdBytes(2103, 1, 2, 0x70)));
    fragments = readArea(out, 10);
    ASSERT_EQ(fragments.size(), 1u);
    EXPECT_EQ(fragments[0].data, (std::vector<std::uint8_t>{1, 10, 0, 0, 0x70, 0x71}));
    // Two steps from initialise() and six sends, the repeated one included.
    EXPECT_EQ(side.snapshots, 8);  // every step
}

TEST_F(ServerCycleTest, AFrozenLifesignTimesOutAndTheInterfaceResumes) {
    initialise();
    plc.advanceLifesign = false;
    step();  // the first step with the same lifesign starts the watch
    // The time-out needs more than 500 ms, so the 50th step after the start of the watch, at
    // exactly 500 ms, must still pass.
    for (int i = 1; i <= 50; ++i) step();  // 500 ms later: not yet
    EXPECT_EQ(telState(), TelState::INITIALIZED);
    EXPECT_EQ(side.ri, 71);
    step();  // 510 ms
    EXPECT_EQ(telState(), TelState::ERR_LIFESIGN_TIMEOUT);
    EXPECT_EQ(out[3], TelState::ERR_LIFESIGN_TIMEOUT);
    // The time-out reaches the robot side as transaction 83, which puts the fake's state back to
    // 0.
    EXPECT_EQ(side.ri, 0);
    EXPECT_TRUE(wrote("Lifesign timeout"));
    EXPECT_EQ(side.transactions.back(), 83);

    plc.advanceLifesign = true;
    plc.control = TelControl::ACK_ERROR;
    step();
    EXPECT_EQ(telState(), TelState::READY_FOR_RESUME);
    plc.control = TelControl::RESUME;
    step();
    EXPECT_EQ(telState(), TelState::INITIALIZED);
    // The fake gets from 0 to 71 only by RI_INITIALIZE, so resuming must have initialised the
    // robot interface again.
    EXPECT_EQ(side.ri, 71);
}

// The step the owner runs takes its time from the process's clock: in a
// simulation that lags behind the wall, a PLC that keeps pace with the
// simulated time is never timed out for the lag, and one that does not is.
TEST_F(ServerCycleTest, TheLifesignIsTimedOnTheProcessClockNotTheWall) {
    using RTT::os::Clock;
    // Must exist before the first step: from here on the test counts on the process clock moving
    // by Clock::advance alone.
    const RTT::os::test::StillClock simulated;
    const auto stepAfter = [&](std::chrono::milliseconds processTime) {
        Clock::advance(std::chrono::duration_cast<std::chrono::nanoseconds>(processTime).count());
        // Calls the entry point that takes no time, so the fixture's simulated now plays no part
        // in this test.
        cycle->SRCIServerMainFunction(plc.telegram(), out);
    };
    plc.control = 0;
    stepAfter(milliseconds(10));
    plc.control = TelControl::INITIALIZE;
    stepAfter(milliseconds(10));
    plc.control = 0;
    ASSERT_EQ(telState(), TelState::INITIALIZED);

    plc.advanceLifesign = false;
    stepAfter(milliseconds(10));  // the watch starts
    // 490 ms of process time while more than the 500 ms time-out passes on
    // the wall.
    Clock::advance(490 * RTT::os::kNanosPerMilli);
    // If the step read the wall clock it would see at least 600 ms here and time out; on the
    // process clock it sees 490 ms.
    std::this_thread::sleep_for(milliseconds(600));
    cycle->SRCIServerMainFunction(plc.telegram(), out);
    EXPECT_EQ(telState(), TelState::INITIALIZED);
    EXPECT_EQ(side.ri, 71);
    EXPECT_FALSE(wrote("Lifesign timeout"));

    stepAfter(milliseconds(20));  // 510 ms frozen on the process clock
    EXPECT_EQ(telState(), TelState::ERR_LIFESIGN_TIMEOUT);
    EXPECT_EQ(side.ri, 0);
    EXPECT_TRUE(wrote("Lifesign timeout"));
}

TEST_F(ServerCycleTest, ALifesignIsSupervisedOnlyWhileFrozenAndInitialised) {
    struct Case {
        const char* name;
        bool initialised;
        bool frozen;
        std::uint16_t timeout;
        // The first frozen step only starts the watch, so 11 steps measure 100 ms and 12 steps
        // measure 110 ms.
        int steps;
        std::uint8_t telState;
    } const cases[] = {
        {"changing", true, false, 500, 200, TelState::INITIALIZED},
        {"frozen before initialisation", false, true, 500, 200, TelState::READY_FOR_INIT},
        {"configured 100 ms, 100 ms", true, true, 100, 11, TelState::INITIALIZED},
        {"configured 100 ms, 110 ms", true, true, 100, 12, TelState::ERR_LIFESIGN_TIMEOUT},
    };
    for (const auto& c : cases) {
        // Assigns to the existing object instead of replacing it, because the log's callback keeps
        // pointing at it. The cycle is then built anew, so no state carries over from the case
        // before.
        side = FakeServerSide{};
        cycle = std::make_unique<srci::ServerCycle>(log, side);
        plc = Plc{};
        if (c.initialised) initialise();
        else step();
        cycle->data().sync.lifesignTimeout = c.timeout;
        plc.advanceLifesign = !c.frozen;
        for (int i = 0; i < c.steps; ++i) step();
        EXPECT_EQ(telState(), c.telState) << c.name;
    }
}

TEST_F(ServerCycleTest, FastStopRequestsAreCountedModuloSixteen) {
    plc.fastStop = 14;
    initialise();  // takes the counter as it stands
    // Counts from here, so that whatever initialise() may have served does not matter.
    const int before = side.fastStopsServed;
    // From 14 the counter runs over 15 and 0 to 1, which is three requests: (1 - 14) modulo 16 =
    // 3.
    plc.fastStop = 1;
    step();
    EXPECT_EQ(side.fastStopsServed - before, 3);
    // The counter is a running number and not a request flag, so sending the same value again asks
    // for nothing.
    step();
    EXPECT_EQ(side.fastStopsServed - before, 3);
    plc.fastStop = 2;
    step();
    EXPECT_EQ(side.fastStopsServed - before, 4);
}

TEST_F(ServerCycleTest, AMalformedTelegramIsRefusedWithItsCodeAndChangesNothing) {
    struct Case {
        const char* name;
        std::uint16_t payloadLength;  // announced in the sequence header
        bool refused;
        const char* text;
        std::uint32_t code;
    } const cases[] = {
        {"payload up to the consistency byte", 25, false, "", 0},
        {"payload onto the consistency byte", 26, true,
         "Invalid sequence payload length. Length overflows telegram length (48)", 0x9A07},
    };
    for (const auto& c : cases) {
        side = FakeServerSide{};
        cycle = std::make_unique<srci::ServerCycle>(log, side);
        plc = Plc{};
        // The log and its recorder are shared by the cases, so old messages would otherwise be
        // found by the search below.
        manager.written.clear();
        plc.lengthCS = plc.lengthSC = 48;
        initialise();
        std::vector<std::uint8_t> payload = fragment(2, Action::NEW | Action::FIRST | Action::LAST, 0,
                                                     cmdBytes(2103, 1, 13, 0x10));  // 25 bytes
        plc.body.fill(0);
        plc.sequence(18, 1, payload);
        // Changes only the announced length at 18 + 2; the fragment itself stays intact. From 22
        // on, 25 bytes end at byte 46, while 26 would take in byte 47, the consistency byte.
        srci::test::putU16(plc.body, 20, c.payloadLength);
        step();
        const auto& entry = cycle->data().acr[2];
        if (!c.refused) {
            const auto fragments = readArea(out, 10);  // answered and freed in the same step
            ASSERT_EQ(fragments.size(), 1u) << c.name;
            EXPECT_EQ(fragments[0].id, 2) << c.name;
            EXPECT_EQ(side.ri, 71) << c.name;
            continue;
        }
        // The complete, valid fragment for id 2 must not have been taken in before the length was
        // found wrong.
        EXPECT_EQ(entry.cmdReceived.state, 0) << c.name;
        EXPECT_EQ(entry.state, 0) << c.name;
        EXPECT_EQ(side.ri, 0) << c.name;
        const auto it = std::find_if(manager.written.begin(), manager.written.end(),
                                     [&](const srci::api::LogMessage& m) { return m.text == c.text; });
        ASSERT_NE(it, manager.written.end()) << c.name;
        EXPECT_EQ(it->code, c.code) << c.name;
        EXPECT_EQ(it->severity, srci::api::Severity::Fatal) << c.name;
        // The refusal and the reset fall into different steps. Afterwards the remembered sequence
        // number is 0 again.
        step();  // the handshake resets the server
        EXPECT_EQ(telState(), TelState::READY_FOR_INIT) << c.name;
        EXPECT_EQ(side.resets, 1) << c.name;
        EXPECT_EQ(cycle->data().lastSequenceNumber[0], 0u) << c.name;
    }
}

TEST_F(ServerCycleTest, AFragmentErrorEndsTheExchangeAsADecodingError) {
    plc.lengthCS = plc.lengthSC = 48;
    initialise();
    // The fragment is complete and fits its area; what it gets wrong is the id 0, as command ids
    // start at 1.
    send(1, fragment(0, Action::NEW | Action::FIRST | Action::LAST, 0, cmdBytes(2103, 1, 2, 0)));
    EXPECT_TRUE(wrote("error while decoding sequence payload"));
    EXPECT_EQ(side.ri, 0);
    step();
    EXPECT_EQ(telState(), TelState::READY_FOR_INIT);
}

TEST_F(ServerCycleTest, TheInterfaceFollowsTheRequestedSynchronisation) {
    initialise();
    // Refers into the current cycle's data, so the changes below take effect with the next step.
    srci::SyncSettings& sync = cycle->data().sync;
    sync.syncLossTime = 200;
    step();
    EXPECT_EQ(side.ri, 71) << "mask 0 never synchronises";
    sync.syncConfigured = 1;
    sync.syncRequestMask = 0x03;
    // One of the two requested bits is missing, and the interface synchronises only when all bits
    // of the mask are set.
    sync.syncStatus = 0x01;
    step();
    EXPECT_EQ(side.ri, 71);
    // 0x83 & 0x03 gives 0x03, so the request is met although the status differs from the mask.
    sync.syncStatus = 0x83;  // bit 7 plays no part
    step();
    EXPECT_EQ(side.ri, 72);

    sync.syncStatus = 0x01;
    for (int i = 0; i < 10; ++i) step();
    sync.syncStatus = 0x03;  // recovered within 200 ms
    // 500 ms go by, far more than the loss time, to show that the earlier short loss is forgotten
    // and does not run on.
    for (int i = 0; i < 50; ++i) step();
    EXPECT_EQ(side.ri, 72);

    sync.syncStatus = 0x01;
    step();  // the loss starts here
    for (int i = 0; i < 20; ++i) step();  // 200 ms: not more than the loss time
    EXPECT_EQ(side.ri, 72);
    // 210 ms after the loss began, the first step beyond the 200 ms limit.
    step();
    EXPECT_EQ(side.ri, 71);
}

TEST_F(ServerCycleTest, ThePlcClockOffsetFollowsOnlyJumps) {
    // now: 13000 days after the PLC epoch; the PLC is 1 h 2 min 3.004 s ahead.
    plc.time = srci::Timestamp{13000, 3723004};
    // A step of 0 ms holds the server's time at the start of day 13000, so the offset is exactly
    // the PLC's time of that day.
    step(milliseconds(0));
    EXPECT_EQ(cycle->plcClockOffsetNs(), 3723004LL * 1000000);
    EXPECT_EQ(countWritten("Set/Update RC->PLC time offset: 1h 2m 3s 4ms"), 1);
    // 59 s away from the offset in force is below the limit, so the old offset stays and the
    // difference is not added up.
    plc.time.milliseconds += 59000;
    step(milliseconds(0));
    EXPECT_EQ(cycle->plcClockOffsetNs(), 3723004LL * 1000000);
    plc.time.milliseconds += 1000;  // 60 s from the offset in force
    step(milliseconds(0));
    EXPECT_EQ(cycle->plcClockOffsetNs(), 3783004LL * 1000000);
    // Day 12998 at 86399999 ms is 1 ms before day 12999, and so 86400001 ms behind the server. The
    // text shows one minus sign in front for the whole offset.
    plc.time = srci::Timestamp{12998, 86400000 - 1};  // a day and 1 ms behind
    step(milliseconds(0));
    EXPECT_EQ(cycle->plcClockOffsetNs(), -86400001LL * 1000000);
    EXPECT_TRUE(wrote("Set/Update RC->PLC time offset: -24h 0m 0s 1ms"));
}

TEST_F(ServerCycleTest, InconsistentFramesAreReportedOncePerChange) {
    initialise();
    plc.consistent = false;
    for (int i = 0; i < 100; ++i) step();
    plc.consistent = true;
    const std::string text =
        "100 inconsistent data frames received. Make sure the complete telegram data is sent to the RC in one frame.";
    EXPECT_EQ(countWritten(text), 0) << "at most one report a minute";
    // The frames are consistent again by now; the report still comes, with the total gathered
    // before.
    step(std::chrono::seconds(60));
    EXPECT_EQ(countWritten(text), 1);
    // The report does not clear the counter, so the next one is due only when the total has
    // changed.
    EXPECT_EQ(cycle->data().inconsistentFrameCount, 100u);
    step(std::chrono::seconds(60));
    EXPECT_EQ(countWritten(text), 1) << "no change, no report";
}

TEST_F(ServerCycleTest, CyclicPositionsFillTheirAreas) {
    plc.numberSC = 0x0006;  // Cartesian at 10, short joint at 50, selectors at 18
    initialise();
    side.joints = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, -2.0f};
    cycle->data().positions.cartesian.position.x = 2.0f;
    plc.body[18] = 0x05;
    plc.body[19] = 0x07;
    // Markers behind the bytes the block is expected to write; they survive only if the cycle
    // leaves them alone, as the buffer is not cleared between steps.
    out[78] = out[79] = 0xEE;
    step();  // the command side fills the joints after the areas were written
    step();
    EXPECT_EQ(cycle->data().positions.selector, (std::array<std::uint8_t, 2>{5, 7}));
    // Floats go out with the highest byte first: 2.0 is 0x40000000, 1.0 is 0x3F800000 and -2.0 is
    // 0xC0000000. Joint 6 lies at 50 + 5 * 4 = 70.
    const std::uint8_t x[4] = {0x40, 0x00, 0x00, 0x00};
    const std::uint8_t j1[4] = {0x3F, 0x80, 0x00, 0x00};
    const std::uint8_t j6[4] = {0xC0, 0x00, 0x00, 0x00};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out[10 + i], x[i]) << i;
        EXPECT_EQ(out[50 + i], j1[i]) << i;
        EXPECT_EQ(out[70 + i], j6[i]) << i;
    }
    EXPECT_EQ(out[78], 0xEE) << "the short joint block writes 28 of its 30 bytes";
    EXPECT_EQ(out[79], 0xEE);
}

TEST_F(ServerCycleTest, TwoSequencesAlternate) {
    plc.numberCS = plc.numberSC = 0x0100;  // client areas at 18 and 40, server areas at 10 and 36
    plc.lengthCS = plc.lengthSC = 64;
    initialise();
    // Unlike send(), this keeps the other area in body, so its counter stays unchanged while this
    // one moves.
    auto exchange = [&](std::size_t area, std::uint16_t counter, const std::vector<std::uint8_t>& payload) {
        plc.sequence(area, counter, payload);
        step();
    };
    exchange(18, 1, {});
    EXPECT_EQ(getU16(out, 10), 1);
    EXPECT_EQ(cycle->data().activeSequence, 1);
    exchange(40, 1, fragment(3, Action::NEW | Action::FIRST | Action::LAST, 0, cmdBytes(2103, 1, 2, 0x30)));
    EXPECT_EQ(getU16(out, 36), 1);
    auto fragments = readArea(out, 36);
    ASSERT_EQ(fragments.size(), 1u);
    EXPECT_EQ(fragments[0].id, 3);
    // Handling an area with a new counter passes the turn to the other one. The two count
    // separately, so both may start at 1.
    EXPECT_EQ(cycle->data().activeSequence, 0);
    // No new counter in area 0, so the turn stays there; moving on regardless would leave the two
    // sides waiting on different areas.
    step();  // area 0 unchanged: read again next time
    EXPECT_EQ(cycle->data().activeSequence, 0);
    exchange(18, 2, {});
    EXPECT_EQ(getU16(out, 10), 2);
    EXPECT_EQ(cycle->data().activeSequence, 1);
}

TEST_F(ServerCycleTest, TheSteadyExchangeAllocatesNothing) {
    plc.numberSC = 0x0606;  // positions of every kind
    initialise();
    // Lets one plain step pass before counting starts.
    step();
    brix::test::ThreadAllocScope scope;
    for (std::uint16_t counter = 1; counter <= 100; ++counter) {
        // The selectors take bytes 18 and 19 here, so the sequence area starts at 20. The empty
        // payload matters too: a command would make the fake build its response in a vector, which
        // allocates.
        plc.sequence(20, counter, {});
        step();
        step();  // unchanged counter
    }
    EXPECT_EQ(scope.count(), 0u);
    // The 200 steps cover 2 s, well past the lifesign time-out, and the interface must still be
    // up, or the count would say nothing about a running exchange.
    EXPECT_EQ(telState(), TelState::INITIALIZED);
}

}  // namespace
