/*
 * Fits a cubic B-spline through a few way-points and evaluates its position, derivatives and
 * radius. setPath takes the points and counts, calParams turns them into knots and control points,
 * and the queries build a curve from both. A successful calParams must therefore follow each
 * setPath before any query. Queries also write m_error, so a later successful one clears an
 * earlier failure.
 */
#include "tpl/path/SimpleSpline.h"

#include <cmath>

#include "mbl/PolyEquation.h"
#include "tpl/path/CubicBSplineBasis.h"

namespace v {
namespace tpl {

using v::mbl::Vector3;

namespace {
constexpr int kDeg = CubicBSplineBasis::kDegree;
}  // namespace

SimpleSpline::SimpleSpline() : m_result(new BSplineOutputParams) {}

SimpleSpline::~SimpleSpline() { delete m_result; }

PathOutputParams* SimpleSpline::getResult() { return m_result; }

int SimpleSpline::setPath(const PathInputParams& in) {
    const int32_t count = in.pointCount;
    if (count < static_cast<int32_t>(m_minPoints) || count > static_cast<int32_t>(m_maxPoints)) {
        m_error = kError;
        return kError;
    }
    const unsigned c = static_cast<unsigned>(count);
    m_pointCount = c;
    // Interpolating c points with given ends takes two extra control points, and the knot count is
    // the control count plus degree plus one. Five points give 7 control points and 11 knots,
    // within kMaxCtrl and kMaxKnots.
    m_ctrlCount = c + 2;
    m_knotCount = c + 2 * kDeg;
    for (unsigned k = 0; k < kMaxPoints; ++k) {
        m_pointX[k] = in.points[0][k];
        m_pointY[k] = in.points[1][k];
        m_pointZ[k] = in.points[2][k];
    }
    m_error = 0;
    return 0;
}

int SimpleSpline::calParams() {
    m_result->clear();
    m_result->pointCount = static_cast<int>(m_pointCount);
    // Without an accepted setPath the count is still 0, and the unsigned subtraction below would
    // wrap around.
    if (m_pointCount < m_minPoints) {
        m_error = kError;
        return kError;
    }
    const unsigned n = m_pointCount - 1;
    const double* Q[3] = {m_pointX, m_pointY, m_pointZ};
    double chord[kMaxPoints] = {};
    double total = 0.0;
    if (!CubicBSplineBasis::chordLengths(m_pointX, m_pointY, m_pointZ, n, kMinChord, chord, total)) {
        m_error = kError;
        return kError;
    }

    double U[kMaxKnots] = {};
    double ubar[kMaxPoints] = {};
    double P[3][kMaxCtrl] = {};
    CubicBSplineBasis::interpolationKnots(chord, n, total, U, ubar);
    for (int c = 0; c < 3; ++c) CubicBSplineBasis::interpolationEnds(Q[c], n, U, ubar, P[c]);

    // The second control point from each end is already known, so only P[2] to P[n] remain, one
    // for each inner way-point. Five points give n = 4 and three unknowns.
    const unsigned rows = n - 1;
    if (rows == 1) {
        // With three points a single equation is left, N[0] P[1] + N[1] P[2] + N[2] P[3] = Q[1],
        // and it is solved directly. The fourth basis value is zero because the way-point lies on
        // the knot that starts its span.
        const v::mbl::Vector4 N = CubicBSplineBasis::basisFuns(U, 1 + kDeg, ubar[1]);
        for (int c = 0; c < 3; ++c) P[c][2] = (Q[c][1] - N[0] * P[c][1] - N[2] * P[c][3]) / N[1];
    } else {
        m_sysMatrix.setZero();
        v::mbl::Vector100 rhs[3];
        for (unsigned i = 0; i < rows; ++i) {
            const unsigned k = i + 1;
            const v::mbl::Vector4 N =
                CubicBSplineBasis::basisFuns(U, static_cast<int>(k) + kDeg, ubar[k]);
            const int r = static_cast<int>(i);
            m_sysMatrix(r, r) = N[1];
            if (i > 0) m_sysMatrix(r, r - 1) = N[0];
            if (i + 1 < rows) m_sysMatrix(r, r + 1) = N[2];
            for (int c = 0; c < 3; ++c) {
                double b = Q[c][k];
                // Known control points move to the right-hand side in the first and last rows.
                // With four points, row 0 takes off the share of P[1] and row 1 that of P[4].
                if (i == 0) b -= N[0] * P[c][1];
                if (i + 1 == rows) b -= N[2] * P[c][n + 1];
                rhs[c][r] = b;
            }
        }
        for (int c = 0; c < 3; ++c) {
            // The matrix depends only on the knots, so one band serves x, y and z, and only the
            // right-hand side changes.
            const v::mbl::Vector100 x = v::mbl::LinearEquations::Tridiag(m_sysMatrix, rhs[c], rows);
            // The solver answers zeros for a vanishing pivot; a non-zero
            // right-hand side of this regular band never has that solution,
            // and the curve would be pulled onto the origin.
            bool solved = false;
            bool anyRhs = false;
            for (unsigned i = 0; i < rows; ++i) {
                solved = solved || x[static_cast<int>(i)] != 0.0;
                anyRhs = anyRhs || rhs[c][static_cast<int>(i)] != 0.0;
            }
            // An all-zero right-hand side passes, because zeros are then the true solution, as for
            // z on a path in the plane z = 0.
            if (anyRhs && !solved) {
                m_error = kError;
                return kError;
            }
            for (unsigned i = 0; i < rows; ++i) P[c][i + 2] = x[static_cast<int>(i)];
        }
    }

    // The members are written only after all three axes are solved, so an error return above never
    // leaves a mix of old and new control points.
    for (unsigned i = 0; i < kMaxKnots; ++i) m_knots[i] = U[i];
    for (unsigned i = 0; i < kMaxCtrl; ++i) {
        m_ctrlX[i] = P[0][i];
        m_ctrlY[i] = P[1][i];
        m_ctrlZ[i] = P[2][i];
    }
    m_error = 0;
    return 0;
}

Vector3 SimpleSpline::ctrl(int i) const { return curve().ctrl(i); }

CubicBSplineBasis::Curve SimpleSpline::curve() const {
    return CubicBSplineBasis::Curve{m_knots, m_knotCount, m_ctrlCount, m_pointCount, m_ctrlX, m_ctrlY, m_ctrlZ};
}

int SimpleSpline::WhichSpan(double u) { return CubicBSplineBasis::whichSpan(m_knots, m_ctrlCount, u); }

v::mbl::Vector4 SimpleSpline::BasisFuns(int span, double u) {
    return CubicBSplineBasis::basisFuns(m_knots, span, u);
}

v::mbl::Matrix4 SimpleSpline::DersBasisFuns(double u, int span, int n) {
    return CubicBSplineBasis::dersBasisFuns(m_knots, u, span, n);
}

Vector3 SimpleSpline::pathPoint(double u) {
    // Written as a negated comparison so that NaN is refused too; u < 0.0 would be false for it. A
    // refused u leaves the segment index of the previous call in place.
    if (!(u >= 0.0)) {
        m_error = kError;
        return Vector3();
    }
    const Vector3 point = curve().pointAt(u, kEndSnap, m_curSegment);
    m_result->segmentIndex = m_curSegment;
    m_error = 0;
    return point;
}

Vector3 SimpleSpline::pathTangent(double u) {
    if (!(u >= 0.0)) {
        m_error = kError;
        return Vector3();
    }
    const Vector3 d1 = curve().derivativeAt(u, 1);
    m_error = 0;
    return d1;
}

Vector3 SimpleSpline::pathNormal(double u) {
    if (!(u >= 0.0)) {
        m_error = kError;
        return Vector3();
    }
    // The second derivative is neither of unit length nor in general perpendicular to the tangent,
    // so a caller that needs a true normal direction must derive it.
    const Vector3 d2 = curve().derivativeAt(u, 2);
    m_error = 0;
    return d2;
}

int SimpleSpline::PathWhole(double u, Vector3& c, Vector3& d1, Vector3& d2) {
    // Stricter than the single queries, which accept u above 1.
    if (!CurveRadius::onCurve(u)) {
        m_error = kError;
        return kError;
    }
    curve().wholeAt(u, c, d1, d2);
    m_error = 0;
    return 0;
}

double SimpleSpline::Radius(double u) {
    Vector3 c, d1, d2;
    // A radius is not negative, so -1.0 marks a refused u; PathWhole has already set m_error.
    if (PathWhole(u, c, d1, d2) != 0) return -1.0;
    return CurveRadius::of(d1, d2);
}

}  // namespace tpl
}  // namespace v
