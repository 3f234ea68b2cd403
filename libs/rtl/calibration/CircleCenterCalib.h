#pragma once
// Centre of the circle through three taught points (metres).
//
// Ownership and threading: a plain value owned by the task that creates it;
// no locks, throws nothing.
#include <array>

#include "mbl/Matrix.h"
#include "common/CartesianAxes.h"

namespace v {
namespace rtl {

class CircleCenterCalib {
public:
    // Smallest sine of the angle at P1 between P2 - P1 and P3 - P1 below
    // which the points count as collinear. The test is on the angle, not on
    // the determinant of the centre equations (4 |(P2 - P1) x (P3 - P1)|^2,
    // in m^4), so that a small circle, a few millimetres across, is solved
    // like a large one of the same shape.
    static constexpr double kMinSine = 1e-6;

    // True when the points give no centre (collinear, or a coordinate that
    // is not finite): the result is unchanged. False on success, the result
    // then being (centre, 0, 0, 0).
    bool execute(const std::array<v::mbl::Vector3, 3>& points);
    std::array<double, v::common::kCartesianAxes> getResult() const { return result; }

private:
    std::array<double, v::common::kCartesianAxes> result{};
};

}  // namespace rtl
}  // namespace v
