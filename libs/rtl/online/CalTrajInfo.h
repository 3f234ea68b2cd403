#pragma once
// Duration of one move, found without moving the arm. From the move's path
// and motion inputs, its frames and the arm's limits it builds the path
// geometry, plans the per-axis motion laws time-aligned to a lead axis,
// optionally derives the acceleration limit from the joint torque limits at
// the start of the move, samples the path through the inverse kinematics to
// find points the arm cannot reach, and returns the planned duration in
// milliseconds, or 0 when any step fails (the code stays in errorCode).
//
// Ownership: the solver, the path objects, the orientation planner, the
// motion-law composition and the interpolator are built once in the
// constructor and shared with nobody; the chain is borrowed and must
// outlive the object. One instance serves the whole process.
// Threading: used by one calculation task at a time, on that task's thread;
// no locks. A request allocates nothing beyond what the path and law
// objects do themselves.
//
// Units: mm, degrees, seconds (startPoseSI: m and rad). Joint moves plan six
// axes (joint distances in degrees); Cartesian moves four (path length in
// mm, then the changes of the three orientation angles in degrees).
#include <cstdint>
#include <memory>

#include "mbl/Matrix.h"
#include "tpl/law/InterpInputParams.h"
#include "tpl/law/AbstractPlanner.h"
#include "tpl/law/InterpOutputParams.h"
#include "tpl/law/MotionInputParams.h"
#include "tpl/law/MotionOutputParams.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/segment/MaxCartMotion.h"
#include "tpl/segment/MaxJointMotion.h"
#include "common/ArmJoints.h"

namespace v {
namespace kdl {
class Chain;
class Solver6;
}  // namespace kdl
namespace tpl {
class ArcNew;
class ArcOutputParams;
class DoubleSInterp;
class JointNew;
class JointOutputParams;
class LineNew;
class LineOutputParams;
class OrientationBaseNew;
class PlannerCompose;
}  // namespace tpl

namespace rtl {

namespace cal_traj_error {
// A moving axis with a limit that is not a finite positive number (speed,
// jerk), a non-finite acceleration limit, a non-finite distance, or a
// cycle time that is not positive: the same code the motion laws give for
// invalid input, raised before any law is planned.
constexpr int32_t kInvalidInput = v::tpl::motion_law_error::kInvalidInput;
}  // namespace cal_traj_error

class CalTrajInfo {
public:
    // Axes the composition is built for and the "choose the lead axis"
    // request.
    static constexpr int kPlannerAxes = 20;
    static constexpr int kJointAxes = v::common::kArmJoints;
    // Bounds of the reachability sample spacing, percent of the duration.
    static constexpr int kMinCheckStepPercent = 5;
    static constexpr int kMaxCheckStepPercent = 100;
    // An unset acceleration limit becomes this many times the speed limit.
    static constexpr double kDefaultAccPerVel = 20.0;
    // Below this first-cycle joint acceleration norm (deg/s^2) the torque
    // limits cannot refine the plan.
    static constexpr double kMinRefineAcc = 0.001;
    // Scale of the unit joint acceleration of joint moves and of the unit
    // Cartesian acceleration of Cartesian moves.
    static constexpr double kJointUnitAcc = 100.0;
    static constexpr double kCartUnitAcc = 1000.0;
    // A Cartesian acceleration part below this norm is taken as none.
    static constexpr double kMinCartAccNorm = 1e-6;
    // Torque differences below this (N m) say nothing about a joint; a scale
    // below it counts as not yet found.
    static constexpr double kMinTorqueDiff = 1e-9;
    // A refined joint acceleration limit must exceed this (deg/s^2).
    static constexpr double kMinJointAccLimit = 1.0;

    CalTrajInfo(v::kdl::Chain* chain, double cycleTime);
    CalTrajInfo(const CalTrajInfo&) = delete;
    CalTrajInfo& operator=(const CalTrajInfo&) = delete;
    virtual ~CalTrajInfo();

    // Tool, user and base frames (x, y, z mm; rx, ry, rz deg) and gravity.
    void setTrajCoordInfo(const v::mbl::Vector6& tool, const v::mbl::Vector6& user,
                          const v::mbl::Vector6& base, const v::mbl::Vector3& gravity);
    // One request; clears the previous request's results and code.
    void setTrajParams(const v::mbl::Vector6& startJoints, const v::tpl::PathInputParams& path,
                       const v::tpl::MotionInputParams& motion, int checkStepPercent);
    void setMaxMotionParams(const v::tpl::MaxJointMotion& joint, const v::tpl::MaxCartMotion& cart);

    // Planned duration in ms; 0.0 on any failure or for a path type that is
    // not estimated (the latter without a code).
    double execute();

    // The steps of execute; each leaves its code in errorCode.
    // Path types 10 and 13: way-point 1 (a pose) into joints.
    void calInvPos();
    void calPathCoeffs();
    // The orientation step of calPathCoeffs alone; errorCode is then the
    // orientation planner's code, a warning included.
    void calOriCoeffs();
    void calTrajMotionLaw();
    // Cartesian moves: samples of the planned move through the inverse
    // kinematics.
    void checkSingularity();
    // A lead-axis sample into joints; on success true with the joints
    // stored, on failure false with the joints unchanged.
    bool calInterpingValues(const v::tpl::SingleInterpOutput& sample, v::mbl::Vector6& joints);

    std::shared_ptr<v::kdl::Solver6> solver;
    std::shared_ptr<v::tpl::OrientationBaseNew> oriPlanner;
    std::shared_ptr<v::tpl::LineNew> linePath;
    std::shared_ptr<v::tpl::ArcNew> arcPath;
    std::shared_ptr<v::tpl::JointNew> jointPath;
    std::shared_ptr<v::tpl::LineOutputParams> lineOutput;
    std::shared_ptr<v::tpl::ArcOutputParams> arcOutput;
    std::shared_ptr<v::tpl::JointOutputParams> jointOutput;
    v::tpl::MotionInputParams motionInput;
    v::tpl::PathInputParams pathInput;
    v::tpl::MotionOutputParams motionOutput;
    v::tpl::InterpInputParams interpInput;
    std::shared_ptr<v::tpl::PlannerCompose> plannerCompose;
    std::shared_ptr<v::tpl::DoubleSInterp> leadInterp;
    v::tpl::MaxJointMotion maxJointMotion;
    v::tpl::MaxCartMotion maxCartMotion;
    v::mbl::Vector3 gravity;
    int errorCode = 0;
    int checkStepPercent = kMaxCheckStepPercent;
    int leadAxis = 0;
    int axisNum = kPlannerAxes;
    double pathCoeffs[10] = {};
    double axisScale[10] = {};
    double cycleTime = 0.0;
    v::mbl::Vector6 startPoseSI;
    v::mbl::Vector6 toolFrame;
    v::mbl::Vector6 userFrame;
    v::mbl::Vector6 baseFrame;
    v::mbl::Vector6 startJoints;

private:
    bool isJointMove() const;
    bool isCartesianMove() const;
    // Plans motionInput with a free lead axis; false on a code.
    bool planLaws();
    // Finite distances and usable limits on every moving axis.
    bool motionInputValid() const;
    // Loads the lead axis into leadInterp and samples it at t.
    v::tpl::SingleInterpOutput leadSample(double t);
    // A Cartesian pose (mm, deg) as a flange pose of the world frame, solved
    // nearest to reference; the solver's code.
    int solvePose(const v::mbl::Vector6& pose, const v::mbl::Vector6& reference, v::mbl::Vector6& joints);
    // Torque-limited acceleration limits (items 5 to 10 of the law step).
    void refineByTorque();
    // Orientation plan into pathCoeffs 1 to 3; the planner's code.
    int orientationStep();
    // Way-point 0 as start pose in m and rad.
    void storeStartPose();
};

}  // namespace rtl
}  // namespace v
