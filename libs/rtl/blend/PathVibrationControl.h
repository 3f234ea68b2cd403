#pragma once
// Path vibration shaper of the planner: every interpolation cycle it takes
// the raw set-point of the running segment (joints, flange pose, auxiliary
// values), runs every element through a two-mode input shaper and returns
// one consistent shaped set-point: joints, flange pose in the robot base
// frame and tool pose in the user frame, each with velocity and
// acceleration. Joint moves are shaped in joint space (the poses follow by
// forward kinematics), Cartesian moves in Cartesian space (the joints follow
// by inverse kinematics), and a Bezier corner between a joint move and a
// Cartesian move cross-fades between the two.
//
// Ownership: owned by one trajectory planner; the robot solver is borrowed
// and must outlive this object. The 39 channel shapers and the segment list
// are created at construction; execute, bFinished and reset allocate
// nothing. setVibrationParams sizes the shaper windows when they grow and
// belongs to the configuring step.
// Threading: used only from the planner's thread; no locks. execute changes
// the solver's tool, user and base frames for its conversions and restores
// them before it returns.
#include <cstdint>
#include <memory>

#include "mbl/Matrix.h"
#include "rtl/blend/TrajMotionInputShaper.h"
#include "tpl/path/PathInputParams.h"
#include "common/CartesianAxes.h"

namespace v {
namespace kdl {
class RobotSolver;
class Solver6;
}  // namespace kdl

namespace rtl {

class PathVibrationControl {
public:
    using Vector3 = v::mbl::Vector3;
    using Vector6 = v::mbl::Vector6;
    using Vector10 = v::mbl::Vector10;
    using MotionShaperParam = TrajMotionInputShaper::MotionShaperParam;

    static constexpr int kChannels = 10;
    static constexpr int kRotationElements = 9;
    static constexpr int kSyncAxes = 20;
    // Segments kept between two resets; when the list is full the oldest
    // is dropped, so storing a segment never allocates.
    static constexpr int kSegmentCapacity = 20;
    // Values closer than this count as equal when deciding whether the
    // shaped motion has settled.
    static constexpr double kSettleTolerance = 1e-9;
    // Two angles that differ by whole turns within this are the same angle.
    static constexpr double kTurnTolerance = 1e-6;
    // Frequencies, damping ratios and sample times below this switch
    // shaping off.
    static constexpr double kMinParameter = 1e-6;
    // A transition whose remaining weight is below this is complete.
    static constexpr double kTransitionDone = 1e-6;

    // Space the running segment is shaped in.
    enum ShapingSpace : int32_t {
        kSpaceNone = 0,
        kSpaceJoint = 1,
        kSpaceCartesian = 2,
        // Cross-fade over a Bezier corner between a joint and a Cartesian move.
        kSpaceTransition = 3,
        // Path type 23: nothing is shaped.
        kSpaceUnshaped = 4,
    };

    // Status of a PathVibrationOutput; the result of the last execute.
    enum Status : int32_t {
        kStatusShaped = 0,
        // Inverse kinematics of the shaped flange pose failed (Cartesian move).
        kStatusCartesianIkFailed = 3,
        // Inverse kinematics failed in a Cartesian-to-joint corner.
        kStatusCartToJointIkFailed = 4,
        // Inverse kinematics failed in a joint-to-Cartesian corner.
        kStatusJointToCartIkFailed = 5,
        // Shaping is switched off (or no six-axis solver is available).
        kStatusShapingOff = 5,
    };

    // Result of setVibrationParams.
    enum ParamsResult : int {
        kParamsAccepted = 0,
        // A frequency, a damping ratio or the sample time is below
        // kMinParameter (or not a number), or the solver is not a six-axis
        // solver: shaping is switched off.
        kParamsRejected = 1,
    };

    // Result of the shaping steps.
    enum StepResult : int {
        kStepDone = 0,
        kStepIkFailed = 1,
    };

    // What execute needs to know about the running segment.
    struct PathVibrationInput {
        int32_t pathType = 0;
        // Blend kind of a Bezier corner (v::tpl::BlendTypeNew), 0 otherwise.
        int32_t blendKind = 0;
        // Frames of the move (mm, deg).
        Vector6 toolFrame;
        Vector6 userFrame;
        Vector6 baseFrame;
        // Lead axis passed plus remaining time of the segment (s).
        double totalTime = 0.0;
    };

    // One segment as the planner hands it over.
    struct PathVector {
        v::tpl::PathInputParams pathInput;
        int32_t blendKind = 0;
        // Shaping space of the segment (ShapingSpace), set by setPathParams.
        int32_t shapeMode = kSpaceNone;
        // Planned duration (s).
        double totalTime = 0.0;
        double axisSyncCoef[kSyncAxes] = {};
        int32_t leadAxis = 0;
        Vector6 toolFrame;
        Vector6 userFrame;
        Vector6 baseFrame;
        // Time on the head segment after which the list may move on (s).
        double switchTime = 0.0;
        int32_t trajDof = 0;
        // Corner from a joint move into a Cartesian move (kinds 10, 11).
        bool jointToCart = false;
        // Corner from a Cartesian move into a joint move (kinds 13, 14).
        bool cartToJoint = false;
    };

    // The shaped set-point of one cycle.
    struct PathVibrationOutput {
        Vector10 jointPos;
        Vector10 jointVel;
        Vector10 jointAcc;
        // Flange in the robot base frame (mm, deg; RPY rates); entries 6..9 are 0.
        Vector10 cartPos;
        Vector10 cartVel;
        Vector10 cartAcc;
        // Tool in the user frame; entries 6..9 are 0.
        Vector10 toolPos;
        Vector10 toolVel;
        Vector10 toolAcc;
        Vector10 extra;
        Vector10 auxPos;
        Vector10 auxVel;
        Vector10 auxAcc;
        int32_t pathType = 0;
        // Frames of the last shaped cycle.
        Vector6 toolFrame;
        Vector6 userFrame;
        Vector6 baseFrame;
        // Status (kStatus...).
        int32_t status = kStatusShaped;
        bool spareFlag = false;
    };

    // The solver is used as a six-axis solver; any other solver leaves
    // shaping switched off.
    explicit PathVibrationControl(v::kdl::RobotSolver* solver);
    ~PathVibrationControl();
    PathVibrationControl(const PathVibrationControl&) = delete;
    PathVibrationControl& operator=(const PathVibrationControl&) = delete;

    // Frequencies are natural angular frequencies (rad/s) of the two modes,
    // damping ratios dimensionless, ts the cycle (s). Returns a
    // ParamsResult. Parameters that no shaper accepts (a damping ratio of 1
    // or more, an unbounded window) make every channel pass its input
    // through undelayed.
    int setVibrationParams(const v::mbl::Vector2& frequency, const v::mbl::Vector2& damping, double ts,
                           MotionShaperParam::ShaperType type);

    // Restarts from the start state of a move: the shaped motion starts
    // exactly at q0, x0 and aux0. start and spare are not used.
    void reset(const Vector10& q0, const Vector10& qd0, const Vector10& x0, const Vector10& xd0, int32_t pathType,
               int32_t blendKind, const Vector10& start, const Vector10& aux0, const Vector10& auxd0, double spare);

    // Stores a copy of the segment with its shaping space.
    void setPathParams(const PathVector& segment);

    // One shaping cycle. joints (deg), cartesian (flange in the robot base
    // frame, mm and deg), aux (any unit). time is not used. On an inverse
    // kinematics failure or while shaping is off the previous result comes
    // back with the failure status.
    PathVibrationOutput execute(const double& time, const Vector10& joints, const Vector10& cartesian,
                                const Vector10& aux, PathVibrationInput input);

    // True once the shaped motion has settled on the raw set-point and the
    // shapers hold no earlier motion; after a failed cycle, the finish state.
    bool bFinished() const;
    // Shaper delay plus ten cycles (s).
    double getDelayTime() const;
    void setFinishState(bool state) { finishState = state; }
    // Drops the head of the segment list once a transition has completed.
    void judgeCurrentVector();

    // Orientation shaping: rpy is this cycle's raw orientation, rpyInit the
    // previous one (deg); returns the shaped orientation (deg).
    Vector3 PostureShaper(const Vector3& rpy, const Vector3& rpyInit);
    // Moves each angle of target by the whole turns that bring it within
    // half a turn of reference (deg).
    static void PostureDeal(const double reference[common::kRotationAxes], double target[common::kRotationAxes]);
    // out := b brought within half a turn of a, minus a (deg).
    static void Deal_PostureCross(const double a[common::kRotationAxes], const double b[common::kRotationAxes],
                                  double out[common::kRotationAxes]);
    // Sets the transition duration T (s) and returns it.
    double BlendTransition_poly_init(double duration);
    // Quintic cross-fade weight at t: 0 at 0, 1 from T on.
    void BlendTransition_poly_interp(double t, double& weight) const;

    // Shaping steps of execute; kStepDone or kStepIkFailed.
    int Shape_PathShape_JointSpace();
    int Shape_PathShape_CartesianSpace();
    int Shape_CartJointBezierShape();
    int Shape_JointCartBezierShape();

    const PathVibrationOutput& getResult() const { return result; }
    int32_t getStatus() const { return result.status; }
    int32_t getShapingSpace() const { return shapingSpace; }
    bool isEnabled() const { return enabled; }
    bool isFirstSegment() const { return firstSegment; }
    double getBlendWeight() const { return blendWeight; }
    double getTransitionTime() const { return transitionTime; }
    int segmentCount() const { return segmentsStored; }
    // Segment i of the list, 0 being the head; i is meant to be below
    // segmentCount (other values wrap around the list's room).
    const PathVector& segment(int i) const;

private:
    // Space of a segment of path type t and blend kind b; corners between
    // joint and Cartesian moves are shaped as a transition unless
    // firstSegment holds.
    static int32_t spaceOf(int32_t pathType, int32_t blendKind, bool firstSegment);
    // Cross-fades the six pose entries toward (cartToJoint) or away from
    // the flange pose of the shaped joints, then solves the joints.
    int shapeTransition(bool cartToJoint);
    // Joints 0..5 := solution of the flange pose cartShaped near the shaped
    // joints; false when inverse kinematics fails (nothing changed).
    bool solveShapedJoints();
    // Joint velocity and acceleration by differences (all ten entries).
    void differenceJoints();
    // Flange velocity and acceleration of the shaped joints.
    void flangeRatesOfJoints();
    // Tool pose, velocity and acceleration in the user frame of the
    // shaped flange motion.
    void toolPoseOfFlange();
    // Whether the raw set-point equals the previous one (or, right after a
    // reset, the start state) in every entry.
    bool rawUnchanged(const Vector10& joints, const Vector10& cartesian, const Vector10& aux) const;
    bool shapedSettled() const;

    v::kdl::Solver6* solver = nullptr;
    // Ring of the stored segments: segmentsStored entries from segmentHead.
    std::unique_ptr<PathVector[]> segments;
    int segmentHead = 0;
    int segmentsStored = 0;

    TrajMotionInputShaper jointShapers[kChannels];
    TrajMotionInputShaper cartShapers[kChannels];
    TrajMotionInputShaper rotationShapers[kRotationElements];
    TrajMotionInputShaper auxShapers[kChannels];

    PathVibrationOutput result;
    int32_t pathTypeIn = 0;
    MotionShaperParam param;
    int32_t blendKindIn = 0;
    double segmentTime = 0.0;

    Vector10 jointRaw, jointInit, jointShaped, jointShapedPrev;
    Vector6 jointFkPose;
    Vector10 jointShapedVel, jointShapedVelPrev, jointShapedAcc;
    Vector10 cartRaw, cartInit, cartShaped;
    Vector10 toolPose;
    Vector10 cartShapedPrev, cartShapedVel;
    Vector10 toolPoseVel;
    Vector10 cartShapedVelPrev, cartShapedAcc;
    Vector10 toolPoseAcc;
    double delayTime = 0.0;
    double blendWeightRest = 0.0;
    double blendWeight = 0.0;
    double transitionTime = 0.0;
    int32_t transitionCount = 0;
    Vector10 auxRaw, auxInit, auxShaped, auxShapedPrev, auxShapedVel, auxShapedVelPrev, auxShapedAcc;

    int32_t shapingSpace = kSpaceNone;
    double frequency[2] = {};
    double damping[2] = {};
    double sampleTime = 0.0;
    bool enabled = false;
    Vector6 toolFrameIn, userFrameIn, baseFrameIn;
    bool finishState = true;
    int32_t resetPathType = 0;
    int32_t resetBlendKind = 0;
    bool firstSegment = true;

    // Cycles the shaper windows span (last impulse), and cycles for which
    // the raw set-point has not changed. The shaped output can only be
    // settled for good once every window holds nothing but the present
    // raw set-point.
    int32_t windowCycles = 0;
    int32_t steadyCycles = 0;
};

}  // namespace rtl
}  // namespace v
