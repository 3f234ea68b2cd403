#pragma once
// The arm cycle's collision front end: once per 4 ms tick it gathers from
// the robot model and the live state what the detector compares (expected
// and measured joint torques, the base and flange wrench differences, the
// thresholds scaled by the operation mode), steps the detector while the
// arm is commanded to move (resets it otherwise) and latches the rising
// edge of a detection into the live state (collisionDetected and
// collisionAxis: 1 to 6 a joint, 10 the base, 20 the tool). It never clears
// the latch itself; reset and the arm cycle do.
//
// Collision level 0 (GlobalValue::s_collision_level) switches detection off:
// execute then touches nothing.
//
// Ownership: created once by the arm cycle when the model's chains exist
// and owned by it for the life of the process; the model and the live state
// are shared, not owned. The detector, the Jacobian solver and the input
// record are built by the constructor, so init, reset and execute allocate
// nothing. Threading: the arm cycle's real-time thread only.
#include <array>
#include <memory>

#include "common/ArmJoints.h"
#include "control/base/EdgeTrigger.h"
#include "kdl/Solver6.h"
#include "rtl/observer/CollisionBase.h"

namespace rc::control {

class RobotModel;
class RobotState;

class CollisionInterface {
public:
    // Values at or below this count as not set (level, thresholds, scales)
    // or as standing still (commanded speed, deg/s).
    static constexpr double kUnset = 0.0001;
    // Base and tool thresholds (N, N m) used when none is configured.
    static constexpr double kDefaultWrenchThreshold = 25.0;
    // Joint threshold: configured factor x the first joint's rated torque /
    // kRatedTorqueDivisor (the factor counts as 1 when not set).
    static constexpr double kRatedTorqueDivisor = 10.0;
    static constexpr int kManualMode = 0;  // DataBlock::operationMode

    // Reads the joint count; builds the detector and, on the model's
    // compensated chain, the Jacobian solver (none without a chain: the
    // contact term of force control is then left out).
    CollisionInterface(RobotModel* model, RobotState* state);
    virtual ~CollisionInterface();

    CollisionInterface(const CollisionInterface&) = delete;
    CollisionInterface& operator=(const CollisionInterface&) = delete;

    // Initialises the detector (fresh filters); 0. Like reset, it clears the
    // last result, so the next detection is a new edge.
    virtual int init();
    // Resets the detector and clears the latch in the live state; 0.
    virtual int reset();
    // One detection tick; 0.
    virtual int execute();

    v::rtl::CollisionResult lastResult() const { return result; }
    const v::rtl::CollisionBase& detector() const { return *base; }

private:
    // Clears the last result and shows the edge a clear result.
    void rearm();
    // Joint slots served: the joint count, bounded by the slots.
    std::size_t slots() const;
    void gatherJoints(bool& moving);
    void gatherWrenches(bool forceControl);
    void gatherThresholds();
    // c = -(J^T (endWrench - endWrenchModel)) while force control runs.
    void contactTorque(bool forceControl);

    double jointCount = 0.0;
    RobotModel* robotModel = nullptr;
    RobotState* robotState = nullptr;
    std::unique_ptr<v::rtl::CollisionBase> base;
    std::unique_ptr<v::kdl::Solver6> solver;
    v::rtl::CollisionInputs inputs;
    std::array<double, v::common::kArmJoints> contact{};
    v::rtl::CollisionResult result;
    EdgeTrigger<bool> collidedEdge;
};

}  // namespace rc::control
