/*
 * Answers the commands that read the arm's position, read or write its software limits and report
 * its identification. install binds the handlers to their command numbers; the dispatch then calls
 * them with the call's parameters and a response to fill. A handler first settles abort, interrupt
 * and validate-only calls, then asks the manager or the configuration, and lastly serializes a
 * typed answer into the response payload. Manager results pass through usable, which turns
 * failures into error endings. A completed limit write also updates the shared server and
 * scheduler state that limit reads and status reporting use.
 */
#include "control/srci/server/DataCommands.h"

#include <vector>

#include "control/srci/Conversions.h"
#include "control/srci/SrciFormat.h"
#include "control/srci/server/CommandPayloads.h"
#include "control/srci/server/DataPayloads.h"
#include "control/srci/server/PayloadReader.h"
#include "control/srci/server/ResponsePayloads.h"

namespace srci {
namespace {

constexpr api::Layer kLayer = api::Layer::Application;
constexpr std::uint16_t kInternalError = 0x8FFF;
constexpr std::size_t kCoordinateSystemAt = 10;  // after the command and trigger headers
// The masks are eight bits wide and bit 0 stays unused, so an eighth entry would land on bit 8 and
// be lost in the cast.
constexpr std::size_t kMaskedJoints = 7;         // bits 1 to 7 of a joint mask

// Sets just the error flag and code and clears nothing, so it has to run before any other ending
// flag is set, or the response would carry both.
void errorEnding(SrciCommandResponse& r, std::uint16_t code) {
    r.error = true;
    r.errorCode = code;
}

// Aborted when asked to abort, else interrupted while interrupted, else done.
void normalEnding(const SrciCommandParameters& p, SrciCommandResponse& r) {
    r.aborted = p.abortRequested;
    r.interrupted = !p.abortRequested && p.interruptActive;
    r.done = !r.aborted && !r.interrupted;
}

// The codes of a robot-side result ride along whatever the result is.
void copyCodes(const api::SrciFunctionResult& result, SrciCommandResponse& r) {
    // Zero means no code was given and leaves the response's field as it was.
    if (result.warningCode != 0) r.warningCode = static_cast<std::uint16_t>(result.warningCode);
    if (result.additionalCode != 0) r.infoCode = static_cast<std::uint16_t>(result.additionalCode);
}

// NotImplemented and Error end the call with an error; false then.
bool usable(AlarmLog& log, const char* command, const char* operation, const api::SrciFunctionResult& result,
            SrciCommandResponse& r) {
    // Copied before the state is looked at, so a failed call still reports its warning and
    // additional codes.
    copyCodes(result, r);
    if (result.state == api::SrciFunctionState::NotImplemented) {
        log.logFatal(kLayer, "{}: Firmware function is not implemented: {}", command, operation);
        errorEnding(r, kInternalError);
        return false;
    }
    if (result.state == api::SrciFunctionState::Error) {
        // An Error state without a code of its own is answered with kInternalError, so an error
        // ending from here does not carry code 0.
        errorEnding(r, result.errorCode != 0 ? result.errorCode : kInternalError);
        return false;
    }
    return true;
}

// Replaces the "no number" marker with the active tool or frame. An explicitly given number passes
// through unchanged, even when it is out of range; the caller checks that afterwards.
std::uint8_t orActive(std::uint8_t number, std::uint8_t active) {
    return number == CommandScheduler::kNoNumber ? active : number;
}

// Entry n sets bit n + 1 of the mask; unit 1 sets the type bit, unit 2
// clears it.
void fillMasks(AlarmLog& log, const std::vector<api::JointUnit>& units, std::uint8_t& mask,
               std::uint8_t& typeMask) {
    // With both masks starting at zero, units {Unit1, Unit2} give mask 0x06 and typeMask 0x02.
    // Entries past the seventh are dropped without a log line.
    for (std::size_t n = 0; n < units.size() && n < kMaskedJoints; ++n) {
        const auto bit = static_cast<std::uint8_t>(1u << (n + 1));
        // The presence bit is set before the unit is examined, so a joint with an unsupported unit
        // still shows up in the mask; only its type bit is left alone.
        mask = static_cast<std::uint8_t>(mask | bit);
        if (units[n] == api::JointUnit::Unit1) {
            typeMask = static_cast<std::uint8_t>(typeMask | bit);
        } else if (units[n] == api::JointUnit::Unit2) {
            typeMask = static_cast<std::uint8_t>(typeMask & ~bit);
        } else {
            log.logError(kLayer, "Unsupported joint type ({})", static_cast<int>(units[n]));
        }
    }
}

// Exactly 0.0 (a negative zero too).
template <std::size_t N>
bool allZero(const std::array<float, N>& values) {
    // A NaN compares unequal to zero and so counts as a set value. An empty array would count as
    // all zero.
    for (float v : values) {
        if (v != 0.0f) return false;
    }
    return true;
}

template <std::size_t N>
void widen(const std::array<float, N>& in, std::array<double, N>& out) {
    for (std::size_t i = 0; i < N; ++i) out[i] = in[i];
}

// Rounds to float precision, so limits that are read back may differ slightly from the doubles the
// manager holds.
template <std::size_t N>
void narrow(const std::array<double, N>& in, std::array<float, N>& out) {
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<float>(in[i]);
}

// Returns 0 when the limits are acceptable. The first test fails a command only if lower and upper
// are both entirely zero: six zero lower limits with one upper limit of 170 pass. It also comes
// first in rank, so zero main limits combined with a non-zero extended limit are answered with
// kAllLimitsZero, not kExtendedLimitSet.
std::uint16_t validateLimits(const CMD::WriteSWLimits& cmd) {
    if (allZero(cmd.lowerLimits) && allZero(cmd.upperLimits)) return DataCode::kAllLimitsZero;
    if (!allZero(cmd.lowerLimitsExt) || !allZero(cmd.upperLimitsExt)) return DataCode::kExtendedLimitSet;
    return 0;
}

}  // namespace

DataCommands::DataCommands(AlarmLog& log, ServerStates& states, api::ISrciManager& manager,
                           const api::SrciConfiguration& configuration, SchedulerState& scheduler)
    : log_(log), states_(states), manager_(manager), configuration_(configuration), scheduler_(scheduler) {}

void DataCommands::install(CommandDispatch& dispatch) {
    using Member = void (DataCommands::*)(const SrciCommandParameters&, SrciCommandResponse&);
    // A local table is enough because the loop copies each member pointer into its handler, and
    // nothing refers to the table afterwards.
    const struct {
        std::uint16_t type;
        Member handler;
    } table[] = {
        {DataCommandType::kReadActualPosition, &DataCommands::readActualPosition},
        {DataCommandType::kReadSWLimits, &DataCommands::readSWLimits},
        {DataCommandType::kWriteSWLimits, &DataCommands::writeSWLimits},
        {DataCommandType::kReadRobotData, &DataCommands::readRobotData},
    };
    for (const auto& e : table) {
        const Member m = e.handler;
        // The handler captures this, so the object must stay alive and in place for as long as the
        // dispatch can call it.
        dispatch.setHandler(e.type, [this, m](const SrciCommandParameters& p, SrciCommandResponse& r) {
            (this->*m)(p, r);
        });
    }
}

// Resolves the tool and frame first, then checks them, then asks the manager. The answer carries
// the resolved coordinate system, so a caller that left a number open learns which active one was
// used.
void DataCommands::readActualPosition(const SrciCommandParameters& p, SrciCommandResponse& r) {
    PayloadReader reader(p.payload.data(), p.payload.size());
    const SRCITypes::ACR::ACREntries::Cmd header = payload::readCmdHeader(reader);
    const SRCITypes::ACR::ACREntries::Trigger::CmdHeader trigger = payload::readTriggerHeader(reader);
    // Sets the position explicitly, so the coordinate system is found at byte 10 whatever the two
    // header reads consumed.
    reader.seek(kCoordinateSystemAt);
    SRCITypes::CoordinateSystem cs = payload::readCoordinateSystem(reader);
    cs.toolNo = orActive(cs.toolNo, scheduler_.activeToolNo);
    cs.frameNo = orActive(cs.frameNo, scheduler_.activeFrameNo);
    if (p.validateOnly) {
        log_.logDebug(kLayer, "ReadActualPosition command data:\n{}",
                      fmt::format("{{\n  header: {}\n  triggerHeader: {}\n  coordinateSystem: {}\n}}",
                                  {cmdHeaderToString(header), triggerHeaderToString(trigger), cs.toString()}));
    }
    // Comes before the range checks, so an aborted or interrupted call ends as such even when its
    // tool or frame number is out of range.
    if (p.abortRequested || p.interruptActive) return normalEnding(p, r);
    // Valid numbers run from 0 to kNumbers - 1. The check follows the substitution, so the
    // scheduler's active numbers are held to the same range.
    if (cs.toolNo >= CommandScheduler::kNumbers) return errorEnding(r, DataCode::kToolOutOfRange);
    if (cs.frameNo >= CommandScheduler::kNumbers) return errorEnding(r, DataCode::kFrameOutOfRange);
    // Validation includes the range checks above but stops short of the manager call.
    if (p.validateOnly) return normalEnding(p, r);

    api::PositionData data{};
    const api::SrciFunctionResult result = manager_.getActualPosition(cs.frameNo, cs.toolNo, data);
    // Must come before normalEnding; the other way round a failed call would report done and error
    // together.
    if (!usable(log_, "ReadActualPosition", "getActualPosition", result, r)) return;
    normalEnding(p, r);
    if (!result.isDone()) return;
    RSP::ReadActualPosition rsp;
    rsp.coordinateSystem = cs;
    // Both joint answers are taken from the same data.joint, one for the main axes and one for the
    // extended axes; the Cartesian pair below works likewise.
    rsp.joint = to_srci_joint_position(data.joint);
    rsp.jointExtended = to_srci_ext_joint_position(data.joint);
    rsp.position = to_srci_cartesian_position(data.cartesian, false);
    rsp.positionExtended = to_srci_ext_cartesian_position(data.cartesian);
    r.length = serializeResponse(rsp, r.payload.data());
}

void DataCommands::readSWLimits(const SrciCommandParameters& p, SrciCommandResponse& r) {
    // Nothing in the payload is looked at, so a validate-only call has nothing to reject and ends
    // normally.
    if (p.abortRequested || p.interruptActive || p.validateOnly) return normalEnding(p, r);
    api::SoftLimitsData data{};
    const api::SrciFunctionResult result = manager_.getSoftwareLimits(data);
    if (!usable(log_, "ReadSWLimits", "getSoftwareLimits", result, r)) return;
    normalEnding(p, r);
    if (!result.isDone()) return;
    RSP::ReadSWLimits rsp;
    rsp.timestamp = to_plc_time(data.timestamp);
    narrow(data.lowerLimits, rsp.lowerLimits);
    narrow(data.upperLimits, rsp.upperLimits);
    narrow(data.lowerLimitsExt, rsp.lowerLimitsExt);
    narrow(data.upperLimitsExt, rsp.upperLimitsExt);
    // Reading reports the flag without clearing it, so repeated reads keep showing a change until
    // a limit write completes.
    rsp.dataChanged = states_.softLimitsChanged;
    r.length = serializeResponse(rsp, r.payload.data());
}

// Unlike the reads, an abort or interrupt is not settled here at once: it is handed to
// setSoftwareLimits as the request, and the ending follows from the state that comes back.
void DataCommands::writeSWLimits(const SrciCommandParameters& p, SrciCommandResponse& r) {
    api::SrciFunctionParameters params;
    // Abort outranks interrupt when both are set, the same precedence as in normalEnding.
    params.request = p.abortRequested    ? api::SrciFunctionParameters::Abort
                     : p.interruptActive ? api::SrciFunctionParameters::Interrupt
                                         : api::SrciFunctionParameters::Normal;
    params.cmdId = p.cmdId;
    const CMD::WriteSWLimits cmd = deserializeCommand<CMD::WriteSWLimits>(p.payload.data());
    if (p.validateOnly) log_.logDebug(kLayer, "WriteSWLimits command data:\n{}", cmd.toString());
    // Limits are checked only when they are about to be applied. A factory reset does not use
    // them, so its limit fields may all be zero; an abort or interrupt must not fail on them
    // either.
    const bool plain = !p.abortRequested && !p.interruptActive && !cmd.resetToFactoryDefaults;
    const std::uint16_t code = plain ? validateLimits(cmd) : 0;
    if (p.validateOnly) {
        if (code != 0) errorEnding(r, code);
        return;
    }
    if (code != 0) return errorEnding(r, code);

    api::SoftLimitsResponse flags;
    api::SrciFunctionResult result;
    // Names the manager call for the log line in usable, so it has to change together with the
    // call actually made.
    const char* operation = "setSoftwareLimits";
    if (cmd.resetToFactoryDefaults) {
        operation = "resetSoftwareLimits";
        result = manager_.resetSoftwareLimits(flags);
    } else {
        api::SoftLimitsData data;
        data.timestamp = from_plc_time(cmd.timestamp);
        widen(cmd.lowerLimits, data.lowerLimits);
        widen(cmd.upperLimits, data.upperLimits);
        widen(cmd.lowerLimitsExt, data.lowerLimitsExt);
        widen(cmd.upperLimitsExt, data.upperLimitsExt);
        result = manager_.setSoftwareLimits(params, data, flags);
    }
    if (!usable(log_, "WriteSWLimits", operation, result, r)) return;
    // NotImplemented and Error have already been dealt with by usable. An Interrupted or Aborted
    // state is accepted only if this call carried the matching request; otherwise it is logged and
    // answered with kInternalError.
    switch (result.state) {
        case api::SrciFunctionState::Busy:
            if (!cmd.resetToFactoryDefaults) r.busy = true;
            return;
        case api::SrciFunctionState::Interrupted:
            if (cmd.resetToFactoryDefaults) return;
            if (p.interruptActive) {
                r.interrupted = true;
            } else {
                log_.logFatal(kLayer,
                              "WriteSWLimits: Firmware Function returned Interrupted State without an Interrupt "
                              "Request : setSoftwareLimits");
                errorEnding(r, kInternalError);
            }
            return;
        case api::SrciFunctionState::Aborted:
            if (cmd.resetToFactoryDefaults) return;
            if (p.abortRequested) {
                r.aborted = true;
            } else {
                log_.logFatal(kLayer,
                              "WriteSWLimits: Firmware Function returned Aborted State without an Abort Request : "
                              "setSoftwareLimits");
                errorEnding(r, kInternalError);
            }
            return;
        // Done is the only state that leaves the switch, so the changed flag, the stored response
        // flags and the payload stay untouched in each other state.
        case api::SrciFunctionState::Done:
            break;
        default:
            return;
    }
    states_.softLimitsChanged = false;
    log_.logInfo(kLayer, "Updated software limits");
    // The scheduler keeps the whole flag value while the answer carries bit 0 alone: flags 0x03
    // give limitsResponse true, 0x02 give false.
    scheduler_.softLimitsResponse = flags.flags;
    RSP::WriteSWLimits rsp;
    rsp.limitsResponse = (flags.flags & 1u) != 0;
    r.length = serializeResponse(rsp, r.payload.data());
    r.done = true;
}

// Works from the configuration alone, without a manager call, so no error ending is possible and
// the ending can be set first. Aborted, interrupted and validate-only calls then return without a
// payload.
void DataCommands::readRobotData(const SrciCommandParameters& p, SrciCommandResponse& r) {
    normalEnding(p, r);
    if (p.abortRequested || p.interruptActive || p.validateOnly) return;
    RSP::ReadRobotData rsp;
    rsp.vendorName = configuration_.vendorName;
    rsp.rcOrderId = configuration_.rcOrderId;
    rsp.rcSerialNumber = configuration_.rcSerialNumber;
    rsp.raSerialNumber = configuration_.raSerialNumber;
    rsp.rcFwVersion = configuration_.rcFwVersion;
    rsp.robotId = configuration_.robotId;
    rsp.identificationBytes = configuration_.identificationBytes;
    rsp.cycleTime = configuration_.cycleTime;
    // fillMasks adds bits to what the masks already hold, so it builds on the values of the
    // freshly constructed rsp.
    fillMasks(log_, configuration_.jointUnits, rsp.jointMask, rsp.jointTypeMask);
    fillMasks(log_, configuration_.extJointUnits, rsp.extJointMask, rsp.extJointTypeMask);
    r.length = serializeResponse(rsp, r.payload.data());
}

}  // namespace srci
