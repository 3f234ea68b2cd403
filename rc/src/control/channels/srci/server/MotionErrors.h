#pragma once
// The robot side's motion errors as SRCI codes, and the texts the scheduler
// shows for the codes that a motion error leaves with a command. Server
// cycle thread; the text table is built once and then only read.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "control/channels/srci/AlarmLog.h"
#include "control/channels/srci/api/SrciRecords.h"

namespace srci {

namespace SrciCode {
constexpr std::uint16_t kMotionError = 0x6C02;
constexpr std::uint16_t kTargetNotReachable = 0x6C03;
constexpr std::uint16_t kSoftwareLimitsReached = 0x6C04;
constexpr std::uint16_t kEnableNotSynchronised = 0x8C06;
constexpr std::uint16_t kMessageLevelTooHigh = 0x8D51;
constexpr std::uint16_t kNotImplemented = api::ResultCode::kNotImplemented;
constexpr std::uint16_t kTransitionNotPossible = 0x8F18;
constexpr std::uint16_t kInternalError = api::ResultCode::kInternalError;
}  // namespace SrciCode

// 0 stays 0; a collision and a plain motion error are both 0x6C02; the
// unreachable target and the software limits keep their codes; anything
// else is the internal error.
std::uint16_t convertToSrciErrorCode(api::MotionErrorCode code);

// As convertToSrciErrorCode, and logs every error (Error, Application, RA,
// with the robot's own code and the command) with the robot's text.
std::uint16_t handleMotionError(AlarmLog& log, const api::MotionError& error, std::uint16_t cmdType,
                                std::uint8_t cmdId);

// Texts of the codes a motion error leaves with a command.
const std::unordered_map<std::uint16_t, std::string>& ErrorTexts();

}  // namespace srci
