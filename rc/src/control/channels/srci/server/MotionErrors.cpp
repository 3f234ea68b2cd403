/*
 * Translates the robot side's motion errors into SRCI codes and log entries by means of one rule
 * table. Both public functions look the error up through the same helper, so the code sent to the
 * PLC and the logged text come from the same row.
 */
#include "control/channels/srci/server/MotionErrors.h"

namespace srci {
namespace {

struct MotionErrorRule {
    api::MotionErrorCode code;
    std::uint16_t srciCode;
    const char* pattern;
};

constexpr MotionErrorRule kRules[] = {
    {api::MotionErrorCode::CollisionDetected, SrciCode::kMotionError, "Error during motion: {}"},
    {api::MotionErrorCode::MotionError, SrciCode::kMotionError, "Error during motion: {}"},
    {api::MotionErrorCode::TargetNotReachable, SrciCode::kTargetNotReachable, "Target position not reachable: {}"},
    {api::MotionErrorCode::SoftwareLimitsReached, SrciCode::kSoftwareLimitsReached, "Softwarelimits reached: {}"},
};
// Not part of the search: this row answers for a code that no rule lists, so a new robot error
// shows as an internal error until it gets a row.
constexpr MotionErrorRule kUnmapped{api::MotionErrorCode::None, SrciCode::kInternalError, "Internal error: {}"};

const MotionErrorRule& ruleFor(api::MotionErrorCode code) {
    for (const MotionErrorRule& rule : kRules) {
        if (rule.code == code) return rule;
    }
    return kUnmapped;
}

}  // namespace

std::uint16_t convertToSrciErrorCode(api::MotionErrorCode code) {
    // None has to be caught before the lookup, which would find no rule for it and return the
    // internal error.
    return code == api::MotionErrorCode::None ? 0 : ruleFor(code).srciCode;
}

std::uint16_t handleMotionError(AlarmLog& log, const api::MotionError& error, std::uint16_t cmdType,
                                std::uint8_t cmdId) {
    if (error.code == api::MotionErrorCode::None) return 0;
    const MotionErrorRule& rule = ruleFor(error.code);
    // The entry carries the robot's own number; the SRCI code goes only into the return value.
    log.logError(api::Layer::Application, api::MessageType::RA, static_cast<std::uint32_t>(error.code), cmdType,
                 cmdId, rule.pattern, error.errorText);
    return rule.srciCode;
}

const std::unordered_map<std::uint16_t, std::string>& ErrorTexts() {
    static const std::unordered_map<std::uint16_t, std::string> texts = {
        {SrciCode::kMotionError, "Error occurred during motion. Check the message buffer for more information"},
        {SrciCode::kTargetNotReachable, "Target position not reachable"},
        {SrciCode::kSoftwareLimitsReached, "Softwarelimits reached"},
    };
    return texts;
}

}  // namespace srci
