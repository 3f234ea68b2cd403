/*
 * Fits a circle through three points and evaluates positions, speeds and tangential accelerations
 * along it. calParams turns the stored path input into a centre, radius, angles and a frame whose
 * x axis points at the start and whose z axis is the plane normal. The sampling methods read only
 * that result block, so they need a calParams that returned 0 first. A preset centre goes in
 * between the path input and calParams, because new input drops it.
 */
#include "tpl/path/ArcNew.h"

#include <cmath>

#include "mbl/Constants.h"

namespace v {
namespace tpl {

namespace {

using v::mbl::Matrix4;
using v::mbl::Vector3;

// Below this a direction has no length (mm).
constexpr double kTinyLength = 1e-9;

Vector3 xyz(const PathInputParams& in, int point) {
    return Vector3{in.points[0][point], in.points[1][point], in.points[2][point]};
}

Vector3 column(const Matrix4& m, int j) { return Vector3{m(0, j), m(1, j), m(2, j)}; }

// Frame with axes x, y, z and origin c, and its inverse.
void setFrames(ArcOutputParams& r, const Vector3& x, const Vector3& y, const Vector3& z, const Vector3& c) {
    r.frame = Matrix4::Identity();
    r.invFrame = Matrix4::Identity();
    const Vector3 axes[3] = {x, y, z};
    // The axes must be unit length and perpendicular: only then is the transposed rotation its
    // inverse. The last column of invFrame then maps c to the origin.
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            r.frame(i, j) = axes[j][i];
            r.invFrame(j, i) = axes[j][i];
        }
        r.frame(j, 3) = c[j];
        r.invFrame(j, 3) = -axes[j].dot(c);
    }
}

// Coordinates of p in the arc plane (arc frame x, y).
void inPlane(const ArcOutputParams& r, const Vector3& p, double& x, double& y) {
    x = r.invFrame(0, 0) * p[0] + r.invFrame(0, 1) * p[1] + r.invFrame(0, 2) * p[2] + r.invFrame(0, 3);
    y = r.invFrame(1, 0) * p[0] + r.invFrame(1, 1) * p[1] + r.invFrame(1, 2) * p[2] + r.invFrame(1, 3);
}

// Moves atan2's negative half up by a full turn, so angles count forward from the start point: a
// quarter turn back, -pi/2, becomes 3pi/2.
double angleInTurn(double y, double x) {
    const double a = std::atan2(y, x);
    return a < 0.0 ? a + v::mbl::PIx2 : a;
}

}  // namespace

ArcNew::ArcNew() : m_result(new ArcOutputParams()) {}

ArcNew::~ArcNew() { delete m_result; }

void ArcNew::setPathInputParams(const PathInputParams& in) {
    PathBaseNew::setPathInputParams(in);
    m_circleCenter = Vector3();
    m_hasCircleCenter = false;
}

void ArcNew::setCircleCenter(Vector3 c) {
    m_circleCenter = c;
    m_hasCircleCenter = true;
}

int ArcNew::calParams() {
    ArcOutputParams& r = *m_result;
    r.clear();
    const Vector3 p0 = xyz(m_pathInput, 0);
    const Vector3 p1 = xyz(m_pathInput, 1);
    const Vector3 p2 = xyz(m_pathInput, 2);
    r.startPoint = p0;
    r.viaPoint = p1;
    r.endPoint = p2;

    const Vector3 d1 = p1 - p0;
    const Vector3 d2 = p2 - p0;
    // Has to come before the sine test below, which divides by the lengths of d1 and d2.
    if (d1.norm() < kMinPointDistance || d2.norm() < kMinPointDistance || (p2 - p1).norm() < kMinPointDistance) {
        m_error = arc_error::kPointsTooClose;
        return m_error;
    }
    const Vector3 n = d1.cross(d2);
    // Dividing by both lengths makes the test independent of the arc's size. Chords (10, 0, 0) and
    // (20, 0.2, 0) give 2 / 200 = 0.01, which is refused.
    if (n.norm() / (d1.norm() * d2.norm()) < kMinChordSine) {
        m_error = arc_error::kCollinear;
        return m_error;
    }
    // The centre lies in the plane of the points and as far from P0 as from
    // P1 and P2. Solved relative to P0 (the same system and determinant,
    // without squaring large absolute coordinates), by cofactors.
    const Vector3 a2 = 2.0 * d1;
    const Vector3 a3 = 2.0 * d2;
    const Vector3 c23 = a2.cross(a3);
    // Since c23 is 4n, this equals 4|n|^2 and shrinks with the fourth power of the size.
    // Perpendicular chords of 0.1 mm give 0.0004 and are refused here although their sine is 1.
    const double det = n.dot(c23);
    if (std::fabs(det) <= kMinDeterminant) {
        m_error = arc_error::kNoCenter;
        return m_error;
    }
    // Solves rel.n = 0, rel.a2 = |d1|^2 and rel.a3 = |d2|^2. For d1 = (1, 1, 0) and d2 = (2, 0,
    // 0), det is 16 and the sum (16, 0, 0), so rel = (1, 0, 0) and the radius is 1.
    const Vector3 rel = (d1.squaredNorm() * a3.cross(n) + d2.squaredNorm() * n.cross(a2)) / det;
    const Vector3 c = p0 + rel;
    const double radius = (c - p0).norm();
    if (radius < kMinRadius) {
        m_error = arc_error::kRadiusTooSmall;
        return m_error;
    }
    r.center = c;
    r.radius = radius;

    const Vector3 x = (p0 - c) / radius;
    // Same direction as n, so the turn from start over via to end is counterclockwise about z and
    // the via angle comes before the angle of the third point.
    Vector3 z = d1.cross(p2 - p1);
    if (z.squaredNorm() > 0.0) z = z / z.norm();
    setFrames(r, x, z.cross(x), z, c);

    double px = 0.0, py = 0.0;
    if (m_pathInput.pathType == PATH_FULL_CIRCLE) {
        // The third point still helped to fix the circle, but the travel ends where it began.
        // Measuring the start point's angle would give 0, not a full turn.
        r.endPoint = p0;
        r.angle = v::mbl::PIx2;
    } else if (m_pathInput.arcAngle < kMinGivenAngle) {
        inPlane(r, p2, px, py);
        r.angle = angleInTurn(py, px);
    } else {
        // A given angle replaces the third point as the end, so the end point is computed anew
        // from it.
        r.angle = m_pathInput.arcAngle;
        r.endPoint = c + radius * std::cos(r.angle) * x + radius * std::sin(r.angle) * z.cross(x);
    }
    // Measured on the fitted circle whatever end was chosen, so with a given arcAngle the via
    // point may lie beyond the end.
    inPlane(r, p1, px, py);
    r.viaAngle = angleInTurn(py, px);
    r.angleDeg = r.angle * v::mbl::rad2deg;
    r.length = r.angle * radius;
    r.halfLength = 0.5 * r.length;
    r.viaLength = radius * r.viaAngle;

    if (m_hasCircleCenter && m_circleCenter.norm() > kMinPresetCenterNorm) {
        // A caller that knows the centre (a conveyor's turntable) overrides
        // the fitted one; the angles and lengths stay those of the fit.
        inPlane(r, m_circleCenter, px, py);
        // Leaving out the z part projects the preset onto the arc plane. inPlane must run before
        // the frame is rebuilt, as px and py refer to the fitted centre and axes.
        const Vector3 cp = c + px * x + py * z.cross(x);
        m_circleCenter = cp;
        r.center = cp;
        r.radius = (cp - p0).norm();
        Vector3 xp = p0 - cp;
        if (xp.squaredNorm() > 0.0) xp = xp / xp.norm();
        // The x axis has to point from the new centre to the start again, so that arc length 0
        // still yields the start point.
        setFrames(r, xp, z.cross(xp), z, cp);
    }
    m_error = 0;
    return 0;
}

Vector3 ArcNew::pathPoint(double const& s) {
    // Each sampling call overwrites m_error, so read the code of calParams before sampling.
    m_error = 0;
    const ArcOutputParams& r = *m_result;
    // Arc length over radius is the angle: with radius 100, s = 157.08 is a quarter turn and lands
    // on the frame's y axis.
    const double theta = s / r.radius;
    return r.center + r.radius * std::cos(theta) * column(r.frame, 0) + r.radius * std::sin(theta) * column(r.frame, 1);
}

Vector3 ArcNew::pathVelo(double const& s, double const& ds) {
    m_error = 0;
    if (s < 0.0 || ds < 0.0) {
        m_error = arc_error::kNegativeVelo;
        return Vector3();
    }
    const ArcOutputParams& r = *m_result;
    const double theta = s / r.radius;
    return ds * (-std::sin(theta) * column(r.frame, 0) + std::cos(theta) * column(r.frame, 1));
}

Vector3 ArcNew::pathAcc(double const& s, double const& ds, double const& dds) {
    m_error = 0;
    // ds is checked but does not enter the result; dds may be negative, for braking.
    if (s < 0.0 || ds < 0.0) {
        m_error = arc_error::kNegativeAcc;
        return Vector3();
    }
    const ArcOutputParams& r = *m_result;
    const double theta = s / r.radius;
    return dds * (-std::sin(theta) * column(r.frame, 0) + std::cos(theta) * column(r.frame, 1));
}

double ArcNew::getLength(double const& u0, double const& u1) {
    if (u0 < 0.0 || u0 > 1.0 || u1 < 0.0 || u1 > 1.0) return 0.0;
    // Signed: with length 200, going from 0.25 to 0.75 gives 100 and the reverse gives -100.
    return m_result->length * (u1 - u0);
}

PathOutputParams* ArcNew::getResult() { return m_result; }

Vector3 ArcNew::pathNormal(Vector3 const& p) {
    const Vector3 d = m_result->center - p;
    const double len = d.norm();
    return len >= kTinyLength ? d / len : Vector3();
}

Vector3 ArcNew::pathTangent(Vector3 const& p, short /*unused*/) {
    const Vector3 d = p - m_result->center;
    const double len = d.norm();
    if (len < kTinyLength) return Vector3();
    // Normal cross outward radius points along the travel. A point off the arc plane makes the
    // product shorter than 1, hence the second normalising; on the circle's axis it vanishes and
    // the result is zero.
    const Vector3 t = column(m_result->frame, 2).cross(d / len);
    const double tl = t.norm();
    return tl >= kTinyLength ? t / tl : Vector3();
}

}  // namespace tpl
}  // namespace v
