/*
 * Measures the arc or full circle through three poses: run checks the request, hands the points to
 * the task's own path primitive and converts the millimetre results to metres. Both ways out of
 * run leave five values in arc_info, because either fail overload goes through failedShape before
 * it records the error and ends the task.
 */
#include "control/task/calc/ArcInfoCalTask.h"

#include <cmath>
#include <cstdio>

#include "control/task/calc/PathCalcError.h"
#include "control/task/DescribeText.h"
#include "control/task/calc/PathCalcGeometry.h"
#include "tpl/path/ArcNew.h"
#include "tpl/path/PathInputParams.h"

namespace rc::control {

namespace {

using v::mbl::m2mm;
constexpr std::size_t kArcPoints = 3;
constexpr std::size_t kAnswerSize = 5;

}  // namespace

ArcInfoCalTask::ArcInfoCalTask()
    : arc_(std::make_shared<v::tpl::ArcNew>()), input_(std::make_shared<v::tpl::PathInputParams>()) {
    arc_info.reserve(kAnswerSize);
}

// A copy gets a primitive of its own: two tasks never share one.
ArcInfoCalTask::ArcInfoCalTask(const ArcInfoCalTask& other)
    : TaskCopy(other),
      path_type(other.path_type),
      path_points(other.path_points),
      arc_info(other.arc_info),
      arc_(std::make_shared<v::tpl::ArcNew>()),
      input_(std::make_shared<v::tpl::PathInputParams>()) {
    // Copying a vector does not promise to carry its spare capacity, so room for the five values
    // is reserved again.
    arc_info.reserve(kAnswerSize);
}

ArcInfoCalTask::~ArcInfoCalTask() = default;

std::string ArcInfoCalTask::getDescribe() {
    std::string out = "ArcInfoCalTask:";
    char number[64];
    std::snprintf(number, sizeof number, "path_type:%u ", static_cast<unsigned>(path_type));
    out += number;
    describetext::appendPoses(out, "path_points:", path_points);
    return out;
}

void ArcInfoCalTask::failedShape() {
    arc_info.clear();
    arc_info.push_back(0.0);
    arc_info.push_back(0.0);
    for (std::size_t i = 0; i < 3; ++i) arc_info.push_back(path_points.empty() ? 0.0 : path_points[0][i]);
}

void ArcInfoCalTask::fail(const char* reason) {
    failedShape();
    setErrorCode(PathCalcError::raise(kTitle, reason));
    setToEnd(Error);
}

void ArcInfoCalTask::fail(std::int32_t code) {
    failedShape();
    setErrorCode(PathCalcError::raise(kTitle, code));
    setToEnd(Error);
}

void ArcInfoCalTask::run(void*) {
    // Results are appended, so an answer brought along by a copied task has to go first.
    arc_info.clear();
    if (path_type != kArc && path_type != kFullCircle) return fail(PathCalcError::kInvalidPathType);
    // More than three points are accepted, but the count handed on below stays three.
    if (path_points.size() < kArcPoints) return fail(PathCalcError::kIncorrectPointNumber);

    pathcalc::fillPathInput(*input_, path_points, kArcPoints,
                            path_type == kArc ? v::tpl::PATH_ARC : v::tpl::PATH_FULL_CIRCLE);
    arc_->reset();
    arc_->setPathInputParams(*input_);
    const int code = arc_->calParams();
    if (code != 0) return fail(static_cast<std::int32_t>(code));

    const v::tpl::ArcOutputParams& r = *arc_->m_result;
    const double radius = r.radius / v::mbl::m2mm;
    // The primitive's own length is used only for an arc; a full circle of radius 0.5 m gives
    // about 3.1416 m.
    const double length = path_type == kFullCircle ? 2.0 * M_PI * radius : r.length / v::mbl::m2mm;
    arc_info.push_back(length);
    arc_info.push_back(radius);
    for (int i = 0; i < 3; ++i) arc_info.push_back(r.center[i] / v::mbl::m2mm);
    setToEnd(Finished);
}

}  // namespace rc::control
