#pragma once
// The alarm channel's frames (frame id 0xFC01 high priority, 0xFE01 low):
// an RTA-PDU that carries, in DATA PDUs, an alarm notification or an alarm
// acknowledgement block. All fields big endian.
//
// RTA-PDU after the frame id:
// | field                | bytes | meaning                                         |
// |----------------------|-------|-------------------------------------------------|
// | alarm destination    | 2     | the receiver's alarm reference                  |
// | alarm source         | 2     | the sender's alarm reference                    |
// | PDU type             | 1     | type in bits 0-3 (RtaType), version 1 in 4-7    |
// | add flags            | 1     | window size 1 in bits 0-3, TACK in bit 4        |
// | send sequence number | 2     | 0 to 0x7FFF; 0xFFFF before the first DATA       |
// | ack sequence number  | 2     | the peer's DATA acknowledged; 0xFFFE before any |
// | var part length      | 2     | bytes that follow: 0 for ACK and NACK           |
// | var part             | n     | DATA: one block below; ERR: a PNIO status       |
//
// Alarm notification block (type 0x0001 high, 0x0002 low), after its
// header (type, length of what follows the length field, version 1.0):
// alarm type 2, API 4, slot 2, subslot 2, module ident 4, submodule ident
// 4, alarm specifier 2 (sequence number in bits 0-10), then optionally the
// user structure identifier 2 and its data.
// Alarm ack block (0x8001 high, 0x8002 low): alarm type 2, API 4, slot 2,
// subslot 2, alarm specifier 2, PNIO status 4.
// Nothing here allocates; decoded views point into the frame.
#include <array>
#include <cstddef>
#include <cstdint>

#include "common/ByteCursor.h"
#include "pnio/Ethernet.h"
#include "pnio/RtFrame.h"

namespace v::pnio {

using common::ByteReader;
using common::ByteWriter;

enum class RtaType : std::uint8_t { Data = 1, Nack = 2, Ack = 3, Err = 4 };
constexpr std::uint8_t kRtaVersion = 1;
constexpr std::uint8_t kRtaWindowOne = 0x01;
constexpr std::uint8_t kRtaTack = 0x10;  // an immediate ACK is asked for
constexpr std::size_t kRtaHeader = 12;

// Sequence numbers: what a side has sent and received before its first.
constexpr std::uint16_t kRtaNothingSent = 0xFFFF;
constexpr std::uint16_t kRtaNothingReceived = 0xFFFE;
// The next sequence number after `s` (0xFFFF: 0).
constexpr std::uint16_t nextRtaSequence(std::uint16_t s) { return static_cast<std::uint16_t>((s + 1) & 0x7FFF); }

constexpr std::uint16_t kBlockAlarmNotificationHigh = 0x0001;
constexpr std::uint16_t kBlockAlarmNotificationLow = 0x0002;
constexpr std::uint16_t kBlockAlarmAckHigh = 0x8001;
constexpr std::uint16_t kBlockAlarmAckLow = 0x8002;
// Largest user data of one alarm (the alarm CR's maximum alarm data
// length is 200 to 1432 bytes, the user structure identifier included).
constexpr std::uint16_t kMaxAlarmData = 1432;

// PNIO status: error code, decode, code 1, code 2 (all zero: success).
using RtaStatus = std::array<std::uint8_t, 4>;
// What an AR ends with on the alarm channel's ERR PDU and in the AR's
// error codes: an RTA protocol error and its reason.
constexpr std::uint8_t kErrorCodeRta = 0xCF;
constexpr std::uint8_t kErrorDecodePnio = 0x81;
constexpr std::uint8_t kErrorCode1RtaProtocol = 0xFD;
constexpr std::uint8_t kAbortConsumerDhtExpired = 0x05;
constexpr std::uint8_t kAbortAlarmSendNegative = 0x08;
constexpr std::uint8_t kAbortAlarmAckSendNegative = 0x09;

struct RtaPdu {
    std::uint16_t destination = 0;
    std::uint16_t source = 0;
    RtaType type = RtaType::Data;
    std::uint8_t version = kRtaVersion;
    std::uint8_t addFlags = kRtaWindowOne;
    std::uint16_t sendSequence = kRtaNothingSent;
    std::uint16_t ackSequence = kRtaNothingReceived;
    const std::uint8_t* varPart = nullptr;
    std::uint16_t varPartLength = 0;
};

struct AlarmFrameView {
    EthernetHeader ethernet;
    std::uint16_t frameId = 0;
    RtaPdu pdu;
};

// False for another frame id, a PDU type outside 1 to 4, another version,
// or a var part that does not fit the frame (bytes after it are padding).
bool decodeAlarmFrame(const std::uint8_t* frame, std::size_t length, AlarmFrameView& out);
// The whole frame into room (the var part from pdu.varPart); its length,
// 0 when it does not fit.
std::size_t encodeAlarmFrame(std::uint8_t* room, std::size_t size, const MacAddress& destination,
                             const MacAddress& source, bool tagged, std::uint16_t tci, std::uint16_t frameId,
                             const RtaPdu& pdu);

struct AlarmNotification {
    bool high = false;
    std::uint16_t alarmType = 0;
    std::uint32_t api = 0;
    std::uint16_t slot = 0;
    std::uint16_t subslot = 0;
    std::uint32_t module = 0;
    std::uint32_t submodule = 0;
    std::uint16_t specifier = 0;
    bool hasUserData = false;
    std::uint16_t userStructureIdentifier = 0;
    const std::uint8_t* userData = nullptr;
    std::uint16_t userDataLength = 0;
};

struct AlarmAck {
    bool high = false;
    std::uint16_t alarmType = 0;
    std::uint32_t api = 0;
    std::uint16_t slot = 0;
    std::uint16_t subslot = 0;
    std::uint16_t specifier = 0;
    RtaStatus status{};
};

constexpr std::uint16_t alarmSequenceOf(std::uint16_t specifier) { return specifier & 0x07FF; }

// The block type of a DATA PDU's var part, 0 when it holds no block header.
std::uint16_t alarmBlockType(const std::uint8_t* varPart, std::size_t length);
// False for another block type or version, a block length past the var
// part or short of the block's fields, or user data over kMaxAlarmData
// (the ack block's length is exact).
bool decodeAlarmNotification(const std::uint8_t* varPart, std::size_t length, AlarmNotification& out);
bool decodeAlarmAck(const std::uint8_t* varPart, std::size_t length, AlarmAck& out);
void encodeAlarmNotification(ByteWriter& out, const AlarmNotification& alarm);
void encodeAlarmAck(ByteWriter& out, const AlarmAck& ack);

}  // namespace v::pnio
