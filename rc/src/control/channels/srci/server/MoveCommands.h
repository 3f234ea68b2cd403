#pragma once
// The four move commands of the SRCI server: MoveAxesAbsolute (2101),
// MoveDirectAbsolute (2102), MoveLinearAbsolute (2103) and ReturnToPrimary
// (2104). Each handler decodes its payload into one move request and runs
// the shared moveHelper, which checks the request against the parameter
// list of its motion mode, records the target once in the command's
// register entry, hands the move to the robot side on the call that
// carries addToPlanner and on every later call turns the robot side's move
// state into the response's flags, progress and remaining time.
//
// The checks run in a fixed order and each failing one overwrites the code,
// so when several fail the last one's code stands (a PLC relies on that
// order). A failed check never reaches the robot side.
//
// Ownership: everything passed in belongs to the server and outlives this.
// Threading: the server cycle thread only (the dispatcher calls the
// handlers inside a scheduler step); no lock of its own. The robot side is
// called synchronously; computeForwardKinematics may wait for its task.
// Allocation: log texts and the robot side's records only.
#include <array>
#include <cstdint>

#include "control/channels/srci/AlarmLog.h"
#include "control/channels/srci/CommandRegister.h"
#include "control/channels/srci/api/ISrciManager.h"
#include "control/channels/srci/api/SrciConfiguration.h"
#include "control/channels/srci/server/CommandPayloads.h"
#include "control/channels/srci/server/CommandScheduler.h"
#include "control/channels/srci/server/ExchangeConfigHandler.h"
#include "control/channels/srci/server/SrciCommand.h"

namespace srci {

// The codes the move commands answer.
namespace MoveCode {
constexpr std::uint16_t kBlendingModeUndefined = 0x8D03;
constexpr std::uint16_t kBlendingParameter = 0x8D04;
constexpr std::uint16_t kBlendingModeUnsupported = 0x8E05;
constexpr std::uint16_t kOriModeUndefined = 0x8D22;
constexpr std::uint16_t kOriModeUnsupported = 0x8E08;
constexpr std::uint16_t kShoulderUndefined = 0x8D40;
constexpr std::uint16_t kElbowUndefined = 0x8D05;
constexpr std::uint16_t kWristUndefined = 0x8D41;
constexpr std::uint16_t kConfigUnsupported = 0x8E09;
constexpr std::uint16_t kMixedConfigUnsupported = 0x8E19;
constexpr std::uint16_t kTurnModeUnsupported = 0x8E10;
constexpr std::uint16_t kTurnModeUndefined = 0x8D37;
constexpr std::uint16_t kTool = 0x8D35;
constexpr std::uint16_t kFrame = 0x8D08;
constexpr std::uint16_t kVelocity = 0x8D38;
constexpr std::uint16_t kAcceleration = 0x8D01;
constexpr std::uint16_t kDecelerationUnsupported = 0x8E03;
constexpr std::uint16_t kDeceleration = 0x8D06;
constexpr std::uint16_t kJerkUnsupported = 0x8E04;
constexpr std::uint16_t kJerk = 0x8D11;
constexpr std::uint16_t kTimeUnsupported = 0x8E06;
constexpr std::uint16_t kTooFarFromReturn = 0x8C07;
constexpr std::uint16_t kReturnTrajectoryUnsupported = 0x8E11;
constexpr std::uint16_t kToolIdChanged = 0x8C14;
constexpr std::uint16_t kToolNoDiffers = 0x8C26;
constexpr std::uint16_t kFrameNoDiffers = 0x8C27;
constexpr std::uint16_t kToolDataChanged = 0x8C22;
constexpr std::uint16_t kFrameDataChanged = 0x8C24;
constexpr std::uint16_t kLoadDataChanged = 0x8C23;
constexpr std::uint16_t kInternal = 0x8FFF;
}  // namespace MoveCode

// The one move request every move handler builds (fields a handler does not
// name stay 0).
struct MoveHelperParams {
    std::uint16_t cmdType = 0;
    std::uint8_t motionMode = 0;  // api::MotionMode
    std::uint16_t time = 0;       // 0 unless the mode's list allows a time
    std::uint8_t blendingMode = 0;
    std::uint8_t oriMode = 0;   // 1 to 4
    std::uint8_t turnMode = 0;  // 0 to 2
    std::array<float, 2> blendingParameter{};
    // Byte 0: shoulder (low nibble), elbow (high); byte 1: wrist (low).
    std::array<std::uint8_t, 2> configMode{};
    SRCITypes::ShortCartesianPosition cartesianTarget;
    SRCITypes::ExtendedCartesianPosition cartesianTargetExt;
    SRCITypes::ShortJointPosition jointTarget;
    SRCITypes::ExtendedJointPosition jointTargetExt;
    SRCITypes::CoordinateSystem coordSystem;
    SRCITypes::DynamicsParameters dynamicsParameters;
};

// What one moveHelper call found; every call starts from this record.
struct MoveResult {
    static constexpr std::uint16_t kProgressUnavailable = 0xFFFF;
    bool done = false;
    bool busy = false;
    bool aborted = false;
    bool interrupted = false;
    std::uint16_t checkCode = 0;  // a failed check
    std::uint16_t execCode = 0;   // the robot side's or the motion's
    std::uint16_t progress = kProgressUnavailable;  // percent x 100
    float remaining = -1.0f;                        // -1 unavailable
};

class MoveCommands {
public:
    static constexpr std::uint8_t kNoMotionMode = 255;  // validateDynamicsParameters: the general switches
    static constexpr std::uint8_t kHighestNumber = 19;  // tools and frames

    // acr and scheduler: the server's command register and scheduler state
    // (active tool and frame, return target, saved primary context).
    MoveCommands(AlarmLog& log, api::ISrciManager& manager, const api::SrciConfiguration& configuration,
                 const ConnectionSettings& settings, SRCITypes::ACR::Register& acr, SchedulerState& scheduler);

    void moveAxesAbsolute(const SrciCommandParameters& params, SrciCommandResponse& response);
    void moveDirectAbsolute(const SrciCommandParameters& params, SrciCommandResponse& response);
    void moveLinearAbsolute(const SrciCommandParameters& params, SrciCommandResponse& response);
    void returnToPrimary(const SrciCommandParameters& params, SrciCommandResponse& response);

    MoveResult moveHelper(MoveHelperParams request, const SrciCommandParameters& params);
    // 0 when the rates are acceptable for the mode (kNoMotionMode: the
    // configuration's general switches; forReturnToPrimary: its own).
    std::uint16_t validateDynamicsParameters(SRCITypes::DynamicsParameters dyn, api::MotionMode mode,
                                             bool forReturnToPrimary);

    // The ReturnToPrimary command memory (enable set while in use).
    const CMD::ReturnToPrimary& returnToPrimaryMemory() const { return returnMemory_; }
    void reset() { returnMemory_ = CMD::ReturnToPrimary{}; }

private:
    using ParameterList = api::SrciConfiguration::MoveCommandParametersConfiguration;

    void moveCartesian(const SrciCommandParameters& params, SrciCommandResponse& response, bool linear);
    static void answer(const MoveResult& result, SrciCommandResponse& response);

    // moveHelper's steps.
    std::uint16_t checkRequest(const MoveHelperParams& request, const ParameterList& list, bool& stop);
    std::uint16_t checkBlending(const MoveHelperParams& request, const ParameterList& list) const;
    static std::uint16_t checkOriMode(std::uint8_t mode, const ParameterList& list);
    static std::uint16_t checkConfigNibbles(const std::array<std::uint8_t, 2>& configMode, const ParameterList& list);
    static std::uint16_t checkTurnMode(std::uint8_t mode, const ParameterList& list);
    void recordTarget(const MoveHelperParams& request, SRCITypes::ACR::ACREntries& entry) const;
    api::MotionParameters motionParameters(const MoveHelperParams& request, const ParameterList& list,
                                           std::uint16_t cmdId) const;
    void handOver(const MoveHelperParams& request, const SrciCommandParameters& params,
                  const SRCITypes::ACR::ACREntries& entry, MoveResult& result);
    void followMove(const MoveHelperParams& request, const SrciCommandParameters& params,
                    SRCITypes::ACR::ACREntries& entry, MoveResult& result);
    void reportWarning(const api::MoveCommandStateResult& state, const MoveHelperParams& request,
                       std::uint8_t cmdId, SRCITypes::ACR::ACREntries& entry);

    // ReturnToPrimary's steps; each answers 0 or the code that ends it.
    std::uint16_t returnTarget(const CMD::ReturnToPrimary& memory, api::CartesianPosition& target) const;
    std::uint16_t checkDistance(const CMD::ReturnToPrimary& memory, const api::CartesianPosition& target);
    std::uint16_t checkPrimaryContext(const CMD::ReturnToPrimary& memory);
    void clearReturnMemory();

    AlarmLog& log_;
    api::ISrciManager& manager_;
    const api::SrciConfiguration& configuration_;
    const ConnectionSettings& settings_;
    SRCITypes::ACR::Register& acr_;
    SchedulerState& scheduler_;
    CMD::ReturnToPrimary returnMemory_;
};

}  // namespace srci
