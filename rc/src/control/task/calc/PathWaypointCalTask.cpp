/*
 * Computes the poses at given distances along a line, an arc or a full circle. run checks the path
 * type and the number of poses, calls plan once and then poseAt for each distance. plan prepares
 * the path primitive, the orientation planner, lengthMm_ and orientationStatus_; poseAt relies on
 * them, so it may only follow a plan that returned 0. Distances come in metres, are compared and
 * used in millimetres, and positions go back to metres at the end of poseAt. The first failure
 * replaces the waypoints found so far with the taught poses.
 */
#include "control/task/calc/PathWaypointCalTask.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "control/task/calc/PathCalcError.h"
#include "control/task/DescribeText.h"
#include "control/task/calc/PathCalcGeometry.h"
#include "mbl/Rotation.h"
#include "tpl/path/ArcNew.h"
#include "tpl/path/LineNew.h"
#include "tpl/path/OrientationBaseNew.h"
#include "tpl/path/PathInputParams.h"

namespace rc::control {

namespace {

using v::mbl::rad2deg;
using v::mbl::m2mm;
using v::mbl::Matrix3;
using v::mbl::Vector3;

constexpr std::size_t kLinePoints = 2;
constexpr std::size_t kArcPoints = 3;
// The orientation planner's status classes (bits 20 to 23).
constexpr std::int32_t kClassMask = 0xF00000;
constexpr std::int32_t kClassShift = 20;
// For example, status 0x200000 masked and shifted gives 2 and stops the task, while 0x100000 gives
// 1 and lets it go on.
constexpr std::int32_t kErrorClass = 2;
// Time step of the orientation's conversion to absolute angles (s).
constexpr double kOrientationStep = 0.004;

Matrix3 rotationOfDeg(const Vector3& rpy) {
    return v::mbl::Rotation::fromRPY(rpy[0] / v::mbl::rad2deg, rpy[1] / v::mbl::rad2deg, rpy[2] / v::mbl::rad2deg,
                                     v::mbl::XYZ_FIXED)
        .matrix;
}

}  // namespace

PathWaypointCalTask::PathWaypointCalTask()
    : line_(std::make_shared<v::tpl::LineNew>()),
      arc_(std::make_shared<v::tpl::ArcNew>()),
      orientation_(std::make_shared<v::tpl::OrientationBaseNew>()),
      input_(std::make_shared<v::tpl::PathInputParams>()) {}

// A copy gets primitives of its own: two tasks never share one.
PathWaypointCalTask::PathWaypointCalTask(const PathWaypointCalTask& other)
    : TaskCopy(other),
      path_type(other.path_type),
      path_points(other.path_points),
      posture_mode(other.posture_mode),
      distances(other.distances),
      waypoints(other.waypoints),
      line_(std::make_shared<v::tpl::LineNew>()),
      arc_(std::make_shared<v::tpl::ArcNew>()),
      orientation_(std::make_shared<v::tpl::OrientationBaseNew>()),
      input_(std::make_shared<v::tpl::PathInputParams>()) {}

PathWaypointCalTask::~PathWaypointCalTask() = default;

std::string PathWaypointCalTask::getDescribe() {
    std::string out = "PathWaypointCalTask:";
    char number[64];
    std::snprintf(number, sizeof number, "path_type:%u ", static_cast<unsigned>(path_type));
    out += number;
    describetext::appendPoses(out, "path_points:", path_points);
    std::snprintf(number, sizeof number, "posture_mode:%u ", posture_mode);
    out += number;
    out += "distances:{";
    for (double d : distances) {
        std::snprintf(number, sizeof number, "%f,", d);
        out += number;
    }
    out += "} ";
    return out;
}

bool PathWaypointCalTask::checkValid() {
    // The larger count is taken because fail writes the taught poses into the same vector: one
    // distance on an arc needs room for one pose, its failure for three.
    waypoints.reserve(std::max(distances.size(), path_points.size()));
    return true;
}

void PathWaypointCalTask::fail(const char* reason) {
    // After a failure the answer has one entry per taught pose and no longer one per distance, so
    // entries must not be matched to distances.
    waypoints = path_points;
    setErrorCode(PathCalcError::raise(kTitle, reason));
    setToEnd(Error);
}

void PathWaypointCalTask::fail(std::int32_t code) {
    waypoints = path_points;
    setErrorCode(PathCalcError::raise(kTitle, code));
    setToEnd(Error);
}

int PathWaypointCalTask::plan() {
    const bool line = path_type == kLine;
    const v::tpl::PathType kind = line                 ? v::tpl::PATH_LINE
                                  : path_type == kArc ? v::tpl::PATH_ARC
                                                      : v::tpl::PATH_FULL_CIRCLE;
    pathcalc::fillPathInput(*input_, path_points, line ? kLinePoints : kArcPoints, kind);
    // The cast gives both branches the common base type, without which the conditional expression
    // would mix two different classes.
    v::tpl::PathBaseNew& path = line ? static_cast<v::tpl::PathBaseNew&>(*line_) : *arc_;
    path.reset();
    path.setPathInputParams(*input_);
    const int code = path.calParams();
    if (code != 0) return code;
    if (line) {
        lengthMm_ = line_->m_result->length;
    } else {
        const v::tpl::ArcOutputParams& r = *arc_->m_result;
        // On a full circle the three poses only fix the circle, and distances may run over the
        // whole circumference: a radius of 100 mm allows up to about 628.3 mm.
        lengthMm_ = path_type == kFullCircle ? 2.0 * M_PI * r.radius : r.length;
    }

    orientation_->reset();
    orientation_->m_pathInput = *input_;
    orientationStatus_ = orientation_->calParams();
    // Statuses of other classes count as planned. The full status stays in the member because run
    // takes its class bits when it rejects a distance.
    if (((orientationStatus_ & kClassMask) >> kClassShift) == kErrorClass) return orientationStatus_;
    return 0;
}

PathWaypointCalTask::Pose PathWaypointCalTask::poseAt(double sMm) const {
    const v::tpl::OriOutputParams& ori = *orientation_->m_plans[0];
    Vector3 position;
    double travelled = 0.0;  // rad round the arc
    Matrix3 arcRotation = Matrix3::Identity();
    if (path_type == kLine) {
        const v::tpl::LineOutputParams& r = *line_->m_result;
        position = r.startPoint + sMm * r.direction;
    } else {
        const v::tpl::ArcOutputParams& r = *arc_->m_result;
        arcRotation = r.frame.block<3, 3>(0, 0);
        // Arc length over radius is the angle: 157.08 mm on a radius of 100 mm is 1.5708 rad, a
        // quarter turn from the frame's x-axis towards its y-axis.
        travelled = sMm / r.radius;
        position = r.center + r.radius * (std::cos(travelled) * arcRotation.col(0) +
                                          std::sin(travelled) * arcRotation.col(1));
    }

    Matrix3 rotation;
    if (posture_mode == kInterpolated) {
        // The share of the path covered scales the total orientation change, so halfway along
        // gives half of deltaRpy. The length check avoids 0/0 on a path of no length. The scaled
        // change is relative to the start, hence the conversion to absolute angles before the
        // matrix is built.
        Vector3 rpy = (lengthMm_ > 0.0 ? sMm / lengthMm_ : 0.0) * ori.deltaRpy;
        Vector3 rate, acc;
        orientation_->toStartCoordinate(rpy, rate, acc, kOrientationStep);
        rotation = rotationOfDeg(v::tpl::OrientationBaseNew::minorArc2RPY(rpy));
    } else if (posture_mode == kStartOrientation || path_type == kLine) {
        rotation = rotationOfDeg(ori.startRpy);
    } else {
        // Wrapping the turn between the arc rotation and its transpose makes it a turn about the
        // arc's normal in the coordinates of the taught poses. At distance 0 the product is the
        // start orientation itself.
        rotation = arcRotation * pathcalc::rotZ(travelled) * arcRotation.transpose() * rotationOfDeg(ori.startRpy);
    }
    pathcalc::Rigid t;
    t.r = rotation;
    t.p = position / v::mbl::m2mm;
    return pathcalc::poseOf(t);
}

void PathWaypointCalTask::run(void*) {
    if (path_type < kLine || path_type > kFullCircle) return fail(PathCalcError::kInvalidPathType);
    waypoints.clear();
    if (path_points.size() < (path_type == kLine ? kLinePoints : kArcPoints))
        return fail(PathCalcError::kIncorrectPointNumber);
    const int code = plan();
    if (code != 0) return fail(static_cast<std::int32_t>(code));
    // Each distance counts from the first pose, not from the previous entry, so the list may be
    // unsorted or hold repeats; the answer keeps its order.
    for (double s : distances) {
        const double sMm = s * v::mbl::m2mm;
        // Both ends are allowed: on a path of 500 mm, 0.5 m passes and 0.501 m fails. Writing the
        // test as a negated range also rejects NaN, which compares false with everything.
        if (!(sMm >= 0.0 && sMm <= lengthMm_)) return fail(static_cast<std::int32_t>(orientationStatus_ & kClassMask));
        waypoints.push_back(poseAt(sMm));
    }
    setToEnd(Finished);
}

}  // namespace rc::control
