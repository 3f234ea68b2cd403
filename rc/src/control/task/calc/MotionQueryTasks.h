#pragma once
// Two answers about motion that never move the arm, both run once by the
// slow cycle and always ending Finished (4):
//
// ComputeTrajTimeTask (11/77, not created by name): how long one move would
// take, from its kind, start, target, speeds and frames, planned by the
// process's one trajectory estimator (GlobalValue::s_cal_traj_info) with the
// limits the motion controller gives its planner. traj_time is the duration
// in ms; an estimate that fails (a pose out of reach, a path or motion law
// that cannot be planned, a singularity on the way) answers 0. With
// vibration shaping on, the delay the two shapers add is counted too, but
// only while the tool's mass leaves both shaped frequencies positive (the
// controller switches shaping off otherwise).
//
// GetPausedTargetPositionTask ("getPausedTargetPosition", 11/31): the joint
// set-point at which the last recovery after a safety stop ended and, when
// the interrupted move used external-axis schemes, the recorded positions of
// every valid scheme (those within the set-point's three scheme slots).
//
// Units: the fields are metres and radians (speeds m/s or rad/s, or percent
// where said); the estimator takes millimetres and degrees, converted here.
// Ownership: created by their submitters (the RPC service) or by name, owned
// by the dispatcher and then by the slow cycle. The estimator is built on the
// first estimate, inside the slow cycle, on the robot model's chain, and
// kept for the rest of the process (built again only when the model's chain
// is replaced); later estimates allocate nothing.
// Threading: fields are written before submission and read after the end;
// run reads the robot model and the recorded paused target without locks
// (the target through its version counter), on the slow cycle's thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "control/task/Task.h"

namespace v::rtl {
class CalTrajInfo;
}
namespace v::tpl {
class MotionInputParams;
class PathInputParams;
}  // namespace v::tpl

namespace rc::control {

class RobotModel;
struct RobotMotionPara;

class ComputeTrajTimeTask : public TaskCopy<ComputeTrajTimeTask, TaskHelp<wireOf(TaskFamily::kParam), 77>> {
public:
    // `type`: the kind of move.
    enum Kind : std::int32_t {
        kJointPercent = 0,       // joints to joints, speed in percent of the joint limits
        kJointAbsolute = 1,      // joints to joints, rad/s and rad/s^2
        kJointToPosePercent = 2, // joints to a pose, percent
        kJointToPoseAbsolute = 3,
        kLinear = 4,
        kCircular = 5,           // through the middle pose; a full circle with `circle`
        kLinearKeepOrientation = 6,
    };
    static constexpr std::size_t kNameSize = 32;  // 31 characters and the end
    static constexpr std::size_t kJointFields = v::common::kJointSlots;
    static constexpr std::int32_t kDefaultScale = 100;
    // Shaping delay: below this a frequency, a mass coefficient or the
    // estimate itself counts as none.
    static constexpr double kVibrationEpsilon = 1e-6;

    using Pose = std::array<double, v::common::kCartesianAxes>;

    ComputeTrajTimeTask() = default;
    ComputeTrajTimeTask(const ComputeTrajTimeTask&) = default;
    ~ComputeTrajTimeTask() override = default;

    std::string getDescribe() override;
    void run(void* context) override;

    // Take the name when it fits its field (31 characters).
    bool setTcpName(const std::string& name);
    bool setWobjName(const std::string& name);

    std::int32_t type = kJointPercent;
    std::array<double, kJointFields> joint_start_point{};   // rad; q_near of the Cartesian kinds
    std::array<double, kJointFields> joint_target_point{};  // rad, or a pose for kinds 2 and 3
    double joint_vel = 0.0;
    double joint_acc = 0.0;
    Pose cart_start_point{};
    Pose cart_middle_point{};
    Pose cart_target_point{};
    bool circle = false;
    std::int32_t scale = kDefaultScale;  // spacing of the reachability samples, percent of the move
    double cart_vel = 0.0;               // m/s
    double cart_acc = 0.0;               // m/s^2
    std::array<char, kNameSize> tcp_name{};
    Pose tcp_bias{};  // tool on the flange
    double tcp_mass = 0.0;  // kg
    std::array<double, 3> tcp_centroid{};
    std::array<char, kNameSize> wobj_name{};
    Pose wobj_bias{};  // user frame in the world
    double traj_time = 0.0;  // ms, the answer

    // The delay (ms) the planner's two vibration shapers add for a tool of
    // `mass` kg: half the damped period of each mode, from the model's
    // frequencies (Hz), damping ratios and mass coefficients (Hz/kg). 0 when
    // a shaped frequency is not positive or a damping ratio is not in
    // (0, 1): then no shaper runs.
    static double shaperDelayMs(const std::array<double, 2>& frequency, const std::array<double, 2>& damping,
                                const std::array<double, 2>& massSlope, double mass);

private:
    bool isCartesian() const { return type >= kLinear; }
    // Tool, user and base frames and gravity into the estimator.
    void giveFrames(v::rtl::CalTrajInfo& info, const RobotModel& model) const;
    // The move's points: joints in degrees, poses in mm and degrees.
    void fillPath(v::tpl::PathInputParams& path) const;
    // Per-axis speed, acceleration and jerk as the motion controller sets
    // them for the same move.
    void fillMotion(v::tpl::MotionInputParams& motion, const RobotMotionPara& para) const;
};

class GetPausedTargetPositionTask
    : public TaskCopy<GetPausedTargetPositionTask, TaskHelp<wireOf(TaskFamily::kParam), 31>> {
public:
    static constexpr std::size_t kPositions = 10;
    using AxisPositions = std::array<double, 3>;

    GetPausedTargetPositionTask() = default;
    GetPausedTargetPositionTask(const GetPausedTargetPositionTask&) = default;
    ~GetPausedTargetPositionTask() override = default;

    std::string getDescribe() override;
    // The base reply with "pos" and, when a scheme was recorded,
    // "eaxis_scheme_name" and "eaxis_pos".
    std::string toString() override;
    void run(void* context) override;

    std::array<double, kPositions> pos{};  // rad; joints 1 to 6, the rest 0
    std::vector<std::string> eaxis_scheme_name;
    std::vector<AxisPositions> eaxis_pos;  // per name, SI units of its chain
};

}  // namespace rc::control
