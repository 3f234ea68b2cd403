/*
 * Checks move commands from the PLC, hands them to the robot side and reports how they proceed.
 * Each handler decodes its payload into a common request and gives it to moveHelper, which on each
 * call either only checks, hands over or follows the move. Calls are tied together by the command
 * id: it selects the register entry that holds the recorded target, and the robot side is asked
 * for the move's state by the same id. ReturnToPrimary first derives its target from the context
 * saved by the scheduler and then takes the same path as a linear or direct move.
 */
#include "control/channels/srci/server/MoveCommands.h"

#include <cmath>
#include <stdexcept>

#include "control/channels/srci/Conversions.h"
#include "control/channels/srci/SrciFormat.h"
#include "control/channels/srci/server/MotionErrors.h"
#include "control/channels/srci/server/ResponsePayloads.h"

namespace srci {

using SRCITypes::ACR::ACREntries;
using api::Layer;
using api::MessageType;
using api::MotionMode;
using api::MoveCommandState;
using api::Severity;

namespace {

constexpr Layer kLayer = Layer::Application;
constexpr std::uint16_t kDefaultRate = 0xFFFF;  // a dynamics value: take the default dynamics
constexpr std::uint16_t kMoveAxesResponseLength = 10;

// 0 and 0xFFFF are markers, not rates: motionParameters turns them into the configured minimum and
// the default dynamics. The range checks must skip them, since 0 would fail a nonzero minimum and
// 0xFFFF would read as 655.35 percent.
bool isRateGiven(std::uint16_t v) { return v != 0 && v != kDefaultRate; }
// The PLC value counts hundredths of a percent, the limits are in percent. With limits of 1 and
// 100, the values 100 to 10000 pass, while 99 and 10001 are outside.
bool outside(std::uint16_t v, double minPercent, double maxPercent) {
    return v < minPercent * 100.0 || v > maxPercent * 100.0;
}

// Configuration nibble to the robot side's configuration value; nibble 0
// keeps the value the position's bits gave.
std::int32_t shoulderOrElbowOf(std::uint8_t nibble, std::int32_t keep) {
    // Indexed by the nibble: 1 gives 4, 2 gives 5, 3 gives 3 and 4 gives 2. Slot 0 is a filler,
    // because nibble 0 returns keep before the table is read. A change here needs the same change
    // in nibbleOfShoulderOrElbow, or a return move would ask for a different configuration than
    // its target has.
    static constexpr std::int32_t kValues[] = {0, 4, 5, 3, 2};
    return nibble == 0 || nibble > 4 ? keep : kValues[nibble];
}
// Differs from the shoulder and elbow table in the last two slots: 3 gives 2 and 4 gives 3. The
// two tables can't be merged.
std::int32_t wristOf(std::uint8_t nibble, std::int32_t keep) {
    static constexpr std::int32_t kValues[] = {0, 4, 5, 2, 3};
    return nibble == 0 || nibble > 4 ? keep : kValues[nibble];
}
// And back, for the return target.
std::uint8_t nibbleOfShoulderOrElbow(std::int32_t value) {
    // A value without a nibble becomes 0, which recordTarget later takes as "keep what the
    // position's bits gave".
    switch (value) {
        case 2: return 4;
        case 3: return 3;
        case 4: return 1;
        case 5: return 2;
        default: return 0;
    }
}
// The inverse of wristOf: value 2 becomes nibble 3, and wristOf turns 3 back into 2.
std::uint8_t nibbleOfWrist(std::int32_t value) {
    switch (value) {
        case 2: return 3;
        case 3: return 4;
        case 4: return 1;
        case 5: return 2;
        default: return 0;
    }
}

const char* warningText(std::uint16_t code) {
    switch (code) {
        case 0x7000: return "0x7000: Minimum possible dynamics values used";
        case 0x7001: return "0x7001: Minimum endpoint distance for blending violated (ignoring blending)";
        case 0x7002: return "0x7002: Blending could not be initialized in time (ignoring blending)";
        case 0x7003: return "0x7003: Maximum blending ratio (radius / point distance) exceeded (ignoring blending)";
        default: return "Unknown";
    }
}

// A failed robot-side call: its code, or the internal error without one.
std::uint16_t failureCode(const api::SrciFunctionResult& r) {
    return r.errorCode != 0 ? r.errorCode : MoveCode::kInternal;
}

// Covers the geometry only. The tool's id is compared separately in checkPrimaryContext, where a
// difference has its own code.
bool sameTool(const api::ToolData& a, const api::ToolData& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.rx == b.rx && a.ry == b.ry && a.rz == b.rz;
}
// Compares the frame's own values, not the number of the frame it refers to; checkPrimaryContext
// therefore runs it a second time on the reference frame's data.
bool sameFrame(const api::FrameData& a, const api::FrameData& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.rx == b.rx && a.ry == b.ry && a.rz == b.rz;
}
// Mass and inertia count as well as the pose. As the comparison is exact, a field that is NaN on
// both sides still counts as changed.
bool sameLoad(const api::LoadData& a, const api::LoadData& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.rx == b.rx && a.ry == b.ry && a.rz == b.rz &&
           a.mass == b.mass && a.ix == b.ix && a.iy == b.iy && a.iz == b.iz;
}

}  // namespace

MoveCommands::MoveCommands(AlarmLog& log, api::ISrciManager& manager, const api::SrciConfiguration& configuration,
                           const ConnectionSettings& settings, SRCITypes::ACR::Register& acr,
                           SchedulerState& scheduler)
    : log_(log),
      manager_(manager),
      configuration_(configuration),
      settings_(settings),
      acr_(acr),
      scheduler_(scheduler) {}

// ---- the handlers ----

void MoveCommands::answer(const MoveResult& result, SrciCommandResponse& response) {
    response.done = result.done;
    response.busy = result.busy;
    response.aborted = result.aborted;
    response.interrupted = result.interrupted;
    // An error from the hand-over or the running move takes precedence over one from the parameter
    // checks. The error flag follows from the code, so a result can't show one without the other.
    response.errorCode = result.execCode != 0 ? result.execCode : result.checkCode;
    response.error = response.errorCode != 0;
}

void MoveCommands::moveAxesAbsolute(const SrciCommandParameters& params, SrciCommandResponse& response) {
    const CMD::MoveAxesAbsolute cmd = deserializeCommand<CMD::MoveAxesAbsolute>(params.payload.data());
    // Logged only on the hand-over call; the handler runs again on each later call and would
    // otherwise repeat the text every time.
    if (params.addToPlanner) log_.logDebug(kLayer, "MoveAxesAbsolute command parameters:\n{}", cmd.toString());
    MoveHelperParams request;
    request.cmdType = CmdType::kMoveAxesAbsolute;
    request.motionMode = static_cast<std::uint8_t>(MotionMode::MOTION_MODE_PTP_ABSOLUTE);
    request.time = cmd.time;
    request.blendingMode = cmd.blendingMode;
    request.blendingParameter = cmd.blendingParameter;
    // The axis move has no orientation or turn mode in its payload. 1 and 2 are the values that
    // checkOriMode and checkTurnMode accept without a support flag, so these checks can't refuse
    // the move.
    request.oriMode = 1;
    request.turnMode = 2;
    request.jointTarget = cmd.joint;
    request.jointTargetExt = cmd.jointExtended;
    request.coordSystem.toolNo = cmd.toolNo;
    // Frame 0 still goes through the availability check in checkRequest, so the robot side must
    // report it as available even for a pure joint move.
    request.coordSystem.frameNo = 0;
    request.dynamicsParameters = cmd.dynamicsParameters;
    const MoveResult result = moveHelper(request, params);

    // Written for a refused move too, so the response has its full length on every path through
    // the handler.
    PayloadWriter w(response.payload.data(), kMoveAxesResponseLength);
    w.zeros(payload::kRspHeaderBytes).zeros(4).u16(result.progress);
    response.length = static_cast<std::uint16_t>(w.position());
    answer(result, response);
}

void MoveCommands::moveDirectAbsolute(const SrciCommandParameters& params, SrciCommandResponse& response) {
    moveCartesian(params, response, false);
}

void MoveCommands::moveLinearAbsolute(const SrciCommandParameters& params, SrciCommandResponse& response) {
    moveCartesian(params, response, true);
}

void MoveCommands::moveCartesian(const SrciCommandParameters& params, SrciCommandResponse& response, bool linear) {
    const CMD::MoveCartesianAbsolute cmd = deserializeCommand<CMD::MoveCartesianAbsolute>(params.payload.data());
    if (params.addToPlanner) {
        log_.logDebug(kLayer,
                      linear ? "MoveLinearAbsolute command parameters:\n{}" : "MoveDirectAbsolute command parameters:\n{}",
                      cmd.toString(linear));
    }
    MoveHelperParams request;
    request.cmdType = linear ? CmdType::kMoveLinearAbsolute : CmdType::kMoveDirectAbsolute;
    request.motionMode = static_cast<std::uint8_t>(linear ? MotionMode::MOTION_MODE_LINEAR_ABSOLUTE
                                                          : MotionMode::MOTION_MODE_DIRECT_ABSOLUTE);
    request.time = cmd.time;
    request.blendingMode = cmd.blendingMode;
    request.blendingParameter = cmd.blendingParameter;
    // The PLC's orientation mode counts only for the linear move. A direct move gets 1, which
    // passes without a support flag.
    request.oriMode = linear ? cmd.oriMode : 1;
    request.turnMode = cmd.turnMode;
    request.configMode = cmd.configMode;
    request.cartesianTarget = cmd.position;
    // The direct move keeps external axes 2 to 6 where they are.
    if (linear) request.cartesianTargetExt = cmd.positionExtended;
    request.coordSystem = cmd.coordSystem;
    request.dynamicsParameters = cmd.dynamicsParameters;
    const MoveResult result = moveHelper(request, params);

    RSP::MoveProgress rsp;
    rsp.progress = result.progress;
    rsp.remaining = result.remaining;
    response.length = serializeResponse(rsp, response.payload.data());
    answer(result, response);
}

// ---- moveHelper ----

MoveResult MoveCommands::moveHelper(MoveHelperParams request, const SrciCommandParameters& params) {
    // The support flags for the motion mode come first, because every later check reads them. A
    // mode without a list is a configuration error and ends here with the internal code, before
    // any register entry is touched. This also guarantees that handOver finds the list when it
    // looks the mode up again with at().
    MoveResult result;
    const auto mode = static_cast<MotionMode>(request.motionMode);
    const auto list = configuration_.motionModeParameters.find(mode);
    if (list == configuration_.motionModeParameters.end()) {
        log_.logFatal(kLayer, "moveHelper: parameter list of MotionMode {} is not set in SrciConfiguration. Please check",
                      api::toString(mode));
        result.checkCode = MoveCode::kInternal;
        return result;
    }
    bool stop = false;
    // The checks run on every call, also while the move is running, so a command whose parameters
    // become invalid reports the code and is not followed in that call.
    result.checkCode = checkRequest(request, list->second, stop);
    if (stop || result.checkCode != 0) return result;

    ACREntries& entry = acr_[params.cmdId];
    // The check call already records the target if its parameters pass. The register entry keeps
    // it between calls, and targetPlanned stops a later call from replacing it with changed
    // payload data.
    if (entry.targetPlanned == 0) recordTarget(request, entry);
    // Validation is tested before the hand-over, so a call with both flags set starts no motion.
    if (params.validateOnly) return result;
    if (params.addToPlanner) {
        handOver(request, params, entry, result);
        return result;
    }
    followMove(request, params, entry, result);
    return result;
}

// Each failing check overwrites the code; stop ends the checks at once.
std::uint16_t MoveCommands::checkRequest(const MoveHelperParams& request, const ParameterList& list, bool& stop) {
    std::uint16_t code = 0;
    // Ignores 0, so a check that passes can't erase the code of an earlier one that failed. With a
    // bad blending mode and a bad turn mode, the turn mode's code is reported.
    auto failWith = [&code](std::uint16_t c) {
        if (c != 0) code = c;
    };
    failWith(checkBlending(request, list));
    failWith(checkOriMode(request.oriMode, list));
    failWith(checkConfigNibbles(request.configMode, list));
    failWith(checkTurnMode(request.turnMode, list));
    const SRCITypes::CoordinateSystem& cs = request.coordSystem;
    // The upper limit is tested first, so the robot side is asked only about numbers within the
    // permitted range. A bad frame overwrites a bad tool.
    if (cs.toolNo > kHighestNumber || !manager_.isToolAvailable(cs.toolNo)) code = MoveCode::kTool;
    if (cs.frameNo > kHighestNumber || !manager_.isFrameAvailable(cs.frameNo)) code = MoveCode::kFrame;
    const std::uint16_t dynamics =
        validateDynamicsParameters(request.dynamicsParameters, static_cast<MotionMode>(request.motionMode),
                                   request.cmdType == CmdType::kReturnToPrimary);
    // Where the mode supports a move time, a dynamics fault ends the checks here. Where it
    // doesn't, the time check below still runs, and a nonzero time then replaces the dynamics code
    // with kTimeUnsupported.
    if (dynamics != 0) {
        code = dynamics;
        if (list.timeSupported) {
            stop = true;
            return code;
        }
    }
    if (request.time != 0 && !list.timeSupported) {
        stop = true;
        return MoveCode::kTimeUnsupported;
    }
    return code;
}

// A missing flag fails before the parameters are looked at.
std::uint16_t MoveCommands::checkBlending(const MoveHelperParams& request, const ParameterList& list) const {
    const std::uint8_t mode = request.blendingMode;
    if (mode == 0) return 0;
    // The position of a mode in kBlendingModes is also its index in blendingModeSupported, so the
    // two arrays must keep the same order and length. An index still equal to the size means the
    // mode isn't in the list.
    const auto& modes = ParameterList::kBlendingModes;
    std::size_t index = modes.size();
    for (std::size_t i = 0; i < modes.size(); ++i) {
        if (modes[i] == mode) index = i;
    }
    if (index == modes.size()) return MoveCode::kBlendingModeUndefined;
    if (!list.blendingModeSupported[index]) return MoveCode::kBlendingModeUnsupported;
    const float p0 = request.blendingParameter[0];
    const float p1 = request.blendingParameter[1];
    // The ranges are written as conditions that must hold, so a NaN parameter fails them and is
    // refused. Modes 2 and 11 take one value from 0 to 100, and mode 10 is the one that uses both
    // parameters.
    bool inRange = false;
    switch (mode) {
        case 2:
        case 11:
            inRange = p0 >= 0.0f && p0 <= 100.0f;
            break;
        case 10:
            inRange = p0 >= 0.0f && p1 >= 0.0f;
            break;
        default:  // 3, 4, 12
            inRange = p0 >= 0.0f;
            break;
    }
    return inRange ? 0 : MoveCode::kBlendingParameter;
}

std::uint16_t MoveCommands::checkOriMode(std::uint8_t mode, const ParameterList& list) {
    // Mode 1 needs no support flag. The flags start at mode 2, hence the offset: modes 2, 3 and 4
    // read slots 0, 1 and 2.
    if (mode == 1) return 0;
    if (mode == 0 || mode > 4) return MoveCode::kOriModeUndefined;
    return list.oriModeSupported[mode - 2] ? 0 : MoveCode::kOriModeUnsupported;
}

std::uint16_t MoveCommands::checkConfigNibbles(const std::array<std::uint8_t, 2>& configMode,
                                               const ParameterList& list) {
    // Shoulder and elbow share the first byte, the wrist is the low half of the second, and its
    // high half is ignored. The bytes 0x21 and 0x01 give shoulder 1, elbow 2 and wrist 1.
    const std::uint8_t s = configMode[0] & 0x0F;
    const std::uint8_t e = configMode[0] >> 4;
    const std::uint8_t w = configMode[1] & 0x0F;
    // Mixed means that the three nibbles are not all equal. Nibble 0 counts as a value of its own
    // here, so 0, 1, 1 is refused as well when mixing isn't supported.
    if ((s != e || e != w) && !list.mixedConfigSupported) return MoveCode::kMixedConfigUnsupported;
    std::uint16_t code = 0;
    // Tests the range before the array is read, since a nibble can be up to 15 and the array has
    // five slots. The three calls share one code, so a wrist fault replaces a shoulder or elbow
    // fault.
    auto check = [&code](std::uint8_t nibble, const std::array<bool, 5>& supported, std::uint16_t undefined) {
        if (nibble > 4) {
            code = undefined;
        } else if (!supported[nibble]) {
            code = MoveCode::kConfigUnsupported;
        }
    };
    check(s, list.shoulderConfigSupported, MoveCode::kShoulderUndefined);
    check(e, list.elbowConfigSupported, MoveCode::kElbowUndefined);
    check(w, list.wristConfigSupported, MoveCode::kWristUndefined);
    return code;
}

std::uint16_t MoveCommands::checkTurnMode(std::uint8_t mode, const ParameterList& list) {
    // Mode 2 needs no flag; 0 and 1 index the two flags directly.
    if (mode == 2) return 0;
    if (mode > 2) return MoveCode::kTurnModeUndefined;
    return list.turnModeSupported[mode] ? 0 : MoveCode::kTurnModeUnsupported;
}

std::uint16_t MoveCommands::validateDynamicsParameters(SRCITypes::DynamicsParameters dyn, api::MotionMode mode,
                                                       bool forReturnToPrimary) {
    // Only the support flags depend on the caller. They come from the ReturnToPrimary settings,
    // from the general settings when there is no motion mode, or from the mode's own list. The
    // rate limits below are the same for all three. Unlike checkRequest, this returns the first
    // fault found, in the order velocity, acceleration, deceleration, jerk.
    bool decelerationSupported = false;
    bool jerkSupported = false;
    if (forReturnToPrimary) {
        decelerationSupported = configuration_.returnToPrimaryDecelerationSupported;
        jerkSupported = configuration_.returnToPrimaryJerkSupported;
    } else if (static_cast<std::uint8_t>(mode) == kNoMotionMode) {
        decelerationSupported = configuration_.decelerationSupported;
        jerkSupported = configuration_.jerkSupported;
    } else {
        const auto list = configuration_.motionModeParameters.find(mode);
        if (list == configuration_.motionModeParameters.end()) {
            log_.logFatal(kLayer,
                          "validateDynamicsParameters: parameter list of MotionMode {} is not set in SrciConfiguration. "
                          "Please check",
                          api::toString(mode));
            return MoveCode::kInternal;
        }
        decelerationSupported = list->second.decelerationSupported;
        jerkSupported = list->second.jerkSupported;
    }
    const api::SrciConfiguration& c = configuration_;
    if (isRateGiven(dyn.vel) && outside(dyn.vel, c.velocityRateMin, c.velocityRateMax)) return MoveCode::kVelocity;
    if (isRateGiven(dyn.accel) && outside(dyn.accel, c.accelerationRateMin, c.accelerationRateMax))
        return MoveCode::kAcceleration;
    // Without support, 0xFFFF is the one value accepted. Even 0 is refused, because it would ask
    // for the configured minimum. Jerk follows the same rule.
    if (!decelerationSupported && dyn.decel != kDefaultRate) return MoveCode::kDecelerationUnsupported;
    if (isRateGiven(dyn.decel) && outside(dyn.decel, c.decelerationRateMin, c.decelerationRateMax))
        return MoveCode::kDeceleration;
    if (!jerkSupported && dyn.jerk != kDefaultRate) return MoveCode::kJerkUnsupported;
    if (isRateGiven(dyn.jerk) && outside(dyn.jerk, c.jerkRateMin, c.jerkRateMax)) return MoveCode::kJerk;
    return 0;
}

// Once per command, on the first call that passes the checks: every later
// call hands over and compares against exactly this target.
void MoveCommands::recordTarget(const MoveHelperParams& request, ACREntries& entry) const {
    entry.plannedFrameNo = request.coordSystem.frameNo;
    entry.plannedToolNo = request.coordSystem.toolNo;
    const auto mode = static_cast<MotionMode>(request.motionMode);
    TargetPositionUnion& t = entry.target;
    // A joint target needs no frame or configuration, so it is converted as it stands. isJoint
    // tells later readers such as returnTarget which of the two positions was filled.
    if (mode == MotionMode::MOTION_MODE_PTP_ABSOLUTE) {
        t.joint = to_firmware_joint_position(request.jointTarget, request.jointTargetExt);
        t.isJoint = true;
    } else if (mode == MotionMode::MOTION_MODE_LINEAR_ABSOLUTE || mode == MotionMode::MOTION_MODE_DIRECT_ABSOLUTE) {
        t.cartesian = to_firmware_cartesian_position(request.cartesianTarget, request.cartesianTargetExt);
        // The nibbles are applied after the conversion, because it sets the configuration from the
        // position's bits and would overwrite them. Nibble 0 leaves that value, and any other from
        // 1 to 4 replaces it.
        const std::uint8_t s = request.configMode[0] & 0x0F;
        const std::uint8_t e = request.configMode[0] >> 4;
        const std::uint8_t w = request.configMode[1] & 0x0F;
        t.cartesian.shoulder = shoulderOrElbowOf(s, t.cartesian.shoulder);
        t.cartesian.elbow = shoulderOrElbowOf(e, t.cartesian.elbow);
        t.cartesian.wrist = wristOf(w, t.cartesian.wrist);
        t.isJoint = false;
    } else {
        throw std::runtime_error(fmt::format("Motion mode not supported or unknown: {}", {api::toString(mode)}));
    }
    // Set last, so that a conversion that throws leaves the entry without a recorded target.
    entry.targetPlanned = 1;
}

// Percentages: 0xFFFF the default dynamics, 0 the configured minimum,
// anything else hundredths of a percent. Absolute values scale the
// reference dynamics.
api::MotionParameters MoveCommands::motionParameters(const MoveHelperParams& request, const ParameterList& list,
                                                     std::uint16_t cmdId) const {
    api::MotionParameters p;
    // The robot side gets the command id with the move; followMove later asks for the state by the
    // same id.
    p.cmdId = cmdId;
    p.blendingMode = request.blendingMode;
    p.waitAtBlendingZone = settings_.waitAtBlendingZone ? 1 : 0;
    p.blendingParameter = request.blendingParameter;

    api::DynamicsData defaults;
    api::DynamicsData reference;
    const api::SrciFunctionResult d = manager_.getDefaultDynamicsData(defaults);
    if (!d.isDone()) {
        log_.logFatal(kLayer, "Move Helper: getDefaultDynamicsData failed: {}", d.errorCode);
        return p;
    }
    const api::SrciFunctionResult r = manager_.getReferenceDynamicsData(reference);
    if (!r.isDone()) {
        log_.logFatal(kLayer, "Move Helper: getReferenceDynamicsData failed: {}", r.errorCode);
        return p;
    }
    auto percent = [](std::uint16_t v, double fallback, double minimum) {
        // The markers are resolved before the division. With a default of 50 and a minimum of 1,
        // 0xFFFF gives 50, 0 gives 1 and 2500 gives 25 percent.
        if (v == kDefaultRate) return fallback;
        if (v == 0) return minimum;
        return v / 100.0;
    };
    const SRCITypes::DynamicsParameters& dyn = request.dynamicsParameters;
    const api::SrciConfiguration& c = configuration_;
    p.velocityPercent = percent(dyn.vel, defaults.vel, c.velocityRateMin);
    p.accelerationPercent = percent(dyn.accel, defaults.accel, c.accelerationRateMin);
    // At 25 percent and a reference velocity of 2000, the absolute velocity is 500. The second
    // velocity scales by the same percentage but from the configuration's own reference value.
    p.velocity = reference.vel * p.velocityPercent / 100.0;
    p.secondVelocity = c.secondReferenceVelocity * p.velocityPercent / 100.0;
    p.acceleration = reference.accel * p.accelerationPercent / 100.0;
    // Where the mode doesn't support deceleration, both fields keep the defaults of
    // MotionParameters; the same holds for jerk below.
    if (list.decelerationSupported) {
        p.decelerationPercent = percent(dyn.decel, defaults.decel, c.decelerationRateMin);
        p.deceleration = reference.decel * p.decelerationPercent / 100.0;
    }
    if (list.jerkSupported) {
        p.jerkPercent = percent(dyn.jerk, defaults.jerk, c.jerkRateMin);
        p.jerk = reference.jerk * p.jerkPercent / 100.0;
    }
    return p;
}

void MoveCommands::handOver(const MoveHelperParams& request, const SrciCommandParameters& params,
                            const ACREntries& entry, MoveResult& result) {
    // Has to come before the new move is initiated, so that the clearing applies to what was
    // planned earlier and not to the move added below. An abort takes precedence over an
    // interrupt.
    if (params.abortRequested) {
        manager_.initiateClearPathPlanner();
    } else if (params.interruptActive) {
        manager_.initiateInterrupt();
    }
    const auto mode = static_cast<MotionMode>(request.motionMode);
    log_.log(Severity::Debug, kLayer, MessageType::Internal, 0, 0, 0,
             fmt::format("Add new motion command to planner (cmdID: {}, motionMode: {})",
                         {params.cmdId, api::toString(mode)}));
    // The list is looked up again rather than passed in; at() can't throw here, because moveHelper
    // has already found the same mode.
    const api::MotionParameters motion =
        motionParameters(request, configuration_.motionModeParameters.at(mode), params.cmdId);
    const std::uint8_t frameNo = request.coordSystem.frameNo;
    const std::uint8_t toolNo = request.coordSystem.toolNo;
    api::SrciFunctionResult r;
    const char* operation = "initiateMoveJoints";
    switch (mode) {
        case MotionMode::MOTION_MODE_PTP_ABSOLUTE:
            // The axis move passes a joint target and no frame number. The direct move below uses
            // the overload for a Cartesian target, which needs the frame as well.
            r = manager_.initiateMoveJoints(entry.target.joint, toolNo, motion);
            break;
        case MotionMode::MOTION_MODE_DIRECT_ABSOLUTE:
            r = manager_.initiateMoveJoints(entry.target.cartesian, frameNo, toolNo, motion);
            break;
        case MotionMode::MOTION_MODE_LINEAR_ABSOLUTE:
            operation = "initiateMoveLinear";
            r = manager_.initiateMoveLinear(entry.target.cartesian, frameNo, toolNo, motion);
            break;
        default:
            log_.log(Severity::Fatal, kLayer, MessageType::Internal, 0, 0, 0,
                     fmt::format("MoveHelper: Motion: Motion mode not supported or unknown: {}", {api::toString(mode)}));
            r = api::SrciFunctionResult::done();
            break;
    }
    // Only these two states count as failures. Any other is taken as an accepted order, and its
    // progress is seen from the next followMove call on.
    if (r.state == api::SrciFunctionState::NotImplemented) {
        log_.logFatal(kLayer, "MoveHelper: Firmware function is not implemented: {}", operation);
        result.execCode = MoveCode::kInternal;
    } else if (r.state == api::SrciFunctionState::Error) {
        result.execCode = failureCode(r);
    }
    // The hand-over sets none of the busy, done, aborted or interrupted flags; those come from the
    // state read in followMove.
    result.progress = 0;
    result.remaining = -1.0f;
}

void MoveCommands::followMove(const MoveHelperParams& request, const SrciCommandParameters& params,
                              ACREntries& entry, MoveResult& result) {
    // The abort goes first: the state read after it is the one it leaves,
    // never the Done a blended move reads in its blend window just before.
    if (params.abortRequested) manager_.initiateClearPathPlanner();
    const api::MoveCommandStateResult state = manager_.getMoveCmdState(params.cmdId);
    // With an abort pending, neither an interrupt nor a continue is sent, so a move being cleared
    // isn't resumed in the same call.
    if (!params.abortRequested) {
        if (params.interruptActive) {
            manager_.initiateInterrupt();
        } else if (state.state == MoveCommandState::Interrupted) {
            // An interrupted move resumes by itself once nothing holds it.
            manager_.initiateContinue();
        }
    }
    // Updated on every follow call, before the state is judged, so the scheduler holds this
    // command's tool and frame even if the robot side reports the move as invalid.
    scheduler_.activeToolNo = request.coordSystem.toolNo;
    scheduler_.activeFrameNo = request.coordSystem.frameNo;
    if (state.valid == 0) {
        result.execCode = MoveCode::kInternal;
        log_.log(Severity::Error, kLayer, MessageType::RA, state.errorCode, request.cmdType, params.cmdId,
                 "The move command is invalid.");
        return;
    }
    entry.auxValue = state.auxValue;
    // Sent in hundredths of a percent: 42.5 becomes 4250 and 100 becomes 10000, which fits 16
    // bits. A value outside 0 to 100 leaves the field as it was, and a negative remaining distance
    // is likewise not taken over.
    if (state.progress >= 0.0 && state.progress <= 100.0)
        result.progress = static_cast<std::uint16_t>(state.progress * 100.0);
    if (state.remaining >= 0.0) result.remaining = static_cast<float>(state.remaining);

    switch (state.state) {
        case MoveCommandState::Active:
            result.busy = true;
            break;
        case MoveCommandState::Interrupted:
            result.interrupted = true;
            break;
        case MoveCommandState::Done:
            result.done = true;
            break;
        case MoveCommandState::Aborted:
            result.aborted = true;
            break;
        case MoveCommandState::Error:
            if (params.interruptActive) {
                result.interrupted = true;
                break;
            }
            result.execCode = handleMotionError(
                log_, api::MotionError{static_cast<api::MotionErrorCode>(state.errorCode), state.errorText},
                request.cmdType, params.cmdId);
            // Leaves before reportWarning, so a call that ends in an error logs the error alone. A
            // warning in that same state isn't marked as reported.
            return;
        // The robot side hasn't started this move yet, so no flag is set and the response shows
        // neither busy nor done.
        case MoveCommandState::Empty:
        case MoveCommandState::Buffered:
            break;
        default:
            if (static_cast<std::int32_t>(state.state) == 1) break;
            log_.logFatal(kLayer, "MoveHelper: Move Cmd State not supported or unknown: {}", "Unknown");
            break;
    }
    reportWarning(state, request, params.cmdId, entry);
}

void MoveCommands::reportWarning(const api::MoveCommandStateResult& state, const MoveHelperParams& request,
                                 std::uint8_t cmdId, ACREntries& entry) {
    // One warning per command: the mark is kept in the register entry, since the robot side may
    // show the same code on each following call. A second, different code on the same command
    // isn't logged either.
    if (entry.warningReported != 0 || state.warningCode == 0) return;
    log_.log(Severity::Warn, kLayer, MessageType::RA, state.warningCode, request.cmdType, cmdId,
             fmt::format("Motion kernel warning: {}", {warningText(state.warningCode)}));
    entry.warningReported = 1;
}

// ---- ReturnToPrimary ----

void MoveCommands::returnToPrimary(const SrciCommandParameters& params, SrciCommandResponse& response) {
    const CMD::ReturnToPrimary cmd = deserializeCommand<CMD::ReturnToPrimary>(params.payload.data());
    // Logged on the check call, unlike the other moves, which log their parameters at the
    // hand-over.
    if (params.validateOnly) {
        log_.logDebug(kLayer,
                      "ReturnToPrimary parameters:\n{{\n  header: {},\n  dynamicsParameters: {{ vel: {}, accel: {}, "
                      "decel: {}, jerk: {} }},\n  limit: {},\n  coordSystem: {},\n  time: {},\n  returnMode: {},\n"
                      "  trajectoryMode: {},\n  enable: {},\n  allowDifferences: {}\n}}",
                      cmdHeaderToString(cmd.header), cmd.dynamicsParameters.vel, cmd.dynamicsParameters.accel,
                      cmd.dynamicsParameters.decel, cmd.dynamicsParameters.jerk, cmd.limit,
                      cmd.coordSystem.toString(), cmd.time, cmd.returnMode, cmd.trajectoryMode, cmd.enable,
                      cmd.allowDifferences);
    }
    // The parameters are latched on the rising edge of enable and kept in returnMemory_ between
    // calls. Changes the PLC makes while enable stays set have no effect until clearReturnMemory
    // has reset the memory and a call with enable latches again.
    if (cmd.enable && !returnMemory_.enable) returnMemory_ = cmd;
    const CMD::ReturnToPrimary memory = returnMemory_;
    const SchedulerState::SavedContext& saved = scheduler_.saved;

    // Every refusal before moveHelper leaves through here, so the latched parameters are dropped
    // with the error and a corrected command can be latched by the next call that has enable set.
    auto fail = [this, &response](std::uint16_t code) {
        response.error = true;
        response.errorCode = code;
        clearReturnMemory();
    };
    api::CartesianPosition target;
    // These checks run on each call, so the distance is measured again from the current position
    // while the return move is running. The order decides which code the PLC sees when several
    // would apply.
    if (const std::uint16_t code = returnTarget(memory, target)) return fail(code);
    if (const std::uint16_t code = checkDistance(memory, target)) return fail(code);
    const bool direct = memory.trajectoryMode;
    const bool supported =
        direct ? configuration_.returnToPrimaryDirectSupported : configuration_.returnToPrimaryLinearSupported;
    if (!supported) return fail(MoveCode::kReturnTrajectoryUnsupported);
    const MotionMode mode = direct ? MotionMode::MOTION_MODE_DIRECT_ABSOLUTE : MotionMode::MOTION_MODE_LINEAR_ABSOLUTE;
    // Tests the dynamics against the flags of the motion mode. moveHelper later tests them again
    // with the ReturnToPrimary flags, since cmdType is kReturnToPrimary, so a deceleration or jerk
    // value must be supported by both.
    if (const std::uint16_t code = validateDynamicsParameters(memory.dynamicsParameters, mode, false))
        return fail(code);
    if (!memory.allowDifferences) {
        if (const std::uint16_t code = checkPrimaryContext(memory)) return fail(code);
    }
    // The check call ends before moveHelper, so it records no target in the command register; that
    // happens on the first later call.
    if (params.validateOnly) return;

    MoveHelperParams request;
    request.cmdType = CmdType::kReturnToPrimary;
    request.motionMode = static_cast<std::uint8_t>(mode);
    request.time = memory.time;
    request.oriMode = 1;
    request.turnMode = 2;
    // The conversion to the PLC's form can throw for a position it can't express. This is caught
    // here and answered with the internal code, so the handler doesn't throw for it.
    try {
        request.cartesianTarget = to_srci_cartesian_position(target, !memory.returnMode);
    } catch (const std::invalid_argument& e) {
        log_.logError(kLayer, "ReturnToPrimary: {}", e.what());
        return fail(MoveCode::kInternal);
    }
    // Packs the target's configuration as the PLC would send it, so that checkConfigNibbles and
    // recordTarget can read it like any other command. Shoulder 4 and elbow 5 become nibbles 1 and
    // 2, hence the byte 0x21. Unequal nibbles also need mixedConfigSupported.
    request.configMode[0] = static_cast<std::uint8_t>(nibbleOfShoulderOrElbow(target.shoulder) |
                                                      (nibbleOfShoulderOrElbow(target.elbow) << 4));
    request.configMode[1] = nibbleOfWrist(target.wrist);
    request.coordSystem = memory.coordSystem;
    request.dynamicsParameters = memory.dynamicsParameters;
    const MoveResult result = moveHelper(request, params);

    RSP::ReturnToPrimary rsp;
    rsp.progress = result.progress;
    rsp.remaining = result.remaining;
    rsp.toolNo = saved.toolNo;
    rsp.frameNo = saved.frameNo;
    response.length = serializeResponse(rsp, response.payload.data());
    answer(result, response);
    // An interrupted or busy return keeps its parameters, as the following calls still need them.
    // Once it has ended in any way, the memory is cleared for the next return.
    if (response.error || result.done || result.aborted) clearReturnMemory();
}

// returnMode 1: where the primary sequence's last planned move goes (a
// joint target through the forward kinematics of the saved tool and
// frame); returnMode 0: where the robot stood when the primary sequence
// was left.
std::uint16_t MoveCommands::returnTarget(const CMD::ReturnToPrimary& memory, api::CartesianPosition& target) const {
    const SchedulerState::SavedContext& saved = scheduler_.saved;
    if (!memory.returnMode) {
        target = saved.position.cartesian;
        return 0;
    }
    const TargetPositionUnion& planned = scheduler_.returnTarget.target;
    if (!planned.isJoint) {
        target = planned.cartesian;
        return 0;
    }
    const api::ForwardKinematicsPose pose =
        manager_.computeForwardKinematics(planned.joint, saved.frameNo, saved.toolNo);
    // A joint target has no Cartesian pose of its own. Only the ArmPose part is filled from the
    // kinematics; the other members keep the defaults set here and not whatever the caller's
    // object held.
    target = api::CartesianPosition{};
    static_cast<api::ArmPose&>(target) = pose;
    return 0;
}

std::uint16_t MoveCommands::checkDistance(const CMD::ReturnToPrimary& memory, const api::CartesianPosition& target) {
    const SchedulerState::SavedContext& saved = scheduler_.saved;
    api::PositionData actual;
    // Read in the saved frame and tool, the same ones the return target is based on, so that the
    // two positions can be subtracted.
    const api::SrciFunctionResult r = manager_.getActualPosition(saved.frameNo, saved.toolNo, actual);
    if (r.state == api::SrciFunctionState::NotImplemented) {
        log_.logFatal(kLayer, "ReturnToPrimary: Firmware function is not implemented: getActualPosition");
        return MoveCode::kInternal;
    }
    if (r.state == api::SrciFunctionState::Error) return failureCode(r);
    const api::CartesianPosition& a = actual.cartesian;
    // Straight-line distance of the positions; orientation and external axes don't count.
    // Differences of 30, 40 and 0 give 50, which passes a limit of 50 and fails one of 49.
    const double distance = std::sqrt((a.x - target.x) * (a.x - target.x) + (a.y - target.y) * (a.y - target.y) +
                                      (a.z - target.z) * (a.z - target.z));
    // A limit of 0 or less turns the distance check off, but a position that can't be read still
    // refuses the return above.
    if (memory.limit > 0.0f && distance > memory.limit) return MoveCode::kTooFarFromReturn;
    return 0;
}

// The tool, frame and load must still be those the primary sequence ran
// with; the comparisons are exact, as the PLC wrote them.
std::uint16_t MoveCommands::checkPrimaryContext(const CMD::ReturnToPrimary& memory) {
    const SchedulerState::SavedContext& saved = scheduler_.saved;
    api::FrameData frame;
    api::FrameData reference;
    api::LoadData load;
    api::ToolData tool;
    api::SrciFunctionResult r = manager_.getFrameData(saved.frameNo, frame);
    if (!r.isDone()) {
        log_.logError(kLayer, "ReturnToPrimary: getFrameData failed : {}", r.errorCode);
        return failureCode(r);
    }
    // The number comes from the frame just read, so this must follow the first call. A frame can
    // keep its own values and still move in space when its reference frame is changed.
    r = manager_.getFrameData(frame.referenceFrame, reference);
    if (!r.isDone()) {
        log_.logError(kLayer, "ReturnToPrimary: getFrameData [ref] failed : {}", r.errorCode);
        return failureCode(r);
    }
    r = manager_.getLoadData(saved.loadNo, load);
    if (!r.isDone()) {
        log_.logError(kLayer, "ReturnToPrimary: getLoadData failed : {}", r.errorCode);
        return failureCode(r);
    }
    r = manager_.getToolData(saved.toolNo, tool);
    if (!r.isDone()) {
        log_.logError(kLayer, "ReturnToPrimary: getToolData failed : {}", r.errorCode);
        return failureCode(r);
    }
    // All data are read before anything is compared, so a read failure is reported ahead of any
    // difference. The tool's id comes first: a different tool is reported as such, and not as
    // changed tool data.
    if (tool.id != saved.tool.id) return MoveCode::kToolIdChanged;
    // Here the command's own tool and frame numbers are compared with the saved ones, because the
    // return move runs with the numbers from the command.
    if (memory.coordSystem.toolNo != saved.toolNo) return MoveCode::kToolNoDiffers;
    if (memory.coordSystem.frameNo != saved.frameNo) return MoveCode::kFrameNoDiffers;
    if (!sameTool(tool, saved.tool)) return MoveCode::kToolDataChanged;
    if (!sameFrame(frame, saved.frame) || !sameFrame(reference, saved.referenceFrame))
        return MoveCode::kFrameDataChanged;
    if (!sameLoad(load, saved.load)) return MoveCode::kLoadDataChanged;
    return 0;
}

void MoveCommands::clearReturnMemory() {
    log_.log(Severity::Debug, kLayer, MessageType::Internal, 0, 0, 0,
             "Reset command data of ReturnToPrimary in command memory");
    // Also resets the stored enable bit, which is what allows returnToPrimary to latch a new
    // command.
    returnMemory_ = CMD::ReturnToPrimary{};
}

}  // namespace srci
