/*
 * Computes a quintic curve from position, first and second derivative at both ends and evaluates
 * it. calParams() loads these end conditions through setPath(), turns them into six control points
 * and then into power-basis coefficients, from which the point and derivative queries work.
 * calUd() combines those queries to find the parameter step for a wanted travel distance.
 * Evaluation updates a small shared cache of powers, so even queries change the object.
 */
#include "tpl/path/BezierNew.h"
#include "common/CartesianAxes.h"

#include <cmath>
#include <cstring>

namespace v {
namespace tpl {

using v::mbl::Vector3;

namespace {
constexpr int kX = 0;
constexpr int kStartCol = 0;
constexpr int kEndCol = 1;

Vector3 column(const double (*table)[2], int col) {
    return Vector3{table[kX][col], table[kX + 1][col], table[kX + 2][col]};
}
}  // namespace

BezierNew::BezierNew() : m_result(new BezierOutputParams()) {}

BezierNew::~BezierNew() { delete m_result; }

PathOutputParams* BezierNew::getResult() { return m_result; }

int BezierNew::setPath(const PathInputParams& in) {
    for (int c = 0; c < v::common::kTranslationAxes; ++c) {
        m_startPoint[c] = in.points[c][0];
        m_endPoint[c] = in.points[c][1];
    }
    if ((m_startPoint - m_endPoint).norm() < kMinChord) {
        m_error = bezier_path_error::kShortChord;
        return m_error;
    }
    m_startTangent = column(in.endTangents, kStartCol);
    m_endTangent = column(in.endTangents, kEndCol);
    if (m_startTangent.norm() < kMinTangent || m_endTangent.norm() < kMinTangent) {
        m_error = bezier_path_error::kShortTangent;
        return m_error;
    }
    // No minimum length applies here, as a zero second derivative is a valid end condition.
    m_startSecondDeriv = column(in.endNormals, kStartCol);
    m_endSecondDeriv = column(in.endNormals, kEndCol);
    return 0;
}

int BezierNew::calParams() {
    if (setPath(m_pathInput) > 0) return m_error;
    const Vector3& p0 = m_startPoint;
    const Vector3& t0 = m_startTangent;
    const Vector3& a0 = m_startSecondDeriv;
    const Vector3& p5 = m_endPoint;
    const Vector3& t1 = m_endTangent;
    const Vector3& a1 = m_endSecondDeriv;
    // A quintic Bezier has P'(0) = 5 (Q1 - Q0) and P''(0) = 20 (Q2 - 2 Q1 +
    // Q0), and the mirror at u = 1.
    Vector3* q = m_ctrlPoints;
    q[0] = p0;
    q[1] = p0 + 0.2 * t0;
    // Solving P''(0) = a0 gives Q2 = 2 Q1 - Q0 + a0 / 20, and Q1 = p0 + 0.2 t0 turns that into
    // this line. At the far end the tangent terms change sign but the second-derivative term does
    // not.
    q[2] = p0 + 0.4 * t0 + 0.05 * a0;
    q[3] = p5 - 0.4 * t1 + 0.05 * a1;
    q[4] = p5 - 0.2 * t1;
    q[5] = p5;
    Vector3* c = m_coeffs;
    c[0] = q[0];
    c[1] = 5.0 * (q[1] - q[0]);
    c[2] = 10.0 * q[0] - 20.0 * q[1] + 10.0 * q[2];
    c[3] = -10.0 * q[0] + 30.0 * q[1] - 30.0 * q[2] + 10.0 * q[3];
    c[4] = 5.0 * q[0] - 20.0 * q[1] + 30.0 * q[2] - 20.0 * q[3] + 5.0 * q[4];
    c[5] = -1.0 * q[0] + 5.0 * q[1] - 10.0 * q[2] + 10.0 * q[3] - 5.0 * q[4] + q[5];
    // Must come after the coefficients, since evaluating the curve reads them.
    m_result->length = Length();
    return 0;
}

// The entries depend on u alone, so they stay valid when the curve changes. The returned reference
// is overwritten once two further new parameters have been evaluated, so use it at once.
const BezierNew::Powers& BezierNew::powersOf(double u) {
    for (const Powers& p : m_powers)
        if (p.valid && std::memcmp(&p.u, &u, sizeof u) == 0) return p;
    Powers& p = m_powers[m_nextPowers];
    m_nextPowers = 1 - m_nextPowers;
    p = Powers{u, std::pow(u, 3), std::pow(u, 4), std::pow(u, 5), true};
    return p;
}

Vector3 BezierNew::pathPoint(double const& u) {
    if (!(u >= 0.0)) {
        m_error = bezier_path_error::kShortChord;
        return Vector3();
    }
    const Vector3* c = m_coeffs;
    const Powers& p = powersOf(u);
    return c[0] + c[1] * u + c[2] * (u * u) + c[3] * p.p3 + c[4] * p.p4 + c[5] * p.p5;
}

Vector3 BezierNew::pathTangent(double const& u) {
    if (!(u >= 0.0)) {
        m_error = bezier_path_error::kTangentBadParam;
        return Vector3();
    }
    const Vector3* c = m_coeffs;
    const Powers& p = powersOf(u);
    return c[1] + 2.0 * u * c[2] + 3.0 * (u * u) * c[3] + 4.0 * p.p3 * c[4] + 5.0 * p.p4 * c[5];
}

Vector3 BezierNew::pathNormal(double const& u) {
    if (!(u >= 0.0)) {
        m_error = bezier_path_error::kNormalBadParam;
        return Vector3();
    }
    const Vector3* c = m_coeffs;
    return 2.0 * c[2] + 6.0 * u * c[3] + 12.0 * (u * u) * c[4] + 20.0 * powersOf(u).p3 * c[5];
}

// Expands P(u + du) as p + t du + n du^2 / 2 and keeps terms up to du^2 in the squared distance to
// pPrev, which gives a du^2 + b du + cc = 0.
double BezierNew::calUd(double const& uPrev, double const& u, double const& v, double const& dt) {
    const Vector3 pPrev = pathPoint(uPrev);
    const Vector3 p = pathPoint(u);
    const Vector3 n = pathNormal(u);
    const Vector3 t = pathTangent(u);
    const Vector3 d = p - pPrev;
    const double tt = t.squaredNorm();
    double a = tt + d.dot(n);
    if (std::fabs(a) < kQuadEps) a = tt;
    const double b = 2.0 * t.dot(d);
    const double chord = v * dt;
    const double cc = d.squaredNorm() - chord * chord;
    const double disc = b * b - 4.0 * a * cc;
    if (disc < 0.0 || std::fabs(a) <= kQuadEps) return 0.0;
    // For positive a this is the larger root, the forward one. With uPrev = u, |t| = 100, n = 0
    // and v * dt = 1, a is 10000, disc is 40000 and the step is 0.01.
    return 0.5 * (std::sqrt(disc) - b) / a;
}

double BezierNew::EstiMinRadius(double& uMin) {
    double rMin = Radius(0.5);
    // Samples run from 0 to 0.95, so u = 1 is not tried. A caller that presets uMin to 0.5 gets a
    // matching parameter even when no sample is smaller.
    for (int i = 0; i < kRadiusSamples; ++i) {
        const double ui = kRadiusStep * i;
        const double r = Radius(ui);
        if (r < rMin) {
            rMin = r;
            uMin = ui;
        }
    }
    return rMin;
}

}  // namespace tpl
}  // namespace v
