#pragma once
// Six-axis force control: while a force-controlled move runs, the wrench
// measured at the flange, carried to the tool point, drives the admittance
// law; its displacement corrects the commanded tool pose (in the tool's own
// frame), and the corrected flange pose becomes joint offsets by inverse
// kinematics. Offsets go into the live state (joint and Cartesian position,
// velocity and acceleration), where the bus output adds them to the
// commanded joints in the same tick; the planner's set-points are never
// changed. The commanded joints are held to the joints' speed and
// acceleration limits and their range (JointMotionLimit); where a joint was
// held, the Cartesian offsets are those of the joints commanded and the
// law keeps only the share of its step the joints made. Near the elbow, wrist and shoulder singularities the velocity
// limits of the correction shrink towards the singular posture, and an
// error is raised at it. While force control is active but no
// force-controlled move runs, the correction decelerates to rest on
// jerk-limited ramps and then holds. init folds the correction into the
// commanded motion and starts from zero.
//
// Errors (category 16, number 6, reaction pause):
//   "Force control kinematics calculation error" with the solver's code as
//     detail ("0x%X"): the corrected pose has no inverse kinematics; the
//     joint and the Cartesian offsets both keep the previous tick's values;
//   "Force control encountered singularity" with the elbow, wrist or
//     shoulder detail: the posture lies at the inner edge of a band, or
//     has crossed it inwards since the previous check.
//
// Ownership: see ForceControl; the controller also owns its solvers, built
// over the robot model's chain when it is constructed. The 4 ms steps use
// `solver` only; the 16 ms wait evaluation works on the record the arm
// cycle publishes each tick and touches neither solver nor the cycle's
// working state, so neither thread ever sees what the other set.
// Threading: init, resolveForceControl, checkSingularity, pauseForceControl
// on the arm cycle's thread; checkWaitCondition on the slow cycle's.
#include <array>
#include <memory>

#include "control/motion/ForceControl.h"
#include "control/motion/ForceWaitEvaluation.h"
#include "control/motion/JointMotionLimit.h"
#include "mbl/Frame.h"

namespace v::kdl {
class Solver6;
}

namespace rc::control {

class ForceControl6 : public ForceControl {
public:
    static constexpr int kKinematicsErrorNumber = 6;
    static constexpr int kSingularityErrorCode = (16 << 16) | 6;
    // Singularity bands: inside the inner edge and beyond the outer edge
    // nothing is scaled; between them the limit towards the singularity is
    // scaled by s^2, s falling linearly from 1 at the outer edge to 0 at
    // the inner edge, where (or once crossed inwards) the error is raised.
    static constexpr double kElbowInner = 10.0;    // deg, |q3|
    static constexpr double kElbowOuter = 20.0;
    static constexpr double kWristInner = 3.0;     // deg, |q5|
    static constexpr double kWristOuter = 6.0;
    static constexpr double kShoulderInner = 5.0;  // mm
    static constexpr double kShoulderOuter = 10.0;
    static constexpr double kRampDuration = 0.5;   // s, raised-cosine ramp of the target force

    ForceControl6(RobotModel* model, RobotState* state);
    ~ForceControl6() override;

    int init() override;
    int resolveForceControl() override;
    int checkSingularity() override;
    // Slow cycle: the wait on the arm cycle's newest published inputs
    // (ForceWaitEvaluation); false while no wait is set and while the
    // cycle has not yet taken the newest posted one.
    bool checkWaitCondition() override;
    double getRobotOperability(const JointVector& q) override;
    int pauseForceControl() override;

    // The 16 ms thread's own solver (null without a chain).
    v::kdl::Solver6* getWaitSolver() { return waitSolver.get(); }
    // Cycle: the frame of the commanded flange pose that the law built
    // last, while `pose` is that pose to the bit; null otherwise. The arm
    // cycle's observers of the next tick compose the same command.
    const v::mbl::Frame* commandFrameFor(const Axes& pose) const;

private:
    using Axes = ForceControl::Axes;
    // Joint offsets from the inverse kinematics of flange pose n (m, rad),
    // the joints held to their limits (JointMotionLimit); 0 or the
    // kinematics error's code. Where a joint was held, `reached` gives the
    // flange pose of the joints commanded and the share of the step they
    // made (JointMotionLimit::hold; 1 where none was held).
    struct Reach {
        bool held = false;
        Axes flange{};
        double share = 1.0;
    };
    int jointOffsetsFor(const Axes& n, Reach& reached);
    // The carried, filtered, dead-banded feedback and the reference wrench
    // of this tick; in work-object axes also the frame of the measured tool
    // pose `a` (flange pose times tool; left alone in tool axes, where the
    // feedback does not need it).
    void feedbackWrench(Axes& fb, Axes& ref, v::mbl::Frame& a);
    // Sets the solver's tool, work-object and base frames (m, rad) unless
    // they are already those of these very poses.
    void handFrames(const Axes& tcp, const Axes& wobj, const Axes& base);
    bool framesHeld(const Axes& tcp, const Axes& wobj, const Axes& base) const;
    int raiseKinematics(int code);
    int raiseSingularity(const char* detail);
    // The singularity scaling rule for one check.
    void scaleLimits(double s, bool approaching, const Axes& c);

    // What the tool setting and the active tool and work object give every
    // tick alike: worked out again only on a tick whose records differ (by
    // bits) from those it was worked out from.
    struct SettingFrames {
        bool valid = false;
        Axes toolOffset{}, tcpBias{}, wobjBias{};
        v::mbl::Matrix6 carry;          // flange wrench to the setting's tool point
        v::mbl::Matrix3 toParamsTool;   // the setting's tool axes into the parameters' tool axes
        v::mbl::Frame tcp;              // the parameters' tool on the flange
        v::mbl::Frame wobjInverse;
        v::mbl::Matrix6 wobjCarry;      // wrench in work-object axes to the base
        bool tcpBounded = false;        // tcpBias finite, its position within kBoundedLength
    };
    const SettingFrames& settingFrames();
    SettingFrames settingFrames_;

    // The poses the solver's frames were last set from by handFrames. Set
    // again from the same poses (to the bit) they would be the same frames,
    // so the control law and the singularity watch set them once between
    // them, and again only when a pose changes. Only this controller sets
    // `solver`'s frames.
    struct HandedFrames {
        bool valid = false;
        Axes tcp{}, wobj{}, base{};
    };
    HandedFrames handed_;
    // The rotation of the law's displacement and the angles (by bits) it
    // was built from: while no moment is controlled they stay zero tick
    // after tick, and the rotation is that of the tick before.
    struct Turn {
        bool valid = false;
        double rx = 0.0, ry = 0.0, rz = 0.0;
        v::mbl::Rotation rotation;
    };
    const v::mbl::Rotation& turnOf(double rx, double ry, double rz);
    Turn turn_;
    // The commanded flange pose the law read last and its frame.
    struct CommandFrame {
        bool valid = false;
        Axes pose{};
        v::mbl::Frame frame;
    };
    CommandFrame command_;
    JointMotionLimit jointLimit;
    std::unique_ptr<v::kdl::Solver6> solver;
    std::unique_ptr<v::kdl::Solver6> waitSolver;
    ForceWaitEvaluation waitEvaluation;  // slow cycle only
    // The previous successful singularity check.
    bool singularityPrimed = false;
    JointVector joint_pos_tmp{};  // deg
    Axes cart_bias_tmp{};
    double preDist = 0.0;  // mm
};

}  // namespace rc::control
