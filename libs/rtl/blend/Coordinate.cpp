/*
 * Composes a frame's position and roll-pitch-yaw angles with its optional bias through rotation
 * matrices, then reads position and angles back out.
 */
#include "rtl/blend/Coordinate.h"

#include "mbl/Rotation.h"
#include "common/CartesianAxes.h"

namespace v {
namespace rtl {

std::array<double, v::common::kCartesianAxes> Coordinate::getCombineBiasAt(
    const std::array<double, v::common::kCartesianAxes>& at) const {
    if (!biasActive) return at;

    using v::mbl::Rotation;
    const Rotation r1 = Rotation::fromRPY(at[3], at[4], at[5], v::mbl::XYZ_FIXED);
    const Rotation r2 = Rotation::fromRPY(bias[3], bias[4], bias[5], v::mbl::XYZ_FIXED);

    const v::mbl::Vector3 biasPos{bias[0], bias[1], bias[2]};
    // The bias offset is in the frame's own axes: with at turned 90 deg about z, 1 along x moves
    // the origin 1 along y.
    const v::mbl::Vector3 moved = r1.matrix * biasPos;
    const Rotation combined(r1.matrix * r2.matrix);

    std::array<double, v::common::kCartesianAxes> out{};
    for (int i = 0; i < v::common::kTranslationAxes; ++i) out[i] = moved(i) + at[i];
    combined.toRPY(out[3], out[4], out[5], v::mbl::XYZ_FIXED);
    return out;
}

}  // namespace rtl
}  // namespace v
