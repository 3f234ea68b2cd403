#pragma once
// The segment that carries a move into a blended corner: it wraps the
// segment of the current move, forwards the segment interface to it and
// mirrors its cycle results, cuts the move's length at the blend start (plus
// the length of the blend curve), reports the 70 % and 85 % marks on the way
// there and ends the move's run when the blend start is reached, so that the
// planner hands over to the segment that drives the corner. It plans no law
// of its own; lengths and times are those of the wrapped segment's lead axis
// (mm for lines and arcs, deg for joint moves; s).
//
// Ownership: the external-axis state converter is owned; the wrapped
// segment, the corner segments (Bezier segment, joint-space blend, the next
// joint segment) and the Bezier path are borrowed from the planner, which
// creates this object once and re-wires it for every corner.
// Threading: none of its own; used only by the planner's planning thread.
// excute, updateTrajectoryState and the progress queries run every planning
// cycle and neither allocate nor block.
#include <memory>

#include "kdl/RobotSolver.h"
#include "rtl/blend/BezierCornerOps.h"
#include "rtl/blend/BlendOutputNew.h"
#include "rtl/blend/EAxiaTransSolver.h"
#include "tpl/law/BlendTimePlanner.h"
#include "tpl/law/DoubleSInterp.h"
#include "tpl/law/OTGAInterp.h"
#include "tpl/law/OTGAInterruptInterp.h"
#include "tpl/law/OTGBInterp.h"
#include "tpl/path/OrientationBaseNew.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/segment/EAxisSchemeParams.h"
#include "tpl/segment/TrajectoryBaseNew.h"

namespace v {
namespace rtl {
class JJBlend;
}  // namespace rtl

namespace tpl {

class JointTo6New_2;

class BlendToNew : public TrajectoryBaseNew {
public:
    // Motion axes this object reports (getTrajDof) before a segment is wired.
    static constexpr unsigned kOwnMotionAxes = 13;
    // Output axes bounding the inherited lead-axis getters before wiring.
    static constexpr unsigned kOwnAxes = 4;
    // Speed scales at or below this count as no scale.
    static constexpr double kMinTargetScale = 1e-6;
    // Fixed-time planners of the blend-time check: the path along the blend
    // curve and the three orientation angles.
    static constexpr int kBlendTimePlanners = 4;

    // solver: the planner's robot solver, borrowed. Without one only the
    // frame conversions of the corner preparation are unusable.
    explicit BlendToNew(v::kdl::RobotSolver* solver = nullptr);
    ~BlendToNew() override;

    // ---- wiring ----
    // traj must not be null; takes its planned axis count and its state.
    void setTrajectoryBaseNew(TrajectoryBaseNew* traj);
    TrajectoryBaseNew* getTrajectoryBaseNew() const { return wrappedTraj; }
    // Kept only when next is a Bezier corner segment (path type 3); wire
    // its operations first (setBezierCornerOps), else "not available yet"
    // is logged once.
    void setNextTraj(TrajectoryBaseNew* next) override;
    void setNextTrajPath(PathBaseNew* path) override;
    void setNextTrajInfo(const PathInputParams& path, const MotionInputParams& motion,
                         const v::mbl::Vector6& tool, const v::mbl::Vector6& user,
                         const v::mbl::Vector6& base) override;
    // next is kept only when it is a JointTo6New_2.
    virtual void setJJBlend(v::rtl::JJBlend* blend, TrajectoryBaseNew* next);
    // schemes: the planner's three scheme records (read only when on).
    void setEaxisParam(const EAxisSchemeParams* schemes, const v::mbl::Vector6& base, bool on);
    void setBlendTailInfo(const BlendOutputNew& info);
    // The Bezier segment's own operations, borrowed; without them a
    // Cartesian corner is not prepared during look-ahead.
    void setBezierCornerOps(BezierCornerOps* ops) { bezierOps = ops; }
    // Also forgets the Bezier segment at once.
    void setBlendCancel(bool cancel);
    bool getBlendCancel() const { return blendCancel; }
    // Both floored, kept here and passed on to the wrapped segment.
    void setCycleTime(const double& lawCycle, const double& outputCycle, double minimum) override;

    // ---- progress (lead-axis lengths) ----
    // Cuts the wrapped segment's length at the blend start, or restores it
    // after a cancel. Returns errorCode.
    int updateTrajectoryLength();
    // true once, at the first call that finds 70 % (85 %) of the way to the
    // blend start passed.
    bool checkPassQuarterLength();
    bool checkPassHalfLength();
    // Look-ahead form of the blend-start test: marks axis 0 of io completed
    // when io reaches the blend start. The last three arguments are unused.
    void checkInterpOutIsDone(InterpOutputParams& io, LookAheadResults* results, const int& start,
                              const int& count);
    // Speed bound (axis 0 vmax, unscaled) of the prepared Bezier segment; 0
    // without one.
    double getNextTrajMaxMotionVel();

    // ---- corner feasibility and look-ahead ----
    // Whether the corner can be driven at the speed in force: plans the
    // blend's path axis and three orientation axes with fixed-time planners
    // from the state at the blend start. 0 when it can (or when there is
    // nothing to check: no wrapped segment, another path type, standing
    // still at both ends of the blend); otherwise the packed error code of
    // the first axis that failed. Changes only the scratch state of the
    // interpolators and planners it uses.
    int checkBlendTimeSuccessOrNot();
    // Predicts the wrapped segment cycle by cycle; at the cycle that reaches
    // the blend start prepares the corner segment (Bezier or joint-space
    // blend) and continues the window in it, so the window crosses the
    // corner without a gap. Errors show in lookAheadError and results.
    void lookAheadRunInterp(LookAheadResults* results, int start, int count) override;
    // pose (mm, deg) with its velocity and acceleration (RPY rates) re-
    // expressed in the frame ref (m, rad); with withLinear false only the
    // angular rates are rotated. cycle (s) is the step of the rate
    // conversions.
    void calVeloTransInv(const v::mbl::Vector6& ref, double cycle, bool withLinear, v::mbl::Vector6& pose,
                         v::mbl::Vector6& vel, v::mbl::Vector6& acc) const;

    // ---- own logic ----
    // Unwires the segments and clears the marks and the cancel, then the
    // base reset. The corner values and the next-move records stay.
    void reset() override;
    // One cycle of the wrapped segment, mirrored; measures when the blend
    // start will be reached whenever the wrapped segment re-plans its law.
    void excute() override;
    // Time left until the blend start for lines and arcs (negative once
    // passed); otherwise the wrapped segment's answer.
    double getCurLeadAxisRemainTime() override;
    // Follows the wrapped segment; 5 (or 4 under a pause) at the blend start.
    void updateTrajectoryState() override;
    // The wrapped segment completed or the blend start reached.
    bool isInterpCompleted() override;
    int recalcPathInfo() override;
    int getInterpStateStatus() override;

    // ---- stored here, then passed on ----
    void setPathInputParams(const PathInputParams& in) override;
    void setMotionParams(const MotionInputParams& in) override;
    void setDefaultMotionParams(const DefaultJointMotion& in) override;
    void setMaxMotionParams(const MaxJointMotion& joint, const MaxCartMotion& cart,
                            const MaxEAxisMotion& eaxis) override;
    void setCmdInputParams(const CmdInputParams& in) override;
    void setBlendInputParams(const BlendInputParams& in) override;
    void setVeloScaleInputParams(const VeloScaleInputParams& in) override;
    void setProtectedStopInputParams(const ProtectedStopInputParams& in) override;
    void setOpt(bool on) override;
    void setAccOpt(bool on) override;
    void setPostureOpt(bool on) override;
    void setEaxisInterp(bool on) override;
    void setConstVeloMove(bool on) override;
    void setLeadAxisDefined(bool defined, unsigned axis, double coeff) override;
    void setOptInterpParams(const InterpInputParams& in, const MotionOutputParams& out) override;

    // ---- passed on, then mirrored ----
    int calEachCycleInterpingValues() override;
    int calOptCycleInterpingValues(const SingleInterpOutput& lead) override;
    int calLookAheadEachCycleInterpingValues(int cycle, int flag, InterpOutputParams* work,
                                             LookAheadResults* results, int index) override;
    int calCurvePosCoeffs() override;
    // The wrapped segment's lengths less the blend curve.
    int getCurTrajPathLengthBaseOnIndex(unsigned axis, double* out) override;
    int getCurRemainLengthBasedOnIndex(unsigned axis, double* out) override;

    // ---- passed on (neutral answer without a wrapped segment) ----
    int getCurrTrajType() const override;
    void calOptCycleValues(const SingleInterpOutput& value, bool viaKind) override;
    void getCurTrajectoryOutput(TrajectoryOutput* out) override;
    void getInterpState(StateNew* out) override;
    void getOptState(StateNew* out) override;
    void getPathOutParams(PathOutputParams* out) override;
    // 11 (no law) without a wrapped segment.
    int getCurLeadAxisMotionPlanType() override;
    void getCurTrajInterpValues(InterpOutputParams* out) override;
    void getCurLeadAxisInterpValues(SingleInterpOutput* out) override;
    int getCurInterpValuesBasedOnIndex(unsigned axis, SingleInterpOutput* out) override;
    double getMotioPlanningTime() override;
    double getCurLeadAxisPassedTime() override;
    double getCurInterpComposeRemainTime() override;
    double getCurTrajPassedTime() override;
    int getCurLeadAxisPathLength(double* out) override;
    int getCurLeadAxisRemainLength(double* out) override;
    int getCurLeadAxisPassedLength(double* out) override;
    int getCurPassedLengthBaseOnIndex(unsigned axis, double* out) override;
    int getCurLeadAxisLengthDescribedAtU(double* out) override;
    int getCurLeadAxisRemainLengthDescribedAtU(double* out) override;
    int getCurLeadAxisPassedLengthDescribedAtU(double* out) override;
    // The output is cleared first in every case.
    void getLeadAxisMotionIn(SingleMotionInput* out) const override;
    void getMotionIn(MotionInputParams* out) override;
    void getTrajMotionParams(MotionInputParams* out) override;
    void getMotionOutOnIndex(unsigned axis, SingleMotionOutput* out) override;
    void getInterpInIndex(unsigned axis, SingleInterpInput* out) override;
    unsigned getCurLeadAxis() override;
    void getLastPlannerOutput(double* time, int* axis, SingleInterpInput* in, SingleMotionOutput* out) override;
    bool isReplanCanceled() override;
    bool isTargetVeloChanged() override;
    void getInterpValueBasedOnU(double s, double ds, double dds, v::mbl::Vector20* pos, v::mbl::Vector20* vel,
                                v::mbl::Vector20* acc) override;
    // The same as getInterpValueBasedOnU, under the name callers use.
    virtual void getInterpValueBasedOnUgetInterpValueBasedOnU(double s, double ds, double dds,
                                                              v::mbl::Vector20* pos, v::mbl::Vector20* vel,
                                                              v::mbl::Vector20* acc);
    // Identity without a wrapped segment.
    v::mbl::Matrix4 getCurStateTrans() override;
    // This object's own coefficients without a wrapped segment.
    const double* getAxisSyncCoef() override;
    int getCurrentTrajInterpPhase() override;
    int getTrajectoryInterpPointIndex() const override;
    void setResumePathLength(const double& length) override;
    int updateTrajectoryStoppingState() override;
    void calcInterpOriConstrain(const v::mbl::Vector3& prevRpy, const v::mbl::Vector3& prevRate,
                                const double& pathPos, v::mbl::Vector3& rpy, v::mbl::Vector3& rate,
                                v::mbl::Vector3& acc, CalcInterpType type) override;
    bool isInitAndTargetStateEqual() override;
    void calcMotionLawParam() override;
    int calCurveOriCoeffs() override;
    int calCurveEAxisCoeffs() override;
    void setInterpParams() override;
    void calcInterpSyncCoeffs() override;
    void updateReplanFailedParmas() override;
    int stopCurTrajMotionPlanner() override;
    void resumeCurRemainTrajMotionPlanner() override;
    void executeMotionPlan() override;
    void runInterp() override;
    void updateLeadingAxisPlanning() override;

    // Borrowed robot kinematics.
    v::kdl::RobotSolver* solver = nullptr;
    // Owned.
    std::unique_ptr<v::rtl::EAxiaTransSolver> eAxisTransSolver;
    // Joint-space blend of the current corner; null for a Bezier corner.
    v::rtl::JJBlend* jjBlend = nullptr;
    // Lead-axis length the corner removes from the end of the wrapped
    // segment; for a B-spline move the number of end spans cut, plus 0.001.
    double tailCut = 0.0;
    // Length of the blend curve (mm); 0 once the blend is cancelled.
    double blendCurveLength = 0.0;
    // Lead-axis passed length at which the blend starts.
    double blendStartLength = 0.0;
    // Time on the wrapped segment's current lead-axis law at which the
    // blend start is reached (s).
    double blendStartTime = 0.0;
    TrajectoryBaseNew* wrappedTraj = nullptr;
    // The wrapped segment runs to its own end.
    bool blendCancel = false;
    // Bezier segment of the current corner (path type 3), or null.
    TrajectoryBaseNew* nextTraj = nullptr;
    JointTo6New_2* nextJointTraj = nullptr;
    PathInputParams nextPathInput;
    MotionInputParams nextMotionInput;
    // Evaluate the wrapped segment's lead-axis law at a position.
    DoubleSInterp doubleSInterp;
    OTGAInterp otgaInterp;
    OTGBInterp otgbInterp;
    OTGAInterruptInterp otgaInterruptInterp;
    BlendTimePlanner blendTimePlanners[kBlendTimePlanners];
    BlendOutputNew tailInfo;
    OrientationBaseNew nextOrientation;
    // Latched pass marks.
    bool passed70 = false;
    bool passed85 = false;
    PathBaseNew* nextTrajPath = nullptr;
    // Command edges seen by excute.
    bool resumeSeen = false;
    bool commandSeen = false;
    // The last two values of the external-axis limits, kept apart.
    double eAxisMaxTail[2] = {};
    // Borrowed; see setBezierCornerOps.
    BezierCornerOps* bezierOps = nullptr;

private:
    // Path types of the current move's path input.
    bool lineOrArcMove() const;
    bool jointMove() const;
    // Reads the wrapped segment's lead-axis law (profile and interpolation
    // input); the interpolator of its plan type, nullptr for a type without one.
    AbstractInterp* leadAxisLaw(SingleMotionOutput& profile, SingleInterpInput& in);
    // Measures blendStartTime from the wrapped segment's new law.
    void measureBlendStartTime(double passedBefore);
    // The wrapped segment's way-point index once the blend start is reached.
    void markBlendStartReached();
    // The mirrored members after a cycle of the wrapped segment.
    void mirrorCycle();

    // The wrapped segment's lead-axis position, velocity and acceleration
    // at the blend start, from its current law.
    SingleInterpOutput leadStateAtBlendStart();
    // The next path's orientation change (deg), start to goal.
    v::mbl::Vector3 nextOrientationChange();
    // Flange state of the joints (first six of q, qd, qdd) with the external
    // axes (entries 10 to 19) as a TCP state in the next move's user frame.
    // false without a six-axis solver.
    bool jointStateToUserTool(const double* q, const double* qd, const double* qdd, const double* qe,
                              const double* qde, const double* qdde, StateNew& state);
    // Plans axis i of in with its fixed-time planner; its error code, 0 on
    // success.
    int planBlendAxis(const MotionInputParams& in, unsigned i);
    int checkLineOrArcCorner();
    int checkJointCorner();
    // The corner set-ups of the look-ahead; cycle is the look-ahead cycle
    // that reached the blend start, io its prediction. false when the
    // window must end here (the Bezier control data failed).
    bool prepareCorner(int cycle, const InterpOutputParams& io, LookAheadResults& results, bool& reached);
    void setUpJointBlend();
    void takeBezierStart(const InterpOutputParams& io, LookAheadResults& results);
    bool startBezier(int cycle, LookAheadResults& results, bool& reached);
    void timeJointBlend();
    // A Bezier corner can be prepared: its segment and operations are wired.
    bool bezierReady() const { return nextTraj != nullptr && bezierOps != nullptr; }
    bool jointBlendReady() const { return jjBlend != nullptr && nextJointTraj != nullptr; }
};

}  // namespace tpl
}  // namespace v
