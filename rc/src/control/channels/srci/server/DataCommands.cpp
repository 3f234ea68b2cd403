/*
 * Answers the PLC commands that read or write the robot's data: position, software limits,
 * identification, dynamics and the tool, frame and load records. A handler decodes its payload,
 * checks it, calls ISrciManager and turns the result into ending flags, codes and a serialized
 * reply. Reads answer an abort or interrupt themselves; writes pass it to the setter and let the
 * returned state decide. A check pass (validateOnly) never reaches a setter. Tool, frame and load
 * share readData and writeData, with a kind struct supplying the differences. The change flags in
 * ServerStates link both sides: reads report them, a completed write clears them.
 */
#include "control/channels/srci/server/DataCommands.h"

#include <vector>

#include "common/CartesianAxes.h"
#include "control/channels/srci/Conversions.h"
#include "control/channels/srci/SrciFormat.h"
#include "control/channels/srci/server/CommandPayloads.h"
#include "control/channels/srci/server/DataPayloads.h"
#include "control/channels/srci/server/FunctionResultCheck.h"
#include "control/channels/srci/server/PayloadReader.h"
#include "control/channels/srci/server/ResponsePayloads.h"
#include "control/model/PhysicalBounds.h"

namespace srci {
namespace {

using v::common::kRotationAxes;
using v::common::kTranslationAxes;

constexpr api::Layer kLayer = api::Layer::Application;
// Stands in where the robot side reports an error without a code of its own, and where it returns
// a state that was not requested, so an error answer built from a result does not carry code 0.
constexpr std::uint16_t kInternalError = 0x8FFF;
constexpr std::size_t kCoordinateSystemAt = 10;  // after the command and trigger headers
constexpr std::size_t kMaskedJoints = 7;         // bits 1 to 7 of a joint mask

// Sets only the error pair and leaves the other flags alone. Callers therefore use it before
// normalEnding or instead of it; called after, the response could carry done and error together.
void errorEnding(SrciCommandResponse& r, std::uint16_t code) {
    r.error = true;
    r.errorCode = code;
}

// Aborted when asked to abort, else interrupted while interrupted, else done.
void normalEnding(const SrciCommandParameters& p, SrciCommandResponse& r) {
    // Exactly one of the three flags comes out true, and abort wins over interrupt. With both
    // requested, aborted is true, interrupted false and done false; with neither, only done is
    // true.
    r.aborted = p.abortRequested;
    r.interrupted = !p.abortRequested && p.interruptActive;
    r.done = !r.aborted && !r.interrupted;
}

// The codes of a robot-side result ride along whatever the result is.
void copyCodes(const api::SrciFunctionResult& result, SrciCommandResponse& r) {
    // A zero code means none and leaves what the response already holds, so a code set earlier in
    // the same call survives. The cast keeps the low 16 bits.
    if (result.warningCode != 0) r.warningCode = static_cast<std::uint16_t>(result.warningCode);
    if (result.additionalCode != 0) r.infoCode = static_cast<std::uint16_t>(result.additionalCode);
}

// NotImplemented and Error end the call with an error; true then.
bool failed(AlarmLog& log, const char* command, const char* operation, const api::SrciFunctionResult& result,
            SrciCommandResponse& r) {
    // Only this case is logged here. An Error state goes to the PLC with its code but leaves no
    // log line, so a caller that wants one writes it itself, as readLoadData does.
    if (result.state == api::SrciFunctionState::NotImplemented) {
        log.logFatal(kLayer, "{}: Firmware function is not implemented: {}", command, operation);
        errorEnding(r, kInternalError);
        return true;
    }
    if (result.state == api::SrciFunctionState::Error) {
        errorEnding(r, result.errorCode != 0 ? result.errorCode : kInternalError);
        return true;
    }
    return false;
}

// The result's codes, then false where it failed.
bool usable(AlarmLog& log, const char* command, const char* operation, const api::SrciFunctionResult& result,
            SrciCommandResponse& r) {
    // The codes are copied before the failure check so that a failing call still delivers its
    // warning and info. False means the response is already complete and the handler must return
    // at once.
    copyCodes(result, r);
    return !failed(log, command, operation, result, r);
}

// A setter's state other than Done as the answer: busy, or interrupted or
// aborted where that was requested and an internal error where it was not.
// True on Done.
bool setterDone(AlarmLog& log, const char* command, const char* setter, api::SrciFunctionState state,
                const SrciCommandParameters& p, SrciCommandResponse& r) {
    // Expects usable to have run first: Error and NotImplemented fall into the default branch
    // here, which returns false without setting any flag or code. Interrupted and Aborted are
    // accepted only if the PLC asked for them in this call, since a setter that stops by itself
    // has not carried out the write.
    switch (state) {
        case api::SrciFunctionState::Busy:
            r.busy = true;
            return false;
        case api::SrciFunctionState::Interrupted:
            if (p.interruptActive) {
                r.interrupted = true;
            } else {
                log.logFatal(kLayer,
                             "{}: Firmware Function returned Interrupted State without an Interrupt Request : {}",
                             command, setter);
                errorEnding(r, kInternalError);
            }
            return false;
        case api::SrciFunctionState::Aborted:
            if (p.abortRequested) {
                r.aborted = true;
            } else {
                log.logFatal(kLayer, "{}: Firmware Function returned Aborted State without an Abort Request : {}",
                             command, setter);
                errorEnding(r, kInternalError);
            }
            return false;
        case api::SrciFunctionState::Done:
            return true;
        default:
            return false;
    }
}

// 255 in a request means "the active one". With tool 3 active, 255 resolves to 3 and 7 stays 7.
// The result is not range-checked, as the active number itself may lie outside the tables; callers
// check afterwards.
std::uint8_t orActive(std::uint8_t number, std::uint8_t active) {
    return number == CommandScheduler::kNoNumber ? active : number;
}

// Entry n sets bit n + 1 of the mask; unit 1 sets the type bit, unit 2
// clears it.
void fillMasks(AlarmLog& log, const std::vector<api::JointUnit>& units, std::uint8_t& mask,
               std::uint8_t& typeMask) {
    // Bit 0 is never set, and entries past the seventh are ignored because they have no bit in the
    // byte. Example: units {Unit1, Unit2} give bits 0x02 and 0x04, so mask ends at 0x06 and
    // typeMask at 0x02. An unsupported unit still counts as present in mask but leaves typeMask as
    // it was.
    for (std::size_t n = 0; n < units.size() && n < kMaskedJoints; ++n) {
        const auto bit = static_cast<std::uint8_t>(1u << (n + 1));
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
    // A NaN compares unequal to 0, so an array holding one does not count as all zero.
    for (float v : values) {
        if (v != 0.0f) return false;
    }
    return true;
}

template <std::size_t N>
void widen(const std::array<float, N>& in, std::array<double, N>& out) {
    for (std::size_t i = 0; i < N; ++i) out[i] = in[i];
}

template <std::size_t N>
void narrow(const std::array<double, N>& in, std::array<float, N>& out) {
    // Going to float rounds to the nearest value the telegram can hold, so a limit written and
    // read back may differ from the robot side's double in its last digits.
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<float>(in[i]);
}

// Marks a rate as absent in both directions. It cannot be confused with an ordinary rate, since
// 100 percent is 10000 on the wire.
constexpr std::uint16_t kRateNotGiven = 0xFFFF;

api::SrciFunctionParameters functionParameters(const SrciCommandParameters& p) {
    api::SrciFunctionParameters params;
    // Abort is tested before interrupt, the same precedence normalEnding uses, so the setter and
    // the response agree on which request is being served when both are set.
    params.request = p.abortRequested    ? api::SrciFunctionParameters::Abort
                     : p.interruptActive ? api::SrciFunctionParameters::Interrupt
                                         : api::SrciFunctionParameters::Normal;
    params.cmdId = p.cmdId;
    return params;
}

// Percent x 100 truncated; a rate not given (-1) reads 0xFFFF too.
std::uint16_t rateOf(double percent, bool supported) {
    // Example: 50.0 percent gives 5000, and 12.345 gives 1234 because the fraction is cut, not
    // rounded. A value the controller does not support reads as not given, whatever the record
    // holds.
    if (!supported || !api::isGiven(percent)) return kRateNotGiven;
    return static_cast<std::uint16_t>(percent * 100.0);
}

// 0 the configuration's minimum, 0xFFFF not given, else percent x 100.
double percentOf(std::uint16_t rate, double minimum) {
    // The inverse of rateOf apart from the two special values: 5000 gives 50.0, while 0 asks for
    // the smallest rate the configuration allows rather than for standstill. The zero test has to
    // come before the division, or a 0 would reach the robot side as 0 percent.
    if (rate == 0) return minimum;
    if (rate == kRateNotGiven) return api::kNotGiven;
    return rate / 100.0;
}

// On the wire any negative reference means "not given", and here it becomes the one value the
// robot side knows for that. Zero is a given value and passes through, as does a NaN, which
// checkReference has to refuse beforehand.
double givenOrNot(float v) { return v < 0.0f ? api::kNotGiven : static_cast<double>(v); }

// A negative value is not given and passes; a NaN is a value and lies
// outside every range.
bool outside(float v, double minimum, double maximum) { return !(v < 0.0f) && !(v >= minimum && v <= maximum); }

// The wire gives millimetres and degrees; the model's bounds are in metres
// and radians. A NaN or an infinity that reached a tool, frame or load would
// poison the dynamics and every later Cartesian move on it.
bool physicalPose(double x, double y, double z, double rx, double ry, double rz) {
    const double xyz[kTranslationAxes] = {x * 0.001, y * 0.001, z * 0.001};
    const double rpy[kRotationAxes] = {rx, ry, rz};
    return rc::control::bounds::framePose(xyz, rpy);
}

// The record carries only the three principal moments, so the six-element inertia gets them at
// positions 0, 3 and 5, the diagonal of a symmetric matrix stored row by row, with the products of
// inertia zero. The centre of mass goes from millimetres to metres: 250 becomes 0.25.
bool physicalLoad(const api::LoadData& d) {
    const double centre[3] = {d.x * 0.001, d.y * 0.001, d.z * 0.001};
    const double orientation[kRotationAxes] = {d.rx, d.ry, d.rz};
    const double inertia[6] = {d.ix, 0.0, 0.0, d.iy, 0.0, d.iz};
    return rc::control::bounds::payload(d.mass, centre) &&
           rc::control::bounds::allFinite(orientation, kRotationAxes) && rc::control::bounds::inertia(inertia);
}

std::uint16_t validateLimits(const CMD::WriteSWLimits& cmd) {
    // Both arrays must be zero to be refused here; a lower limit of all zeros with real upper
    // limits passes. An untouched telegram is the typical all-zero case and would otherwise pin
    // every joint to 0. Limits for the extended joints are not accepted at all, so any non-zero
    // value there is an error.
    if (allZero(cmd.lowerLimits) && allZero(cmd.upperLimits)) return DataCode::kAllLimitsZero;
    if (!allZero(cmd.lowerLimitsExt) || !allZero(cmd.upperLimitsExt)) return DataCode::kExtendedLimitSet;
    return 0;
}

bool requested(const SrciCommandParameters& p) { return p.abortRequested || p.interruptActive; }

constexpr std::uint8_t kHighestNumber = 19;
constexpr std::uint16_t kFirstMoveType = 2100;
constexpr std::uint16_t kLastMoveType = 2299;
constexpr std::uint8_t kAlongsideSequences = 2;  // execMode of a command beside the sequences

// Zero is included, which suits reads and frames. Tools and loads are written through
// writableNumber, which leaves 0 out. The value 255 for "active" fails here and must be resolved
// by orActive first.
bool inRange(std::uint8_t n) { return n <= kHighestNumber; }

// A move of the register that is live and planned; one that has not been
// planned yet has recorded no numbers.
bool plannedMove(const SRCITypes::ACR::ACREntries& e) {
    const bool live = e.state != SRCITypes::ACR::EMPTY && e.state != SRCITypes::ACR::DONE &&
                      e.state != SRCITypes::ACR::ABORTED && e.state != SRCITypes::ACR::ERROR;
    // The window of 2100 to 2299 is wider than the scheduler's kFirstMove to kLastMove: it takes
    // in GroupJog (2100) as well, whose planned numbers also count as in use.
    return live && e.targetPlanned != 0 && e.cmd.type >= kFirstMoveType && e.cmd.type <= kLastMoveType;
}
bool writableNumber(std::uint8_t n) { return n >= 1 && n <= kHighestNumber; }

// The position and orientation tool, frame and load records share, either
// way between the telegram's floats and the robot side's doubles.
template <class To, class From>
void copyPose(const From& from, To& to) {
    using Value = decltype(to.x);
    // The explicit cast to the target's own type lets one function serve both directions: double
    // to float narrows, and float to double is exact.
    to.x = static_cast<Value>(from.x);
    to.y = static_cast<Value>(from.y);
    to.z = static_cast<Value>(from.z);
    to.rx = static_cast<Value>(from.rx);
    to.ry = static_cast<Value>(from.ry);
    to.rz = static_cast<Value>(from.rz);
}

// A record's time, either way between the PLC's timestamp and the clock.
TimePoint convertTime(const Timestamp& t) { return from_plc_time(t); }
// The pair of overloads lets convertRecord write one line for both directions; the type of the
// source's timestamp picks the conversion.
Timestamp convertTime(const TimePoint& t) { return to_plc_time(t); }

// A tool, frame or load record of one side as the other side's: the time,
// the pose and the fields of its kind (Kind::copyRest).
template <class Kind, class To, class From>
To convertRecord(const From& from) {
    // Fields that none of the three steps assign keep the default of the target type. A field
    // added to a record therefore has to be added to its kind's copyRest as well, or it is dropped
    // silently in both directions.
    To to;
    to.timestamp = convertTime(from.timestamp);
    copyPose(from, to);
    Kind::copyRest(from, to);
    return to;
}

// The tool record a get starts from: zero, load 1.
api::ToolData blankTool() {
    // Load 1 is the lowest number a tool may be written with, so a tool record starts out naming a
    // load that writes accept.
    api::ToolData t;
    t.loadNo = 1;
    return t;
}

// The command data text of a read: header and the (resolved) number, the
// kind's name and "No".
std::string readCommandText(const SRCITypes::ACR::ACREntries::Cmd& header, const char* kind, std::uint8_t n) {
    return fmt::format(std::string("{{\n  header: {}\n  ") + kind + "No: {}\n}}", {cmdHeaderToString(header), n});
}

// The read's number check: out of range or unavailable fails, the latter
// also clearing the number's change flag. True to go on.
bool readableNumber(std::uint8_t n, bool available, std::array<bool, ServerStates::kDataNumbers>& changed,
                    std::uint16_t code, SrciCommandResponse& r) {
    // The range test must come first, because the next branch uses n as an index into the change
    // flags. A number that exists in the tables but is unavailable has no data that could have
    // changed, hence the cleared flag.
    if (!inRange(n)) {
        errorEnding(r, code);
        return false;
    }
    if (!available) {
        changed[n] = false;
        errorEnding(r, code);
        return false;
    }
    return true;
}

// The check pass answers the validation (busy, with the error when a code
// was found); a later pass that finds a fault without a request answers
// its code too. True when the set call is to be made.
bool passesChecks(std::uint16_t code, const SrciCommandParameters& p, SrciCommandResponse& r) {
    // In the check pass the answer is busy even without a fault, since the work is still to come.
    // Example: code 0 gives busy alone, a non-zero code gives busy with the error. In both cases
    // false keeps the caller from the setter.
    if (p.validateOnly) {
        r.busy = true;
        r.error = code != 0;
        r.errorCode = code;
        return false;
    }
    if (code != 0) {
        errorEnding(r, code);
        return false;
    }
    return true;
}

}  // namespace

DataCommands::DataCommands(AlarmLog& log, ServerStates& states, api::ISrciManager& manager,
                           const api::SrciConfiguration& configuration, SchedulerState& scheduler,
                           MoveCommands& moves, const SRCITypes::ACR::Register& acr)
    : log_(log),
      states_(states),
      manager_(manager),
      configuration_(configuration),
      scheduler_(scheduler),
      moves_(moves),
      acr_(acr) {}

// Binds each command code to its member function. The stored lambdas hold this object's address,
// so it must stay in place and outlive any call the dispatch makes to them.
void DataCommands::install(CommandDispatch& dispatch) {
    using Member = void (DataCommands::*)(const SrciCommandParameters&, SrciCommandResponse&);
    const struct {
        std::uint16_t type;
        Member handler;
    } table[] = {
        {DataCommandType::kReadActualPosition, &DataCommands::readActualPosition},
        {DataCommandType::kReadSWLimits, &DataCommands::readSWLimits},
        {DataCommandType::kWriteSWLimits, &DataCommands::writeSWLimits},
        {DataCommandType::kReadRobotData, &DataCommands::readRobotData},
        {DataCommandType::kReadDefaultDynamics, &DataCommands::readDefaultDynamics},
        {DataCommandType::kReadReferenceDynamics, &DataCommands::readReferenceDynamics},
        {DataCommandType::kWriteDefaultDynamics, &DataCommands::writeDefaultDynamics},
        {DataCommandType::kWriteReferenceDynamics, &DataCommands::writeReferenceDynamics},
        {DataCommandType::kReadToolData, &DataCommands::readToolData},
        {DataCommandType::kReadFrameData, &DataCommands::readFrameData},
        {DataCommandType::kReadLoadData, &DataCommands::readLoadData},
        {DataCommandType::kWriteToolData, &DataCommands::writeToolData},
        {DataCommandType::kWriteFrameData, &DataCommands::writeFrameData},
        {DataCommandType::kWriteLoadData, &DataCommands::writeLoadData},
    };
    for (const auto& e : table) {
        // Copied out of the table so that the lambda can capture it by value; the table is local
        // to install and is gone by the time a handler runs.
        const Member m = e.handler;
        dispatch.setHandler(e.type, [this, m](const SrciCommandParameters& p, SrciCommandResponse& r) {
            (this->*m)(p, r);
        });
    }
}

// Works in a fixed order: decode, resolve 255 to the active tool and frame, log, answer a request,
// check the numbers, and only then ask the robot. A bad number is thus refused in the check pass
// already, while an abort is answered even if the numbers are wrong.
void DataCommands::readActualPosition(const SrciCommandParameters& p, SrciCommandResponse& r) {
    PayloadReader reader(p.payload.data(), p.payload.size());
    const SRCITypes::ACR::ACREntries::Cmd header = payload::readCmdHeader(reader);
    const SRCITypes::ACR::ACREntries::Trigger::CmdHeader trigger = payload::readTriggerHeader(reader);
    reader.seek(kCoordinateSystemAt);
    SRCITypes::CoordinateSystem cs = payload::readCoordinateSystem(reader);
    cs.toolNo = orActive(cs.toolNo, scheduler_.activeToolNo);
    cs.frameNo = orActive(cs.frameNo, scheduler_.activeFrameNo);
    if (p.validateOnly) {
        log_.logDebug(kLayer, "ReadActualPosition command data:\n{}",
                      fmt::format("{{\n  header: {}\n  triggerHeader: {}\n  coordinateSystem: {}\n}}",
                                  {cmdHeaderToString(header), triggerHeaderToString(trigger), cs.toString()}));
    }
    if (p.abortRequested || p.interruptActive) return normalEnding(p, r);
    // Checked after resolving, so an active number outside 0 to 19 is refused as well as one sent
    // by the PLC. The manager only gets numbers within the tables.
    if (cs.toolNo >= CommandScheduler::kNumbers) return errorEnding(r, DataCode::kToolOutOfRange);
    if (cs.frameNo >= CommandScheduler::kNumbers) return errorEnding(r, DataCode::kFrameOutOfRange);
    if (p.validateOnly) return normalEnding(p, r);

    api::PositionData data{};
    const api::SrciFunctionResult result = manager_.getActualPosition(cs.frameNo, cs.toolNo, data);
    if (!usable(log_, "ReadActualPosition", "getActualPosition", result, r)) return;
    // The ending is set only once a failure is ruled out, otherwise the response would be done and
    // in error at once. The payload follows only for a Done result, because only then is data
    // known to be filled.
    normalEnding(p, r);
    if (!result.isDone()) return;
    RSP::ReadActualPosition rsp;
    // Returns the resolved numbers, not the 255 that may have been sent, so the PLC learns which
    // tool and frame the position refers to.
    rsp.coordinateSystem = cs;
    rsp.joint = to_srci_joint_position(data.joint);
    rsp.jointExtended = to_srci_ext_joint_position(data.joint);
    rsp.position = to_srci_cartesian_position(data.cartesian, false);
    rsp.positionExtended = to_srci_ext_cartesian_position(data.cartesian);
    r.length = serializeResponse(rsp, r.payload.data());
}

// The command has no parameters to check, so the check pass ends normally without asking the robot
// side.
void DataCommands::readSWLimits(const SrciCommandParameters& p, SrciCommandResponse& r) {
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
    // Tells the PLC whether the limits changed other than by its own completed write. Reading does
    // not clear the flag here; writeSWLimits does.
    rsp.dataChanged = states_.softLimitsChanged;
    r.length = serializeResponse(rsp, r.payload.data());
}

void DataCommands::writeSWLimits(const SrciCommandParameters& p, SrciCommandResponse& r) {
    const api::SrciFunctionParameters params = functionParameters(p);
    const CMD::WriteSWLimits cmd = deserializeCommand<CMD::WriteSWLimits>(p.payload.data());
    if (p.validateOnly) log_.logDebug(kLayer, "WriteSWLimits command data:\n{}", cmd.toString());
    // The limits in the telegram are judged only when they will be used. For a reset to factory
    // defaults they are ignored, so a telegram with all limits zero is valid in that case, and for
    // an abort or interrupt the request must get through whatever the payload holds.
    const bool plain = !p.abortRequested && !p.interruptActive && !cmd.resetToFactoryDefaults;
    const std::uint16_t code = plain ? validateLimits(cmd) : 0;
    if (p.validateOnly) {
        // Unlike passesChecks, a faultless check pass sets no flag here, not even busy.
        if (code != 0) errorEnding(r, code);
        return;
    }
    if (code != 0) return errorEnding(r, code);

    // Both branches fill the same flags and result, and operation follows the call made so that
    // log lines name the right function. Everything after this point is common to setting and
    // resetting.
    api::SoftLimitsResponse flags;
    api::SrciFunctionResult result;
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
    // A reset answers nothing but its end.
    if (cmd.resetToFactoryDefaults ? result.state != api::SrciFunctionState::Done
                                   : !setterDone(log_, "WriteSWLimits", operation, result.state, p, r))
        return;
    // Reached only after a Done. The PLC knows the limits it has just written, so the next read
    // must not announce them as changed.
    states_.softLimitsChanged = false;
    log_.logInfo(kLayer, "Updated software limits");
    // Kept in the scheduler's state because the status bits are written there every step from bit
    // 0, long after this response. The reply below carries the same bit, so both show the PLC the
    // same result.
    scheduler_.softLimitsResponse = flags.flags;
    RSP::WriteSWLimits rsp;
    rsp.limitsResponse = (flags.flags & 1u) != 0;
    r.length = serializeResponse(rsp, r.payload.data());
    r.done = true;
}

// Answers from the configuration alone, without a call to the robot side, so it cannot fail. The
// ending is set first and the payload is added only if nothing else was asked.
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
    fillMasks(log_, configuration_.jointUnits, rsp.jointMask, rsp.jointTypeMask);
    fillMasks(log_, configuration_.extJointUnits, rsp.extJointMask, rsp.extJointTypeMask);
    r.length = serializeResponse(rsp, r.payload.data());
}

// Shared by the read and by the reply of the write, so both encode a rate in the same way.
// Velocity and acceleration are always supported; the other two read 0xFFFF where the
// configuration rules them out.
RSP::ReadDefaultDynamics DataCommands::defaultRates(const api::DynamicsData& d) const {
    RSP::ReadDefaultDynamics rsp;
    rsp.timestamp = to_plc_time(d.timestamp);
    rsp.velocityRate = rateOf(d.vel, true);
    rsp.accelerationRate = rateOf(d.accel, true);
    rsp.decelerationRate = rateOf(d.decel, configuration_.decelerationSupported);
    rsp.jerkRate = rateOf(d.jerk, configuration_.jerkSupported);
    return rsp;
}

RSP::ReadReferenceDynamics DataCommands::referenceValues(const api::DynamicsData& d) const {
    RSP::ReadReferenceDynamics rsp;
    rsp.timestamp = to_plc_time(d.timestamp);
    rsp.velocityReference = static_cast<float>(d.vel);
    rsp.accelerationReference = static_cast<float>(d.accel);
    // References travel as floats, so "not supported" is -1 here, where the rates use 0xFFFF. It
    // matches the rule for writing, by which a negative value is not given.
    rsp.decelerationReference = configuration_.decelerationSupported ? static_cast<float>(d.decel) : -1.0f;
    rsp.jerkReference = configuration_.jerkSupported ? static_cast<float>(d.jerk) : -1.0f;
    return rsp;
}

// The common part of both dynamics reads. True means data is filled and the caller has to add its
// payload; false means the response is finished, whether by a request, the check pass or a
// failure.
bool DataCommands::readDynamics(const char* command, bool reference, const SrciCommandParameters& p,
                                SrciCommandResponse& r, api::DynamicsData& data) {
    if (p.validateOnly || p.abortRequested || p.interruptActive) {
        normalEnding(p, r);
        return false;
    }
    const char* getName = reference ? "getReferenceDynamicsData" : "getDefaultDynamicsData";
    const api::SrciFunctionResult result =
        reference ? manager_.getReferenceDynamicsData(data) : manager_.getDefaultDynamicsData(data);
    if (!usable(log_, command, getName, result, r)) return false;
    normalEnding(p, r);
    return result.isDone();
}

void DataCommands::readDefaultDynamics(const SrciCommandParameters& p, SrciCommandResponse& r) {
    api::DynamicsData data;
    if (!readDynamics("ReadDefaultDynamics", false, p, r, data)) return;
    RSP::ReadDefaultDynamics rsp = defaultRates(data);
    rsp.dataChanged = states_.defaultDynamicsChanged;
    r.length = serializeResponse(rsp, r.payload.data());
}

void DataCommands::readReferenceDynamics(const SrciCommandParameters& p, SrciCommandResponse& r) {
    api::DynamicsData data;
    if (!readDynamics("ReadReferenceDynamics", true, p, r, data)) return;
    RSP::ReadReferenceDynamics rsp = referenceValues(data);
    rsp.dataChanged = states_.referenceDynamicsChanged;
    r.length = serializeResponse(rsp, r.payload.data());
}

// Sets the record and, once the setter is done, reads it back, so the reply shows what the robot
// side took over rather than what was sent. True only if both calls ended Done; the caller then
// fills the payload and sets done, which this method leaves open.
bool DataCommands::writeDynamics(const char* command, bool reference, const SrciCommandParameters& p,
                                 const api::DynamicsData& record, SrciCommandResponse& r,
                                 api::DynamicsData& readBack) {
    const char* setName = reference ? "setReferenceDynamicsData" : "setDefaultDynamicsData";
    const char* getName = reference ? "getReferenceDynamicsData" : "getDefaultDynamicsData";
    const api::SrciFunctionParameters params = functionParameters(p);
    const api::SrciFunctionResult set = reference ? manager_.setReferenceDynamicsData(params, record)
                                                  : manager_.setDefaultDynamicsData(params, record);
    // The order matters: usable handles the failing states and copies the codes, then setterDone
    // handles busy, interrupted and aborted. Until the setter is Done there is nothing worth
    // reading back.
    if (!usable(log_, command, setName, set, r) || !setterDone(log_, command, setName, set.state, p, r)) return false;
    readBack = api::DynamicsData{};
    const api::SrciFunctionResult get =
        reference ? manager_.getReferenceDynamicsData(readBack) : manager_.getDefaultDynamicsData(readBack);
    // The set result's codes win; the read-back fills in where it has none.
    if (set.warningCode == 0 && get.warningCode != 0) r.warningCode = static_cast<std::uint16_t>(get.warningCode);
    if (set.additionalCode == 0 && get.additionalCode != 0) r.infoCode = static_cast<std::uint16_t>(get.additionalCode);
    // Calls failed rather than usable, because usable would copy the read-back's codes over those
    // of the set.
    if (failed(log_, command, getName, get, r) || !get.isDone()) return false;
    // The next read answers "not changed".
    (reference ? states_.referenceDynamicsChanged : states_.defaultDynamicsChanged) = false;
    log_.logInfo(kLayer, reference ? "Updated reference dynamics" : "Updated default dynamics");
    return true;
}

void DataCommands::writeDefaultDynamics(const SrciCommandParameters& p, SrciCommandResponse& r) {
    PayloadReader reader(p.payload.data(), p.payload.size());
    const SRCITypes::ACR::ACREntries::Cmd header = payload::readCmdHeader(reader);
    const Timestamp timestamp = payload::readTimestamp(reader);
    const SRCITypes::DynamicsParameters rates = payload::readDynamicsParameters(reader);
    if (p.validateOnly) {
        log_.logDebug(kLayer, "WriteDefaultDynamics command data:\n{}",
                      fmt::format("{{\n  header: {}\n  timestamp: {}\n  velocityRate: {}\n  accelerationRate: "
                                  "{}\n  decelerationRate: {}\n  jerkRate: {}\n}}",
                                  {cmdHeaderToString(header), timestamp.toString(), rates.vel, rates.accel,
                                   rates.decel, rates.jerk}));
    }
    std::uint16_t code = 0;
    // On an abort or interrupt the rates are not judged, so a faulty telegram cannot keep the
    // request from reaching the setter.
    if (!p.abortRequested && !p.interruptActive) {
        const bool noneGiven = rates.vel == kRateNotGiven && rates.accel == kRateNotGiven &&
                               rates.decel == kRateNotGiven && rates.jerk == kRateNotGiven;
        // Four absent rates would make a write that changes nothing, so that is refused before the
        // common rate check, which MoveCommands supplies and the moves' own rates share a type
        // with.
        code = noneGiven ? DataCode::kNoRateGiven
                         : moves_.validateDynamicsParameters(
                               rates, static_cast<api::MotionMode>(MoveCommands::kNoMotionMode), false);
    }
    if (!passesChecks(code, p, r)) return;

    api::DynamicsData record;
    record.timestamp = from_plc_time(timestamp);
    record.vel = percentOf(rates.vel, configuration_.velocityRateMin);
    record.accel = percentOf(rates.accel, configuration_.accelerationRateMin);
    // An unsupported value stays at the record's default instead of being taken from the telegram;
    // the same holds for jerk.
    if (configuration_.decelerationSupported) record.decel = percentOf(rates.decel, configuration_.decelerationRateMin);
    if (configuration_.jerkSupported) record.jerk = percentOf(rates.jerk, configuration_.jerkRateMin);
    api::DynamicsData readBack;
    if (!writeDynamics("WriteDefaultDynamics", false, p, record, r, readBack)) return;
    const RSP::ReadDefaultDynamics back = defaultRates(readBack);
    RSP::WriteDefaultDynamics rsp;
    rsp.velocityRate = back.velocityRate;
    rsp.accelerationRate = back.accelerationRate;
    rsp.decelerationRate = back.decelerationRate;
    rsp.jerkRate = back.jerkRate;
    r.length = serializeResponse(rsp, r.payload.data());
    r.done = true;
}

// Returns the first fault found, in the order velocity, acceleration, deceleration, jerk, or 0.
// One given value is enough, for example velocity 250 with the other three at -1, provided that
// 250 lies within the configured range.
std::uint16_t DataCommands::checkReference(float vel, float accel, float decel, float jerk) const {
    const api::SrciConfiguration& c = configuration_;
    if (vel < 0.0f && accel < 0.0f && decel < 0.0f && jerk < 0.0f) return DataCode::kNoReferenceGiven;
    if (outside(vel, c.referenceVelocityMin, c.referenceVelocityMax)) return DataCode::kReferenceVelocity;
    if (outside(accel, c.referenceAccelerationMin, c.referenceAccelerationMax))
        return DataCode::kReferenceAcceleration;
    if (!c.decelerationSupported) {
        // Written as a negation so that a NaN is refused too: it is not below 0 and therefore
        // counts as a given value. A plain 0 is refused for the same reason; only a negative
        // number means "leave it out".
        if (!(decel < 0.0f)) return DataCode::kDecelerationNotSupported;
    } else if (outside(decel, c.referenceDecelerationMin, c.referenceDecelerationMax)) {
        return DataCode::kReferenceDeceleration;
    }
    if (!c.jerkSupported) {
        if (!(jerk < 0.0f)) return DataCode::kJerkNotSupported;
    } else if (outside(jerk, c.referenceJerkMin, c.referenceJerkMax)) {
        return DataCode::kReferenceJerk;
    }
    return 0;
}

void DataCommands::writeReferenceDynamics(const SrciCommandParameters& p, SrciCommandResponse& r) {
    PayloadReader reader(p.payload.data(), p.payload.size());
    const SRCITypes::ACR::ACREntries::Cmd header = payload::readCmdHeader(reader);
    const Timestamp timestamp = payload::readTimestamp(reader);
    const float vel = reader.f32();
    const float accel = reader.f32();
    const float decel = reader.f32();
    const float jerk = reader.f32();
    if (p.validateOnly) {
        log_.logDebug(kLayer, "WriteReferenceDynamics command data:\n{}",
                      fmt::format("{{\n  header: {}\n  timestamp: {}\n  velocityReference: {}\n  "
                                  "accelerationReference: {}\n  decelerationReference: {}\n  jerkReference: {}\n}}",
                                  {cmdHeaderToString(header), timestamp.toString(), vel, accel, decel, jerk}));
    }
    // With a request pending the code stays 0 and passesChecks lets the call through to the
    // setter, which learns of the abort or interrupt from its parameters.
    const std::uint16_t code = (!p.abortRequested && !p.interruptActive) ? checkReference(vel, accel, decel, jerk) : 0;
    if (!passesChecks(code, p, r)) return;

    api::DynamicsData record;
    record.timestamp = from_plc_time(timestamp);
    record.vel = givenOrNot(vel);
    record.accel = givenOrNot(accel);
    if (configuration_.decelerationSupported) record.decel = givenOrNot(decel);
    if (configuration_.jerkSupported) record.jerk = givenOrNot(jerk);
    api::DynamicsData readBack;
    if (!writeDynamics("WriteReferenceDynamics", true, p, record, r, readBack)) return;
    const RSP::ReadReferenceDynamics back = referenceValues(readBack);
    RSP::WriteReferenceDynamics rsp;
    rsp.velocityReference = back.velocityReference;
    rsp.accelerationReference = back.accelerationReference;
    rsp.decelerationReference = back.decelerationReference;
    rsp.jerkReference = back.jerkReference;
    r.length = serializeResponse(rsp, r.payload.data());
    r.done = true;
}

// Looks for a planned move that uses the number; the first hit decides. Example: tool 3 is to be
// written and a live planned move has plannedToolNo 3. If not allowed, the caller gets the error
// code; if allowed, it gets 0 and the response carries the warning. Without a hit nothing is set.
std::uint16_t DataCommands::checkUsedNumber(bool frame, std::uint8_t number, bool allowed, std::uint16_t warning,
                                            std::uint16_t code, SrciCommandResponse& r) const {
    for (std::size_t id = 1; id < acr_.size(); ++id) {
        const SRCITypes::ACR::ACREntries& e = acr_[id];
        if (!plannedMove(e)) continue;
        if ((frame ? e.plannedFrameNo : e.plannedToolNo) != number) continue;
        if (!allowed) return code;
        r.warningCode = warning;
        return 0;
    }
    return 0;
}

// A move records its tool but not its load, so the load is found through the tool's record. A tool
// that cannot be read does not end the search, as a later move may still show the load in use; its
// code is kept and returned at the end, which refuses the write.
std::uint16_t DataCommands::checkUsedLoad(std::uint8_t loadNo, SrciCommandResponse& r) {
    std::uint16_t kept = 0;
    for (std::size_t id = 1; id < acr_.size(); ++id) {
        const SRCITypes::ACR::ACREntries& e = acr_[id];
        if (!plannedMove(e)) continue;
        api::ToolData tool = blankTool();
        const api::SrciFunctionResult result = manager_.getToolData(e.plannedToolNo, tool);
        if (!result.isDone()) {
            log_.logError(kLayer, "WriteLoadData: getToolData failed : {}", result.errorCode);
            kept = result.errorCode != 0 ? result.errorCode : kInternalError;
            continue;
        }
        if (tool.loadNo != loadNo) continue;
        if (!configuration_.writeUsedLoadAllowed) return DataCode::kLoadInUse;
        r.warningCode = DataCode::kLoadInUseChanged;
        // The warning is set, but an earlier failed tool lookup still wins: kept is then not 0 and
        // the write is refused.
        return kept;
    }
    return kept;
}

std::uint16_t DataCommands::validate(std::uint8_t execMode, std::uint8_t toolNo, const api::ToolData& data,
                                     SrciCommandResponse& r) {
    // Tool 0 and load 0 cannot be written or referred to. The number is checked before the manager
    // is asked, so isToolAvailable and isLoadAvailable see only 1 to 19.
    if (!writableNumber(toolNo) || !manager_.isToolAvailable(toolNo)) return DataCode::kToolOutOfRange;
    if (!writableNumber(data.loadNo) || !manager_.isLoadAvailable(data.loadNo)) return DataCode::kLoadOutOfRange;
    if (data.externalTcp && !configuration_.externalTcpSupported) return DataCode::kExternalTcpNotSupported;
    if (!physicalPose(data.x, data.y, data.z, data.rx, data.ry, data.rz)) {
        log_.logError(kLayer, api::MessageType::RI, DataCode::kToolOutOfRange, DataCommandType::kWriteToolData, 0,
                      "Tool data must be finite, each offset within 10 m");
        return DataCode::kToolOutOfRange;
    }
    if (configuration_.loadNoMustEqualToolNo) {
        if (data.loadNo == toolNo) return 0;
        log_.logError(kLayer, api::MessageType::RI, DataCode::kLoadOutOfRange, DataCommandType::kWriteToolData, 0,
                      "Load No and Tool No must be identical");
        return DataCode::kLoadOutOfRange;
    }
    // The in-use check concerns only writes that run beside the sequences, since those can take
    // effect while moves already planned with the old data are still waiting.
    if (execMode != kAlongsideSequences) return 0;
    return checkUsedNumber(false, toolNo, configuration_.writeUsedToolAllowed, DataCode::kToolInUseChanged,
                           DataCode::kToolInUse, r);
}

std::uint16_t DataCommands::validate(std::uint8_t execMode, std::uint8_t frameNo, const api::FrameData& data,
                                     SrciCommandResponse& r) {
    if (!inRange(frameNo)) return DataCode::kFrameOutOfRange;
    // Frame 0 needs the configuration's permission. When it is refused, its change flag is cleared
    // too, so a later read of frame 0 does not report a change.
    if (frameNo == 0 && !configuration_.frameZeroWritable) {
        states_.frameChanged[0] = false;
        return DataCode::kFrameOutOfRange;
    }
    if (!manager_.isFrameAvailable(frameNo)) return DataCode::kFrameOutOfRange;
    if (!physicalPose(data.x, data.y, data.z, data.rx, data.ry, data.rz)) {
        log_.logError(kLayer, api::MessageType::RI, DataCode::kFrameOutOfRange, DataCommandType::kWriteFrameData, 0,
                      "Frame data must be finite, each offset within 10 m");
        return DataCode::kFrameOutOfRange;
    }
    const std::uint8_t ref = data.referenceFrame;
    // A reference other than 0 must exist, differ from the frame itself and refer directly to
    // frame 0. Example: frame 5 may refer to frame 3 only if frame 3's own reference is 0; if
    // frame 3 refers to frame 2, the write is refused as chained. One level also rules out loops
    // between frames.
    if (frameNo != 0 && ref != 0) {
        if (!inRange(ref) || ref == frameNo || !manager_.isFrameAvailable(ref)) return DataCode::kReferenceFrameInvalid;
        api::FrameData refData{};
        const api::SrciFunctionResult result = manager_.getFrameData(ref, refData);
        if (!result.isDone()) {
            log_.logError(kLayer, "WriteFrameData: getFrameData failed : {}", result.errorCode);
            return result.errorCode != 0 ? result.errorCode : kInternalError;
        }
        if (refData.referenceFrame != 0) return DataCode::kReferenceFrameChained;
    }
    if (execMode != kAlongsideSequences) return 0;
    return checkUsedNumber(true, frameNo, configuration_.writeUsedFrameAllowed, DataCode::kFrameInUseChanged,
                           DataCode::kFrameInUse, r);
}

std::uint16_t DataCommands::validate(std::uint8_t execMode, std::uint8_t loadNo, const api::LoadData& data,
                                     SrciCommandResponse& r) {
    const api::SrciConfiguration& c = configuration_;
    if (!writableNumber(loadNo) || !manager_.isLoadAvailable(loadNo)) return DataCode::kLoadOutOfRange;
    // The configured limit comes first and has its own code. The physical check that follows
    // catches what this comparison cannot, and then chooses between the mass code and the general
    // load code.
    if (data.mass > c.massLimit) return DataCode::kMassAboveLimit;
    if (!physicalLoad(data)) {
        // A NaN mass passes the comparison above; it is a mass no arm carries.
        const bool massInvalid = !(data.mass >= 0.0 && data.mass <= rc::control::bounds::payloadMassMax());
        const std::uint16_t code = massInvalid ? DataCode::kMassAboveLimit : DataCode::kLoadOutOfRange;
        log_.logError(kLayer, api::MessageType::RI, code, DataCommandType::kWriteLoadData, 0,
                      "Load data must be finite: mass 0 to 10 times the rated payload, centre of mass within 10 m, "
                      "inertia not negative");
        return code;
    }
    const struct {
        double value;
        bool permitted;
    } axes[] = {{data.ix, c.loadIxSupported}, {data.iy, c.loadIySupported}, {data.iz, c.loadIzSupported},
                {data.rx, c.loadRxSupported}, {data.ry, c.loadRySupported}, {data.rz, c.loadRzSupported}};
    // The table's order is tied to the error codes: index 0 is the code for ix and each further
    // row adds one, so ry at index 4 gives kLoadIxNotSupported + 4. Reordering the rows or the
    // codes alone would report the wrong axis.
    for (std::size_t i = 0; i < std::size(axes); ++i) {
        if (axes[i].value > 0.0 && !axes[i].permitted)
            return static_cast<std::uint16_t>(DataCode::kLoadIxNotSupported + i);
    }
    if (execMode != kAlongsideSequences) return 0;
    return checkUsedLoad(loadNo, r);
}

// Turns a setter's result into the response for tool, frame and load writes. True only for Done,
// when the caller may clear its change flag.
bool DataCommands::applyWrite(const char* operation, const SrciCommandParameters& p,
                              const api::SrciFunctionResult& result, SrciCommandResponse& r) {
    const FunctionOutcome out = checkFunctionResult(log_, result, p.cmdType, operation, functionParameters(p).request);
    // A warning set by the in-use check earlier in this call stays unless the setter brings one of
    // its own.
    if (out.warningCode != 0) r.warningCode = static_cast<std::uint16_t>(out.warningCode);
    if (out.infoCode != 0) r.infoCode = static_cast<std::uint16_t>(out.infoCode);
    switch (out.kind) {
        case FunctionOutcome::Done:
            // These writes have no payload of their own; length 0 lets the scheduler send the
            // header alone.
            r.length = 0;
            r.done = true;
            return true;
        case FunctionOutcome::Busy:
            r.busy = true;
            return false;
        case FunctionOutcome::Interrupted:
            r.interrupted = true;
            return false;
        case FunctionOutcome::Aborted:
            r.aborted = true;
            return false;
        case FunctionOutcome::Failed:
        default:
            errorEnding(r, out.errorCode);
            return false;
    }
}

namespace {

using CmdHeader = SRCITypes::ACR::ACREntries::Cmd;

// What the data reads and writes differ in: the record after the command
// header (with the request's text for the debug log when asked), the
// record's fields besides its time and pose (copyRest, either way), the
// manager's calls, the reply's fields and the flags that tell a later read
// the number changed.
template <class Record>
struct DataRequest {
    // The number defaults to 0 and text stays empty unless a description was asked for, which
    // spares the formatting outside the check pass. The read functions fill the members by
    // position, so their order must stay.
    std::uint8_t number = 0;
    Record data;
    std::string text;
};

// One of three kinds that readData and writeData take as their parameter. They are never
// instantiated; a new kind has to offer the same names. The pointers to ISrciManager members still
// reach the implementation's overrides, as calls through a pointer to a virtual function do.
struct ToolKind {
    using Record = api::ToolData;
    using Wire = ToolData;
    using Reply = RSP::ReadToolData;
    static constexpr const char* kRead = "ReadToolData";
    static constexpr const char* kWrite = "WriteToolData";
    static constexpr const char* kGetter = "getToolData";
    static constexpr const char* kSetter = "setToolData";
    static constexpr const char* kName = "tool";
    static constexpr std::uint16_t kOutOfRange = DataCode::kToolOutOfRange;
    static constexpr auto kAvailable = &api::ISrciManager::isToolAvailable;
    static constexpr auto kGet = &api::ISrciManager::getToolData;
    static constexpr auto kSet = &api::ISrciManager::setToolData;
    static constexpr auto kChanged = &ServerStates::toolChanged;
    static Record blank() { return blankTool(); }
    template <class To, class From>
    static void copyRest(const From& from, To& to) {
        to.id = from.id;
        to.loadNo = from.loadNo;
        to.externalTcp = from.externalTcp;
    }
    static void answer(Reply& rsp, const Record& d, std::uint8_t n) {
        // Also names this kind explicitly, so that convertRecord uses this struct's copyRest on
        // the way out just as on the way in.
        rsp.toolData = convertRecord<ToolKind, Wire>(d);
        rsp.toolNo = n;
    }
    // The tool carries a reserved byte before its number, and its text
    // separates the fields with commas.
    static DataRequest<Record> read(PayloadReader& reader, const CmdHeader& header, bool describe) {
        // The reader moves on with each call, so these three reads must keep the telegram's order.
        // Without taking the reserved byte, it would be read as the tool number.
        const ToolData wire = payload::readToolData(reader);
        const std::uint8_t reserved37 = reader.u8();
        const std::uint8_t toolNo = reader.u8();
        DataRequest<Record> q{toolNo, convertRecord<ToolKind, Record>(wire), {}};
        if (describe)
            q.text = fmt::format("{{\n  header: {},\n  toolData: {},\n  reserved_37: {},\n  toolNo: {}\n}}",
                                 {cmdHeaderToString(header), wire.toString(), reserved37, toolNo});
        return q;
    }
};

// The frame and load writes: the record, then its number.
template <class Kind>
DataRequest<typename Kind::Record> readRecordAndNumber(PayloadReader& reader, const CmdHeader& header,
                                                       bool describe) {
    // The record has to be read first, as the number follows it in the telegram. Taking the
    // conversion from Kind lets frame and load share this function although their records differ
    // in length.
    const typename Kind::Wire wire = Kind::kReadWire(reader);
    const std::uint8_t n = reader.u8();
    DataRequest<typename Kind::Record> q{n, convertRecord<Kind, typename Kind::Record>(wire), {}};
    if (describe) {
        const std::string name = Kind::kName;
        q.text = fmt::format("{{\n  header: {}\n  " + name + "Data: {}\n  " + name + "No: {}\n}}",
                             {cmdHeaderToString(header), wire.toString(), n});
    }
    return q;
}

struct FrameKind {
    using Record = api::FrameData;
    using Wire = FrameData;
    using Reply = RSP::ReadFrameData;
    static constexpr const char* kRead = "ReadFrameData";
    static constexpr const char* kWrite = "WriteFrameData";
    static constexpr const char* kGetter = "getFrameData";
    static constexpr const char* kSetter = "setFrameData";
    static constexpr const char* kName = "frame";
    static constexpr std::uint16_t kOutOfRange = DataCode::kFrameOutOfRange;
    static constexpr auto kAvailable = &api::ISrciManager::isFrameAvailable;
    static constexpr auto kGet = &api::ISrciManager::getFrameData;
    static constexpr auto kSet = &api::ISrciManager::setFrameData;
    static constexpr auto kChanged = &ServerStates::frameChanged;
    static constexpr auto kReadWire = &payload::readFrameData;
    static Record blank() { return Record{}; }
    template <class To, class From>
    static void copyRest(const From& from, To& to) {
        // The reference frame's number is all a frame has besides its time and pose.
        to.referenceFrame = from.referenceFrame;
    }
    static void answer(Reply& rsp, const Record& d, std::uint8_t n) {
        rsp.frameData = convertRecord<FrameKind, Wire>(d);
        rsp.frameNo = n;
    }
    static DataRequest<Record> read(PayloadReader& reader, const CmdHeader& header, bool describe) {
        return readRecordAndNumber<FrameKind>(reader, header, describe);
    }
};

struct LoadKind {
    using Record = api::LoadData;
    using Wire = LoadData;
    using Reply = RSP::ReadLoadData;
    static constexpr const char* kRead = "ReadLoadData";
    static constexpr const char* kWrite = "WriteLoadData";
    static constexpr const char* kGetter = "getLoadData";
    static constexpr const char* kSetter = "setLoadData";
    static constexpr const char* kName = "load";
    static constexpr std::uint16_t kOutOfRange = DataCode::kLoadOutOfRange;
    static constexpr auto kAvailable = &api::ISrciManager::isLoadAvailable;
    static constexpr auto kGet = &api::ISrciManager::getLoadData;
    static constexpr auto kSet = &api::ISrciManager::setLoadData;
    static constexpr auto kChanged = &ServerStates::loadChanged;
    static constexpr auto kReadWire = &payload::readLoadData;
    static Record blank() { return Record{}; }
    template <class To, class From>
    static void copyRest(const From& from, To& to) {
        using Value = decltype(to.mass);
        // Cast to the target's type because the wire holds these as floats and the robot side as
        // doubles.
        to.mass = static_cast<Value>(from.mass);
        to.ix = static_cast<Value>(from.ix);
        to.iy = static_cast<Value>(from.iy);
        to.iz = static_cast<Value>(from.iz);
    }
    static void answer(Reply& rsp, const Record& d, std::uint8_t n) {
        rsp.loadData = convertRecord<LoadKind, Wire>(d);
        rsp.loadNo = n;
    }
    static DataRequest<Record> read(PayloadReader& reader, const CmdHeader& header, bool describe) {
        return readRecordAndNumber<LoadKind>(reader, header, describe);
    }
};

}  // namespace

// The common read. A request is answered before the number is looked at, while the number is
// checked before the check pass ends, so the PLC hears of a bad number without the getter being
// called. Callers pass n already resolved from 255.
template <class Kind>
void DataCommands::readData(const CmdHeader& header, std::uint8_t n, const SrciCommandParameters& p,
                            SrciCommandResponse& r) {
    if (p.validateOnly)
        log_.logDebug(kLayer, "{} command data:\n{}", Kind::kRead,
                      readCommandText(header, Kind::kName, n));
    if (requested(p)) return normalEnding(p, r);
    auto& changed = states_.*Kind::kChanged;
    // The short circuit keeps a number outside 0 to 19 from the manager. readableNumber then tests
    // the range again by itself, so it never indexes the flags with such a number.
    if (!readableNumber(n, inRange(n) && (manager_.*Kind::kAvailable)(n), changed, Kind::kOutOfRange, r)) return;
    if (p.validateOnly) return normalEnding(p, r);

    typename Kind::Record data = Kind::blank();
    const api::SrciFunctionResult result = (manager_.*Kind::kGet)(n, data);
    if (!usable(log_, Kind::kRead, Kind::kGetter, result, r)) return;
    normalEnding(p, r);
    if (!result.isDone()) return;
    typename Kind::Reply rsp;
    Kind::answer(rsp, data, n);
    // Reported as it stands and not cleared by the read: a second read answers the same until a
    // write completes or the number is found unavailable.
    rsp.dataChanged = changed[n];
    log_.logDebug(kLayer, "{} response data:\n{}", Kind::kRead, rsp.toString());
    r.length = serializeResponse(rsp, r.payload.data());
}

void DataCommands::readToolData(const SrciCommandParameters& p, SrciCommandResponse& r) {
    PayloadReader reader(p.payload.data(), p.payload.size());
    const CmdHeader header = payload::readCmdHeader(reader);
    readData<ToolKind>(header, orActive(reader.u8(), scheduler_.activeToolNo), p, r);
}

void DataCommands::readFrameData(const SrciCommandParameters& p, SrciCommandResponse& r) {
    PayloadReader reader(p.payload.data(), p.payload.size());
    const CmdHeader header = payload::readCmdHeader(reader);
    readData<FrameKind>(header, orActive(reader.u8(), scheduler_.activeFrameNo), p, r);
}

void DataCommands::readLoadData(const SrciCommandParameters& p, SrciCommandResponse& r) {
    PayloadReader reader(p.payload.data(), p.payload.size());
    const CmdHeader header = payload::readCmdHeader(reader);
    std::uint8_t loadNo = reader.u8();
    // Unlike tool and frame, there is no active load number to fall back on, so 255 is resolved
    // through the active tool's record. With tool 4 active and its loadNo 6, the command reads
    // load 6.
    if (loadNo == CommandScheduler::kNoNumber) {
        // The active tool names its load; an active number outside the
        // tables cannot, and is refused rather than passed on.
        if (!inRange(scheduler_.activeToolNo)) return errorEnding(r, DataCode::kLoadOutOfRange);
        api::ToolData tool = blankTool();
        const api::SrciFunctionResult result = manager_.getToolData(scheduler_.activeToolNo, tool);
        // Logged here because usable stays silent on an Error, and the log should show that the
        // tool lookup failed, not the load read the PLC asked for.
        if (result.state == api::SrciFunctionState::Error) {
            log_.logError(kLayer, "ReadLoadData: getToolData failed : {}", result.errorCode);
        }
        if (!usable(log_, "ReadLoadData", "getToolData", result, r)) return;
        loadNo = tool.loadNo;
    }
    readData<LoadKind>(header, loadNo, p, r);
}

// The common write: decode, validate, set, then clear the change flag. The record's type selects
// which validate overload runs, so the kind needs no entry for it.
template <class Kind>
void DataCommands::writeData(const SrciCommandParameters& p, SrciCommandResponse& r) {
    const api::SrciFunctionParameters params = functionParameters(p);
    PayloadReader reader(p.payload.data(), p.payload.size());
    const CmdHeader header = payload::readCmdHeader(reader);
    const auto q = Kind::read(reader, header, p.validateOnly);
    if (p.validateOnly) log_.logDebug(kLayer, "{} command data:\n{}", Kind::kWrite, q.text);
    // A pending request skips validation altogether. The number that goes to the setter is then
    // whatever the telegram held.
    const std::uint16_t code = requested(p) ? 0 : validate(header.execMode, q.number, q.data, r);
    if (!passesChecks(code, p, r)) return;
    if (!applyWrite(Kind::kSetter, p, (manager_.*Kind::kSet)(params, q.number, q.data), r)) return;
    // The guard is needed for a request whose number was never validated: a 200 that the setter
    // still answered with Done would otherwise index past the flags.
    if (inRange(q.number)) (states_.*Kind::kChanged)[q.number] = false;
    log_.logInfo(kLayer, "Updated {} data ({}No: {})", Kind::kName, Kind::kName, q.number);
}

void DataCommands::writeToolData(const SrciCommandParameters& p, SrciCommandResponse& r) { writeData<ToolKind>(p, r); }

void DataCommands::writeFrameData(const SrciCommandParameters& p, SrciCommandResponse& r) {
    writeData<FrameKind>(p, r);
}

void DataCommands::writeLoadData(const SrciCommandParameters& p, SrciCommandResponse& r) { writeData<LoadKind>(p, r); }

}  // namespace srci
