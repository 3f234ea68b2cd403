#include "rtl/calibration/EAxisCalibrate.h"

#include <cmath>
#include <limits>

#include "mbl/Constants.h"

namespace v {
namespace rtl {

using v::mbl::Frame;
using v::mbl::Matrix3;
using v::mbl::Rotation;
using v::mbl::Vector3;

namespace {

// A rotated axis that misses its target by more than this in any component
// was turned the wrong way.
constexpr double kSignTolerance = 0.01;
// Sine of the angle at the first point below which three points count as
// collinear.
constexpr double kCollinearSine = 1e-12;

bool anyComponentApart(const Vector3& a, const Vector3& b) {
    for (int k = 0; k < 3; ++k)
        if (std::fabs(a[k] - b[k]) > kSignTolerance) return true;
    return false;
}

double determinant(const Vector3& r0, const Vector3& r1, const Vector3& r2) {
    return r0.dot(r1.cross(r2));
}

}  // namespace

EAxisCalibrate::EAxisCalibrate() { init(); }

void EAxisCalibrate::init() {
    axisVectors.fill(AxisVectors());
    pointTable.setZero();
    installKind = v::tpl::EAXIS_INSTALL_INDEPENDENT;
    schemeKind = v::tpl::EAXIS_SCHEME_POSITIONER;
    baseFrame = Frame();
    firstAxisFrame = Frame();
    dhRows.fill(DhRow());
    referencePose.setZero();
    dof = 0;
    errorCode = EAXIS_CALIB_OK;
    axisPositions.setZero();
}

int EAxisCalibrate::execute(int dofIn, v::tpl::EAxisSchemeInstall install,
                            v::tpl::EAxisSchemeType type, v::mbl::Vector6 reference,
                            AxisPositionTable positions, PointTable points) {
    installKind = install;
    schemeKind = type;
    referencePose = reference;
    dof = dofIn;
    axisPositions = positions;

    if (dof < 1 || dof > kMaxAxes) return fail(EAXIS_CALIB_DOF);

    // A positioner's rows come base-most axis last; the methods want axis 0
    // to be the scheme base.
    if (schemeKind == v::tpl::EAXIS_SCHEME_POSITIONER && dof >= 2) {
        for (int k = 0; k < dof; ++k) pointTable.setRow(k, points.row(dof - 1 - k));
    } else {
        pointTable = points;
    }

    int status = EAXIS_CALIB_OK;
    const bool serial = installKind != v::tpl::EAXIS_INSTALL_INDEPENDENT;
    if (schemeKind == v::tpl::EAXIS_SCHEME_LINEAR) {
        status = serial ? LinearSerial() : LinearIndependent();
    } else if (schemeKind == v::tpl::EAXIS_SCHEME_POSITIONER) {
        status = serial ? PositionerSerial() : PositionerIndependent();
    } else {
        // Nothing would be computed, and the caller would store an identity
        // base and zero DH rows as the scheme's geometry.
        return fail(EAXIS_CALIB_FAILED);
    }
    if (status != EAXIS_CALIB_OK) return errorCode;

    if (!resultsFinite()) return fail(EAXIS_CALIB_FAILED);
    return EAXIS_CALIB_OK;
}

void EAxisCalibrate::getDHResult(Frame& base, DhRows& rows) const {
    base = baseFrame;
    rows = dhRows;
}

int EAxisCalibrate::getError() const { return errorCode; }

Vector3 EAxisCalibrate::getCenter(const Vector3& p1, const Vector3& p2, const Vector3& p3) {
    // Rows: the plane of the points and the bisector planes of p1-p2 and
    // p1-p3; solved by Cramer's rule.
    const Vector3 n = (p2 - p1).cross(p3 - p1);
    // Points on one line up to rounding leave a determinant of rounding
    // noise and a finite centre far away; they have no circle.
    if (!(n.norm() > kCollinearSine * (p2 - p1).norm() * (p3 - p1).norm())) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return Vector3{nan, nan, nan};
    }
    const Vector3 r1 = 2.0 * (p2 - p1);
    const Vector3 r2 = 2.0 * (p3 - p1);
    const Vector3 rhs{n.dot(p1), p2.squaredNorm() - p1.squaredNorm(),
                      p3.squaredNorm() - p1.squaredNorm()};
    const double det = determinant(n, r1, r2);
    Vector3 centre;
    for (int j = 0; j < 3; ++j) {
        Vector3 a0 = n, a1 = r1, a2 = r2;
        a0[j] = rhs[0];
        a1[j] = rhs[1];
        a2[j] = rhs[2];
        centre[j] = determinant(a0, a1, a2) / det;
    }
    return centre;
}

Matrix3 EAxisCalibrate::getRotation(const Vector3& k, double angle) {
    const double t = angle * v::mbl::deg2rad;
    const double c = std::cos(t), s = std::sin(t);
    Matrix3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r(i, j) = (i == j ? c : 0.0) + (1.0 - c) * k[i] * k[j];
    r(0, 1) -= s * k[2];
    r(0, 2) += s * k[1];
    r(1, 0) += s * k[2];
    r(1, 2) -= s * k[0];
    r(2, 0) -= s * k[1];
    r(2, 1) += s * k[0];
    return r;
}

double EAxisCalibrate::getDecAngle(const Vector3& u, const Vector3& v) {
    return std::atan2(u.cross(v).norm(), u.dot(v)) * v::mbl::rad2deg;
}

int EAxisCalibrate::fail(ErrorCode code) {
    errorCode = code;
    return code;
}

int EAxisCalibrate::methodFail(ErrorCode code) {
    errorCode = code;
    return 1;
}

Frame EAxisCalibrate::axisFrame(int i) const {
    const AxisVectors& a = axisVectors[i];
    Matrix3 r;
    r.setCol(0, a.x);
    r.setCol(1, a.y);
    r.setCol(2, a.z);
    return Frame(Rotation(r), a.origin);
}

void EAxisCalibrate::setBaseFrame(const Frame& first) {
    firstAxisFrame = first;
    const Frame reference(Rotation::fromRPY(referencePose[3], referencePose[4], referencePose[5],
                                            v::mbl::XYZ_FIXED),
                          Vector3{referencePose[0], referencePose[1], referencePose[2]});
    baseFrame = Frame(reference.Inverse().homogeneous * firstAxisFrame.homogeneous);
}

void EAxisCalibrate::signedAngles(int i, double& alpha, double& theta) const {
    const AxisVectors& p = axisVectors[i - 1];
    const AxisVectors& a = axisVectors[i];
    alpha = getDecAngle(p.z, a.z);
    theta = getDecAngle(p.x, a.x);
    if (anyComponentApart(getRotation(p.x, alpha) * p.z, a.z)) alpha = -alpha;
    if (anyComponentApart(getRotation(a.z, theta) * p.x, a.x)) theta = -theta;
}

bool EAxisCalibrate::resultsFinite() const {
    for (const AxisVectors& a : axisVectors)
        if (!a.x.allFinite() || !a.y.allFinite() || !a.z.allFinite() || !a.origin.allFinite())
            return false;
    for (const DhRow& row : dhRows)
        if (!row.allFinite()) return false;
    // A serial positioner writes no axis vectors; its centre reaches only
    // the base frame.
    return baseFrame.homogeneous.allFinite();
}

}  // namespace rtl
}  // namespace v
