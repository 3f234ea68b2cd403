#include "rtl/calibration/DualCalibration.h"

#include <algorithm>
#include <cmath>

#include "mbl/rmatrix.h"
#include "mbl/Lengths.h"

namespace v {
namespace rtl {

using v::mbl::Frame;
using v::mbl::Matrix3;
using v::mbl::Rotation;
using v::mbl::Vector3;

namespace {

using v::mbl::m2mm;

// Angle between u and v in radians. The cosine is clamped: rounding pushes
// it just past +-1 for collinear points, and a not-a-number angle would slip
// through every check below.
double angleBetween(const Vector3& u, const Vector3& v) {
    const double lengths = u.norm() * v.norm();
    if (!(lengths > 0.0)) return 0.0;
    const double c = std::max(-1.0, std::min(1.0, u.dot(v) / lengths));
    return std::acos(c);
}

bool outsideBand(double angle) {
    return angle < DualCalibration::kMinAngle || angle > DualCalibration::kMaxAngle;
}

// Height of a point over the face spanned by two edges of the given lengths
// meeting at the given angle, from six times the tetrahedron's volume.
double heightOverFace(double volume6, double edge1, double edge2, double angle) {
    const double twiceArea = edge1 * edge2 * std::sin(angle);
    return twiceArea > 0.0 ? volume6 / twiceArea : 0.0;
}

bool allFinite(const DualCalibration::PointList& points) {
    for (const Vector3& p : points)
        if (!p.allFinite()) return false;
    return true;
}

// Columns first - (k+1)-th row, k = 1..3.
Matrix3 differences(const DualCalibration::PointMatrix& m) {
    Matrix3 d;
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) d(c, k) = m(0, c) - m(k + 1, c);
    return d;
}

double determinant(const Matrix3& m) { return m.col(0).dot(m.col(1).cross(m.col(2))); }

// Adjugate of m divided by det (det non-zero).
Matrix3 inverse(const Matrix3& m, double det) {
    Matrix3 inv;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Cofactor of element (c, r): rows and columns other than c and r.
            const int r0 = (c + 1) % 3, r1 = (c + 2) % 3;
            const int c0 = (r + 1) % 3, c1 = (r + 2) % 3;
            inv(r, c) = (m(r0, c0) * m(r1, c1) - m(r0, c1) * m(r1, c0)) / det;
        }
    return inv;
}

}  // namespace

DualCalibration::DualCalibration() : pointsA(kPointCount), pointsB(kPointCount) {}

int DualCalibration::Dual_Calibration(PointList a, PointList b, Frame& out) {
    if (a.size() < static_cast<std::size_t>(kPointCount) ||
        b.size() < static_cast<std::size_t>(kPointCount))
        return DUAL_CALIB_TOO_FEW_POINTS;

    pointsA.assign(kPointCount, Vector3());
    pointsB.assign(kPointCount, Vector3());
    for (int i = 0; i < kPointCount; ++i) {
        pointsA.at(i) = a.at(i) * m2mm;
        pointsB.at(i) = b.at(i) * m2mm;
    }

    // Both lists are judged; the first list's verdict wins.
    const int judgeA = Data_Judge(pointsA);
    const int judgeB = Data_Judge(pointsB);
    if (judgeA != DUAL_CALIB_OK) return judgeA;
    if (judgeB != DUAL_CALIB_OK) return judgeB;

    PointMatrix A, B;
    for (int i = 0; i < kPointCount; ++i)
        for (int c = 0; c < 3; ++c) {
            A(i, c) = pointsA[i][c];
            B(i, c) = pointsB[i][c];
        }
    Frame fit;
    const int status = method_2(A, B, fit);
    if (status != DUAL_CALIB_OK) return status;

    out = Frame(fit.rotation, fit.position / m2mm);
    return DUAL_CALIB_OK;
}

int DualCalibration::Data_Judge(PointList points) {
    if (points.size() < static_cast<std::size_t>(kPointCount)) return DUAL_CALIB_TOO_FEW_POINTS;
    points.resize(kPointCount);
    // A not-a-number coordinate would fail no comparison below.
    if (!allFinite(points)) return DUAL_CALIB_NOT_FINITE;

    const Vector3& p1 = points[0];
    const Vector3& p2 = points[1];
    const Vector3& p3 = points[2];
    const Vector3& p4 = points[3];

    const Vector3 e21 = p2 - p1, e31 = p3 - p1, e41 = p4 - p1;
    const Vector3 e32 = p3 - p2, e42 = p4 - p2, e43 = p4 - p3;
    const double distances[6] = {e21.norm(), e31.norm(), e41.norm(),
                                 e32.norm(), e42.norm(), e43.norm()};

    const double angle7 = angleBetween(e21, e32);
    const double angle8 = angleBetween(e21, e42);
    const double angle9 = angleBetween(e31, e43);
    const double angle10 = angleBetween(e32, e43);
    const double angles[4] = {angle7, angle8, angle9, angle10};

    const double volume6 = std::fabs(e21.dot(e31.cross(e41)));
    const double heights[4] = {
        heightOverFace(volume6, distances[3], distances[5], angle10),  // p1
        heightOverFace(volume6, distances[5], distances[1], angle9),   // p2
        heightOverFace(volume6, distances[0], distances[4], angle8),   // p3
        heightOverFace(volume6, distances[0], distances[3], angle7),   // p4
    };

    for (int k = 0; k < 6; ++k)
        if (distances[k] < kMinDistance) return DUAL_CALIB_P1_P2_CLOSE + k;
    for (int k = 0; k < 4; ++k)
        if (outsideBand(angles[k])) return DUAL_CALIB_ANGLE_7 + k;
    for (int k = 0; k < 4; ++k)
        if (heights[k] < kMinDistance) return DUAL_CALIB_P1_IN_PLANE + k;
    return DUAL_CALIB_OK;
}

int DualCalibration::method_2(PointMatrix A, PointMatrix B, Frame& out) {
    const Matrix3 Q = differences(B);
    const Matrix3 P = differences(A);
    const double det = determinant(Q);
    if (!(std::fabs(det) >= kMinDeterminant)) return DUAL_CALIB_DEGENERATE;

    Matrix3 M = P * inverse(Q, det);
    Normalized(M);
    // U V^T of a mirrored fit is a reflection, which no pair of robot bases
    // can have between them.
    if (!(determinant(M) > 0.0)) return DUAL_CALIB_MIRRORED;

    Vector3 t;
    for (int i = 0; i < kPointCount; ++i) {
        const Vector3 a{A(i, 0), A(i, 1), A(i, 2)};
        const Vector3 b{B(i, 0), B(i, 1), B(i, 2)};
        t += a - M * b;
    }
    t /= static_cast<double>(kPointCount);
    if (!M.allFinite() || !t.allFinite()) return DUAL_CALIB_NOT_FINITE;

    out = Frame(Rotation(M), t);
    return DUAL_CALIB_OK;
}

void DualCalibration::Normalized(Matrix3& M) {
    Matrix3 U, V;
    Vector3 S;
    svd3_3(M, U, V, S);
    M = U * V.transpose();
}

}  // namespace rtl
}  // namespace v
