#pragma once
// SRCI move records turned into the values of the shared move operations
// (MotionOperations.h): targets in metres and radians, speeds from the
// record's percentages, the blend radius, the configuration branch of a pose
// target and the workcell names of the SRCI tools and frames. No state; any
// thread (the cell lookups are the caller's).
#include <cstdint>
#include <string>

#include "control/channels/srci/api/SrciRecords.h"
#include "control/task/motion/MotionOperations.h"
#include "control/task/motion/MoveData.h"

namespace srci::robot {

// The joint speed and acceleration a joint move uses at 100 percent.
constexpr double kFullJointSpeed = 3.927;         // rad/s
constexpr double kFullJointAcceleration = 5.0;    // rad/s^2
constexpr double kLeastJointRate = 0.002;         // rad/s, rad/s^2
constexpr double kLeastLinearRate = 0.001;        // m/s, m/s^2
// A joint target at or beyond this magnitude is refused by the robot side.
constexpr double kJointTargetLimit = 3.1415926;   // rad

// `percent` of `full` (all of it from 100 percent up), raised to `least`.
double scaledRate(double percent, double full, double least);
// The blend radius in metres: the record's radius with blending mode 12,
// else 0.
double blendRadius(const api::MotionParameters& params);

// The moves' rules (MoveRules): a joint target of joints 1 to 6, each
// strictly inside kJointTargetLimit; speed, acceleration and radius left to
// the task's own check at submission; tools and frames looked up in `cell`,
// where a number the cell does not hold yet is the flange or the base (the
// SRCI tool and frame tables start out zero).
rc::control::MoveRules moveRules(const rc::control::CellNames& cell);

// The move records in the move operations' values. A joint target: degrees
// in, radians out (joints 1 to 6), the joint-move speeds, the radius.
rc::control::PlannedMoveArgs jointMoveArgs(const api::JointPosition& target, const api::MotionParameters& params);
// A pose target (mm and degrees in, m and rad out) with the joint-move
// speeds, the radius and the SRCI tool and frame of those numbers.
rc::control::PlannedMoveArgs poseJointMoveArgs(const api::CartesianPosition& target, std::uint8_t frameNo,
                                               std::uint8_t toolNo, const api::MotionParameters& params);
// As above with the linear speeds from the reference velocity (mm/s) and
// acceleration (mm/s^2).
rc::control::PlannedMoveArgs linearMoveArgs(const api::CartesianPosition& target, std::uint8_t frameNo,
                                            std::uint8_t toolNo, const api::MotionParameters& params,
                                            double referenceVelocity, double referenceAcceleration);

// The records through the move operation's check into `data` (movej2,
// movej_pose2, movel): empty when it takes them, else its refusal's reason
// (a joint target out of the joints' reach, a pose not finite), which the
// PLC reads with the unreachable target; `data` is then not to be used.
std::string fillJointMove(const api::JointPosition& target, const api::MotionParameters& params,
                          rc::control::MoveData& data);
std::string fillPoseJointMove(const api::CartesianPosition& target, std::uint8_t frameNo, std::uint8_t toolNo,
                              const api::MotionParameters& params, const rc::control::CellNames& cell,
                              rc::control::MoveData& data);
std::string fillLinearMove(const api::CartesianPosition& target, std::uint8_t frameNo, std::uint8_t toolNo,
                           const api::MotionParameters& params, double referenceVelocity,
                           double referenceAcceleration, const rc::control::CellNames& cell,
                           rc::control::MoveData& data);

// The present configuration flags of the arm.
struct ArmConfiguration {
    bool shoulder = false;
    bool elbow = false;
    bool wrist = false;
};
// The solver's branch 4 x shoulder + 2 x elbow + wrist; each flag from the
// target's configuration number (shoulder and elbow: 2 clear, 3 set; wrist:
// 2 set, 3 clear), any other number keeps the present flag.
int targetBranch(const api::CartesianPosition& target, const ArmConfiguration& present);
int presentBranch(const ArmConfiguration& present);

// "srci_tool_<n>" and "srci_frame_<n>".
std::string toolName(std::uint8_t toolNo);
std::string frameName(std::uint8_t frameNo);

}  // namespace srci::robot
