#pragma once
// Up to ten consecutive pre-interpolated set-points of a joint move around
// its blend point (point 4 is the blend point), handed to the joint-spline
// fitter. Joints in deg (or mm on a linear axis), rates per s and s^2.
// A plain value of 260 doubles, zero after construction; the caller fills
// it. No threading of its own.
#include <type_traits>

#include "common/ArmJoints.h"

namespace v {
namespace tpl {

class preJoints {
public:
    static constexpr int kAxes = v::common::kJointSlots;
    static constexpr int kPoints = 10;

    // [axis][point]; the fitter reads axes 0-5 of points 0-4.
    double jointPoints[kAxes][kPoints] = {};
    // At point 3.
    double jointVelPrev[kAxes] = {};
    // At point 4.
    double jointVel[kAxes] = {};
    double jointAcc[kAxes] = {};
    // External axes, [axis][point]; element 3s + k is axis k of scheme s.
    double eAxisPoints[kAxes][kPoints] = {};
    double eAxisVelPrev[kAxes] = {};
    double eAxisVel[kAxes] = {};
    double eAxisAcc[kAxes] = {};
};

static_assert(sizeof(preJoints) == 260 * sizeof(double), "the joint sample record is 260 doubles");
static_assert(std::is_trivially_copyable<preJoints>::value, "the joint sample record is a plain value");

}  // namespace tpl
}  // namespace v
