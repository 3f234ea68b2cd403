// Look-ahead of the B-spline segment: the cycle interpolation run ahead of
// the real one on the look-ahead's own copies, filing one predicted state
// per cycle into a window of kLookAheadSlots entries. The real state is
// never touched.
#include <algorithm>
#include <cmath>

#include "common/CartesianAxes.h"
#include "tpl/path/BSplineOutputParams.h"
#include "tpl/path/OrientationBaseNew.h"
#include "tpl/segment/BSplineToNew.h"
#include "mbl/Constants.h"

namespace v {
namespace tpl {

namespace {

using v::mbl::Vector3;

using v::mbl::kHalfTurnDeg;
using v::mbl::kFullTurnDeg;
// Orientation entries of a state (rx, ry, rz).
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;
constexpr int kStateValues = 10;

double signOf(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

}  // namespace

// Copies the contents and leaves the slot pointers in place. With a count of 3, entries 1 and 2
// move to 0 and 1, slot 2 is marked invalid and the count becomes 2.
void BSplineToNew::dropOldest(LookAheadResults* r) {
    if (r->count <= 0) return;
    const int n = std::min(r->count, static_cast<int32_t>(kLookAheadSlots));
    for (int i = 0; i + 1 < n; ++i) {
        if (r->states[i] != nullptr && r->states[i + 1] != nullptr) *r->states[i] = *r->states[i + 1];
        r->valid[i] = r->valid[i + 1];
    }
    r->valid[n - 1] = 0;
    r->count = n - 1;
}

// After a new plan the window is cleared and filled from start with up to count entries; later
// calls run one cycle, which drops the oldest entry and appends one. The returns on a zero count
// or a failed step leave m_newPlan set, so the next call fills the window again.
void BSplineToNew::lookAheadRunInterp(LookAheadResults* results, int start, int count) {
    if (results == nullptr || start < 0 || count < 0 || detectError()) return;
    int cycles = 1;
    if (m_newPlan) {
        results->clear();
        m_laInterpCompleted = false;
        m_laPassedTimeOwn = 0.0;
        if (count == 0) return;
        // Predictions beyond the window would step the laws without filing.
        cycles = std::min(count, kLookAheadSlots - start);
    }
    if (m_laInterpCompleted || m_parts.empty() || path == nullptr) {
        dropOldest(results);
        m_newPlan = false;
        return;
    }
    const double d = lawCycleTime;
    InterpOutputParams out;
    for (int i = 0; i < cycles; ++i) {
        if (!interpolateParts(true, d)) return;
        // The end flag has to be set before the prediction is filed: outside a new plan the filing
        // step reads it and then only drains the window.
        if (static_cast<int>(m_laCurPart) == m_partCount - 1 && m_laPartLawDone) {
            m_laInterpCompleted = true;
            m_laCurPart += 1;
        } else if (m_laPartLawDone) {
            m_laCurPart += 1;
        }
        m_laPassedTimeOwn += d;
        calLookAheadEachCycleInterpingValues(i, 0, &out, results, start + i);
        if (detectError()) return;
        if (m_laInterpCompleted) break;
        // Summed after the filing, so followLaw works with the length reached by the previous
        // prediction.
        m_laPassedLength += path->getLength(m_laUPrev, m_laU);
        m_laUPrev = m_laU;
        if (m_laPassedLength > axisLength[0]) {
            m_laInterpCompleted = true;
            break;
        }
    }
    m_newPlan = false;
}

int BSplineToNew::calLookAheadEachCycleInterpingValues(int cycle, int flag, InterpOutputParams* work,
                                                       LookAheadResults* results, int index) {
    if (!predictsInto(cycle, flag, index) || results == nullptr || path == nullptr) {
        if (work != nullptr) *work = lawInterpOutput;
        return 0;
    }
    const double T = lawCycleTime;
    // The tangent and second derivative still belong to the old m_laU here; they are replaced only
    // after the new u is known.
    const double u = followLaw(m_laU, m_laTangent, m_laSecondDeriv, m_laPathLawOut.output[0], T, m_laPrevDu,
                               m_laLawPart, m_laPassedLength);

    // The real cycle reads the span of its own evaluation from the path.
    auto* block = dynamic_cast<BSplineOutputParams*>(path->getResult());
    const int keptSpan = block != nullptr ? block->segmentIndex : 0;
    m_laPoint = path->pathPoint(u);
    m_laTangent = path->pathTangent(u);
    m_laSecondDeriv = path->pathNormal(u);
    // Put back ahead of the error test, so that the error return also leaves the span of the real
    // cycle in place.
    if (block != nullptr) block->segmentIndex = keptSpan;
    errorCode = path->getError();
    if (detectError()) return errorCode;
    m_laU = u;

    Vector3 ori, oriVel, oriAcc;
    for (int k = 0; k < v::common::kRotationAxes; ++k) {
        const SingleInterpOutput& o = m_laMainOut.output[k + 1];
        ori[k] = o.position;
        oriVel[k] = o.velocity;
        oriAcc[k] = o.acceleration;
    }
    if (pathInput.pathType == PATH_BSPLINE) {
        orientation.toStartCoordinate(ori, oriVel, oriAcc, T);
        ori = OrientationBaseNew::minorArc2RPY(ori);
    }
    StateNew& W = m_laWork;
    // Taken before W.q is overwritten below, because the constraint needs the orientation and rate
    // of the previous prediction.
    const Vector3 prevOri{W.q[3], W.q[4], W.q[5]};
    const Vector3 prevOriVel{W.v[3], W.v[4], W.v[5]};
    calcInterpOriConstrain(prevOri, prevOriVel, u, ori, oriVel, oriAcc, CALC_INTERP_LOOK_AHEAD);

    // The old values must be saved first. Entries the loop below does not write keep their q, so
    // their difference and rate come out as 0.
    W.pre_q = W.q;
    W.pre_v = W.v;
    for (int c = 0; c < kTranslationAxes; ++c) {
        W.q[c] = m_laPoint[c];
        W.q[kFirstRotationAxis + c] = ori[c];
    }
    // The previous angle goes by whole turns to within half a turn, so that
    // a prediction crossing +-180 deg keeps continuous rates.
    for (int c = kFirstRotationAxis; c < kCartesianAxes; ++c) {
        const double delta = W.q[c] - W.pre_q[c];
        // From 179 to -179 deg delta is -358, n is -1 and the previous angle becomes -181, leaving
        // a step of 2 deg. For a delta of 600 deg n is 2, leaving -120.
        const double n = std::fabs(delta) >= kFullTurnDeg
                             ? std::trunc(((std::fabs(delta) - kHalfTurnDeg) / kFullTurnDeg + 1.0) * signOf(delta))
                             : std::trunc(delta / kHalfTurnDeg);
        W.pre_q[c] += kFullTurnDeg * n;
    }
    const double dt = outputCycleTime;
    // The law advances by lawCycleTime but the rates are taken over the output cycle, so a slowed
    // path clock shows up as lower rates. Without a positive cycle the previous rates stay.
    if (dt > 0.0) {
        for (int c = 0; c < kStateValues; ++c) {
            W.v[c] = (W.q[c] - W.pre_q[c]) / dt;
            W.a[c] = (W.v[c] - W.pre_v[c]) / dt;
        }
    }

    int entry = -1;
    // A new plan files at the given index. Otherwise the window shifts first and the prediction
    // goes behind the last entry: a count of 5 drops to 4, slot 4 is written and the count is 5
    // again.
    if (m_newPlan) {
        entry = index;
    } else {
        dropOldest(results);
        if (results->count >= 0 && !m_laInterpCompleted) entry = results->count;
    }
    if (entry >= 0 && entry < kLookAheadSlots && results->states[entry] != nullptr) {
        StateNew& s = *results->states[entry];
        s.q = W.q;
        s.v = W.v;
        s.a = W.a;
        for (int k = 0; k < kSplineEAxes; ++k) {
            s.q_eaxis[k] = m_laEaxisOut.output[k].position;
            s.v_eaxis[k] = m_laEaxisOut.output[k].velocity;
            s.a_eaxis[k] = m_laEaxisOut.output[k].acceleration;
        }
        s.tool_frame = coordInfo[0];
        s.user_frame = coordInfo[1];
        s.interp_type = 1;
        results->valid[entry] = 1;
        results->count = entry + 1;
    }
    errorCode = 0;
    return 0;
}

}  // namespace tpl
}  // namespace v
