// The cyclic and alarm frames against bytes an independent peer built
// (scapy's PROFINET layers, the fixtures' hex below) and against the field
// tables of the protocol written out by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pnio/Alarm.h"
#include "pnio/RtFrame.h"

namespace v::pnio {
namespace {

// Turns hex fixtures into byte vectors and runs the cyclic and alarm codecs on them in both
// directions. One fixture per frame kind serves as decoder input, as the expected encoder output
// and as the base of the malformed cases, so changing a fixture byte affects several tests. Alarms
// pass two layers: the frame decoder yields a PDU, whose variable part goes to the block decoder;
// encoding runs the other way, block first. Refusal cases mostly alter one field, so that the
// named rule causes the failure.
std::vector<std::uint8_t> hex(const std::string& text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// The leading 0x02 marks a locally administered unicast address. The fixtures travel from
// controller to device, so kDevice comes first in the format and encode calls.
const MacAddress kDevice{0x02, 0, 0, 0, 0, 0x01};
const MacAddress kController{0x02, 0, 0, 0, 0, 0x02};

// Ether(dst=device, src=controller)/Dot1Q(prio=6, vlan=0)/ProfinetIO(frameID=0x8001)/
// PNIORealTimeCyclicPDU(data=bytes(range(40)), cycleCounter=0x1234, dataStatus=0x35)
const std::string kRtFrame =
    "0200000000010200000000028100c00088928001"
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021222324252627"
    "12343500";

// Ether/Dot1Q(prio=5, vlan=1)/ProfinetIO(frameID=0xFE01)/Alarm_Low(dst 3, src 1, DATA v1, TACK,
// send 0, ack 0xFFFE)/AlarmNotification_Low(process alarm, slot 1, subslot 1, module 0x30,
// submodule 1, specifier 5, AlarmItem(USI 0x0010, aa bb cc))
const std::string kAlarmFrame =
    "0200000000010200000000028100a0018892fe010003000111110000fffe001f"
    "0002001b010000020000000000010001000000300000000100050010aabbcc";

TEST(RtFrame, DecodesThePeersFrame) {
    const std::vector<std::uint8_t> bytes = hex(kRtFrame);
    RtFrameView f;
    ASSERT_TRUE(decodeRtFrame(bytes.data(), bytes.size(), f));
    EXPECT_EQ(f.ethernet.destination, kDevice);
    EXPECT_EQ(f.ethernet.source, kController);
    EXPECT_TRUE(f.ethernet.tagged);
    // The tag packs priority, drop bit and VLAN id: 6 << 13 | 0 = 0xC000.
    EXPECT_EQ(f.ethernet.tci, 0xC000);
    EXPECT_EQ(f.frameId, 0x8001);
    // Fatal on purpose: the loop below reads 40 bytes through f.cSdu and must not run on a shorter
    // length.
    ASSERT_EQ(f.cSduLength, 40);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(f.cSdu[i], i);
    EXPECT_EQ(f.cycleCounter, 0x1234);
    // 0x35 is 0x01 + 0x04 + 0x10 + 0x20, one bit for each of the four flags.
    EXPECT_EQ(f.dataStatus, kDataStatusPrimary | kDataStatusValid | kDataStatusRun | kDataStatusStationOk);
    EXPECT_EQ(f.transferStatus, 0);
}

TEST(RtFrame, TheProvidersBufferBuildsTheSameBytes) {
    RtFrameBuffer b;
    ASSERT_TRUE(b.format(kDevice, kController, true, 0xC000, 0x8001, 40));
    for (int i = 0; i < 40; ++i) b.cSdu()[i] = static_cast<std::uint8_t>(i);
    b.setStatus(0x1234, 0x35);
    // The whole frame is compared, so the header, the zero transfer status and the byte order are
    // checked too, not just the values set here.
    EXPECT_EQ(std::vector<std::uint8_t>(b.data(), b.data() + b.size()), hex(kRtFrame));
    // Only the C_SDU and the status change from frame to frame.
    b.setStatus(0x1254, 0x25);
    RtFrameView f;
    ASSERT_TRUE(decodeRtFrame(b.data(), b.size(), f));
    EXPECT_EQ(f.cycleCounter, 0x1254);
    EXPECT_EQ(f.dataStatus, 0x25);
    EXPECT_EQ(f.cSdu[39], 39);
    // The largest C_SDU fits an Ethernet frame with its tag.
    ASSERT_TRUE(b.format(kDevice, kController, true, 0xC000, 0xBFFF, kMaxCSdu));
    // Tagged Ethernet header 18, frame id 2, then the C_SDU and 4 bytes of cycle counter, data
    // status and transfer status: 1464 bytes for a C_SDU of 1440.
    EXPECT_EQ(b.size(), 18u + 2 + kMaxCSdu + 4);
}

TEST(RtFrame, RefusesWhatIsNoRtClassOneFrame) {
    const std::vector<std::uint8_t> good = hex(kRtFrame);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // Copies the good frame and changes one byte. In the tagged layout offsets 16 and 17 hold the
    // EtherType, 18 and 19 the frame id, and the C_SDU starts at 20.
    auto with = [&](std::size_t at, std::uint8_t value) {
        std::vector<std::uint8_t> b = good;
        b[at] = value;
        return b;
    };
    std::vector<std::uint8_t> shortSdu = good;
    shortSdu.erase(shortSdu.begin() + 20);  // 39 bytes of C_SDU
    // One byte more than the largest C_SDU. The valid first 20 bytes are copied in so that the
    // header and frame id give no reason to refuse it.
    std::vector<std::uint8_t> longSdu(18 + 2 + kMaxCSdu + 1 + 4, 0);
    std::copy(good.begin(), good.begin() + 20, longSdu.begin());
    const std::vector<Case> cases = {
        {"empty", {}},
        {"header only", std::vector<std::uint8_t>(good.begin(), good.begin() + 18)},
        {"another EtherType", with(17, 0x00)},
        {"frame id below RT class 1", with(18, 0x7F)},
        {"alarm frame id", with(18, 0xFE)},
        {"frame id above RT class 1", with(18, 0xC0)},
        {"C_SDU of 39 bytes", shortSdu},
        {"C_SDU over 1440 bytes", longSdu},
    };
    for (const Case& c : cases) {
        RtFrameView f;
        EXPECT_FALSE(decodeRtFrame(c.bytes.data(), c.bytes.size(), f)) << c.what;
    }
    RtFrameBuffer b;
    EXPECT_FALSE(b.format(kDevice, kController, true, 0xC000, 0x8001, 39));
    // 0xC000 is the first id past the range; the test above formats with 0xBFFF, the last one
    // inside it.
    EXPECT_FALSE(b.format(kDevice, kController, true, 0xC000, 0xC000, 40));
    // After nothing but refused format calls the buffer reports no bytes to send.
    EXPECT_EQ(b.size(), 0u);
}

// The step is next - previous modulo 65536, and counts as progress from 1 to 61440. Zero is a
// repeat; 61441 to 65535 is taken as an older frame.
TEST(RtFrame, ACycleCounterMustMoveOn) {
    struct Case {
        std::uint16_t previous;
        std::uint16_t next;
        bool taken;
    };
    // 0xFFE0 to 0 is a step of 32 across the wrap. 5 to 4 is 65535, and 0x1000 to 0x0001 is 61441,
    // just past the limit.
    const Case cases[] = {
        {0, 1, true},          {0, 0, false},           {0xFFFF, 0x0000, true}, {0xFFE0, 0x0000, true},
        {100, 100 + 61440, true}, {100, 100 + 61441, false}, {5, 4, false},        {0x1000, 0x0001, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cycleCounterMovedOn(c.previous, c.next), c.taken) << c.previous << " -> " << c.next;
}

TEST(Alarm, DecodesThePeersNotification) {
    const std::vector<std::uint8_t> bytes = hex(kAlarmFrame);
    AlarmFrameView f;
    ASSERT_TRUE(decodeAlarmFrame(bytes.data(), bytes.size(), f));
    EXPECT_EQ(f.frameId, kFrameIdAlarmLow);
    EXPECT_EQ(f.ethernet.tci, 0xA001);
    EXPECT_EQ(f.pdu.destination, 3);
    EXPECT_EQ(f.pdu.source, 1);
    EXPECT_EQ(f.pdu.type, RtaType::Data);
    EXPECT_EQ(f.pdu.version, 1);
    EXPECT_EQ(f.pdu.addFlags, kRtaWindowOne | kRtaTack);
    EXPECT_EQ(f.pdu.sendSequence, 0);
    EXPECT_EQ(f.pdu.ackSequence, kRtaNothingReceived);
    // The 31 bytes are the 4 of block type and length plus the 27 (0x1B) that the block length
    // counts.
    ASSERT_EQ(f.pdu.varPartLength, 31);
    EXPECT_EQ(alarmBlockType(f.pdu.varPart, f.pdu.varPartLength), kBlockAlarmNotificationLow);
    AlarmNotification n;
    ASSERT_TRUE(decodeAlarmNotification(f.pdu.varPart, f.pdu.varPartLength, n));
    EXPECT_FALSE(n.high);
    EXPECT_EQ(n.alarmType, 2);
    EXPECT_EQ(n.api, 0u);
    EXPECT_EQ(n.slot, 1);
    EXPECT_EQ(n.subslot, 1);
    EXPECT_EQ(n.module, 0x30u);
    EXPECT_EQ(n.submodule, 1u);
    EXPECT_EQ(n.specifier, 5);
    // Only the low 11 bits of a specifier are the sequence number: 0xF805 is 0xF800 + 5, and the
    // upper five bits drop out.
    EXPECT_EQ(alarmSequenceOf(0xF805), 5);
    ASSERT_TRUE(n.hasUserData);
    EXPECT_EQ(n.userStructureIdentifier, 0x0010);
    EXPECT_EQ(std::vector<std::uint8_t>(n.userData, n.userData + n.userDataLength), hex("aabbcc"));
}

// Fields left unset here, such as the API and the PDU type, rely on the structs' defaults, and the
// byte comparison covers them.
TEST(Alarm, EncodesTheSameNotificationFrame) {
    const std::uint8_t user[3] = {0xAA, 0xBB, 0xCC};
    AlarmNotification n;
    n.alarmType = 2;
    n.slot = 1;
    n.subslot = 1;
    n.module = 0x30;
    n.submodule = 1;
    n.specifier = 5;
    n.hasUserData = true;
    n.userStructureIdentifier = 0x0010;
    n.userData = user;
    n.userDataLength = 3;
    std::uint8_t block[64];
    ByteWriter w(block, sizeof block);
    encodeAlarmNotification(w, n);
    ASSERT_TRUE(w.ok());
    RtaPdu p;
    p.destination = 3;
    p.source = 1;
    p.addFlags = kRtaWindowOne | kRtaTack;
    p.sendSequence = 0;
    // The PDU refers to the block by pointer, so block must stay alive until encodeAlarmFrame has
    // run.
    p.varPart = block;
    p.varPartLength = static_cast<std::uint16_t>(w.size());
    std::uint8_t frame[128];
    const std::size_t size = encodeAlarmFrame(frame, sizeof frame, kDevice, kController, true, 0xA001,
                                              kFrameIdAlarmLow, p);
    EXPECT_EQ(std::vector<std::uint8_t>(frame, frame + size), hex(kAlarmFrame));
    // The frame needs 20 + 12 + 31 = 63 bytes; with room for 40 the encoder returns 0 instead of a
    // partial size.
    EXPECT_EQ(encodeAlarmFrame(frame, 40, kDevice, kController, true, 0xA001, kFrameIdAlarmLow, p), 0u);
}

// The ack block by its field table: type 0x8002, length 18, version 1.0,
// alarm type, API, slot, subslot, specifier, PNIO status.
TEST(Alarm, AckBlockByTheFieldTable) {
    AlarmAck a;
    a.alarmType = 2;
    a.api = 0;
    a.slot = 13;
    a.subslot = 1;
    a.specifier = 0x0805;
    a.status = {0xDE, 0x80, 0xA9, 0x01};
    std::uint8_t block[32];
    ByteWriter w(block, sizeof block);
    encodeAlarmAck(w, a);
    const std::vector<std::uint8_t> bytes(block, block + w.size());
    // The length 0x12 leaves out the type and length fields themselves, so the block takes 4 + 18
    // = 22 bytes.
    EXPECT_EQ(bytes, hex("80020012010000020000000000" "0d00010805de80a901"));
    AlarmAck back;
    ASSERT_TRUE(decodeAlarmAck(bytes.data(), bytes.size(), back));
    EXPECT_EQ(back.slot, 13);
    EXPECT_EQ(back.specifier, 0x0805);
    EXPECT_EQ(back.status, a.status);
    EXPECT_FALSE(back.high);
    // An ACK PDU: type 3 in the low half of its byte, no var part.
    RtaPdu ack;
    ack.type = RtaType::Ack;
    ack.destination = 1;
    ack.source = 3;
    ack.sendSequence = kRtaNothingSent;
    ack.ackSequence = 0;
    std::uint8_t frame[64];
    const std::size_t size = encodeAlarmFrame(frame, sizeof frame, kController, kDevice, false, 0, kFrameIdAlarmLow, ack);
    // Comparison starts after the two addresses; untagged, the EtherType follows at once. 0x13 is
    // version 1 over type 3, the next 0x01 is the default flags, and 0xFFFF is kRtaNothingSent.
    EXPECT_EQ(std::vector<std::uint8_t>(frame + 12, frame + size), hex("8892fe01000100031301ffff00000000"));
}

// Valid numbers run from 0 to 0x7FFF, which keeps them apart from the markers 0xFFFF and 0xFFFE.
// The first number after "nothing sent" is 0.
TEST(Alarm, SequenceNumbersWrapWithinFifteenBits) {
    EXPECT_EQ(nextRtaSequence(kRtaNothingSent), 0);
    EXPECT_EQ(nextRtaSequence(0), 1);
    EXPECT_EQ(nextRtaSequence(0x7FFF), 0);
}

TEST(Alarm, RefusesMalformedPdusAndBlocks) {
    const std::vector<std::uint8_t> good = hex(kAlarmFrame);
    const std::size_t pdu = 20;  // after the tagged header and the frame id
    auto with = [&](std::size_t at, std::uint8_t value) {
        std::vector<std::uint8_t> b = good;
        b[at] = value;
        return b;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // Byte pdu + 4 holds the version in its high half and the type in its low half. Byte pdu + 11
    // is the low byte of the variable part's length: 0x20 claims 32 bytes where 31 follow.
    const std::vector<Case> frames = {
        {"cyclic frame id", with(18, 0x80)},
        {"DCP frame id", with(19, 0xFE)},
        {"PDU type 5", with(pdu + 4, 0x15)},
        {"PDU type 0", with(pdu + 4, 0x10)},
        {"version 2", with(pdu + 4, 0x21)},
        {"var part past the frame", with(pdu + 11, 0x20)},
        {"cut header", std::vector<std::uint8_t>(good.begin(), good.begin() + pdu + 8)},
    };
    for (const Case& c : frames) {
        AlarmFrameView f;
        EXPECT_FALSE(decodeAlarmFrame(c.bytes.data(), c.bytes.size(), f)) << c.what;
    }
    // The variable part starts after the 12-byte PDU header. Block offsets: type 0, length 2,
    // version 4 and 5.
    const std::vector<std::uint8_t> block(good.begin() + pdu + 12, good.end());
    auto blockWith = [&](std::size_t at, std::uint8_t value) {
        std::vector<std::uint8_t> b = block;
        b[at] = value;
        return b;
    };
    // User data opens with a two-byte structure identifier, so a single byte cannot hold it. The
    // block is cut to 27 bytes to agree with its length field, leaving that as the reason to
    // refuse.
    std::vector<std::uint8_t> oneByte = blockWith(3, 0x17);  // 22 + 1 byte of user data
    oneByte.resize(4 + 0x17);
    // The fixed fields count 22 (0x16), so 0x15 is one too few; 0x1C claims 28 bytes where 27
    // remain.
    const std::vector<Case> blocks = {
        {"ack block type", blockWith(0, 0x80)},
        {"version 2.0", blockWith(4, 0x02)},
        {"version 1.1", blockWith(5, 0x01)},
        {"length past the var part", blockWith(3, 0x1C)},
        {"length below the fields", blockWith(3, 0x15)},
        {"one byte of user data", oneByte},
        {"cut", std::vector<std::uint8_t>(block.begin(), block.begin() + 10)},
    };
    for (const Case& c : blocks) {
        AlarmNotification n;
        EXPECT_FALSE(decodeAlarmNotification(c.bytes.data(), c.bytes.size(), n)) << c.what;
    }
    const std::vector<std::uint8_t> ack = hex("80020012010000020000000000" "0d00010805de80a901");
    std::vector<std::uint8_t> longer = ack;
    // Length field and size both grow by one and still agree, so this shows that an ack must be
    // exactly 18 long, not at least 18.
    longer[3] = 0x13;
    longer.push_back(0);
    AlarmAck a;
    EXPECT_FALSE(decodeAlarmAck(longer.data(), longer.size(), a));
    EXPECT_FALSE(decodeAlarmAck(ack.data(), ack.size() - 1, a));
    EXPECT_FALSE(decodeAlarmAck(block.data(), block.size(), a));
}

}  // namespace
}  // namespace v::pnio
