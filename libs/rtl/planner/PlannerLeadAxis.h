#pragma once
// The lead axis of a move, as the segments number their 20 motion axes:
// 0 the path, 1 to 3 the orientation angles, 10 to 18 the external axes.
// Internal to the planner's sources; constants and pure functions only.
#include <cmath>
#include <cstdint>

#include "common/ArmJoints.h"
#include "tpl/path/PathInputParams.h"

namespace v {
namespace rtl {
namespace lead {

constexpr unsigned kPath = 0;
constexpr unsigned kOriFirst = 1;
constexpr unsigned kOriLast = 3;
constexpr unsigned kEAxisFirst = v::common::kFirstExternalAxis;
constexpr unsigned kEAxisLast = 18;
// Lead axis k of the angles is element k + 2 of a Cartesian vector.
constexpr unsigned kRpyOffset = 2;
// A position coefficient at or below this is not divided by.
constexpr double kMinCoeff = 1e-9;

// Moves whose lead axis is parameterised along the path (lines, arcs,
// full circles and the three tracked forms), so its speed is the path
// speed times the axis' position coefficient.
inline bool isPathParameterised(int32_t t) {
    return t == v::tpl::PATH_LINE || t == v::tpl::PATH_ARC || t == v::tpl::PATH_LINE_TCP ||
           t == v::tpl::PATH_FULL_CIRCLE || t == 26 || t == 27 || t == 28;
}

// Below this TCP speed (mm/s) a state has no direction of motion to take
// the acceleration along.
constexpr double kMinDirectionSpeed = 1e-6;

// Start acceleration of the path law from a Cartesian state (x, y, z first):
// the part of the acceleration along the motion. On a curved stretch the
// acceleration also holds the centripetal v^2/R, which is no change of path
// speed; taken whole, a law started on an arc or a spline at 100 mm/s sped
// up to about 140 mm/s to "use up" that acceleration. A TCP at rest has no
// direction: there the magnitude, signed by the speed trend, serves.
template <typename V>
double pathAccAlongMotion(const V& vel, const V& acc, double speedTrend) {
    const double v = std::sqrt(vel[0] * vel[0] + vel[1] * vel[1] + vel[2] * vel[2]);
    if (!(v > kMinDirectionSpeed))
        return std::sqrt(acc[0] * acc[0] + acc[1] * acc[1] + acc[2] * acc[2]) * speedTrend;
    return (acc[0] * vel[0] + acc[1] * vel[1] + acc[2] * vel[2]) / v;
}

}  // namespace lead
}  // namespace rtl
}  // namespace v
