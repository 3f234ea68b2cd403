// Motion laws of the parts of a B-spline move (planned when the cycle or the
// look-ahead enters a part) and the per-axis way-point laws of a
// constant-speed move (planned when an axis has used up its stretch).
#include <algorithm>
#include <cmath>

#include "tpl/law/CubicPlanner.h"
#include "tpl/law/CubicSplineNew.h"
#include "tpl/law/DoubleSInterp.h"
#include "tpl/law/OTGAInterruptInterp.h"
#include "tpl/law/OTGAPlanner.h"
#include "tpl/law/OTGBInterp.h"
#include "tpl/path/OrientationBaseNew.h"
#include "tpl/segment/BSplineToNew.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {

namespace err = bspline_seg_error;

namespace {
// Duration entry of a type-B law's parameter block.
constexpr int kOtgbTotalEntry = 28;
// Duration entry of a quintic law's parameter block.
constexpr int kPolyDurationEntry = 6;

// Plans the request's axes up to `axes` each on its own law.
void planIndependent(PlannerCompose& planner, const MotionInputParams& req, unsigned axes) {
    // The reset drops the results of the previous plan, so callers must have fetched everything
    // they still need. Errors are not reported from here.
    planner.reset();
    planner.setMotionParams(req, axes, SYN_INDEPENDENT);
    planner.execute();
}

// Duration of a planned path law by the slot its law keeps it in.
double lawDuration(MotionPlannerType type, const SingleMotionOutput& out) {
    // Each law keeps its duration in a different slot. The double-S case, which is also the
    // fallback, stores a total and a start offset, and the difference is the time still to run.
    if (type == OTGA_INTERRUPT) return out.params[OTGA_TOTAL];
    if (type == OTGB) return out.params[kOtgbTotalEntry];
    return out.params[DS_T] - out.params[DS_T0];
}
}  // namespace

BSplineToNew::LawSet BSplineToNew::realLawSet() {
    // Binds the shared planning code to the members of the real cycle. Only this set adds to the
    // move's total time; a part planned by the look-ahead as well would otherwise be counted
    // twice.
    return LawSet{m_pathPlanner.get(),
                  m_mainPlanner.get(),
                  m_eaxisPlanner.get(),
                  &interpInput,
                  &motionOutput,
                  &m_partTimeScale,
                  &m_partDuration,
                  &m_partOriTime,
                  &m_mainSegProfile,
                  &m_mainSegInput,
                  &m_eaxisSegProfile,
                  &m_eaxisSegInput,
                  &replanRequested,
                  true,
                  err::kInvTimeOtga,
                  err::kInvTimeOtgb,
                  err::kInvTimeOther,
                  err::kNoRotation,
                  err::kNoDuration};
}

BSplineToNew::LawSet BSplineToNew::lookAheadLawSet() {
    // Same order of entries as realLawSet, with the look-ahead's copies and its own error codes.
    // The rotation lines, the splines and the work vectors are not part of the set, so both sides
    // use the same ones in turn.
    return LawSet{m_laPathPlanner.get(),
                  m_laMainPlanner.get(),
                  m_laEaxisPlanner.get(),
                  &m_laMainInterpIn,
                  &m_laMainProfiles,
                  &m_laPartTimeScale,
                  &m_laPartDuration,
                  &m_laPartOriTime,
                  &m_laMainSegProfile,
                  &m_laMainSegInput,
                  &m_laEaxisSegProfile,
                  &m_laEaxisSegInput,
                  &m_laReplanning,
                  false,
                  err::kLaInvTimeOtga,
                  err::kLaInvTimeOtgb,
                  err::kLaInvTimeOther,
                  err::kLaNoRotation,
                  err::kLaNoDuration};
}

void BSplineToNew::calMotionparams(double const& v0, double const& v1, ST_SplinePart const& part,
                                   OriVelocity const& oriV0, OriVelocity const& oriV1, EAxisVelocity const& eaxisV0,
                                   EAxisVelocity const& eaxisV1, unsigned p) {
    planPartLaws(realLawSet(), v0, v1, part, oriV0, oriV1, eaxisV0, eaxisV1, p);
}

void BSplineToNew::lookAheadCalcMotionparams(double const& v0, double const& v1, ST_SplinePart const& part,
                                             OriVelocity const& oriV0, OriVelocity const& oriV1,
                                             EAxisVelocity const& eaxisV0, EAxisVelocity const& eaxisV1,
                                             unsigned long p) {
    planPartLaws(lookAheadLawSet(), v0, v1, part, oriV0, oriV1, eaxisV0, eaxisV1, static_cast<unsigned>(p));
}

double BSplineToNew::startAcc(const LawSet& s, unsigned axis) const {
    // A replanned move is already in motion and has to continue with the acceleration it has; a
    // fresh plan starts from zero.
    return *s.replanning ? m_motionInCopy.input[axis].a0 : 0.0;
}

void BSplineToNew::planPartLaws(const LawSet& s, double v0, double v1, ST_SplinePart const& part,
                                OriVelocity const& oriV0, OriVelocity const& oriV1, EAxisVelocity const& eaxisV0,
                                EAxisVelocity const& eaxisV1, unsigned p) {
    provideSegTables();
    // Checked before any planning, so a rejected part changes none of the stored laws.
    if (part.maxRatio < kMinRatio) {
        errorCode = err::kLawRatioTooSmall;
        return;
    }
    // A part the plan does not hold has no usable ratio either.
    if (p >= static_cast<unsigned>(kSplineParts) || p >= m_partRpy.size() || part.spanCount < 1) {
        errorCode = err::kLawRatioTooSmall;
        return;
    }
    double g = 0.0;
    // The path law comes first because its duration g sets the length of most parts, and the
    // orientation planning works on the same planner composition.
    if (!planPathLaw(s, v0, v1, part, p, g)) return;
    const double T = lawCycleTime;
    const int n = part.spanCount + 1;  // way-points of the part

    // Two way-points whose timing is set by the axes: the rotation and external axes determine the
    // duration, and the path law is merely stretched to match.
    if (part.synType == SPLINE_SYN_AXES && n == 2) {
        if (!planRotationPart(s, oriV0, oriV1, p, g)) return;
    } else if (part.synType == SPLINE_SYN_AXES) {
        // Way-point times from the axis limits, each moved by half the first
        // span's time and the last span lengthened by half, so that the
        // orientation starts and ends gently.
        auto t = (*s.oriTime)[p];
        // Read before the shift, since the loop changes t[1] itself.
        const double first = t.size() > 1 ? t[1] : 0.0;
        for (std::size_t j = 1; j < t.size(); ++j) t[j] += 0.5 * first;
        // With times of 0, 1, 2 and 4 cycles the shift gives 0, 1.5, 2.5 and 4.5, and the last
        // span of 2 then grows by 1, so the part ends at 5.5.
        if (t.size() >= 2) t[t.size() - 1] += 0.5 * (t[t.size() - 1] - t[t.size() - 2]);
        const double last = t.back();
        // Next whole cycle strictly after the last time, so 5.5 cycles become 6. A time that
        // already falls on a cycle still gets one more.
        const double D = (std::trunc(last / T) + 1.0) * T;
        (*s.duration)[p] = D;
        (*s.timeScale)[p] = PartTimeScale{g / D, last / D, last / D, last / D};
        if (!splineStage(s, oriV0, oriV1, eaxisV0, eaxisV1, p)) return;
    } else {
        // The whole-cycle duration closest (relatively) to the law's; a
        // tie goes to the longer one.
        const double down = std::trunc(g / T) * T;
        const double up = (std::trunc(g / T) + 1.0) * T;
        const double D = (down <= 0.0 || std::fabs(g / up - 1.0) <= std::fabs(g / down - 1.0)) ? up : down;
        (*s.duration)[p] = D;
        (*s.timeScale)[p] = PartTimeScale{g / D, 1.0, 1.0, 1.0};
        if (n == 2) {
            planOneSpanPart(s, oriV0, oriV1, eaxisV0, eaxisV1, p, D);
        } else {
            // Needs the clock factor stored just above, because it converts the law times to real
            // time with it.
            if (!stampInnerPoints(s, p, g)) return;
            if (constVeloMove) {
                // The per-axis laws follow cycle by cycle (calDofMotionparams).
                if (s.addsTotalTime) m_totalTime += D;
                return;
            }
            if (!splineStage(s, oriV0, oriV1, eaxisV0, eaxisV1, p)) return;
        }
    }
    // Reached by the parts whose laws are complete by now; D was stored by whichever branch
    // planned them.
    if (s.addsTotalTime) m_totalTime += (*s.duration)[p];
    *s.replanning = false;
}

bool BSplineToNew::planPathLaw(const LawSet& s, double v0, double v1, ST_SplinePart const& part, unsigned /*p*/,
                               double& g) {
    const SingleMotionInput& lim = m_motionInCopy.input[kPathAxis];
    double vLimit = lim.vmax;
    // The path gives way to the more demanding axes: with a limit of 500 and a ratio of 1.25 it
    // runs at 400 at most. Ratios up to 1 leave the limit alone, and parts timed by the axes do
    // not need the reduction.
    if (part.synType != SPLINE_SYN_AXES && part.maxRatio > 1.0) vLimit /= part.maxRatio;
    MotionInputParams req;
    req.axis_count = static_cast<int32_t>(kMainAxes);
    SingleMotionInput& in = req.input[kPathAxis];
    in.p0 = 0.0;
    in.v0 = v0;
    in.a0 = startAcc(s, kPathAxis);
    in.p1 = part.length;
    // The wanted end speed may exceed the reduced limit; without the cap the request would
    // contradict itself.
    in.v1 = std::min(vLimit, v1);
    in.a1 = 0.0;
    in.vmax = vLimit;
    in.amax = lim.amax;
    in.jmax = lim.jmax;
    in.T = 0.0;
    in.cycle = lawCycleTime;
    // Leaves the choice of law to the planner. That is why the type is read back below before the
    // duration can be looked up.
    req.planner_type[kPathAxis] = AUTO_OR_NONE;
    PlannerCompose& planner = *s.pathPlanner;
    planner.reset();
    // Lead-axis mode on the path axis: the orientation rows of the request are still empty at this
    // point.
    planner.setMotionParams(req, kPathAxis, SYN_LEAD_AXIS);
    planner.execute();
    planner.getMotionPlannerInterpOutput(s.pathInterpIn);
    planner.getMotionPlannerMotionOutput(s.pathProfiles);
    errorCode = planner.getMotionPlannerError().code[kPathAxis];
    if (detectError()) {
        interpStateStatus = SEG_ERROR;
        return false;
    }
    const MotionPlannerType type = planner.getMotionPlannerType(kPathAxis);
    g = lawDuration(type, s.pathProfiles->output[kPathAxis]);
    return true;
}

namespace {
// The path law request again, its law fixed to the one the first plan
// chose: planning the orientation laws on the same composition then keeps
// axis 0 as it was.
void keepPathLaw(PlannerCompose& planner, MotionInputParams& req) {
    // Has to run before planIndependent, whose reset would clear the request and the chosen law
    // type. The request comes back complete, so callers then overwrite the orientation rows.
    planner.getMotionPlannerInputParams(&req);
    req.planner_type[kPathAxis] = planner.getMotionPlannerType(kPathAxis);
}
}  // namespace

void BSplineToNew::planOneSpanPart(const LawSet& s, OriVelocity const& oriV0, OriVelocity const& oriV1,
                                   EAxisVelocity const& eaxisV0, EAxisVelocity const& eaxisV1, unsigned p,
                                   double D) {
    const auto rpy = m_partRpy[p];
    const auto ex = m_partExJoints[p];
    // Columns 1 to 3 of a way-point row are the rotation; the index of the vectors is therefore
    // one lower than the axis number.
    const v::mbl::Vector3 start = OrientationBaseNew::minorArc2RPY(v::mbl::Vector3{rpy[0][1], rpy[0][2], rpy[0][3]});
    const v::mbl::Vector3 end = OrientationBaseNew::rpy2MinorArc(
        start, OrientationBaseNew::minorArc2RPY(v::mbl::Vector3{rpy[1][1], rpy[1][2], rpy[1][3]}));

    PlannerCompose& planner = *s.pathPlanner;
    MotionInputParams req;
    keepPathLaw(planner, req);
    req.axis_count = static_cast<int32_t>(kMainAxes);
    for (unsigned k = 1; k <= 3; ++k) {
        SingleMotionInput& in = req.input[k];
        in = SingleMotionInput();
        in.p0 = start[static_cast<int>(k - 1)];
        in.v0 = oriV0[k];
        in.a0 = startAcc(s, k);
        in.p1 = end[static_cast<int>(k - 1)];
        in.v1 = oriV1[k];
        // The quintics get the rounded duration directly, and their clock factors are 1. They end
        // together with the path law, whose own clock is scaled to D.
        in.T = D;
        in.cycle = kLawCycle;
        req.planner_type[k] = POLY;
    }
    // Plans the path again along with the rotation. Its type is fixed, so the duration found
    // earlier remains valid.
    planIndependent(planner, req, kMainAxes);
    planner.getMotionPlannerInterpOutput(s.pathInterpIn);
    planner.getMotionPlannerMotionOutput(s.pathProfiles);

    MotionInputParams ereq;
    ereq.axis_count = kSplineEAxes;
    for (int k = 0; k < kSplineEAxes; ++k) {
        SingleMotionInput& in = ereq.input[k];
        in.p0 = ex[0][k];
        in.v0 = eaxisV0[k];
        // The copied move input numbers the external axes from kFirstEAxis, while the request here
        // counts them from 0.
        in.a0 = startAcc(s, kFirstEAxis + k);
        in.p1 = ex[1][k];
        in.v1 = eaxisV1[k];
        in.T = D;
        in.cycle = kLawCycle;
        ereq.planner_type[k] = POLY;
    }
    PlannerCompose& eplanner = *s.eaxisPlanner;
    planIndependent(eplanner, ereq, kSplineEAxes);
    for (unsigned k = 0; k < static_cast<unsigned>(kSplineEAxes); ++k) {
        // Stored in the row of the part number, which is where enterPartNormal looks for parts
        // that are not cubic.
        eplanner.getMotionPlannerMotionOutput(k, &(*s.eaxisProfile)[p][k]);
        eplanner.getMotionPlannerInterpOutput(k, &(*s.eaxisInput)[p][k]);
    }
}

bool BSplineToNew::stampInnerPoints(const LawSet& s, unsigned p, double g) {
    auto t = (*s.oriTime)[p];
    const auto pos = m_partPathPos[p];
    const std::size_t n = t.size();
    const MotionPlannerType type = s.pathPlanner->getMotionPlannerType(kPathAxis);
    // The inverse must be computed by the interpolator that belongs to the planned law, since it
    // reads that law's parameter block. Double-S serves as the default, as in lawDuration.
    AbstractInterp* inv = m_doubleSInterp.get();
    int32_t code = s.invTimeOther;
    if (type == OTGA_INTERRUPT) {
        inv = m_otgaInterruptInterp.get();
        code = s.invTimeOtga;
    } else if (type == OTGB) {
        inv = m_otgbInterp.get();
        code = s.invTimeOtgb;
    }
    inv->reset();
    inv->setSingleInterpParam(s.pathInterpIn->input[kPathAxis], s.pathProfiles->output[kPathAxis], lawCycleTime,
                              kPathAxis);
    t[0] = 0.0;
    // Only the inner way-points are inverted. The first and last times are known, and setting them
    // exactly avoids a rounding error at the ends of the law's range.
    for (std::size_t j = 1; j + 1 < n; ++j) {
        double tj = 0.0;
        if (inv->calcInvInterp(pos[j], &tj) < 0) {
            errorCode = code;
            interpStateStatus = SEG_ERROR;
            return false;
        }
        t[j] = tj;
    }
    t[n - 1] = g;
    // Law time to real time.
    const double scale = (*s.timeScale)[p][0];
    // Dividing by g / D maps the law's end exactly onto D. With g = 2.3 and D = 2 cycles, a
    // way-point at law time 1.15 is passed at real time 1.
    for (std::size_t j = 0; j < n; ++j) t[j] /= scale;
    return true;
}

bool BSplineToNew::planRotationPart(const LawSet& s, OriVelocity const& oriV0, OriVelocity const& oriV1, unsigned p,
                                    double /*g*/) {
    const auto rpy = m_partRpy[p];
    const auto ex = m_partExJoints[p];
    const v::mbl::Vector3 start = OrientationBaseNew::minorArc2RPY(v::mbl::Vector3{rpy[0][1], rpy[0][2], rpy[0][3]});
    const v::mbl::Vector3 end = OrientationBaseNew::rpy2MinorArc(
        start, OrientationBaseNew::minorArc2RPY(v::mbl::Vector3{rpy[1][1], rpy[1][2], rpy[1][3]}));
    const v::mbl::Vector3 d = end - start;
    // Largest component; a tie goes to the later angle.
    int i = 0;
    // Because of the >= a later angle of equal size wins, and with all differences zero the last
    // one is taken, which the check below then rejects.
    for (int c = 1; c < v::common::kRotationAxes; ++c) {
        if (std::fabs(d[c]) >= std::fabs(d[i])) i = c;
    }
    const double w = std::fabs(d[i]);
    // Also protects the division by w that builds the direction.
    if (w < kMinRotation) {
        errorCode = s.noRotation;
        return false;
    }
    // Start angles followed by the change per unit of the largest one. From (10, 20, 30) to (10,
    // 50, 15) the width is 30 and the direction (0, 1, -0.5); the signs live in the direction, so
    // the law itself runs from 0 to 30.
    std::array<double, 6>& line = m_partRotLine[p];
    for (int c = 0; c < 3; ++c) {
        line[c] = start[c];
        line[3 + c] = d[c] / w;
    }

    const SingleMotionInput& lim = m_motionInCopy.input[kPathAxis];
    PlannerCompose& planner = *s.pathPlanner;
    MotionInputParams req;
    keepPathLaw(planner, req);
    req.axis_count = static_cast<int32_t>(kMainAxes);
    const unsigned axis = static_cast<unsigned>(i) + 1;
    // One law in the first orientation slot covers all three angles. Its end speeds are those of
    // the angle with the largest change, as this one moves at the speed of the law itself.
    SingleMotionInput& rot = req.input[kFirstOriAxis];
    rot = SingleMotionInput();
    rot.v0 = oriV0[axis];
    rot.a0 = startAcc(s, axis);
    rot.p1 = w;
    rot.v1 = oriV1[axis];
    // The rotation limits are derived from those of the path axis by one common factor, so speed,
    // acceleration and jerk keep their proportions.
    rot.vmax = kRotationLawScale * lim.vmax;
    rot.amax = kRotationLawScale * lim.amax;
    rot.jmax = kRotationLawScale * lim.jmax;
    rot.cycle = kLawCycle;
    req.planner_type[kFirstOriAxis] = DOUBLE_S;
    planIndependent(planner, req, kMainAxes);
    planner.getMotionPlannerInterpOutput(s.pathInterpIn);
    planner.getMotionPlannerMotionOutput(s.pathProfiles);

    MotionInputParams ereq;
    ereq.axis_count = kSplineEAxes;
    for (int k = 0; k < kSplineEAxes; ++k) {
        const SingleMotionInput& el = m_motionInCopy.input[kFirstEAxis + k];
        SingleMotionInput& in = ereq.input[k];
        in.a0 = startAcc(s, kFirstEAxis + k);
        // Unsigned distance, with p0 left at its default; the direction of travel is put back
        // through the line table below.
        in.p1 = std::fabs(ex[1][k] - ex[0][k]);
        in.vmax = el.vmax;
        in.amax = el.amax;
        in.jmax = el.jmax;
        in.cycle = kLawCycle;
        ereq.planner_type[k] = DOUBLE_S;
    }
    PlannerCompose& eplanner = *s.eaxisPlanner;
    planIndependent(eplanner, ereq, kSplineEAxes);
    double G = 0.0;
    unsigned L = kNoLeadEAxis;
    for (unsigned k = 0; k < static_cast<unsigned>(kSplineEAxes); ++k) {
        SingleMotionOutput& prof = (*s.eaxisProfile)[p][k];
        eplanner.getMotionPlannerMotionOutput(k, &prof);
        eplanner.getMotionPlannerInterpOutput(k, &(*s.eaxisInput)[p][k]);
        // The axis that needs the longest time leads, not the one with the longest way. On equal
        // times the lower axis stays, and if nothing moves there is no leader.
        if (prof.remain_time > G) {
            G = prof.remain_time;
            L = k;
        }
    }
    std::array<double, 18>& eline = m_partEaxisLine[p];
    // If the leader goes from 0 to -40 and another axis from 10 to 30, the divisor is 40 and the
    // directions are -1 and 0.5. A law position of 20 then puts them at -20 and 20.
    const double lead = L < kNoLeadEAxis ? std::fabs(ex[1][L] - ex[0][L]) : 0.0;
    const bool leads = G > kMinDuration && lead > kMinSpeedLimit;
    for (int k = 0; k < kSplineEAxes; ++k) {
        eline[k] = ex[0][k];
        eline[kSplineEAxes + k] = leads ? (ex[1][k] - ex[0][k]) / lead : 0.0;
    }
    // Drops a leader whose time or distance is too small, so that the stored number agrees with
    // the zero directions.
    if (!leads) L = kNoLeadEAxis;

    const double rotTime = s.pathProfiles->output[kFirstOriAxis].remain_time;
    // The path time is left out on purpose of this maximum; its law is stretched or shortened to D
    // through its clock factor.
    double D = std::max(rotTime, G);
    if (D < kMinDuration) {
        errorCode = s.noDuration;
        return false;
    }
    const double T = lawCycleTime;
    D = (std::trunc(D / T) + 1.0) * T;
    (*s.duration)[p] = D;
    // Without a leader the number kNoLeadEAxis must not be used as a table index, hence the test.
    // The number is stored in the last entry of the scale record for enterPartNormal and
    // stepPartNormal.
    const double leadTime = L == kNoLeadEAxis ? 0.0 : (*s.eaxisProfile)[p][L].remain_time;
    (*s.timeScale)[p] = PartTimeScale{s.pathProfiles->output[kPathAxis].remain_time / D, rotTime / D, leadTime / D,
                                      static_cast<double>(L)};
    return true;
}

bool BSplineToNew::splineStage(const LawSet& s, OriVelocity const& oriV0, OriVelocity const& oriV1,
                               EAxisVelocity const& eaxisV0, EAxisVelocity const& eaxisV1, unsigned p) {
    const auto t = (*s.oriTime)[p];
    const auto rpy = m_partRpy[p];
    const auto ex = m_partExJoints[p];
    const unsigned n = static_cast<unsigned>(t.size());
    // The times are the same for every axis of the part, so they are filled in once, while m_workQ
    // is refilled before each fit.
    for (unsigned i = 0; i < n; ++i) m_workT[static_cast<int>(i)] = t[i];

    // One spline per axis through the part's way-points.
    auto fit = [&](CubicSplineNew& spline, SplineMotionOutputs& out, unsigned axis, double v0, double v1,
                   double a0) {
        SingleMotionInput b;
        b.v0 = v0;
        b.a0 = a0;
        b.v1 = v1;
        b.cycle = kLawCycle;
        spline.setSingleMotionParam(b, axis);
        // Errors of either step end the whole stage: with one axis missing, the laws of a row
        // would not fit together.
        errorCode = spline.setMotion(m_workQ, m_workT, n);
        if (!detectError()) errorCode = spline.execute();
        if (detectError()) {
            interpStateStatus = SEG_ERROR;
            return false;
        }
        // Copied out, so the segments can be cut after all splines have been fitted.
        out = spline.getSplineOutputs();
        return true;
    };
    for (unsigned j = 1; j <= 3; ++j) {
        for (unsigned i = 0; i < n; ++i) m_workQ[static_cast<int>(i)] = rpy[i][j];
        if (!fit(*m_mainSpline[j], m_mainSplineOut[j], j, oriV0[j], oriV1[j], startAcc(s, j))) return false;
    }
    for (unsigned k = 0; k < static_cast<unsigned>(kSplineEAxes); ++k) {
        for (unsigned i = 0; i < n; ++i) m_workQ[static_cast<int>(i)] = ex[i][k];
        if (!fit(*m_eaxisSpline[k], m_eaxisSplineOut[k], k, eaxisV0[k], eaxisV1[k], startAcc(s, kFirstEAxis + k)))
            return false;
    }

    // One cubic law per knot interval; the last one ends exactly at the last
    // way-point with the part's end speed.
    auto cut = [&](const SplineMotionOutputs& o, unsigned i, double last, double v1, SingleMotionInput& in) {
        in = SingleMotionInput();
        in.p0 = o.coeffA[i];
        in.v0 = o.coeffB[i];
        // For a + b t + c t^2 + d t^3 the acceleration at t = 0 is 2c, so a coefficient of 3 means
        // an acceleration of 6.
        in.a0 = 2.0 * o.coeffC[i];
        // The last interval has no following coefficients to read. Its end comes from the
        // way-point itself, so no fitting error is left at the end of the part.
        if (i == n) {
            in.p1 = last;
            in.v1 = v1;
            in.a1 = 0.0;
        } else {
            in.p1 = o.coeffA[i + 1];
            in.v1 = o.coeffB[i + 1];
            in.a1 = 2.0 * o.coeffC[i + 1];
        }
        in.T = o.knotTime[i + 1] - o.knotTime[i];
        in.cycle = lawCycleTime;
    };
    const unsigned base = static_cast<unsigned>(m_partKnotBase[p]);
    // The upper bound is inclusive: n way-points give n + 1 intervals, as the spline has two knots
    // more than way-points. A part with 4 way-points therefore fills 5 rows from its base on.
    for (unsigned i = 0; i <= n; ++i) {
        const unsigned g = base + i;
        // Checked before each row is planned, so the tables are never written beyond their end.
        if (g >= static_cast<unsigned>(kSegTableRows)) {
            errorCode = err::kTooManyRows;
            interpStateStatus = SEG_ERROR;
            return false;
        }
        MotionInputParams req;
        req.axis_count = static_cast<int32_t>(kMainAxes);
        for (unsigned j = 1; j <= 3; ++j) {
            cut(m_mainSplineOut[j], i, rpy[n - 1][j], oriV1[j], req.input[j]);
            req.planner_type[j] = CUBIC;
        }
        planIndependent(*s.mainPlanner, req, kMainAxes);
        // The results have to be taken out row by row, because planning the next row resets the
        // planner.
        for (unsigned j = 1; j <= 3; ++j) {
            s.mainPlanner->getMotionPlannerMotionOutput(j, &(*s.mainProfile)[g][j]);
            s.mainPlanner->getMotionPlannerInterpOutput(j, &(*s.mainInput)[g][j]);
        }
        MotionInputParams ereq;
        ereq.axis_count = kSplineEAxes;
        for (unsigned k = 0; k < static_cast<unsigned>(kSplineEAxes); ++k) {
            cut(m_eaxisSplineOut[k], i, ex[n - 1][k], eaxisV1[k], ereq.input[k]);
            ereq.planner_type[k] = CUBIC;
        }
        planIndependent(*s.eaxisPlanner, ereq, kSplineEAxes);
        for (unsigned k = 0; k < static_cast<unsigned>(kSplineEAxes); ++k) {
            s.eaxisPlanner->getMotionPlannerMotionOutput(k, &(*s.eaxisProfile)[g][k]);
            s.eaxisPlanner->getMotionPlannerInterpOutput(k, &(*s.eaxisInput)[g][k]);
        }
    }
    return true;
}

// ---- per-axis way-point laws ----

void BSplineToNew::calDofMotionparams(double const& v0, double const& v1, unsigned const& axis, bool const& isEAxis,
                                      unsigned part) {
    // Picks the counters of one axis group; they are indexed by the axis number within that group,
    // while m_dofTime holds both groups in one table.
    const DofSet s{isEAxis ? m_eaxisSegIdx : m_mainSegIdx,
                   isEAxis ? m_eaxisSegLoaded : m_mainSegLoaded,
                   isEAxis ? m_eaxisDofSegCount : m_mainDofSegCount,
                   isEAxis ? m_eaxisDofPoint : m_mainDofPoint,
                   isEAxis ? m_eaxisDofDone : m_mainDofDone,
                   m_dofTime,
                   &m_partOriTime,
                   &m_mainSegProfile,
                   &m_mainSegInput,
                   &m_eaxisSegProfile,
                   &m_eaxisSegInput};
    planDofStretch(s, v0, v1, axis, isEAxis, part);
}

void BSplineToNew::lookAheadcalDofMotionparams(double const& v0, double const& v1, unsigned const& axis,
                                               bool const& isEAxis, unsigned part) {
    // The same selection on the look-ahead's copies, so that planning ahead does not move the
    // segment counters of the real cycle.
    const DofSet s{isEAxis ? m_laEaxisSegIdx : m_laMainSegIdx,
                   isEAxis ? m_laEaxisSegLoaded : m_laMainSegLoaded,
                   isEAxis ? m_laEaxisDofSegCount : m_laMainDofSegCount,
                   isEAxis ? m_laEaxisDofPoint : m_laMainDofPoint,
                   isEAxis ? m_laEaxisDofDone : m_laMainDofDone,
                   m_laDofTime,
                   &m_laPartOriTime,
                   &m_laMainSegProfile,
                   &m_laMainSegInput,
                   &m_laEaxisSegProfile,
                   &m_laEaxisSegInput};
    planDofStretch(s, v0, v1, axis, isEAxis, part);
}

void BSplineToNew::planDofStretch(const DofSet& s, double v0, double v1, unsigned axis, bool isEAxis,
                                  unsigned part) {
    provideSegTables();
    if (isEAxis && !eaxisInterp) return;
    // Rotation axes are numbered 1 to 3, as slot 0 is the path, whereas external axes start at 0.
    if (isEAxis ? axis >= static_cast<unsigned>(kSplineEAxes) : (axis < 1 || axis > 3)) return;
    if (part >= s.oriTime->size() || part >= m_partRpy.size()) return;
    const unsigned a = axis;
    const int row = isEAxis ? kMainAxes + static_cast<int>(axis) : static_cast<int>(axis);
    // Work is needed only when the last segment of the stretch has been used. On entry to a part
    // both values are 0, which starts the first stretch.
    if (s.segIdx[a] != s.dofSegCount[a]) return;

    s.dofDone[a] = false;
    const auto T = (*s.oriTime)[part];
    const auto rpy = m_partRpy[part];
    const auto ex = m_partExJoints[part];
    const unsigned nw = static_cast<unsigned>(T.size());
    const unsigned P = s.dofPoint[a];
    // The previous stretch ended at the last way-point, or the part has fewer than two. The
    // counters are left alone, because the stepping code still finds the final segment through
    // dofSegCount.
    if (nw == 0 || P + 1 >= nw) {
        s.dofDone[a] = true;
        return;
    }
    auto value = [&](unsigned i) { return isEAxis ? ex[i][axis] : rpy[i][axis]; };

    // The planned end of the previous stretch, which can differ slightly from the way-point's
    // time. It has to be read before the segment count and the table row are reset.
    const double t0 = s.dofTime[row][std::min<unsigned>(s.dofSegCount[a], kSplineKnots - 1)];
    s.segIdx[a] = 0;
    // Unequal to the index, so the first segment of the new stretch is loaded even if segment 0
    // was the last one loaded.
    s.segLoaded[a] = 1;
    s.dofSegCount[a] = 0;
    m_workQ = v::mbl::Matrix<kSplinePoints, 1>();
    m_workT = v::mbl::Matrix<kSplinePoints, 1>();

    // The stretch runs to the next way-point where the axis reverses,
    // starts or stops moving, or to the part's last way-point.
    m_workQ[0] = value(P);
    // Times relative to t0. If the previous stretch ended late or early, the first entry is not
    // zero and the difference is made up in this stretch.
    m_workT[0] = T[P] - t0;
    // Values 0, 10, 20, 15, 15 give three stretches: 0 to 20, ending at the reversal; 20 to 15,
    // ending where the axis stops; and the rest at 15 up to the last way-point.
    for (unsigned i = P + 1; i < nw; ++i) {
        m_workQ[static_cast<int>(i - P)] = value(i);
        m_workT[static_cast<int>(i - P)] = T[i] - t0;
        s.dofSegCount[a] = i - P;
        s.dofPoint[a] = i;
        // Must come before the differences, which read way-point i + 1.
        if (i == nw - 1) break;
        const double dPrev = value(i) - value(i - 1);
        const double dNext = value(i + 1) - value(i);
        const bool reverses = dNext * dPrev < 0.0;
        const bool starts = std::fabs(dNext) > kStillStep && std::fabs(dPrev) < kStillStep;
        const bool stops = std::fabs(dNext) < kStillStep && std::fabs(dPrev) > kStillStep;
        if (reverses || starts || stops) break;
    }
    const unsigned n = s.dofSegCount[a] + 1;

    SingleMotionInput b;
    // The part's own speeds apply only at its outer ends. At an inner boundary the axis reverses
    // or rests on one side, so zero is the only speed that fits both stretches.
    b.v0 = P == 0 ? v0 : 0.0;
    b.v1 = s.dofPoint[a] == nw - 1 ? v1 : 0.0;
    b.cycle = kLawCycle;

    std::fill(std::begin(s.dofTime[row]), std::end(s.dofTime[row]), 0.0);
    s.dofTime[row][0] = t0;

    // These planners serve the real cycle and the look-ahead alike. That works because each result
    // is copied into the tables of the given set before the next request resets the planner.
    PlannerCompose& planner = isEAxis ? *m_eaxisPlanner : *m_mainPlanner;
    const int32_t count = isEAxis ? kSplineEAxes : kMainAxes;
    // Returns a copy of the profile, which the callers bind to a const reference and so keep alive
    // while they read the duration.
    auto store = [&](unsigned j) {
        SingleMotionOutput& prof = isEAxis ? (*s.eaxisProfile)[j][a] : (*s.mainProfile)[j][a];
        SingleInterpInput& in = isEAxis ? (*s.eaxisInput)[j][a] : (*s.mainInput)[j][a];
        planner.getMotionPlannerMotionOutput(a, &prof);
        planner.getMotionPlannerInterpOutput(a, &in);
        return prof;
    };

    // Two points leave nothing to fit: a single quintic in row 0 joins them, and dofSegCount stays
    // at 1.
    if (n == 2) {
        MotionInputParams req;
        req.axis_count = count;
        SingleMotionInput& in = req.input[a];
        in.p0 = m_workQ[0];
        in.v0 = b.v0;
        in.p1 = m_workQ[1];
        in.v1 = b.v1;
        in.T = m_workT[1] - m_workT[0];
        in.cycle = lawCycleTime;
        req.planner_type[a] = POLY;
        planIndependent(planner, req, a);
        const SingleMotionOutput& prof = store(0);
        // The duration is read from the planned profile instead of the request, so the next
        // stretch starts where this one really ends.
        s.dofTime[row][1] = t0 + prof.params[kPolyDurationEntry];
        return;
    }

    CubicSplineNew& spline = isEAxis ? *m_eaxisSpline[a] : *m_mainSpline[a];
    SplineMotionOutputs& out = isEAxis ? m_eaxisSplineOut[a] : m_mainSplineOut[a];
    spline.setSingleMotionParam(b, a);
    errorCode = spline.setMotion(m_workQ, m_workT, n);
    if (!detectError()) errorCode = spline.execute();
    if (detectError()) {
        interpStateStatus = SEG_ERROR;
        return;
    }
    out = spline.getSplineOutputs();
    // n points had given n - 1 segments, and the spline's two extra knots make it n + 1. For 3
    // points the count goes from 2 to 4, matching rows 0 to 3 of the loop below.
    s.dofSegCount[a] += 2;
    for (unsigned j = 0; j <= n; ++j) {
        MotionInputParams req;
        req.axis_count = count;
        SingleMotionInput& in = req.input[a];
        in.p0 = out.coeffA[j];
        in.v0 = out.coeffB[j];
        in.a0 = 2.0 * out.coeffC[j];
        if (j == n) {
            // As in splineStage, the last segment ends exactly on the way-point and has no
            // successor to read from.
            in.p1 = m_workQ[static_cast<int>(n - 1)];
            in.v1 = b.v1;
            in.a1 = 0.0;
        } else {
            in.p1 = out.coeffA[j + 1];
            in.v1 = out.coeffB[j + 1];
            in.a1 = 2.0 * out.coeffC[j + 1];
        }
        in.T = out.knotTime[j + 1] - out.knotTime[j];
        in.cycle = lawCycleTime;
        req.planner_type[a] = CUBIC;
        planIndependent(planner, req, a);
        const SingleMotionOutput& prof = store(j);
        // Adds up the planned durations. Entry j + 1 is both the start time reload needs for the
        // next segment and, after the last one, the t0 of the next stretch.
        s.dofTime[row][j + 1] = s.dofTime[row][j] + prof.params[CUBIC_DURATION];
    }
}

}  // namespace tpl
}  // namespace v
