/*
 * Checks SRCI records against literal bytes in both directions. Responses are filled field by
 * field and passed to encode(), which serializes into a guarded buffer and returns the counted
 * bytes for comparison; commands and data records start as literal bytes and are decoded by
 * deserializeCommand or through a PayloadReader. Offsets count from the start of the record, where
 * a response or command has its four-byte header, so a record embedded behind that header begins
 * at 4. The remaining cases pin down the text forms, the limits of the PLC timestamp and the
 * exceptions for null buffers. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/channels/srci/server/CommandPayloads.h"
#include "control/channels/srci/server/ExchangeConfigPayload.h"
#include "control/channels/srci/server/ResponsePayloads.h"

// Expected bytes come from Python's struct.pack with big-endian formats,
// written next to each case.

namespace {

using Bytes = std::vector<std::uint8_t>;
using Buffer = std::array<std::uint8_t, 220>;

// Serializes rsp and returns exactly the bytes the serializer counted. A byte that is counted but
// never written keeps the fill value 0xEE, so it shows up as soon as the caller compares the
// result with its expected bytes.
template <typename T>
Bytes encode(const T& rsp) {
    Buffer out{};
    out.fill(0xEE);  // the serializer must write every byte it counts
    // The count is used as an index for the guard byte, so a response must stay shorter than the
    // 220 bytes of Buffer. The longest one compared in this file has 170.
    const std::uint16_t n = srci::serializeResponse(rsp, out.data());
    // Both checks are non-fatal: after a wrong length the bytes are still returned, and the
    // caller's comparison then shows where the layout moved.
    EXPECT_EQ(n, T::kLength);
    EXPECT_EQ(out[n], 0xEE) << "wrote past its length";
    return Bytes(out.begin(), out.begin() + n);
}

// Day 0 is 1990-01-01, so day 11385 is 2021-03-04, and 18367890 ms into that day is 05:06:07.890.
// The two parts fill different bytes (2C 79 and 01 18 45 92), so swapped bytes or halves can't go
// unnoticed.
srci::Timestamp march4th() { return srci::Timestamp{11385, 18367890}; }

// The tool record starts at byte 4 behind the header: timestamp at 4, six floats from 10, id at
// 34, loadNo at 35, externalTcp at 36 and a zero byte at 37. toolNo and dataChanged follow at 38
// and 39, outside the record.
TEST(PayloadEncodingTest, ReadToolDataResponse) {
    srci::RSP::ReadToolData rsp;
    // The initializer is positional: timestamp, x, y, z, rx, ry, rz, id, loadNo, externalTcp. A
    // reordering of the members of ToolData would break this test even if the bytes on the wire
    // stayed right.
    rsp.toolData = {march4th(), 1.0f, -2.5f, 0.125f, 90.0f, -45.0f, 180.0f, 3, 4, true};
    rsp.toolNo = 3;
    rsp.dataChanged = true;
    // pack(">4xhIffffffBBBBBB", 11385, 18367890, 1.0, -2.5, 0.125, 90, -45, 180, 3, 4, 1, 0, 3, 1)
    const Bytes expected{0x00, 0x00, 0x00, 0x00, 0x2C, 0x79, 0x01, 0x18, 0x45, 0x92, 0x3F, 0x80, 0x00, 0x00,
                         0xC0, 0x20, 0x00, 0x00, 0x3E, 0x00, 0x00, 0x00, 0x42, 0xB4, 0x00, 0x00, 0xC2, 0x34,
                         0x00, 0x00, 0x43, 0x34, 0x00, 0x00, 0x03, 0x04, 0x01, 0x00, 0x03, 0x01};
    EXPECT_EQ(encode(rsp), expected);

    // The same record read back from a WriteToolData payload (tool data at 4).
    srci::PayloadReader r(expected.data() + 4, srci::ToolData::kBytes);
    // Decoding starts from the literal bytes and not from the output of encode(), so an error made
    // alike in writer and reader can't cancel out.
    const srci::ToolData back = srci::payload::readToolData(r);
    EXPECT_EQ(back.timestamp.days, 11385);
    EXPECT_EQ(back.timestamp.milliseconds, 18367890u);
    EXPECT_EQ(back.x, 1.0f);
    EXPECT_EQ(back.rz, 180.0f);
    EXPECT_EQ(back.id, 3);
    EXPECT_EQ(back.loadNo, 4);
    EXPECT_TRUE(back.externalTcp);
}

// Layout in 114 bytes: four zero bytes behind the header, coordinate system at 8, Cartesian
// position at 10, joints at 44, two zero bytes at 72, then the extended positions at 74 and 94.
// The distinct values make an exchange of two axes or blocks visible.
TEST(PayloadEncodingTest, ReadActualPositionResponse) {
    srci::RSP::ReadActualPosition rsp;
    rsp.coordinateSystem = {2, 5};
    rsp.position.x = 100.5f;
    rsp.position.y = -200.25f;
    rsp.position.z = 300.0f;
    rsp.position.rx = 10.0f;
    rsp.position.ry = 20.0f;
    rsp.position.rz = 30.0f;
    rsp.position.config = 0x05;
    const std::uint8_t turn[4] = {1, 2, 3, 4};  // carried as the robot side holds them
    // Copying the bytes fixes their order in memory whatever the host's byte order is. They must
    // come out as 01 02 03 04; a swap like the one done for the floats would give 04 03 02 01.
    std::memcpy(&rsp.position.turnNumber, turn, 4);
    rsp.position.e1 = 7.5f;
    rsp.joint.joints = {10, 20, 30, 40, 50, 60};
    rsp.joint.e1 = 70;
    rsp.positionExtended.axes = {1, 2, 3, 4, 5};
    rsp.jointExtended.axes = {6, 7, 8, 9, 10};
    // pack(">4x4xBB" "ffffffBB4sf" "fffffff" "2x" "fffff" "fffff", 2, 5, 100.5, -200.25, 300, 10, 20,
    //      30, 5, 0, b"\x01\x02\x03\x04", 7.5, 10, 20, 30, 40, 50, 60, 70, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10)
    const Bytes expected{
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x05, 0x42, 0xC9, 0x00, 0x00, 0xC3, 0x48, 0x40, 0x00,
        0x43, 0x96, 0x00, 0x00, 0x41, 0x20, 0x00, 0x00, 0x41, 0xA0, 0x00, 0x00, 0x41, 0xF0, 0x00, 0x00, 0x05, 0x00,
        0x01, 0x02, 0x03, 0x04, 0x40, 0xF0, 0x00, 0x00, 0x41, 0x20, 0x00, 0x00, 0x41, 0xA0, 0x00, 0x00, 0x41, 0xF0,
        0x00, 0x00, 0x42, 0x20, 0x00, 0x00, 0x42, 0x48, 0x00, 0x00, 0x42, 0x70, 0x00, 0x00, 0x42, 0x8C, 0x00, 0x00,
        0x00, 0x00, 0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x40, 0x80, 0x00, 0x00,
        0x40, 0xA0, 0x00, 0x00, 0x40, 0xC0, 0x00, 0x00, 0x40, 0xE0, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x41, 0x10,
        0x00, 0x00, 0x41, 0x20, 0x00, 0x00};
    EXPECT_EQ(encode(rsp), expected);

    // The Cartesian block begins at 10, behind the header, four zero bytes and the two coordinate
    // system bytes.
    srci::PayloadReader r(expected.data() + 10, srci::payload::kShortCartesianBytes);
    const auto cart = srci::payload::readShortCartesianPosition(r);
    EXPECT_EQ(cart.y, -200.25f);
    EXPECT_EQ(cart.config, 0x05);
    // Compared with the value built by memcpy above and not with a number, since the number those
    // four bytes stand for depends on the host.
    EXPECT_EQ(cart.turnNumber, rsp.position.turnNumber);
    EXPECT_EQ(cart.e1, 7.5f);
}

// The texts are fixed fields without a length or terminator: 20 bytes at 4, 20 at 24, 16 at 44, 16
// at 60, 12 at 76 and 16 at 116. Content that is too long must be cut at the field's end, or it
// would run into the next field; content that is too short is filled up with zeros.
TEST(PayloadEncodingTest, ReadRobotDataCutsAndZeroFillsItsTexts) {
    srci::RSP::ReadRobotData rsp;
    rsp.vendorName = "ABCDEFGHIJKLMNOPQRSTUVWXY";  // 25: the first 20 go, unterminated
    rsp.rcOrderId = "1";
    rsp.rcSerialNumber = "SN-0001";
    rsp.raSerialNumber = "RA-9";
    rsp.rcFwVersion = "1.2.3";
    rsp.identificationBytes = {4, 2, 0};
    // The two masks have zero bytes around them: jointMask lands at 92 and jointTypeMask at 94.
    // Neighbouring positions would produce the same two values one byte too early.
    rsp.jointMask = 0x7E;
    rsp.jointTypeMask = 0x02;
    rsp.robotId = "abc";  // 13 zero bytes behind it
    rsp.cycleTime = 16;
    // pack(">4x20s20s16s16s12s3sBBBBB20x16sH", b"ABCDEFGHIJKLMNOPQRST", b"1", b"SN-0001", b"RA-9",
    //      b"1.2.3", b"\x04\x02\x00", 0, 0x7E, 0, 0x02, 0, b"abc", 16)
    const Bytes expected{
        0x00, 0x00, 0x00, 0x00, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E,
        0x4F, 0x50, 0x51, 0x52, 0x53, 0x54, 0x31, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x53, 0x4E, 0x2D, 0x30, 0x30, 0x30, 0x31, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x52, 0x41, 0x2D, 0x39, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x31, 0x2E, 0x32, 0x2E, 0x33, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x02,
        0x00, 0x00, 0x7E, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    EXPECT_EQ(encode(rsp), expected);
}

// The fixed part takes 20 bytes: header, four single bytes, timestamp at 8, messageType and
// severity at 14 and 15, and the 32-bit code at 16. The text field of 150 bytes follows, which
// gives 170 in total.
TEST(PayloadEncodingTest, ReadMessagesResponse) {
    srci::RSP::ReadMessages rsp;
    rsp.msgID = 7;
    rsp.enable = true;
    rsp.errorCount = 2;
    rsp.warningCount = 3;
    rsp.time = {1, 2};
    rsp.messageType = 4;
    rsp.severity = 28;
    rsp.code = 0x6C02;
    rsp.text = "Target";
    // pack(">4xBBBBhIBBI150s", 7, 1, 2, 3, 1, 2, 4, 28, 0x6C02, b"Target")
    Bytes expected{0x00, 0x00, 0x00, 0x00, 0x07, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
                   0x02, 0x04, 0x1C, 0x00, 0x00, 0x6C, 0x02, 0x54, 0x61, 0x72, 0x67, 0x65, 0x74};
    // The literal ends with the text's sixth letter at byte 25; the remaining 144 bytes of the
    // text field must be written as zeros.
    expected.resize(170, 0x00);
    EXPECT_EQ(encode(rsp), expected);

    rsp.text = std::string(200, 'x');  // only the first 150 bytes go out
    const Bytes longText = encode(rsp);
    // Byte 169 is the last of the text field (20 + 149). That the other 50 characters are dropped
    // is checked by the guard byte at 170 inside encode().
    EXPECT_EQ(longText[169], 'x');
}

TEST(PayloadEncodingTest, SmallResponses) {
    // encode() runs while the table is being built, so its length and guard checks report before
    // the loop and without the case's name. The name belongs to the byte comparison alone.
    struct Case {
        const char* name;
        Bytes actual;
        Bytes expected;
    };
    srci::RSP::MoveLinearAbsolute move;
    move.progress = 1234;
    move.remaining = -1.0f;
    srci::RSP::ReadDefaultDynamics defaults;
    // The timestamp holds its largest values: 65535 fills the 16-bit day field, and 86399999
    // (0x05265BFF) is the last millisecond of a day.
    defaults.timestamp = {65535, 86399999};
    defaults.velocityRate = 100;
    defaults.accelerationRate = 200;
    defaults.decelerationRate = 300;
    defaults.jerkRate = 400;
    defaults.dataChanged = true;
    srci::RSP::WriteReferenceDynamics reference{250.0f, 1000.0f, -1.0f, -1.0f};
    // The last byte of this response isn't set here and has to come out as 0 from the member's
    // default. toolNo 0xFF in front of it shows that the two are not mixed up.
    srci::RSP::ReturnToPrimary back;
    back.progress = 0x1234;
    back.remaining = 2.5f;
    back.toolNo = 0xFF;
    srci::RSP::GroupStop stop{2};
    srci::RSP::WriteSWLimits limits{true};
    srci::SRCITypes::ACR::ACREntries::Rsp header{10, 1, 28, 0x8F11};
    const Case cases[] = {
        // pack(">4x2xHHf", 0, 1234, -1.0)
        {"move progress", encode(move),
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xD2, 0xBF, 0x80, 0x00, 0x00}},
        // pack(">4xHIHHHHB", 65535, 86399999, 100, 200, 300, 400, 1)
        {"default dynamics", encode(defaults),
         {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x05, 0x26, 0x5B, 0xFF, 0x00, 0x64, 0x00, 0xC8, 0x01, 0x2C, 0x01, 0x90,
          0x01}},
        // pack(">4xffff", 250, 1000, -1, -1)
        {"reference dynamics written", encode(reference),
         {0x00, 0x00, 0x00, 0x00, 0x43, 0x7A, 0x00, 0x00, 0x44, 0x7A, 0x00, 0x00, 0xBF, 0x80, 0x00, 0x00, 0xBF, 0x80,
          0x00, 0x00}},
        // pack(">4xHfBB", 0x1234, 2.5, 255, 0)
        {"return to primary", encode(back), {0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x40, 0x20, 0x00, 0x00, 0xFF, 0x00}},
        {"group stop", encode(stop), {0x00, 0x00, 0x00, 0x00, 0x02}},
        {"soft limits written", encode(limits), {0x00, 0x00, 0x00, 0x00, 0x01}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;

    // The response header: state low nibble, parSeq high nibble, code
    // big-endian.
    Buffer out{};
    // Nibble packing in numbers: state 10 and parSeq 1 give 0x1A, severity 28 gives 0x1C, and the
    // code 0x8F11 follows with its high byte first.
    EXPECT_EQ(srci::serializeResponse(header, out.data()), 4);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0x1A, 0x1C, 0x8F, 0x11}));
}

// Default-constructed records are enough, since the result is dropped and the contents are not
// compared. A new response type needs a line here or a case with bytes above to have its length
// checked.
TEST(PayloadEncodingTest, EveryResponseHasItsLength) {
    // encode() checks each record's length and that nothing is written
    // beyond it.
    encode(srci::RSP::GroupJog{});
    encode(srci::RSP::MoveDirectAbsolute{});
    encode(srci::RSP::ReadFrameData{});
    encode(srci::RSP::ReadLoadData{});
    encode(srci::RSP::ReadReferenceDynamics{});
    encode(srci::RSP::WriteDefaultDynamics{});
    encode(srci::RSP::ReadSWLimits{});
    encode(srci::RSP::ExchangeConfig{});
}

// Sets single fields and looks for them at their absolute offsets. An offset here is 4 for the
// header plus the place within the record, so rz at 28 is found at 32.
TEST(PayloadEncodingTest, FrameLoadAndSoftLimitPositions) {
    srci::RSP::ReadFrameData frame;
    frame.frameData.referenceFrame = 9;
    frame.frameData.rz = 1.0f;
    frame.frameNo = 12;
    frame.dataChanged = true;
    const Bytes f = encode(frame);
    EXPECT_EQ(f[10], 9);                                         // reference frame
    EXPECT_EQ(Bytes(f.begin() + 32, f.begin() + 36), (Bytes{0x3F, 0x80, 0x00, 0x00}));  // rz at 28 of the record
    EXPECT_EQ(f[36], 12);
    EXPECT_EQ(f[37], 1);

    srci::RSP::ReadLoadData load;
    load.loadData.mass = 2.0f;
    load.loadData.iz = -2.0f;
    load.loadNo = 19;
    const Bytes l = encode(load);
    // The timestamp and six floats come first in the load record (6 + 24 = 30), which puts mass at
    // 4 + 30 = 34. The record ends behind iz at 50, where loadNo follows.
    EXPECT_EQ(Bytes(l.begin() + 34, l.begin() + 38), (Bytes{0x40, 0x00, 0x00, 0x00}));  // mass at 30 of the record
    EXPECT_EQ(Bytes(l.begin() + 46, l.begin() + 50), (Bytes{0xC0, 0x00, 0x00, 0x00}));  // iz at 42
    EXPECT_EQ(l[50], 19);

    // Four float arrays of 7, 7, 5 and 5 elements follow the timestamp, starting at 10, 38, 66 and
    // 86. The first or last element is set in three of them: upperLimits[6] is at 38 + 24 = 62 and
    // upperLimitsExt[4] at 86 + 16 = 102.
    srci::RSP::ReadSWLimits sw;
    sw.lowerLimits[0] = 1.0f;
    sw.upperLimits[6] = 2.0f;
    sw.upperLimitsExt[4] = -2.0f;
    sw.dataChanged = true;
    const Bytes s = encode(sw);
    EXPECT_EQ(Bytes(s.begin() + 10, s.begin() + 14), (Bytes{0x3F, 0x80, 0x00, 0x00}));
    EXPECT_EQ(Bytes(s.begin() + 62, s.begin() + 66), (Bytes{0x40, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Bytes(s.begin() + 102, s.begin() + 106), (Bytes{0xC0, 0x00, 0x00, 0x00}));
    EXPECT_EQ(s[106], 1);
}

TEST(PayloadDecodingTest, HeadersAndTimestamps) {
    const std::uint8_t header[4] = {0x13, 0xF3, 0xF7, 0x12};  // 5107; execMode's high nibble is not read
    srci::PayloadReader r(header, 4);
    // The first two bytes give 0x13F3 = 5107. In the last byte, 0x12, the low nibble is prio and
    // the high nibble parSeq.
    const auto cmd = srci::payload::readCmdHeader(r);
    EXPECT_EQ(cmd.type, 5107);
    EXPECT_EQ(cmd.execMode, 7);
    EXPECT_EQ(cmd.prio, 2);
    EXPECT_EQ(cmd.parSeq, 1);
    srci::SRCITypes::ACR::ACREntries::Cmd move{2103, 7, 2, 1};
    // The doubled braces are part of the produced text and are compared literally, here and in the
    // other text checks.
    EXPECT_EQ(srci::cmdHeaderToString(move), "{{ type: 2103, execMode: 7, prio: 2, parSeq: 1 }}");

    // The first two cases start from a time point and test the conversion; one nanosecond before
    // the epoch must be held at zero and not wrap to a huge day number. The last two test the
    // upper half of the day range, where a signed 16-bit reading would turn negative.
    struct Case {
        const char* name;
        srci::Timestamp ts;
        Bytes bytes;
    } const cases[] = {
        {"one millisecond after the epoch",
         srci::to_plc_time(srci::TimePoint(std::chrono::nanoseconds(srci::kPlcEpochNs + 1000000))),
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {"before the epoch", srci::to_plc_time(srci::TimePoint(std::chrono::nanoseconds(srci::kPlcEpochNs - 1))),
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"2169-06-06, the last day", srci::Timestamp{65535, 0}, {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}},
        {"2079-09-19", srci::Timestamp{32768, 0}, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    // Runs each timestamp both ways: written and compared with the literal, then read from the
    // literal and not from what was just written.
    for (const auto& c : cases) {
        Buffer out{};
        srci::PayloadWriter w(out.data(), out.size());
        srci::payload::write(w, c.ts);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), c.bytes) << c.name;
        srci::PayloadReader back(c.bytes.data(), c.bytes.size());
        const srci::Timestamp t = srci::payload::readTimestamp(back);
        EXPECT_EQ(t.days, c.ts.days) << c.name;
        EXPECT_EQ(t.milliseconds, c.ts.milliseconds) << c.name;
    }
    // 2169-06-06 00:00 UTC is 6293376000 s after the Unix epoch.
    EXPECT_EQ(srci::from_plc_time(srci::Timestamp{65535, 0}).time_since_epoch().count(), 6293376000LL * 1000000000LL);

    const std::array<std::uint8_t, 6> trigger{0xFF, 0x01, 0x80, 0x7F, 9, 3};
    srci::PayloadReader t(trigger.data(), trigger.size());
    // The four emitter bytes are signed, so 0xFF reads as -1 and 0x80 as -128, the lowest value.
    // listenerID and reserved follow at 4 and 5.
    EXPECT_EQ(srci::triggerHeaderToString(srci::payload::readTriggerHeader(t)),
              "{{ emitterID: {-1, 1, -128, 127}, listenerID: 9, reserved: 3 }}");
    EXPECT_EQ((srci::SRCITypes::CoordinateSystem{4, 7}.toString()), "{{ toolNo: 4, frameNo: 7 }}");
}

// deserializeCommand gets a bare pointer, so the caller must supply as many bytes as the command's
// layout has: 7, 23 and 21 for the three here.
TEST(PayloadDecodingTest, CommandRecords) {
    // ReadMessages: only the command code is multi-byte.
    const std::uint8_t readMessages[7] = {0x23, 0x29, 0x00, 0x00, 0x05, 0x01, 0x14};
    const auto rm = srci::deserializeCommand<srci::CMD::ReadMessages>(readMessages);
    EXPECT_EQ(rm.header.type, 9001);
    EXPECT_EQ(rm.msgID, 5);
    EXPECT_TRUE(rm.enable);
    EXPECT_EQ(rm.messageLevel, 20);

    // pack(">HBBBBBBBBffH3s", 2100, 0, 0, 1, 0, 3, 7, 2, 0, 1.5, -0.5, 5000, b"\x21\x10\x02")
    const std::uint8_t jog[23] = {0x08, 0x34, 0x00, 0x00, 0x01, 0x00, 0x03, 0x07, 0x02, 0x00, 0x3F, 0xC0,
                                  0x00, 0x00, 0xBF, 0x00, 0x00, 0x00, 0x13, 0x88, 0x21, 0x10, 0x02};
    // Bytes 5 and 9 of the jog command are fillers: the coordinate system starts at 6, the first
    // float at 10, speedOverride at 18 (0x1388 = 5000) and the three direction bytes at 20.
    const auto j = srci::deserializeCommand<srci::CMD::GroupJog>(jog);
    EXPECT_EQ(j.header.type, 2100);
    EXPECT_TRUE(j.enable);
    EXPECT_EQ(j.coordSystem.toolNo, 3);
    EXPECT_EQ(j.coordSystem.frameNo, 7);
    EXPECT_EQ(j.mode, 2);
    EXPECT_EQ(j.incrementalTranslation, 1.5f);
    EXPECT_EQ(j.incrementalRotation, -0.5f);
    EXPECT_EQ(j.speedOverride, 5000);
    using D = srci::CMD::GroupJog;
    // 0x21 in byte 20: x_j1_pos and rz_j6_pos; 0x10 in byte 21: e1_pos; 0x02 in byte 22: e6_pos.
    for (std::uint8_t d = 0; d < 24; ++d) {
        // Checks the 24 directions one by one, the unset ones included, so that a bit assigned to
        // a wrong direction or to two of them is found.
        const bool set = d == D::x_j1_pos || d == D::rz_j6_pos || d == D::e1_pos || d == D::e6_pos;
        // The unary plus turns the 8-bit value into an int, so a failure prints a number and not a
        // character.
        EXPECT_EQ(j.direction(static_cast<D::Direction>(d)), set) << +d;
    }

    // pack(">HBBHHHHfBBHB", 2104, 1, 0, 10, 20, 30, 40, 12.5, 2, 3, 500, 0x06)
    const std::uint8_t rtp[21] = {0x08, 0x38, 0x01, 0x00, 0x00, 0x0A, 0x00, 0x14, 0x00, 0x1E, 0x00,
                                  0x28, 0x41, 0x48, 0x00, 0x00, 0x02, 0x03, 0x01, 0xF4, 0x06};
    // The dynamics take four 16-bit values from 4, limit follows at 12, the coordinate system at
    // 16 and time at 18.
    const auto back = srci::deserializeCommand<srci::CMD::ReturnToPrimary>(rtp);
    EXPECT_EQ(back.header.type, 2104);
    EXPECT_EQ(back.dynamicsParameters.vel, 10);
    EXPECT_EQ(back.dynamicsParameters.jerk, 40);
    EXPECT_EQ(back.limit, 12.5f);
    EXPECT_EQ(back.coordSystem.toolNo, 2);
    EXPECT_EQ(back.coordSystem.frameNo, 3);
    EXPECT_EQ(back.time, 500);
    // The four switches of this command share byte 20. Its value 0x06 has two bits set, matching
    // the two that read as true.
    EXPECT_FALSE(back.returnMode);
    EXPECT_TRUE(back.trajectoryMode && back.enable);
    EXPECT_FALSE(back.allowDifferences);
}

// Every flag a command carries is bit 0 of its byte (at the byte the
// command's layout gives it); the byte's other bits mean nothing.
TEST(PayloadDecodingTest, FlagsAreBitZeroOfTheirByte) {
    using Decode = std::function<bool(const std::uint8_t*)>;
    // The function type hides the decoded record's type, so commands and the bare ToolData record
    // fit into one table. at is the flag's byte counted from the start of whatever the decoder is
    // given; for ToolData that is 6 + 24 + 2 = 32, without a command header.
    const struct FlagCase {
        const char* name;
        std::size_t length;
        std::size_t at;
        Decode flag;
    } cases[] = {
        {"GroupJog enable", srci::CMD::GroupJog::kLength, 4,
         [](const std::uint8_t* b) { return srci::deserializeCommand<srci::CMD::GroupJog>(b).enable; }},
        {"MoveAxesAbsolute manipulation", srci::CMD::MoveAxesAbsolute::kLength, 56,
         [](const std::uint8_t* b) { return srci::deserializeCommand<srci::CMD::MoveAxesAbsolute>(b).manipulation; }},
        {"MoveCartesianAbsolute manipulation", srci::CMD::MoveCartesianAbsolute::kLength, 64,
         [](const std::uint8_t* b) {
             return srci::deserializeCommand<srci::CMD::MoveCartesianAbsolute>(b).manipulation;
         }},
        {"ReadMessages enable", srci::CMD::ReadMessages::kLength, 5,
         [](const std::uint8_t* b) { return srci::deserializeCommand<srci::CMD::ReadMessages>(b).enable; }},
        {"WriteSWLimits resetToFactoryDefaults", srci::CMD::WriteSWLimits::kLength, 106,
         [](const std::uint8_t* b) {
             return srci::deserializeCommand<srci::CMD::WriteSWLimits>(b).resetToFactoryDefaults;
         }},
        {"ToolData externalTcp", srci::ToolData::kBytes, 32,
         [](const std::uint8_t* b) {
             srci::PayloadReader r(b, srci::ToolData::kBytes);
             return srci::payload::readToolData(r).externalTcp;
         }},
    };
    // 0xFE is the telling value: a test for non-zero would take it as set, although bit 0 is
    // clear. 0x81 and 0xFF show that higher bits don't disturb a set flag.
    const struct {
        std::uint8_t byte;
        bool set;
    } values[] = {{0x00, false}, {0x01, true}, {0xFE, false}, {0xFF, true}, {0x81, true}};
    for (const auto& c : cases) {
        for (const auto& v : values) {
            // The rest of the record stays zero, the command type too, so a true result can come
            // from the tested byte alone.
            Bytes bytes(c.length, 0);
            bytes[c.at] = v.byte;
            EXPECT_EQ(c.flag(bytes.data()), v.set) << c.name << " from 0x" << std::hex << +v.byte;
        }
    }
}

// Builds the 107-byte command by hand with the same limit offsets as the ReadSWLimits response:
// arrays at 10, 38, 66 and 86 and the flag at 106.
TEST(PayloadDecodingTest, WriteSoftLimits) {
    std::array<std::uint8_t, 107> p{};
    p[0] = 0x14;  // 5204
    p[1] = 0x54;
    p[4] = 0x00;  // days 1
    p[5] = 0x01;
    const std::uint8_t one[4] = {0x3F, 0x80, 0x00, 0x00};
    const std::uint8_t minusTwo[4] = {0xC0, 0x00, 0x00, 0x00};
    std::memcpy(&p[10], one, 4);        // lowerLimits[0]
    std::memcpy(&p[38 + 24], minusTwo, 4);  // upperLimits[6]
    std::memcpy(&p[86 + 16], one, 4);   // upperLimitsExt[4]
    p[106] = 0x01;
    const auto w = srci::deserializeCommand<srci::CMD::WriteSWLimits>(p.data());
    EXPECT_EQ(w.header.type, 5204);
    EXPECT_EQ(w.timestamp.days, 1);
    EXPECT_EQ(w.lowerLimits[0], 1.0f);
    EXPECT_EQ(w.upperLimits[6], -2.0f);
    EXPECT_EQ(w.upperLimitsExt[4], 1.0f);
    EXPECT_TRUE(w.resetToFactoryDefaults);
    // Day 1 appears as 1990-01-02, and 631238400000 ms is the Unix time of the PLC epoch,
    // 631152000000, plus one day of 86400000. Whole floats print without decimals and the flag as
    // 1.
    EXPECT_EQ(w.toString(),
              "{{\n  header: {{ type: 5204, execMode: 0, prio: 0, parSeq: 0 }},\n"
              "  timestamp: In date format: 1990-01-02 00:00:00, in milliseconds format: 631238400000ms,\n"
              "  lowerLimits: {{ 1, 0, 0, 0, 0, 0 }},\n  upperLimits: {{ 0, 0, 0, 0, 0, 0 }},\n"
              "  lowerLimitsExt: {{ 0, 0, 0, 0, 0 }},\n  upperLimitsExt: {{ 0, 0, 0, 0, 1 }},\n"
              "  resetToFactoryDefaults: 1\n}}");
}

TEST(PayloadDecodingTest, RecordTexts) {
    // The 1500 ms show that the date text cuts to whole seconds (00:00:01), while the millisecond
    // figure keeps the remainder (631152001500).
    srci::ToolData tool{srci::Timestamp{0, 1500}, 1.5f, 0, 0, 0, 0, -90.0f, 2, 3, false};
    EXPECT_EQ(tool.toString(),
              "{{ timestamp: In date format: 1990-01-01 00:00:01, in milliseconds format: 631152001500ms, x: 1.5, "
              "y: 0, z: 0, rx: 0, ry: 0, rz: -90, id: 2, loadNo: 3, externalTcp: 0 }}");
    srci::RSP::ReadFrameData frame;
    frame.frameNo = 4;
    EXPECT_EQ(frame.toString(),
              "{{\n  header: {{ state: 0, parSeq: 0, alarmMessageSeverity: 0, alarmMessageCode: 0 }},\n"
              "  frameData: {{ timestamp: In date format: 1990-01-01 00:00:00, in milliseconds format: "
              "631152000000ms, referenceFrame: 0, reserved: 0, x: 0, y: 0, z: 0, rx: 0, ry: 0, rz: 0 }},\n"
              "  frameNo: 4,\n  dataChanged: 0\n}}");
}

// The messages are compared character by character, the newline at the end included, so rewording
// them in the serializer breaks this test.
TEST(PayloadDecodingTest, NullBuffersThrow) {
    try {
        srci::deserializeCommand<srci::CMD::ReadMessages>(nullptr);
        // Non-fatal, so the serializing half below still runs when no exception came. An exception
        // of a different type leaves the test body and is reported by GoogleTest as a failure.
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "deserialze function parameter is nullptr\n");
    }
    try {
        srci::serializeResponse(srci::RSP::GroupStop{}, nullptr);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "serialze function parameter is nullptr\n");
    }
}

}  // namespace
