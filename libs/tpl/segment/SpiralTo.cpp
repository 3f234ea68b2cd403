#include "tpl/segment/SpiralTo.h"

#include <algorithm>
#include <cmath>

#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "mbl/Rotation.h"
#include "tpl/law/AbstractPlanner.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {

namespace {

using v::mbl::Vector3;

constexpr unsigned kSpiralDof = 6;
// Main axes: the path length and the three orientation increments.
constexpr unsigned kSpiralAxes = 4;
// Axes of the motion input until the external-axis reset decides.
constexpr unsigned kSpiralMotionAxes = 13;
// A start acceleration above the limit is kept when the jerk brings it down
// within this many milliseconds per cycle.
constexpr double kAccAllowanceUnit = 0.001;
using v::mbl::mm2m;
// Fewer revolutions than this count as none (as the path counts them): the
// spiral is then a straight move and its length is the parameter.
constexpr double kNoTurns = 1e-9;

double clampUnit(double x) { return std::max(-1.0, std::min(1.0, x)); }

}  // namespace

SpiralTo::SpiralTo() : TrajectoryBaseNew(kSpiralDof), spiral(new Spiral()) {
    path = spiral;
    axisCount = kSpiralAxes;
    motionAxisCount = kSpiralMotionAxes;
    motionInput.axis_count = kSpiralMotionAxes;
    trajType = PATH_SPIRAL;
}

SpiralTo::~SpiralTo() {
    // The base's path may have been pointed elsewhere; the segment owns only
    // its own spiral.
    if (path == spiral) path = nullptr;
    delete spiral;
    spiral = nullptr;
}

// ---- planning ----

int SpiralTo::calCurvePosCoeffs() {
    if (replanRequested) {
        // The geometry of the running move stays in force.
        errorCode = 0;
        return 0;
    }
    spiral->setPathInputParams(pathInput);
    spiral->calParams();
    spiralResult = *spiral->m_result;
    axisLength[kPathAxis] = spiralResult.length;
    const double* f = spiralResult.basePose;
    frameRotation = v::mbl::Rotation::fromRPY(f[3] * v::mbl::deg2rad, f[4] * v::mbl::deg2rad,
                                              f[5] * v::mbl::deg2rad, v::mbl::XYZ_FIXED)
                        .matrix;
    frameOrigin = Vector3{f[0], f[1], f[2]};
    errorCode = spiral->getError();
    return errorCode;
}

void SpiralTo::calcMotionLawParam() {
    if (!leadAxisDefined) {
        leadAxisDefined = true;
        leadAxis = kPathAxis;
        spiralParam = 0.0;
        lookAheadSpiralParam = 0.0;
    }
    // The look-ahead of a replanned law starts where the segment is.
    if (replanRequested) lookAheadSpiralParam = spiralParam;

    SingleMotionInput& in = motionInput.input[leadAxis];
    in.a0 = in.v0 * in.a0 > 0.0 ? std::fabs(in.a0) : -std::fabs(in.a0);
    in.v0 = std::fabs(in.v0);
    in.p0 = std::fabs(axisPassedLength[leadAxis]);
    in.p1 = std::fabs(axisLength[leadAxis]);
    const double programmed = in.vmax;
    in.vmax = std::max(std::fabs(in.v0), in.vmax);
    in.v1 = std::min(programmed, std::fabs(in.v1));
    in.cycle = lawCycleTime;

    if (axisCount != 0) {
        in.vmax *= veloScaleInput.targetScale;
        in.v1 = std::min(std::fabs(in.v1), in.vmax);
        replanFailed = false;
        bool reachable = true;
        in.v1 = AbstractPlanner::chk4Traj_acc(in.p1 - in.p0, in.v0, in.v1, in.a0, in.amax, in.jmax, reachable);
        if (!reachable) replanFailed = true;
    } else {
        replanFailed = false;
    }
    for (unsigned i = 0; i < kSpiralAxes; ++i) {
        SingleMotionInput& a = motionInput.input[i];
        if (a.jmax > 0.0 && a.a0 > a.amax && lawCycleTime / kAccAllowanceUnit > (a.a0 - a.amax) / a.jmax)
            a.amax = a.a0;
    }
}

// ---- the spiral point of a path length ----

double SpiralTo::helixLength(double d) const {
    const SpiralOutputParams& r = spiralResult;
    const double r0 = r.startRadius * mm2m;
    const double dr = (r.endRadius - r.startRadius) * mm2m;
    const double u = d / r.turns;
    const double around = v::mbl::PI * d * (2.0 * r0 + dr * u);
    const double rise = r.axisLength * mm2m * u;
    return std::sqrt(around * around + rise * rise);
}

double SpiralTo::findTurn(double s, double from) const {
    const double turns = spiralResult.turns;
    const double sgn = turns < 0.0 ? -1.0 : 1.0;
    const double step = sgn * std::fabs(turns) * kSearchStepShare;
    double lo = from;
    double hi = turns;
    bool bisecting = false;
    // A warm start on the wrong side or past the wanted length (the
    // look-ahead ran ahead of the next prediction's first cycle) would pin
    // a forward-only search to it: bisect between the start and it instead.
    if (lo * sgn < 0.0 || std::fabs(lo) > std::fabs(turns)) lo = 0.0;
    if (helixLength(lo) > s) {
        hi = lo;
        lo = 0.0;
        bisecting = true;
    }
    double d = lo;
    for (int i = 0; i < kMaxSearchSteps; ++i) {
        d = bisecting ? 0.5 * (hi + lo) : lo + step;
        if (std::fabs(d) > std::fabs(turns)) d = turns;
        const double l = helixLength(d);
        if (std::fabs(s - l) < kSearchTolerance) break;
        if (l > s) {
            hi = d;
            bisecting = true;
        } else {
            lo = d;
        }
    }
    return d;
}

int SpiralTo::calSpiralInterpValue(const SingleInterpOutput& lead, Vector3& pos, Vector3& vel, Vector3& acc,
                                   bool lookAhead) {
    const SpiralOutputParams& r = spiralResult;
    double& warm = lookAhead ? lookAheadSpiralParam : spiralParam;
    const double s = lead.position * mm2m;
    const double total = r.length * mm2m;
    const bool noTurns = std::fabs(r.turns) < kNoTurns;
    double ds = lead.velocity;
    double dds = lead.acceleration;
    double u = r.turns;
    // Share of the radius change and of the rise.
    double f = 1.0;
    if (std::fabs(s - total) < kEndTolerance) {
        ds = 0.0;
        dds = 0.0;
    } else if (noTurns) {
        // Without turns the radius fraction u/N has no meaning: the move is
        // the straight line the path runs, parameterised by its length.
        u = 0.0;
        f = total > 0.0 ? s / total : 0.0;
    } else {
        u = findTurn(s, warm);
        f = std::fabs(u / r.turns);
    }
    warm = u;

    const double radius = r.startRadius + (r.endRadius - r.startRadius) * f;
    const double theta = r.startAngle + v::mbl::PIx2 * u;
    const double ct = std::cos(theta), st = std::sin(theta);
    const Vector3 local{radius * ct, radius * st, r.axisLength * f};
    pos = frameRotation * local + frameOrigin;

    Vector3 tangent;
    if (noTurns) {
        if (r.length > 0.0) {
            const double dr = r.endRadius - r.startRadius;
            tangent = Vector3{dr * std::cos(r.startAngle), dr * std::sin(r.startAngle), r.axisLength} *
                      (1.0 / r.length);
        }
    } else {
        const double alpha = r.length > 0.0 ? std::asin(clampUnit(r.axisLength / r.length)) : 0.0;
        const double ca = std::cos(alpha), sa = std::sin(alpha);
        tangent = r.turns >= 0.0 ? Vector3{-ca * st, ca * ct, sa} : Vector3{ca * st, -ca * ct, sa};
    }
    vel = frameRotation * (tangent * ds);
    acc = frameRotation * (tangent * dds);
    errorCode = 0;
    return 0;
}

// ---- per cycle ----

void SpiralTo::fillState(const SingleInterpOutput& lead, StateNew& st, bool lookAhead) {
    Vector3 p, v, a;
    calSpiralInterpValue(lead, p, v, a, lookAhead);
    const Vector3 rpy = OrientationBaseNew::minorArc2RPY(orientation.m_plans[0]->startRpy);
    for (int k = 0; k < v::common::kTranslationAxes; ++k) {
        st.q[k] = p[k];
        st.q[v::common::kFirstRotationAxis + k] = rpy[k];
        st.v[k] = v[k];
        st.v[v::common::kFirstRotationAxis + k] = 0.0;
        st.a[k] = a[k];
        st.a[v::common::kFirstRotationAxis + k] = 0.0;
    }
    st.interp_type = 1;
}

int SpiralTo::calEachCycleInterpingValues() {
    const SingleInterpOutput& lead = lawInterpOutput.output[leadAxis];
    fillState(lead, currentState, false);
    if (detectError()) return errorCode;
    for (unsigned i = 0; i < axisCount && i < kMaxAxes; ++i) {
        const double c = axisSyncCoef[i];
        axisPassedLength[i] = c * lead.position;
        SingleInterpOutput& out = trajInterpOutput.output[i];
        out.position = c * lead.position;
        out.velocity = c * lead.velocity;
        out.acceleration = c * lead.acceleration;
    }
    errorCode = 0;
    return 0;
}

int SpiralTo::calLookAheadEachCycleInterpingValues(int cycle, int flag, InterpOutputParams* work,
                                                   LookAheadResults* results, int index) {
    if (cycle - flag < 0 || index >= kLookAheadSlots || index < 0) {
        *work = lawInterpOutput;
        return 0;
    }
    work->clear();
    interpCompose.lookAheadExecute(cycle - flag, work);
    StateNew& st = *results->states[index];
    fillState(work->output[leadAxis], st, true);
    st.tool_frame = coordInfo[0];
    st.user_frame = coordInfo[1];
    return errorCode;
}

int SpiralTo::calOptCycleInterpingValues(const SingleInterpOutput& /*lead*/) { return 0; }

// ---- equation solvers ----

SpiralTo::RootRecord SpiralTo::roots_quadratic_equation(double a, double b, double c) {
    RootRecord out{};
    if (a != 0.0) {
        const double disc = b * b - 4.0 * a * c;
        if (disc >= 0.0) {
            const double root = std::sqrt(disc);
            out[0] = 2.0;
            out[1] = (root - b) / (2.0 * a);
            out[2] = (-b - root) / (2.0 * a);
        }
    } else if (b != 0.0) {
        out[0] = 1.0;
        out[1] = -c / b;
    }
    return out;
}

SpiralTo::RootRecord SpiralTo::roots_cubic_equation(double a, double b, double c, double d) {
    if (a == 0.0) return roots_quadratic_equation(b, c, d);
    RootRecord out{};
    const double A = b * b - 3.0 * a * c;
    const double B = b * c - 9.0 * a * d;
    const double C = c * c - 3.0 * b * d;
    if (A == 0.0 && B == 0.0) {
        out[0] = 3.0;
        out[1] = out[2] = out[3] = -b / (3.0 * a);
        return out;
    }
    const double disc = B * B - 4.0 * A * C;
    if (disc > 0.0) {
        const double root = std::sqrt(disc);
        const double y1 = A * b + 1.5 * a * (-B + root);
        const double y2 = A * b + 1.5 * a * (-B - root);
        out[0] = 1.0;
        out[1] = (-b - std::cbrt(y1) - std::cbrt(y2)) / (3.0 * a);
    } else if (disc == 0.0) {
        // disc = 0 with A = 0 would mean B = 0, handled above.
        const double k = B / A;
        out[0] = 3.0;
        out[1] = -b / a + k;
        out[2] = out[3] = -k / 2.0;
    } else {
        // disc < 0 implies A > 0. Rounding can carry the cosine just past 1.
        const double sqrtA = std::sqrt(A);
        const double theta = std::acos(clampUnit((2.0 * A * b - 3.0 * a * B) / (2.0 * A * sqrtA)));
        const double c3 = std::cos(theta / 3.0), s3 = std::sin(theta / 3.0);
        const double sqrt3 = std::sqrt(3.0);
        out[0] = 3.0;
        out[1] = (-b - 2.0 * sqrtA * c3) / (3.0 * a);
        out[2] = (-b + sqrtA * (c3 + sqrt3 * s3)) / (3.0 * a);
        out[3] = (-b + sqrtA * (c3 - sqrt3 * s3)) / (3.0 * a);
    }
    return out;
}

SpiralTo::RootRecord SpiralTo::roots_quartic_equation(double a, double b, double c, double d, double e) {
    if (a == 0.0) return roots_cubic_equation(b, c, d, e);
    RootRecord out{};
    const double B = b / a, C = c / a, D = d / a, E = e / a;
    if (B == 0.0 && C == 0.0 && D == 0.0) {
        if (E > 0.0) return out;
        const double r = std::pow(-E, 0.25);
        out[0] = 2.0;
        out[1] = r;
        out[2] = -r;
        return out;
    }
    // A real root y of the resolvent with B^2/4 - C + y >= 0 always exists
    // for real coefficients; a negative one would give no real factors, so
    // the first root that qualifies is taken rather than simply the first.
    const RootRecord resolvent = roots_cubic_equation(-1.0, C, 4.0 * E - B * D, B * B * E + D * D - 4.0 * C * E);
    const int count = static_cast<int>(resolvent[0]);
    if (count == 0) return out;
    double y = resolvent[1];
    double r2 = B * B / 4.0 - C + y;
    for (int k = 1; k <= count; ++k) {
        const double t = B * B / 4.0 - C + resolvent[k];
        if (t >= 0.0) {
            y = resolvent[k];
            r2 = t;
            break;
        }
    }
    double p1 = 0.0, q1 = 0.0, p2 = 0.0, q2 = 0.0;
    if (r2 < 0.0) return out;
    const double R = std::sqrt(r2);
    if (R != 0.0) {
        const double k = (B * y - 2.0 * D) / (4.0 * R);
        p1 = B / 2.0 - R;
        q1 = y / 2.0 - k;
        p2 = B / 2.0 + R;
        q2 = y / 2.0 + k;
    } else {
        // Complex factor coefficients: no real factors to report.
        const double w = y * y / 4.0 - E;
        if (w < 0.0) return out;
        p1 = p2 = B / 2.0;
        q1 = y / 2.0 - std::sqrt(w);
        q2 = y / 2.0 + std::sqrt(w);
    }
    const RootRecord first = roots_quadratic_equation(1.0, p1, q1);
    const RootRecord second = roots_quadratic_equation(1.0, p2, q2);
    const int n1 = static_cast<int>(first[0]);
    const int n2 = static_cast<int>(second[0]);
    for (int k = 0; k < n1; ++k) out[1 + k] = first[1 + k];
    for (int k = 0; k < n2; ++k) out[1 + n1 + k] = second[1 + k];
    out[0] = static_cast<double>(n1 + n2);
    return out;
}

}  // namespace tpl
}  // namespace v
