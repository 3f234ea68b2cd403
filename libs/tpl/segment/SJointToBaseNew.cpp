#include "tpl/segment/SJointToBaseNew.h"

#include <algorithm>
#include <cmath>

#include "tpl/law/CubicPlanner.h"

namespace v {
namespace tpl {

namespace {

constexpr double kStartTimeTolerance = 1e-9;
// Rounding slack when a plan time is turned into whole cycles.
constexpr double kCycleSlack = 1e-6;

bool pauseOrStop(int32_t c) { return c == CMD_PAUSE || c == CMD_STOP || c == CMD_PROTECTIVE_PAUSE; }

}  // namespace

SJointToBaseNew::SJointToBaseNew(unsigned /*axes*/, int maxPoints)
    : TrajectoryBaseNew(kRobotAxes), pointLimit(std::clamp(maxPoints, 2, kMaxPoints)) {
    axisCount = kRobotAxes;
    motionAxisCount = kInitialMotionAxes;
    for (int i = 0; i < kMaxAxes; ++i) {
        splinePlanners[i] = std::make_unique<CubicSplineNew>();
        splineCoeffs[i] = std::make_unique<SplineMotionOutputs>();
    }
    for (int j = 0; j < kEAxisPlanners; ++j) {
        eAxisSplinePlanners[j] = std::make_unique<CubicSplineNew>();
        eAxisSplineCoeffs[j] = std::make_unique<SplineMotionOutputs>();
    }
    // calcMotionLawParam names the cubic law for every axis below the
    // record's axis count (the robot axes, or with external axes every slot
    // up to the last external one), so no composition ever chooses a law
    // itself and no other law is asked of them; with every law for 20 axes
    // the 500 compositions of each chain would hold some 60 MB.
    constexpr PlannerCompose::LawSet kPieceLaws = PlannerCompose::lawBit(CUBIC);
    static_assert(kSpanAxes <= kMaxAxes, "a span law holds at most kMaxAxes axes");
    // A plan of N points takes N + 1 laws (calcMotionLawParam): a pool for
    // the longest plan this segment accepts.
    const unsigned laws = static_cast<unsigned>(pointLimit + 1);
    spanLaws = std::make_unique<MultiPlannerCompose>(laws, kPieceLaws, kSpanAxes);
    lookAheadInterp = std::make_unique<InterpCompose>(kMaxAxes);
    lookAheadPlanner = std::make_unique<PlannerCompose>(kMaxAxes);
}

SJointToBaseNew::~SJointToBaseNew() = default;

void SJointToBaseNew::reset() {
    TrajectoryBaseNew::reset();
    totalTime = 0.0;
    passedTime = 0.0;
    lookAheadTime = 0.0;
    spanCursor = 0;
    eAxisHoldOutput = InterpOutputParams();
}

double SJointToBaseNew::getMotioPlanningTime() { return spanLaws->getMotionPlannerTime(); }
double SJointToBaseNew::getCurLeadAxisPassedTime() { return accumulatedTime + passedTime; }
double SJointToBaseNew::getCurLeadAxisRemainTime() { return totalTime - passedTime; }
int SJointToBaseNew::calLookAheadEachCycleInterpingValues(int, int, InterpOutputParams*, LookAheadResults*, int) {
    return 0;
}
int SJointToBaseNew::calOptCycleInterpingValues(const SingleInterpOutput&) { return 0; }
int SJointToBaseNew::calCurvePosCoeffs() { return 0; }

void SJointToBaseNew::executeMotionPlan() {
    spanLaws->execute();
}

unsigned SJointToBaseNew::plannedAxes() const { return std::min<unsigned>(motionAxisCount, kMaxAxes); }

void SJointToBaseNew::spanTail() {
    if (interpActive) runInterp();
    if (detectError()) interpStateStatus = SEG_ERROR;
}

void SJointToBaseNew::excute() {
    switch (interpStateStatus) {
        case SEG_IDLE:
            reset();
            setInitialJoints();
            needInit = true;
            finalApproach = false;
            lookAheadFinalApproach = false;
            spanTail();
            return;
        case SEG_PLANNING:
            if (planSplines()) spanTail();
            return;
        case SEG_INTERPOLATING: {
            const int first = firstUnreachedPoint(curSpan, nrofPoints);
            const int left = nrofPoints - first + 1;
            if (cmd == CMD_REPLAN && !finalApproach && left >= 3) {
                nrofPoints = left;
                replanFirst = first;
                interpStateStatus = SEG_PLANNING;
                replanRequested = true;
                if (planSplines()) spanTail();
                return;
            }
            interpActive = true;
            bool allDone = true;
            for (unsigned i = 0; i < plannedAxes(); ++i) allDone = allDone && lawInterpOutput.output[i].completed;
            if (!stopPlanned && !(allDone && curSpan == nrofPoints) && pauseOrStop(cmd)) {
                stopCurTrajMotionPlanner();
                if (detectError()) interpStateStatus = SEG_ERROR;
            }
            spanTail();
            return;
        }
        case SEG_RESERVED:
            stopPlanned = false;
            interpActive = false;
            interpStateStatus = SEG_FINISHED;
            return;
        case SEG_PAUSED:
            stopPlanned = false;
            if (pausedFlag) {
                pausedFlag = false;
                interpActive = false;
            }
            if (cmd == CMD_STOP) {
                interpStateStatus = SEG_FINISHED;
            } else if (cmd == CMD_RESUME) {
                // The same scale rule as planning: a joint spline's motion
                // input carries limits, not a percentage.
                const double percent =
                    pathInput.pathType == PATH_JOINT_SPLINE ? 100.0 : motionInput.input[0].vmax;
                speedScale = percent * veloScaleInput.targetScale;
                resumeCurRemainTrajMotionPlanner();
                if (detectError()) interpStateStatus = SEG_ERROR;
            }
            spanTail();
            return;
        default:
            spanTail();
            return;
    }
}

bool SJointToBaseNew::fitSpline(CubicSplineNew& planner, SplineMotionOutputs& copy, const SingleMotionInput& limits,
                                const double* points) {
    planner.reset();
    planner.setSingleMotionParam(limits, 0);
    errorCode = planner.setMotion(points, timeArray, static_cast<unsigned>(std::max(nrofPoints, 0)));
    if (detectError()) {
        interpStateStatus = SEG_ERROR;
        return false;
    }
    planner.execute();
    planner.getSinglePlannerError(&errorCode);
    if (detectError()) {
        interpStateStatus = SEG_ERROR;
        return false;
    }
    copy = planner.getSplineOutputs();
    return true;
}

bool SJointToBaseNew::fitSplines() {
    for (unsigned i = 0; i < axisCount && i < kRows; ++i)
        if (!fitSpline(*splinePlanners[i], *splineCoeffs[i], motionInput.input[i], wayPoints[i])) return false;
    if (eaxisInterp) {
        for (int j = 0; j < kEAxisPlanners; ++j)
            if (!fitSpline(*eAxisSplinePlanners[j], *eAxisSplineCoeffs[j], motionInput.input[kEAxisMotionSlot + j],
                           eAxisWayPoints[j]))
                return false;
    }
    return true;
}

bool SJointToBaseNew::planSplines() {
    synType = SYN_INDEPENDENT;
    const PathType type = pathInput.pathType;
    const double percent = type == PATH_JOINT_SPLINE ? 100.0 : motionInput.input[0].vmax;
    speedScale = percent * veloScaleInput.targetScale;
    if (!(speedScale >= kMinSpeedScale)) {
        errorCode = sjoint_error::kSpeedScaleTooSmall;
        interpStateStatus = SEG_ERROR;
        return false;
    }
    const bool fresh = !replanRequested;
    if (fresh) excess = SplineLimitExcess();
    calTimeArray();
    if (type == PATH_CART_TIMED_REPLAY) {
        if (detectError(errorCode)) {
            interpStateStatus = SEG_ERROR;
            return false;
        }
        if (fresh) unwrapOrientation();
    } else if (errorCode > 0 || interpStateStatus == SEG_ERROR) {
        return false;
    }
    if (nrofPoints > static_cast<int>(spanLaws->capacity()) - 1) {
        // One law more than points: a larger plan would lose its last span.
        errorCode = sjoint_error::kTimePlanning;
        interpStateStatus = SEG_ERROR;
        return false;
    }
    if (!fitSplines()) return false;
    // The knot times give each interval the time its limits need, yet the
    // spline through them runs faster than an interval's average wherever
    // its speed changes, and changes it faster than the profile it was
    // timed by, so a joint spline is planned again until the fitted curves
    // keep the limits. Speeds and accelerations the ends prescribe can make
    // a longer plan no better: the best plan found is the one kept.
    if (type == PATH_JOINT_SPLINE) {
        double best = refitRounds();
        if (best > 1.0 + kPeakSlack) {
            // Ends that the spline cannot leave or reach at the profile's
            // acceleration: the same rounds with the ends ramped, kept
            // where they come closer.
            std::copy_n(bestKnotTimes, nrofPoints, trialKnotTimes);
            std::fill_n(profileSpeedShare, kMaxAxes, 1.0);
            std::fill_n(profileAccShare, kMaxAxes, 1.0);
            rampedEnds = true;
            splineKnotTimes();
            if (!fitSplines()) return false;
            const double ramped = refitRounds();
            if (ramped < 0.0) return false;
            if (ramped < best) {
                best = ramped;
            } else {
                std::copy_n(trialKnotTimes, nrofPoints, bestKnotTimes);
                std::copy_n(bestKnotTimes, nrofPoints, timeArray);
                if (!fitSplines()) return false;
            }
        }
        if (best < 0.0) return false;
        if (best > 1.0 + kPeakSlack && searchIntervalTimes(best) < 0.0) return false;
        // Nothing has been sent yet: a plan that would take a joint past
        // its limits is not started.
        if (fresh && refusePastLimits && splinePeakRatios() > 1.0 + kPeakSlack) {
            excess = worstExcess();
            errorCode = sjoint_error::kLimitsUnreachable;
            interpStateStatus = SEG_ERROR;
            return false;
        }
    }
    replanRequested = false;
    calcMotionLawParam();
    executeMotionPlan();
    if (eaxisInterp) {
        for (int k = 0; k < kEAxisPlanners; ++k) {
            SingleInterpOutput& o = eAxisHoldOutput.output[k];
            o.position = pathInput.eaxisPoints[k][0];
            o.velocity = 0.0;
            o.acceleration = 0.0;
        }
    }
    cycleCount = 0;
    lookAheadCycleCount = 0;
    curSpan = 0;
    lastSetSpan = -1;
    lookAheadSpan = 0;
    lookAheadLastSetSpan = -1;
    totalTime = timeArray[nrofPoints - 1];
    lookAheadTime = 0.0;
    stopPlanned = false;
    splineEndPassed = false;
    interpActive = true;
    interpStateStatus = SEG_INTERPOLATING;
    accumulatedTime += passedTime;
    passedTime = 0.0;
    return true;
}

double SJointToBaseNew::refitRounds() {
    double factor = splinePeakRatios();
    double best = factor;
    std::copy_n(timeArray, nrofPoints, bestKnotTimes);
    bool atBest = true;
    bool profiling = true;
    const double longest = kSearchGrowth * timeArray[nrofPoints - 1];
    for (int round = 0; round < kStretchRounds && best > 1.0 + kPeakSlack; ++round) {
        profiling = profiling && round < kProfileRounds;
        if (!profiling && bestKnotTimes[nrofPoints - 1] * best > longest) break;
        if (profiling) {
            for (unsigned a = 0; a < axisCount && a < kRows; ++a) {
                if (peakSpeedRatio[a] > 1.0) profileSpeedShare[a] /= peakSpeedRatio[a] * kProfileMargin;
                if (peakAccRatio[a] > 1.0) profileAccShare[a] /= peakAccRatio[a] * kProfileMargin;
            }
            splineKnotTimes();
        } else {
            std::copy_n(bestKnotTimes, nrofPoints, timeArray);
            stretchKnotTimes(best);
        }
        if (!fitSplines()) return -1.0;
        factor = splinePeakRatios();
        atBest = factor < best;
        if (atBest) {
            best = factor;
            std::copy_n(timeArray, nrofPoints, bestKnotTimes);
        } else if (profiling) {
            profiling = false;
        } else {
            break;
        }
    }
    if (!atBest) {
        std::copy_n(bestKnotTimes, nrofPoints, timeArray);
        if (!fitSplines()) return -1.0;
    }
    return best;
}

double SJointToBaseNew::searchIntervalTimes(double best) {
    const int last = nrofPoints - 1;
    double step = kIntervalStep;
    int trials = 0;
    // Every trial fits every way point again: a long plan gets fewer.
    const int most = std::min(kIntervalTrials, kSearchFitPoints / std::max(nrofPoints, 1));
    const double longest = kSearchGrowth * timeArray[last];
    while (best > 1.0 + kPeakSlack && step > kFinestIntervalStep && trials < most) {
        // timeArray and the fit hold the best plan here.
        const double at = worstPeakTime();
        int i = 0;
        while (i + 1 < last && timeArray[i + 1] < at) ++i;
        double round = best;
        for (int k = std::max(i - 1, 0); k <= std::min(i + 1, last - 1); ++k) {
            // Each interval grown and shrunk, and the knot after it moved
            // alike within the plan's time: the end stays on a whole cycle,
            // which a short plan could not keep in small steps otherwise.
            for (int move = 0; move < 2; ++move) {
                if (move == 1 && k + 1 >= last) continue;
                for (const double factor : {step, 1.0 / step}) {
                    std::copy_n(bestKnotTimes, nrofPoints, timeArray);
                    if (move == 0) {
                        scaleInterval(k, factor);
                    } else {
                        const double moved = timeArray[k] + (timeArray[k + 1] - timeArray[k]) * factor;
                        if (!(moved < timeArray[k + 2])) continue;
                        timeArray[k + 1] = moved;
                    }
                    ++trials;
                    if (!fitSplines()) return -1.0;
                    const double f = splinePeakRatios();
                    if (f < round && timeArray[last] <= longest) {
                        round = f;
                        std::copy_n(timeArray, nrofPoints, trialKnotTimes);
                    }
                }
            }
        }
        if (round < best) {
            best = round;
            std::copy_n(trialKnotTimes, nrofPoints, bestKnotTimes);
        } else {
            step = std::sqrt(step);
        }
        std::copy_n(bestKnotTimes, nrofPoints, timeArray);
        if (!fitSplines()) return -1.0;
    }
    // A plan that keeps the limits now may have grown more than it needs:
    // each interval shrunk again while the plan still keeps them.
    if (best <= 1.0 + kPeakSlack) {
        for (double shrink = kIntervalStep; shrink > kFinestIntervalStep && trials < most;
             shrink = std::sqrt(shrink)) {
            for (int k = 0; k < last && trials < most; ++k) {
                std::copy_n(bestKnotTimes, nrofPoints, timeArray);
                scaleInterval(k, 1.0 / shrink);
                ++trials;
                if (!fitSplines()) return -1.0;
                if (splinePeakRatios() <= 1.0 + kPeakSlack && timeArray[last] < bestKnotTimes[last])
                    std::copy_n(timeArray, nrofPoints, bestKnotTimes);
            }
        }
        std::copy_n(bestKnotTimes, nrofPoints, timeArray);
        if (!fitSplines()) return -1.0;
    }
    return best;
}

SplineLimitExcess SJointToBaseNew::worstExcess() const {
    SplineLimitExcess worst;
    double weight = 1.0 + kPeakSlack;
    for (unsigned a = 0; a < axisCount && a < static_cast<unsigned>(kRows); ++a) {
        double V = 0.0, A = 0.0;
        peakLimits(a, V, A);
        // Weighed as splinePeakRatios does: the time factor each needs.
        const double accWeight = std::sqrt(peakAccRatio[a]);
        if (peakSpeedRatio[a] > weight) {
            weight = peakSpeedRatio[a];
            worst = SplineLimitExcess{static_cast<int32_t>(a), false, peakSpeedRatio[a] * V, V};
        }
        if (accWeight > weight) {
            weight = accWeight;
            worst = SplineLimitExcess{static_cast<int32_t>(a), true, peakAccRatio[a] * A, A};
        }
    }
    return worst;
}

int SJointToBaseNew::findSpan(double& t, int current, bool& passedEnd, int& cursor) const {
    const double* T = knotTimes();
    const int N = nrofPoints;
    passedEnd = false;
    if (t < kStartTimeTolerance) {
        t = 0.0;
        cursor = -1;
        return 0;
    }
    if (t > T[N + 1] - kTimeTolerance) {
        t = T[N + 1];
        passedEnd = true;
        cursor = N + 1;
        return N;
    }
    for (int k = 0; k <= N; ++k) {
        if (T[k] < t && t <= T[k + 1]) {
            cursor = k;
            return k;
        }
    }
    cursor -= 1;
    return current;
}

int SJointToBaseNew::firstUnreachedPoint(int span, int n) {
    // Span k runs from knot k to knot k + 1; knots 1 and n are the inserted
    // ones, knot k (2 <= k <= n - 1) is way point k - 1.
    return std::min(std::max(span, 1), n - 1);
}

int SJointToBaseNew::reportedPointIndex(int n, int N, int r) {
    int k;
    if (n <= 1)
        k = 0;
    else if (n < N - 1)
        k = n - 1;
    else if (n <= N)
        k = N - 2;
    else
        k = N - 1;
    if (r > 0) k = k < r - 1 ? 0 : k - (r - 1);
    return k;
}

void SJointToBaseNew::loadLaw(double t, bool special, PlannerCompose& ramp, MultiPlannerCompose& pool, int span,
                              InterpInputParams& in, MotionOutputParams& out, InterpCompose& interp) {
    if (special) {
        ramp.getMotionPlannerInterpOutput(&in);
        ramp.getMotionPlannerMotionOutput(&out);
    } else {
        const PlannerCompose* pc = pool.planned(static_cast<unsigned>(std::max(span, 0)));
        if (pc == nullptr) return;
        pc->getMotionPlannerInterpOutput(&in);
        pc->getMotionPlannerMotionOutput(&out);
        // The interpolator runs the law from its own start; shift the law's
        // time origin so its first sample falls on plan time t.
        const double origin = (std::floor((t + kCycleSlack) / lawCycleTime) - 1.0) * lawCycleTime;
        const double start = knotTimes()[span] - origin;
        const int n = std::min<int>(std::max<int>(out.axis_count, 0), kMaxAxes);
        for (int i = 0; i < n; ++i) out.output[i].params[CUBIC_T_START] = start;
    }
    interp.reset();
    interp.setInterpParams(in, out, lawCycleTime, kMaxAxes, SYN_INDEPENDENT);
}

void SJointToBaseNew::setInterpingParams(double t) {
    if (!stopPlanned && !finalApproach)
        lastLoadTime = (std::floor((t + kCycleSlack) / lawCycleTime) - 1.0) * lawCycleTime;
    loadLaw(t, stopPlanned || finalApproach, plannerCompose, *spanLaws, curSpan, interpInput, motionOutput,
            interpCompose);
}

void SJointToBaseNew::setLookAheadInterpingParams(double t) {
    if (!stopPlanned && !lookAheadFinalApproach)
        lookAheadLoadTime = (std::floor((t + kCycleSlack) / lawCycleTime) - 1.0) * lawCycleTime;
    // The look-ahead samples the very laws the cycles run; loading one only
    // reads its planned composition, so one pool serves both.
    loadLaw(t, stopPlanned || lookAheadFinalApproach, *lookAheadPlanner, *spanLaws, lookAheadSpan,
            lookAheadLawInput, lookAheadLawOutput, *lookAheadInterp);
}

void SJointToBaseNew::writeSplineEnd() {
    // The interpolator steps whole cycles and would stop short of a last
    // knot that is not on a cycle; sample the last law at its end instead.
    const double u = knotTimes()[nrofPoints + 1] - lastLoadTime;
    for (unsigned i = 0; i < plannedAxes(); ++i) {
        int err = 0;
        interpCompose.calcInterp(i, u, &lawInterpOutput.output[i], &err);
    }
}

void SJointToBaseNew::runInterp() {
    ++cycleCount;
    lookAheadCycleCount = cycleCount;
    if (!stopPlanned) {
        passedTime += lawCycleTime;
        lookAheadTime = passedTime;
        if (finalApproach) {
            if (passedTime > totalTime) curSpan = nrofPoints;
        } else {
            double t = cycleCount * lawCycleTime;
            bool passedEnd = false;
            curSpan = findSpan(t, curSpan, passedEnd, spanCursor);
            splineEndPassed = passedEnd;
            if (curSpan != lastSetSpan) {
                setInterpingParams(t);
                lastSetSpan = curSpan;
            }
            pointIndex = reportedPointIndex(spanCursor, nrofPoints, residuePoints);
        }
    }
    interpCompose.execute();
    interpCompose.getMotionPlannerInterpOut(&lawInterpOutput);
    if (splineEndPassed && !stopPlanned && !finalApproach) writeSplineEnd();
    if (detectError()) return;
    calEachCycleInterpingValues();
}

bool SJointToBaseNew::isInterpCompleted() {
    for (unsigned i = 0; i < plannedAxes(); ++i)
        if (!lawInterpOutput.output[i].completed) return false;
    if (stopPlanned) return true;
    if (curSpan != nrofPoints) return false;
    return finalApproach || splineEndPassed;
}

void SJointToBaseNew::updateTrajectoryState() {
    const int32_t s = interpStateStatus;
    if ((s == SEG_INTERPOLATING || s == SEG_PAUSED || s > SEG_ERROR) && cmd == CMD_REPLAN) replanRequested = true;
    switch (s) {
        case SEG_IDLE:
            interpStateStatus = cmd == CMD_STOP ? SEG_FINISHED : SEG_PLANNING;
            return;
        case SEG_PLANNING:
            if (detectError()) {
                interpStateStatus = SEG_ERROR;
            } else if (!isInterpCompleted()) {
                interpStateStatus = replanRequested ? SEG_PLANNING : SEG_INTERPOLATING;
            } else {
                interpStateStatus = updateTrajectoryStoppingState();
            }
            return;
        case SEG_INTERPOLATING:
            if (detectError()) {
                interpStateStatus = SEG_ERROR;
            } else if (isInterpCompleted()) {
                interpActive = false;
                interpStateStatus = updateTrajectoryStoppingState();
            }
            return;
        case SEG_PAUSED:
            if (detectError())
                interpStateStatus = SEG_ERROR;
            else if (cmd == CMD_STOP)
                interpStateStatus = SEG_FINISHED;
            return;
        default:
            return;
    }
}

void SJointToBaseNew::lookAheadRunInterp(LookAheadResults* results, int start, int count) {
    if (results == nullptr || start < 0 || count < 0) return;
    results->clear();
    const int N = nrofPoints;
    const bool special = stopPlanned || lookAheadFinalApproach;
    // The look-ahead interpolator ran ahead in the previous call: restart
    // it from this cycle. Ramps and the approach are sampled at their own
    // time; spans are loaded afresh at the first step.
    if (special) {
        setLookAheadInterpingParams(0.0);
        lookAheadInterp->execute();
    } else {
        lookAheadLastSetSpan = -1;
    }
    for (int j = 0; j < count; ++j) {
        bool passedEnd = false;
        if (!stopPlanned) {
            lookAheadTime = j * lawCycleTime + passedTime;
            if (lookAheadFinalApproach) {
                if (lookAheadTime > totalTime) lookAheadSpan = N;
            } else {
                double t = lookAheadCycleCount * lawCycleTime;
                int cursor = 0;
                const int span = findSpan(t, lookAheadSpan, passedEnd, cursor);
                const bool atStart = t < kStartTimeTolerance;
                lookAheadSpan = span;
                if ((atStart && lookAheadLastSetSpan != 0) || (!atStart && lookAheadSpan != lookAheadLastSetSpan)) {
                    setLookAheadInterpingParams(t);
                    lookAheadLastSetSpan = lookAheadSpan;
                }
                if (lookAheadSpan >= N)
                    lookAheadPointIndex = N - 2;
                else if (lookAheadSpan > 0)
                    lookAheadPointIndex = lookAheadSpan - 1;
            }
        }
        if (special) {
            const double u = lookAheadCycleCount * lawCycleTime;
            for (unsigned i = 0; i < plannedAxes(); ++i) {
                SingleInterpOutput& o = lookAheadInterpOutput.output[i];
                o = SingleInterpOutput();
                int err = 0;
                lookAheadInterp->calcInterp(i, u, &o, &err);
            }
        } else {
            lookAheadInterp->execute();
            lookAheadInterp->getMotionPlannerInterpOut(&lookAheadInterpOutput);
            if (passedEnd) {
                const double u = knotTimes()[N + 1] - lookAheadLoadTime;
                for (unsigned i = 0; i < plannedAxes(); ++i) {
                    int err = 0;
                    lookAheadInterp->calcInterp(i, u, &lookAheadInterpOutput.output[i], &err);
                }
            }
        }
        calLookAheadEachCycleInterpingValues(j, 0, &lookAheadInterpOutput, results, start + j);
        results->count = start + j + 1;
        if (start + j < kLookAheadSlots) results->valid[start + j] = 1;
        ++lookAheadCycleCount;
    }
}

}  // namespace tpl
}  // namespace v
