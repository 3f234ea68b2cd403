#pragma once
// The SRCI robot side over the controller's tasks: the server's move
// requests become joint, pose and linear move tasks queued here, and one
// thread of the manager (the path-planning thread, "srci_path") submits them
// one after the other with the SRCI source, follows their task states and
// reports each move's progress in a table by command id.
//
// Threading: the move, state and control operations run on the server's
// thread; the path-planning thread runs apart. One mutex guards the move
// table, both queues and the flags; it is never held across
// RobotService::call, a wait or a sleep. The thread starts in the
// constructor (it waits for the robot's start-up before its first cycle)
// and is stopped and joined by the destructor.
//
// Besides the moves the thread follows the control tasks (power, jog,
// pause, resume, stop), supervises the PLC link (a lost link raises 177/1
// and disables the arm), reports changes into a stopping safety state and
// keeps the power state the server polls.
//
// Command ids: 1 to 50, as the server's command register holds them; any
// other id is refused (Error, internal error) and nothing is queued.
#include <cstdint>
#include <memory>

#include "control/channels/srci/api/ISrciManager.h"

namespace srci::robot {

class SrciManager : public api::ISrciManager {
public:
    static constexpr std::uint16_t kMaxCommandId = 50;
    // The thread's pause after each cycle.
    static constexpr std::int64_t kCycleNs = 6'000'000;
    // The command id of the collision message.
    static constexpr std::uint16_t kCollisionMessageId = 0x9102;

    SrciManager();
    ~SrciManager() override;
    SrciManager(const SrciManager&) = delete;
    SrciManager& operator=(const SrciManager&) = delete;

    // The server that hears the controller's errors; null for none. Set
    // before the server's first cycle and kept for the manager's life.
    void setInterpreter(api::ISrciInterpreter* interpreter);

    void provideInterpreterStates(const api::SystemStates& states) override;

    api::SrciFunctionResult initiateMoveJoints(const api::JointPosition& target, std::uint8_t toolNo,
                                               const api::MotionParameters& params) const override;
    api::SrciFunctionResult initiateMoveJoints(const api::CartesianPosition& target, std::uint8_t frameNo,
                                               std::uint8_t toolNo, const api::MotionParameters& params) const override;
    api::SrciFunctionResult initiateMoveLinear(const api::CartesianPosition& target, std::uint8_t frameNo,
                                               std::uint8_t toolNo, const api::MotionParameters& params) const override;
    // A copy of the entry; an Active entry reads (and becomes) Interrupted
    // while the manager is interrupted.
    api::MoveCommandStateResult getMoveCmdState(std::uint16_t cmdId) const override;
    bool isPathPlannerEmpty() const override;
    bool isInterrupted() const override;

    api::SrciFunctionResult initiateInterrupt() override;
    api::SrciFunctionResult initiateContinue() override;
    api::SrciFunctionResult initiateClearPathPlanner() override;
    api::SrciFunctionResult initiateReset() override;

    // Power: both submit their combined power task only when the arm is
    // not already where they lead; getPowerState follows the task, and
    // reads Enabling from the enable's request on. An enable while a
    // power-off is under way (a lost PLC link's or a disable's) is made by
    // the path-planning thread once every power-off has ended (a disable
    // withdraws it); it reads Enabling meanwhile. A disable reads Disabling
    // from its request on until its power task has ended: the arm's Enabled
    // meanwhile is not an enable. A power task's Error is held until
    // getPowerState has returned it once.
    api::SrciFunctionResult initiateEnable() override;
    api::SrciFunctionResult initiateDisable() override;
    api::SrciFunctionResult getPowerState(api::PowerState& state) const override;
    // While a collision is detected each call also reports it to the server.
    api::CyclicStatesData getCyclicStatesData() const override;
    // The controller's accumulated running time in started hours.
    api::SrciFunctionResult getWorkingHours(api::WorkingHours& hours) const override;
    // Empties the recorded-error history and the SRCI link's own list.
    api::SrciFunctionResult resetMessages() override;
    // Percent, stored unchanged as the robot model's speed override.
    api::SrciFunctionResult setSpeedOverride(double percent) const override;
    double getSpeedOverride() const override;
    // Percent, stored unchanged as the robot model's jog speed.
    void setJogSpeedOverride(double percent) const override;

    // Jogging: enable arms it (and for a Cartesian jog makes the SRCI tool
    // and frame active), each command with a direction queues one jog task
    // that the thread submits, a command without one, stop and disable stop
    // it; disable disarms. The flags and the motion error report the last
    // jog's end.
    void jogEnable(const api::JogParameters& params) const override;
    void jogCommand(const api::JogCommand& directions) const override;
    void jogStop() const override;
    void jogDisable() const override;
    std::uint8_t getActiveJogMode() const override;
    // The controller's operation mode of the live record, in SRCI numbering.
    std::uint8_t getOperationMode() const override;
    bool isJogEnabled() const override;
    bool isJogActive() const override;
    bool isJogDistanceReached() const override;
    bool isJogInError() const override;
    api::MotionError getMotionError() const override;

    // Into the process log; warnings and errors within one budget of a
    // peer's lines (base/PeerLogBudget, "SRCI messages"), the trace (info
    // and debug) within another ("SRCI trace"): the server writes an error
    // for each command it refuses and trace lines for each it takes, as
    // fast as a PLC sends them.
    void writeLogs(const api::LogMessage& message, api::Layer layer) const override;

    // What the move commands read before they queue a move. Tools, frames
    // and loads 0 to 19 exist; the dynamics are the info record's SRCI
    // pairs (read when the thread starts; -1 until then for the default
    // dynamics). The actual position is the flange in the robot base
    // (mm, degrees) with the arm's configuration numbers and the joints in
    // degrees, whatever tool and frame are asked for (the SRCI tool and
    // frame tables start out zero); warning 0x9101 while the arm is
    // powered off.
    bool isFrameAvailable(std::uint8_t frameNo) const override;
    bool isToolAvailable(std::uint8_t toolNo) const override;
    bool isLoadAvailable(std::uint8_t loadNo) const override;
    api::SrciFunctionResult getDefaultDynamicsData(api::DynamicsData& out) const override;
    api::SrciFunctionResult getReferenceDynamicsData(api::DynamicsData& out) const override;
    // Dynamics writes: an abort or interrupt request is answered as such;
    // otherwise the given values (not -1) are stored and the velocity and
    // acceleration pair saved in the info record (reference pair in m/s and
    // m/s^2). Default dynamics take no deceleration or jerk (Error 0x8F11,
    // nothing stored); a record that cannot be saved answers Error 0x8FFF
    // with the values kept until the next start.
    api::SrciFunctionResult setDefaultDynamicsData(const api::SrciFunctionParameters& params,
                                                   const api::DynamicsData& d) override;
    api::SrciFunctionResult setReferenceDynamicsData(const api::SrciFunctionParameters& params,
                                                     const api::DynamicsData& d) override;
    api::SrciFunctionResult getActualPosition(std::uint8_t frameNo, std::uint8_t toolNo,
                                              api::PositionData& out) const override;

    // Soft limits: the robot model's joint range of axes 1 to 6 in degrees
    // (the rest 0), timestamped with the manager's construction; Error
    // 0x8FFF without a robot model. They are read only: a write answers an
    // abort or interrupt request as such and is otherwise refused with
    // 0x8F11, as is every reset.
    api::SrciFunctionResult getSoftwareLimits(api::SoftLimitsData& out) const override;
    api::SrciFunctionResult setSoftwareLimits(const api::SrciFunctionParameters& params,
                                              const api::SoftLimitsData& limits,
                                              api::SoftLimitsResponse& response) const override;
    api::SrciFunctionResult resetSoftwareLimits(api::SoftLimitsResponse& response) const override;

    // Tools, frames and loads 0 to 19, kept here in mm and degrees (tools
    // start with load 1, everything else 0) and in the workcell as
    // "srci_tool_<n>" and "srci_frame_<n>" in m and rad; load n is tool n's
    // payload. A write answers an abort or interrupt request as such and
    // changes nothing; otherwise it stores the record, submits the task that
    // makes the entry the active tool (with its load) or user frame, and
    // writes the entry into the workcell, adding it when missing. Frame 0
    // is the base: its write stores nothing. Numbers above 19 answer Error
    // 0x8FFF.
    api::SrciFunctionResult getToolData(std::uint8_t toolNo, api::ToolData& out) const override;
    api::SrciFunctionResult getFrameData(std::uint8_t frameNo, api::FrameData& out) const override;
    api::SrciFunctionResult getLoadData(std::uint8_t loadNo, api::LoadData& out) const override;
    // Reads the workcell's "srci_tool_N" and "srci_frame_N" (N 0 to 19)
    // back into the tables, adds those it lacks from the tables and saves
    // the project once anything was written into the workcell. The
    // path-planning thread calls it after its start and then every 1000
    // cycles while a PLC is connected; public for the tests.
    void syncCoord();
    api::SrciFunctionResult setToolData(const api::SrciFunctionParameters& params, std::uint8_t toolNo,
                                        const api::ToolData& data) override;
    api::SrciFunctionResult setFrameData(const api::SrciFunctionParameters& params, std::uint8_t frameNo,
                                         const api::FrameData& data) override;
    api::SrciFunctionResult setLoadData(const api::SrciFunctionParameters& params, std::uint8_t loadNo,
                                        const api::LoadData& data) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace srci::robot
