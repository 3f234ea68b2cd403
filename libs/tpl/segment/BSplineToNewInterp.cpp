// Cycle interpolation of the B-spline segment: the path law of the current
// part gives s, ds/dt and d2s/dt2; the spline parameter follows s, the curve
// is evaluated there, and orientation and external axes come from their own
// part laws. The same part stepping serves the look-ahead on its own copies.
#include <algorithm>
#include <cmath>

#include "tpl/path/BSplineOutputParams.h"
#include "tpl/path/OrientationBaseNew.h"
#include "tpl/segment/BSplineToNew.h"
#include "common/CartesianAxes.h"
#include "mbl/Constants.h"

namespace v {
namespace tpl {

namespace {

using v::common::kFirstRotationAxis;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;
using v::mbl::Vector3;

// A tangent shorter than this has no direction: u jumps to the end.
constexpr double kZeroTangent = 1e-12;
// Dwell clock filter window (cycles) and the share of the nominal clock
// within which the fade-in counts as done.
constexpr double kDwellWindow = 5.0;
constexpr double kDwellDoneShare = 0.03;
// calcInterpOriConstrain: products within this of zero carry no sign, and
// angles further apart than kSignJump (deg) across a sign change are one
// turn apart.
constexpr double kSignlessProduct = 1e-6;
constexpr double kSignJump = 10.0;
using v::mbl::kHalfTurnDeg;
using v::mbl::kFullTurnDeg;
// Lead axis "none" of the four main-group axes.
constexpr unsigned kNoMainLead = BSplineToNew::kMainAxes;

// Leaves the completed flag of the sample alone. The places that overwrite a finished axis with
// its held end value rely on this, because they or their callers still read that flag afterwards.
void setSample(SingleInterpOutput& o, double p, double v, double a) {
    o.position = p;
    o.velocity = v;
    o.acceleration = a;
}

}  // namespace

// Everything a cycle of part stepping touches that the look-ahead keeps a
// copy of. Built on the stack for one call; holds references only.
struct BSplineToNew::Lane {
    // True for the look-ahead copies. It selects which planning entry point is called, which
    // member receives the stepped part number, and whether a blended part waits for its rotation
    // axes.
    bool ahead;
    unsigned& curPart;
    // Part whose laws are loaded. While it differs from curPart the part still has to be entered;
    // the enter methods set it only after planning succeeded, so a failed entry is not mistaken
    // for a loaded part.
    unsigned& plannedPart;
    // Segment each axis should be on, paired with the segment whose record is loaded. A difference
    // between the two triggers a load, so the pair 0 and 1 means "nothing loaded yet, start with
    // segment 0".
    unsigned* mainSegIdx;
    unsigned* mainSegLoaded;
    // Constant-speed parts only: number of segments in the stretch an axis is running. When
    // mainSegIdx reaches it the stretch is used up and the next one is planned.
    unsigned* mainDofSegCount;
    // Way-point at which the axis' current stretch ends, which is also where its next stretch
    // begins.
    unsigned* mainDofPoint;
    bool* mainDofDone;
    unsigned* eaxisSegIdx;
    unsigned* eaxisSegLoaded;
    unsigned* eaxisDofSegCount;
    unsigned* eaxisDofPoint;
    bool* eaxisDofDone;
    bool& partLawDone;
    // Sum of the cycle clocks stepped so far. It is on the same time base as dofTime, so their
    // difference places a segment relative to the moment it is loaded.
    double& passedTimeOwn;
    // Start offset of each cubic segment within a cycle, rebuilt whenever a part is entered
    // through enterPartNormal.
    std::vector<double>& segPhase;
    // Start time of each segment of the running stretch, one row per axis: the main axes first,
    // then the external axes from row kMainAxes on.
    double (*dofTime)[kSplineKnots];
    // Per part: [0] scales the path clock, [1] the clock of the rotation law and [2] that of the
    // leading external axis. On a DOUBLE_S part [3] is not a factor but the number of that leading
    // axis, stored as a double.
    std::vector<PartTimeScale>& timeScale;
    std::vector<MainSegProfiles>& mainProfile;
    std::vector<MainSegInputs>& mainInput;
    std::vector<EAxisSegProfiles>& eaxisProfile;
    std::vector<EAxisSegInputs>& eaxisInput;
    PlannerCompose& pathPlanner;
    InterpCompose& pathLawInterp;
    InterpCompose& mainSegInterp;
    InterpCompose& eaxisSegInterp;
    InterpOutputParams& pathLawOut;
    InterpOutputParams& mainOut;
    InterpOutputParams& eaxisOut;
    // Records loaded into the orientation and external-axis interpolators.
    InterpInputParams& mainIn;
    // Shared between loadPathLaw, which fills it with the path law, and the segment loads that
    // later write the rotation rows. The path interpolator has to be loaded before those rows are
    // replaced.
    MotionOutputParams& mainProfiles;
    InterpInputParams& eaxisIn;
    MotionOutputParams& eaxisProfiles;
};

bool BSplineToNew::interpolateParts(bool lookAhead, double d) {
    // The lanes below bind references into the segment tables, so the tables have to be provided
    // before a lane is built.
    provideSegTables();
    // Both initialisers list the members in the exact order of Lane. Neighbouring entries often
    // share a type, so a swapped pair would compile and mix up the state without any warning.
    Lane l = lookAhead ? Lane{true,
                              m_laCurPart,
                              m_laPlannedPart,
                              m_laMainSegIdx,
                              m_laMainSegLoaded,
                              m_laMainDofSegCount,
                              m_laMainDofPoint,
                              m_laMainDofDone,
                              m_laEaxisSegIdx,
                              m_laEaxisSegLoaded,
                              m_laEaxisDofSegCount,
                              m_laEaxisDofPoint,
                              m_laEaxisDofDone,
                              m_laPartLawDone,
                              m_laPassedTimeOwn,
                              m_laSegPhase,
                              m_laDofTime,
                              m_laPartTimeScale,
                              m_laMainSegProfile,
                              m_laMainSegInput,
                              m_laEaxisSegProfile,
                              m_laEaxisSegInput,
                              *m_laPathPlanner,
                              *m_laPathLawInterp,
                              *m_laMainSegInterp,
                              *m_laEaxisSegInterp,
                              m_laPathLawOut,
                              m_laMainOut,
                              m_laEaxisOut,
                              m_laMainInterpIn,
                              m_laMainProfiles,
                              m_laEaxisInterpIn,
                              m_laEaxisProfiles}
                       : Lane{false,
                              m_curPart,
                              m_plannedPart,
                              m_mainSegIdx,
                              m_mainSegLoaded,
                              m_mainDofSegCount,
                              m_mainDofPoint,
                              m_mainDofDone,
                              m_eaxisSegIdx,
                              m_eaxisSegLoaded,
                              m_eaxisDofSegCount,
                              m_eaxisDofPoint,
                              m_eaxisDofDone,
                              m_partLawDone,
                              m_passedTimeOwn,
                              m_segPhase,
                              m_dofTime,
                              m_partTimeScale,
                              m_mainSegProfile,
                              m_mainSegInput,
                              m_eaxisSegProfile,
                              m_eaxisSegInput,
                              *m_pathPlanner,
                              *m_pathLawInterp,
                              *m_mainSegInterp,
                              *m_eaxisSegInterp,
                              m_pathLawOut,
                              m_mainOut,
                              m_eaxisOut,
                              interpInput,
                              motionOutput,
                              m_eaxisInterpIn,
                              m_eaxisProfiles};
    // The part number is kept aside because runInterp may advance m_curPart before the sample is
    // used; followLaw still needs the part whose law produced that sample.
    const unsigned p = l.curPart;
    (l.ahead ? m_laLawPart : m_lawPart) = p;
    // Past the last part (or no part at all) nothing is left to step.
    if (p >= m_parts.size() || static_cast<int>(p) >= m_partCount) {
        // Reported as finished without an error, so a call after the end, or with an empty plan,
        // leaves the last outputs standing.
        l.partLawDone = true;
        return true;
    }
    // One-span parts take the normal route even in a constant-speed move: their two way-points are
    // planned as complete quintic laws on entry, so there are no stretches left to plan cycle by
    // cycle.
    const bool constSpeed = constVeloMove && m_parts[p].spanCount != 1;
    if (!constSpeed) {
        // Entry plans and loads the laws once per part. The step after it belongs to the same
        // cycle, so changing parts costs no idle cycle.
        if (l.curPart != l.plannedPart) {
            enterPartNormal(l, p, d);
            if (detectError()) return false;
        }
        stepPartNormal(l, p, d);
    } else {
        if (l.curPart != l.plannedPart) {
            enterPartConstSpeed(l, p, d);
            if (detectError()) return false;
        }
        stepPartConstSpeed(l, p, d);
    }
    return !detectError();
}

void BSplineToNew::loadPathLaw(Lane& l, unsigned p, double d) {
    // Fetches the records from the planner that has just run; they must be read before anything
    // else plans on the same composition, since planning starts with a reset.
    l.pathPlanner.getMotionPlannerInterpOutput(&l.mainIn);
    l.pathPlanner.getMotionPlannerMotionOutput(&l.mainProfiles);
    l.pathLawInterp.reset();
    l.pathLawInterp.setInterpParams(l.mainIn, l.mainProfiles, lawCycleTime, kNoMainLead, SYN_INDEPENDENT);
    // Gives each axis its scaled clock from the start. A law of 2.3 cycles stretched onto 2 real
    // cycles has factor 1.15 and so advances 1.15 d for each real d.
    for (unsigned i = 0; i < kMainAxes; ++i) l.pathLawInterp.setInterpCycleTimeBasedOnIndex(i, d * l.timeScale[p][i]);
}

void BSplineToNew::enterPartNormal(Lane& l, unsigned p, double d) {
    l.segPhase.clear();
    for (unsigned i = 0; i < kMainAxes; ++i) {
        l.mainSegIdx[i] = 0;
        // Differs from the index 0 on purpose: the first step sees a mismatch and loads segment 0.
        // Setting both to 0 would run the interpolators without their first segment.
        l.mainSegLoaded[i] = 1;
    }
    const ST_SplinePart& part = m_parts[p];
    if (l.ahead)
        lookAheadCalcMotionparams(m_partV0[p], m_partV1[p], part, m_partOriV0[p], m_partOriV1[p], m_partEAxisV0[p],
                                  m_partEAxisV1[p], p);
    else
        calMotionparams(m_partV0[p], m_partV1[p], part, m_partOriV0[p], m_partOriV1[p], m_partEAxisV0[p],
                        m_partEAxisV1[p], p);
    // Returns with plannedPart unchanged, so no half-planned law is loaded and the part still
    // counts as not entered.
    if (detectError()) return;
    loadPathLaw(l, p, d);

    if (m_partPlannerType[p] == CUBIC) {
        // Each cubic segment continues on the cycle grid where the one
        // before it ended: its start time modulo the cycle.
        const int first = static_cast<int>(m_partKnotBase[p]);
        const int rows = static_cast<int>(m_partKnotBase[p + 1]) - first;
        double sum = 0.0;
        l.segPhase.push_back(0.0);
        // Column 1 stands for every axis, in line with the single segment index that drives a
        // cubic part. The list gets one entry more than there are rows, the last being the offset
        // at the part's end.
        for (int j = 0; j < rows && first + j < kSegTableRows; ++j) {
            sum += l.mainProfile[first + j][1].params[5];
            const double T = lawCycleTime;
            // With a cycle of 4 ms and segments of 10 ms and 5 ms the running sums are 10 and 15,
            // which leaves offsets of 2 ms and 3 ms after the last full cycle. Without a positive
            // cycle time there is no grid and the plain sum is kept.
            l.segPhase.push_back(T > 0.0 ? sum - std::trunc(sum / T) * T : sum);
        }
    } else {
        l.eaxisIn.clear();
        l.eaxisProfiles.clear();
        l.eaxisProfiles.axis_count = kSplineEAxes;
        // A DOUBLE_S part stores its leading external axis here as a double, hence the rounding.
        // For the quintic parts the entry is an ordinary factor of 1 and selects no clock.
        const unsigned L = static_cast<unsigned>(std::lround(l.timeScale[p][3]));
        for (int k = 0; k < kSplineEAxes; ++k) {
            // These part types store one external-axis law per part, in the row numbered by the
            // part itself. Cubic parts use rows counted from m_partKnotBase instead, so the two
            // ways of indexing must not be mixed.
            l.eaxisIn.input[k] = l.eaxisInput[p][k];
            l.eaxisProfiles.output[k] = l.eaxisProfile[p][k];
        }
        l.eaxisSegInterp.reset();
        l.eaxisSegInterp.setInterpParams(l.eaxisIn, l.eaxisProfiles, lawCycleTime, L, SYN_INDEPENDENT);
        if (m_partPlannerType[p] == DOUBLE_S && L < kMaxAxes)
            l.eaxisSegInterp.setInterpCycleTimeBasedOnIndex(L, d * l.timeScale[p][2]);
    }
    // Set last, so that the part counts as entered only once all its laws are loaded.
    l.plannedPart = p;
}

void BSplineToNew::stepPathLaw(Lane& l, unsigned p, double d) {
    // The factors are applied again on each cycle because d itself can change between cycles while
    // the dwell clock fades.
    for (unsigned i = 0; i < kMainAxes; ++i) l.pathLawInterp.setInterpCycleTimeBasedOnIndex(i, d * l.timeScale[p][i]);
    l.pathLawInterp.execute();
    l.pathLawInterp.getMotionPlannerInterpOut(&l.pathLawOut);
    // Law time runs timeScale[0] times as fast as real time.
    const double f = l.timeScale[p][0];
    // Chain rule for the scaled clock: the speed takes the factor once and the acceleration twice.
    // With f = 1.15, a speed of 100 becomes 115 and an acceleration of 100 becomes 132.25. The
    // position needs no change.
    l.pathLawOut.output[0].velocity *= f;
    l.pathLawOut.output[0].acceleration *= f * f;
}

void BSplineToNew::stepPartNormal(Lane& l, unsigned p, double d) {
    stepPathLaw(l, p, d);
    // Read before the orientation is stepped, so on the cycle in which the path law ends a cubic
    // part already outputs its exact end orientation.
    const bool pathDone = l.pathLawOut.output[0].completed;
    const MotionPlannerType type = m_partPlannerType[p];

    if (type == CUBIC) {
        const int first = static_cast<int>(m_partKnotBase[p]);
        const int end = std::min(static_cast<int>(m_partKnotBase[p + 1]), kSegTableRows);
        // One index, kept in slot 0, serves the rotation axes and the external axes of a cubic
        // part. Slot 0 is free for this because the path has no segments of its own.
        unsigned i = l.mainSegIdx[0];
        if (pathDone || static_cast<int>(i) >= end - first) {
            // Hold the end of the part's last cubic segment.
            const int g = std::max(first, end - 1);
            for (unsigned k = 1; k < kMainAxes; ++k) {
                const SingleInterpInput& in = l.mainInput[g][k];
                // The loaded records are replaced along with the output, so that whoever reads
                // them sees the segment being held and not the one before it.
                l.mainIn.input[k] = in;
                l.mainProfiles.output[k] = l.mainProfile[g][k];
                setSample(l.mainOut.output[k], in.p1, in.v1, 0.0);
            }
            l.mainProfiles.axis_count = kMainAxes;
            if (eaxisInterp) {
                for (int k = 0; k < kSplineEAxes; ++k) {
                    const SingleInterpInput& in = l.eaxisInput[g][k];
                    setSample(l.eaxisOut.output[k], in.p1, in.v1, 0.0);
                }
            }
        } else {
            // A new segment is loaded only on a change of index. Loading it on each cycle would
            // restart it again and again.
            if (i != l.mainSegLoaded[0]) {
                const int g = first + static_cast<int>(i);
                if (g < end) {
                    const double phase = i < l.segPhase.size() ? l.segPhase[i] : 0.0;
                    for (unsigned k = 1; k < kMainAxes; ++k) {
                        l.mainIn.input[k] = l.mainInput[g][k];
                        l.mainProfiles.output[k] = l.mainProfile[g][k];
                        // The segment begins this long after the cycle boundary at which it is
                        // loaded. Without the offset each segment would start on the boundary and
                        // the orientation would drift away from the path by up to a cycle per
                        // segment.
                        l.mainProfiles.output[k].params[4] = phase;
                    }
                    l.mainProfiles.axis_count = kMainAxes;
                    for (int k = 0; k < kSplineEAxes; ++k) {
                        l.eaxisIn.input[k] = l.eaxisInput[g][k];
                        l.eaxisProfiles.output[k] = l.eaxisProfile[g][k];
                        l.eaxisProfiles.output[k].params[4] = phase;
                    }
                    l.eaxisProfiles.axis_count = kSplineEAxes;
                    l.mainSegInterp.reset();
                    l.mainSegInterp.setInterpParams(l.mainIn, l.mainProfiles, lawCycleTime, kNoMainLead,
                                                    SYN_INDEPENDENT);
                    l.eaxisSegInterp.reset();
                    l.eaxisSegInterp.setInterpParams(l.eaxisIn, l.eaxisProfiles, lawCycleTime, kSplineEAxes,
                                                     SYN_INDEPENDENT);
                } else if (i > 0) {
                    --i;  // stay on the part's last segment
                }
            }
            l.mainSegIdx[0] = i;
            l.mainSegLoaded[0] = i;
            // Cubic laws were planned in real time, so the plain d is used here and not a value
            // from timeScale.
            l.mainSegInterp.setInterpCycleTime(d);
            l.mainSegInterp.execute();
            l.mainSegInterp.getMotionPlannerInterpOut(&l.mainOut);
            if (eaxisInterp) {
                l.eaxisSegInterp.setInterpCycleTime(d);
                l.eaxisSegInterp.execute();
                l.eaxisSegInterp.getMotionPlannerInterpOut(&l.eaxisOut);
            }
            // The first rotation axis speaks for the others, which share the same segment index.
            // The new index takes effect on the next cycle, where the mismatch with mainSegLoaded
            // causes the load.
            if (l.mainOut.output[1].completed) l.mainSegIdx[0] += 1;
        }
    } else if (type == DOUBLE_S) {
        // Rotation along a straight line in RPY space, driven by one law.
        l.mainOut = l.pathLawOut;
        // Entries 0 to 2 are the start angles, 3 to 5 the change of each angle per unit of the
        // law. From (10, 20, 30) with direction (0, 1, -0.5), a law position of 12 gives (10, 32,
        // 24).
        const std::array<double, 6>& R = m_partRotLine[p];
        const SingleInterpOutput th = l.pathLawOut.output[1];
        const double f = l.timeScale[p][1];
        for (unsigned k = 0; k < kRotationAxes; ++k)
            setSample(l.mainOut.output[k + 1], R[3 + k] * th.position + R[k], f * th.velocity * R[3 + k],
                      th.acceleration * f * f * R[3 + k]);
        if (eaxisInterp) {
            const unsigned L = static_cast<unsigned>(std::lround(l.timeScale[p][3]));
            const double g = l.timeScale[p][2];
            if (L < kMaxAxes) l.eaxisSegInterp.setInterpCycleTimeBasedOnIndex(L, d * g);
            l.eaxisSegInterp.execute();
            l.eaxisSegInterp.getMotionPlannerInterpOut(&l.eaxisOut);
            // Has to be a copy: the loop below overwrites all outputs, that of the leading axis
            // included, and later axes would otherwise be computed from an already converted
            // value.
            const SingleInterpOutput lam = L < kMaxAxes ? l.eaxisOut.output[L] : SingleInterpOutput();
            // First half the start positions, second half the travel per unit of the leading axis.
            // With no leading axis the second half is zero, so each axis stays at its start
            // whatever the law says.
            const std::array<double, 18>& E = m_partEaxisLine[p];
            for (int k = 0; k < kSplineEAxes; ++k)
                setSample(l.eaxisOut.output[k], E[9 + k] * lam.position + E[k], g * lam.velocity * E[9 + k],
                          lam.acceleration * g * g * E[9 + k]);
        }
    } else {
        // One-span part: the quintic orientation laws run beside the path law.
        l.mainOut = l.pathLawOut;
        if (eaxisInterp) {
            l.eaxisSegInterp.setInterpCycleTime(d);
            l.eaxisSegInterp.execute();
            l.eaxisSegInterp.getMotionPlannerInterpOut(&l.eaxisOut);
        }
    }
    // The path law alone ends a part in this route. That works because the clocks of the other
    // laws were scaled to the same part duration when the part was planned.
    l.partLawDone = l.pathLawOut.output[0].completed;
}

void BSplineToNew::enterPartConstSpeed(Lane& l, unsigned p, double d) {
    for (int k = 0; k < kMainAxes; ++k) {
        // Index 0, loaded 1 and count 0 together make the first step do two things for each axis:
        // index equals count, so a stretch is planned, and index differs from loaded, so its first
        // segment is loaded.
        l.mainSegIdx[k] = 0;
        l.mainSegLoaded[k] = 1;
        l.mainDofSegCount[k] = 0;
        l.mainDofPoint[k] = 0;
        // planDofStretch takes the start time of the first stretch from this table, so it has to
        // be zero at the start of a part.
        std::fill(std::begin(l.dofTime[k]), std::end(l.dofTime[k]), 0.0);
    }
    for (int k = 0; k < kSplineEAxes; ++k) {
        l.eaxisSegIdx[k] = 0;
        l.eaxisSegLoaded[k] = 1;
        l.eaxisDofSegCount[k] = 0;
        l.eaxisDofPoint[k] = 0;
        std::fill(std::begin(l.dofTime[kMainAxes + k]), std::end(l.dofTime[kMainAxes + k]), 0.0);
    }
    const ST_SplinePart& part = m_parts[p];
    if (l.ahead)
        lookAheadCalcMotionparams(m_partV0[p], m_partV1[p], part, m_partOriV0[p], m_partOriV1[p], m_partEAxisV0[p],
                                  m_partEAxisV1[p], p);
    else
        calMotionparams(m_partV0[p], m_partV1[p], part, m_partOriV0[p], m_partOriV1[p], m_partEAxisV0[p],
                        m_partEAxisV1[p], p);
    if (detectError()) return;
    loadPathLaw(l, p, d);
    // The per-axis laws are not planned here; stepPartConstSpeed asks for them on the first step
    // and each time an axis runs out of segments.
    l.plannedPart = p;
    // For a blended move row 0 keeps the path law that loadPathLaw has just fetched, and only the
    // rotation rows are emptied. Otherwise the whole record is emptied, row 0 included.
    if (blendInput.blendOption) {
        for (unsigned k = 1; k < kMainAxes; ++k) {
            l.mainIn.clear(k);
            l.mainProfiles.clear(k);
        }
    } else {
        l.mainIn.clear();
        l.mainProfiles.clear();
    }
    l.mainSegInterp.reset();
    l.eaxisSegInterp.reset();
}

void BSplineToNew::stepPartConstSpeed(Lane& l, unsigned p, double d) {
    // Asked on each cycle, but planDofStretch returns at once unless the axis has used up its
    // stretch. It must run before the reload below, which needs the new stretch's first segment.
    for (unsigned k = 1; k < kMainAxes; ++k) {
        if (l.ahead)
            lookAheadcalDofMotionparams(m_partOriV0[p][k], m_partOriV1[p][k], k, false, p);
        else
            calDofMotionparams(m_partOriV0[p][k], m_partOriV1[p][k], k, false, p);
        if (detectError()) return;
    }
    for (unsigned k = 0; k < static_cast<unsigned>(kSplineEAxes); ++k) {
        if (l.ahead)
            lookAheadcalDofMotionparams(m_partEAxisV0[p][k], m_partEAxisV1[p][k], k, true, p);
        else
            calDofMotionparams(m_partEAxisV0[p][k], m_partEAxisV1[p][k], k, true, p);
        if (detectError()) return;
    }
    // The path law advances after the axis planning, so a planning error leaves it where it was.
    stepPathLaw(l, p, d);

    // One axis of a group: reload when its segment changed. Profiles of
    // the stretch are timed from the part's start; the interpolator
    // counts from the load, hence the offsets.
    const auto reload = [&](unsigned* segIdx, unsigned* segLoaded, const bool* done, unsigned k, unsigned row,
                            const SingleInterpInput& in, const SingleMotionOutput& prof, InterpInputParams& ins,
                            MotionOutputParams& profs, double start, InterpCompose& interp, int axes) {
        if (segIdx[k] == segLoaded[k]) return;
        if (done[k]) {
            // An axis past its last way-point has no next segment. Its index goes back to the last
            // one it ran, so it no longer equals the segment count, and the end value is put into
            // the output further down.
            if (segIdx[k] > 0) segIdx[k] -= 1;
        } else {
            ins.input[row] = in;
            profs.output[row] = prof;
            profs.axis_count = axes;
            SingleMotionOutput& o = profs.output[row];
            // Both kinds take the distance between load and start, with opposite signs. A segment
            // starting at 10 ms and loaded at 8 ms gets 2 ms as a cubic, the same figure
            // enterPartNormal computes for a 4 ms cycle, and -2 ms as a quintic.
            if (o.type == CUBIC) o.params[4] = start - l.passedTimeOwn;
            if (o.type == POLY) o.params[7] = l.passedTimeOwn - start;
            // Lead-axis mode with this row as the lead addresses the one axis being loaded,
            // because the other axes may be in the middle of their own segments.
            interp.setInterpParams(ins, profs, lawCycleTime, row, SYN_LEAD_AXIS);
        }
        segLoaded[k] = segIdx[k];
    };

    for (unsigned k = 1; k < kMainAxes; ++k) {
        // The clamp guards the table row. The start time needs a clamp of its own because dofTime
        // has a different number of columns.
        const unsigned i = std::min<unsigned>(l.mainSegIdx[k], kSegTableRows - 1);
        reload(l.mainSegIdx, l.mainSegLoaded, l.mainDofDone, k, k, l.mainInput[i][k], l.mainProfile[i][k], l.mainIn,
               l.mainProfiles, l.dofTime[k][std::min<unsigned>(i, kSplineKnots - 1)], l.mainSegInterp, kMainAxes);
    }
    l.mainSegInterp.setInterpCycleTime(d);
    // The loads above pass lead-axis mode; all axes have to run on their own again before the
    // interpolators are executed.
    l.mainSegInterp.setInterpSynType(SYN_INDEPENDENT);
    l.mainSegInterp.execute();
    l.mainSegInterp.getMotionPlannerInterpOut(&l.mainOut);
    for (unsigned k = 1; k < kMainAxes; ++k) {
        // The count belongs to the last stretch, so count - 1 is the row of its final segment. Its
        // end position and speed are held with zero acceleration while slower axes or the path
        // finish.
        if (l.mainDofDone[k] && l.mainDofSegCount[k] > 0) {
            const SingleInterpInput& last =
                l.mainInput[std::min<unsigned>(l.mainDofSegCount[k] - 1, kSegTableRows - 1)][k];
            setSample(l.mainOut.output[k], last.p1, last.v1, 0.0);
        }
    }
    // Each axis moves on by itself, since their stretches have different lengths and segment
    // counts. The held axes get counted up too and are set back by reload on the next cycle.
    for (unsigned k = 1; k < kMainAxes; ++k)
        if (l.mainOut.output[k].completed) l.mainSegIdx[k] += 1;

    if (eaxisInterp) {
        for (unsigned k = 0; k < static_cast<unsigned>(kSplineEAxes); ++k) {
            const unsigned i = std::min<unsigned>(l.eaxisSegIdx[k], kSegTableRows - 1);
            reload(l.eaxisSegIdx, l.eaxisSegLoaded, l.eaxisDofDone, k, k, l.eaxisInput[i][k], l.eaxisProfile[i][k],
                   l.eaxisIn, l.eaxisProfiles, l.dofTime[kMainAxes + k][std::min<unsigned>(i, kSplineKnots - 1)],
                   l.eaxisSegInterp, kSplineEAxes);
        }
        l.eaxisSegInterp.setInterpCycleTime(d);
        l.eaxisSegInterp.setInterpSynType(SYN_INDEPENDENT);
        l.eaxisSegInterp.execute();
        l.eaxisSegInterp.getMotionPlannerInterpOut(&l.eaxisOut);
        for (unsigned k = 0; k < static_cast<unsigned>(kSplineEAxes); ++k) {
            if (l.eaxisDofDone[k] && l.eaxisDofSegCount[k] > 0) {
                const SingleInterpInput& last =
                    l.eaxisInput[std::min<unsigned>(l.eaxisDofSegCount[k] - 1, kSegTableRows - 1)][k];
                setSample(l.eaxisOut.output[k], last.p1, last.v1, 0.0);
            }
        }
        // Same hand-over as for the rotation axes: planning, loading and counting are spread over
        // two cycles, with the index as the only link between them.
        for (unsigned k = 0; k < static_cast<unsigned>(kSplineEAxes); ++k)
            if (l.eaxisOut.output[k].completed) l.eaxisSegIdx[k] += 1;
    }

    bool done = l.pathLawOut.output[0].completed;
    // A blended part in the real cycle ends only when the rotation axes have finished as well. The
    // look-ahead goes by the path law alone.
    if (!l.ahead && blendInput.blendOption)
        for (unsigned k = 1; k < kMainAxes; ++k) done = done && l.mainOut.output[k].completed;
    l.partLawDone = done;
}

// ---- the real cycle ----

double BSplineToNew::dwellClock() {
    // Saved before any early return, because runInterp writes this value back unconditionally.
    m_ownerClock = lawCycleTime;
    if (!(blendInput.blendOption && m_dwellActive) || !m_velFilter) return lawCycleTime;
    // Waiting is counted in output cycles and not with the faded clock. The faded clock tends to
    // zero, so a wait measured with it would hardly advance.
    m_dwellTime += outputCycleTime;
    const int idx = std::clamp(pointIndex, 0, kMaxPathPoints - 1);
    double filtered = lawCycleTime;
    if (m_dwellTime < pathInput.pointDwellTime[idx]) {
        // Feeding zero lets the clock run down smoothly, so the laws slow to a halt along the path
        // without being planned again.
        m_velFilter->averageFilter(kDwellWindow, 0.0, filtered);
    } else {
        const double c = lawCycleTime;
        m_velFilter->averageFilter(kDwellWindow, c, filtered);
        // With a nominal clock of 4 ms the limit is 0.12 ms, so a filtered value of 3.9 ms ends
        // the dwell. This cycle still uses 3.9 ms; the next one returns the nominal clock straight
        // away.
        if (kDwellDoneShare * c > std::fabs(c - filtered)) m_dwellActive = false;
    }
    // Written back so that everything reading lawCycleTime in this cycle, such as the parameter
    // step and the finite differences, uses the same time as d.
    lawCycleTime = filtered;
    return filtered;
}

void BSplineToNew::runInterp() {
    const double d = dwellClock();
    if (m_newPlan) {
        // The look-ahead starts from the plan's start state.
        m_laCurPart = m_curPart;
        // The part numbers are copied as a pair, so the look-ahead enters its first part exactly
        // when the real cycle has to do so.
        m_laPlannedPart = m_plannedPart;
        m_laU = m_u;
        m_laUPrev = m_u;
        m_laTangent = m_curTangent;
        m_laSecondDeriv = m_curSecondDeriv;
        m_laPoint = m_curPoint;
        m_laPrevDu = m_prevDu;
        m_laPassedLength = axisPassedLength[0];
        for (int k = 0; k < kMainAxes; ++k) {
            m_laMainSegIdx[k] = m_mainSegIdx[k];
            m_laMainSegLoaded[k] = m_mainSegLoaded[k];
        }
    }
    const bool ok = interpolateParts(false, d);
    // After an error the part number, the passed time and the current state stay as they were.
    if (ok && !detectError()) {
        const bool beyondLast = m_partCount <= 0 || static_cast<int>(m_curPart) >= m_partCount;
        if (beyondLast) {
            m_interpCompleted = true;
        } else if (static_cast<int>(m_curPart) == m_partCount - 1 && m_partLawDone) {
            m_interpCompleted = true;
            // Moves past the last part, so a further call of interpolateParts finds nothing to
            // step.
            m_curPart += 1;
        } else if (m_partLawDone) {
            m_curPart += 1;
        }
        m_passedTimeOwn += d;
        trajPassedTime += outputCycleTime;
        // Comes after the part number was advanced; the sample is still tied to its own part
        // through m_lawPart.
        calEachCycleInterpingValues();
        // Second way to finish: the travelled arc length may exceed the planned length before the
        // last part law reports its end.
        if (!detectError() && axisPassedLength[0] > axisLength[0]) m_interpCompleted = true;
    }
    // The dwell filter acts on this cycle only; the owner's clock stays.
    lawCycleTime = m_ownerClock;
}

double BSplineToNew::nextParameter(double u, const Vector3& t, const Vector3& n, const SingleInterpOutput& law,
                                   double T, double& prevDu) {
    const double g = t.norm();
    // Written as a negated comparison so that a NaN length also takes this exit and never reaches
    // the divisions below.
    if (!(g >= kZeroTangent)) return 1.0;
    const double sd = law.velocity;
    const double sdd = law.acceleration;
    // Second-order Taylor step of u(t), with u' = s'/g and u'' = s''/g - s'^2 (t.n)/g^4, where n
    // is the second derivative of the curve. For g = 100, t.n = 0, s' = 200, s'' = 1000 and T =
    // 0.004 the step is 0.008 + 0.00008 = 0.00808.
    double du = (sdd / g - sd * sd * t.dot(n) / (g * g * g * g)) * T * T / 2.0 + T * sd / g;
    // Strong braking can make the quadratic term win and turn the step negative. The curve is
    // never run backwards; half the previous step is used instead, so repeated cases shrink as
    // 0.008, 0.004, 0.002.
    if (du < 0.0) du = 0.5 * prevDu;
    prevDu = du;
    if (!(du > 0.0 && du < 1.0)) du = du >= 1.0 ? 1.0 : 0.0;
    return std::min(u + du, 1.0);
}

double BSplineToNew::followLaw(double u, const Vector3& t, const Vector3& n, const SingleInterpOutput& law, double T,
                               double& prevDu, unsigned p, double passed) {
    const double next = nextParameter(u, t, n, law, T, prevDu);
    // A step that reaches the end of the curve is final and is not pulled back by the length
    // correction.
    if (path == nullptr || p >= m_parts.size() || next >= 1.0) return next;
    const int first = std::clamp(m_parts[p].firstSpan, 0, kSplinePoints - 1);
    // Arc length the law asks for, measured from the same origin as passed: the plan's start, plus
    // the part's first way-point, plus the law position within the part.
    const double target = m_planStartLength + m_pointLength[first] + law.position;
    const double miss = target - (passed + path->getLength(u, next));
    const double g = path->pathTangent(next).norm();
    if (!(g >= kZeroTangent) || !std::isfinite(miss)) return next;
    // One Newton step on the arc length, which keeps the error of the Taylor step from adding up
    // over the cycles. With next = 0.5, a miss of 0.2 and g = 100 the result is 0.502. The lower
    // bound u rules out a step backwards.
    return std::clamp(next + miss / g, u, 1.0);
}

int BSplineToNew::calEachCycleInterpingValues() {
    const double T = lawCycleTime;
    const SingleInterpOutput& law = m_pathLawOut.output[0];
    if (path == nullptr) return errorCode;
    const double u = followLaw(m_u, m_curTangent, m_curSecondDeriv, law, T, m_prevDu, m_lawPart, axisPassedLength[0]);

    // The curve is evaluated before getResult and getError are read, since both are taken to
    // describe this evaluation. The stored derivatives are the starting point of the next cycle's
    // Taylor step.
    m_curPoint = path->pathPoint(u);
    m_curTangent = path->pathTangent(u);
    m_curSecondDeriv = path->pathNormal(u);
    const auto* result = dynamic_cast<const BSplineOutputParams*>(path->getResult());
    // The result counts segments of the present curve; m_cutPoints shifts that to the numbering of
    // the move's way-points. With another result type the old index stays.
    if (result != nullptr) pointIndex = m_cutPoints + result->segmentIndex;

    const int idx = std::clamp(pointIndex, 0, kMaxPathPoints - 1);
    // Armed only when the index changes, so a dwell is started once per way-point, and only if it
    // lasts longer than one output cycle.
    if (blendInput.blendOption && pointIndex != m_lastPointIndex && pathInput.pointDwellTime[idx] > outputCycleTime &&
        m_velFilter) {
        m_dwellTime = 0.0;
        m_dwellActive = true;
        // The filter starts from the current clock, so the fade begins without a jump.
        m_velFilter->init(lawCycleTime);
    }
    m_lastPointIndex = pointIndex;

    errorCode = path->getError();
    if (detectError()) return errorCode;

    const double g = m_curTangent.norm();
    // Path speed along the unit tangent. A tangent without direction gives zero velocity instead
    // of a division by almost nothing.
    const Vector3 vel = g >= kZeroTangent ? m_curTangent * (law.velocity / g) : Vector3();

    Vector3 ori, oriVel, oriAcc;
    for (int k = 0; k < kRotationAxes; ++k) {
        const SingleInterpOutput& o = m_mainOut.output[k + 1];
        ori[k] = o.position;
        oriVel[k] = o.velocity;
        oriAcc[k] = o.acceleration;
    }
    if (pathInput.pathType == PATH_BSPLINE) {
        orientation.toStartCoordinate(ori, oriVel, oriAcc, T);
        ori = OrientationBaseNew::minorArc2RPY(ori);
    }
    // Must be read before currentState is overwritten below, as the constraint needs last cycle's
    // angles and rates.
    const Vector3 prevOri{currentState.q[3], currentState.q[4], currentState.q[5]};
    const Vector3 prevOriVel{currentState.v[3], currentState.v[4], currentState.v[5]};
    calcInterpOriConstrain(prevOri, prevOriVel, u, ori, oriVel, oriAcc, CALC_INTERP_CYCLE);

    for (int k = 0; k < kTranslationAxes; ++k) {
        currentState.q[k] = m_curPoint[k];
        currentState.q[kFirstRotationAxis + k] = ori[k];
        currentState.v[k] = vel[k];
        currentState.v[kFirstRotationAxis + k] = oriVel[k];
        // Stored as zero for the translation axes; the acceleration along the path is passed on in
        // lawInterpOutput.output[0].
        currentState.a[k] = 0.0;
        currentState.a[kFirstRotationAxis + k] = oriAcc[k];
    }
    for (int k = 0; k < kSplineEAxes; ++k) {
        currentState.q_eaxis[k] = m_eaxisOut.output[k].position;
        currentState.v_eaxis[k] = m_eaxisOut.output[k].velocity;
        currentState.a_eaxis[k] = m_eaxisOut.output[k].acceleration;
    }
    currentState.interp_type = 1;

    lawInterpOutput.output[0] = law;
    for (int k = 0; k < kRotationAxes; ++k) {
        SingleInterpOutput& o = lawInterpOutput.output[k + 1];
        // Copied whole first to carry over the completed flag, then overwritten with the converted
        // angles, so that the law output and currentState agree.
        o = m_mainOut.output[k + 1];
        setSample(o, ori[k], oriVel[k], oriAcc[k]);
    }
    snapshot.interpOutput = lawInterpOutput;

    // followLaw treats this sum as the length up to m_u, so both have to be updated together,
    // after the evaluation succeeded.
    axisPassedLength[0] += path->getLength(m_uPrev, u);
    errorCode = 0;
    m_u = u;
    m_uPrev = u;
    return 0;
}

void BSplineToNew::calcInterpOriConstrain(const Vector3& prevRpy, const Vector3& prevRate, const double& u,
                                          Vector3& rpy, Vector3& rate, Vector3& acc, CalcInterpType /*type*/) {
    // Without posture optimisation the interpolated angles, rates and accelerations pass through
    // unchanged.
    if (!postureOpt) return;
    Vector3 ori;
    calcBSplineOriInformation(u, ori);
    for (int k = 0; k < kRotationAxes; ++k) {
        const double a = prevRpy[k];
        double b = ori[k];
        // Moves an angle that changed sign onto the other turn: 170 followed by -170 becomes 190,
        // a step of 20 instead of -340.
        if (std::fabs(a * b) >= kSignlessProduct && a * b < 0.0 && std::fabs(a - b) > kSignJump)
            b += b > 0.0 ? -kFullTurnDeg : kFullTurnDeg;
        // Takes back a turn the sign test added wrongly. From 6 to -6 the test gives 354; the
        // quotient -348 / 180 truncates to -1, and the angle is -6 again.
        b += kFullTurnDeg * std::trunc((a - b) / kHalfTurnDeg);
        ori[k] = b;
    }
    rpy = ori;
    const double T = lawCycleTime;
    if (T > 0.0) {
        // The angles no longer come from the laws, so their rates are formed as differences over
        // the cycle. The acceleration uses the new rate and has to follow it. With a clock of zero
        // the incoming values stay.
        rate = (ori - prevRpy) / T;
        acc = (rate - prevRate) / T;
    }
}

int BSplineToNew::calOptCycleInterpingValues(const SingleInterpOutput& /*lead*/) { return 0; }

}  // namespace tpl
}  // namespace v
