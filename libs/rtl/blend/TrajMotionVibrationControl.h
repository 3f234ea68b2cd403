#pragma once
// Trajectory vibration control: suppresses residual arm vibration of the
// planned trajectory by input shaping. The trajectory planner hands over
// each move or blend transition as a PathVector when it starts it and feeds
// the unshaped set-point once per interpolation cycle; execute returns the
// shaped set-point. Shaping delays the motion, so the controller keeps its
// own list of segments and shapes older ones until its shaped path position
// has passed the start of the next one.
//
// What is shaped depends on the segment: the cumulative path position
// (read back from the segment's own path geometry, so the shaped motion
// stays on the programmed path), the joint values (tool pose by forward
// kinematics), the tool position directly (Cartesian replay), the
// orientation always through the nine elements of its rotation matrix, and
// a 10-component auxiliary vector element by element. Units mm, deg, s.
//
// Ownership: owns its 39 scalar shapers and the path-object pools (ten
// objects per kind, a ring per kind, built on the heap by the constructor;
// a controller built without curve pools has no Bezier and no B-spline
// objects, about 2.8 MB less); stored segments and the head pointers
// borrow pool objects, never own them. The solver is borrowed from the
// planner and must outlive the controller.
// Threading: one thread (the planner's). Construction, setVibrationParams
// and setPathParams (pool planning) belong to the configuring side of a
// segment; execute, bFinished and the getters allocate nothing, take no
// lock and throw nothing. The segment list is reserved for kReservedSegments
// entries; a longer list grows once.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kdl/RobotSolver.h"
#include "mbl/Matrix.h"
#include "rtl/blend/TrajMotionInputShaper.h"
#include "tpl/path/ArcNew.h"
#include "tpl/path/BSplineNew.h"
#include "tpl/path/BezierNew.h"
#include "tpl/path/JointNew.h"
#include "tpl/path/LineNew.h"
#include "tpl/path/OrientationBaseNew.h"
#include "tpl/path/PathBaseNew.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/path/Spiral.h"
#include "tpl/segment/CmdInputParams.h"
#include "tpl/segment/EAxisSchemeParams.h"
#include "common/CartesianAxes.h"

namespace v {
namespace kdl {
class Solver6;
}  // namespace kdl

namespace rtl {

class TrajMotionVibrationControl {
public:
    using ShaperType = TrajMotionInputShaper::MotionShaperParam::ShaperType;

    static constexpr int kSyncAxes = 20;
    static constexpr int kSchemeRecords = 3;
    static constexpr int kChannels = 10;
    static constexpr int kRotationElements = 9;
    // Objects per path-object pool; an object is handed out again after
    // this many further segments of its kind (and only when no stored
    // segment still points at it).
    static constexpr int kPoolSize = 10;
    static constexpr int kReservedSegments = 20;
    // The shaper the planner always asks for: ZV of mode 1 convolved with
    // ZV of mode 2.
    static constexpr ShaperType kTwoModeShaper = TrajMotionInputShaper::MotionShaperParam::kZvDouble;

    // Shape modes of a segment, chosen from its path type.
    enum ShapeMode : uint32_t {
        kShapeMotion = 0,  // path types 1, 2, 5, 9, 11, 12, 17
        kShapePath = 1,    // path types 6, 7, 20, 21, 31
        kShapeCurve = 2,   // path types 3, 4
        kShapeNone = 4,    // every other type
    };

    // Blend kind of a segment, as the planner assigns it.
    enum BlendKind : int32_t {
        kPlainSegment = 0,
        // 1 to 9: Bezier transition between two Cartesian moves.
        kCartCartFirst = 1,
        kCartCartLast = 9,
        // Bezier transition from a joint move into a Cartesian move.
        kJointCartA = 10,
        kJointCartB = 11,
        // Joint segment whose shaped output is reported as a Cartesian pose.
        kJointPoseBlend = 12,
        // Bezier transition from a Cartesian move into a joint move.
        kCartJointA = 13,
        kCartJointB = 14,
    };

    // Outcome of a call, written into ShaperResult::status.
    enum ResultStatus : int32_t {
        // Shaping ran this cycle; the shaped fields are valid.
        kStatusValid = 0,
        // The head's axis count is below the loaded lead axis (shape mode
        // 0); nothing shaped this cycle.
        kStatusLeadAxis = 1,
        // The spline head's curve evaluation reported a path error.
        kStatusSplineFailed = 2,
        // Vibration shaping is switched off.
        kStatusOff = 3,
        // setPathParams: the new path object reported an error.
        kStatusPathError = 5,
        // setPathParams: the new orientation interpolator reported an error.
        kStatusOrientationError = 6,
        // The segment list is empty.
        kStatusNoSegment = 7,
        // setPathParams: every pool object of the kind the segment needs is
        // still referenced by a stored segment; nothing stored.
        kStatusPoolBusy = 8,
    };

    // Return of setVibrationParams and setPathParams.
    enum CallResult : int32_t {
        kApplied = 0,
        kNotApplied = 1,
    };

    // Blend stage reported in ShaperResult::blendStage.
    enum BlendStage : int32_t {
        kStagePlain = 0,
        kStageTransition = 1,
        kStageSettled = 2,
    };

    // One segment as the planner hands it over; the controller keeps a
    // copy in its list and completes it (pool objects, offsets).
    class PathVector {
    public:
        PathVector() = default;
        PathVector(const PathVector&) = default;
        // Copies every field, like the copy constructor.
        PathVector(PathVector&& other) : PathVector(static_cast<const PathVector&>(other)) {}
        PathVector& operator=(const PathVector&) = default;
        // Copies every field, like the copy assignment.
        PathVector& operator=(PathVector&& other);
        ~PathVector() = default;

        // Pool objects of the controller; null in the planner's copy.
        v::tpl::PathBaseNew* path = nullptr;
        v::tpl::OrientationBaseNew* orientation = nullptr;
        v::tpl::PathInputParams pathInput;
        uint32_t shapeMode = kShapeNone;
        // 0 plain; 1-9 Cartesian-Cartesian Bezier; 10, 11 joint into
        // Cartesian; 12 joint segment reported as a Cartesian pose; 13, 14
        // Cartesian into joint.
        int32_t blendKind = 0;
        // Carried, neither filled nor read by the controller.
        v::tpl::EAxisSchemeParams eAxisSchemes[kSchemeRecords];
        // Lead axis passed plus remaining time at hand-over (s).
        double totalTime = 0.0;
        double axisSyncCoef[kSyncAxes] = {};
        uint32_t leadAxis = 0;
        bool postureOpt = false;
        // |length| of the pool path object (mm); types 1, 2, 3, 4, 9, 11.
        double pathLength = 0.0;
        // Start tool pose, m and rad (tool-relative lines).
        v::mbl::Vector6 startPose;
        v::mbl::Vector6 toolFrame;
        v::mbl::Vector6 userFrame;
        v::mbl::Vector6 baseFrame;
        // Unit reference normal of a curve segment.
        double refNormal[3] = {};
        // Start on the cumulative path coordinate: in joint terms, and in
        // all other cases (set by execute).
        double jointStartOffset = 0.0;
        double startOffset = 0.0;
        uint32_t trajDof = 0;
        double cmdPathLength = 0.0;
        double cmdPathTime = 0.0;
        // Carried, not read.
        double cmdLengthOffset = 0.0;
        // Time elapsed on the segment before its shaping began (s).
        double cmdTimeOffset = 0.0;
    };

    // The shaped set-point of one cycle and its bookkeeping.
    class ShaperResult {
    public:
        ShaperResult() = default;
        ShaperResult(const ShaperResult&) = default;
        ShaperResult(ShaperResult&&) = default;
        ShaperResult& operator=(const ShaperResult&) = default;
        // Copies every field, like the copy assignment.
        ShaperResult& operator=(ShaperResult&& other);
        ~ShaperResult() = default;

        // Joint values (deg) or x, y, z (mm), rx, ry, rz (deg); per s, s^2.
        v::mbl::Vector10 pos;
        v::mbl::Vector10 vel;
        v::mbl::Vector10 acc;
        // Never written by the controller.
        v::mbl::Vector10 extra;
        v::mbl::Vector10 auxPos;
        v::mbl::Vector10 auxVel;
        v::mbl::Vector10 auxAcc;
        uint32_t pathType = 0;
        v::mbl::Vector6 toolFrame;
        v::mbl::Vector6 userFrame;
        v::mbl::Vector6 baseFrame;
        // ResultStatus.
        int32_t status = kStatusValid;
        bool postureOpt = false;
        v::tpl::PathInputParams pathInput;
        double axisSyncCoef[kSyncAxes] = {};
        uint32_t leadAxis = 0;
        int32_t blendKind = 0;
        double totalTime = 0.0;
        int32_t spareFlag = 0;
        double segPassedLength = 0.0;
        double remainTime = 0.0;
        double remainLength = 0.0;
        double passedTime = 0.0;
        double passedLength = 0.0;
        // BlendStage.
        int32_t blendStage = kStagePlain;
    };

    // solver: the planner's solver; one that is not a Solver6 leaves the
    // controller without kinematics (it must then not be executed).
    // curvePools false: for a planner that runs no Bezier or B-spline
    // segment; such a segment is then refused with kStatusPoolBusy.
    explicit TrajMotionVibrationControl(v::kdl::RobotSolver* solver, bool curvePools = true);
    TrajMotionVibrationControl(const TrajMotionVibrationControl&) = delete;
    TrajMotionVibrationControl& operator=(const TrajMotionVibrationControl&) = delete;
    ~TrajMotionVibrationControl();

    // Mode frequencies (rad/s), damping ratios, shaping step (s) and type.
    // Any number below kMinParameter switches shaping off (kNotApplied);
    // otherwise all 39 channels are configured (kApplied).
    int32_t setVibrationParams(const v::mbl::Vector2& freq, const v::mbl::Vector2& damp, double sampleTime,
                               ShaperType type);
    // Restarts from a standing or resumed state: the list is emptied and
    // every channel restarts from the given values on its next step.
    void reset(const v::mbl::Vector10& jointPos, const v::mbl::Vector10& jointVel, const v::mbl::Vector10& cartPos,
               const v::mbl::Vector10& cartVel, v::tpl::PathType pathType, const v::mbl::Vector10& pathState,
               const v::mbl::Vector10& auxPos, const v::mbl::Vector10& auxVel, double curveU);
    // Stores a segment (kApplied) or not (kNotApplied; the list is left as
    // it was and the reason is in the result's status).
    int32_t setPathParams(const PathVector& segment, const v::tpl::CmdInputParams& cmd);
    // Command length (mm) and time (s) of the last stored segment; nothing
    // on an empty list.
    void setCurCmdPathParams(const double& length, const double& time);
    // One shaping cycle. The last two arguments are not used. Returns the
    // controller's result (status ResultStatus); on an early return only
    // the status differs from the previous cycle's result. The reference
    // stays valid until the next call; copy it to keep it.
    const ShaperResult& execute(const v::mbl::Vector10& pathState, const v::mbl::Vector10& jointPos,
                                const v::mbl::Vector10& cartPos, const v::mbl::Vector10& auxPos,
                                const v::mbl::Vector6& userFrame, const v::mbl::Vector6& baseFrame, uint32_t unused,
                                double unusedU);
    // True once the planner has raised the finish state and the shaped
    // output has settled on its target, or nothing is shaped (shaping off,
    // empty list). A failed shaping step is never reported as finished.
    bool bFinished();
    double getDelayTime() const { return delayTime; }
    // Time the shaped output needs to run out after the raw one (s).
    double getFinishDelayTime() const { return kFinishCycles * sampleTime + delayTime; }
    void setFinishState(bool state) { finishState = state; }

    // The last result (re-emitted by the planner while a weave holds).
    const ShaperResult& getResult() const { return result; }
    const std::vector<PathVector>& getSegments() const { return segments; }
    bool isEnabled() const { return enabled; }

private:
    // Tests read and set the internal state through this class.
    friend class TrajMotionVibrationControlTestAccess;

    static constexpr double kMinParameter = 1e-6;
    static constexpr int kFinishCycles = 10;
    // Error bit of a path or orientation error code.
    static constexpr int32_t kErrorBit = 0x200000;
    // Settled tolerances.
    static constexpr double kSettledTol = 1e-6;
    static constexpr double kSettledCurveOriTol = 1e-3;

    // One path-object pool: a ring of `size` objects (kPoolSize, or none).
    template <class T>
    struct Pool {
        std::unique_ptr<T[]> objects;
        int size = 0;
        int count = 0;
        bool wrapped = false;
    };

    // --- set-up and list (this controller's core) ---
    void loadHead(const PathVector& head, bool loadPathInput);
    void judgeCurrentVector();
    bool settled();
    bool nothingToShape() const;
    void resetPathChannels();
    // The next free object of a pool (not referenced by a stored segment
    // or the head), advancing its ring; null when every object is in use.
    template <class T>
    T* takeFromPool(Pool<T>& pool);
    bool referenced(const void* object) const;
    template <class T>
    static void buildPool(Pool<T>& pool, int size);
    template <class T>
    static void resetPool(Pool<T>& pool);
    template <class T>
    static void restartPool(Pool<T>& pool);
    int32_t fail(int32_t status);
    void shapeJointChannels();
    void shapeToolPose();

    // --- orientation ---
    void PostureShaper();
    void calInterpOriConstrain(const double oriPrevIn[common::kRotationAxes],
                               const double oriVelPrevIn[common::kRotationAxes],
                               double (&oriOut)[common::kRotationAxes], double (&oriVelOut)[common::kRotationAxes],
                               double (&oriAccOut)[common::kRotationAxes]);
    void calcArcOriInformation(double (&oriOut)[common::kRotationAxes]);
    void calcBezierOriInformation(double u, double (&oriOut)[common::kRotationAxes]);
    void calcBSplineOriInformation(double u, double (&oriOut)[common::kRotationAxes]);

    // shaping steps (joint, Cartesian, curve)
    // The shaping steps' tests drive them directly through this class.
    friend class TrajMotionVibrationControlShapeProbe;
    // Status pair of a shaping step: first 0, or 1 when the path reports
    // an error; second unused (0).
    using StepStatus = std::pair<int32_t, int32_t>;
    StepStatus Shape_MotionShape_JointSpace();
    StepStatus Shape_MotionShape_CartesianSpace();
    StepStatus Shape_PathShape_JointSpace();
    StepStatus Shape_PathShape_CartesianSpace();
    StepStatus Shape_SplineShape();
    StepStatus Shape_CartBezierShape();
    StepStatus Shape_CartJointBezierShape();
    StepStatus Shape_JointCartBezierShape();
    // Advances curveU on a Bezier path by arc speed v (mm/s) over one step
    // (predictor-corrector on the chord); returns the point at the new
    // parameter. curveU stays in [0, 1] and never decreases; a vanishing
    // tangent leaves it and returns the point at it.
    v::mbl::Vector3 calBezierInterpValue(double v, v::tpl::PathBaseNew* path);
    // Sets the cross-fade duration T (s); returns it.
    double BlendTransition_poly_init(double T);
    // Quintic cross-fade weight at t (s): 0 up to t = 0, 1 from t = T on,
    // and 1 at once for a duration that is not positive.
    void BlendTransition_poly_interp(double t, double& w);
    // A shaping step at or below this (s) is no step: rates read 0.
    static constexpr double kMinShapingStep = 1e-9;
    // diff / sampleTime; 0 while the step is not positive.
    double perStep(double diff) const;
    // sampleTime, or 0 while it is not positive.
    double stepTime() const;
    // True when the path's code is an error (a notice or warning is not).
    static bool pathFailed(v::tpl::PathBaseNew* path);
    // True when passedLength has reached the stored length of the segment
    // whose path object this is (the curve is then run out).
    bool curveRunOut(const v::tpl::PathBaseNew* path) const;
    // Common end of the curve steps: result and previous values := current.
    void finishCurveStep();
    // curvePoint := p, with its rates by differences.
    void takeCurvePoint(const v::mbl::Vector3& p);
    void curvePointRates();
    // ori := the shaped orientation, its rates differenced the short way
    // round.
    void oriFromShaped();
    // The Cartesian output := the curve point and orientation with their
    // rates.
    void packCartFromCurve();
    // Rates of a mixed Cartesian output (a fade between joints and a curve).
    void mixedCartRates();
    // end of shaping steps (joint, Cartesian, curve)

    // --- state ---
    v::kdl::Solver6* solver = nullptr;
    std::vector<PathVector> segments;
    uint32_t curIndex = 0;
    bool acceptSegments = true;

    TrajMotionInputShaper pathShapers[kChannels];
    TrajMotionInputShaper jointShapers[kChannels];
    TrajMotionInputShaper rotationShapers[kRotationElements];
    TrajMotionInputShaper auxShapers[kChannels];
    TrajMotionInputShaper::MotionShaperParam param;
    double frequency[2] = {};
    double damping[2] = {};
    double sampleTime = 0.0;
    bool enabled = false;
    double delayTime = 0.0;
    bool finishState = true;
    int32_t cycleCount = 0;

    // Head segment as loaded.
    v::tpl::PathInputParams curPathInput;
    uint32_t curShapeMode = kShapeNone;
    int32_t curBlendKind = 0;
    uint32_t curLeadAxis = 0;
    double curTotalTime = 0.0;
    double curSyncCoef[kSyncAxes] = {};
    v::tpl::PathBaseNew* curPath = nullptr;
    v::tpl::OrientationBaseNew* curOrientation = nullptr;
    v::mbl::Vector6 curStartPose;
    v::mbl::Vector6 curToolFrame;
    v::mbl::Vector6 curUserFrame;
    v::mbl::Vector6 curBaseFrame;
    double curCmdLength = 0.0;
    double curCmdTime = 0.0;
    double curCmdTimeOffset = 0.0;
    // curPathInput holds the head's path input; the whole record is copied
    // only when the head changes, and into the result once after that.
    bool headInputLoaded = false;
    bool resultInputLoaded = false;

    double refNormal[3] = {};
    bool loadRefNormal = true;
    bool oriConstraintOn = false;
    bool segmentAppended = false;
    v::mbl::Vector6 userFrameIn;
    v::mbl::Vector6 baseFrameIn;
    double lastS = 0.0;

    v::mbl::Vector10 pathRaw;
    v::mbl::Vector10 pathRawPrev;
    v::mbl::Vector10 pathShaped;
    v::mbl::Vector10 pathShapedPrev;
    double passedLength = 0.0;

    v::mbl::Vector10 jointRaw;
    v::mbl::Vector10 jointRawPrev;
    v::mbl::Vector10 jointShaped;
    v::mbl::Vector10 jointShapedPrev;
    v::mbl::Vector10 jointShapedVel;
    v::mbl::Vector10 jointShapedVelPrev;
    v::mbl::Vector10 jointShapedAcc;
    // Tool pose of the shaped joints (elements 0-5; 6-9 stay 0).
    v::mbl::Vector10 shapedToolPose;

    v::mbl::Vector10 cartRaw;
    v::mbl::Vector10 cartRawPrev;
    v::mbl::Vector10 cartShaped;
    v::mbl::Vector10 cartShapedPrev;
    v::mbl::Vector10 cartShapedVel;
    v::mbl::Vector10 cartShapedVelPrev;
    v::mbl::Vector10 cartShapedAcc;

    v::mbl::Vector10 auxRaw;
    v::mbl::Vector10 auxRawPrev;
    v::mbl::Vector10 auxShaped;
    v::mbl::Vector10 auxShapedPrev;
    v::mbl::Vector10 auxShapedVel;
    v::mbl::Vector10 auxShapedVelPrev;
    v::mbl::Vector10 auxShapedAcc;

    // Curve state.
    double curveU = 0.0;
    bool curveStarted = false;
    bool splineContinue = false;
    double prevPassedLength = 0.0;
    double prevArcSpeed = 0.0;
    double lastArcSpeed = 0.0;
    bool chainFlag = false;
    bool speedHeld = false;
    double heldSpeed = 0.0;
    double curvePoint[common::kTranslationAxes] = {};
    double curveVel[common::kTranslationAxes] = {};
    double curveAcc[common::kTranslationAxes] = {};
    double curvePointPrev[common::kTranslationAxes] = {};
    double curveVelPrev[common::kTranslationAxes] = {};

    // Orientation state (deg, deg/s, deg/s^2).
    double shapedOri[common::kRotationAxes] = {};
    double ori[common::kRotationAxes] = {};
    double oriVel[common::kRotationAxes] = {};
    double oriAcc[common::kRotationAxes] = {};
    double oriPrev[common::kRotationAxes] = {};
    double oriVelPrev[common::kRotationAxes] = {};

    // Cross-fade of a transition between joint and Cartesian moves.
    double transitionTime = 0.0;
    int32_t transitionCount = 0;
    double transitionWeight = 0.0;
    double transitionWeightRest = 1.0;
    bool transitionActive = false;
    bool jointCartPending = false;
    double jointCartTime = 0.0;

    // Working copies of the segment being stored by setPathParams.
    v::tpl::PathInputParams newPathInput;
    v::tpl::PathBaseNew* newPath = nullptr;
    v::tpl::OrientationBaseNew* newOrientation = nullptr;
    uint32_t newShapeMode = kShapeNone;
    int32_t newBlendKind = 0;
    double newRefNormal[3] = {};
    double newPathLength = 0.0;

    // Path-object pools.
    Pool<v::tpl::LineNew> linePool;
    Pool<v::tpl::ArcNew> arcPool;
    Pool<v::tpl::JointNew> jointPool;
    Pool<v::tpl::Spiral> spiralPool;
    Pool<v::tpl::BezierNew> bezierPool;
    Pool<v::tpl::BSplineNew> bSplinePool;
    Pool<v::tpl::OrientationBaseNew> orientationPool;

    ShaperResult result;
};

}  // namespace rtl
}  // namespace v
