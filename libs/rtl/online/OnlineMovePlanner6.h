#pragma once
// The online speed and jog planner: moves whose goal is a velocity rather
// than a target position. Joint speed moves and joint jog (path type 19),
// Cartesian speed moves and Cartesian jog (18) and the jog of external axes
// (22). Three online speed generators (arm, external-axis schemes, virtual
// external-axis schemes) follow the commanded velocities under acceleration
// and jerk limits; the planner re-targets them when the speed override, the
// command or the package changes, turns their output into one set-point per
// cycle, passes it through the online vibration filters and the inverse
// kinematics step, and decides when the move is paused, held or finished.
//
// Units: mm and deg (per s, per s^2) throughout, like every planner.
//
// Ownership: the planner owns its three generators and three vibration
// filters (built in the constructor, destroyed with it); the base owns the
// differentiators and never owns the solvers. The motion command controller
// owns the one instance.
// Threading: every operation runs on the planning thread; nothing is locked.
// After construction init and excute allocate nothing (fixed-size records
// of 10 or 20 axes), except the shaper windows setParams may widen beyond
// their reserved 4 s.
#include <array>
#include <limits>
#include <memory>

#include "mbl/Frame.h"
#include "mbl/Matrix.h"
#include "rtl/blend/OnlineMovePlanner.h"
#include "rtl/online/OnlineVibrationControl.h"
#include "rtl/planner/TrajPlanLimit.h"
#include "tpl/segment/OnlineSpeedTo.h"

namespace v {
namespace rtl {

// Path types the online planner runs (the package's path type).
enum OnlinePathType : int {
    ONLINE_PATH_CARTESIAN = 18,
    ONLINE_PATH_JOINT = 19,
    ONLINE_PATH_EAXIS_JOG = 22,
};

// init result for a path type the planner does not run.
constexpr int kOnlineUnsupportedPath = -1;

// Crash checkpoints of the online planner (channel kOnlineCheckpointChannel).
constexpr int kOnlineCheckpointChannel = 2;
enum OnlineCheckpoint : int {
    ONLINE_CP_INIT_ENTER = 65,
    ONLINE_CP_INIT_DONE = 66,
    ONLINE_CP_EXCUTE_ENTER = 67,
    ONLINE_CP_IK_ENTER = 68,
    ONLINE_CP_IK_SETPOINT_FAILED = 69,
    ONLINE_CP_IK_LOOKAHEAD_FAILED = 70,
    ONLINE_CP_IK_NEXT_FAILED = 71,
    ONLINE_CP_IK_DONE = 72,
    ONLINE_CP_EXCUTE_DONE = 73,
    ONLINE_CP_ARM_ERROR = 74,
    ONLINE_CP_EAXIS_ERROR = 75,
    ONLINE_CP_VIRTUAL_ERROR = 76,
    ONLINE_CP_IK_ERROR = 77,
};

class OnlineMovePlanner6 : public OnlineMovePlanner {
public:
    using SpeedParam = v::tpl::OnlineSpeedTo::OnlineSpeedToParam;
    using CheckpointRecorder = void (*)(int channel, int code);

    // Arm axes the generator drives (joints 1 to 6, or x, y, z, rx, ry, rz).
    static constexpr int kArmGeneratorAxes = 6;
    // Law sub-cycle of the generators, s (eight per 4 ms cycle).
    static constexpr double kGeneratorSubCycle = 0.0005;
    // Override changes up to this do not re-plan.
    static constexpr double kOverrideTolerance = 0.0001;
    // Speed-factor changes up to this do not re-plan.
    static constexpr double kFactorTolerance = 0.001;

    // Keeps `solver` (not owned); `cycle` is the planning cycle (s).
    OnlineMovePlanner6(v::kdl::RobotSolver* solver, const double& cycle);
    ~OnlineMovePlanner6() override;

    // Prepares the package taken last: 0, or kOnlineUnsupportedPath for a
    // path type other than 18, 19 and 22 (nothing changes then).
    int init() override;
    // One cycle: 0, or the code of a failing generator or of the inverse
    // kinematics step (exec state EXEC_ERROR, errorId holds the code).
    int excute() override;
    void setCurTrajLimit(const TrajPlanLimit& limit) override;
    // Completes the set-point of the cycle (frames; with a Solver6 the
    // flange and TCP values of joint and external-axis set-points, and for
    // joint moves the look-ahead speed limiting that lowers speedFactor)
    // and leaves its result in errorId.
    void inverseKinematice() override;

    // Process-wide recorder of the crash checkpoints (null: none).
    static void setCheckpointRecorder(CheckpointRecorder recorder);

    // The position bounds (deg) of the arm joints a joint move (path type
    // 19: a joint speed move, a continuous joint jog) stops at: once a joint
    // moving towards its bound could no longer stop one cycle's travel
    // short of it after one more cycle (its stop under the move's acceleration and jerk limits, from
    // the generator's state: v sqrt(v / J) below v = A^2 / J, v^2 / 2A +
    // v A / 2J above, an acceleration still under way first brought to
    // zero), or a joint at rest on or beyond its bound is asked outward, the
    // move comes to rest and finishes as a stop command ends it: it ends
    // between one and two cycles' travel before the bound (the margin keeps
    // the drive's lag behind the command's stop inside it, where the safety
    // monitor judges the joint), never past it. A Cartesian move (path type
    // 18: a Cartesian speed move, a Cartesian jog) comes to rest along its
    // line the same way once the pose where its stop, begun one cycle later,
    // would end has a joint within one cycle's travel of the bound it turns
    // towards (its travel over the cycle the stop is put off, there; the
    // joints of both ends by the inverse kinematics): it ends between about
    // one and two of those travels before the bound. Infinite (the
    // default) bounds nothing. The motion command controller sets them
    // before every cycle.
    using JointBounds = std::array<double, kArmGeneratorAxes>;
    void setJointBounds(const JointBounds& low, const JointBounds& high);

    std::unique_ptr<v::tpl::OnlineSpeedTo> armSpeedTo;
    std::unique_ptr<v::tpl::OnlineSpeedTo> eAxisSpeedTo;
    std::unique_ptr<v::tpl::OnlineSpeedTo> virtualEAxisSpeedTo;
    // The base's parameter records of the three generators.
    SpeedParam& armSpeedParam;
    SpeedParam& eAxisSpeedParam;
    SpeedParam& virtualEAxisSpeedParam;
    std::unique_ptr<rc::control::OnlineVibrationControl> armVibration;
    std::unique_ptr<rc::control::OnlineVibrationControl> eAxisVibration;
    std::unique_ptr<rc::control::OnlineVibrationControl> virtualEAxisVibration;
    TrajPlanResult vibrationInput;
    TrajPlanResult vibrationOutput;

    double tcpSpeedLimit = 0.0;    // mm/s
    double elbowSpeedLimit = 0.0;  // mm/s
    double safetyToolFrames[kSafetyToolFrames][6] = {};
    // From init until the first Cartesian cycle.
    bool firstCycle = false;
    // Speed reduction asked by the speed limiting (only lowered during a
    // move) and the factor last applied to the targets.
    double speedFactor = 1.0;
    double appliedSpeedFactor = 1.0;
    // Time spent at rest waiting for the filters to settle, s.
    double vibrationWaitTime = 0.0;
    // Two natural frequencies and two damping ratios for the filters,
    // written by the motion command controller before init.
    double vibrationFreq[2] = {};
    double vibrationDamping[2] = {};
    // Path type of the running move, fixed by init.
    int movePathType = 0;
    // A package of another path type arrived while the move ran: the move
    // comes to rest and ends.
    bool foreignPackage = false;
    // A joint of a joint or Cartesian move reached the point where it must
    // stop to stay within its bound: the move comes to rest and finishes.
    bool boundStop = false;

    // Stopping position and the velocity kept with it of the arm and the
    // external-axis generators (look-ahead of the speed limiting).
    v::mbl::Vector10 stopLookAheadJoints;
    v::mbl::Vector10 lookAheadJointVel;
    v::mbl::Vector10 eAxisStopLookAhead;
    v::mbl::Vector10 eAxisLookAheadVel;

    // Cartesian moves. The start flange pose in the robot base frame (mm,
    // deg); the integrated generator displacement (mm, deg); the TCP pose
    // at the first cycle and of this cycle in the user frame (m, rad); the
    // flange poses at the look-ahead point and one cycle after it (mm,
    // deg); the tool and base frame in force this cycle (mm, deg).
    v::mbl::Vector6 startFlangePose;
    v::mbl::Vector6 displacement;
    v::mbl::Vector6 startPose;
    v::mbl::Vector6 currentPose;
    v::mbl::Vector6 lookAheadPose;
    v::mbl::Vector6 lookAheadNextPose;
    v::mbl::Vector6 moveTool;
    v::mbl::Vector6 moveBase;

private:
    // The user speed ratio, 0 while it is not valid.
    double currentOverride() const;
    // A joint of the running joint move, standing at pos with vel and acc
    // (deg, /s, /s^2), must stop now to stay within its bound
    // (setJointBounds).
    bool mustStopAtBound(const v::mbl::Vector10& pos, const v::mbl::Vector10& vel,
                         const v::mbl::Vector10& acc) const;
    // The same for the running Cartesian move, its generator moving at vel
    // and acc (mm, deg per s and s^2) from the displacement of this cycle
    // (none before the first); false without a bound or a Solver6, or where
    // a pose of the stop is out of reach. Two inverse kinematics, nothing
    // allocated.
    bool cartesianMustStopAtBound(const v::mbl::Vector10& vel, const v::mbl::Vector10& acc);
    // A move that must stop at its bound from rest is not started: its
    // targets become zero (even a stop asked at once lets the generators
    // creep).
    void holdFromRest();
    static void checkpoint(int code);
    static bool askFinished(rc::control::OnlineVibrationControl* control);
    // Registers the vibration query before the base is built; returns
    // `solver`.
    static v::kdl::RobotSolver* registerQueries(v::kdl::RobotSolver* solver);

    // Speed limits of the running path type into the parameter records.
    void refreshSpeedLimits();
    // Arm record from the package (start state, targets, limits).
    void fillArmParam(double override);
    void fillEAxisParams(double override);
    void primeEAxisResult();
    void initJointDiffs();
    // Start state of every axis in use of a record from its generator.
    static void takeGeneratorState(SpeedParam& param, const v::tpl::OnlineSpeedTo& gen);
    static void restart(v::tpl::OnlineSpeedTo& gen, const SpeedParam& param, bool paramsFirst);
    // Branches of excute step 4; false when nothing was re-planned.
    void stopGenerators();
    void resumeGenerators();
    // The arm generators' target speeds (vmax x scale) and limits from the
    // package's motion input.
    void armTargetsAndLimits(double scale);
    // The configured schemes' target speeds, vmax x scale.
    void schemeTargets(double scale);
    void replanForOverride(double override);
    void replanForFactor(double override);
    void takeNewPackage(double override);
    int runGenerators();
    void buildSetPoint();
    void filterSetPoint();
    void decideEndOfMove();
    bool filtersSettled();

    // Speed-limit terms (1: no reduction) of joints q moving at qd (deg,
    // deg/s): the joints, the elbow, the monitored tool points, and the TCP
    // of a joint move.
    double jointTerm(const v::mbl::Vector6& qd) const;
    double elbowTerm(const v::mbl::Vector6& q, const v::mbl::Vector6& qd);
    double toolPointTerm(v::kdl::Solver6& solver, const v::mbl::Vector6& q, const v::mbl::Vector6& qd);
    double tcpTerm(v::kdl::Solver6& solver, const v::mbl::Vector6& q, const v::mbl::Vector6& qd);
    // Lowers speedFactor by a combined term f, given the lead axis's
    // look-ahead and commanded velocities.
    void lowerSpeedFactor(double f, double leadLookAheadVel, double commanded);
    void limitJointMoveSpeed(v::kdl::Solver6& solver);

    // End frame of scheme k for axis positions in mm or deg; false without
    // a solver for the scheme.
    bool schemeEndFrame(int k, const double (&axes)[kSchemeAxisSlots], v::mbl::Frame& end);
    // First configured scheme with this install value, -1 for none.
    int firstScheme(int install) const;
    // Cartesian start: user frame on a positioner, start velocity and
    // acceleration of the TCP into the arm record.
    void prepareCartesianStart();
    // The base frame of this cycle, moved with a rail scheme.
    void updateMoveBase();
    // The base frame carried by rail scheme `rail` standing at `axes`.
    v::mbl::Vector6 railBase(int rail, const double (&axes)[kSchemeAxisSlots]);
    // End frame of scheme k at `axes` in the robot base (mm, deg); false
    // without a solver for the scheme.
    bool schemeUserFrame(int k, const double (&axes)[kSchemeAxisSlots], v::mbl::Vector6& user);
    // The flange pose that keeps the TCP of the previous set-point in place
    // with scheme k (install value `install`) standing at `axes`.
    bool linkedFlange(v::kdl::Solver6& solver, int k, int install, const double (&axes)[kSchemeAxisSlots],
                      v::mbl::Vector6& flange);
    // Arm joints of a linked external-axis jog and its speed limiting; 0 or
    // the code of a failed inverse kinematics.
    int linkedJogIk(v::kdl::Solver6& solver);
    // The TCP start pose (m, rad) in the frames the displacement is made
    // in, with the solver left in those frames and moveTool set.
    v::mbl::Vector6 cartesianStart(v::kdl::Solver6& solver);
    // The flange pose (mm, deg) of displacement d from start, in the
    // solver's frames.
    v::mbl::Vector6 cartesianFlange(v::kdl::Solver6& solver, const v::mbl::Vector6& start,
                                    const v::mbl::Vector6& d);
    void buildCartesianSetPoint(v::kdl::Solver6& solver);
    // Joints of a Cartesian set-point and its look-ahead speed limiting; 0
    // or the code of a failed inverse kinematics.
    // The set-point's joints for a flange pose (IK seeded at the last
    // set-point) with their rates by differences, into the result; the
    // solver's code.
    int flangeToJoints(v::kdl::Solver6& solver, const v::mbl::Vector6& flange, v::mbl::Vector6& q,
                       v::mbl::Vector6& qd, v::mbl::Vector6& qdd);
    int cartesianIk(v::kdl::Solver6& solver);

    JointBounds boundLow_ = filled(-std::numeric_limits<double>::infinity());
    JointBounds boundHigh_ = filled(std::numeric_limits<double>::infinity());
    static JointBounds filled(double value) {
        JointBounds b{};
        b.fill(value);
        return b;
    }
};

}  // namespace rtl
}  // namespace v
