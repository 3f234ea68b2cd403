/*
 * Maps the state a firmware function reports to a FunctionOutcome for the command, turning missing
 * functions and unrequested stops into logged internal errors.
 */
#include "control/channels/srci/server/FunctionResultCheck.h"

#include "control/channels/srci/SrciText.h"
#include "control/channels/srci/server/MotionErrors.h"

namespace srci {
namespace {

// Builds a fresh outcome, so assigning it replaces everything set in the old one.
FunctionOutcome failed(std::uint16_t code) {
    FunctionOutcome out;
    out.kind = FunctionOutcome::Failed;
    out.errorCode = code;
    return out;
}

}  // namespace

FunctionOutcome checkFunctionResult(AlarmLog& log, const api::SrciFunctionResult& result, std::uint16_t cmdType,
                                    std::string_view operation, std::uint32_t request) {
    using api::SrciFunctionState;
    using Request = api::SrciFunctionParameters::Request;
    const std::string command = cmdTypeToString(cmdType);
    FunctionOutcome out;
    switch (result.state) {
        case SrciFunctionState::Done:
            out.kind = FunctionOutcome::Done;
            break;
        case SrciFunctionState::Busy:
            out.kind = FunctionOutcome::Busy;
            break;
        case SrciFunctionState::Error:
            // Error code 0 is replaced by the internal error, so that a failure without a code
            // still names one. This case writes no log entry.
            out = failed(result.errorCode != 0 ? result.errorCode : SrciCode::kInternalError);
            break;
        case SrciFunctionState::Interrupted:
            // Interrupted counts only as the answer to an Interrupt request. The same state after
            // an Abort request is logged and becomes a failure; the Aborted case below works the
            // same way round.
            if (request == Request::Interrupt) {
                out.kind = FunctionOutcome::Interrupted;
            } else {
                log.logFatal(api::Layer::Application,
                             "{}: Firmware Function returned Interrupted State without an Interrupt Request : {}",
                             command, operation);
                out = failed(SrciCode::kInternalError);
            }
            break;
        case SrciFunctionState::Aborted:
            if (request == Request::Abort) {
                out.kind = FunctionOutcome::Aborted;
            } else {
                log.logFatal(api::Layer::Application,
                             "{}: Firmware Function returned Aborted State without an Abort Request : {}", command,
                             operation);
                out = failed(SrciCode::kInternalError);
            }
            break;
        case SrciFunctionState::NotImplemented:
        // State values outside the enumeration are treated like a function that is not
        // implemented.
        default:
            log.logFatal(api::Layer::Application, "{}: Firmware function is not implemented: {}", command, operation);
            out = failed(SrciCode::kInternalError);
            break;
    }
    // Has to follow the switch: failed() overwrites the whole outcome, and codes copied earlier
    // would be lost. Here they accompany every kind of outcome.
    out.warningCode = result.warningCode;
    out.infoCode = result.additionalCode;
    return out;
}

}  // namespace srci
