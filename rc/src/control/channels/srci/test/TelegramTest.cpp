/*
 * Checks how SRCI telegrams are read and written byte by byte: the fixed header in both
 * directions, the fragments that bring commands in and those that carry responses out. Incoming
 * fragments are laid into a telegram by the fixture and decoded into the cmdReceived buffer of a
 * register entry; outgoing ones are cut from rspSending and read back. A fragment is an eight-byte
 * head with id, action, pointer and length, followed by its data, and 16-bit values have the high
 * byte first. The position is passed by reference and moves past a fragment that was handled, so
 * that consecutive calls work through one telegram.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/channels/srci/MessageFragments.h"

namespace {

using srci::AlarmLog;
using srci::Telegram;
using srci::api::MessageType;
using srci::api::Severity;
namespace ACR = srci::SRCITypes::ACR;
namespace Err = srci::FragmentError;

TEST(CyclicTelegramTest, ClientHeaderIsReadBigEndian) {
    Telegram t{};
    // Several bytes hold two values: 0x3A is lifesign 0xA in the low half and fast stop counter 3
    // in the high half, 0x13 is control 3 and axes group 1. The lengths 0x0102 = 258 and the day
    // count 0x34BD = 13501 would come out differently with the bytes swapped.
    const std::uint8_t header[18] = {0x20, 0x3A, 0x01, 0x02, 0x00, 0x40, 0x13, 0xEE, 0x01,
                                     0x00, 0x80, 0x07, 0x34, 0xBD, 0x04, 0xB8, 0x58, 0x6B};
    std::copy(std::begin(header), std::end(header), t.begin());
    const srci::ClientHeader h = srci::decodeCyclicMessage(t);
    EXPECT_EQ(h.version, 0x20);
    EXPECT_EQ(h.lifesign(), 0xA);
    EXPECT_EQ(h.fastStopCounter(), 3);
    EXPECT_EQ(h.telegramLengthCS, 258);
    EXPECT_EQ(h.telegramLengthSC, 64);
    EXPECT_EQ(h.telegramControl(), 3);
    EXPECT_EQ(h.axesGroupId(), 1);
    EXPECT_EQ(h.telegramNumberCS, 0x0100);
    EXPECT_EQ(h.telegramNumberSC, 0x8007);
    EXPECT_EQ(h.plcTimestamp.days, 13501);
    EXPECT_EQ(h.plcTimestamp.milliseconds, 79190123u);
}

TEST(CyclicTelegramTest, ServerHeaderEchoesAndEndsWithTheConsistencyByte) {
    // The consistency byte goes to lengthSC - 1, but only for lengths from 2 to 512. A length of
    // 513 would place it at index 512, one past the buffer, and a length of 0 has no last byte.
    struct Case {
        const char* name;
        std::uint16_t lengthSC;
        int consistencyIndex;  // -1: no byte written
    } const cases[] = {
        {"64 bytes", 64, 63},
        {"shortest", 2, 1},
        {"longest", 512, 511},
        {"zero", 0, -1},
        {"one", 1, -1},
        {"too long", 513, -1},
        {"far too long", 0xFFFF, -1},
    };
    for (const auto& c : cases) {
        srci::ClientHeader client;
        client.version = 0x21;
        client.lifesignByte = 0x3A;
        client.telegramLengthSC = c.lengthSC;
        srci::ServerHeader server;
        // The client's lifesign 0xA replaces the high half and the server's own 5 stays in the low
        // half, so 0xF5 goes out as 0xA5. The same value is used as the consistency byte.
        server.lifesign = 0xF5;  // stale echo in the high bits, low bits kept
        server.telState = 255;
        server.statusBits = {0x11, 0x22, 0x33};
        server.speedOverride = 10000;
        Telegram t;
        // The pattern shows that the encoder touches the ten header bytes and the consistency byte
        // and leaves the payload between them alone.
        t.fill(0xEE);
        srci::encodeCyclicMessage(client, server, t);

        const std::uint8_t expectedHead[10] = {0x21, 0xA5, 0x00, 0xFF, 0x11, 0x22, 0x33, 0x00, 0x27, 0x10};
        for (int i = 0; i < 10; ++i) EXPECT_EQ(t[i], expectedHead[i]) << c.name << " byte " << i;
        for (int i = 10; i < 512; ++i) {
            EXPECT_EQ(t[i], i == c.consistencyIndex ? 0xA5 : 0xEE) << c.name << " byte " << i;
        }
    }
}

// The client byte carries counter 3 in its high half. Copying the whole byte, or the wrong half,
// would give something other than 0xA0.
TEST(CyclicTelegramTest, FastStopCounterIsNotEchoed) {
    srci::ClientHeader client;
    client.lifesignByte = 0x3A;
    srci::ServerHeader server;
    Telegram t{};
    srci::encodeCyclicMessage(client, server, t);
    EXPECT_EQ(t[1], 0xA0);
}

struct FragmentFixture : ::testing::Test {
    std::vector<std::uint8_t> transactions;
    // The callback collects the transactions that the log raises, so that tests can check them. It
    // writes to the vector above, which must be declared before the log so that it exists first
    // and is destroyed last.
    AlarmLog log{nullptr, [this](std::uint8_t tr) { transactions.push_back(tr); }};
    ACR::Register acr{};
    Telegram t{};

    FragmentFixture() { log.setLogLevel(3); }

    // Writes a fragment at p whose data bytes are fill + their index.
    void putFragment(std::uint16_t p, std::uint16_t id, std::uint8_t action, std::uint16_t pointer,
                     std::uint16_t length, std::uint8_t fill) {
        t[p] = id >> 8;
        t[p + 1] = id & 0xFF;
        // The decoder accepts fragments with this non-zero byte, so it does not insist on zero
        // here; the encoder writes 0.
        t[p + 2] = 0x55;
        t[p + 3] = action;
        t[p + 4] = pointer >> 8;
        t[p + 5] = pointer & 0xFF;
        t[p + 6] = length >> 8;
        t[p + 7] = length & 0xFF;
        // Data stops at the end of the telegram while the length field keeps the full value. This
        // lets a test announce more bytes than the telegram holds without writing outside it.
        for (std::uint16_t i = 0; i < length && p + 8 + i < 512; ++i) t[p + 8 + i] = static_cast<std::uint8_t>(fill + i);
    }
    std::uint16_t decode(std::uint16_t& position, std::uint16_t& id, bool& complete) {
        // Cleared before each call, so that a true left by an earlier fragment cannot be taken for
        // this one's result.
        complete = false;
        return srci::decodeMessageFragments(acr, log, t, position, id, complete);
    }
    // Returns the first Fatal entry in the order of entries(), or an empty string if there is
    // none.
    std::string lastFatalText() const {
        for (const auto& e : log.entries()) {
            if (e.severity == Severity::Fatal) return e.text;
        }
        return {};
    }
};

// The action byte is a set of bits: 0x01 last fragment, 0x02 new command, which resets the entry,
// 0x04 first fragment. So 0x07 is a whole new command in one piece, and a value above 7 is
// invalid. Without the new bit, a fragment for an empty entry is skipped with code 0.
TEST_F(FragmentFixture, SingleFragmentsAreAcceptedSkippedOrRefused) {
    // The state of entry 5 before the call: untouched, registered with its buffer already taken,
    // or in the middle of a reception.
    enum class Entry { Fresh, Created, Receiving };
    struct Case {
        const char* name;
        Entry entry;
        std::uint16_t id;
        std::uint8_t action;
        // The end is checked against 220: 200 + 21 = 221 is too long. Pointer 221 with length 0
        // also ends at 221 and is reported as a length error; from 222 on it is the pointer that
        // is reported.
        std::uint16_t pointer;
        std::uint16_t length;
        std::uint16_t code;
        bool moved;              // position moved past the fragment
        bool complete;
        // After a bad length or pointer the entry is already in the receiving state (20), since
        // that is set before the payload is checked.
        std::uint16_t rxState;   // cmdReceived.state of entry id afterwards (ids 1..50)
        const char* fatalText;   // nullptr: no fatal message
    } const cases[] = {
        {"whole 220-byte CMD", Entry::Fresh, 5, 0x07, 0, 220, 0, true, true, 21, nullptr},
        {"first of several", Entry::Fresh, 5, 0x06, 0, 100, 0, true, false, 20, nullptr},
        {"update of a receiving CMD", Entry::Receiving, 5, 0x00, 100, 20, 0, true, false, 20, nullptr},
        {"update on empty entry skipped", Entry::Fresh, 5, 0x01, 0, 40, 0, true, false, 0, nullptr},
        {"end beyond 220", Entry::Fresh, 5, 0x06, 200, 21, Err::INVALID_PAYLOAD_LENGTH, false, false, 20,
         "invalid payload length"},
        {"pointer 221 fails on length", Entry::Fresh, 5, 0x06, 221, 0, Err::INVALID_PAYLOAD_LENGTH, false, false, 20,
         "invalid payload length"},
        {"pointer 222", Entry::Fresh, 5, 0x06, 222, 0, Err::INVALID_PAYLOAD_POINTER, false, false, 20,
         "invalid payload pointer"},
        {"id 51", Entry::Fresh, 51, 0x07, 0, 4, Err::INVALID_CMD_ID, false, false, 0,
         "CMD ID 51 out of range [1..50] -> FATAL_RI_INVALID_CMD_ID"},
        {"id 0", Entry::Fresh, 0, 0x07, 0, 4, Err::INVALID_CMD_ID, false, false, 0,
         "CMD ID 0 out of range [1..50] -> FATAL_RI_INVALID_CMD_ID"},
        {"new on a registered entry", Entry::Created, 5, 0x07, 0, 4, Err::ENTRY_NOT_EMPTY, false, false, 100,
         "tried to reset non empty ACR entry (id: 5)"},
        {"action above 7", Entry::Fresh, 5, 0x0A, 0, 4, Err::INVALID_ACTION, false, false, 0, "invalid action byte"},
    };
    for (const auto& c : cases) {
        acr = ACR::Register{};
        log.reset();
        log.setLogLevel(3);
        transactions.clear();
        t.fill(0);
        if (c.entry == Entry::Created) {
            acr[5].state = ACR::CREATED;
            acr[5].cmdReceived.state = ACR::BUFFER_TAKEN;
            acr[5].cmdReceived.data.fill(0x77);
        } else if (c.entry == Entry::Receiving) {
            acr[5].cmdReceived.state = ACR::CMD_RECEIVING;
        }
        // Kept for the refusals that must leave the entry exactly as it was.
        const ACR::ACREntries before = acr[5];
        // A start other than 0 makes an error in the position arithmetic visible.
        const std::uint16_t p = 40;
        putFragment(p, c.id, c.action, c.pointer, c.length, 0x10);
        std::uint16_t position = p;
        // A value that no row uses, so the check below proves that the id is written even when it
        // is refused.
        std::uint16_t id = 0xFFFF;
        bool complete = false;
        EXPECT_EQ(decode(position, id, complete), c.code) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
        EXPECT_EQ(position, c.moved ? p + 8 + c.length : p) << c.name;
        EXPECT_EQ(complete, c.complete) << c.name;
        // Ids 0 and 51 are refused and have no command entry to look at.
        if (c.id >= 1 && c.id <= 50) { EXPECT_EQ(acr[c.id].cmdReceived.state, c.rxState) << c.name; }
        if (c.fatalText != nullptr) {
            EXPECT_EQ(lastFatalText(), c.fatalText) << c.name;
            EXPECT_EQ(transactions, std::vector<std::uint8_t>{83}) << c.name;
            EXPECT_EQ(log.entries()[0].code, c.code) << c.name;
            EXPECT_EQ(log.entries()[0].messageType, MessageType::RI) << c.name;
        } else {
            EXPECT_TRUE(transactions.empty()) << c.name;
        }
        // Skipped rows are left out by their state 0, because nothing is copied for them.
        if (c.code == 0 && c.moved && c.rxState != 0) {
            for (std::uint16_t i = 0; i < c.length; ++i) {
                ASSERT_EQ(acr[5].cmdReceived.data[c.pointer + i], static_cast<std::uint8_t>(0x10 + i)) << c.name;
            }
            EXPECT_EQ(acr[5].cmdReceived.position, c.pointer + c.length) << c.name;
        }
        // These two errors are found before anything is changed. The other refusals may already
        // have reset the entry or begun a reception.
        if (c.code == Err::ENTRY_NOT_EMPTY || c.code == Err::INVALID_CMD_ID) {
            EXPECT_EQ(acr[5].state, before.state) << c.name;
            EXPECT_EQ(acr[5].cmdReceived.state, before.cmdReceived.state) << c.name;
            EXPECT_EQ(acr[5].cmdReceived.data, before.cmdReceived.data) << c.name;
        }
    }
}

// 0x05 is first and last but not new, so the empty entry 9 does not take it. The position still
// moves by 8 + 30 = 38, so the fragments behind it can be read.
TEST_F(FragmentFixture, SkippedFragmentCopiesNothing) {
    putFragment(0, 9, 0x05, 0, 30, 0x40);
    std::uint16_t position = 0, id = 0;
    bool complete = false;
    EXPECT_EQ(decode(position, id, complete), 0);
    EXPECT_EQ(position, 38);
    EXPECT_EQ(acr[9].cmdReceived.data, ACR::MessageBuffer{}.data);
    EXPECT_EQ(log.entries()[0].messageType, MessageType::Empty);  // Debug, Internal: not kept
}

// 0x0E contains the new bit 0x02 and the invalid bit 0x08. The reset comes before the check of the
// action, so the old data and response length are gone although the call fails and the position
// stays.
TEST_F(FragmentFixture, InvalidActionWithNewHasAlreadyResetTheEntry) {
    acr[5].cmdReceived.data.fill(0x77);
    acr[5].rspNew.length = 12;
    putFragment(0, 5, 0x0E, 0, 4, 0x10);
    std::uint16_t position = 0, id = 0;
    bool complete = false;
    EXPECT_EQ(decode(position, id, complete), Err::INVALID_ACTION);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(acr[5].rspNew.length, 0);
    EXPECT_EQ(acr[5].cmdReceived.data, ACR::MessageBuffer{}.data);
    EXPECT_TRUE(acr[5].target.isJoint);
}

// The fragment for bytes 100 to 219 comes first and opens the command with the new bit; the one
// for bytes 0 to 99 follows with first and last set. It must not clear the buffer, because a
// reception is already under way.
TEST_F(FragmentFixture, FragmentsOutOfOrderMakeOneCommand) {
    putFragment(0, 12, 0x02, 100, 120, 0x80);
    putFragment(128, 12, 0x05, 0, 100, 0x00);
    std::uint16_t position = 0, id = 0;
    bool complete = false;
    ASSERT_EQ(decode(position, id, complete), 0);
    EXPECT_FALSE(complete);
    EXPECT_EQ(position, 128);
    ASSERT_EQ(decode(position, id, complete), 0);
    EXPECT_TRUE(complete);
    EXPECT_EQ(position, 236);
    EXPECT_EQ(id, 12);
    const auto& rx = acr[12].cmdReceived;
    EXPECT_EQ(rx.state, ACR::CMD_COMPLETE);
    // This is the end of the fragment written last, 0 + 100, and not the 220 bytes of the whole
    // command.
    EXPECT_EQ(rx.position, 100);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(rx.data[i], i) << i;
    for (int i = 0; i < 120; ++i) ASSERT_EQ(rx.data[100 + i], static_cast<std::uint8_t>(0x80 + i)) << i;
}

// Without the first bit the buffer keeps its old content, so only bytes 10 to 13 change. The
// command stays ACTIVE while its receive buffer becomes complete again.
TEST_F(FragmentFixture, AnUpdateRewritesPartOfARegisteredCommand) {
    auto& e = acr[7];
    e.state = ACR::ACTIVE;
    e.cmdReceived.state = ACR::BUFFER_TAKEN;
    for (int i = 0; i < 220; ++i) e.cmdReceived.data[i] = 0xAA;
    putFragment(0, 7, 0x01, 10, 4, 0x01);
    std::uint16_t position = 0, id = 0;
    bool complete = false;
    ASSERT_EQ(decode(position, id, complete), 0);
    EXPECT_TRUE(complete);
    EXPECT_EQ(e.state, ACR::ACTIVE);
    EXPECT_EQ(e.cmdReceived.state, ACR::CMD_COMPLETE);
    for (int i = 0; i < 220; ++i) {
        const std::uint8_t expected = (i >= 10 && i < 14) ? static_cast<std::uint8_t>(0x01 + i - 10) : 0xAA;
        ASSERT_EQ(e.cmdReceived.data[i], expected) << i;
    }
}

// The same start as in the test above, but 0x05 has the first bit set: the buffer is zeroed before
// the four bytes are copied, and none of the old 0xAA may remain.
TEST_F(FragmentFixture, AFirstFragmentOfANewReceptionClearsStaleData) {
    auto& e = acr[7];
    e.state = ACR::ACTIVE;
    e.cmdReceived.state = ACR::BUFFER_TAKEN;
    e.cmdReceived.data.fill(0xAA);
    putFragment(0, 7, 0x05, 0, 4, 0x01);
    std::uint16_t position = 0, id = 0;
    bool complete = false;
    ASSERT_EQ(decode(position, id, complete), 0);
    EXPECT_TRUE(complete);
    for (int i = 0; i < 220; ++i) ASSERT_EQ(e.cmdReceived.data[i], i < 4 ? 1 + i : 0) << i;
}

TEST_F(FragmentFixture, AFragmentReachingPastTheTelegramIsRefused) {
    // Within 220 bytes of the command but beyond the 512-byte telegram.
    putFragment(400, 3, 0x07, 0, 200, 0);
    // The fragment would end at 400 + 8 + 200 = 608. Checking against the command size alone would
    // let the copy read past the telegram.
    std::uint16_t position = 400, id = 0;
    bool complete = false;
    EXPECT_EQ(decode(position, id, complete), Err::INVALID_PAYLOAD_LENGTH);
    EXPECT_EQ(position, 400);
    EXPECT_FALSE(complete);
}

struct RspFragment {
    std::uint16_t id;
    std::uint8_t action;
    std::uint16_t pointer;
    std::uint16_t length;
};

// Joins the bytes with the high one first. The casts are needed because the shift yields an int,
// which braces do not narrow implicitly.
RspFragment readFragment(const Telegram& t, std::uint16_t p) {
    return RspFragment{static_cast<std::uint16_t>(t[p] << 8 | t[p + 1]), t[p + 3],
                       static_cast<std::uint16_t>(t[p + 4] << 8 | t[p + 5]),
                       static_cast<std::uint16_t>(t[p + 6] << 8 | t[p + 7])};
}

// Progress is kept in the register entry between the calls: 30 bytes with room for 10 go out in
// three cycles at pointers 0, 10 and 20. The first carries 0x04, the middle one 0x00 and the last
// 0x01.
TEST_F(FragmentFixture, AResponseIsCutToTheRoomOfEachCycle) {
    auto& s = acr[4].rspSending;
    s.state = ACR::RSP_READY;
    s.length = 30;
    for (int i = 0; i < 30; ++i) s.data[i] = static_cast<std::uint8_t>(100 + i);
    const RspFragment expected[] = {{4, 0x04, 0, 10}, {4, 0x00, 10, 10}, {4, 0x01, 20, 10}};
    for (int k = 0; k < 3; ++k) {
        t.fill(0xEE);
        const std::uint16_t p = 60;
        std::uint16_t position = p;
        // Starts as true so that the encoder has to write false for the first two pieces.
        bool complete = true;
        // The last index is inclusive: p + 8 + 9 leaves room for the head and ten data bytes.
        srci::encodeMessageFragments(acr, 4, t, p + 8 + 9, position, complete);
        const RspFragment f = readFragment(t, p);
        EXPECT_EQ(f.id, expected[k].id) << k;
        EXPECT_EQ(f.action, expected[k].action) << k;
        EXPECT_EQ(f.pointer, expected[k].pointer) << k;
        EXPECT_EQ(f.length, expected[k].length) << k;
        EXPECT_EQ(t[p + 2], 0) << k;
        for (int i = 0; i < 10; ++i) EXPECT_EQ(t[p + 8 + i], 100 + 10 * k + i) << k;
        EXPECT_EQ(t[p + 18], 0xEE) << k;  // nothing beyond lastIndex
        EXPECT_EQ(t[p - 1], 0xEE) << k;
        EXPECT_EQ(position, p + 18) << k;
        EXPECT_EQ(complete, k == 2) << k;
        EXPECT_EQ(s.state, k == 2 ? ACR::RSP_SENT : ACR::RSP_SENDING) << k;
    }
}

TEST_F(FragmentFixture, EdgesOfCuttingAResponse) {
    struct Case {
        const char* name;
        std::uint16_t length;
        std::uint16_t position;
        // From position 20, last index 29 gives ten bytes, the head and two of data, and a
        // fragment is written. Index 28 leaves one data byte, and nothing is written. An index
        // below the position must not wrap round to a large unsigned room.
        std::uint16_t lastIndex;
        bool written;
        RspFragment fragment;
    } const cases[] = {
        {"empty RSP is a lone header", 0, 20, 100, true, {8, 0x05, 0, 0}},
        {"whole RSP fits", 16, 20, 100, true, {8, 0x05, 0, 16}},
        {"two data bytes of room", 16, 20, 29, true, {8, 0x04, 0, 2}},
        {"header only is not enough", 16, 20, 28, false, {}},
        {"lastIndex before the header", 16, 20, 10, false, {}},
    };
    for (const auto& c : cases) {
        acr = ACR::Register{};
        t.fill(0xEE);
        auto& s = acr[8].rspSending;
        s.state = ACR::RSP_READY;
        s.length = c.length;
        std::uint16_t position = c.position;
        bool complete = true;
        srci::encodeMessageFragments(acr, 8, t, c.lastIndex, position, complete);
        // A response that finds no room stays RSP_READY with the position unmoved and the telegram
        // untouched, so it can be tried again in a later cycle.
        if (!c.written) {
            EXPECT_EQ(position, c.position) << c.name;
            EXPECT_FALSE(complete) << c.name;
            EXPECT_EQ(s.state, ACR::RSP_READY) << c.name;
            for (int i = 0; i < 512; ++i) ASSERT_EQ(t[i], 0xEE) << c.name << " byte " << i;
            continue;
        }
        const RspFragment f = readFragment(t, c.position);
        EXPECT_EQ(f.id, c.fragment.id) << c.name;
        EXPECT_EQ(f.action, c.fragment.action) << c.name;
        EXPECT_EQ(f.pointer, c.fragment.pointer) << c.name;
        EXPECT_EQ(f.length, c.fragment.length) << c.name;
        EXPECT_EQ(position, c.position + 8 + c.fragment.length) << c.name;
        // The flag given back must agree with the last-fragment bit in the head that was written.
        EXPECT_EQ(complete, (c.fragment.action & 0x01) != 0) << c.name;
        EXPECT_EQ(t[c.position + 8 + c.fragment.length], 0xEE) << c.name;
    }
}

}  // namespace
