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
// Command ids: 1 to 50, as the server's command register holds them; any
// other id is refused (Error, internal error) and nothing is queued.
#include <cstdint>
#include <memory>

#include "control/srci/api/ISrciManager.h"

namespace srci::robot {

class SrciManager : public api::ISrciManager {
public:
    static constexpr std::uint16_t kMaxCommandId = 50;
    // The thread's pause after each cycle.
    static constexpr std::int64_t kCycleNs = 6'000'000;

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

    void writeLogs(const api::LogMessage& message, api::Layer layer) const override;

    // What the move commands read before they queue a move. Tools, frames
    // and loads 0 to 19 exist; the dynamics are the info record's SRCI
    // pairs (read when the thread starts; -1 until then for the default
    // dynamics). The actual position is the flange in the robot base
    // (mm, degrees) with the arm's configuration numbers and the joints in
    // degrees, whatever tool and frame are asked for (the SRCI tool and
    // frame tables start out zero); warning 0x9101 while the arm is
    // powered off. The power state follows the robot state: Enabled in
    // state 6, Disabled otherwise. The speed override is the robot model's;
    // the working hours count the controller's running time, from 1.
    bool isFrameAvailable(std::uint8_t frameNo) const override;
    bool isToolAvailable(std::uint8_t toolNo) const override;
    bool isLoadAvailable(std::uint8_t loadNo) const override;
    api::SrciFunctionResult getDefaultDynamicsData(api::DynamicsData& out) const override;
    api::SrciFunctionResult getReferenceDynamicsData(api::DynamicsData& out) const override;
    api::SrciFunctionResult getActualPosition(std::uint8_t frameNo, std::uint8_t toolNo,
                                              api::PositionData& out) const override;
    api::SrciFunctionResult getPowerState(api::PowerState& out) const override;
    api::SrciFunctionResult setSpeedOverride(double percent) const override;
    double getSpeedOverride() const override;
    api::SrciFunctionResult getWorkingHours(api::WorkingHours& out) const override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace srci::robot
