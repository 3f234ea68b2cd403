/*
 * Turns the tool z-axis of each taught pose of a line or arc onto a torch direction given by two
 * angles. run checks the path type and the number of poses, then hands over to computeLine or
 * computeArc. Both let a path primitive plan the path first and stop at its non-zero code; after
 * that they place a path frame at each pose and leave the rotation to turned. The arc primitive
 * reports millimetres, while the poses stay in metres. A failure goes through one of the two fail
 * overloads, which answer with the taught poses.
 */
#include "control/task/calc/PathPoseCalTask.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "control/task/NameField.h"
#include "control/task/calc/PathCalcError.h"
#include "control/task/DescribeText.h"
#include "control/task/calc/PathCalcGeometry.h"
#include "tpl/path/ArcNew.h"
#include "tpl/path/LineNew.h"
#include "tpl/path/PathInputParams.h"

namespace rc::control {

namespace {

using pathcalc::Pose;
using pathcalc::Rigid;
using v::mbl::Matrix3;
using v::mbl::Vector3;

constexpr std::size_t kLinePoints = 2;
constexpr std::size_t kArcPoints = 3;
// Below this length of n x d the plane normal runs along the line.
constexpr double kParallelLimit = 0.001;
constexpr double kRightAngleDeg = 90.0;

// The torch direction in the path frame: the z-axis of
// Ry(-travel) Rx(work + pi/2).
Vector3 torchDirection(double work, double travel) {
    // With work = pi/2 and travel = 0 this is (0, 0, -1), straight against the path frame's z.
    // With work = 0 it is (0, -1, 0) whatever the travel angle, since the other two terms carry
    // sin(work).
    return Vector3{std::sin(work) * std::sin(travel), -std::cos(work), -std::sin(work) * std::cos(travel)};
}

Matrix3 crossMatrix(const Vector3& k) {
    Matrix3 m;
    m(0, 1) = -k[2], m(0, 2) = k[1];
    m(1, 0) = k[2], m(1, 2) = -k[0];
    m(2, 0) = -k[1], m(2, 1) = k[0];
    return m;
}

// Rounding can push the cosine of two parallel vectors just past 1, where acos would return NaN;
// the clamp turns that into an angle of 0.
double clampedAcos(double c) { return std::acos(std::max(-1.0, std::min(1.0, c))); }

// Some unit vector at right angles to z (z not zero).
Vector3 perpendicularTo(const Vector3& z) {
    // Crossing with the axis along which z has its smallest component keeps the product well away
    // from zero length, so it can be normalised. For z = (0, 0, 1) the choice is (1, 0, 0) and the
    // result (0, 1, 0).
    const Vector3 e = std::fabs(z[0]) <= std::fabs(z[1]) && std::fabs(z[0]) <= std::fabs(z[2]) ? Vector3{1, 0, 0}
                      : std::fabs(z[1]) <= std::fabs(z[2])                                     ? Vector3{0, 1, 0}
                                                                                               : Vector3{0, 0, 1};
    return z.cross(e).normalized();
}

// The smallest rotation carrying z onto a (Rodrigues). Opposite vectors
// turn by pi about an axis at right angles to z.
Matrix3 rotationOnto(const Vector3& z, const Vector3& a) {
    Vector3 k = z.cross(a);
    const double theta = clampedAcos(a.dot(z) / (z.norm() * a.norm()));
    // Vectors in the same direction leave k at zero and theta at 0, so the sum below reduces to
    // the identity. Opposite vectors give a zero k too, but theta = pi; without an axis of their
    // own the sum would be -I, which is a mirror image and not a rotation.
    if (k.squaredNorm() > 0.0) {
        k = k.normalized();
    } else if (a.dot(z) < 0.0) {
        k = perpendicularTo(z);
    }
    Matrix3 kkt;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) kkt(i, j) = k[i] * k[j];
    return std::cos(theta) * Matrix3::Identity() + (1.0 - std::cos(theta)) * kkt + std::sin(theta) * crossMatrix(k);
}

// Each taught pose P turned in its path frame F: F K (F^-1 P).
Pose turned(const Rigid& pathFrame, const Pose& taught, const Vector3& torch) {
    // The path frame's origin lies on the taught point, so the relative position is zero and K, a
    // pure rotation, leaves the point where it is.
    Rigid relative = pathcalc::inverse(pathFrame) * pathcalc::rigidOf(taught);
    Rigid k;
    k.r = rotationOnto(relative.r.col(2), torch);
    return pathcalc::poseOf(pathFrame * k * relative);
}

Vector3 positionOf(const PathPoseCalTask::Pose& p) { return Vector3{p[0], p[1], p[2]}; }

}  // namespace

PathPoseCalTask::PathPoseCalTask()
    : line_(std::make_shared<v::tpl::LineNew>()),
      arc_(std::make_shared<v::tpl::ArcNew>()),
      input_(std::make_shared<v::tpl::PathInputParams>()) {
    result_poses.reserve(kArcPoints);
}

PathPoseCalTask::PathPoseCalTask(const PathPoseCalTask& other)
    : TaskCopy(other),
      path_type(other.path_type),
      path_points(other.path_points),
      use_tcp(other.use_tcp),
      tcp_name(other.tcp_name),
      tcp_bias(other.tcp_bias),
      tcp_mass(other.tcp_mass),
      tcp_centroid(other.tcp_centroid),
      work_angle(other.work_angle),
      travel_angle(other.travel_angle),
      plane_normals(other.plane_normals),
      result_poses(other.result_poses),
      line_(std::make_shared<v::tpl::LineNew>()),
      arc_(std::make_shared<v::tpl::ArcNew>()),
      input_(std::make_shared<v::tpl::PathInputParams>()) {
    // Copying a vector does not carry over its spare capacity, so the room is reserved again. It
    // covers the three arc poses as well as the copy of path_points made by fail, which may be
    // longer.
    result_poses.reserve(std::max(kArcPoints, path_points.size()));
}

PathPoseCalTask::~PathPoseCalTask() = default;

bool PathPoseCalTask::setTcpName(const std::string& name) { return fitName(tcp_name, name); }

std::string PathPoseCalTask::getDescribe() {
    std::string out = "PathPoseCalTask:";
    char number[64];
    std::snprintf(number, sizeof number, "path_type:%u ", static_cast<unsigned>(path_type));
    out += number;
    describetext::appendPoses(out, "path_points:", path_points);
    std::snprintf(number, sizeof number, "use_tcp:%d ", use_tcp ? 1 : 0);
    out += number;
    if (use_tcp) {
        out += "tcp_name:";
        out += tcp_name.data();
        describetext::appendNumbers(out, " tcp_bias:", tcp_bias.data(), tcp_bias.size());
    }
    std::snprintf(number, sizeof number, "work_angle:%f ", work_angle);
    out += number;
    std::snprintf(number, sizeof number, "travel_angle:%f ", travel_angle);
    out += number;
    describetext::appendNumbers(out, "plane_normals:", plane_normals.data(), 3);
    return out;
}

void PathPoseCalTask::fail(const char* reason) {
    // The whole taught list is copied, including poses beyond the two or three that the path uses.
    // Answer and error code are in place before setToEnd, because the creator reads them once the
    // task has ended.
    result_poses = path_points;
    setErrorCode(PathCalcError::raise(kTitle, reason));
    setToEnd(Error);
}

void PathPoseCalTask::fail(std::int32_t code) {
    result_poses = path_points;
    setErrorCode(PathCalcError::raise(kTitle, code));
    setToEnd(Error);
}

int PathPoseCalTask::computeLine() {
    pathcalc::fillPathInput(*input_, path_points, kLinePoints, v::tpl::PATH_LINE);
    line_->reset();
    line_->setPathInputParams(*input_);
    const int code = line_->calParams();
    // Leaving here keeps poses the primitive rejects, such as two that are too close, away from
    // the normalisation of their difference below.
    if (code != 0) return code;

    const Vector3 d = (positionOf(path_points[1]) - positionOf(path_points[0])).normalized();
    const Vector3 n{plane_normals[0], plane_normals[1], plane_normals[2]};
    Vector3 c = n.cross(d);
    // For unit vectors the length of n x d is the sine of the angle between them, so the limit is
    // met within about 0.06 degrees of parallel. An all-zero normal also takes this fallback.
    if (c.norm() <= kParallelLimit) c = pathcalc::rigidOf(path_points[0]).r.col(0).cross(d);
    const Vector3 y = c.normalized();
    const Vector3 z = d.cross(y).normalized();
    Rigid frame;
    frame.r.setCol(0, d);
    frame.r.setCol(1, y);
    frame.r.setCol(2, z);
    const Vector3 torch = torchDirection(work_angle, travel_angle);
    for (std::size_t i = 0; i < kLinePoints; ++i) {
        frame.p = positionOf(path_points[i]);
        result_poses.push_back(turned(frame, path_points[i], torch));
    }
    return 0;
}

int PathPoseCalTask::computeArc() {
    pathcalc::fillPathInput(*input_, path_points, kArcPoints, v::tpl::PATH_ARC);
    arc_->reset();
    arc_->setPathInputParams(*input_);
    const int code = arc_->calParams();
    if (code != 0) return code;

    const v::tpl::ArcOutputParams& r = *arc_->m_result;
    Rigid arcFrame;
    arcFrame.r = r.frame.block<3, 3>(0, 0);
    arcFrame.p = r.frame.block<3, 1>(0, 3) / v::mbl::m2mm;
    // The first pose with the arc frame's rotation, seen from the arc frame:
    // the radius along its x axis.
    Rigid onCircle;
    onCircle.p = Vector3{r.radius / v::mbl::m2mm, 0, 0};
    Rigid tangent;
    // At angle 0 the point sits on the arc frame's x-axis and travel goes along +y, so a quarter
    // turn about z lays the path frame's x along the tangent.
    tangent.r = pathcalc::rotZ(M_PI / 2);
    const Vector3 n{plane_normals[0], plane_normals[1], plane_normals[2]};
    // This holds when the dot product is negative: an arc normal (0, 0, -1) against a plane normal
    // (0, 0, 1) gives 180 degrees. The flip then reverses y and z but keeps x on the direction of
    // travel.
    const bool awayFromNormal = clampedAcos(n.dot(arcFrame.r.col(2))) * v::mbl::rad2deg > kRightAngleDeg;
    Rigid flip;
    flip.r = pathcalc::rotX(M_PI);
    const double angles[kArcPoints] = {0.0, r.viaAngle, r.angle};
    const Vector3 torch = torchDirection(work_angle, travel_angle);
    for (std::size_t i = 0; i < kArcPoints; ++i) {
        Rigid turn;
        turn.r = pathcalc::rotZ(angles[i]);
        // The order matters: turn by the pose's angle, step out by the radius, then face along the
        // tangent. Stepping out before turning would leave all three frames at the start point.
        Rigid frame = arcFrame * turn * onCircle * tangent;
        if (awayFromNormal) frame = frame * flip;
        result_poses.push_back(turned(frame, path_points[i], torch));
    }
    return 0;
}

void PathPoseCalTask::run(void*) {
    result_poses.clear();
    if (path_type != kLine && path_type != kArc) return fail(PathCalcError::kInvalidPathType);
    // Past the type check, anything that is not a line is an arc. Surplus poses are accepted: five
    // poses given for a line yield two answers.
    const std::size_t needed = path_type == kLine ? kLinePoints : kArcPoints;
    if (path_points.size() < needed) return fail(PathCalcError::kIncorrectPointNumber);
    const int code = path_type == kLine ? computeLine() : computeArc();
    if (code != 0) return fail(static_cast<std::int32_t>(code));
    setToEnd(Finished);
}

}  // namespace rc::control
