#pragma once
// "reachabilityCheck" (11/48): whether a sequence of TCP poses can be
// reached one after the other from a reference posture, with every joint
// inside the limits in force, without moving the arm. Each point is solved
// from the previous solution; the first point the solver cannot solve gives
// reachability false, its 1-based index and the solver's singularity kind
// (1 shoulder, 2 elbow, 3 wrist, 4 out of the workspace); the first point
// whose solution leaves the joint limits gives reachability false, its index
// and singularity 0. Later points are not solved. A refused point is a
// result: the task always ends Finished (4) and raises nothing.
//
// Units: base and work object in the world, the tool on the flange, check
// points in the work object: x, y, z (m), rx, ry, rz (rad, R = Rz Ry Rx);
// joints in radians. The solver works in mm and degrees.
//
// Ownership: created by name or by its submitters, owned by the dispatcher
// and then by the file handler, whose thread runs it once (not a real-time
// thread: the solver is built on the first run and kept; a copy shares it).
// Threading: fields are written before submission and read after the end;
// run reads the robot model's chain and joint limits without locks.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "control/task/Task.h"

namespace v::kdl {
class Solver6;
}

namespace rc::control {

class ReachabilityCheckTask : public TaskCopy<ReachabilityCheckTask, TaskHelp<wireOf(TaskFamily::kParam), 48>> {
public:
    using Pose = std::array<double, v::common::kCartesianAxes>;
    // Cycle time the task's solver is built with (s).
    static constexpr double kSolverCycle = 0.004;

    ReachabilityCheckTask();
    ReachabilityCheckTask(const ReachabilityCheckTask& other);
    ~ReachabilityCheckTask() override;

    std::string getDescribe() override;
    // "base", "wobj", "tool", "ref_joint_pos": at most six numbers each,
    // missing ones 0; "check_point": one pose per entry, likewise.
    void fromString(const std::string& text) override;
    // The base reply with "reachability", "singularity_type" and "index".
    std::string toString() override;
    // The base, work object and tool within the model's frame bounds
    // (model/PhysicalBounds.h), the reference joints and the points finite.
    bool checkValid() override;
    void run(void* context) override;

    Pose base{};
    Pose wobj{};
    Pose tool{};
    Pose ref_joint_pos{};
    std::vector<Pose> check_point;

    bool reachability = false;
    int singularity_type = 0;
    int index = 0;
    std::vector<Pose> joint_solutions;  // rad, of the points reached

    std::shared_ptr<v::kdl::Solver6> solver;
};

// "checkJointPosWithQnear" (11/69, slow cycle): whether two arm postures
// (rad, the first six of each) lie in the same arm configuration (shoulder,
// elbow and wrist branches). Without an arm chain the answer is false. The
// solver is built on the first run on the model's chain and kept; a copy
// shares it. Always ends Finished (4).
class CheckJointPosWithQnearTask
    : public TaskCopy<CheckJointPosWithQnearTask, TaskHelp<wireOf(TaskFamily::kParam), 69>> {
public:
    using Joints = std::array<double, v::common::kJointSlots>;

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    std::string toString() override;
    void run(void* context) override;

    Joints joint_pos{};
    Joints q_near{};
    bool result = false;

    std::shared_ptr<v::kdl::Solver6> solver;
};

// "verifyJointPos" (11/16, slow cycle): the user confirms that the arm was
// moved while powered off. The current joint positions (all ten slots, rad)
// become the power-off positions the next power-on is checked against, and
// the power-off movement fault is cleared. Always ends Finished (4).
class VerifyJointPosTask : public TaskCopy<VerifyJointPosTask, TaskHelp<wireOf(TaskFamily::kParam), 16>> {
public:
    std::string getDescribe() override { return "VerifyJointPosTask"; }
    void run(void* context) override;
};

}  // namespace rc::control
