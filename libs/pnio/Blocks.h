#pragma once
// The PROFINET IO blocks of the connection manager's calls: what a
// controller's Connect, Write, Read, Control and Release carry, the
// device's answers, and the device's own ApplicationReady call. Every
// block starts with a header: type (2), length (2: the bytes after the
// length field, version included), version high and low (1 + 1).
//
// Decoding is bounded: a block never reaches past its parent, a count is
// checked against our fixed maxima before anything is read, and a field
// out of its range refuses the whole call with the fault the response
// names (BlockFault: error code 1 and 2 of the PNIO status, error decode
// 0x81 "PNIO" under the call's error code) instead of truncating it.
//
// Blocks of a Connect request (opnum 0), each once unless said:
// | type   | block                       | what we keep                           |
// |--------|-----------------------------|----------------------------------------|
// | 0x0101 | ARBlockReq                  | ArBlockRequest                         |
// | 0x0102 | IOCRBlockReq, one in one out| IocrRequest (API 0 only)               |
// | 0x0103 | AlarmCRBlockReq             | AlarmCrRequest                         |
// | 0x0104 | ExpectedSubmoduleBlockReq,  | ExpectedSubmodule (API 0 only, at most |
// |        | any number                  | kMaxExpected in all)                   |
// | 0x0107 | ARRPCBlockReq               | skipped                                |
// | 0x0108 | ARVendorBlockReq            | skipped                                |
// Any other block refuses the Connect (CMRPC "unknown blocks").
//
// The answer of a Connect: ARBlockRes 0x8101, IOCRBlockRes 0x8102 per IO
// CR, AlarmCRBlockRes 0x8103, and ModuleDiffBlock 0x8104 when the device's
// plugged modules differ from the expected ones.
// Records: IODWriteReqHeader 0x0008 / IODWriteResHeader 0x8008,
// IODReadReqHeader 0x0009 / IODReadResHeader 0x8009, each 64 bytes with
// the header; the record's data follow a write's request and a read's
// response. Control: IODControlReq 0x0110 (PrmEnd, controller to device),
// 0x0112 (ApplicationReady, device to controller), IODReleaseBlock 0x0114;
// each answered with its type + 0x8000 and the command "Done".
#include <array>
#include <cstddef>
#include <cstdint>

#include "pnio/ArSetup.h"
#include "common/ByteCursor.h"
#include "pnio/Ethernet.h"
#include "pnio/Rpc.h"

namespace v::pnio {

using common::ByteReader;
using common::ByteWriter;

namespace block {
constexpr std::uint16_t kArReq = 0x0101;
constexpr std::uint16_t kIocrReq = 0x0102;
constexpr std::uint16_t kAlarmCrReq = 0x0103;
constexpr std::uint16_t kExpectedSubmoduleReq = 0x0104;
constexpr std::uint16_t kArRpcReq = 0x0107;
constexpr std::uint16_t kArVendorReq = 0x0108;
constexpr std::uint16_t kArRes = 0x8101;
constexpr std::uint16_t kIocrRes = 0x8102;
constexpr std::uint16_t kAlarmCrRes = 0x8103;
constexpr std::uint16_t kModuleDiff = 0x8104;
constexpr std::uint16_t kWriteReq = 0x0008;
constexpr std::uint16_t kReadReq = 0x0009;
constexpr std::uint16_t kWriteRes = 0x8008;
constexpr std::uint16_t kReadRes = 0x8009;
constexpr std::uint16_t kIm0 = 0x0020;
constexpr std::uint16_t kPrmEndReq = 0x0110;
constexpr std::uint16_t kApplicationReadyReq = 0x0112;
constexpr std::uint16_t kReleaseReq = 0x0114;
constexpr std::uint16_t kResponse = 0x8000;  // added to a request's type
}  // namespace block

// ControlCommand bits of the control blocks.
constexpr std::uint16_t kControlPrmEnd = 0x0001;
constexpr std::uint16_t kControlApplicationReady = 0x0002;
constexpr std::uint16_t kControlRelease = 0x0004;
constexpr std::uint16_t kControlDone = 0x0008;

// Record indexes the connection manager answers itself.
constexpr std::uint16_t kIndexIm0 = 0xAFF0;
// The multiple write: its record data are write request headers, each
// with its data, padded to 4 bytes but the last.
constexpr std::uint16_t kIndexWriteMultiple = 0xE040;
constexpr int kMaxWriteMultiple = 8;

// Error code 1 of a refused Connect (error decode 0x81): the block whose
// field (error code 2: its index in the block, header fields 0 to 3)
// is wrong, or the connection manager's own reasons.
namespace fault {
constexpr std::uint8_t kArBlock = 0x01;
constexpr std::uint8_t kIocrBlock = 0x02;
constexpr std::uint8_t kExpectedSubmoduleBlock = 0x03;
constexpr std::uint8_t kAlarmCrBlock = 0x04;
constexpr std::uint8_t kRecordBlock = 0x08;
constexpr std::uint8_t kControlBlock = 0x14;
constexpr std::uint8_t kReleaseBlock = 0x28;
constexpr std::uint8_t kCmrpc = 0x40;
// Error code 2 under kCmrpc.
constexpr std::uint8_t kArgsLengthInvalid = 0x00;
constexpr std::uint8_t kUnknownBlocks = 0x01;
constexpr std::uint8_t kIocrMissing = 0x02;
constexpr std::uint8_t kWrongAlarmCrCount = 0x03;
constexpr std::uint8_t kOutOfArResources = 0x04;
constexpr std::uint8_t kArUuidUnknown = 0x05;
constexpr std::uint8_t kStateConflict = 0x06;
}  // namespace fault

// Error codes of a call's PNIO status (byte 0).
constexpr std::uint8_t kErrorConnect = 0xDB;
constexpr std::uint8_t kErrorRelease = 0xDC;
constexpr std::uint8_t kErrorControl = 0xDD;
constexpr std::uint8_t kErrorRead = 0xDE;
constexpr std::uint8_t kErrorWrite = 0xDF;
// Error decode (byte 1): 0x80 the record's own (PNIORW), 0x81 the
// protocol's (PNIO).
constexpr std::uint8_t kDecodePnioRw = 0x80;
constexpr std::uint8_t kDecodePnio = 0x81;
// Error code 1 of PNIORW: access errors of a record.
constexpr std::uint8_t kAccessInvalidIndex = 0xB0;
constexpr std::uint8_t kAccessWriteLength = 0xB1;
constexpr std::uint8_t kAccessInvalidSlot = 0xB2;
constexpr std::uint8_t kAccessStateConflict = 0xB5;
constexpr std::uint8_t kAccessDenied = 0xB6;

struct BlockFault {
    std::uint8_t code1 = 0;
    std::uint8_t code2 = 0;
};

struct BlockHeader {
    std::uint16_t type = 0;
    std::uint16_t length = 0;
    std::uint8_t versionHigh = 1;
    std::uint8_t versionLow = 0;
};

// Reads a block's header and hands a reader over the rest of the block
// (length - 2 bytes), which the parent reader skips. False when the
// header or the block does not fit the parent.
bool readBlock(ByteReader& parent, BlockHeader& header, ByteReader& body);
// Starts a block (its length patched by endBlock); answers where it began.
std::size_t beginBlock(ByteWriter& out, std::uint16_t type, std::uint8_t versionLow = 0);
void endBlock(ByteWriter& out, std::size_t begin);

struct ArBlockRequest {
    std::uint16_t arType = 0;
    Uuid arUuid{};
    std::uint16_t sessionKey = 0;
    MacAddress controllerMac{};  // a station's (individual, not zero)
    Uuid controllerObject{};
    std::uint32_t properties = 0;
    std::uint16_t activityTimeoutFactor = 0;  // x 100 ms, 1 to 1000
    std::uint16_t udpRtPort = 0;
    std::uint16_t stationNameLength = 0;  // at most 240
    char stationName[241] = {};
};

struct IoObject {
    std::uint16_t slot = 0;
    std::uint16_t subslot = 0;
    std::uint16_t frameOffset = 0;
};
constexpr int kMaxIoObjects = kMaxFrameEntries;

struct IocrRequest {
    std::uint16_t type = 0;  // 1 input, 2 output
    std::uint16_t reference = 0;
    std::uint32_t properties = 0;
    std::uint16_t dataLength = 0;  // 40 to 1440
    std::uint16_t frameId = 0;
    std::uint16_t sendClockFactor = 0;
    std::uint16_t reductionRatio = 0;
    std::uint16_t phase = 0;
    std::uint16_t sequence = 0;
    std::uint32_t frameSendOffset = 0;
    std::uint16_t watchdogFactor = 0;
    std::uint16_t dataHoldFactor = 0;
    std::uint16_t tagHeader = 0;
    MacAddress multicastMac{};
    int dataCount = 0;
    std::array<IoObject, kMaxIoObjects> data{};
    int iocsCount = 0;
    std::array<IoObject, kMaxIoObjects> iocs{};
};

struct AlarmCrRequest {
    std::uint16_t type = 0;
    std::uint32_t properties = 0;
    std::uint16_t rtaTimeoutFactor = 0;
    std::uint16_t rtaRetries = 0;
    std::uint16_t localAlarmReference = 0;
    std::uint16_t maxAlarmDataLength = 0;
    std::uint16_t tagHeaderHigh = 0;
    std::uint16_t tagHeaderLow = 0;
};

// One submodule of the controller's plan. type: 0 no I/O, 1 input,
// 2 output, 3 input and output; the lengths are its cyclic data, bytes.
struct ExpectedSubmodule {
    std::uint16_t slot = 0;
    std::uint32_t module = 0;
    std::uint16_t subslot = 0;
    std::uint32_t submodule = 0;
    std::uint8_t type = 0;
    std::uint16_t inputLength = 0;
    std::uint16_t outputLength = 0;
};
constexpr int kMaxExpected = 64;

struct ConnectRequest {
    ArBlockRequest ar;
    int iocrCount = 0;
    std::array<IocrRequest, 2> iocrs{};
    AlarmCrRequest alarmCr;
    int expectedCount = 0;
    std::array<ExpectedSubmodule, kMaxExpected> expected{};
};

// Decodes a Connect's blocks (all of the reader) and checks each field
// and how the blocks fit together: one AR block, one input and one output
// IO CR, one alarm CR, every data object and consumer status of an IO CR
// a submodule of the plan that lies within its frame. False with the
// fault of the first wrong field.
bool decodeConnect(ByteReader blocks, ConnectRequest& request, BlockFault& fault);

// What the AR sets up for the cyclic side, from a decoded Connect: each IO
// CR's entries are the submodules whose data and provider status travel
// in its frame (at their frame offset), and iocsOffset is where the peer's
// consumer status for it lies in the other IO CR's frame. The input CR's
// frame id is the controller's when it lies in the RT class 1 range, else
// inputFrameId.
void buildArSetup(const ConnectRequest& request, std::uint32_t controllerIp, std::uint16_t controllerRpcPort,
                  std::uint16_t inputFrameId, ArSetup& setup);

void encodeArBlockRes(ByteWriter& out, const ArBlockRequest& ar, const MacAddress& device, std::uint16_t udpRtPort);
void encodeIocrBlockRes(ByteWriter& out, std::uint16_t type, std::uint16_t reference, std::uint16_t frameId);
void encodeAlarmCrBlockRes(ByteWriter& out, std::uint16_t type, std::uint16_t localAlarmReference,
                           std::uint16_t maxAlarmDataLength);

// Module states and the submodule state's bits in a module diff.
constexpr std::uint16_t kModuleNone = 0;
constexpr std::uint16_t kModuleWrong = 1;
constexpr std::uint16_t kModuleProper = 2;
// Format indicator set; ident info in bits 11 to 14.
constexpr std::uint16_t kSubmoduleOk = 0x8000;
constexpr std::uint16_t kSubmoduleWrong = 0x8000 | 2u << 11;
constexpr std::uint16_t kSubmoduleNone = 0x8000 | 3u << 11;

// One submodule that differs (moduleState and its module for every entry
// of a slot; a module without any submodule listed is kModuleNone with
// submoduleState unused). Entries of one slot are consecutive.
struct ModuleDiffEntry {
    std::uint16_t slot = 0;
    std::uint32_t module = 0;
    std::uint16_t moduleState = kModuleProper;
    bool hasSubmodule = true;
    std::uint16_t subslot = 0;
    std::uint32_t submodule = 0;
    std::uint16_t submoduleState = kSubmoduleOk;
};
// API 0 with the entries' modules in their order.
void encodeModuleDiff(ByteWriter& out, const ModuleDiffEntry* entries, int count);

struct ControlBlock {
    std::uint16_t type = 0;
    Uuid arUuid{};
    std::uint16_t sessionKey = 0;
    std::uint16_t alarmSequence = 0;
    std::uint16_t command = 0;
    std::uint16_t properties = 0;
};
// One control or release block, request or response (types 0x0110 to
// 0x0118 and their responses); false for another block or a wrong length.
bool decodeControl(ByteReader& in, ControlBlock& control);
void encodeControl(ByteWriter& out, const ControlBlock& control);

// The header of a record write or read (request or response). A read
// without AR (implicit) names its target AR in the request's padding.
struct RecordHeader {
    std::uint16_t type = 0;
    std::uint16_t sequence = 0;
    Uuid arUuid{};
    std::uint32_t api = 0;
    std::uint16_t slot = 0;
    std::uint16_t subslot = 0;
    std::uint16_t index = 0;
    std::uint32_t recordLength = 0;
    std::uint16_t additional1 = 0;
    std::uint16_t additional2 = 0;
    PnioStatusBytes status;  // write responses only
};
// A request header of the given type (kWriteReq or kReadReq); false for
// another or a wrong length. The reader then stands at a write's data.
bool decodeRecordRequest(ByteReader& in, std::uint16_t type, RecordHeader& header);
void encodeWriteRes(ByteWriter& out, const RecordHeader& header);

// The writes of a multiple write, from its record data (all of the
// reader); data[i] points into that data, dataLength[i] bytes. False for
// a wrong layout, a nested multiple write or more than kMaxWriteMultiple.
struct WriteMultiple {
    int count = 0;
    std::array<RecordHeader, kMaxWriteMultiple> headers{};
    std::array<const std::uint8_t*, kMaxWriteMultiple> data{};
};
bool decodeWriteMultiple(ByteReader records, WriteMultiple& writes);
void encodeReadRes(ByteWriter& out, const RecordHeader& header);

// The I&M0 record (index 0xAFF0): block 0x0020 of 56 bytes; the strings
// padded with blanks.
struct Im0Record {
    std::uint16_t vendorId = 0;
    char orderId[20] = {};
    char serialNumber[16] = {};
    std::uint16_t hardwareRevision = 0;
    char revisionPrefix = 'V';
    std::uint8_t revision[3] = {};
    std::uint16_t revisionCounter = 0;
    std::uint16_t profileId = 0;
    std::uint16_t profileSpecificType = 0;
    std::uint8_t versionMajor = 1;
    std::uint8_t versionMinor = 1;
    std::uint16_t supported = 0;
};
constexpr std::size_t kIm0Size = 60;
void encodeIm0(ByteWriter& out, const Im0Record& im0);

}  // namespace v::pnio
