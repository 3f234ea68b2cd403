#pragma once
// Segment that drives every axis along a cubic spline through a list of
// per-axis way points (joint replay, joint spline, timed joint replay): it
// gives each way point a knot time, fits one spline per axis (a joint
// spline's times planned again until its curves keep their speed and
// acceleration limits, a fresh one refused where none does), turns every
// span into a cubic law of all axes and plays the spans one after another;
// it leaves the spline on pause or stop with a deceleration ramp and comes
// back by replanning the remaining points or, near the end, by one quintic
// approach to the last point.
//
// Ownership: owns its spline planners, their coefficient copies, the pool of
// span laws that the cycles and the look-ahead both read (one law per span
// of its largest plan: with 500 way points about 15 MB of heap), the
// look-ahead's ramp planner and interpolator; all are built by the
// constructor, which throws std::bad_alloc when the heap cannot hold them.
// Nothing is allocated after construction.
// Threading: none of its own; driven by the planner's planning thread.
// excute, updateTrajectoryState and lookAheadRunInterp run every cycle and
// neither allocate nor block.
#include <cstdint>
#include <memory>

#include "tpl/law/CubicSplineNew.h"
#include "tpl/law/MultiPlannerCompose.h"
#include "tpl/law/SplineMotionOutputs.h"
#include "tpl/segment/SplineLimitExcess.h"
#include "tpl/segment/TrajectoryBaseNew.h"
#include "common/ArmJoints.h"

namespace v {
namespace tpl {

namespace sjoint_error {
// Planning: the speed scale (speed percentage x target scale) is below
// kMinSpeedScale; nothing is planned.
constexpr int32_t kSpeedScaleTooSmall = 0x10208710;
// Time planning: too few way points for the path type, or the orientation
// planner failed.
constexpr int32_t kTimePlanning = 0x10208711;
// Planning: no knot times found keep a robot axis of a fresh joint spline
// within its speed and acceleration limits (what the ends prescribe
// included); limitExcess names the axis and the figure. Nothing is planned.
constexpr int32_t kLimitsUnreachable = 0x10208712;
}  // namespace sjoint_error

class SJointToBaseNew : public TrajectoryBaseNew {
public:
    static constexpr int kMaxPoints = 500;
    static constexpr int kRows = v::common::kJointSlots;
    static constexpr int kRobotAxes = v::common::kArmJoints;
    // Axis count of a freshly built segment before resetEAxis.
    static constexpr int kInitialMotionAxes = 9;
    static constexpr int kEAxisPlanners = 9;
    // Motion-input axis of the first external axis in spline and span laws.
    static constexpr int kEAxisMotionSlot = v::common::kFirstExternalAxis;
    // Axes of a span law: the robot axes, the empty slots below the first
    // external axis and the external axes; the span pools plan no more.
    static constexpr int kSpanAxes = kEAxisMotionSlot + kEAxisPlanners;
    static constexpr double kMinSpeedScale = 0.001;
    // Speed scale (%) at which timed replay stamps are taken unchanged.
    static constexpr double kStampScale = 25.0;
    // Share of the velocity limit path type 6 plans with.
    static constexpr double kReplayMargin = 0.8;
    // Shortest span of path types 6, 20, 21 in law cycles.
    static constexpr double kMinSpanCycles = 5.0;
    // V or A below this leaves an axis out of a span time.
    static constexpr double kNoLimit = 0.001;
    // Knot time tolerance of the span search (s).
    static constexpr double kTimeTolerance = 1e-9;
    // A joint spline's fitted speed or acceleration may pass its limit by
    // this share before it is planned again (rounding only).
    static constexpr double kPeakSlack = 1e-9;
    // Refits of one joint spline at most while it passes a limit: up to
    // kProfileRounds, while each comes closer, plan the knot times again
    // with the passing axes' speed and acceleration lowered by what their
    // curves overshot; the rest, while each comes closer, stretch the best
    // times alike, which is exact for a spline from rest to rest (speeds
    // the ends prescribe stay as they are, so a longer plan can be worse:
    // the plan that kept the limits best is the one kept).
    static constexpr int kProfileRounds = 4;
    static constexpr int kStretchRounds = kProfileRounds + 3;
    // Lowered a little beyond the overshoot, so that the profile rounds
    // end sooner.
    static constexpr double kProfileMargin = 1.02;
    // A plan that still passes a limit after those rounds is planned
    // again: first by the same rounds with the first and the last interval
    // ramped (rampedEnds), kept where they come closer. A plan still
    // passing a limit then (a start or end moving fast on a short way) has
    // the intervals around its worst knot grown or shrunk and the knots
    // beside it moved, one at a time, by kIntervalStep at first and by its
    // square root once no such change brings the plan closer, until it
    // keeps the limits, the step falls below kFinestIntervalStep or
    // kIntervalTrials fits of every axis were tried, and no more way-point
    // fits than kSearchFitPoints (a plan of 500 points gets 40 trials).
    static constexpr double kIntervalStep = 1.5;
    static constexpr double kFinestIntervalStep = 1.001;
    static constexpr int kIntervalTrials = 600;
    static constexpr int kSearchFitPoints = 20000;
    // Neither the stretch rounds nor the search take a plan longer than
    // this many times the one they started from: with a start speed kept,
    // stretching a plan whose intervals are a cycle each only asks for
    // harder braking at its start (a start at 90 deg/s through 498 points
    // 0.2 deg apart once stretched to 600 s).
    static constexpr double kSearchGrowth = 20.0;

    // axes is not used: the segment always runs 6 robot axes. maxPoints
    // (2 to kMaxPoints): the most way points a plan may have; the span pools
    // are built for that many, and a longer path is refused as too few
    // points are.
    explicit SJointToBaseNew(unsigned axes = kRobotAxes, int maxPoints = kMaxPoints);
    SJointToBaseNew(const SJointToBaseNew&) = delete;
    SJointToBaseNew& operator=(const SJointToBaseNew&) = delete;
    ~SJointToBaseNew() override;

    void reset() override;
    void excute() override;
    double getMotioPlanningTime() override;
    double getCurLeadAxisPassedTime() override;
    double getCurLeadAxisRemainTime() override;
    void updateTrajectoryState() override;
    bool isInterpCompleted() override;
    void lookAheadRunInterp(LookAheadResults* results, int start, int count) override;
    int calLookAheadEachCycleInterpingValues(int cycle, int flag, InterpOutputParams* work,
                                             LookAheadResults* results, int index) override;
    int calOptCycleInterpingValues(const SingleInterpOutput& lead) override;
    // Span laws of the fitted splines into the pool.
    void calcMotionLawParam() override;
    int calCurvePosCoeffs() override;
    // 0, or the error code after the state was set to error.
    int stopCurTrajMotionPlanner() override;
    void resumeCurRemainTrajMotionPlanner() override;
    void executeMotionPlan() override;
    void runInterp() override;
    // Start state of the move into currentState.
    virtual void setInitialJoints() = 0;

    void setLastResiduePoints(int n) { residuePoints = n; }
    // Whether a fresh joint spline that no retiming brings within its
    // limits is refused (kLimitsUnreachable) instead of run as the best
    // plan found. On by default; replans (resume, speed change) run their
    // best plan always, the arm being under way.
    void setRefusePastLimits(bool on) { refusePastLimits = on; }
    // Of the last fresh plan.
    const SplineLimitExcess& limitExcess() const { return excess; }
    int getNrofpoints() const { return nrofPoints; }
    int maxPoints() const { return pointLimit; }
    int getPassedNrofpoints() const { return curSpan; }
    void setInterpingParams(double t);
    void setLookAheadInterpingParams(double t);
    // Knot times of the way points (fresh plan or replan by replanRequested),
    // from the full limits.
    void calTimeArray();
    // For each robot axis of a joint spline, into peakSpeedRatio and
    // peakAccRatio, the fitted curve's largest speed and acceleration over
    // its limits (axisLimits; a start or end speed or acceleration above
    // them is allowed, no plan bringing it down); returns the factor by
    // which every knot time must grow for all to keep them, at least 1.
    // Stretching every time by k divides every speed of a spline from rest
    // to rest by k and every acceleration by k^2.
    double splinePeakRatios();
    // Every knot time times `factor`, or a little more so that the plan
    // still ends on a whole cycle.
    void stretchKnotTimes(double factor);
    // Plan time of the fitted robot axes' largest speed or acceleration
    // over its limit, as splinePeakRatios weighs them.
    double worstPeakTime() const;
    // Interval k..k+1 times `factor`, the later knots moved with it and the
    // end rounded up to a whole cycle within the same interval.
    void scaleInterval(int k, double factor);
    // The interval search above from the best plan so far (bestKnotTimes,
    // whose factor is `best`); leaves the best plan found in timeArray and
    // bestKnotTimes and returns its factor, or a negative value when a fit
    // failed (state 6).
    double searchIntervalTimes(double best);
    // The profile and stretch rounds above from the plan in timeArray and
    // its fit: leaves the best plan in timeArray, bestKnotTimes and the fit
    // and returns its factor, or a negative value when a fit failed.
    double refitRounds();

    // Time a trapezoidal profile with speed V and acceleration A needs over
    // |dq| starting at signed velocity v and ending at rest.
    static double spanTimeEstimate(double dq, double v, double V, double A);
    // Time over |dq| from speed u to speed w (both towards the target, at
    // most V) with speed V and acceleration A; where A cannot change the
    // speed from u to w over |dq|, the time at their mean.
    static double rampTime(double dq, double u, double w, double V, double A);
    // The resume's final approach duration: D_max rounded up to the next
    // whole cycle, always at least one cycle beyond D_max / cycle.
    static double approachDuration(double dmax, double cycle);
    // Point index reported for span cursor n of an N-point plan with r
    // points consumed by earlier plans.
    static int reportedPointIndex(int n, int N, int r);

    std::unique_ptr<CubicSplineNew> splinePlanners[kMaxAxes];
    std::unique_ptr<SplineMotionOutputs> splineCoeffs[kMaxAxes];
    std::unique_ptr<MultiPlannerCompose> spanLaws;
    std::unique_ptr<InterpCompose> lookAheadInterp;
    std::unique_ptr<PlannerCompose> lookAheadPlanner;
    double timeArray[kMaxPoints] = {};
    // The knot times of the plan that kept the limits best so far.
    double bestKnotTimes[kMaxPoints] = {};
    // The best of one round of the interval search.
    double trialKnotTimes[kMaxPoints] = {};
    // Per motion axis, of the last splinePeakRatios.
    double peakSpeedRatio[kMaxAxes] = {};
    double peakAccRatio[kMaxAxes] = {};
    // Per motion axis, the share of its limits splineKnotTimes plans with;
    // 1 until a profile round lowers it.
    double profileSpeedShare[kMaxAxes] = {};
    double profileAccShare[kMaxAxes] = {};
    // splineKnotTimes ramps the acceleration over the first and the last
    // interval: from the start's to the profile's and from it to the end's,
    // half the profile's on average there.
    bool rampedEnds = false;
    // Work rows of splineKnotTimes: one axis' knot speeds, the intervals'
    // times.
    double knotSpeeds[kMaxPoints] = {};
    double intervalTimes[kMaxPoints] = {};
    double wayPoints[kRows][kMaxPoints] = {};
    double eAxisWayPoints[kRows][kMaxPoints] = {};
    const int pointLimit;
    int32_t residuePoints = 0;
    int32_t curSpan = 0;
    int32_t lastSetSpan = -1;
    int32_t spanCursor = 0;
    int32_t lookAheadSpan = 0;
    int32_t lookAheadLastSetSpan = -1;
    int32_t nrofPoints = 0;
    double speedScale = 100.0;
    double lastSpeedScale = 100.0;
    bool finalApproach = false;
    bool lookAheadFinalApproach = false;
    int32_t cycleCount = 0;
    int32_t lookAheadCycleCount = 0;
    double totalTime = 0.0;
    double passedTime = 0.0;
    double lookAheadTime = 0.0;
    std::unique_ptr<CubicSplineNew> eAxisSplinePlanners[kEAxisPlanners];
    std::unique_ptr<SplineMotionOutputs> eAxisSplineCoeffs[kEAxisPlanners];
    InterpOutputParams eAxisHoldOutput;
    InterpInputParams lookAheadLawInput;
    MotionOutputParams lookAheadLawOutput;
    InterpOutputParams lookAheadInterpOutput;
    // First way point of the old plan that a replan keeps (after the
    // current position, which becomes point 0).
    int32_t replanFirst = 1;
    // Column of wayPoints that holds the target of the final approach.
    int32_t approachColumn = 0;
    // Way-point index the look-ahead reached.
    int32_t lookAheadPointIndex = 0;

protected:
    // Runs the cycle interpolation when active, then the error test.
    void spanTail();
    // State 1 of excute; false when planning failed (state 6).
    bool planSplines();
    // Fits every axis' spline to the knot times; false on an error (state 6).
    bool fitSplines();
    // Fits one spline; false on an error (state 6).
    bool fitSpline(CubicSplineNew& planner, SplineMotionOutputs& copy, const SingleMotionInput& limits,
                   const double* points);
    // Span of plan time t in the time row; curSpan when none matches.
    // Sets passedEnd and clamps t when the last knot has been passed.
    int findSpan(double& t, int current, bool& passedEnd, int& cursor) const;
    // Copies the first `count` planner errors; false (state 6) on an error.
    bool plannerErrorsFine(const PlannerCompose& pc, unsigned count);
    // Knot times of the replay and spline path types (6, 7).
    bool planKnotTimes(bool fresh, bool spline);
    // A joint spline's knot times from the way points in place: every axis
    // gets a speed at each knot that it can reach from the start and still
    // reach its end speed from by the end under its acceleration (0 where it
    // turns back or holds, V at most but while a start above V brakes down
    // to it), each interval the longest time an axis needs between its knot
    // speeds. A time that assumed full speed at every knot
    // would ask the spline for speed changes no acceleration limit allows.
    // Plans with the axes' profile shares of their limits, but never with
    // less deceleration than a start speed needs to be stopped in time.
    void splineKnotTimes();
    bool planStampTimes(bool fresh);
    // Timed Cartesian replay: positions from the path input, orientation
    // angles relative to the start from the orientation planner.
    bool planCartesianStamps(bool fresh);
    // Each orientation angle to the turn nearest its predecessor.
    void unwrapOrientation();
    // Way-point tables from the path input.
    void copyWayPoints();
    void shiftWayPoints(bool eaxes);
    // Motion-input slot of motion axis `axis` (robot axes below axisCount,
    // then external ones): external axis k sits in kEAxisMotionSlot + k, as
    // the fit and the span laws read it.
    unsigned motionSlot(unsigned axis) const;
    // Scaled speed and acceleration limit of motion axis `axis` (robot axes
    // below axisCount, then external ones) for path type 6 or 7. A joint
    // spline's robot axes are held to the joint maxima as well (a maximum
    // below kNoLimit counts as none), as every other joint move is.
    void axisLimits(unsigned axis, bool spline, double& V, double& A) const;
    // What robot axis a's fitted peaks are judged against: its spline
    // limits (axisLimits), raised to the speeds and accelerations its ends
    // prescribe.
    void peakLimits(unsigned a, double& V, double& A) const;
    double axisValue(unsigned axis, int point) const;
    // Largest per-axis time of a replay's interval k..k+1 (from rest, cruise
    // where no reversal, or from velocity v0 of the motion input when
    // `fromStart`).
    double intervalTime(int k, bool cruise, bool fromStart) const;
    unsigned plannedAxes() const;
    // Time row of the first robot axis.
    const double* knotTimes() const { return splineCoeffs[0]->knotTime; }
    // Final approach of the resume; returns accumulatedTime.
    double planFinalApproach(double minDuration);
    // The exact end of the last span once its end time has been passed.
    void writeSplineEnd();
    // First way point not yet reached in span `span` of an n-point plan.
    static int firstUnreachedPoint(int span, int n);
    // Loads law `span` (or the planned ramp) into interp.
    void loadLaw(double t, bool special, PlannerCompose& ramp, MultiPlannerCompose& pool, int span,
                 InterpInputParams& in, MotionOutputParams& out, InterpCompose& interp);

    // The robot axis passing its limits furthest in the fit at hand, from
    // the last splinePeakRatios.
    SplineLimitExcess worstExcess() const;

    // Work record of the span laws and the ramps (kept off the stack).
    MotionInputParams spanRecord;
    bool refusePastLimits = true;
    SplineLimitExcess excess;
    // Plan time of the last law load (s) and whether the plan end was passed.
    double lastLoadTime = 0.0;
    double lookAheadLoadTime = 0.0;
    bool splineEndPassed = false;
};

}  // namespace tpl
}  // namespace v
