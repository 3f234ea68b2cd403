#include "tpl/law/DoubleSPlanner.h"

#include <algorithm>
#include <cmath>

namespace v {
namespace tpl {

namespace {

// This law decides its boundaries within 1e-7, does not brake for an end
// velocity less than 1e-6 below the limit, and reports a too short distance
// rather than a zero one when the velocities cannot change in no distance.
constexpr double kTol = 1e-7;
constexpr DoubleSTolerances kTolerances{kTol, 1e-6, false};

// The shared law reports in the composition's helper range; this planner
// speaks for the double-S law itself.
int32_t ownCode(int32_t lawCode) {
    namespace in = motion_law_error;
    namespace out = double_s_error;
    switch (lawCode) {
        case in::kMissingOutput:
            return out::kMissingRecord;
        case in::kInvalidInput:
            return out::kInvalidInput;
        case in::kZeroLength:
            return out::kZeroMotion;
        case in::kTooShortTriangular:
            return out::kTooShortTriangular;
        case in::kTooShortTrapezoidal:
            return out::kTooShortTrapezoidal;
        case in::kNoSolutionFullAcc:
            return out::kNoSolutionFullAcc;
        case in::kReductionExhausted:
            return out::kReductionExhausted;
        case in::kNoSolutionReducedAcc:
            return out::kNoSolutionReducedAcc;
        case in::kDecelerationOnlyFailed:
            return out::kDecelerationOnlyFailed;
        case in::kAccelerationOnlyFailed:
            return out::kAccelerationOnlyFailed;
        default:
            return lawCode;
    }
}

}  // namespace

DoubleSPlanner::DoubleSPlanner() {
    type_ = DOUBLE_S;
    output_.type = DOUBLE_S;
    output_.params[DS_T0] = 0.0;
}

int DoubleSPlanner::execute() {
    const SingleMotionInput& in = input_;
    error_ = 0;
    output_.params[DS_T0] = 0.0;

    // Nothing to plan still hands the interpolator the resting state, so an
    // axis interpolated anyway holds its position instead of jumping to a
    // stale end point.
    const auto holdAtRest = [&]() {
        const double vm = doubleSVmax(in);
        restDoubleS(vm, in.amax, output_);
        handDoubleS(in, std::min(in.v1, vm), interp_);
        error_ = double_s_error::kZeroMotion;
        return error_;
    };

    if (std::fabs(in.p1 - in.p0) < kTol && std::fabs(in.v0) < kTol && std::fabs(in.v1) < kTol)
        return holdAtRest();

    const int32_t rc = ownCode(typeDoubleS(in, &output_, &interp_, kTolerances));
    if (rc == double_s_error::kZeroMotion) return holdAtRest();
    error_ = rc;
    return error_;
}

}  // namespace tpl
}  // namespace v
