#pragma once
// Notification codes the master stack delivers to registered clients, and the
// sub values carried with some of them. Constants only.
#include <cstdint>

namespace v::busdevice::ecnotify {

constexpr std::uint32_t kStateChanged = 1;
constexpr std::uint32_t kSbStatus = 3;
constexpr std::uint32_t kSlaveStateChanged = 21;
constexpr std::uint32_t kSlavesStateChanged = 22;
constexpr std::uint32_t kSlavePresence = 101;   // sub value: kAppeared or kDisappeared
constexpr std::uint32_t kSlavesPresence = 102;  // sub value: that of the last slave of the list
constexpr std::uint32_t kCycCmdWkcError = 0x10001;
constexpr std::uint32_t kMasterInitCmdWkcError = 0x10002;
constexpr std::uint32_t kSlaveInitCmdWkcError = 0x10003;
constexpr std::uint32_t kEoeMbxSndWkcError = 0x10007;
constexpr std::uint32_t kCoeMbxSndWkcError = 0x10008;
constexpr std::uint32_t kFoeMbxSndWkcError = 0x10009;
constexpr std::uint32_t kFrameResponseError = 0x1000A;
constexpr std::uint32_t kSlaveInitCmdResponseError = 0x1000B;
constexpr std::uint32_t kMasterInitCmdResponseError = 0x1000C;
constexpr std::uint32_t kMbSlaveInitCmdTimeout = 0x1000E;
constexpr std::uint32_t kEthLinkNotConnected = 0x10010;
constexpr std::uint32_t kRedLineBreak = 0x10012;
constexpr std::uint32_t kStatusSlaveError = 0x10013;
constexpr std::uint32_t kSlaveErrorStatusInfo = 0x10014;
constexpr std::uint32_t kSlaveNotAddressable = 0x10015;
constexpr std::uint32_t kSoeMbxSndWkcError = 0x10017;
constexpr std::uint32_t kSoeWriteError = 0x10018;
constexpr std::uint32_t kMbSlaveCoeSdoAbort = 0x10019;
constexpr std::uint32_t kClientRegistrationDropped = 0x1001A;
constexpr std::uint32_t kSlaveUnexpectedState = 0x10020;
constexpr std::uint32_t kLineCrossed = 0x10024;
constexpr std::uint32_t kSlavesUnexpectedState = 0x10026;
constexpr std::uint32_t kSlavesErrorStatus = 0x10027;
constexpr std::uint32_t kFrameLossAfterSlave = 0x10028;
constexpr std::uint32_t kSbMismatch = 0x30002;
constexpr std::uint32_t kHcTopoChgDone = 0x40004;  // sub value: the result code of the topology change
constexpr std::uint32_t kAppFirst = 0x80000;       // application notifications, not for the handler
constexpr std::uint32_t kAppLast = 0x8FFFF;
constexpr std::uint32_t kRasMarshalError = 0x110001;
constexpr std::uint32_t kRasAckError = 0x110002;
constexpr std::uint32_t kRasNoNotifyMemory = 0x110003;
constexpr std::uint32_t kRasStdNotifyMemorySmall = 0x110004;
constexpr std::uint32_t kRasMbxNotifyMemorySmall = 0x110005;

// Sub values of the presence notifications.
constexpr std::uint32_t kAppeared = 1;
constexpr std::uint32_t kDisappeared = 2;

}  // namespace v::busdevice::ecnotify
