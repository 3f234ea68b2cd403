#pragma once
// The robot side as the SRCI server sees it, and the server as the robot
// side sees it. The server reaches the robot only through ISrciManager; the
// robot side reports back only through ISrciInterpreter.
//
// Threading: the server calls every operation from its own cycle thread,
// provideInterpreterStates first in each cycle. Every operation returns at
// once except computeForwardKinematics (waits for a calculation task) and
// the set-operations of tools, frames, loads and dynamics (write files).
// writeLogs is called with the message memory's mutex held, from the
// server cycle thread and from any robot-side thread that reports a
// message; it must not call back into the log.
//
// An operation a robot side does not provide answers NotImplemented (the
// bodies below), which the server turns into its internal error 0x8FFF;
// setSoftwareLimits alone answers "not implemented" (0x8F11) as an Error.
#include <cstdint>

#include "control/channels/srci/api/SrciRecords.h"
#include "control/channels/srci/api/SrciResult.h"
#include "control/channels/srci/api/SrciTypes.h"

namespace srci::api {

class ISrciManager {
public:
    virtual ~ISrciManager() = default;

    virtual bool isFrameAvailable(std::uint8_t /*frameNo*/) const { return false; }
    virtual bool isToolAvailable(std::uint8_t /*toolNo*/) const { return false; }
    virtual bool isLoadAvailable(std::uint8_t /*loadNo*/) const { return false; }
    // Once per server cycle; the robot side keeps a copy.
    virtual void provideInterpreterStates(const SystemStates& /*states*/) {}

    virtual SrciFunctionResult setDefaultDynamicsData(const SrciFunctionParameters&, const DynamicsData&) {
        return SrciFunctionResult::notImplemented();
    }
    virtual SrciFunctionResult getDefaultDynamicsData(DynamicsData&) const {
        return SrciFunctionResult::notImplemented();
    }
    virtual SrciFunctionResult setReferenceDynamicsData(const SrciFunctionParameters&, const DynamicsData&) {
        return SrciFunctionResult::notImplemented();
    }
    virtual SrciFunctionResult getReferenceDynamicsData(DynamicsData&) const {
        return SrciFunctionResult::notImplemented();
    }
    virtual SrciFunctionResult setFrameData(const SrciFunctionParameters&, std::uint8_t /*frameNo*/,
                                            const FrameData&) {
        return SrciFunctionResult::notImplemented();
    }
    virtual SrciFunctionResult getFrameData(std::uint8_t /*frameNo*/, FrameData&) const {
        return SrciFunctionResult::notImplemented();
    }
    virtual SrciFunctionResult setLoadData(const SrciFunctionParameters&, std::uint8_t /*loadNo*/, const LoadData&) {
        return SrciFunctionResult::notImplemented();
    }
    virtual SrciFunctionResult getLoadData(std::uint8_t /*loadNo*/, LoadData&) const {
        return SrciFunctionResult::notImplemented();
    }
    virtual SrciFunctionResult setToolData(const SrciFunctionParameters&, std::uint8_t /*toolNo*/, const ToolData&) {
        return SrciFunctionResult::notImplemented();
    }
    virtual SrciFunctionResult getToolData(std::uint8_t /*toolNo*/, ToolData&) const {
        return SrciFunctionResult::notImplemented();
    }
    virtual SrciFunctionResult getSoftwareLimits(SoftLimitsData&) const { return SrciFunctionResult::notImplemented(); }
    virtual SrciFunctionResult getWorkingHours(WorkingHours&) const { return SrciFunctionResult::notImplemented(); }
    // warningCode 0x9101 while the arm is powered off.
    virtual SrciFunctionResult getActualPosition(std::uint8_t /*frameNo*/, std::uint8_t /*toolNo*/,
                                                 PositionData&) const {
        return SrciFunctionResult::notImplemented();
    }
    virtual SrciFunctionResult resetSoftwareLimits(SoftLimitsResponse&) const {
        return SrciFunctionResult::notImplemented();
    }
    virtual SrciFunctionResult resetMessages() { return SrciFunctionResult::notImplemented(); }
    virtual SrciFunctionResult setSpeedOverride(double /*percent*/) const {
        return SrciFunctionResult::notImplemented();
    }
    virtual double getSpeedOverride() const { return 0.0; }

    // Power on and enable; disable and power off. Both only start the
    // change: getPowerState follows it.
    virtual SrciFunctionResult initiateEnable() { return SrciFunctionResult::notImplemented(); }
    virtual SrciFunctionResult initiateDisable() { return SrciFunctionResult::notImplemented(); }
    virtual SrciFunctionResult getPowerState(PowerState&) const { return SrciFunctionResult::notImplemented(); }

    virtual SrciFunctionResult initiateContinue() { return SrciFunctionResult::notImplemented(); }
    virtual SrciFunctionResult initiateInterrupt() { return SrciFunctionResult::notImplemented(); }
    // Stops and drops every queued move.
    virtual SrciFunctionResult initiateClearPathPlanner() { return SrciFunctionResult::notImplemented(); }
    virtual bool isInterrupted() const { return false; }
    // No move queued or running.
    virtual bool isPathPlannerEmpty() const { return true; }
    virtual SrciFunctionResult initiateMoveJoints(const JointPosition&, std::uint8_t /*toolNo*/,
                                                  const MotionParameters&) const {
        return SrciFunctionResult::notImplemented();
    }
    virtual SrciFunctionResult initiateMoveJoints(const CartesianPosition&, std::uint8_t /*frameNo*/,
                                                  std::uint8_t /*toolNo*/, const MotionParameters&) const {
        return SrciFunctionResult::notImplemented();
    }
    virtual SrciFunctionResult initiateMoveLinear(const CartesianPosition&, std::uint8_t /*frameNo*/,
                                                  std::uint8_t /*toolNo*/, const MotionParameters&) const {
        return SrciFunctionResult::notImplemented();
    }
    virtual MoveCommandStateResult getMoveCmdState(std::uint16_t /*cmdId*/) const { return {}; }
    virtual ForwardKinematicsPose computeForwardKinematics(const JointPosition&, std::uint8_t /*frameNo*/,
                                                           std::uint8_t /*toolNo*/) const {
        return {};
    }
    virtual CyclicStatesData getCyclicStatesData() const { return {}; }

    // Writes one message to the controller's process log.
    virtual void writeLogs(const LogMessage& message, Layer layer) const = 0;

    // Clears the move table, drops the moves not started yet and stops.
    virtual SrciFunctionResult initiateReset() { return SrciFunctionResult::notImplemented(); }

    virtual void jogStop() const {}
    virtual void jogDisable() const {}
    virtual void jogEnable(const JogParameters&) const {}
    virtual void jogCommand(const JogCommand&) const {}
    virtual void setJogSpeedOverride(double /*percent*/) const {}
    virtual std::uint8_t getActiveJogMode() const { return 0; }
    // The operation mode in SRCI numbering (4 automatic; 5 and 6 manual),
    // read once per server step; a robot side without modes is automatic.
    virtual std::uint8_t getOperationMode() const { return 4; }
    virtual bool isJogEnabled() const { return false; }
    virtual bool isJogActive() const { return false; }
    virtual bool isJogDistanceReached() const { return false; }
    virtual bool isJogInError() const { return false; }
    virtual MotionError getMotionError() const { return {}; }

    // Writes nothing.
    virtual SrciFunctionResult setSoftwareLimits(const SrciFunctionParameters&, const SoftLimitsData&,
                                                 SoftLimitsResponse&) const {
        return SrciFunctionResult::error(ResultCode::kNotImplemented);
    }
};

// The server side as the robot side sees it.
class ISrciInterpreter {
public:
    virtual ~ISrciInterpreter() = default;
    // Data of the given kind and number (255: none) changed on the robot
    // side. Throws std::invalid_argument or std::out_of_range for a number
    // the kind does not take. A server without data commands ignores it.
    virtual void DataChangedEvent(SrciDataChangeTypes /*type*/, std::uint8_t /*number*/) {}
    // Enters a message of the robot side into the message memory.
    virtual void LogSentEvent(const LogMessage& message) = 0;
};

}  // namespace srci::api
