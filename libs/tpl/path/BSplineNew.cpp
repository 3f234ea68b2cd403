/*
 * Builds a cubic B-spline from way-points and answers queries for points, derivatives, radii and
 * span lengths on it. calParams() drives the build: it loads the way-points, measures the chords,
 * solves into scratch arrays by interpolation or least squares, copies the result over the live
 * knots and control points, and then integrates the lengths. The queries read these live arrays
 * through curve(), so they need a successful calParams() first. Failures are reported through
 * m_error, which some queries also reset to 0 on success.
 */
#include "tpl/path/BSplineNew.h"

#include <cmath>

#include "mbl/rmatrix.h"
#include "tpl/path/CubicBSplineBasis.h"

namespace v {
namespace tpl {

using v::mbl::Vector3;

namespace {
constexpr int kDeg = CubicBSplineBasis::kDegree;
}  // namespace

BSplineNew::BSplineNew() : m_result(new BSplineOutputParams) {}

BSplineNew::~BSplineNew() { delete m_result; }

// The block stays owned by this object and calParams() rewrites it in place, so a caller that
// needs the values for longer must copy them.
PathOutputParams* BSplineNew::getResult() { return m_result; }

int BSplineNew::setPath(const PathInputParams& in) {
    const int32_t count = in.pointCount;
    if (in.pathType == PATH_BSPLINE_APPROX) {
        // The limits are cast to signed so that a negative count fails the lower bound before it
        // is converted to unsigned below.
        if (count < static_cast<int32_t>(kFitMinPoints) || count > static_cast<int32_t>(kFitMaxPoints)) {
            m_error = bspline_path_error::kBadFitPointCount;
            return m_error;
        }
    } else if (count < static_cast<int32_t>(m_minPoints) || count > static_cast<int32_t>(m_maxPoints)) {
        m_error = bspline_path_error::kBadPointCount;
        return m_error;
    }
    const unsigned c = static_cast<unsigned>(count);
    m_pointCount = c;
    // Interpolation adds two end conditions to the c way-points, hence c + 2 control points, and a
    // cubic needs four more knots than control points. Five way-points give 7 control points, 11
    // knots and 4 spans; the largest count, 500, gives 506 knots and still fits kMaxKnots.
    m_knotCount = c + 2 * kDeg;
    m_ctrlCount = c + 2;
    for (unsigned k = 0; k < c; ++k) {
        m_pointX[k] = in.points[0][k];
        m_pointY[k] = in.points[1][k];
        m_pointZ[k] = in.points[2][k];
    }
    return 0;
}

// Success does not reset m_error, so judge the outcome by the return value.
int BSplineNew::calParams() {
    m_result->clear();
    const int rc = setPath(m_pathInput);
    if (rc != 0) return rc;
    m_result->pointCount = static_cast<int>(m_pointCount);

    const unsigned n = m_pointCount - 1;
    double total = 0.0;
    // Passing this check also means that total is above zero, which the division by total in
    // approximate() relies on.
    if (!CubicBSplineBasis::chordLengths(m_pointX, m_pointY, m_pointZ, n, kMinChord, m_chord, total)) {
        m_error = bspline_path_error::kShortChord;
        return m_error;
    }

    const bool fit = m_pathInput.pathType == PATH_BSPLINE_APPROX;
    const int solved = fit ? approximate(total) : interpolate(total);
    if (solved != 0) {
        m_error = solved;
        return m_error;
    }
    // This must give the same count as approximate() used, because the scratch knots and control
    // points are laid out for it. 21 way-points give 7 control points, 22 give trunc(8.26) = 8 and
    // 50 give trunc(17.5) = 17.
    if (fit) {
        m_ctrlCount = m_pointCount <= kFitSmallPoints
                          ? kFitSmallCtrl
                          : static_cast<unsigned>(kFitCtrlRatio * m_pointCount + 1.0);
        m_knotCount = m_ctrlCount + kDeg + 1;
    }
    // Both solvers zero the whole scratch arrays before filling them, so copying the full length
    // also wipes the tail of a longer earlier curve.
    for (unsigned i = 0; i < kMaxKnots; ++i) {
        m_knots[i] = m_newKnots[i];
        m_ctrlX[i] = m_newCtrl[0][i];
        m_ctrlY[i] = m_newCtrl[1][i];
        m_ctrlZ[i] = m_newCtrl[2][i];
    }

    // Reads the live knots and their count, so it has to follow the copy above.
    LengthOfEach();
    // Spans of an earlier, longer curve would otherwise still read as
    // lengths of this one.
    const unsigned spans = m_ctrlCount - kDeg;
    for (unsigned i = spans; i < kMaxPoints; ++i) m_segmentLength[i] = 0.0;
    double length = 0.0;
    for (unsigned i = 0; i < kMaxPoints; ++i) m_result->segmentLength[i] = m_segmentLength[i];
    for (unsigned i = 0; i < spans; ++i) length += m_segmentLength[i];
    m_result->totalLength = length;
    return 0;
}

// Finds the curve through every way-point. The first two and last two control points come from the
// end conditions; the ones between follow from one equation per inner way-point.
int BSplineNew::interpolate(double total) {
    const unsigned n = m_pointCount - 1;
    double* U = m_newKnots;
    for (unsigned i = 0; i < kMaxKnots; ++i) {
        U[i] = 0.0;
        m_newCtrl[0][i] = m_newCtrl[1][i] = m_newCtrl[2][i] = 0.0;
    }
    CubicBSplineBasis::interpolationKnots(m_chord, n, total, U, m_ubar);

    const double* Q[3] = {m_pointX, m_pointY, m_pointZ};
    for (int c = 0; c < 3; ++c) CubicBSplineBasis::interpolationEnds(Q[c], n, U, m_ubar, m_newCtrl[c]);
    // Two way-points have only the four end control points, 0 to 3, so no equation is left; going
    // on would make rows zero and rows - 1 wrap around.
    if (n == 1) return 0;

    // Row i holds way-point k = i + 1: N0 P(k) + N1 P(k+1) + N2 P(k+2) = Qk,
    // unknowns x[i] = P(i + 2).
    const unsigned rows = n - 1;
    for (unsigned i = 0; i < rows; ++i) {
        const unsigned k = i + 1;
        // The parameter lies exactly on the knot that starts this span, where the fourth basis
        // function is zero. That leaves three terms per row and makes the system tridiagonal.
        const v::mbl::Vector4 N = CubicBSplineBasis::basisFuns(U, static_cast<int>(k) + kDeg, m_ubar[k]);
        m_triDiag[i] = N[1];
        m_triSup[i] = N[2];
        if (i > 0) m_triSub[i - 1] = N[0];
        for (int c = 0; c < 3; ++c) {
            double rhs = Q[c][k];
            // Control points 1 and n + 1 are already known, so their terms move to the right-hand
            // side. With three way-points the single row is both first and last and needs both
            // subtractions, so the second test must not become an else.
            if (i == 0) rhs -= N[0] * m_newCtrl[c][1];
            if (i == rows - 1) rhs -= N[2] * m_newCtrl[c][n + 1];
            m_triRhs[c][i] = rhs;
        }
    }
    // x, y and z share one matrix and are solved together; their right-hand sides lie kMaxPoints
    // apart in m_triRhs and are replaced by the solutions.
    if (!CubicBSplineBasis::solveTridiagonal(m_triSub, m_triDiag, m_triSup, m_triRhs[0], rows, 3,
                                             kMaxPoints))
        return bspline_path_error::kSingularFit;
    for (int c = 0; c < 3; ++c)
        for (unsigned i = 0; i < rows; ++i) m_newCtrl[c][i + 2] = m_triRhs[c][i];
    return 0;
}

// Least-squares fit with fewer control points than way-points. The two end control points are
// fixed to the end way-points, and the inner ones are the unknowns. 20 way-points give 18
// equations for 5 unknowns.
int BSplineNew::approximate(double total) {
    const unsigned n = m_pointCount - 1;
    const unsigned count = m_pointCount <= kFitSmallPoints
                               ? kFitSmallCtrl
                               : static_cast<unsigned>(kFitCtrlRatio * m_pointCount + 1.0);
    const unsigned h = count - 1;
    double* U = m_newKnots;
    for (unsigned i = 0; i < kMaxKnots; ++i) {
        U[i] = 0.0;
        m_newCtrl[0][i] = m_newCtrl[1][i] = m_newCtrl[2][i] = 0.0;
    }
    m_ubar[0] = 0.0;
    for (unsigned k = 1; k < n; ++k) m_ubar[k] = m_ubar[k - 1] + m_chord[k - 1] / total;
    // Set outright because the summed fractions may round to slightly off 1.
    m_ubar[n] = 1.0;
    // The zero fill has already set the first four knots, and these are the last four. Fourfold
    // end knots make the curve start at control point 0 and end at control point h.
    for (unsigned i = h + 1; i <= h + kDeg + 1; ++i) U[i] = 1.0;
    // Inner knots averaged from the parameters so that every span holds
    // way-points.
    const double d = static_cast<double>(m_pointCount) / static_cast<double>(h - 2);
    for (unsigned j = 1; j + 3 <= h; ++j) {
        const double jd = j * d;
        const unsigned i = static_cast<unsigned>(jd);
        const double a = jd - i;
        // With 20 way-points h is 6 and d is 5, so the inner knots U[4], U[5] and U[6] take the
        // parameters 4, 9 and 14. With 21, d is 5.25 and U[4] is 0.75 of parameter 4 plus 0.25 of
        // parameter 5.
        U[kDeg + j] = (1.0 - a) * m_ubar[i - 1] + a * m_ubar[i];
    }

    const double* Q[3] = {m_pointX, m_pointY, m_pointZ};
    // Only the basis values that touch a row are written below, so entries of an earlier fit would
    // otherwise remain.
    m_fitMatrix.setZero();
    m_fitRhs.setZero();
    const unsigned rows = n - 1;
    const unsigned cols = h - 1;
    for (unsigned k = 1; k < n; ++k) {
        const int s = CubicBSplineBasis::whichSpan(U, count, m_ubar[k]);
        const v::mbl::Vector4 N = CubicBSplineBasis::basisFuns(U, s, m_ubar[k]);
        double first = 0.0;
        double last = 0.0;
        for (int j = 0; j <= kDeg; ++j) {
            // Span s uses control points s - 3 to s. The fixed ones, 0 and h, go to the right-hand
            // side, and the others shift down by one column: in span 3, points 1 to 3 land in
            // columns 0 to 2.
            const int col = s - kDeg + j;
            if (col == 0)
                first = N[j];
            else if (col == static_cast<int>(h))
                last = N[j];
            else
                m_fitMatrix(static_cast<int>(k - 1), col - 1) = N[j];
        }
        for (int c = 0; c < 3; ++c)
            m_fitRhs(static_cast<int>(k - 1), c) = Q[c][k] - first * Q[c][0] - last * Q[c][n];
    }
    const v::mbl::Matrix<kFitMatrixSide, kFitMatrixSide> inv = pinv(m_fitMatrix, rows, cols);
    // The pseudo-inverse is zero exactly when the matrix lacks full rank;
    // the inner control points would all fall onto the origin.
    bool anyNonZero = false;
    for (unsigned r = 0; r < cols && !anyNonZero; ++r)
        for (unsigned k = 0; k < rows; ++k)
            if (inv(static_cast<int>(r), static_cast<int>(k)) != 0.0) {
                anyNonZero = true;
                break;
            }
    if (!anyNonZero) return bspline_path_error::kSingularFit;

    for (int c = 0; c < 3; ++c) {
        double* P = m_newCtrl[c];
        P[0] = Q[c][0];
        P[h] = Q[c][n];
        for (unsigned r = 0; r < cols; ++r) {
            double sum = 0.0;
            for (unsigned k = 0; k < rows; ++k)
                sum += inv(static_cast<int>(r), static_cast<int>(k)) * m_fitRhs(static_cast<int>(k), c);
            P[r + 1] = sum;
        }
    }
    return 0;
}

Vector3 BSplineNew::ctrl(int i) const { return curve().ctrl(i); }

CubicBSplineBasis::Curve BSplineNew::curve() const {
    return CubicBSplineBasis::Curve{m_knots, m_knotCount, m_ctrlCount, m_pointCount, m_ctrlX, m_ctrlY, m_ctrlZ};
}

int BSplineNew::WhichSpan(double u) { return CubicBSplineBasis::whichSpan(m_knots, m_ctrlCount, u); }

v::mbl::Vector4 BSplineNew::BasisFuns(int span, double u) {
    return CubicBSplineBasis::basisFuns(m_knots, span, u);
}

// Takes u before span, the reverse of BasisFuns(). Swapped arguments would still compile, since
// int and double convert to each other.
v::mbl::Matrix4 BSplineNew::DersBasisFuns(double u, int span, int n) {
    return CubicBSplineBasis::dersBasisFuns(m_knots, u, span, n);
}

Vector3 BSplineNew::pathPoint(double const& u) {
    // Written as a negated comparison so that NaN takes the error branch too.
    if (!(u >= 0.0)) {
        m_error = bspline_path_error::kPointBadParam;
        return Vector3();
    }
    const Vector3 point = curve().pointAt(u, kEndSnap, m_curSegment);
    m_result->segmentIndex = m_curSegment;
    m_error = 0;
    return point;
}

Vector3 BSplineNew::pathTangent(double const& u) {
    if (!(u >= 0.0)) {
        m_error = bspline_path_error::kTangentBadParam;
        return Vector3();
    }
    const Vector3 d1 = curve().derivativeAt(u, 1);
    m_error = 0;
    return d1;
}

Vector3 BSplineNew::pathNormal(double const& u) {
    if (!(u >= 0.0)) {
        m_error = bspline_path_error::kNormalBadParam;
        return Vector3();
    }
    const Vector3 d2 = curve().derivativeAt(u, 2);
    m_error = 0;
    return d2;
}

int BSplineNew::PathWhole(double const& u, Vector3& c, Vector3& d1, Vector3& d2) {
    if (!CurveRadius::onCurve(u)) {
        m_error = bspline_path_error::kWholeBadParam;
        return m_error;
    }
    curve().wholeAt(u, c, d1, d2);
    return 0;
}

double BSplineNew::Radius(double const& u) {
    Vector3 c, d1, d2;
    // Whichever test fails, m_error ends as kRadiusBadParam, replacing the code PathWhole() may
    // have left.
    if (!CurveRadius::onCurve(u) || PathWhole(u, c, d1, d2) != 0) {
        m_error = bspline_path_error::kRadiusBadParam;
        return -1.0;
    }
    return CurveRadius::of(d1, d2);
}

// On an interpolating curve this knot belongs to way-point k; on a least-squares curve it is just
// the start of span k.
Vector3 BSplineNew::pathPoint(unsigned k) { return pathPoint(m_knots[k + kDeg]); }

Vector3 BSplineNew::pathTangent(unsigned k) { return pathTangent(m_knots[k + kDeg]); }

Vector3 BSplineNew::pathNormal(unsigned k) { return pathNormal(m_knots[k + kDeg]); }

// Reads the result block, not m_segmentLength, so it gives 0 after a failed calParams().
double BSplineNew::pathIndexLength(unsigned k) { return m_result->segmentLength[k]; }

double BSplineNew::Radius(unsigned k) { return Radius(m_knots[k + kDeg]); }

double* BSplineNew::LengthOfEach() {
    // The test is written as a sum so that a knot count of 0 cannot wrap. With 11 knots, i runs
    // from 3 to 6 and fills entries 0 to 3; later entries are left alone.
    for (unsigned i = kDeg; i + kDeg + 2 <= m_knotCount; ++i)
        m_segmentLength[i - kDeg] = Length(m_knots[i], m_knots[i + 1]);
    return m_segmentLength;
}

double BSplineNew::EstiMinRadius(double& u) {
    double best = -kNoRadius;
    double second = -kNoRadius;
    int i1 = 1;
    int i2 = 1;
    for (int i = 1; i + 2 <= static_cast<int>(m_ctrlCount); ++i) {
        const Vector3 a = ctrl(i - 1) - ctrl(i);
        const Vector3 b = ctrl(i + 1) - ctrl(i);
        const double lengths = a.norm() * b.norm();
        // Coincident control points form no corner.
        if (!(lengths > 0.0)) continue;
        const double cosine = a.dot(b) / lengths;
        // The vectors point from the corner to its neighbours, so the cosine is -1 on a straight
        // run, 0 at a right angle and near 1 at a sharp reversal. For -0.9, 0.2, -0.3 at corners 1
        // to 3, i1 ends as 2 and i2 as 3.
        if (cosine > best) {
            second = best;
            i2 = i1;
            best = cosine;
            i1 = i;
        } else if (cosine > second) {
            second = cosine;
            i2 = i;
        }
    }
    double smallest = kNoRadius;
    auto sampleSpan = [&](double lo, double hi) {
        for (int j = 0; j < kRadiusSamples; ++j) {
            // The far end is left out: a span from 0 to 0.2 is sampled at 0, 0.01 and so on up to
            // 0.19.
            const double uj = lo + (hi - lo) * j / kRadiusSamples;
            const double r = Radius(uj);
            if (r < smallest) {
                smallest = r;
                u = uj;
            }
        }
    };
    if (i1 == 1) {
        sampleSpan(m_knots[kDeg], m_knots[kDeg + 1]);
    } else if (i1 == static_cast<int>(m_ctrlCount) - 2) {
        sampleSpan(m_knots[m_ctrlCount - 1], m_knots[m_ctrlCount]);
    } else {
        // Control point i acts between knots i and i + 4, so knot i + 2 is the middle of its reach
        // and stands in for the corner.
        const double r1 = Radius(m_knots[i1 + 2]);
        const double r2 = Radius(m_knots[i2 + 2]);
        if (r1 > r2) {
            u = m_knots[i2 + 2];
            return r2;
        }
        u = m_knots[i1 + 2];
        return r1;
    }
    return smallest;
}

}  // namespace tpl
}  // namespace v
