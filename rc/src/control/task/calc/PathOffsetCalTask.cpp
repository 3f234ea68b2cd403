#include "control/task/calc/PathOffsetCalTask.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/CartesianAxes.h"
#include "control/task/DescribeText.h"
#include "control/task/NameField.h"
#include "control/task/calc/PathCalcError.h"
#include "control/task/calc/PathCalcGeometry.h"
#include "tpl/path/ArcNew.h"
#include "tpl/path/LineNew.h"
#include "tpl/path/PathInputParams.h"

namespace rc::control {

namespace {

using v::mbl::m2mm;
using pathcalc::Pose;
using pathcalc::Rigid;
using v::mbl::Matrix3;
using v::mbl::Vector3;
using Status = PathOffsetCalTask::Status;

// The points each fixed shape reads, by path type 0 to 5.
constexpr std::size_t kShapePoints[] = {2, 3, 3, 4, 5, 6};
constexpr std::size_t kMostFixedPoints = 6;
// Below this length of n x d the reference vector runs along the line.
constexpr double kParallelLimit = 0.001;
// A discriminant this close below 0 is a line touching the circle.
constexpr double kTouchLimit = 0.0001;
// Two chain lines whose crossing determinant is this small are parallel.
constexpr double kChainParallelLimit = 0.001;
// Circles closer than this in centre distance or radii count as equal.
constexpr double kCircleLimit = 0.0001;
// Within this of +-90 degrees the end orientation's pitch is +-90 exactly.
constexpr double kGimbalMargin = 1e-9;
constexpr double kRightAngleDeg = 90.0;
// The height averaging takes the first pose's y-axis as its reference when
// the plane normal lies within 5 degrees of its x-axis.
constexpr double kReferenceAngle = 0.08726646259971647;

Status done() { return Status{}; }
Status because(const char* text) { return Status{false, text, 0}; }
Status codeOf(int code) { return Status{false, nullptr, static_cast<std::int32_t>(code)}; }
// Offset segments that do not meet.
Status missed() { return Status{false, nullptr, 0}; }

Vector3 positionOf(const Pose& p) { return Vector3{p[0], p[1], p[2]}; }

// The position with the orientation of `q`.
Pose poseWith(const Vector3& p, const Pose& q) { return Pose{p[0], p[1], p[2], q[3], q[4], q[5]}; }

Rigid rigid(const Matrix3& r, const Vector3& p) {
    Rigid t;
    t.r = r;
    t.p = p;
    return t;
}

Rigid shift(const Vector3& p) { return rigid(Matrix3::Identity(), p); }

Matrix3 columns(const Vector3& x, const Vector3& y, const Vector3& z) {
    Matrix3 m;
    m.setCol(0, x);
    m.setCol(1, y);
    m.setCol(2, z);
    return m;
}

// The line path frame's rotation [d, y, z]: y = n x d, z = d x y, unit.
Matrix3 lineFrame(const Vector3& d, const Vector3& n) {
    const Vector3 y = n.cross(d).normalized();
    return columns(d, y, d.cross(y).normalized());
}

// A taught line's reference: n, or the first pose's tool x-axis when n runs
// along the line.
Vector3 referenceOr(const Vector3& n, const Vector3& d, const Pose& first) {
    return n.cross(d).norm() <= kParallelLimit ? pathcalc::rigidOf(first).r.col(0) : n;
}

struct LineGeom {
    Vector3 d;
    double lengthMm = 0.0;
    Vector3 startMm;
};

// An arc: its frame (x towards the start, z the normal, origin the centre,
// metres), radius (m) and angle from start to end (rad).
struct ArcGeom {
    Rigid frame;
    double radius = 0.0;
    double angle = 0.0;
    Vector3 normal() const { return frame.r.col(2); }
    Vector3 centre() const { return frame.p; }
};

// The frame at angle theta: origin on the circle, x the tangent in the
// direction of travel, y towards the centre, z the normal.
Rigid arcFrameAt(const ArcGeom& a, double theta) {
    return a.frame * rigid(pathcalc::rotZ(theta), Vector3()) * shift(Vector3{a.radius, 0, 0}) *
           rigid(pathcalc::rotZ(M_PI / 2), Vector3());
}

// Through a pose and back, as the frames are handed on.
Rigid throughPose(const Rigid& t) { return pathcalc::rigidOf(pathcalc::poseOf(t)); }

// Roll, pitch, yaw of m = Rz(yaw) Ry(pitch) Rx(roll); near a pitch of +-90
// degrees the pitch is taken exactly and the yaw as 0.
Vector3 anglesOf(const Matrix3& m) {
    double pitch = std::atan2(-m(2, 0), std::sqrt(m(0, 0) * m(0, 0) + m(1, 0) * m(1, 0)));
    if (std::fabs(pitch - M_PI / 2) < kGimbalMargin || std::fabs(pitch + M_PI / 2) < kGimbalMargin) {
        pitch = pitch > 0 ? M_PI / 2 : -M_PI / 2;
        return Vector3{std::atan2(-m(1, 2), m(1, 1)), pitch, 0.0};
    }
    const double c = std::cos(pitch);
    return Vector3{std::atan2(m(2, 1) / c, m(2, 2) / c), pitch, std::atan2(m(1, 0) / c, m(0, 0) / c)};
}

Vector3 localPoint(const Rigid& inverseFrame, const Vector3& p) { return inverseFrame.r * p + inverseFrame.p; }

// The crossing of the offset lines (qa, qb) and (qc, qd) in the plane of the
// first line's frame w at qb; false when they are parallel there.
bool corner(const Pose& qa, const Pose& qb, const Matrix3& w, const Pose& qc, const Pose& qd, double parallel,
            Vector3& k) {
    const Rigid local = rigid(w, positionOf(qb));
    const Rigid inv = pathcalc::inverse(local);
    const Vector3 a = localPoint(inv, positionOf(qa));
    const Vector3 b = localPoint(inv, positionOf(qb));
    const Vector3 c = localPoint(inv, positionOf(qc));
    const Vector3 e = localPoint(inv, positionOf(qd));
    const double den = (b[0] - a[0]) * (e[1] - c[1]) - (b[1] - a[1]) * (e[0] - c[0]);
    if (!(std::fabs(den) > parallel)) return false;
    const double t = ((c[0] - a[0]) * (b[1] - a[1]) - (c[1] - a[1]) * (b[0] - a[0])) / den;
    k = (local * shift(Vector3{c[0] + t * (e[0] - c[0]), c[1] + t * (e[1] - c[1]), 0.0})).p;
    return true;
}

// Where the offset line (qa, qb) with frame w meets the circle of centre c
// and radius r, in the line's plane at its end `touching`: the crossing
// nearer that end; false when they do not meet.
bool lineMeetsCircle(const Pose& qa, const Pose& qb, const Matrix3& w, const Pose& touching, const Vector3& centre,
                     double r, Vector3& k) {
    const Rigid local = rigid(w, positionOf(touching));
    const Rigid inv = pathcalc::inverse(local);
    const Vector3 a = localPoint(inv, positionOf(qa));
    const Vector3 b = localPoint(inv, positionOf(qb));
    const Vector3 c = localPoint(inv, centre);
    if (b[0] == a[0]) return false;
    const double slope = (b[1] - a[1]) / (b[0] - a[0]);
    const double m = a[1] - a[0] * slope;
    const double qa2 = 1 + slope * slope;
    const double qb1 = -2 * c[0] + 2 * slope * m - 2 * slope * c[1];
    const double qc0 = c[0] * c[0] + c[1] * c[1] + m * m - 2 * m * c[1] - r * r;
    double disc = qb1 * qb1 - 4 * qa2 * qc0;
    if (disc < 0) {
        if (std::fabs(disc) >= kTouchLimit) return false;
        disc = 0;
    }
    const double x1 = (-qb1 + std::sqrt(disc)) / (2 * qa2);
    const double x2 = (-qb1 - std::sqrt(disc)) / (2 * qa2);
    const double y1 = slope * x1 + m;
    const double y2 = slope * x2 + m;
    const bool first = x1 * x1 + y1 * y1 < x2 * x2 + y2 * y2;
    k = (local * shift(first ? Vector3{x1, y1, 0} : Vector3{x2, y2, 0})).p;
    return std::isfinite(k[0]) && std::isfinite(k[1]) && std::isfinite(k[2]);
}

// Where the current offset circle (frame `current`, through qs) meets the
// previous one (centre prevCentre, through prevStart): the crossing nearer
// qs; false when they do not meet.
bool circlesMeet(const ArcGeom& current, const Pose& qs, const Vector3& prevCentre, const Vector3& prevStart,
                 Vector3& k) {
    const Rigid inv = pathcalc::inverse(current.frame);
    const Vector3 o = localPoint(inv, current.centre());
    const Vector3 g = localPoint(inv, prevCentre);
    const double r1 = (current.centre() - positionOf(qs)).norm();
    const double r2 = (prevCentre - prevStart).norm();
    const double d = std::hypot(g[0] - o[0], g[1] - o[1]);
    if (d < kCircleLimit && std::fabs(r1 - r2) < kCircleLimit) return false;
    if (std::fabs(d - r1 - r2) < kCircleLimit) return false;
    if (d > r1 + r2) return false;
    if (std::fabs(r1 - r2) >= d) return false;
    const double a = (r1 * r1 - r2 * r2 + d * d) / (2 * d);
    const double h = std::sqrt(std::max(0.0, r1 * r1 - a * a));
    const double px = o[0] + a * (g[0] - o[0]) / d;
    const double py = o[1] + a * (g[1] - o[1]) / d;
    const Vector3 k1 = (current.frame * shift(Vector3{px + h * (g[1] - o[1]) / d, py - h * (g[0] - o[0]) / d, 0})).p;
    const Vector3 k2 = (current.frame * shift(Vector3{px - h * (g[1] - o[1]) / d, py + h * (g[0] - o[0]) / d, 0})).p;
    k = (k1 - positionOf(qs)).norm() < (k2 - positionOf(qs)).norm() ? k1 : k2;
    return true;
}

}  // namespace

// The offsets of one pass and the planning of its lines and arcs; the
// shapes are built from these.
class PathOffsetCalTask::Geometry {
public:
    explicit Geometry(PathOffsetCalTask& task)
        : t_(task),
          pathOffset_(pathOffset(1.0)),
          toolOffset_(pathcalc::rigidOf(
              Pose{0, 0, task.tool_z_offset, 0, task.tool_rotation[0], task.tool_rotation[1]})) {}

    // S with the cross offsets and the weld rotations taken on `side`.
    Rigid pathOffset(double side) const {
        return pathcalc::rigidOf(Pose{0, side * t_.path_offset[0], side * t_.path_offset[1], t_.path_rotation,
                                      side * t_.weld_rotation[0], side * t_.weld_rotation[1]});
    }

    Status planLine(const Pose& a, const Pose& b, LineGeom& out) {
        points_[0] = a, points_[1] = b;
        pathcalc::fillPathInput(*t_.input_, points_.data(), 2, v::tpl::PATH_LINE);
        t_.line_->reset();
        t_.line_->setPathInputParams(*t_.input_);
        const int code = t_.line_->calParams();
        if (code != 0) return codeOf(code);
        const v::tpl::LineOutputParams& r = *t_.line_->m_result;
        out.d = r.direction;
        out.lengthMm = r.length;
        out.startMm = r.startPoint;
        return done();
    }

    Status planArc(const Pose& a, const Pose& b, const Pose& c, ArcGeom& out) {
        points_[0] = a, points_[1] = b, points_[2] = c;
        pathcalc::fillPathInput(*t_.input_, points_.data(), 3, v::tpl::PATH_ARC);
        t_.arc_->reset();
        t_.arc_->setPathInputParams(*t_.input_);
        const int code = t_.arc_->calParams();
        if (code != 0) return codeOf(code);
        const v::tpl::ArcOutputParams& r = *t_.arc_->m_result;
        out.frame = rigid(r.frame.block<3, 3>(0, 0), r.frame.block<3, 1>(0, 3) / v::mbl::m2mm);
        out.radius = r.radius / v::mbl::m2mm;
        out.angle = r.angle;
        return done();
    }

    // The line through qa and qb shortened by rs at its start and re at its
    // end (a negative length lengthens it).
    Status shortened(const Pose& qa, const Pose& qb, double rs, double re, Vector3& start, Vector3& end) {
        LineGeom l;
        const Status s = planLine(qa, qb, l);
        if (!s.ok) return s;
        start = (l.startMm + (v::mbl::m2mm * rs) * l.d) / v::mbl::m2mm;
        end = (l.startMm + (l.lengthMm - v::mbl::m2mm * re) * l.d) / v::mbl::m2mm;
        return done();
    }

    // A taught pose offset on a line whose path frame has rotation w.
    Pose onLine(const Matrix3& w, const Pose& p, const Rigid& s) const {
        const Rigid frame = rigid(w, positionOf(p));
        return pathcalc::poseOf(frame * s * (pathcalc::inverse(frame) * pathcalc::rigidOf(p)) * toolOffset_);
    }
    Pose onLine(const Matrix3& w, const Pose& p) const { return onLine(w, p, pathOffset_); }

    // The offset start of an arc taught from p0, at angle theta.
    Pose arcStart(const ArcGeom& a, const Pose& p0, double theta, const Rigid& s) const {
        const Matrix3 carried = a.frame.r * pathcalc::rotZ(theta) * a.frame.r.transpose() * pathcalc::rigidOf(p0).r;
        const Rigid frame = throughPose(arcFrameAt(a, theta));
        const Rigid at = throughPose(rigid(carried, arcFrameAt(a, theta).p));
        return pathcalc::poseOf(frame * s * (pathcalc::inverse(frame) * at) * toolOffset_);
    }
    Pose arcStart(const ArcGeom& a, const Pose& p0, double theta) const { return arcStart(a, p0, theta, pathOffset_); }

    // The seam point at theta moved towards the centre and along the normal.
    Vector3 arcPosition(const ArcGeom& a, double theta, double side = 1.0) const {
        return (arcFrameAt(a, theta) * shift(Vector3{0, side * t_.path_offset[0], side * t_.path_offset[1]})).p;
    }

    // The orientation at an arc's taught end p2: the correction the offset
    // start qs made to the taught start p0, carried to p2.
    static Pose withEndOrientation(const Vector3& position, const Pose& p0, const Pose& p2, const Pose& qs) {
        const Matrix3 e = pathcalc::rigidOf(p2).r * pathcalc::rigidOf(p0).r.transpose() * pathcalc::rigidOf(qs).r;
        const Vector3 a = anglesOf(e);
        return Pose{position[0], position[1], position[2], a[0], a[1], a[2]};
    }

    // A retraction along an arc as the angle it spans.
    static double retractAngle(const ArcGeom& a, double length) { return length / a.radius; }

    Status shape0();
    Status shape1();
    Status shape2();
    Status shape3();
    Status shape4();
    Status shape5();
    Status chain();

private:
    const Pose& point(std::size_t i) const { return t_.path_points[i]; }
    void append(const Pose& p) { t_.path_result.push_back(p); }
    Status averageHeights();

    PathOffsetCalTask& t_;
    const Rigid pathOffset_;
    const Rigid toolOffset_;
    std::array<Pose, 3> points_{};
};

PathOffsetCalTask::PathOffsetCalTask()
    : line_(std::make_shared<v::tpl::LineNew>()),
      arc_(std::make_shared<v::tpl::ArcNew>()),
      input_(std::make_shared<v::tpl::PathInputParams>()) {}

// A copy gets primitives of its own: two tasks never share one.
PathOffsetCalTask::PathOffsetCalTask(const PathOffsetCalTask& other)
    : TaskCopy(other),
      path_type(other.path_type),
      path_points(other.path_points),
      path_type_list(other.path_type_list),
      use_tcp(other.use_tcp),
      use_wobj(other.use_wobj),
      wobj_name(other.wobj_name),
      wobj_bias(other.wobj_bias),
      tcp_name(other.tcp_name),
      tcp_bias(other.tcp_bias),
      tcp_load(other.tcp_load),
      path_offset(other.path_offset),
      path_retract(other.path_retract),
      tool_rotation(other.tool_rotation),
      path_rotation(other.path_rotation),
      weld_rotation(other.weld_rotation),
      tool_z_offset(other.tool_z_offset),
      plane_normals(other.plane_normals),
      average_height(other.average_height),
      path_result(other.path_result),
      line_(std::make_shared<v::tpl::LineNew>()),
      arc_(std::make_shared<v::tpl::ArcNew>()),
      input_(std::make_shared<v::tpl::PathInputParams>()) {}

PathOffsetCalTask::~PathOffsetCalTask() = default;

bool PathOffsetCalTask::setTcpName(const std::string& name) { return fitName(tcp_name, name); }
bool PathOffsetCalTask::setWobjName(const std::string& name) { return fitName(wobj_name, name); }

std::string PathOffsetCalTask::getDescribe() {
    std::string out = "PathOffsetCalTask:";
    char number[64];
    std::snprintf(number, sizeof number, "path_type:%u ", static_cast<unsigned>(path_type));
    out += number;
    describetext::appendPoses(out, "path_points:", path_points);
    std::snprintf(number, sizeof number, "use_tcp:%d ", use_tcp ? 1 : 0);
    out += number;
    if (use_tcp) {
        out += "tcp_name:" + std::string(tcp_name.data());
        describetext::appendNumbers(out, " tcp_bias:", tcp_bias.data(), tcp_bias.size());
    }
    std::snprintf(number, sizeof number, "use_wobj:%d ", use_wobj ? 1 : 0);
    out += number;
    if (use_wobj) {
        out += "wobj_name:" + std::string(wobj_name.data());
        describetext::appendNumbers(out, " wobj_bias:", wobj_bias.data(), wobj_bias.size());
    }
    describetext::appendNumbers(out, "path_offset:", path_offset.data(), 2);
    describetext::appendNumbers(out, "path_retract:", path_retract.data(), 2);
    describetext::appendNumbers(out, "tool_rotation:", tool_rotation.data(), 2);
    std::snprintf(number, sizeof number, "path_rotation:%f ", path_rotation);
    out += number;
    describetext::appendNumbers(out, "weld_rotation:", weld_rotation.data(), 2);
    std::snprintf(number, sizeof number, "tool_z_offset:%f", tool_z_offset);
    out += number;
    return out;
}

bool PathOffsetCalTask::checkValid() {
    path_result.reserve(std::max(kMostFixedPoints, path_points.size()));
    return true;
}

void PathOffsetCalTask::fail(const Status& status) {
    path_result = path_points;
    if (status.text != nullptr)
        setErrorCode(PathCalcError::raise(kTitle, status.text));
    else
        setErrorCode(PathCalcError::raise(kTitle, status.code));
    setToEnd(Error);
}

// ---- shapes ---------------------------------------------------------------

Status PathOffsetCalTask::Geometry::shape0() {
    LineGeom l;
    Status s = planLine(point(0), point(1), l);
    if (!s.ok) return s;
    const Matrix3 w = lineFrame(l.d, referenceOr(pathcalc::rigidOf(point(0)).r.col(2), l.d, point(0)));
    const Pose q0 = onLine(w, point(0));
    const Pose q1 = onLine(w, point(1));
    Vector3 start, end;
    s = shortened(q0, q1, t_.path_retract[0], t_.path_retract[1], start, end);
    if (!s.ok) return s;
    append(poseWith(start, q0));
    append(poseWith(end, q1));
    return done();
}

Status PathOffsetCalTask::Geometry::shape1() {
    ArcGeom a;
    const Status s = planArc(point(0), point(1), point(2), a);
    if (!s.ok) return s;
    const double theta0 = retractAngle(a, t_.path_retract[0]);
    const double thetaE = a.angle - retractAngle(a, t_.path_retract[1]);
    const Pose qs = arcStart(a, point(0), theta0);
    append(qs);
    append(poseWith(arcPosition(a, (theta0 + thetaE) / 2), qs));
    append(withEndOrientation(arcPosition(a, thetaE), point(0), point(2), qs));
    return done();
}

Status PathOffsetCalTask::Geometry::shape2() {
    LineGeom l1, l2;
    Status s = planLine(point(0), point(1), l1);
    if (!s.ok) return s;
    s = planLine(point(1), point(2), l2);
    if (!s.ok) return s;
    // Two lines along one direction span no corner plane.
    const Vector3 normal = l1.d.cross(l2.d);
    if (!(normal.norm() > 0.0)) return missed();
    const Vector3 n = normal.normalized();
    const Matrix3 w1 = columns(l1.d, n.cross(l1.d).normalized(), n);
    const Matrix3 w2 = columns(l2.d, n.cross(l2.d).normalized(), n);
    const Pose q0 = onLine(w1, point(0)), q1 = onLine(w1, point(1));
    const Pose q2 = onLine(w2, point(1)), q3 = onLine(w2, point(2));
    Vector3 k;
    if (!corner(q0, q1, w1, q2, q3, 0.0, k)) return missed();
    Vector3 start, end, unused;
    s = shortened(q0, poseWith(k, q1), t_.path_retract[0], 0.0, start, unused);
    if (!s.ok) return s;
    s = shortened(poseWith(k, q2), q3, 0.0, t_.path_retract[1], unused, end);
    if (!s.ok) return s;
    append(poseWith(start, q0));
    append(poseWith(k, q1));
    append(poseWith(end, q3));
    return done();
}

Status PathOffsetCalTask::Geometry::shape3() {
    LineGeom l;
    ArcGeom a;
    Status s = planLine(point(0), point(1), l);
    if (!s.ok) return s;
    s = planArc(point(1), point(2), point(3), a);
    if (!s.ok) return s;
    const Matrix3 w = lineFrame(l.d, a.normal());
    const Pose q0 = onLine(w, point(0)), q1 = onLine(w, point(1));
    const Pose qs = arcStart(a, point(1), 0.0);
    const double thetaE = a.angle - retractAngle(a, t_.path_retract[1]);
    Vector3 k;
    if (!lineMeetsCircle(q0, q1, w, q1, a.centre(), (a.centre() - positionOf(qs)).norm(), k)) return missed();
    Vector3 start, unused;
    s = shortened(q0, poseWith(k, q1), t_.path_retract[0], 0.0, start, unused);
    if (!s.ok) return s;
    append(poseWith(start, q0));
    append(poseWith(k, q1));
    append(poseWith(arcPosition(a, thetaE / 2), qs));
    append(withEndOrientation(arcPosition(a, thetaE), point(1), point(3), qs));
    return done();
}

Status PathOffsetCalTask::Geometry::shape4() {
    LineGeom l1, l2;
    ArcGeom a;
    Status s = planLine(point(0), point(1), l1);
    if (!s.ok) return s;
    s = planArc(point(1), point(2), point(3), a);
    if (!s.ok) return s;
    s = planLine(point(3), point(4), l2);
    if (!s.ok) return s;
    const Matrix3 w1 = lineFrame(l1.d, a.normal());
    const Matrix3 w2 = lineFrame(l2.d, a.normal());
    const Pose q0 = onLine(w1, point(0)), q1 = onLine(w1, point(1));
    const Pose q2 = onLine(w2, point(3)), q3 = onLine(w2, point(4));
    const Pose qs = arcStart(a, point(1), 0.0);
    const double r = (a.centre() - positionOf(qs)).norm();
    Vector3 k1, k2;
    if (!lineMeetsCircle(q0, q1, w1, q1, a.centre(), r, k1)) return missed();
    if (!lineMeetsCircle(q2, q3, w2, q2, a.centre(), r, k2)) return missed();
    Vector3 start, end, unused;
    s = shortened(q0, poseWith(k1, q1), t_.path_retract[0], 0.0, start, unused);
    if (!s.ok) return s;
    s = shortened(poseWith(k2, q2), q3, 0.0, t_.path_retract[1], unused, end);
    if (!s.ok) return s;
    append(poseWith(start, q0));
    append(poseWith(k1, q1));
    append(poseWith(arcPosition(a, a.angle / 2), qs));
    append(poseWith(k2, q2));
    append(poseWith(end, q3));
    return done();
}

Status PathOffsetCalTask::Geometry::shape5() {
    ArcGeom a1, a2;
    LineGeom l;
    Status s = planArc(point(0), point(1), point(2), a1);
    if (!s.ok) return s;
    s = planLine(point(2), point(3), l);
    if (!s.ok) return s;
    s = planArc(point(3), point(4), point(5), a2);
    if (!s.ok) return s;
    const double theta0 = retractAngle(a1, t_.path_retract[0]);
    const Pose qs1 = arcStart(a1, point(0), theta0);
    const Pose qs2 = arcStart(a2, point(3), 0.0);
    const double thetaE2 = a2.angle - retractAngle(a2, t_.path_retract[1]);
    const Matrix3 w = lineFrame(l.d, a1.normal());
    const Pose q0 = onLine(w, point(2)), q1 = onLine(w, point(3));
    Vector3 k1, k2;
    if (!lineMeetsCircle(q0, q1, w, q0, a1.centre(), (a1.centre() - positionOf(qs1)).norm(), k1)) return missed();
    if (!lineMeetsCircle(q0, q1, w, q1, a2.centre(), (a2.centre() - positionOf(qs2)).norm(), k2)) return missed();
    append(qs1);
    append(poseWith(arcPosition(a1, (theta0 + a1.angle) / 2), qs1));
    append(poseWith(k1, q0));
    append(poseWith(k2, q1));
    append(poseWith(arcPosition(a2, thetaE2 / 2), qs2));
    append(withEndOrientation(arcPosition(a2, thetaE2), point(3), point(5), qs2));
    return done();
}

// ---- the segment chain ---------------------------------------------------

// Every point moved along the plane normal (in the work object) onto the
// plane through the points' mean height.
Status PathOffsetCalTask::Geometry::averageHeights() {
    const Vector3 normal{t_.plane_normals[0], t_.plane_normals[1], t_.plane_normals[2]};
    const Vector3 n = (pathcalc::rigidOf(t_.wobj_bias).r.transpose() * normal).normalized();
    const Matrix3 first = pathcalc::rigidOf(point(0)).r;
    const Vector3 x0 = first.col(0);
    const Vector3 reference = std::fabs(n.dot(x0)) / x0.norm() > std::cos(kReferenceAngle) ? first.col(1) : x0;
    const Vector3 b = n.cross(reference).normalized();
    const Rigid plane = rigid(columns(b.cross(n).normalized(), b, n), positionOf(point(0)));
    const Rigid inv = pathcalc::inverse(plane);
    double sum = 0.0;
    for (const Pose& p : t_.path_points) sum += localPoint(inv, positionOf(p))[2];
    const double height = sum / static_cast<double>(t_.path_points.size());
    for (Pose& p : t_.path_points) {
        const Vector3 local = localPoint(inv, positionOf(p));
        const Vector3 moved = (plane * shift(Vector3{local[0], local[1], height})).p;
        for (std::size_t i = 0; i < v::common::kTranslationAxes; ++i) p[i] = moved[static_cast<int>(i)];
    }
    return done();
}

Status PathOffsetCalTask::Geometry::chain() {
    const std::vector<std::int32_t>& kinds = t_.path_type_list;
    std::size_t needed = 1;
    for (std::int32_t kind : kinds) {
        if (kind != kChainLine && kind != kChainArc) return because(PathCalcError::kInvalidPathType);
        needed += kind == kChainLine ? 1 : 2;
    }
    if (t_.path_points.empty() || t_.path_points.size() != needed) return because(PathCalcError::kIncorrectPointNumber);
    if (t_.average_height) averageHeights();
    t_.path_result.clear();

    const Vector3 normal{t_.plane_normals[0], t_.plane_normals[1], t_.plane_normals[2]};
    // The previous segment as the next one needs it.
    struct Previous {
        std::int32_t kind = kChainLine;
        Pose start{};  // its start as kept (a junction may have replaced the position)
        Pose end{};    // a line's offset end
        Matrix3 w;     // a line's path frame
        ArcGeom arc;   // an arc's offset arc
    } prev;
    std::size_t k = 0;
    const std::size_t n = kinds.size();
    for (std::size_t j = 0; j < n; ++j) {
        const double rs = j == 0 ? t_.path_retract[0] : 0.0;
        const double re = j + 1 == n ? t_.path_retract[1] : 0.0;
        if (kinds[j] == kChainLine) {
            const Pose& pa = point(k);
            const Pose& pb = point(k + 1);
            LineGeom l;
            Status s = planLine(pa, pb, l);
            if (!s.ok) return s;
            const Matrix3 w = lineFrame(l.d, referenceOr(normal, l.d, pa));
            const Pose qa = onLine(w, pa);
            const Pose qb = onLine(w, pb);
            Vector3 start, end;
            s = shortened(qa, qb, rs, re, start, end);
            if (!s.ok) return s;
            Pose kept = qa;
            if (j == 0) {
                append(poseWith(start, qa));
            } else if (prev.kind == kChainLine) {
                Vector3 corner_;
                if (corner(prev.start, prev.end, prev.w, qa, qb, kChainParallelLimit, corner_)) {
                    append(poseWith(corner_, prev.end));
                    kept = poseWith(corner_, qa);
                } else {
                    append(qa);
                }
            } else {
                Vector3 meet;
                const double r = (prev.arc.centre() - positionOf(prev.start)).norm();
                if (!lineMeetsCircle(qa, qb, w, qa, prev.arc.centre(), r, meet)) return missed();
                append(poseWith(meet, qa));
                kept = poseWith(meet, qa);
            }
            if (j > 0) {
                s = shortened(kept, qb, 0.0, re, start, end);
                if (!s.ok) return s;
            }
            if (j + 1 == n) append(poseWith(end, qb));
            prev.kind = kChainLine;
            prev.start = kept;
            prev.end = qb;
            prev.w = w;
            k += 1;
            continue;
        }

        const Pose& pa = point(k);
        const Pose& pe = point(k + 2);
        ArcGeom a;
        Status s = planArc(pa, point(k + 1), pe, a);
        if (!s.ok) return s;
        const double side =
            std::acos(std::max(-1.0, std::min(1.0, normal.dot(a.normal())))) * v::mbl::rad2deg <= kRightAngleDeg
                ? 1.0
                : -1.0;
        const double theta0 = retractAngle(a, rs);
        const double thetaE = a.angle - retractAngle(a, re);
        const Pose qs = arcStart(a, pa, theta0, pathOffset(side));
        const Pose qm = poseWith(arcPosition(a, (theta0 + thetaE) / 2, side), qs);
        const Pose qe = withEndOrientation(arcPosition(a, thetaE, side), pa, pe, qs);
        ArcGeom offset;
        s = planArc(qs, qm, qe, offset);
        if (!s.ok) return s;
        Pose kept = qs;
        Vector3 meet;
        if (j > 0 && prev.kind == kChainLine) {
            const double r = (offset.centre() - positionOf(qs)).norm();
            if (!lineMeetsCircle(prev.start, prev.end, prev.w, prev.end, offset.centre(), r, meet)) return missed();
            append(poseWith(meet, prev.end));
            kept = poseWith(meet, qs);
        } else if (j > 0 && circlesMeet(offset, qs, prev.arc.centre(), positionOf(prev.start), meet)) {
            append(poseWith(meet, qs));
            kept = poseWith(meet, qs);
        } else {
            append(qs);
        }
        append(qm);
        if (j + 1 == n) append(qe);
        prev.kind = kChainArc;
        prev.start = kept;
        prev.arc = offset;
        k += 2;
    }
    return done();
}

PathOffsetCalTask::Status PathOffsetCalTask::compute() {
    path_result.clear();
    if (path_type < kLine || path_type > kChain) return because(PathCalcError::kInvalidPathType);
    Geometry g(*this);
    if (path_type == kChain) return g.chain();
    if (path_points.size() < kShapePoints[path_type]) return because(PathCalcError::kIncorrectPointNumber);
    switch (path_type) {
        case kLine: return g.shape0();
        case kArc: return g.shape1();
        case kCorner: return g.shape2();
        case kLineArc: return g.shape3();
        case kLineArcLine: return g.shape4();
        default: return g.shape5();
    }
}

void PathOffsetCalTask::run(void*) {
    const Status status = compute();
    if (!status.ok) return fail(status);
    setToEnd(Finished);
}

}  // namespace rc::control
