#pragma once
// Segment of a corner transition (path type 3): the tool centre point leaves
// one move at a cut point, runs along a quintic BezierNew and joins the next
// move at a second cut point, while the orientation and up to nine external
// axes move along in the same time and the arm angle keeps its start value.
//
// Motion axes: 0 the arc length along the curve (mm), 1 to 3 the RPY
// increment from the start orientation (deg), 4 the arm angle (recorded,
// never planned), 10 to 18 the external axes. Every axis is interpolated on
// its own (no lead-axis synchronisation); the orientation axes are planned
// as blend-time laws of the position law's duration. A corner out of a
// joint move into a line or arc turns the orientation as a quintic of the
// way along the curve instead, so it follows the position law's own
// timing (the planner's joint bound of the curve samples the same turn).
// Line and arc corners continue the previous move's position law
// (setLastPlannerOutput) instead of planning one. The curve parameter
// advances every cycle so that the chord travelled equals path speed x path
// clock.
//
// Ownership: the segment owns its result block (`pathOut`, a
// BezierOutputParams) and the BezierNew attached with setTrajPath, and
// deletes both with itself; the following segment and its path
// (setNextTraj, setNextTrajPath) are borrowed. The hand-over attaches that
// path to the following segment (setTrajPath), which then holds it as it
// holds any path its owner gives it. Threading: none of its own; driven by
// the planner's planning thread. Planning, the per-cycle steps and the
// look-ahead (the hand-over's planning of the following segment included)
// allocate nothing and never block; the retry loops are bounded.
#include <cstdint>

#include "mbl/Matrix.h"
#include "tpl/law/InterpInputParams.h"
#include "tpl/law/MotionInputParams.h"
#include "tpl/law/SingleMotionOutput.h"
#include "tpl/path/BezierOutputParams.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/segment/TrajectoryBaseNew.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {

class BezierNew;

namespace bezier_seg_error {
// "calculate failed": the tangent scale is not above kMinAlpha (no usable
// end tangents for this chord).
constexpr int32_t kAlphaFailed = 0x10208320;
// "calculate failed": the quintic still stops or reverses after every
// shorter duration, and no average-speed time exists.
constexpr int32_t kQuinticFailed = 0x10208321;
// "unknow error type": the curve's tangent at the current parameter
// vanishes.
constexpr int32_t kTangentVanished = 0x10208340;
// "unknow error type": the tangent at the predicted parameter vanishes.
constexpr int32_t kPredictedTangentVanished = 0x10208341;
}  // namespace bezier_seg_error

// Corner kind, derived by the trajectory planner from the two moves' path
// types (lines and tool-frame lines count as line, arcs and full circles as
// arc, the joint types as joint).
enum BlendTypeNew : int32_t {
    BLEND_OTHER = 0,
    BLEND_LINE_LINE = 1,
    BLEND_LINE_ARC = 2,
    BLEND_ARC_LINE = 3,
    BLEND_ARC_ARC = 4,
    BLEND_SPLINE_SPLINE = 5,
    BLEND_LINE_SPLINE = 6,
    BLEND_ARC_SPLINE = 7,
    BLEND_SPLINE_LINE = 8,
    BLEND_SPLINE_ARC = 9,
    BLEND_JOINT_LINE = 10,
    BLEND_JOINT_ARC = 11,
    BLEND_JOINT_JOINT = 12,
    BLEND_LINE_JOINT = 13,
    BLEND_ARC_JOINT = 14,
    BLEND_SPLINE_SPLINE_2 = 15,
};

class BezierToNew : public TrajectoryBaseNew {
public:
    // A dof of 7 adds the arm-angle axis to the main axes; the base itself
    // always works with six degrees of freedom.
    explicit BezierToNew(unsigned dof = 6);
    BezierToNew(const BezierToNew&) = delete;
    BezierToNew& operator=(const BezierToNew&) = delete;
    ~BezierToNew() override;

    // ---- overrides, in the base's slot order ----
    // Clears the cycle state and forgets the following segment, then the
    // base's reset.
    void reset() override;
    void setNextTraj(TrajectoryBaseNew* next) override;
    void setNextTrajPath(PathBaseNew* next) override;
    // tool and user are kept for the following segment (nextCoordInfo);
    // base is not used.
    void setNextTrajInfo(const PathInputParams& path, const MotionInputParams& motion,
                         const v::mbl::Vector6& tool, const v::mbl::Vector6& user,
                         const v::mbl::Vector6& base) override;
    // out must be a BezierOutputParams; receives the attached curve's length.
    void getPathOutParams(PathOutputParams* out) override;
    // *out = the curve parameter u; returns 0.
    int getCurLeadAxisLengthDescribedAtU(double* out) override;
    // *out = |u|; returns 0.
    int getCurLeadAxisPassedLengthDescribedAtU(double* out) override;
    // Moving frame of the curve at u (tangent, normal, binormal), position in
    // metres.
    v::mbl::Matrix4 getCurStateTrans() override;
    // Corner complete, or a stop has brought the path clock to rest.
    bool isInterpCompleted() override;
    // Continues an interrupted corner from way point 0 of pathInput.
    int recalcPathInfo() override;
    int getCurrentTrajInterpPhase() override;
    // Predicts up to count cycles into slots start, start + 1, ... (never
    // past the window) on the look-ahead parameter, without touching the
    // real cycle. At the end of the curve it prepares and starts the
    // following segment once per corner (setNextTraj, setNextTrajInfo) and,
    // in this and every later call, lets it fill the rest of the window
    // (nextSegmentStart, segmentStartMarks, nextSegmentReached).
    void lookAheadRunInterp(LookAheadResults* results, int start, int count) override;
    // Predicted cycle `cycle` - flag into results->states[index]; a negative
    // cycle or a slot outside the window only copies the cycle's outputs
    // into work. 0, or -1 when the tangent vanishes (kTangentVanished).
    int calLookAheadEachCycleInterpingValues(int cycle, int flag, InterpOutputParams* work,
                                             LookAheadResults* results, int index) override;
    int updateTrajectoryStoppingState() override;
    // 0, or -1 when the tangent vanishes (kTangentVanished).
    int calEachCycleInterpingValues() override;
    // No externally optimised interpolation: returns 0.
    int calOptCycleInterpingValues(const SingleInterpOutput& lead) override;
    void calcInterpOriConstrain(const v::mbl::Vector3& prevRpy, const v::mbl::Vector3& prevRate,
                                const double& u, v::mbl::Vector3& rpy, v::mbl::Vector3& rate,
                                v::mbl::Vector3& acc, CalcInterpType type) override;
    void calcMotionLawParam() override;
    int calCurvePosCoeffs() override;
    int calCurveOriCoeffs() override;
    bool calCurveCoeffs() override;
    void setInterpParams() override;
    void updateReplanFailedParmas() override;
    // A corner stops through the path clock and the base's cycle calls
    // neither of these for it. Re-plans axis 0 to standstill (or to the
    // ramp's end speed) from the current interpolated state and the
    // orientation axes to the orientation at the stop point; sets
    // stopPlanned and restarts the interpolators. 0 or the error code.
    int stopCurTrajMotionPlanner() override;
    // Plans axis 0 from rest over the rest of the curve and prepares (does
    // not plan) the other axes' requests for its duration.
    void resumeCurRemainTrajMotionPlanner() override;
    void executeMotionPlan() override;
    void runInterp() override;

    // ---- added virtual operations ----
    // Orientation (deg) carried along with the curve's tangent at u; rpy is
    // left as it is for corners with a joint move.
    virtual void calcBezierOriInformation(double u, v::mbl::Vector3& rpy);
    // The law of the position axis (axis 0).
    virtual void posMotionPlan();
    // The laws of axes 1 and up, of the position law's duration.
    virtual void oriMotionPlan();

    // ---- corner geometry ----
    // Scales the end tangents and second derivatives of the own path input
    // (way points 0 and 1, blendSpec and blendRadius as blend distances).
    // 0, or -1 with kAlphaFailed (tables unchanged).
    int CalBeizerAlfaBeta();
    // The same on the caller's vectors: T0, T1 scaled by the tangent scale
    // alpha, A0, A1 by alpha^2 / d[0] and alpha^2 / d[1] (0 for a distance
    // that is not positive). -1 and nothing changed when alpha is too small.
    int CalBeizerAlfaBeta(const v::mbl::Vector3& P0, const v::mbl::Vector3& P1, const v::mbl::Vector2& d,
                          v::mbl::Vector3& T0, v::mbl::Vector3& T1, v::mbl::Vector3& A0, v::mbl::Vector3& A1);
    // Tangent scale of a corner between straight ends: the positive root of
    // (256 - 49|S|^2) a^2 + 420 (S.D) a - 900 |D|^2 = 0, S = T0 + T1,
    // D = P1 - P0; 0 when the quadratic term vanishes. Reads no state.
    static double alphaCal4L(const v::mbl::Vector3& P0, const v::mbl::Vector3& T0, const v::mbl::Vector3& P1,
                             const v::mbl::Vector3& T1);
    // Tangent scale for ends that continue circles (normals N0, N1).
    double alphaCal4C(const v::mbl::Vector3& P0, const v::mbl::Vector3& T0, const v::mbl::Vector3& N0,
                      const v::mbl::Vector3& P1, const v::mbl::Vector3& T1, const v::mbl::Vector3& N1);

    // The quintic (coefficients lowest first) that turns orientation axis
    // `ori` along `span` mm of a path law `path`: its value, rate per path
    // speed and acceleration per path speed squared match the laws' ends.
    // Both ends of the path law must move. False when the quintic strays
    // from the straight turn between its ends by more than the turn itself
    // and than either end's rate turns in the curve's time at its ends'
    // mean speed (a joint move turning the tool fast for little way): the
    // axis then keeps its time law.
    static bool oriAlongPathCoeffs(const SingleMotionInput& path, const SingleMotionInput& ori, double span,
                                   double (&c)[6]);
    // The quintic at x mm along: value; d and e its first two derivatives.
    static double oriAlongPathAt(const double (&c)[6], double x, double& d, double& e);

    // ---- inputs ----
    // The previous move's position law, t (s) already run of it; k is not
    // used.
    void setLastPlannerOutput(double const& t, int const& k, SingleInterpInput const& in,
                              SingleMotionOutput const& out);
    void setNextTrajLeadAxis(unsigned const& axis, double const& value);
    // Start parameter of the look-ahead; the look-ahead orientation rate and
    // acceleration restart from the orientation axes' start values.
    void setLookAheadU(double const& u);

    // ---- per-cycle parameter steps ----
    // Advances m_u so that the chord equals path speed x path clock; sets
    // m_curPoint, m_curVel, m_curAcc.
    void calBezierInterpValue();
    // The same for a predicted cycle from u with speed v and acceleration a;
    // always clamped to 1; writes uOut and the look-ahead point, velocity and
    // acceleration. Silent (nothing written) where the tangent vanishes.
    void calLookAheadBezierInterpValue(double const& u, double const& v, double const& a, double& uOut);

    // ---- own state ----
    double m_u = 0.0;
    double m_prevU = 0.0;
    bool m_segmentDone = false;
    bool m_pathEndReached = false;
    bool m_oriDone = false;
    bool m_laEndReached = false;
    bool m_laPathEnd = false;
    bool m_laOriDone = false;
    double m_pathSpeed = 0.0;
    double m_v1Ratio[kMaxAxes] = {};
    v::mbl::Vector3 m_prevPoint;
    v::mbl::Vector3 m_prevVel;
    v::mbl::Vector3 m_prevAcc;
    v::mbl::Vector3 m_curPoint;
    v::mbl::Vector3 m_curVel;
    v::mbl::Vector3 m_curAcc;
    double m_laPathSpeed = 0.0;
    double m_laPathAcc = 0.0;
    double m_laU = 0.0;
    v::mbl::Vector3 m_laPoint;
    v::mbl::Vector3 m_laVel;
    v::mbl::Vector3 m_laAcc;
    v::mbl::Vector3 m_laPrevPoint;
    v::mbl::Vector3 m_laPrevVel;
    v::mbl::Vector3 m_laPrevAcc;
    double m_stopSavedV1[kMaxAxes] = {};
    double m_stopSavedA1[kMaxAxes] = {};
    SingleInterpInput m_posInterpIn;
    SingleMotionOutput m_posMotionOut;
    bool m_polyFallback = false;
    TrajectoryBaseNew* m_nextTraj = nullptr;
    PathInputParams m_nextTrajPathInput;
    MotionInputParams m_nextTrajMotionIn;
    unsigned m_nextTrajLeadAxis = 0;
    double m_nextTrajLeadValue = 0.0;
    double m_syncTime = 0.0;
    SingleInterpInput m_lastPlannerInterpIn;
    SingleMotionOutput m_lastPlannerMotionOut;
    PathBaseNew* m_nextTrajPath = nullptr;
    // A corner out of a joint move turns its orientation as a quintic of
    // the way along the curve (from m_oriS0, m_oriSpan mm long), so the
    // orientation is time-scaled with the position law: it leaves the joint
    // move with its rate and acceleration per path speed and meets the next
    // move with its own. Coefficients per orientation axis, lowest first.
    bool m_oriAlongPath = false;
    double m_oriS0 = 0.0;
    double m_oriSpan = 0.0;
    double m_oriCoef[common::kRotationAxes][6] = {};

private:
    BezierNew* curve();
    BezierOutputParams& result() { return *static_cast<BezierOutputParams*>(pathOut); }
    int32_t blendType() const { return blendInput.blendType; }
    bool continuesLastLaw() const;
    bool intoJoint() const;
    // The quintic duration of axis 0 (whole cycles, the law neither stopping
    // nor reversing inside it, at least the average-speed time); sets
    // m_syncTime, or kQuinticFailed when no duration exists.
    void quinticTiming();
    // Prepares and starts the following segment; last = the outputs of the
    // last predicted cycle.
    void handOver(const InterpOutputParams& last);
    // Axes 1 and up as blend-time laws of duration T.
    void planOtherAxes(double T);
    void planAxis(unsigned i);
    void takeAxis0Plan();
    // Sets the orientation's quintics from the planned laws' end states;
    // off when either end of the path law is at rest.
    void planOriAlongPath();
    // Orientation axes' outputs at the position law's output pos.
    void oriAlongPath(const SingleInterpOutput& pos, InterpOutputParams& out) const;
};

}  // namespace tpl
}  // namespace v
