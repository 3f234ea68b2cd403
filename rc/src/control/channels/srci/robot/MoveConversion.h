#pragma once
// SRCI move records turned into the move data record of the controller's
// move tasks: targets in metres and radians, speeds from the record's
// percentages, the blend radius, the configuration branch of a pose target
// and the workcell names of the SRCI tools and frames. Pure functions, no
// state; any thread.
#include <cstdint>
#include <string>

#include "control/channels/srci/api/SrciRecords.h"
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

// Target, speeds and radius of a joint move to joint values (degrees in,
// radians out; joints 1 to 6). False when a target is out of the joints'
// reach (kJointTargetLimit).
bool fillJointMove(const api::JointPosition& target, const api::MotionParameters& params,
                   rc::control::MoveData& data);
// Pose target (mm and degrees in, m and rad out), joint-move speeds, radius.
void fillPoseJointMove(const api::CartesianPosition& target, const api::MotionParameters& params,
                       rc::control::MoveData& data);
// Pose target and linear speeds from the reference velocity (mm/s) and
// acceleration (mm/s^2).
void fillLinearMove(const api::CartesianPosition& target, const api::MotionParameters& params,
                    double referenceVelocity, double referenceAcceleration, rc::control::MoveData& data);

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
