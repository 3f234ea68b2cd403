// The connection manager's codecs against calls scapy's pnio_rpc and dcerpc
// layers build (test/peers/pnio_requests.py), and against malformed calls.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pnio/Blocks.h"
#include "pnio/Rpc.h"

namespace v::pnio {
namespace {

// Runs the peer script with the name of a call and turns the hex digits it prints into bytes. A
// pipe that does not open, or a script that prints nothing, gives an empty vector, which then
// fails to decode as a call.
std::vector<std::uint8_t> scapyCall(const std::string& name) {
    const std::string command = std::string(BRIX_PYTHON3) + " " + BRIX_SOURCE_DIR +
                                "/libs/pnio/test/peers/pnio_requests.py " + name;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string hex;
    if (pipe != nullptr) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) hex.append(buffer, n);
        ::pclose(pipe);
    }
    std::vector<std::uint8_t> bytes;
    // Two digits make one byte. The bound i + 1 leaves out a last single character, such as the
    // line end after the digits; any other text that is not hex makes stoul throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Gives the octets in the order of the text, whatever byte order a call uses on the wire. Digits
// must stand in whole pairs between the dashes.
Uuid uuidOf(const char* text) {
    Uuid u{};
    int at = 0;
    for (const char* p = text; *p != '\0' && at < 16; ++p) {
        if (*p == '-') continue;
        u[static_cast<std::size_t>(at++)] = static_cast<std::uint8_t>(std::stoul(std::string(p, 2), nullptr, 16));
        // Together with the loop's own step this moves past both digits: from "6a9b" the first
        // round takes 6a and the next starts at the 9.
        ++p;
    }
    return u;
}

// The blocks of a call: the RPC and NDR headers decoded and checked.
struct Call {
    RpcHeader rpc;
    NdrRequest ndr;
    // The call's own copy; the readers that blocks() hands out point into it, so the Call must
    // outlive them.
    std::vector<std::uint8_t> bytes;
    // True only when both headers decoded; ndr.argsLength means nothing before that.
    bool ok = false;
    // Starts behind both headers and ends after argsLength bytes, so a block decoder cannot run on
    // into whatever follows the arguments.
    ByteReader blocks() const {
        return ByteReader(bytes.data() + kRpcHeaderSize + kNdrHeaderSize, ndr.argsLength);
    }
};

Call decodeCall(const std::vector<std::uint8_t>& bytes) {
    Call c;
    c.bytes = bytes;
    // Reads the copy in c, not the parameter, which may be a temporary.
    ByteReader in(c.bytes.data(), c.bytes.size());
    c.ok = decodeRpcHeader(in, c.rpc);
    // The body is bounded by the length the RPC header states, not by the size of the datagram.
    ByteReader body = in.sub(c.rpc.fragmentLength);
    // The NDR header has no byte order of its own and takes the one from the RPC header. The &&
    // keeps a failure of the first decoder from being overwritten by success of the second.
    c.ok = c.ok && decodeNdrRequest(body, c.rpc.littleEndian(), c.ndr);
    return c;
}

// Both calls carry the same values and differ in byte order, so one set of expectations serves
// both; a field that is not swapped fails in one of the rounds.
TEST(PnioRpc, TheHeadersOfScapysCallsDecodeInEitherByteOrder) {
    for (const char* name : {"connect-small", "connect-small-big-endian"}) {
        SCOPED_TRACE(name);
        const Call c = decodeCall(scapyCall(name));
        ASSERT_TRUE(c.ok);
        EXPECT_EQ(c.rpc.type, RpcType::Request);
        EXPECT_EQ(c.rpc.opnum, static_cast<std::uint16_t>(RpcOpnum::Connect));
        EXPECT_EQ(c.rpc.sequence, 5u);
        EXPECT_EQ(c.rpc.interface, kDeviceInterface);
        EXPECT_EQ(c.rpc.object, deviceObjectUuid(1, 0xBEEF, 0xFEED));
        // The first three UUID fields travel in the sender's byte order, yet the decoded form must
        // be that of the text in both rounds.
        EXPECT_EQ(c.rpc.activity, uuidOf("11223344-5566-4788-99aa-bbccddeeff00"));
        EXPECT_EQ(c.ndr.argsMaximum, 16384u);
        // The arguments fill the rest of the fragment exactly, with nothing left over behind them.
        EXPECT_EQ(c.rpc.fragmentLength, kNdrHeaderSize + c.ndr.argsLength);
    }
}

TEST(PnioRpc, AResponseHeaderReadsBackAsWritten) {
    RpcHeader h;
    h.type = RpcType::Response;
    h.activity = uuidOf("01020304-0506-0708-090a-0b0c0d0e0f10");
    // Four different octets, so that a swap in only one direction shows.
    h.sequence = 0x01020304;
    h.opnum = 4;
    // No body follows the header in the buffer, so it must not claim one.
    h.fragmentLength = 0;
    // The high four bits of the first drep octet give the integer order: 0x10 is little-endian,
    // 0x00 big-endian.
    for (std::uint8_t drep : {std::uint8_t{0x10}, std::uint8_t{0x00}}) {
        h.drep[0] = drep;
        std::uint8_t out[kRpcHeaderSize];
        ByteWriter w(out, sizeof out);
        encodeRpcHeader(w, h);
        ASSERT_TRUE(w.ok());
        // The first field of the activity in the sender's order.
        EXPECT_EQ(out[40], drep == 0x10 ? 0x04 : 0x01);
        ByteReader r(out, sizeof out);
        // The decoder is told nothing of the order; it has to find it in the drep octets it reads.
        RpcHeader back;
        ASSERT_TRUE(decodeRpcHeader(r, back));
        EXPECT_EQ(back.activity, h.activity);
        EXPECT_EQ(back.sequence, h.sequence);
        EXPECT_EQ(back.opnum, 4);
    }
}

TEST(PnioBlocks, AConnectBecomesThePlanAndTheFrameLayout) {
    const Call c = decodeCall(scapyCall("connect-small"));
    ASSERT_TRUE(c.ok);
    ConnectRequest req;
    BlockFault f;
    // The casts print the fault codes as numbers; an eight-bit type would go out as a character.
    ASSERT_TRUE(decodeConnect(c.blocks(), req, f)) << int(f.code1) << "/" << int(f.code2);
    EXPECT_EQ(req.ar.arUuid, uuidOf("6a9b1c2d-3e4f-4a5b-8c6d-7e8f90a1b2c3"));
    EXPECT_EQ(req.ar.sessionKey, 7);
    EXPECT_EQ(req.ar.controllerMac, (MacAddress{0x02, 0, 0, 0, 0x0A, 0x02}));
    EXPECT_EQ(req.ar.activityTimeoutFactor, 100);
    EXPECT_STREQ(req.ar.stationName, "plc-test");
    // Three submodules of the DAP, then slot 1 with ten input bytes and slot 6 with three output
    // bytes.
    ASSERT_EQ(req.expectedCount, 5);
    EXPECT_EQ(req.expected[3].slot, 1);
    EXPECT_EQ(req.expected[3].module, 0x30u);
    EXPECT_EQ(req.expected[3].inputLength, 10);
    EXPECT_EQ(req.expected[4].type, 2);
    EXPECT_EQ(req.expected[4].outputLength, 3);

    ArSetup ar;
    // The last argument is the input frame id the device would pick. This call names its own, so
    // 0x8002 comes out below and 0x8001 is not used.
    buildArSetup(req, 0x0A4D0002, 34964, 0x8001, ar);
    ASSERT_EQ(ar.iocrCount, 2);
    const IocrSetup& in = ar.iocrs[0];
    const IocrSetup& out = ar.iocrs[1];
    EXPECT_EQ(in.type, IocrSetup::Type::Input);
    EXPECT_EQ(in.frameId, 0x8002);
    EXPECT_EQ(out.frameId, 0x8003);
    // The entries fill only bytes 0 to 14; the rest of the 40 is padding up to the shortest length
    // the decoder takes.
    EXPECT_EQ(in.dataLength, 40);
    // In units of 31.25 us, so 32 is 1 ms; with a ratio of 1 the frame goes out each millisecond,
    // and a watchdog factor of 3 is 3 ms.
    EXPECT_EQ(in.sendClockFactor, 32);
    EXPECT_EQ(in.reductionRatio, 1);
    EXPECT_EQ(in.watchdogFactor, 3);
    EXPECT_EQ(in.peer, req.ar.controllerMac);
    // Input frame: the DAP's three status bytes at 0, 1, 2; slot 1's ten
    // bytes at 3 and its status at 13; the consumer status of slot 6 at 14.
    // Output frame: slot 6's three bytes at 0, status at 3; the consumer
    // statuses of the DAP at 4, 5, 6 and of slot 1 at 7.
    struct Want {
        std::uint16_t slot, subslot, offset, length, iocs;
    };
    // A submodule without data still has a provider status byte, at dataOffset + length: offset 0
    // for the first, 3 + 10 = 13 for slot 1.
    const Want wantIn[] = {{0, 1, 0, 0, 4}, {0, 0x8000, 1, 0, 5}, {0, 0x8001, 2, 0, 6}, {1, 1, 3, 10, 7}};
    ASSERT_EQ(in.entryCount, 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const FrameEntry& e = in.entries[static_cast<std::size_t>(i)];
        EXPECT_EQ(e.slot, wantIn[i].slot);
        EXPECT_EQ(e.subslot, wantIn[i].subslot);
        EXPECT_EQ(e.dataOffset, wantIn[i].offset);
        EXPECT_EQ(e.length, wantIn[i].length);
        // The consumer status of an input travels the other way, so this offset counts in the
        // output frame.
        EXPECT_EQ(e.iocsOffset, wantIn[i].iocs);
    }
    ASSERT_EQ(out.entryCount, 1);
    EXPECT_EQ(out.entries[0].slot, 6);
    EXPECT_EQ(out.entries[0].dataOffset, 0);
    EXPECT_EQ(out.entries[0].length, 3);
    // The mirror case: the status for slot 6's output lies in the input frame, behind slot 1's
    // status at 13.
    EXPECT_EQ(out.entries[0].iocsOffset, 14);
    EXPECT_EQ(ar.alarmCr.localAlarmReference, 3);
    EXPECT_EQ(ar.alarmCr.maxAlarmDataLength, 200);
    // The factor of the AR block is carried over as it is, in steps of 100 ms: 100 makes 10 s.
    EXPECT_EQ(ar.controllerActivityTimeout100ms, 100);
}

TEST(PnioBlocks, TheDeviceChoosesTheInputFrameIdWhenAskedTo) {
    const Call c = decodeCall(scapyCall("connect-device-frame"));
    ConnectRequest req;
    BlockFault f;
    ASSERT_TRUE(decodeConnect(c.blocks(), req, f));
    ArSetup ar;
    buildArSetup(req, 0, 34964, 0x8001, ar);
    // The id handed to buildArSetup is taken for the input frame, while the output frame has the
    // same 0x8003 as in the connect-small call.
    EXPECT_EQ(ar.iocrs[0].frameId, 0x8001);
    EXPECT_EQ(ar.iocrs[1].frameId, 0x8003);
}

TEST(PnioBlocks, ControlWriteAndReadRequestsDecode) {
    const Uuid arUuid = uuidOf("6a9b1c2d-3e4f-4a5b-8c6d-7e8f90a1b2c3");
    for (const char* name : {"prmend", "release"}) {
        SCOPED_TRACE(name);
        const Call c = decodeCall(scapyCall(name));
        ASSERT_TRUE(c.ok);
        ByteReader blocks = c.blocks();
        ControlBlock control;
        ASSERT_TRUE(decodeControl(blocks, control));
        EXPECT_EQ(control.arUuid, arUuid);
        EXPECT_EQ(control.sessionKey, 7);
        // The two calls share one block layout; the block type and the command tell them apart,
        // and both must match the name.
        const bool prmEnd = std::string(name) == "prmend";
        EXPECT_EQ(control.type, prmEnd ? block::kPrmEndReq : block::kReleaseReq);
        EXPECT_EQ(control.command, prmEnd ? kControlPrmEnd : kControlRelease);
    }
    {
        const Call c = decodeCall(scapyCall("write-123"));
        ByteReader blocks = c.blocks();
        RecordHeader r;
        ASSERT_TRUE(decodeRecordRequest(blocks, block::kWriteReq, r));
        EXPECT_EQ(r.index, 123);
        EXPECT_EQ(r.recordLength, 4u);
        EXPECT_EQ(r.arUuid, arUuid);
        // Decoding the header moves the reader on, so what remains is the record data itself.
        ASSERT_EQ(blocks.remaining(), 4u);
        EXPECT_EQ(blocks.here()[3], 0x04);
    }
    {
        const Call c = decodeCall(scapyCall("read-im0"));
        ByteReader blocks = c.blocks();
        RecordHeader r;
        ASSERT_TRUE(decodeRecordRequest(blocks, block::kReadReq, r));
        EXPECT_EQ(r.index, kIndexIm0);
        // A read carries no data; here the length is the room the controller offers for the
        // answer.
        EXPECT_EQ(r.recordLength, 64u);
        EXPECT_EQ(r.sequence, 2);
    }
}

TEST(PnioBlocks, AMultipleWriteSplitsIntoItsWrites) {
    const Call c = decodeCall(scapyCall("write-multiple"));
    ASSERT_TRUE(c.ok);
    ByteReader blocks = c.blocks();
    RecordHeader outer;
    ASSERT_TRUE(decodeRecordRequest(blocks, block::kWriteReq, outer));
    EXPECT_EQ(outer.index, kIndexWriteMultiple);
    EXPECT_EQ(outer.api, 0xFFFFFFFFu);
    // 64 + 3 bytes, one byte of padding, 64 + 4 bytes.
    EXPECT_EQ(outer.recordLength, 136u);
    // A copy to cut and alter below. The minimum keeps it inside the call even if the length is
    // wrong, as the check above does not end the test.
    const std::vector<std::uint8_t> records(blocks.here(), blocks.here() + std::min<std::size_t>(outer.recordLength, blocks.remaining()));
    WriteMultiple writes;
    ASSERT_TRUE(decodeWriteMultiple(blocks.sub(outer.recordLength), writes));
    ASSERT_EQ(writes.count, 2);
    EXPECT_EQ(writes.headers[0].index, 123);
    EXPECT_EQ(writes.headers[0].recordLength, 3u);
    // The last byte of each record is checked. The second write's data is found only if the
    // padding byte after the first, at 67, was skipped.
    EXPECT_EQ(writes.data[0][2], 0xA3);
    EXPECT_EQ(writes.headers[1].index, 124);
    EXPECT_EQ(writes.headers[1].recordLength, 4u);
    EXPECT_EQ(writes.data[1][3], 0xB4);
    // Cut anywhere, or with a write claiming more than there is: refused.
    for (std::size_t n = 1; n < records.size(); ++n) {
        if (n == 67 || n == 68) continue;  // the first write whole, without and with its padding
        WriteMultiple cut;
        EXPECT_FALSE(decodeWriteMultiple(ByteReader(records.data(), n), cut)) << n;
    }
    std::vector<std::uint8_t> longer = records;
    // The lowest octet of the big-endian length at 36 to 39. It turns 3 into 127, and 64 + 127 is
    // past the 136 bytes there are.
    longer[39] = 0x7F;  // the first write's record data length
    WriteMultiple bad;
    EXPECT_FALSE(decodeWriteMultiple(ByteReader(longer.data(), longer.size()), bad));
}

// A field of the Connect's blocks changed: offsets counted from the start
// of the blocks (the AR block first: header 6, AR type at 6, AR UUID at 8,
// session key 24, MAC 26, object 32, properties 48, time-out factor 52,
// RT port 54, station name length 56).
struct Mutation {
    const char* what;
    // Counted from the start of the blocks in the AR cases, and from the start of the first IO CR
    // block in the IO CR cases.
    std::size_t at;
    // Written over the octets in place, never inserted, so all later offsets and block lengths
    // stay true.
    std::vector<std::uint8_t> bytes;
    // Names the block the fault is reported against; a block whose type or length cannot be
    // accepted counts against the call, kCmrpc, instead.
    std::uint8_t code1;
};

TEST(PnioBlocks, AMalformedConnectIsRefusedWithItsFault) {
    const Call c = decodeCall(scapyCall("connect-small"));
    ASSERT_TRUE(c.ok);
    const std::vector<std::uint8_t> good(c.bytes.begin() + kRpcHeaderSize + kNdrHeaderSize, c.bytes.end());
    const Mutation cases[] = {
        {"AR block longer than the call", 2, {0xFF, 0xFF}, fault::kCmrpc},
        {"AR block version 2", 4, {2}, fault::kArBlock},
        {"AR type supervisor", 6, {0x00, 0x06}, fault::kArBlock},
        {"controller MAC broadcast", 26, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, fault::kArBlock},
        {"controller MAC multicast", 26, {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00}, fault::kArBlock},
        {"controller MAC zero", 26, {0, 0, 0, 0, 0, 0}, fault::kArBlock},
        {"activity time-out 0", 52, {0, 0}, fault::kArBlock},
        {"station name past its block", 56, {0x00, 0xF0}, fault::kArBlock},
        {"unknown block first", 0, {0x01, 0x99}, fault::kCmrpc},
    };
    // Each round changes a fresh copy of the good call, so a refusal has one cause.
    for (const Mutation& m : cases) {
        SCOPED_TRACE(m.what);
        std::vector<std::uint8_t> bad = good;
        std::copy(m.bytes.begin(), m.bytes.end(), bad.begin() + static_cast<long>(m.at));
        ConnectRequest req;
        BlockFault f;
        EXPECT_FALSE(decodeConnect(ByteReader(bad.data(), bad.size()), req, f));
        EXPECT_EQ(f.code1, m.code1);
    }
    // Every truncation is refused, never read past.
    for (std::size_t n = 0; n < good.size(); ++n) {
        ConnectRequest req;
        BlockFault f;
        // A vector of just n bytes, not a shorter view of the good one, so that a memory checker
        // can see a read past the cut.
        std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
        EXPECT_FALSE(decodeConnect(ByteReader(cut.data(), cut.size()), req, f)) << n;
    }
}

// The IO CR blocks' fields, found by their block in the call.
TEST(PnioBlocks, IoCrFieldsOutOfRangeAreRefused) {
    const Call c = decodeCall(scapyCall("connect-small"));
    const std::vector<std::uint8_t> good(c.bytes.begin() + kRpcHeaderSize + kNdrHeaderSize, c.bytes.end());
    // The first IO CR block (input) follows the AR block.
    const std::size_t ar = 4 + (good[2] << 8 | good[3]);
    // The low octet of the IO CR block's type. If the block were not here, the cases below would
    // alter other fields, so the test stops.
    ASSERT_EQ(good[ar + 1], 0x02);
    // Offsets in the IO CR block: type 6, reference 8, LT 10, properties 12,
    // data length 16, frame id 18, send clock 20, reduction 22, phase 24,
    // sequence 26, send offset 28, watchdog 32, data hold 34, tag 36,
    // multicast 38, API count 44, API 46, data object count 50.
    const Mutation cases[] = {
        {"type 3", 6, {0, 3}, fault::kIocrBlock},
        {"LT not RT", 10, {0x08, 0x00}, fault::kIocrBlock},
        {"RT class 3", 15, {3}, fault::kIocrBlock},
        {"data length 39", 16, {0, 39}, fault::kIocrBlock},
        {"data length 1441", 16, {0x05, 0xA1}, fault::kIocrBlock},
        {"send clock below 1 ms", 20, {0, 16}, fault::kIocrBlock},
        {"reduction ratio 3", 22, {0, 3}, fault::kIocrBlock},
        {"phase beyond the ratio", 24, {0, 2}, fault::kIocrBlock},
        {"watchdog 0", 32, {0, 0}, fault::kIocrBlock},
        {"data hold below the watchdog", 34, {0, 2}, fault::kIocrBlock},
        {"two APIs", 44, {0, 2}, fault::kIocrBlock},
        {"API 1", 46, {0, 0, 0, 1}, fault::kIocrBlock},
        {"65 data objects", 50, {0, 65}, fault::kIocrBlock},
        {"slot 1's data past the frame", 50 + 2 + 3 * 6 + 4, {0, 31}, fault::kIocrBlock},
        {"a data object of no planned submodule", 50 + 2 + 3 * 6, {0, 9}, fault::kIocrBlock},
    };
    // Several cases lean on the good values: phase 2 exceeds the ratio of 1, and data hold 2 is
    // below the watchdog of 3. Data objects take six bytes each from offset 52, so 3 * 6 reaches
    // the fourth, slot 1. Its data moved to 31 would end at 41, past the 40 of the frame.
    for (const Mutation& m : cases) {
        SCOPED_TRACE(m.what);
        std::vector<std::uint8_t> bad = good;
        std::copy(m.bytes.begin(), m.bytes.end(), bad.begin() + static_cast<long>(ar + m.at));
        ConnectRequest req;
        BlockFault f;
        EXPECT_FALSE(decodeConnect(ByteReader(bad.data(), bad.size()), req, f));
        EXPECT_EQ(f.code1, m.code1);
    }
}

TEST(PnioBlocks, ResponsesHaveTheirLengths) {
    std::uint8_t out[512];
    ByteWriter w(out, sizeof out);
    ArBlockRequest ar;
    ar.arType = 1;
    ar.sessionKey = 7;
    encodeArBlockRes(w, ar, MacAddress{1, 2, 3, 4, 5, 6}, 0x8892);
    // Type 0x8101, length 28 (version 2, AR type 2, UUID 16, key 2, MAC 6, port 2).
    EXPECT_EQ(out[0], 0x81);
    EXPECT_EQ(out[1], 0x01);
    // 2 + 2 + 16 + 2 + 6 + 2 = 30; the type and length fields in front make the 34 bytes written.
    EXPECT_EQ(out[2] << 8 | out[3], 30);
    EXPECT_EQ(w.size(), 34u);
    // A new writer starts again at out[0], so each part checks its block before the next one
    // overwrites it.
    ByteWriter im(out, sizeof out);
    Im0Record record;
    record.vendorId = 0xFEED;
    std::snprintf(record.orderId, sizeof record.orderId, "12345");
    encodeIm0(im, record);
    ASSERT_EQ(im.size(), kIm0Size);
    // 56 and the four bytes of type and length make 60.
    EXPECT_EQ(out[2] << 8 | out[3], 56);
    EXPECT_EQ(out[6] << 8 | out[7], 0xFEED);
    // The order id is a field of fixed width: five characters, then 15 spaces and no terminating
    // zero.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 8), 20), "12345               ");
    // A module diff of one wrong module with one submodule: header 6,
    // API count 2, API 4, module count 2, slot 2, ident 4, state 2,
    // submodule count 2, subslot 2, ident 4, state 2.
    ByteWriter d(out, sizeof out);
    ModuleDiffEntry e;
    e.slot = 1;
    e.module = 0x40;
    e.moduleState = kModuleWrong;
    e.subslot = 1;
    e.submoduleState = kSubmoduleWrong;
    encodeModuleDiff(d, &e, 1);
    // 6 + 2 + 4 + 2 for the block and its API, 2 + 4 + 2 + 2 for the module, 2 + 4 + 2 for the
    // submodule; the length field leaves out the first four, giving 28.
    EXPECT_EQ(d.size(), 32u);
    EXPECT_EQ(out[2] << 8 | out[3], 28);
}

}  // namespace
}  // namespace v::pnio
