#pragma once
// Blend calculator: for one segment of a corner it works out what the
// planner needs to blend out of that segment (head side, the current move)
// or into it (tail side, the next move). Every calculation starts from
// copies of the segment's move package and its geometric path object. The
// calculator itself, the per-axis coefficients of the segment, its tangents
// and the orientation along an arc are here; the head side, the tail side
// and both points of a segment at once each have a file of their own.
//
// Units: mm, deg, s. The blend motion is planned on 19 axes: 0-9 the arm
// side (Cartesian segments: 0 the path length, 1-3 the orientation; joint
// segments: 0-5 the joints), 10-18 the nine external axes (axis k of scheme
// s is 10 + 3s + k).
//
// Ownership: the calculator owns the objects it creates in its constructor
// (orientation planner, result copies, the empty orientation record, motion
// planner, interpolators); the segment's path object and the result records
// it refers to after a calculation are borrowed. One per side of a corner,
// built with the planner and used only from its planning thread; nothing is
// allocated after construction.
#include <cstdint>
#include <memory>

#include "mbl/Matrix.h"
#include "rtl/blend/BlendOutputNew.h"
#include "rtl/blend/preJoints.h"
#include "tpl/law/DoubleSInterp.h"
#include "tpl/law/InterpCompose.h"
#include "tpl/law/InterpInputParams.h"
#include "tpl/law/InterpOutputParams.h"
#include "tpl/law/MotionInputParams.h"
#include "tpl/law/MotionOutputParams.h"
#include "tpl/law/PlannerCompose.h"
#include "tpl/path/ArcNew.h"
#include "tpl/path/ArcOutputParams.h"
#include "tpl/path/BSplineNew.h"
#include "tpl/path/BSplineOutputParams.h"
#include "tpl/path/JointNew.h"
#include "tpl/path/JointOutputParams.h"
#include "tpl/path/LineNew.h"
#include "tpl/path/LineOutputParams.h"
#include "tpl/path/OriOutputParams.h"
#include "tpl/path/OrientationBaseNew.h"
#include "tpl/path/PathBaseNew.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/segment/BlendInputParams.h"
#include "tpl/segment/DefaultJointMotion.h"
#include "tpl/segment/MaxEAxisMotion.h"
#include "tpl/segment/MaxJointMotion.h"
#include "tpl/segment/VeloScaleInputParams.h"
#include "common/ArmJoints.h"

namespace v {
namespace tpl {

// Error codes of the calculator's steps, 0xD0M1KR: M the ErrorMask, K the
// path kind, R the reason. Every one is a notice (bits 20-23 are 0xD): a
// failed calculation gives the blend up, never the move.
namespace blend_calc_error {
// The segment's path object reports an error, by path kind (row) and
// ErrorMask (column). The tail side of a line carries 0xD21111.
enum PathKind : int { kLineKind = 0, kArcKind = 1, kJointKind = 2, kBSplineKind = 3 };
inline constexpr int32_t kPathError[4][4] = {
    {0xD00111, 0xD01111, 0xD21111, 0xD03111},
    {0xD00121, 0xD01121, 0xD02121, 0xD03121},
    {0xD00131, 0xD01131, 0xD02131, 0xD03131},
    {0xD00141, 0xD01141, 0xD02141, 0xD03141},
};
// The segment's orientation plan reports an error (whatever the mask).
inline constexpr int32_t kOrientationError = 0xD00151;

// The head, tail and point steps store kBase + mask x kMaskDigit + reason.
inline constexpr int32_t kBase = 0xD00000;
inline constexpr int32_t kMaskDigit = 0x1000;
enum Reason : int32_t {
    kLineTooShort = 0x112,        // line length below 1e-12
    kLineDistance = 0x113,        // blend distance (or what is left) too short
    kLineNoBlend = 0x114,         // no blend requested; or, for both points
                                  // at once, nothing left before the end side
    kArcAngle = 0x122,            // arc angle below 1e-12 deg
    kArcDistance = 0x123,         // arc (or joint type 12) blend distance too
                                  // short
    kArcUsable = 0x124,           // no usable arc length
    kArcNoBlend = 0x125,          // no blend on an arc; arc radius below 0.001
    kJointNoTravel = 0x132,       // no joint travel
    kJointLeadTravel = 0x133,     // lead-axis travel too short
    kJointNoBlend = 0x134,        // no blend on a joint move
    kSplineTooShort = 0x142,      // B-spline length below 1e-12
    kSplineTiny = 0x143,          // B-spline blend distance below 1e-12
    kSplineDistance = 0x144,      // B-spline blend distance below 0.5
    kSplineNoBlend = 0x145,       // no blend on a B-spline
    kCartLaw = 0x201,             // the line/arc law fails on its lead axis
    kJointLaw = 0x211,            // the joint law fails on its lead axis
    kJointSampling = 0x212,       // sampling the joint law fails
    kSplineLaw = 0x221,           // the B-spline law fails on axis 0
};
// The code of a failing path object of that kind for the calculation mask;
// a mask outside the four calculations gives 0 (no code).
inline constexpr int32_t pathError(PathKind kind, int32_t mask) {
    return mask >= 0 && mask < 4 ? kPathError[kind][mask] : 0;
}
}  // namespace blend_calc_error

class CalBlendInfoNew {
public:
    // Which calculation is running; selects the digit M of the error codes.
    enum ErrorMask : int32_t {
        BLEND_PATH = 0,      // the blend path between both sides
        HEAD_BLEND = 1,      // the head side
        TAIL_BLEND = 2,      // the tail side
        TAIL_LEAD_AXIS = 3,  // the tail side, lead axis only
    };

    // Step in progress (calcPhase).
    enum CalcPhase : int32_t { PHASE_IDLE = 0, PHASE_POINTS = 1, PHASE_MOTION = 2 };

    // Axes planned before the first calculation sets them.
    static constexpr int32_t kInitialAxisCount = 9;
    // Arm-side axes of a Cartesian and of a joint segment.
    static constexpr int32_t kCartesianPathAxes = 4;
    static constexpr int32_t kJointPathAxes = v::common::kArmJoints;
    // Axes of every blend motion: ten arm-side, nine external.
    static constexpr int32_t kBlendAxes = 19;
    static constexpr int kExternalAxes = 9;
    static constexpr int kFirstExternalAxis = v::common::kFirstExternalAxis;
    // [0..19] travel of each axis, [20..39] its start value.
    static constexpr int kCoeffCount = 2 * kMaxAxes;
    static constexpr int kVeloScales = 5;
    static constexpr int kCartLimits = 4;
    static constexpr int kPointParams = 4;
    // A requested blend radius at or below this (mm) means no blend.
    static constexpr double kUnitTol = 0.01;
    // Lead axis handed to the motion planner to let it choose.
    static constexpr unsigned kAutoLead = 20;
    // Joint samples around a blend point; the last one is the point.
    static constexpr int kBlendSamples = 5;
    // Arcs of a smaller radius (mm) are not blended.
    static constexpr double kMinArcRadius = 0.001;
    // The arc orientation modes of the path record; modes above 2 follow
    // the circle as 2 does.
    static constexpr int32_t kArcOriInterpolated = 0;
    static constexpr int32_t kArcOriHeld = 1;
    static constexpr int32_t kArcOriCarried = 2;
    // Length (mm) within which the point of a B-spline at a distance is
    // searched.
    static constexpr double kSplineLengthTol = 1e-9;
    // Bit of a path's, plan's or law's code that marks an error.
    static constexpr int32_t kErrorBit = 0x200000;

    // axisCount: joints of the arm (the planner passes 6). Throws
    // std::bad_alloc when an owned object cannot be created.
    explicit CalBlendInfoNew(unsigned axisCount);
    CalBlendInfoNew(const CalBlendInfoNew&) = delete;
    CalBlendInfoNew& operator=(const CalBlendInfoNew&) = delete;
    virtual ~CalBlendInfoNew();

    virtual void setHeadTcpPos(const v::mbl::Vector6& pose);
    virtual void setTailTcpPos(const v::mbl::Vector6& pose);

    // Ready for a new calculation: results, working values, the lead axis
    // and blendPointA cleared; copied inputs, limits, TCP poses, ratioA,
    // blendPointB and the axis counts kept.
    void reset();
    void setPostureOpt(bool on);
    // The lead axis of the blend motion is given, not chosen.
    void setLeadAxis(unsigned axis);
    void setBlendPointValue(const v::mbl::Vector10& a, const v::mbl::Vector10& b);

    // First step of every calculation: the travel of each axis over the
    // segment into pathCoeffs; errorCode 0 or a blend_calc_error code.
    void calPathCoeffs(ErrorMask mask);
    void calOriCoeffs();
    void calEAxisCoeffs();

    // Every step below reports through errorCode (0, or
    // blend_calc_error::kBase + mask x kMaskDigit + Reason; a mask outside
    // 0-3 writes no code), the failed flag of blendOut and the members it
    // writes; the entries stop at the first step that leaves errorCode > 0
    // and then set failed.

    // Head side: where the blend leaves the segment before a corner, at the
    // blend distance (second value of blend) before its end.
    void preCalHeadTrajInfo(PathInputParams const& path, BlendInputParams const& blend,
                            VeloScaleInputParams const& veloScale, MotionInputParams const& motion);
    void setHeadMotionLaw(ErrorMask mask);
    void preCalHeadBlendPoints(ErrorMask mask);
    void preCalHeadBlendMotion(ErrorMask mask);

    // Tail side: where the blend rejoins the segment after a corner, at the
    // blend distance (first value of blend) from its start. speedGiven: the
    // entry speed is abs(speed) x the speed ratio.
    void preCalTailTrajInfo(const PathInputParams& path, const BlendInputParams& blend,
                            const VeloScaleInputParams& veloScale, const MotionInputParams& motion,
                            const bool& speedGiven, const double& speed);
    // The tail point and lead axis only; clears failed on success.
    void preCalTailTrajLeadAxis(const PathInputParams& path, const BlendInputParams& blend,
                                const VeloScaleInputParams& veloScale, const MotionInputParams& motion);
    void setTailMotionLaw(ErrorMask mask);
    void preCalTailBlendPoints(ErrorMask mask);
    void preCalTailBlendMotion(ErrorMask mask, const bool& speedGiven, const double& speed);

    // Both blend points of one segment at once (start side into the tail
    // fields, end side into the head fields) and pathRateCoeffs; no motion
    // law except a joint segment's lead-axis choice.
    void calHeadTrajBlendPath(const PathInputParams& path, const BlendInputParams& blend);
    void calBlendPoints(ErrorMask mask);
    // A Cartesian state (x, y, z, rx, ry, rz; rates of RPY) given relative to
    // ref is carried into the frame ref itself is given in. Metres and
    // radians.
    void calVeloTrans(const v::mbl::Vector6& ref, v::mbl::Vector6& pose, v::mbl::Vector6& vel,
                      v::mbl::Vector6& acc);

    // The getters cross over: the planner asks the tail calculator for the
    // head joints and the head calculator for the tail joints.
    preJoints preInterpHeadJoint() const;
    preJoints preInterpTailJoint() const;

    // Unit tangent and normal of an arc path at the point at, or of a
    // B-spline path at parameter at[0]; other paths, and a calculation
    // without its path object, leave both unchanged.
    void updateHeadBlendtangent(v::mbl::Vector3 const& at, v::mbl::Vector3& tangent,
                                v::mbl::Vector3& normal);
    // The start orientation of the orientation plan turned about the arc
    // axis by angle (deg), as RPY (deg).
    void calcArcOriInformation(double const& angle, v::mbl::Vector3& rpy);

    // Owned orientation planner of the segment's orientation change.
    std::unique_ptr<OrientationBaseNew> oriPath;
    // Borrowed; the planner sets segPath before every calculation, the
    // typed views follow it by path type.
    PathBaseNew* segPath = nullptr;
    LineNew* linePath = nullptr;
    ArcNew* arcPath = nullptr;
    JointNew* jointPath = nullptr;
    // Owned copies of the path results.
    std::unique_ptr<LineOutputParams> lineOut;
    std::unique_ptr<ArcOutputParams> arcOut;
    std::unique_ptr<JointOutputParams> jointOut;
    // The orientation planner's plan after calOriCoeffs, else an empty record.
    OriOutputParams* oriOut = nullptr;
    BSplineNew* bSplinePath = nullptr;
    // Owned, created with the calculator: the spline a next move runs from
    // its tail point on (restartedSplineStart).
    std::unique_ptr<BSplineNew> ownBSpline;
    // The B-spline path's own result after calPathCoeffs (borrowed), else
    // the calculator's empty record.
    BSplineOutputParams* bSplineOut = nullptr;
    // Copies of the segment's move package; the motion steps rewrite axes
    // 0-18 of motionIn as the blend's per-axis inputs.
    MotionInputParams motionIn;
    PathInputParams pathIn;
    MotionOutputParams motionOut;
    InterpInputParams interpIn;
    BlendInputParams blendIn;
    // [0] is the speed ratio the motion laws apply.
    double veloScaleIn[kVeloScales];
    std::unique_ptr<PlannerCompose> blendPlanner;
    std::unique_ptr<InterpCompose> blendInterp;
    std::unique_ptr<DoubleSInterp> doubleS;
    BlendOutputNew blendOut;
    // Limits; the planner fills them before a calculation.
    DefaultJointMotion jointDefault;
    MaxJointMotion jointMax;
    // [0] caps the speed of axis 0.
    double cartMax[kCartLimits] = {};
    int32_t calcPhase = PHASE_IDLE;
    int32_t errorCode = 0;
    double unitTol = kUnitTol;
    uint32_t leadAxis = 0;
    bool leadAxisFixed = false;
    int32_t pathAxisCount = kInitialAxisCount;
    int32_t blendAxisCount = kInitialAxisCount;
    // [0] head point along the segment, [1] orientation parameter there;
    // [2] tail distance from the segment start, [3] orientation parameter
    // there.
    double pointParams[kPointParams] = {};
    preJoints headSamples;
    preJoints tailSamples;
    v::mbl::Vector10 blendPointA;
    v::mbl::Vector10 blendPointB;
    double cycleTime = kDefaultCycle;
    double pathCoeffs[kCoeffCount] = {};
    // Limits of the last axis a joint motion law examined, before scaling.
    double savedVmax = 0.0;
    double savedAmax = 0.0;
    // pathCoeffs[i] / |pathCoeffs[leadAxis]|.
    double axisRatios[kMaxAxes] = {};
    double ratioA = 1.0;
    // Time-scaling ratio of the last blend motion.
    double ratioB = 1.0;
    MaxEAxisMotion eAxisMax;
    bool postureOpt = false;
    // x, y, z (mm), rx, ry, rz (deg).
    v::mbl::Vector6 headTcpPos;
    v::mbl::Vector6 tailTcpPos;
    int32_t axisCount;
    // TCP speed (mm/s, line segments) and orientation rates (deg/s) at the
    // tail point.
    v::mbl::Vector6 tailTcpVelo;
    // Rate of each axis per unit speed of the segment's lead axis.
    double pathRateCoeffs[kMaxAxes] = {};

private:
    // Below this a segment has no length to blend on.
    static constexpr double kMinLength = 1e-12;
    // Shortest blend distance (mm, or fraction of a joint move) worth
    // blending.
    static constexpr double kMinBlend = 0.5;
    // A line keeps this much beyond half its length for the other side.
    static constexpr double kHalfMargin = 0.01;
    // Largest blend fraction of a joint move.
    static constexpr double kMaxJointFraction = 0.5;
    // External-axis ratios at or below this count as absent.
    static constexpr double kMinExternalRatio = 1e-9;
    // The lead-axis part of a lead code.
    static constexpr uint32_t kLeadAxisBits = 0xFFFF;
    static bool isLine(int32_t type) { return type == PATH_LINE || type == PATH_LINE_TCP; }
    static bool isArc(int32_t type) { return type == PATH_ARC || type == PATH_FULL_CIRCLE; }
    static bool isJoint(int32_t type) { return type == PATH_JOINT || type == PATH_JOINT2; }
    // Takes a calculation's inputs: the path, the blend, the speed ratios
    // and the motion law.
    void takeInputs(const PathInputParams& path, const BlendInputParams& blend, const VeloScaleInputParams& veloScale,
                    const MotionInputParams& motion);

    // Stores 0xD00000 + mask x 0x1000 + reason when mask is one of the four
    // calculations; returns whether errorCode now reports a failure.
    bool storeError(ErrorMask mask, int32_t reason);
    // The typed view of the segment's path object that the path type needs
    // is missing (no object, or one of another class): true with the
    // path-kind error stored and failed set.
    bool pathViewMissing(ErrorMask mask);
    // The code of a failing path object of that kind (none for a mask
    // outside the four calculations).
    void storePathError(blend_calc_error::PathKind kind, ErrorMask mask);
    // The speed caps of axis 0 (Cartesian limit) and of the external axes.
    void capAxisSpeed(int axis);
    // The per-axis laws of the head (head true) or tail side from the
    // segment's path coefficients.
    void setAxisLaws(ErrorMask mask, bool head);
    // Plans motionIn with the given lead (kAutoLead: chosen by the planner);
    // false when the lead axis' law reports an error. Fetches interpIn and
    // motionOut.
    bool planBlendLaw(unsigned lead);
    // After a Cartesian segment's law is planned: when another axis leads,
    // scales the path's limits to its time and re-plans with the path as
    // lead (ratioB the scale), else the path leads unscaled. False when the
    // re-planned law reports an error.
    bool letPathLead();
    // Lead axis of a joint segment's law unless it is fixed already.
    void chooseJointLeadAxis();
    // Per-joint and external ratios to the lead axis and the lead's limits;
    // false (errorCode set) when the lead travel is below minTravel.
    // With boundarySpeeds the lead's start and end speeds follow the joints'
    // (largestSpeed: the largest joint-derived speed, else the smallest).
    bool setJointLeadRatios(ErrorMask mask, double minTravel, bool boundarySpeeds, bool largestSpeed);
    // axisRatios[i] = pathCoeffs[i] / |pathCoeffs[leadAxis]|.
    void calAxisRatios();
    // Samples of the lead law ending at lead position travel into samples;
    // t and the state at the point come back. false (0x212, failed) on an
    // interpolation error.
    bool sampleJointLaw(ErrorMask mask, double travel, preJoints& samples, double& t,
                        SingleInterpOutput& state);
    // Three elements of a vector from index from on, and back.
    template <int N>
    static v::mbl::Vector3 part3(const v::mbl::Vector<N>& v, int from) {
        return {v[from], v[from + 1], v[from + 2]};
    }
    template <int N>
    static void put3(v::mbl::Vector<N>& v, int from, const v::mbl::Vector3& x) {
        for (int i = 0; i < 3; ++i) v[from + i] = x[i];
    }
    static v::mbl::Vector6 pose6(const v::mbl::Vector3& p, const v::mbl::Vector3& r) {
        return {p[0], p[1], p[2], r[0], r[1], r[2]};
    }
    // Pose (mm, deg) to (m, rad) and back.
    static v::mbl::Vector6 toMetreRadian(const v::mbl::Vector6& pose);
    static v::mbl::Vector6 toMillimetreDegree(const v::mbl::Vector6& pose);
    // Line type 1 and interpolating arcs: the tail rates re-expressed in the
    // orientation plan of the rest of the segment (from the tail point on),
    // entry speed v.
    void reexpressTailRates(double v);
    // How the orientation runs along the arc: kArcOriInterpolated,
    // kArcOriHeld or kArcOriCarried (the posture option carries it too).
    int32_t arcOrientation() const;
    // Orientation (RPY, deg) at arc length s by the arc orientation mode;
    // oriParam receives the orientation-plan parameter when interpolated.
    v::mbl::Vector3 arcRpyAt(double s, double* oriParam);
    // The start orientation carried round the arc axis up to arc length s.
    v::mbl::Vector3 arcCarriedRpy(double s);
    // RPY rates (deg/s) of the carried orientation arriving at arc length s
    // with path speed v, over one cycle.
    v::mbl::Vector3 arcCarriedRate(double s, double v);
    // Point, unit tangent and unit normal of the arc at arc length s.
    void arcPointAt(double s, v::mbl::Vector6& pose, v::mbl::Vector6& tangent, v::mbl::Vector6& normal);
    // External-axis values at distance s of a segment of length L whose
    // travel is pathCoeffs[10..18].
    void externalAt(double s, double L, v::mbl::Vector10& out) const;
    // The arc's branches of the point steps; false when a code was stored.
    bool headArcPoint(ErrorMask mask);
    bool tailArcPoint(ErrorMask mask);
    bool headSplinePoint(ErrorMask mask);
    bool tailSplinePoint(ErrorMask mask);
    bool arcBlendPoints(ErrorMask mask);
    // Parameter of the B-spline at arc length d from its start; the span
    // in which it lies comes back in span.
    double splineParamAt(double d, int& span);
    // Tangent, second derivative and radius at the start of the spline the
    // next move runs after the blend: the way-points past `span` with the
    // tail point `at` in front of them. False when that spline cannot be
    // formed (too few or coincident points).
    bool restartedSplineStart(int span, const v::mbl::Vector3& at, v::mbl::Vector3& tangent,
                              v::mbl::Vector3& second, double& radius);
    // The orientation plan's start and goal orientation (RPY, deg).
    v::mbl::Vector3 oriStartRpy() const;
    v::mbl::Vector3 oriGoalRpy();

    // The empty record oriOut shows before any orientation plan.
    std::unique_ptr<OriOutputParams> emptyOriOut;
    // The record bSplineOut shows before any B-spline calculation.
    std::unique_ptr<BSplineOutputParams> emptySplineOut;
};

}  // namespace tpl
}  // namespace v
