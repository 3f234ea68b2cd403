/*
 * Drives SequencePayload in both directions on hand-built telegrams. Incoming fragments are
 * decoded into the command register acr, with the reception order given by registration. Outgoing
 * responses take three steps whose order matters: createRspMove stores the bytes in rspNew,
 * genRspExecOrderList moves them to rspSending and sorts the ids, and encodeSequencePayload writes
 * as many fragments as the payload can hold. The tests look at the telegram bytes and at the
 * buffer states after each step. A second group checks the position blocks, which are serialized
 * without a response header.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "PlcTelegram.h"
#include "control/channels/srci/MessageFragments.h"
#include "control/channels/srci/PositionBlocks.h"
#include "control/channels/srci/SequencePayload.h"

namespace {

using srci::AlarmLog;
using srci::Telegram;
using srci::test::cmdBytes;
using srci::test::getU16;
using srci::test::putFragment;
namespace ACR = srci::SRCITypes::ACR;
namespace Action = srci::FragmentAction;

// The action of a command that fits into one fragment. Outgoing responses don't carry NEW: a
// response sent in one piece has FIRST and LAST.
constexpr std::uint8_t kWhole = Action::NEW | Action::FIRST | Action::LAST;

// Members are initialized in the order of their declaration: transactions must exist before the
// log whose callback appends to it, and acr, log and registration before the sequence that works
// on them. Tests may assign a fresh Register to acr, as the sequence keeps using the same object.
struct SequenceFixture : ::testing::Test {
    std::vector<std::uint8_t> transactions;
    AlarmLog log{nullptr, [this](std::uint8_t t) { transactions.push_back(t); }};
    ACR::Register acr{};
    srci::CommandRegistration registration;
    srci::SequencePayload sequence{acr, log, registration};

    SequenceFixture() { log.setLogLevel(3); }

    // True when an entry matches in both code and complete text, so the positions quoted in a
    // message are tested along with it.
    bool logged(std::uint32_t code, const std::string& text) const {
        const auto entries = log.entries();
        return std::any_of(entries.begin(), entries.end(),
                           [&](const AlarmLog::Entry& e) { return e.code == code && e.text == text; });
    }

    // Entry id holds a command of the given priority and reception order
    // with a response of n bytes (1, 2, ... n) waiting to be taken over.
    void respond(std::uint8_t id, std::uint8_t prio, std::uint64_t orderNum, std::size_t n, std::uint8_t state) {
        auto& e = acr[id];
        e.state = state;
        e.cmd.type = 2103;
        e.cmd.prio = prio;
        e.cmdActive.orderNum = orderNum;
        // The last byte must not be 0, because createRspMove leaves trailing zeros out of the
        // length. Counting from 1 ensures this for the sizes used here, up to 100.
        std::vector<std::uint8_t> bytes(n);
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
        sequence.createRspMove(id, bytes.data(), static_cast<std::uint16_t>(n));
    }
};

// Each case lays its fragments one behind the other from byte 100 and decodes them in one call.
// Decoding stops at the first bad fragment, but the commands registered before it stay registered.
TEST_F(SequenceFixture, IncomingPayloadsAreWalkedFragmentByFragment) {
    struct Case {
        const char* name;
        // fragments: id, action, CMD data length
        std::vector<std::array<int, 3>> fragments;
        // Added to the number of bytes written: 0 is an exact payload, -2 cuts the last fragment
        // short, and -1000 goes below zero and is raised to 0, the empty payload.
        int lengthDelta;  // payload length given relative to the bytes written
        std::uint16_t result;
        std::vector<int> registered;  // ids in reception order
    } const cases[] = {
        {"empty payload", {{3, kWhole, 8}}, -1000, 0, {}},
        {"two whole commands", {{3, kWhole, 8}, {9, kWhole, 12}}, 0, 0, {3, 9}},
        {"second id zero", {{3, kWhole, 8}, {0, kWhole, 8}}, 0, srci::FragmentError::INVALID_CMD_ID, {3}},
        {"second id above 50", {{3, kWhole, 8}, {51, kWhole, 8}}, 0, srci::FragmentError::INVALID_CMD_ID, {3}},
        {"one command in two fragments", {{4, Action::NEW | Action::FIRST, 6}, {4, Action::LAST, 6}}, 0, 0, {4}},
        {"second runs past the payload", {{3, kWhole, 8}, {9, kWhole, 12}}, -2, srci::SequenceError::PAYLOAD_OVERRUN,
         {3}},
    };
    for (const auto& c : cases) {
        acr = ACR::Register{};
        // Starts the reception count again. Without it the first command of the next case would
        // not get order number 1, as a new acr doesn't touch the count.
        registration.reset();
        Telegram t{};
        std::size_t p = 100;
        std::uint16_t pointer = 0;
        for (const auto& f : c.fragments) {
            const bool continues = (f[1] & Action::FIRST) == 0;
            // A first fragment carries the 4-byte CMD header plus f[2] bytes, so 8 stands for 12
            // bytes of data and 20 in the telegram.
            auto data = cmdBytes(2103, 1, static_cast<std::size_t>(f[2]), 0x40);
            if (continues) data.resize(static_cast<std::size_t>(f[2]));  // data only, no CMD header
            if (!continues) pointer = 0;
            p = putFragment(t, p, static_cast<std::uint16_t>(f[0]), static_cast<std::uint8_t>(f[1]), pointer, data);
            // The pointer of a continuation is the amount of data already sent for that command: 4
            // + 6 = 10 for the second fragment of id 4.
            pointer = static_cast<std::uint16_t>(pointer + data.size());
        }
        const int length = std::max(0, static_cast<int>(p) - 100 + c.lengthDelta);
        EXPECT_EQ(sequence.decodeSequencePayload(t, 100, static_cast<std::uint16_t>(length)), c.result) << c.name;
        // Goes through the whole id range, so a command registered under an id the case doesn't
        // list is caught as well.
        for (std::uint16_t id = 1; id <= ACR::kMaxCmdId; ++id) {
            const auto it = std::find(c.registered.begin(), c.registered.end(), id);
            if (it == c.registered.end()) {
                EXPECT_NE(acr[id].cmdActive.state, ACR::CREATED) << c.name << " id " << id;
            } else {
                EXPECT_EQ(acr[id].cmdActive.state, ACR::CREATED) << c.name << " id " << id;
                // The order number is 1 for the first registered command, hence the + 1 on the
                // index.
                EXPECT_EQ(acr[id].cmdActive.orderNum, static_cast<std::uint64_t>(it - c.registered.begin() + 1))
                    << c.name << " id " << id;
            }
        }
    }
}

TEST_F(SequenceFixture, AFragmentRunningPastThePayloadIsNotApplied) {
    Telegram t{};
    // The fragment takes 8 + 4 + 10 = 22 bytes and the payload is declared as 20. The positions in
    // the log text count from the start of the payload, not from byte 40 of the telegram.
    const std::size_t end = putFragment(t, 40, 5, kWhole, 0, cmdBytes(2103, 1, 10, 0));
    const auto length = static_cast<std::uint16_t>(end - 40 - 2);  // the fragment ends two bytes beyond
    EXPECT_EQ(sequence.decodeSequencePayload(t, 40, length), srci::SequenceError::PAYLOAD_OVERRUN);
    // cmdReceived must be idle too: the end is checked before copying, so no part of the command
    // is left behind in the receive buffer.
    EXPECT_EQ(acr[5].cmdReceived.state, ACR::BUFFER_IDLE);
    EXPECT_EQ(acr[5].cmdActive.state, ACR::BUFFER_IDLE);
    EXPECT_TRUE(logged(0x9A04, "the parsed fragment (ID: 5) end pos 22 is longer than the actual payload pos 20"));
    EXPECT_EQ(transactions, std::vector<std::uint8_t>{83});
    EXPECT_TRUE(log.fatalErrorRaised());
}

// With 5 bytes the length field of the fragment isn't in the payload. The reported end is
// therefore that of the header alone, 8, and the id can still be named because its two bytes are
// inside.
TEST_F(SequenceFixture, ACutOffFragmentHeaderIsRefusedToo) {
    Telegram t{};
    putFragment(t, 40, 7, kWhole, 0, cmdBytes(2103, 1, 10, 0));
    EXPECT_EQ(sequence.decodeSequencePayload(t, 40, 5), srci::SequenceError::PAYLOAD_OVERRUN);
    EXPECT_EQ(acr[7].cmdReceived.state, ACR::BUFFER_IDLE);
    EXPECT_TRUE(logged(0x9A04, "the parsed fragment (ID: 7) end pos 8 is longer than the actual payload pos 5"));
}

// 508 + 10 = 518 lies beyond the 512 bytes of the telegram. This has its own error, distinct from
// the overrun of a fragment within a payload that does fit.
TEST_F(SequenceFixture, APayloadClaimingBytesBeyondTheTelegramIsNeverReadThere) {
    Telegram t{};
    t[509] = 3;  // a fragment header for id 3 that the telegram cuts off
    EXPECT_EQ(sequence.decodeSequencePayload(t, 508, 10), srci::FragmentError::INVALID_PAYLOAD_LENGTH);
    EXPECT_EQ(acr[3].cmdReceived.state, ACR::BUFFER_IDLE);

    sequence.genRspExecOrderList();
    t.fill(0xEE);
    std::uint16_t pos = 500;
    // For writing the same excess is no error: the clearing stops at the end of the telegram, and
    // pos stays where it was because no fragment went out.
    EXPECT_EQ(sequence.encodeSequencePayload(t, pos, 50), 0);
    EXPECT_EQ(pos, 500);
    for (int i = 500; i < 512; ++i) EXPECT_EQ(t[i], 0) << i;
    EXPECT_EQ(t[499], 0xEE);
}

// The lower priority number goes first. Ids 3 and 4 share priority 1 and are split by the order
// number of their command, 7 before 9, although the response of id 3 was created earlier.
TEST_F(SequenceFixture, ResponsesGoOutByPriorityThenByReceptionOrder) {
    respond(2, 2, 5, 12, ACR::ACTIVE);
    respond(3, 1, 9, 12, ACR::ACTIVE);
    respond(4, 1, 7, 12, ACR::ACTIVE);
    sequence.genRspExecOrderList();
    const srci::SequencePayload::OrderList expected{4, 3, 2};
    EXPECT_EQ(sequence.orderList(), expected);
}

// Ids 1 and 9 agree in priority and order number, so the id decides, not the order in which the
// responses were created. Id 5 leads because of its priority 0.
TEST_F(SequenceFixture, EqualKeysKeepAscendingIds) {
    respond(9, 3, 4, 12, ACR::ACTIVE);
    respond(1, 3, 4, 12, ACR::ACTIVE);
    respond(5, 0, 8, 12, ACR::ACTIVE);
    sequence.genRspExecOrderList();
    const srci::SequencePayload::OrderList expected{5, 1, 9};
    EXPECT_EQ(sequence.orderList(), expected);
}

TEST_F(SequenceFixture, ALongResponseIsCutAndTheOnesBehindItWait) {
    respond(6, 1, 1, 100, ACR::ACTIVE);
    respond(8, 2, 2, 12, ACR::ACTIVE);
    // Has to run before each encoding. It also brings a waiting response into rspSending, which is
    // why id 8 is RSP_READY there below without a byte having been sent.
    sequence.genRspExecOrderList();
    Telegram t;
    t.fill(0xEE);
    std::uint16_t pos = 200;
    ASSERT_EQ(sequence.encodeSequencePayload(t, pos, 60), 0);
    // The payload is used up to its end: 8 bytes of header and 52 of the 100 data bytes.
    EXPECT_EQ(pos, 260);
    // id 6, FIRST only, pointer 0, 52 data bytes 1..52
    const std::uint8_t head[8] = {0x00, 0x06, 0x00, Action::FIRST, 0x00, 0x00, 0x00, 52};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(t[200 + i], head[i]) << i;
    for (int i = 0; i < 52; ++i) EXPECT_EQ(t[208 + i], i + 1) << i;
    EXPECT_EQ(t[260], 0xEE);
    EXPECT_EQ(acr[6].rspSending.state, ACR::RSP_SENDING);
    EXPECT_EQ(acr[8].rspSending.state, ACR::RSP_READY);

    // Next telegram: the rest of 6 (48 bytes, LAST), then 8 does not fit
    // behind it (it would need 8 + 2 bytes, 4 are left).
    sequence.genRspExecOrderList();
    t.fill(0xEE);
    pos = 200;
    ASSERT_EQ(sequence.encodeSequencePayload(t, pos, 60), 0);
    EXPECT_EQ(pos, 256);
    // The pointer 52 tells the receiver where the 48 remaining bytes belong. FIRST is gone and
    // LAST ends the response.
    const std::uint8_t rest[8] = {0x00, 0x06, 0x00, Action::LAST, 0x00, 52, 0x00, 48};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(t[200 + i], rest[i]) << i;
    EXPECT_EQ(t[208], 53);
    EXPECT_EQ(t[255], 100);
    // The four bytes left over are cleared, so the receiver finds id 0 there and no remains of an
    // earlier telegram.
    for (int i = 256; i < 260; ++i) EXPECT_EQ(t[i], 0) << i;
    EXPECT_EQ(acr[6].rspSending.state, ACR::RSP_SENT);
    EXPECT_EQ(acr[6].state, ACR::ACTIVE);  // still running: not freed

    sequence.genRspExecOrderList();
    pos = 200;
    ASSERT_EQ(sequence.encodeSequencePayload(t, pos, 60), 0);
    EXPECT_EQ(pos, 220);
    EXPECT_EQ(getU16(t, 200), 8);
    EXPECT_EQ(t[203], Action::FIRST | Action::LAST);
}

// Sending LAST frees the entry if the command has reached one of its final states and no newer
// response waits. Freeing too early would lose that response; not freeing would block the id for a
// new command.
TEST_F(SequenceFixture, AFinishedCommandIsFreedWhenItsLastResponseHasLeft) {
    struct Case {
        const char* name;
        std::uint8_t state;
        bool newerWaiting;
        bool freed;
    } const cases[] = {
        {"done", ACR::DONE, false, true},
        {"aborted", ACR::ABORTED, false, true},
        {"error", ACR::ERROR, false, true},
        {"error with a newer response", ACR::ERROR, true, false},
        {"active", ACR::ACTIVE, false, false},
    };
    for (const auto& c : cases) {
        acr = ACR::Register{};
        respond(11, 1, 1, 12, c.state);
        sequence.genRspExecOrderList();
        if (c.newerWaiting) {
            const std::uint8_t newer[4] = {9, 9, 9, 9};
            // Comes after genRspExecOrderList on purpose: the first response is already in
            // rspSending, so this one stays in rspNew while the first goes out.
            sequence.createRspMove(11, newer, 4);
        }
        Telegram t{};
        std::uint16_t pos = 20;
        ASSERT_EQ(sequence.encodeSequencePayload(t, pos, 100), 0) << c.name;
        // One fragment of 8 + 12 bytes in all cases; the newer response has to wait for the next
        // list.
        EXPECT_EQ(pos, 40) << c.name;
        EXPECT_EQ(acr[11].state == ACR::EMPTY, c.freed) << c.name;
        EXPECT_EQ(acr[11].rspNew.state == ACR::RSP_READY, c.newerWaiting) << c.name;
    }
    // A freed id accepts a new command.
    acr = ACR::Register{};
    respond(11, 1, 1, 12, ACR::DONE);
    sequence.genRspExecOrderList();
    Telegram t{};
    std::uint16_t pos = 20;
    ASSERT_EQ(sequence.encodeSequencePayload(t, pos, 100), 0);
    ASSERT_EQ(acr[11].state, ACR::EMPTY);
    Telegram in{};
    const std::size_t end = putFragment(in, 30, 11, kWhole, 0, cmdBytes(2103, 1, 4, 0));
    EXPECT_EQ(sequence.decodeSequencePayload(in, 30, static_cast<std::uint16_t>(end - 30)), 0);
    EXPECT_EQ(acr[11].cmdActive.state, ACR::CREATED);
}

// Taking over a newer response in the middle of a transmission would mix the bytes of two
// responses under one pointer sequence. It therefore stays in rspNew until LAST has been sent.
TEST_F(SequenceFixture, ANewerResponseWaitsWhileOneIsInTransmission) {
    respond(12, 1, 1, 100, ACR::ACTIVE);
    sequence.genRspExecOrderList();
    Telegram t{};
    std::uint16_t pos = 0;
    sequence.encodeSequencePayload(t, pos, 60);
    ASSERT_EQ(acr[12].rspSending.state, ACR::RSP_SENDING);
    const std::uint8_t newer[3] = {7, 7, 7};
    sequence.createRspMove(12, newer, 3);
    // The list is built while 48 bytes are still to go, so the takeover must not happen here. The
    // same call after the next encoding does perform it.
    sequence.genRspExecOrderList();
    EXPECT_EQ(acr[12].rspNew.state, ACR::RSP_READY);
    EXPECT_EQ(acr[12].rspSending.data[0], 1);
    pos = 0;
    sequence.encodeSequencePayload(t, pos, 60);  // the rest of the first
    sequence.genRspExecOrderList();
    EXPECT_EQ(acr[12].rspNew.state, ACR::BUFFER_TAKEN);
    EXPECT_EQ(acr[12].rspSending.data[0], 7);
    // The older bytes behind the newer three stay and count.
    EXPECT_EQ(acr[12].rspSending.data[3], 4);
    // The three new bytes overwrite 1, 2, 3 and the other 97 remain, so the used length is still
    // 100.
    EXPECT_EQ(acr[12].rspSending.length, 100);
    EXPECT_EQ(acr[12].rspSending.orderNum, 2u);
}

// The first response is in rspSending but no byte has left, so the newer one may replace it at
// once. The data becomes 7, 7, 7 in front, while the order number remains 1 instead of moving on
// to 2.
TEST_F(SequenceFixture, AReplacedResponseNotYetStartedKeepsItsOrderNumber) {
    respond(13, 1, 1, 12, ACR::ACTIVE);
    sequence.genRspExecOrderList();
    const std::uint8_t newer[3] = {7, 7, 7};
    sequence.createRspMove(13, newer, 3);
    sequence.genRspExecOrderList();
    EXPECT_EQ(acr[13].rspSending.orderNum, 1u);
    EXPECT_EQ(acr[13].rspSending.data[0], 7);
}

TEST_F(SequenceFixture, AResponseIsRegisteredOnceWithItsUsedLength) {
    const std::uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0};
    sequence.createRspMove(20, bytes, 12);
    // Twelve bytes are handed over, but the four zeros at the end don't count.
    EXPECT_EQ(acr[20].rspNew.length, 8);
    EXPECT_EQ(acr[20].rspNew.orderNum, 1u);
    EXPECT_EQ(acr[20].rspNew.state, ACR::RSP_READY);
    // Set by hand to imitate the takeover. Handing in the same bytes again must then neither make
    // the response ready nor raise the counter, or an unchanged response would be sent over and
    // over.
    acr[20].rspNew.state = ACR::BUFFER_TAKEN;
    sequence.createRspMove(20, bytes, 12);
    EXPECT_EQ(acr[20].rspNew.orderNum, 1u);
    EXPECT_EQ(acr[20].rspNew.state, ACR::BUFFER_TAKEN);
    EXPECT_EQ(sequence.rspOrderCounter(), 1u);
    // A length of 0 is ignored and consumes no order number.
    sequence.createRspMove(20, bytes, 0);
    EXPECT_EQ(sequence.rspOrderCounter(), 1u);
    // A shorter response keeps the older data behind it, and the length
    // counts them.
    const std::uint8_t shorter[2] = {9, 9};
    sequence.createRspMove(20, shorter, 2);
    // The buffer now holds 9, 9, 3 to 8. The changed content makes it a new response, so it gets
    // the number 2.
    EXPECT_EQ(acr[20].rspNew.length, 8);
    EXPECT_EQ(acr[20].rspNew.orderNum, 2u);
}

// The list must be built even when no response waits. The fill value on both sides shows that
// exactly bytes 300 to 349 are cleared and that the neighbours survive.
TEST_F(SequenceFixture, AnEmptyOrderListClearsTheWholePayload) {
    sequence.genRspExecOrderList();
    Telegram t;
    t.fill(0xEE);
    std::uint16_t pos = 300;
    EXPECT_EQ(sequence.encodeSequencePayload(t, pos, 50), 0);
    EXPECT_EQ(pos, 300);
    EXPECT_EQ(t[299], 0xEE);
    for (int i = 300; i < 350; ++i) EXPECT_EQ(t[i], 0) << i;
    EXPECT_EQ(t[350], 0xEE);
}

// Position blocks: floats big-endian, turnNumber in host (little-endian)
// order, only the returned length written.
TEST(PositionBlocksTest, RecordsAreSerialisedToTheirBytes) {
    std::array<std::uint8_t, 220> out{};
    srci::SRCITypes::ShortJointPosition joints;
    joints.joints = {1.0f, -2.0f, 0.5f, 0.0f, 0.0f, 0.0f};
    joints.e1 = 100.0f;
    // Six joints and e1 make 7 floats, 28 bytes. The block begins at 0, with no response header in
    // front, and e1 sits at 24.
    EXPECT_EQ(srci::serializeResponse(joints, out.data()), 28);
    const std::uint8_t j[12] = {0x3F, 0x80, 0, 0, 0xC0, 0x00, 0, 0, 0x3F, 0x00, 0, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], j[i]) << i;
    const std::uint8_t e1[4] = {0x42, 0xC8, 0, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[24 + i], e1[i]) << i;
    for (std::size_t i = 28; i < out.size(); ++i) EXPECT_EQ(out[i], 0) << i;

    out.fill(0);
    srci::SRCITypes::ReadCartesianPositionCyclic cart;
    cart.position.x = 1.0f;
    cart.position.rz = -1.0f;
    cart.position.config = 0x05;
    cart.position.reserved = 0xAB;
    cart.position.turnNumber = 1;
    cart.position.e1 = 2.0f;
    cart.selection = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(srci::serializeResponse(cart, out.data()), 40);
    // The rows show the layout: six floats up to 24, config at 24, reserved at 25, turnNumber at
    // 26 with its low byte first, e1 at 30 and the six selection bytes at 34. Unlike a filler,
    // reserved is passed on as set.
    const std::uint8_t c[40] = {0x3F, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                0xBF, 0x80, 0, 0, 0x05, 0xAB, 0x01, 0, 0, 0, 0x40, 0, 0, 0, 1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 40; ++i) EXPECT_EQ(out[i], c[i]) << i;
    EXPECT_EQ(out[40], 0);

    out.fill(0);
    srci::SRCITypes::ExtendedJointPosition extJ;
    extJ.axes = {0.0f, 0.0f, 0.0f, 0.0f, 3.0f};
    EXPECT_EQ(srci::serializeResponse(extJ, out.data()), 20);
    // The last axis is at 4 * 4 = 16, and 3.0 is 40 40 00 00 in big-endian.
    EXPECT_EQ(out[16], 0x40);
    EXPECT_EQ(out[17], 0x40);
    srci::SRCITypes::ExtendedCartesianPosition extC;
    extC.axes = {-0.25f, 0.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_EQ(srci::serializeResponse(extC, out.data()), 20);
    EXPECT_EQ(out[0], 0xBE);
    EXPECT_EQ(out[1], 0x80);
}

TEST(PositionBlocksTest, ANullOutputThrows) {
    try {
        srci::serializeResponse(srci::SRCITypes::ShortJointPosition{}, nullptr);
        // Ends the test at this point, so the second check below runs only after the first has
        // thrown as expected.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "serialze function parameter is nullptr\n");
    }
    EXPECT_THROW(srci::serializeResponse(srci::SRCITypes::ExtendedJointPosition{}, nullptr), std::runtime_error);
}

}  // namespace
