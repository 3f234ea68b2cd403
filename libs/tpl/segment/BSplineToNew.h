#pragma once
// Segment of a B-spline move (path type 4): the tool centre point follows a
// cubic B-spline through up to 500 way-points (a BSplineNew), while the
// orientation and up to nine external axes move from way-point to way-point
// with it. The spline is divided into parts: runs of consecutive spans
// (span k lies between way-points k and k + 1) whose orientation and
// external-axis demand, measured against the path, falls into the same class
// (E_SplineSyn). Each part gets its own path law and its own way-point laws
// for orientation and external axes, planned when the interpolation enters
// the part; a constant-speed move times orientation and external axes axis
// by axis in stretches between turning points.
//
// Motion axes: 0 the arc length along the spline (mm), 1 to 3 the RPY
// orientation relative to way-point 0 (deg), 4 to 9 unused, 10 to 18 the
// external axes 0 to 8. The main group is axis 0 and the three orientation
// axes; the external-axis group holds the nine external axes.
//
// Ownership: the segment creates every planner, interpolator, spline law,
// stop ramp, filter and table in its constructor and keeps them for its
// whole life; it owns its result block (`pathOut`, a BSplineOutputParams
// copied from the path at every first plan). The BSplineNew attached with
// setTrajPath belongs to the trajectory planner and is only borrowed.
// Threading: none of its own; driven by the planner's planning thread.
// Planning, the per-part law planning and the per-cycle steps allocate
// nothing: every per-part list refills storage reserved at construction
// (the way-point segment tables take their rows in that storage at the
// segment's first plan: provideSegTables).
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/CyclePeriods.h"
#include "mbl/Filter.h"
#include "mbl/Matrix.h"
#include "tpl/law/InterpCompose.h"
#include "tpl/law/InterpInputParams.h"
#include "tpl/law/InterpOutputParams.h"
#include "tpl/law/MotionInputParams.h"
#include "tpl/law/MotionOutputParams.h"
#include "tpl/law/PlannerCompose.h"
#include "tpl/law/SingleMotionOutput.h"
#include "tpl/law/SplineMotionOutputs.h"
#include "tpl/law/StopCat1.h"
#include "tpl/path/BSplineOutputParams.h"
#include "tpl/path/OriOutputParams.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/segment/SplinePartLists.h"
#include "tpl/segment/TrajectoryBaseNew.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {

class CubicSplineNew;
class DoubleSInterp;
class OTGAInterruptInterp;
class OTGBInterp;

// Error codes of the B-spline segment (trajectory scheme: error, trajectory
// module, sub-module 4). Reason 1, input parameter errors:
namespace bspline_seg_error {
// calPartVel: the path speed limit or the orientation speed limit is below
// kMinSpeedLimit.
constexpr int32_t kSpeedLimitTooLow = 0x10208410;
// calPartVel: a part's maxRatio is below kMinRatio.
constexpr int32_t kPartRatioTooSmall = 0x10208411;
// calMotionparams / lookAheadCalcMotionparams: the part's maxRatio is below
// kMinRatio.
constexpr int32_t kLawRatioTooSmall = 0x10208412;
// eachPartPlanning: the way-point segment tables would need more than
// kSegRowLimit rows.
constexpr int32_t kTooManyRows = 0x10208413;
// Reason 2, calculation errors of the part laws:
// The time of an inner way-point is not found on the path law
// (interrupted type A, type B, any other law).
constexpr int32_t kInvTimeOtga = 0x10208420;
constexpr int32_t kInvTimeOtgb = 0x10208421;
constexpr int32_t kInvTimeOther = 0x10208422;
// A class-4 part of one span without orientation change.
constexpr int32_t kNoRotation = 0x10208423;
// A class-4 part of one span whose laws last less than kMinDuration.
constexpr int32_t kNoDuration = 0x10208424;
// The same five failures of the look-ahead's own part planning.
constexpr int32_t kLaInvTimeOtga = 0x10208425;
constexpr int32_t kLaInvTimeOtgb = 0x10208426;
constexpr int32_t kLaInvTimeOther = 0x10208427;
constexpr int32_t kLaNoRotation = 0x10208428;
constexpr int32_t kLaNoDuration = 0x10208429;
}  // namespace bspline_seg_error

// Class of a span (and of the part of equal spans it belongs to), from its
// ratio of orientation / external-axis time to path time; 0 stands for "no
// neighbour" in a part's prevSynType / nextSynType.
enum E_SplineSyn : int {
    SPLINE_SYN_NONE = 0,
    // ratio <= 1.25: the path dominates.
    SPLINE_SYN_PATH = 1,
    // ratio <= 2.
    SPLINE_SYN_PATH_SLOWED = 2,
    // ratio <= 5; every span of a constant-speed move.
    SPLINE_SYN_AXES_SLOWED = 3,
    // ratio > 5: orientation or external axes dominate.
    SPLINE_SYN_AXES = 4,
};

// One part: a run of spans of the same class.
struct ST_SplinePart {
    int synType = SPLINE_SYN_NONE;
    // Class of the previous part; 0 for the first part.
    int prevSynType = SPLINE_SYN_NONE;
    // Class of the next part; 0 for the last part.
    int nextSynType = SPLINE_SYN_NONE;
    // Largest span ratio in the part (1.0 for a constant-speed move).
    double maxRatio = 0.0;
    // Sum of the span lengths (mm).
    double length = 0.0;
    int spanCount = 0;
    int firstSpan = 0;
};

class BSplineToNew : public TrajectoryBaseNew {
public:
    // Capacities.
    static constexpr int kSplinePoints = kMaxPathPoints;
    static constexpr int kSplineParts = 500;
    static constexpr int kMainAxes = static_cast<int>(v::tpl::kMainAxes);
    static constexpr int kSplineEAxes = 9;
    // Knots per spline law (500 way-points, two inserted knots, spare).
    static constexpr int kSplineKnots = SplineMotionOutputs::kMaxKnots;
    // Rows of the way-point segment tables: the row limit of the part
    // planning plus the two rows of a last cubic law.
    static constexpr int kSegRowLimit = 1000;
    static constexpr int kSegTableRows = kSegRowLimit + 2;
    // m_dofTime rows: the four main-group axes, then the nine external axes.
    static constexpr int kDofTimeRows = kMainAxes + kSplineEAxes;
    // Planned motion axes (0 .. 18).
    static constexpr unsigned kSplineAxisCount = kFirstEAxis + kSplineEAxes;
    // Way-point list entries of all parts together: every span once, plus
    // the closing way-point of every part.
    static constexpr int kPartListEntries = kSplinePoints + kSplineParts;

    // Span class thresholds (ratio of axis time to path time).
    static constexpr double kRatioClass1 = 1.25;
    static constexpr double kRatioClass2 = 2.0;
    static constexpr double kRatioClass3 = 5.0;
    // Weight of a span's rotation angle (deg) against its length (mm).
    static constexpr double kRotationWeight = 5.0;
    // Limits and distances below this count as zero.
    static constexpr double kMinSpeedLimit = 0.001;
    static constexpr double kMinRatio = 1e-6;
    // Ratio of a span without length whose axes move.
    static constexpr double kDegenerateRatio = 1e9;
    // A span whose orientation and external axes need less than this (s)
    // stands still.
    static constexpr double kStillSpanTime = 1e-4;
    // Boundary speeds and durations below these count as zero.
    static constexpr double kMinBoundarySpeed = 1e-6;
    static constexpr double kMinDuration = 1e-5;
    static constexpr double kMinRotation = 1e-5;
    // A way-point axis step below this is no movement (stretch ends).
    static constexpr double kStillStep = 1e-6;
    // Laws of the one-span parts and the boundary requests use this cycle.
    static constexpr double kLawCycle = v::common::kArmCycle;
    // Scale of the path limits that drives a class-4 rotation law.
    static constexpr double kRotationLawScale = 0.25;
    // No lead external axis in a class-4 one-span part.
    static constexpr unsigned kNoLeadEAxis = kSplineEAxes;

    // {0, rx, ry, rz} of a way-point (deg).
    using PosRPY = std::array<double, 4>;
    // External axes 0 to 8 of a way-point.
    using ExJoints = std::array<double, kSplineEAxes>;
    // Orientation rates at a part boundary: entry 0 unused, 1 to 3 rx, ry, rz
    // (deg/s).
    using OriVelocity = std::array<double, 4>;
    // External-axis velocities at a part boundary: entries 0 to 8 used.
    using EAxisVelocity = std::array<double, 10>;
    // Per-part time factors: path law, orientation, external axes, and the
    // lead external axis of a class-4 one-span part (kNoLeadEAxis = none),
    // the orientation factor of a class-4 part of several spans, else 1.
    using PartTimeScale = std::array<double, 4>;
    using MainSegProfiles = std::array<SingleMotionOutput, kMainAxes>;
    using MainSegInputs = std::array<SingleInterpInput, kMainAxes>;
    using EAxisSegProfiles = std::array<SingleMotionOutput, kSplineEAxes>;
    using EAxisSegInputs = std::array<SingleInterpInput, kSplineEAxes>;

    BSplineToNew();
    BSplineToNew(const BSplineToNew&) = delete;
    BSplineToNew& operator=(const BSplineToNew&) = delete;
    ~BSplineToNew() override;

    // ---- overrides, in the base's slot order ----
    // Base reset, initBSpline, the external-axis interpolation records
    // cleared; no look-ahead replan, no dwell, way-point index 0.
    void reset() override;
    // One planning cycle (replaces the base flow).
    void excute() override;
    // out must be a BSplineOutputParams; receives the path's result block.
    void getPathOutParams(PathOutputParams* out) override;
    void getCurLeadAxisInterpValues(SingleInterpOutput* out) override;
    double getCurLeadAxisPassedTime() override;
    // Planned duration minus the time interpolated so far.
    double getCurLeadAxisRemainTime() override;
    // Axis 0 only (0 for any other axis); return 0.
    int getCurRemainLengthBasedOnIndex(unsigned axis, double* out) override;
    int getCurPassedLengthBaseOnIndex(unsigned axis, double* out) override;
    // *out = the spline parameter u (resp. |u|); return 0.
    int getCurLeadAxisLengthDescribedAtU(double* out) override;
    int getCurLeadAxisPassedLengthDescribedAtU(double* out) override;
    void getMotionIn(MotionInputParams* out) override;
    void updateTrajectoryState() override;
    // Stopped (clock below 3 % of the output cycle) or at the end.
    bool isInterpCompleted() override;
    void lookAheadRunInterp(LookAheadResults* results, int start, int count) override;
    int calLookAheadEachCycleInterpingValues(int cycle, int flag, InterpOutputParams* work,
                                             LookAheadResults* results, int index) override;
    int calEachCycleInterpingValues() override;
    // No externally optimised interpolation: returns 0.
    int calOptCycleInterpingValues(const SingleInterpOutput& lead) override;
    void calcInterpOriConstrain(const v::mbl::Vector3& prevRpy, const v::mbl::Vector3& prevRate,
                                const double& u, v::mbl::Vector3& rpy, v::mbl::Vector3& rate,
                                v::mbl::Vector3& acc, CalcInterpType type) override;
    // Prepares motionInput: start speed of the path axis made non-negative,
    // end speeds capped, speed scale and Cartesian / external-axis speed
    // limits applied; a copy goes to m_motionInCopy.
    void calcMotionLawParam() override;
    // Takes over the path's result block and span lengths; returns the
    // path's error code (also in errorCode), or traj_error::kNothingToPlan
    // when no computed B-spline is attached.
    int calCurvePosCoeffs() override;
    // Plans the rotation of every planned span with the orientation
    // planner; returns errorCode (a span without rotation leaves the
    // planner's warning there).
    int calCurveOriCoeffs() override;
    // The external-axis way-point table of the path input; returns errorCode.
    int calCurveEAxisCoeffs() override;
    int stopCurTrajMotionPlanner() override;
    void resumeCurRemainTrajMotionPlanner() override;
    void runInterp() override;

    // ---- added virtual operations ----
    // Orientation at u that keeps the tool's attitude to the spline tangent.
    virtual void calcBSplineOriInformation(double const& u, v::mbl::Vector3& rpy);
    virtual std::array<double, 4> getInterpVelBasedOnIndex(unsigned const& axis, unsigned const& index,
                                                           bool const& flag);
    // Length of the spline this segment travels (without the blend's spans).
    virtual double getSplineLength();
    // Gives the trailing spans taken by a blend back to the segment.
    virtual void cancelBSplineBlend();

    // ---- planning (run once per move or replan) ----
    // Gives the eight way-point segment tables their kSegTableRows rows,
    // value-initialised, unless they have them already. Construction only
    // reserves their room (about 9 MB, untouched, so not resident until a
    // B-spline move is planned); the rows fill that room, so this
    // allocates nothing. Called by every step that reads or writes a row;
    // the first call of a segment's life writes the 9 MB, on the planning
    // thread.
    void provideSegTables();
    bool segTablesProvided() const;
    // Calls f on each of the eight way-point segment tables.
    template <class F>
    void eachSegTable(F&& f);
    // Clears the planning data and loads the start state from way-point 0.
    void initBSpline();
    // Cumulative minimal orientation / external-axis time at each way-point
    // of the planned spans (s); appends the still-span flags.
    std::array<double, kSplinePoints> calOriTimeArray();
    // Span ratios, classes and the part list.
    void calEachPartInfo();
    // Boundary path speeds of the parts and the orientation / external-axis
    // velocities there. 0, or kSpeedLimitTooLow / kPartRatioTooSmall (also
    // in errorCode) with the containers partly filled.
    int calPartVel(std::vector<double>& v0, std::vector<double>& v1, std::vector<OriVelocity>& oriV0,
                   std::vector<OriVelocity>& oriV1, std::vector<EAxisVelocity>& eV0,
                   std::vector<EAxisVelocity>& eV1);
    // Boundary velocities, per-part way-point lists, law types and rows of
    // the way-point segment tables; state SEG_ERROR on an error. Without a
    // part (every span left to the blend) the segment is complete at once.
    void eachPartPlanning();

    // ---- part laws (when the interpolation enters a part) ----
    // Plans every law of part p and stretches them to one whole-cycle
    // duration; errors in errorCode (state SEG_ERROR where the law planning
    // failed).
    void calMotionparams(double const& v0, double const& v1, ST_SplinePart const& part, OriVelocity const& oriV0,
                         OriVelocity const& oriV1, EAxisVelocity const& eaxisV0, EAxisVelocity const& eaxisV1,
                         unsigned p);
    // The same on the look-ahead's own planners and tables; m_totalTime
    // stays, m_laReplanning is the replan flag it consumes.
    void lookAheadCalcMotionparams(double const& v0, double const& v1, ST_SplinePart const& part,
                                   OriVelocity const& oriV0, OriVelocity const& oriV1, EAxisVelocity const& eaxisV0,
                                   EAxisVelocity const& eaxisV1, unsigned long p);
    // Constant-speed moves: plans the next stretch of one axis (axis 1 to 3
    // orientation, or external axis 0 to 8 when isEAxis) once the axis has
    // used up its segments.
    void calDofMotionparams(double const& v0, double const& v1, unsigned const& axis, bool const& isEAxis,
                            unsigned part);
    void lookAheadcalDofMotionparams(double const& v0, double const& v1, unsigned const& axis,
                                     bool const& isEAxis, unsigned part);

    // ---- blend information ----
    // n trailing spans go to the blend into the next move.
    void setHeadBlendInfo(unsigned const& n);
    // Leading way-points of the path input consumed by the previous blend.
    void setLastBlendCutPoints(int n);

    // ---- data model ----
    // Per planned span: 1 when it needs (almost) no orientation or
    // external-axis time.
    std::vector<int> m_oriStillSpan;
    // Arc length of span k of the remaining spline (mm).
    double m_spanLength[kSplinePoints] = {};
    // Path length from the first way-point of the remaining spline (mm).
    double m_pointLength[kSplinePoints] = {};
    // Cumulative minimal orientation / external-axis time (s).
    double m_pointOriTime[kSplinePoints] = {};
    unsigned m_curPart = 0;
    unsigned m_plannedPart = 0;
    unsigned m_mainSegIdx[kMainAxes] = {};
    unsigned m_mainSegLoaded[kMainAxes] = {};
    unsigned m_mainDofSegCount[kMainAxes] = {};
    unsigned m_mainDofPoint[kMainAxes] = {};
    unsigned m_eaxisSegIdx[kSplineEAxes] = {};
    unsigned m_eaxisSegLoaded[kSplineEAxes] = {};
    unsigned m_eaxisDofSegCount[kSplineEAxes] = {};
    unsigned m_eaxisDofPoint[kSplineEAxes] = {};
    unsigned m_laCurPart = 0;
    unsigned m_laPlannedPart = 0;
    unsigned m_laMainSegIdx[kMainAxes] = {};
    unsigned m_laMainSegLoaded[kMainAxes] = {};
    unsigned m_laMainDofSegCount[kMainAxes] = {};
    unsigned m_laMainDofPoint[kMainAxes] = {};
    unsigned m_laEaxisSegIdx[kSplineEAxes] = {};
    unsigned m_laEaxisSegLoaded[kSplineEAxes] = {};
    unsigned m_laEaxisDofSegCount[kSplineEAxes] = {};
    unsigned m_laEaxisDofPoint[kSplineEAxes] = {};
    double m_u = 0.0;
    double m_uPrev = 0.0;
    double m_laU = 0.0;
    double m_laUPrev = 0.0;
    // C(u), C'(u), C''(u) at m_u (derivatives with respect to u).
    v::mbl::Vector3 m_curPoint;
    v::mbl::Vector3 m_curTangent;
    v::mbl::Vector3 m_curSecondDeriv;
    v::mbl::Vector3 m_laPoint;
    v::mbl::Vector3 m_laTangent;
    v::mbl::Vector3 m_laSecondDeriv;
    int m_remainPointCount = 0;
    std::vector<E_SplineSyn> m_spanSyn;
    std::vector<ST_SplinePart> m_parts;
    bool m_partLawDone = false;
    bool m_interpCompleted = false;
    bool m_mainDofDone[kMainAxes] = {};
    bool m_eaxisDofDone[kSplineEAxes] = {};
    bool m_laPartLawDone = false;
    bool m_laInterpCompleted = false;
    bool m_laMainDofDone[kMainAxes] = {};
    bool m_laEaxisDofDone[kSplineEAxes] = {};
    // Spline length still to be travelled (mm).
    double m_remainLength = 0.0;
    // rx, ry, rz of way-point k of the remaining spline relative to the
    // path's first way-point (deg); m_savedRpy the same for the whole path.
    double m_pointRpy[common::kRotationAxes][kSplinePoints] = {};
    double m_savedRpy[common::kRotationAxes][kSplinePoints] = {};
    double m_pointEAxis[kSplineEAxes][kSplinePoints] = {};
    double m_savedEAxis[kSplineEAxes][kSplinePoints] = {};
    int m_partCount = 0;
    int m_pathPointCount = 0;
    // Per planned span k: the orientation planner's plan of its rotation
    // (dir, deltaRpy, oriLength); points into the planner's plans.
    const OriOutputParams* m_spanOriRecord[kSplinePoints] = {};
    // Law of each part's path law: CUBIC, POLY or DOUBLE_S.
    std::vector<MotionPlannerType> m_partPlannerType;
    std::vector<double> m_segPhase;
    std::vector<double> m_laSegPhase;
    // Start time of each way-point segment: rows 0 to 3 the main group,
    // 4 to 12 the external axes 0 to 8.
    double m_dofTime[kDofTimeRows][kSplineKnots] = {};
    double m_laDofTime[kDofTimeRows][kSplineKnots] = {};
    // Per part: path position of each way-point from the part's first (mm).
    SplinePartLists<double> m_partPathPos;
    // Per part: orientation of each way-point, unwrapped.
    SplinePartLists<PosRPY> m_partRpy;
    SplinePartLists<ExJoints> m_partExJoints;
    // Per part: minimal orientation time of each way-point from the part's
    // first (s); the look-ahead copy starts identical.
    SplinePartLists<double> m_partOriTime;
    SplinePartLists<double> m_laPartOriTime;
    // Way-point segment laws (rows of kMainAxes resp. kSplineEAxes).
    std::vector<MainSegProfiles> m_mainSegProfile;
    std::vector<MainSegInputs> m_mainSegInput;
    std::vector<MainSegProfiles> m_laMainSegProfile;
    std::vector<MainSegInputs> m_laMainSegInput;
    std::vector<EAxisSegProfiles> m_eaxisSegProfile;
    std::vector<EAxisSegInputs> m_eaxisSegInput;
    std::vector<EAxisSegProfiles> m_laEaxisSegProfile;
    std::vector<EAxisSegInputs> m_laEaxisSegInput;
    std::vector<PartTimeScale> m_partTimeScale;
    std::vector<double> m_partDuration;
    std::vector<PartTimeScale> m_laPartTimeScale;
    std::vector<double> m_laPartDuration;
    std::array<std::unique_ptr<CubicSplineNew>, kMainAxes> m_mainSpline;
    std::vector<SplineMotionOutputs> m_mainSplineOut;
    std::array<StopCat1, kMainAxes> m_mainStop;
    std::array<std::unique_ptr<CubicSplineNew>, kSplineEAxes> m_eaxisSpline;
    std::vector<SplineMotionOutputs> m_eaxisSplineOut;
    std::array<StopCat1, kSplineEAxes> m_eaxisStop;
    // Inverse-time lookups of a part's path law.
    std::unique_ptr<DoubleSInterp> m_doubleSInterp;
    std::unique_ptr<OTGAInterruptInterp> m_otgaInterruptInterp;
    std::unique_ptr<OTGBInterp> m_otgbInterp;
    std::unique_ptr<PlannerCompose> m_pathPlanner;
    std::unique_ptr<PlannerCompose> m_mainPlanner;
    std::unique_ptr<PlannerCompose> m_eaxisPlanner;
    std::unique_ptr<PlannerCompose> m_laPathPlanner;
    std::unique_ptr<PlannerCompose> m_laMainPlanner;
    std::unique_ptr<PlannerCompose> m_laEaxisPlanner;
    std::unique_ptr<InterpCompose> m_pathLawInterp;
    std::unique_ptr<InterpCompose> m_mainSegInterp;
    std::unique_ptr<InterpCompose> m_eaxisSegInterp;
    std::unique_ptr<InterpCompose> m_laPathLawInterp;
    std::unique_ptr<InterpCompose> m_laMainSegInterp;
    std::unique_ptr<InterpCompose> m_laEaxisSegInterp;
    InterpOutputParams m_pathLawOut;
    InterpOutputParams m_mainOut;
    InterpOutputParams m_eaxisOut;
    InterpOutputParams m_laPathLawOut;
    InterpOutputParams m_laMainOut;
    InterpOutputParams m_laEaxisOut;
    // Class-4 one-span parts: start rx, ry, rz and direction; nine start
    // values and nine ratios to the lead external axis.
    std::vector<std::array<double, 6>> m_partRotLine;
    std::vector<std::array<double, 18>> m_partEaxisLine;
    // Trailing spans left to the blend into the next move.
    int m_headBlendCount = 0;
    // Planned duration of the segment, time interpolated so far (s).
    double m_totalTime = 0.0;
    double m_passedTimeOwn = 0.0;
    // Per part p: its first row in the way-point segment tables.
    double m_partKnotBase[kSegRowLimit] = {};
    // rx, ry, rz of the path's first way-point (deg).
    v::mbl::Vector3 m_startRpy;
    // Rows used after the last part.
    int m_knotTotal = 0;
    InterpInputParams m_eaxisInterpIn;
    MotionOutputParams m_eaxisProfiles;
    InterpInputParams m_laEaxisInterpIn;
    MotionOutputParams m_laEaxisProfiles;
    // Per part: path speed at its start and end (mm/s).
    std::vector<double> m_partV0;
    std::vector<double> m_partV1;
    std::vector<OriVelocity> m_partOriV0;
    std::vector<OriVelocity> m_partOriV1;
    std::vector<EAxisVelocity> m_partEAxisV0;
    std::vector<EAxisVelocity> m_partEAxisV1;
    MotionOutputParams m_laMainProfiles;
    InterpInputParams m_laMainInterpIn;
    // motionInput as calcMotionLawParam left it.
    MotionInputParams m_motionInCopy;
    // A plan was just made and the interpolation has not taken it over.
    bool m_newPlan = false;
    bool m_laReplanning = false;
    double m_laPassedTimeOwn = 0.0;
    double m_laPassedLength = 0.0;
    double m_prevDu = 0.0;
    double m_laPrevDu = 0.0;
    // Leading way-points of the path input consumed by the previous blend.
    int m_cutPoints = 0;
    int m_lastPointIndex = 0;
    std::unique_ptr<v::mbl::Filter> m_velFilter;
    bool m_dwellActive = false;
    double m_dwellTime = 0.0;

protected:
    // Everything one planning of part laws reads and writes: the real
    // cycle's set or the look-ahead's.
    struct LawSet {
        PlannerCompose* pathPlanner;
        PlannerCompose* mainPlanner;
        PlannerCompose* eaxisPlanner;
        InterpInputParams* pathInterpIn;
        MotionOutputParams* pathProfiles;
        std::vector<PartTimeScale>* timeScale;
        std::vector<double>* duration;
        SplinePartLists<double>* oriTime;
        std::vector<MainSegProfiles>* mainProfile;
        std::vector<MainSegInputs>* mainInput;
        std::vector<EAxisSegProfiles>* eaxisProfile;
        std::vector<EAxisSegInputs>* eaxisInput;
        bool* replanning;
        bool addsTotalTime;
        int32_t invTimeOtga;
        int32_t invTimeOtgb;
        int32_t invTimeOther;
        int32_t noRotation;
        int32_t noDuration;
    };
    // The per-axis stretch counters of one set.
    struct DofSet {
        unsigned* segIdx;
        unsigned* segLoaded;
        unsigned* dofSegCount;
        unsigned* dofPoint;
        bool* dofDone;
        double (*dofTime)[kSplineKnots];
        SplinePartLists<double>* oriTime;
        std::vector<MainSegProfiles>* mainProfile;
        std::vector<MainSegInputs>* mainInput;
        std::vector<EAxisSegProfiles>* eaxisProfile;
        std::vector<EAxisSegInputs>* eaxisInput;
    };
    LawSet realLawSet();
    LawSet lookAheadLawSet();
    void planPartLaws(const LawSet& s, double v0, double v1, ST_SplinePart const& part, OriVelocity const& oriV0,
                      OriVelocity const& oriV1, EAxisVelocity const& eaxisV0, EAxisVelocity const& eaxisV1,
                      unsigned p);
    void planDofStretch(const DofSet& s, double v0, double v1, unsigned axis, bool isEAxis, unsigned part);

private:
    // Steps of planPartLaws.
    bool planPathLaw(const LawSet& s, double v0, double v1, ST_SplinePart const& part, unsigned p, double& g);
    void planOneSpanPart(const LawSet& s, OriVelocity const& oriV0, OriVelocity const& oriV1,
                         EAxisVelocity const& eaxisV0, EAxisVelocity const& eaxisV1, unsigned p, double D);
    bool stampInnerPoints(const LawSet& s, unsigned p, double g);
    bool planRotationPart(const LawSet& s, OriVelocity const& oriV0, OriVelocity const& oriV1, unsigned p, double g);
    bool splineStage(const LawSet& s, OriVelocity const& oriV0, OriVelocity const& oriV1,
                     EAxisVelocity const& eaxisV0, EAxisVelocity const& eaxisV1, unsigned p);
    double startAcc(const LawSet& s, unsigned axis) const;
    // Shortest time (s) to cover distance d from and to rest with speed vm
    // and acceleration am; 0 when any of them is below kMinSpeedLimit.
    static double minAxisTime(double d, double vm, double am);
    // The result block pathOut points to.
    std::unique_ptr<BSplineOutputParams> m_ownResult;
    // Work arrays of the spline stage and the stretch planning.
    v::mbl::Matrix<kSplinePoints, 1> m_workQ;
    v::mbl::Matrix<kSplinePoints, 1> m_workT;

public:
    // ==== operations and members of the execution, cycle interpolation and
    // look-ahead (added by their owner below this line) ====
    // "input parameter error": a plan was asked for without an attached
    // spline path.
    static constexpr int32_t kNoSplineAttached = 0x1020841F;
    // Look-ahead working state: the previous prediction, against which the
    // next one's rates are differenced; lives from one call to the next.
    StateNew m_laWork;
    // Path clock the owner set for this cycle, before a dwell filtered it.
    double m_ownerClock = 0.0;
    // Arc length travelled when the plan in force was made (mm), and the
    // part whose path law gave the last sample of each lane.
    double m_planStartLength = 0.0;
    unsigned m_lawPart = 0;
    unsigned m_laLawPart = 0;

protected:
    // One interpolation lane: the real cycle's counters, laws and outputs,
    // or the look-ahead's own copies of them.
    struct Lane;
    // Steps a lane by one cycle at path clock d: enters the current part
    // when due (planning its laws), then advances the path law and the
    // orientation and external-axis laws. false on a planning error.
    bool interpolateParts(bool lookAhead, double d);
    // Spline parameter after one cycle T of path speed and acceleration
    // `law` from u with first and second derivative t, n there (second
    // order in T); keeps the step in prevDu. Never leaves [u, 1].
    static double nextParameter(double u, const v::mbl::Vector3& t, const v::mbl::Vector3& n,
                                const SingleInterpOutput& law, double T, double& prevDu);
    // The parameter after one cycle: the step of nextParameter, then moved
    // along the curve by what the arc length travelled so far (`passed`)
    // misses against the path law's position in part p, so that rounding
    // of the step never accumulates. Stays within [u, 1].
    double followLaw(double u, const v::mbl::Vector3& t, const v::mbl::Vector3& n, const SingleInterpOutput& law,
                     double T, double& prevDu, unsigned p, double passed);
    // Arc length of the last n spans of the path (0 for n <= 0).
    double trailingSpanLength(int n) const;

private:
    void enterPartNormal(Lane& l, unsigned p, double d);
    void stepPartNormal(Lane& l, unsigned p, double d);
    void enterPartConstSpeed(Lane& l, unsigned p, double d);
    void stepPartConstSpeed(Lane& l, unsigned p, double d);
    void stepPathLaw(Lane& l, unsigned p, double d);
    void loadPathLaw(Lane& l, unsigned p, double d);
    // Steps of excute: start of a move, planning (true when the cycle goes
    // on to interpolate), the remaining spline of a replan (false when
    // nothing is left), one interpolated cycle.
    void startMove();
    bool planSpline();
    bool prepareRemainingSpline();
    void interpolateCycle();
    // Path clock of this cycle after the dwell filter.
    double dwellClock();
    // Stopping and the clock below kRestClockShare of the output cycle.
    bool clockAtRest() const;
    // Drops the oldest prediction of the window.
    static void dropOldest(LookAheadResults* r);
};

}  // namespace tpl
}  // namespace v
