#include "tpl/segment/BSplineToNew.h"

#include <algorithm>
#include <cmath>

#include "tpl/law/AbstractPlanner.h"
#include "tpl/law/CubicSplineNew.h"
#include "tpl/law/DoubleSInterp.h"
#include "tpl/law/OTGAInterruptInterp.h"
#include "tpl/law/OTGBInterp.h"
#include "tpl/path/PathBaseNew.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {

namespace err = bspline_seg_error;

namespace {

using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kRotationAxes;

// The groups planned and interpolated together: the path law and the
// orientation way-point laws have the main group's axes (every request and
// every load names kMainAxes), the external-axis way-point laws the nine
// external axes (kSplineEAxes). Their compositions hold no more; with 20
// axes each of the six interpolation compositions would hold 146 KB.
constexpr unsigned kPathPlannerAxes = BSplineToNew::kMainAxes;
constexpr unsigned kEAxisPlannerAxes = BSplineToNew::kSplineEAxes;
}  // namespace

BSplineToNew::BSplineToNew()
    : TrajectoryBaseNew(6),
      m_partPathPos(kSplineParts, kPartListEntries),
      m_partRpy(kSplineParts, kPartListEntries),
      m_partExJoints(kSplineParts, kPartListEntries),
      m_partOriTime(kSplineParts, kPartListEntries),
      m_laPartOriTime(kSplineParts, kPartListEntries) {
    // Every per-move container gets its whole capacity now, so that plans
    // and cycles only refill it.
    m_oriStillSpan.reserve(kSplinePoints);
    m_spanSyn.reserve(kSplinePoints);
    m_parts.reserve(kSplineParts);
    m_segPhase.reserve(kSegTableRows);
    m_laSegPhase.reserve(kSegTableRows);
    m_partV0.reserve(kSplineParts);
    m_partV1.reserve(kSplineParts);
    m_partOriV0.reserve(kSplineParts);
    m_partOriV1.reserve(kSplineParts);
    m_partEAxisV0.reserve(kSplineParts);
    m_partEAxisV1.reserve(kSplineParts);

    m_ownResult = std::make_unique<BSplineOutputParams>();
    pathOut = m_ownResult.get();
    m_doubleSInterp = std::make_unique<DoubleSInterp>();
    m_otgaInterruptInterp = std::make_unique<OTGAInterruptInterp>();
    m_otgbInterp = std::make_unique<OTGBInterp>();
    for (auto& s : m_mainSpline) s = std::make_unique<CubicSplineNew>();
    m_mainSplineOut.resize(kMainAxes);
    for (auto& s : m_eaxisSpline) s = std::make_unique<CubicSplineNew>();
    m_eaxisSplineOut.resize(kSplineEAxes);
    m_pathPlanner = std::make_unique<PlannerCompose>(kPathPlannerAxes);
    m_mainPlanner = std::make_unique<PlannerCompose>(kPathPlannerAxes);
    m_eaxisPlanner = std::make_unique<PlannerCompose>(kEAxisPlannerAxes);
    m_laPathPlanner = std::make_unique<PlannerCompose>(kPathPlannerAxes);
    m_laMainPlanner = std::make_unique<PlannerCompose>(kPathPlannerAxes);
    m_laEaxisPlanner = std::make_unique<PlannerCompose>(kEAxisPlannerAxes);
    m_partPlannerType.assign(kSplineParts, AUTO_OR_NONE);
    m_partTimeScale.assign(kSplineParts, PartTimeScale{});
    m_laPartTimeScale.assign(kSplineParts, PartTimeScale{});
    m_partDuration.assign(kSplineParts, 0.0);
    m_laPartDuration.assign(kSplineParts, 0.0);
    m_partRotLine.assign(kSplineParts, std::array<double, 6>{});
    m_partEaxisLine.assign(kSplineParts, std::array<double, 18>{});
    // The way-point segment tables get their room only: about 9 MB that a
    // controller running no B-spline move never touches, so never holds
    // resident. provideSegTables gives them their rows at the first plan.
    eachSegTable([](auto& table) { table.reserve(kSegTableRows); });
    m_pathLawInterp = std::make_unique<InterpCompose>(kPathPlannerAxes);
    m_mainSegInterp = std::make_unique<InterpCompose>(kPathPlannerAxes);
    m_eaxisSegInterp = std::make_unique<InterpCompose>(kEAxisPlannerAxes);
    m_laPathLawInterp = std::make_unique<InterpCompose>(kPathPlannerAxes);
    m_laMainSegInterp = std::make_unique<InterpCompose>(kPathPlannerAxes);
    m_laEaxisSegInterp = std::make_unique<InterpCompose>(kEAxisPlannerAxes);

    leadAxis = 0;
    axisCount = kMainAxes;
    motionAxisCount = kSplineAxisCount;
    motionInput.axis_count = static_cast<int32_t>(kSplineAxisCount);
    trajType = PATH_BSPLINE;
    m_velFilter = std::make_unique<v::mbl::Filter>(outputCycleTime);
    initBSpline();
}

BSplineToNew::~BSplineToNew() { pathOut = nullptr; }

void BSplineToNew::reset() {
    TrajectoryBaseNew::reset();
    initBSpline();
    m_eaxisInterpIn.clear();
    m_eaxisProfiles.clear();
    m_laReplanning = false;
    m_dwellActive = false;
    m_lastPointIndex = 0;
}

void BSplineToNew::initBSpline() {
    std::fill(std::begin(m_pointLength), std::end(m_pointLength), 0.0);
    std::fill(std::begin(m_pointOriTime), std::end(m_pointOriTime), 0.0);
    m_curPoint = m_curTangent = m_curSecondDeriv = v::mbl::Vector3();
    m_laPoint = m_laTangent = m_laSecondDeriv = v::mbl::Vector3();
    m_oriStillSpan.clear();
    m_spanSyn.clear();
    m_parts.clear();
    m_u = m_uPrev = m_laU = m_laUPrev = 0.0;
    m_curPart = 0;
    pointIndex = 0;
    m_interpCompleted = m_partLawDone = m_laInterpCompleted = m_laPartLawDone = false;
    std::fill(std::begin(axisPassedLength), std::end(axisPassedLength), 0.0);
    m_remainPointCount = 0;
    m_partCount = 0;
    m_remainLength = m_laPassedLength = m_totalTime = m_passedTimeOwn = 0.0;
    trajPassedTime = 0.0;
    for (int r = 0; r < kMainAxes; ++r) std::fill(std::begin(m_dofTime[r]), std::end(m_dofTime[r]), 0.0);
    for (auto& row : m_pointRpy) std::fill(std::begin(row), std::end(row), 0.0);

    m_pathPointCount = pathInput.pointCount;

    // Start state: way-point 0 at rest.
    for (int c = 0; c < kCartesianAxes; ++c) currentState.q[c] = pathInput.points[c][0];
    currentState.v = v::mbl::Vector10();
    currentState.a = v::mbl::Vector10();
    for (int j = 0; j < 6; ++j) currentState.q_eaxis[j] = pathInput.eaxisPoints[j][0];
    currentState.v_eaxis = v::mbl::Vector10();
    currentState.a_eaxis = v::mbl::Vector10();

    for (int c = 0; c < kRotationAxes; ++c)
        std::copy_n(pathInput.points[kFirstRotationAxis + c], kSplinePoints, m_savedRpy[c]);
    for (int j = 0; j < kSplineEAxes; ++j) {
        std::fill(std::begin(m_pointEAxis[j]), std::end(m_pointEAxis[j]), 0.0);
        std::copy_n(pathInput.eaxisPoints[j], kSplinePoints, m_savedEAxis[j]);
    }

    std::fill(std::begin(m_spanLength), std::end(m_spanLength), 0.0);
    m_pathPlanner->reset();
    m_mainPlanner->reset();
    m_eaxisPlanner->reset();
    m_laPathPlanner->reset();
    m_laMainPlanner->reset();
    m_laEaxisPlanner->reset();
    m_headBlendCount = 0;
    leadAxis = 0;
    m_newPlan = false;
    m_laPassedTimeOwn = 0.0;
}

void BSplineToNew::calcMotionLawParam() {
    const unsigned n = std::min<unsigned>(motionAxisCount, kMaxAxes);
    const double k = veloScaleInput.targetScale;
    for (unsigned i = 0; i < n; ++i) {
        SingleMotionInput& in = motionInput.input[i];
        if (i == kPathAxis) {
            // The path only runs forwards; a start acceleration keeps its
            // direction relative to the start speed.
            const bool sameSense = in.v0 * in.a0 > 0.0;
            in.v0 = std::fabs(in.v0);
            in.a0 = sameSense ? std::fabs(in.a0) : -std::fabs(in.a0);
        }
        in.v1 = std::min(in.vmax, in.v1);
        if (in.v0 > in.vmax) in.vmax = in.v0;
        in.cycle = lawCycleTime;
        if (i < kFirstEAxis) {
            in.vmax *= k;
            if (i == kPathAxis) {
                in.vmax = std::min(in.vmax, maxCartMotion.maxLinVel);
                in.v1 = std::min(in.v1, maxCartMotion.maxLinVel);
            }
        } else {
            in.vmax = std::min(in.vmax * k, maxEAxisMotion.eAxisMaxVel[static_cast<int>(i - kFirstEAxis)]);
        }
    }
    m_motionInCopy = motionInput;
}

int BSplineToNew::calCurvePosCoeffs() {
    m_remainPointCount = m_pathPointCount;
    const BSplineOutputParams* result =
        path != nullptr ? dynamic_cast<const BSplineOutputParams*>(path->getResult()) : nullptr;
    if (result == nullptr) {
        // No computed spline attached: nothing to travel.
        errorCode = traj_error::kNothingToPlan;
        return errorCode;
    }
    BSplineOutputParams& own = *static_cast<BSplineOutputParams*>(pathOut);
    own = *result;
    axisLength[kPathAxis] = own.totalLength;
    std::copy_n(own.segmentLength, kSplinePoints, m_spanLength);
    m_remainLength = axisLength[kPathAxis];
    m_laPassedLength = 0.0;
    std::fill(std::begin(axisPassedLength), std::end(axisPassedLength), 0.0);
    errorCode = path->getError();
    return errorCode;
}

int BSplineToNew::calCurveOriCoeffs() {
    orientation.m_pathInput = pathInput;
    orientation.calParamsMulti();
    const int planned = m_remainPointCount - m_headBlendCount - 1;
    for (int k = 0; k < planned && k + 1 < OrientationBaseNew::kPlanCount; ++k) {
        errorCode = orientation.m_error;
        if (detectError()) break;
        const OriOutputParams* plan = orientation.m_plans[k + 1];
        m_spanOriRecord[k] = plan;
        for (int c = 0; c < kRotationAxes; ++c) m_pointRpy[c][k + 1] = plan->deltaRpy[c];
    }
    for (int c = 0; c < kRotationAxes; ++c) std::copy_n(m_pointRpy[c], kSplinePoints, m_savedRpy[c]);
    return errorCode;
}

int BSplineToNew::calCurveEAxisCoeffs() {
    for (int j = 0; j < kSplineEAxes; ++j) std::copy_n(pathInput.eaxisPoints[j], kSplinePoints, m_pointEAxis[j]);
    return errorCode;
}

double BSplineToNew::minAxisTime(double d, double vm, double am) {
    if (vm < kMinSpeedLimit || am < kMinSpeedLimit || d < kMinSpeedLimit) return 0.0;
    // Triangular profile when the distance does not allow reaching vm.
    if (d < vm * vm / am) return 2.0 * std::sqrt(d / am);
    return (d * am + vm * vm) / (vm * am);
}

std::array<double, BSplineToNew::kSplinePoints> BSplineToNew::calOriTimeArray() {
    std::array<double, kSplinePoints> t{};
    // The flags describe the spans of this plan only.
    m_oriStillSpan.clear();
    const int planned = std::min(m_remainPointCount - 1 - m_headBlendCount, kSplinePoints - 1);
    const SingleMotionInput& ori = motionInput.input[kFirstOriAxis];
    for (int k = 0; k < planned; ++k) {
        const double theta = m_spanOriRecord[k] != nullptr ? std::fabs(m_spanOriRecord[k]->oriLength) : 0.0;
        double spanTime = minAxisTime(theta, ori.vmax, ori.amax);
        if (eaxisInterp) {
            for (int j = 0; j < kSplineEAxes; ++j) {
                const SingleMotionInput& e = motionInput.input[kFirstEAxis + j];
                const double d = std::fabs(m_pointEAxis[j][k + 1] - m_pointEAxis[j][k]);
                spanTime = std::max(spanTime, minAxisTime(d, e.vmax, e.amax));
            }
        }
        m_oriStillSpan.push_back(spanTime < kStillSpanTime ? 1 : 0);
        t[k + 1] = t[k] + spanTime;
    }
    return t;
}

void BSplineToNew::calEachPartInfo() {
    m_parts.clear();
    // The classes describe the spans of this plan only.
    m_spanSyn.clear();
    const int planned = std::min(m_remainPointCount - 1 - m_headBlendCount, kSplinePoints - 1);
    const double vp = motionInput.input[kPathAxis].vmax;
    for (int k = 0; k < planned; ++k) {
        double ratio = 1.0;
        const bool still = k < static_cast<int>(m_oriStillSpan.size()) && m_oriStillSpan[k] == 1;
        if (!still) {
            const double theta = m_spanOriRecord[k] != nullptr ? std::fabs(m_spanOriRecord[k]->oriLength) : 0.0;
            const double len = m_spanLength[k];
            // A span without length whose axes move is all axis demand.
            ratio = len > 0.0 ? kRotationWeight * theta / len : kDegenerateRatio;
            for (int j = 0; j < kSplineEAxes; ++j) {
                const double ve = motionInput.input[kFirstEAxis + j].vmax;
                if (ve > kMinSpeedLimit && vp > kMinSpeedLimit) {
                    const double axisTime = std::fabs((m_pointEAxis[j][k + 1] - m_pointEAxis[j][k]) / ve);
                    const double pathTime = std::fabs(len / vp);
                    const double r = pathTime > 0.0 ? axisTime / pathTime : (axisTime > 0.0 ? kDegenerateRatio : 0.0);
                    ratio = std::max(ratio, r);
                }
            }
        }
        E_SplineSyn syn;
        if (constVeloMove) {
            syn = SPLINE_SYN_AXES_SLOWED;
        } else if (ratio > kRatioClass3) {
            syn = SPLINE_SYN_AXES;
        } else if (ratio > kRatioClass2) {
            syn = SPLINE_SYN_AXES_SLOWED;
        } else if (ratio > kRatioClass1) {
            syn = SPLINE_SYN_PATH_SLOWED;
        } else {
            syn = SPLINE_SYN_PATH;
        }
        const bool newPart = m_spanSyn.empty() || m_spanSyn.back() != syn;
        m_spanSyn.push_back(syn);
        if (newPart) {
            ST_SplinePart part;
            part.synType = syn;
            part.length = m_spanLength[k];
            part.spanCount = 1;
            part.firstSpan = k;
            m_parts.push_back(part);
        } else {
            m_parts.back().length += m_spanLength[k];
            m_parts.back().spanCount += 1;
        }
        ST_SplinePart& cur = m_parts.back();
        cur.maxRatio = constVeloMove ? 1.0 : std::max(cur.maxRatio, ratio);
    }
    for (std::size_t p = 0; p < m_parts.size(); ++p) {
        m_parts[p].prevSynType = p == 0 ? SPLINE_SYN_NONE : m_parts[p - 1].synType;
        m_parts[p].nextSynType = p + 1 == m_parts.size() ? SPLINE_SYN_NONE : m_parts[p + 1].synType;
    }
}

int BSplineToNew::calPartVel(std::vector<double>& v0, std::vector<double>& v1, std::vector<OriVelocity>& oriV0,
                             std::vector<OriVelocity>& oriV1, std::vector<EAxisVelocity>& eV0,
                             std::vector<EAxisVelocity>& eV1) {
    const SingleMotionInput& path = motionInput.input[kPathAxis];
    const double vp = path.vmax;
    const double vo = motionInput.input[kFirstOriAxis].vmax;
    if (vp < kMinSpeedLimit || vo < kMinSpeedLimit) {
        errorCode = err::kSpeedLimitTooLow;
        return errorCode;
    }
    const std::size_t N = m_parts.size();
    v0.clear();
    v1.clear();
    oriV0.clear();
    oriV1.clear();
    eV0.clear();
    eV1.clear();
    // Speeds of the neighbours of the path-led classes.
    for (const ST_SplinePart& part : m_parts) {
        if (part.maxRatio < kMinRatio) {
            errorCode = err::kPartRatioTooSmall;
            return errorCode;
        }
        double s = 0.0, e = 0.0;
        if (part.synType == SPLINE_SYN_AXES_SLOWED) {
            if (part.prevSynType == SPLINE_SYN_PATH || part.prevSynType == SPLINE_SYN_PATH_SLOWED) s = vp / part.maxRatio;
            if (part.nextSynType == SPLINE_SYN_PATH || part.nextSynType == SPLINE_SYN_PATH_SLOWED) e = vp / part.maxRatio;
        }
        v0.push_back(s);
        v1.push_back(e);
    }
    std::vector<double>& S = v0;
    std::vector<double>& E = v1;
    for (std::size_t p = 0; p < N; ++p) {
        const ST_SplinePart& part = m_parts[p];
        if (part.synType != SPLINE_SYN_PATH_SLOWED) continue;
        if (part.prevSynType == SPLINE_SYN_PATH) {
            S[p] = vp / part.maxRatio;
        } else if (part.prevSynType == SPLINE_SYN_AXES_SLOWED) {
            S[p] = E[p - 1];
        } else {
            S[p] = 0.0;
        }
        if (part.nextSynType == SPLINE_SYN_PATH) {
            E[p] = vp / part.maxRatio;
        } else if (part.nextSynType == SPLINE_SYN_AXES_SLOWED) {
            E[p] = S[p + 1];
        } else {
            E[p] = 0.0;
        }
    }
    for (std::size_t p = 0; p < N; ++p) {
        const ST_SplinePart& part = m_parts[p];
        if (part.synType != SPLINE_SYN_PATH) continue;
        const bool prevSlow =
            part.prevSynType == SPLINE_SYN_PATH_SLOWED || part.prevSynType == SPLINE_SYN_AXES_SLOWED;
        const bool nextSlow =
            part.nextSynType == SPLINE_SYN_PATH_SLOWED || part.nextSynType == SPLINE_SYN_AXES_SLOWED;
        S[p] = prevSlow ? E[p - 1] : 0.0;
        E[p] = nextSlow ? S[p + 1] : 0.0;
    }

    // Feasibility of the boundary speeds over the part lengths; chk4Traj
    // may raise a and j, and a raised value stays in force.
    double a = path.amax;
    double j = path.jmax;
    bool ok = true;
    auto L = [&](std::size_t p) { return m_parts[p].length; };
    if (N == 2) {
        E[0] = AbstractPlanner::chk4Traj(L(0), S[0], E[0], a, j, ok);
        S[1] = E[0];
        S[1] = AbstractPlanner::chk4Traj(L(1), E[1], S[1], a, j, ok);
        E[0] = S[1];
    } else if (N >= 3) {
        const std::size_t h = (N - 1) / 2;
        auto rule = [&](std::size_t p) {
            if (E[p] > S[p]) {
                const double r = AbstractPlanner::v1AccCal4S(L(p), S[p], E[p], a, j);
                E[p] = r;
                if (p + 1 < N) S[p + 1] = r;
            } else if (S[p] > E[p]) {
                const double r = AbstractPlanner::v1AccCal4S(L(p), E[p], S[p], a, j);
                S[p] = r;
                if (p > 0) E[p - 1] = r;
            }
        };
        for (std::size_t p = 0; p < h; ++p) rule(p);
        for (std::size_t p = N - 1; p > h; --p) rule(p);
        if (E[h] > S[h]) {
            const double former = E[h];
            const double r = AbstractPlanner::v1AccCal4S(L(h), S[h], E[h], a, j);
            E[h] = r;
            S[h + 1] = r;
            if (r < former) {
                for (std::size_t p = h + 1; p < N; ++p) {
                    E[p] = AbstractPlanner::chk4Traj(L(p), S[p], E[p], a, j, ok);
                    if (p + 1 < N) S[p + 1] = E[p];
                }
            }
        } else if (S[h] > E[h]) {
            const double former = S[h];
            const double r = AbstractPlanner::v1AccCal4S(L(h), E[h], S[h], a, j);
            S[h] = r;
            E[h - 1] = r;
            if (r < former) {
                for (std::size_t p = h; p-- > 0;) {
                    S[p] = AbstractPlanner::chk4Traj(L(p), E[p], S[p], a, j, ok);
                    if (p > 0) E[p - 1] = S[p];
                }
            }
        }
    }
    // The rules above settle each boundary once; lowering a boundary can
    // leave a part already passed with a change it cannot make. One sweep
    // each way lowers those boundaries to what the part can reach.
    for (std::size_t p = 0; p < N; ++p) {
        if (E[p] > S[p]) {
            E[p] = std::min(E[p], AbstractPlanner::v1AccCal4S(L(p), S[p], E[p], a, j));
            if (p + 1 < N) S[p + 1] = E[p];
        }
    }
    for (std::size_t p = N; p-- > 0;) {
        if (S[p] > E[p]) {
            S[p] = std::min(S[p], AbstractPlanner::v1AccCal4S(L(p), E[p], S[p], a, j));
            if (p > 0) E[p - 1] = S[p];
        }
    }

    // Orientation and external-axis velocities at the boundaries, along the
    // first span of the following part.
    OriVelocity oriStart{};
    EAxisVelocity eStart{};
    for (std::size_t p = 0; p < N; ++p) {
        oriV0.push_back(oriStart);
        eV0.push_back(eStart);
        OriVelocity oriEnd{};
        EAxisVelocity eEnd{};
        if (E[p] > kMinBoundarySpeed && p + 1 < N) {
            const int s = m_parts[p + 1].firstSpan;
            const double f = E[p] / vp;
            if (m_spanOriRecord[s] != nullptr) {
                for (int c = 0; c < kRotationAxes; ++c) oriEnd[c + 1] = m_spanOriRecord[s]->dir[c] * f * vo;
            }
            if (m_spanLength[s] > 0.0) {
                for (int k = 0; k < kSplineEAxes; ++k) {
                    const double ve = motionInput.input[kFirstEAxis + k].vmax;
                    eEnd[k] = (m_pointEAxis[k][s + 1] - m_pointEAxis[k][s]) * f * ve / m_spanLength[s];
                }
            }
        }
        oriV1.push_back(oriEnd);
        eV1.push_back(eEnd);
        oriStart = oriEnd;
        eStart = eEnd;
    }
    errorCode = 0;
    return 0;
}

void BSplineToNew::provideSegTables() {
    // Only the first call does anything; the rows stay for the segment's
    // life, so a later plan sees what earlier ones left, as rows made at
    // construction would.
    if (segTablesProvided()) return;
    eachSegTable([](auto& table) { table.resize(kSegTableRows); });
}

template <class F>
void BSplineToNew::eachSegTable(F&& f) {
    f(m_mainSegProfile);
    f(m_mainSegInput);
    f(m_laMainSegProfile);
    f(m_laMainSegInput);
    f(m_eaxisSegProfile);
    f(m_eaxisSegInput);
    f(m_laEaxisSegProfile);
    f(m_laEaxisSegInput);
}

bool BSplineToNew::segTablesProvided() const {
    return m_laEaxisSegInput.size() == static_cast<std::size_t>(kSegTableRows);
}

void BSplineToNew::eachPartPlanning() {
    provideSegTables();
    m_partV0.clear();
    m_partV1.clear();
    m_partOriV0.clear();
    m_partOriV1.clear();
    m_partEAxisV0.clear();
    m_partEAxisV1.clear();
    if (m_parts.empty()) {
        // Every span went to the blend (or none exists): the move ends
        // where it stands.
        m_partCount = 0;
        m_knotTotal = 0;
        m_totalTime = 0.0;
        m_partPathPos.clear();
        m_partRpy.clear();
        m_partExJoints.clear();
        m_partOriTime.clear();
        m_laPartOriTime.clear();
        m_interpCompleted = true;
        return;
    }
    if (constVeloMove) {
        const SingleMotionInput* in = motionInput.input;
        m_partV0.push_back(in[kPathAxis].v0);
        m_partV1.push_back(in[kPathAxis].v1);
        m_partOriV0.push_back(OriVelocity{0.0, in[1].v0, in[2].v0, in[3].v0});
        m_partOriV1.push_back(OriVelocity{0.0, in[1].v1, in[2].v1, in[3].v1});
        EAxisVelocity e0{}, e1{};
        for (int k = 0; k < kSplineEAxes; ++k) {
            e0[k] = in[kFirstEAxis + k].v0;
            e1[k] = in[kFirstEAxis + k].v1;
        }
        m_partEAxisV0.push_back(e0);
        m_partEAxisV1.push_back(e1);
    } else {
        calPartVel(m_partV0, m_partV1, m_partOriV0, m_partOriV1, m_partEAxisV0, m_partEAxisV1);
    }
    if (detectError()) {
        interpStateStatus = SEG_ERROR;
        return;
    }

    m_partPathPos.clear();
    m_partRpy.clear();
    m_partExJoints.clear();
    m_partOriTime.clear();
    m_laPartOriTime.clear();
    m_partKnotBase[0] = 0.0;
    m_totalTime = 0.0;
    int f = 0;
    double s0 = 0.0;
    double t0 = 0.0;
    for (std::size_t p = 0; p < m_parts.size(); ++p) {
        const ST_SplinePart& part = m_parts[p];
        const int n = part.spanCount;
        // A part list that runs past the way-points is inconsistent; its
        // rows would not fit either.
        if (n < 1 || f + n >= kSplinePoints) {
            errorCode = err::kTooManyRows;
            interpStateStatus = SEG_ERROR;
            return;
        }
        bool stored = m_partPathPos.beginPart() && m_partRpy.beginPart() && m_partExJoints.beginPart() &&
                      m_partOriTime.beginPart() && m_laPartOriTime.beginPart();
        for (int i = f; stored && i <= f + n; ++i) {
            ExJoints ex{};
            for (int k = 0; k < kSplineEAxes; ++k) ex[k] = m_pointEAxis[k][i];
            stored = m_partPathPos.push(m_pointLength[i] - s0) &&
                     m_partRpy.push(PosRPY{0.0, m_pointRpy[0][i], m_pointRpy[1][i], m_pointRpy[2][i]}) &&
                     m_partExJoints.push(ex) && m_partOriTime.push(m_pointOriTime[i] - t0) &&
                     m_laPartOriTime.push(m_pointOriTime[i] - t0);
        }
        const int c = static_cast<int>(m_partKnotBase[p]) + n;
        if (!stored || c > kSegRowLimit || (c + 2 > kSegRowLimit && n >= 2)) {
            errorCode = err::kTooManyRows;
            interpStateStatus = SEG_ERROR;
            return;
        }
        if (detectError()) {
            interpStateStatus = SEG_ERROR;
            return;
        }
        if (n == 1) {
            m_partPlannerType[p] = part.synType == SPLINE_SYN_AXES ? DOUBLE_S : POLY;
            m_partKnotBase[p + 1] = c - 1;
        } else {
            // The cubic spline of n + 1 way-points has n + 2 intervals.
            m_partPlannerType[p] = CUBIC;
            m_partKnotBase[p + 1] = c + 2;
        }
        // Unwrap: each angle takes the turn closest to the previous
        // way-point's.
        auto rpy = m_partRpy[p];
        for (std::size_t i = 1; i < rpy.size(); ++i) {
            for (int a = 1; a <= 3; ++a) {
                const double value = rpy[i][a];
                const double candidate = value >= 0.0 ? value - 360.0 : value + 360.0;
                const double prev = rpy[i - 1][a];
                if (std::fabs(candidate - prev) < std::fabs(value - prev)) rpy[i][a] = candidate;
            }
        }
        m_knotTotal = static_cast<int>(m_partKnotBase[p + 1]);
        f += n;
        s0 = m_pointLength[f];
        t0 = m_pointOriTime[f];
    }
    m_partCount = static_cast<int>(m_parts.size());
}

}  // namespace tpl
}  // namespace v
