#pragma once
// Geometry of a spiral around the axis of a centre pose: radii and rise in
// mm, angles in rad, poses as x, y, z (mm) and rx, ry, rz (deg). A plain
// value owned by its Spiral.
#include "tpl/path/PathOutputParams.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {

class SpiralOutputParams : public PathOutputParams {
public:
    SpiralOutputParams() = default;
    SpiralOutputParams(const SpiralOutputParams&) = default;
    SpiralOutputParams& operator=(const SpiralOutputParams&) = default;
    ~SpiralOutputParams() override = default;

    void clear() override;

    // Planned path length (mm); 0 for a spiral too short to run.
    double length = 0.0;
    // The revolutions the command asked for.
    double requestedTurns = 0.0;
    // The revolutions run; the sign gives the sense of rotation about the
    // centre frame's z axis.
    double turns = 0.0;
    // Angles of the start and target points about the axis, measured in the
    // centre frame's x-y plane; the target's only when it sets the spiral.
    double startAngle = 0.0;
    double endAngle = 0.0;
    double startRadius = 0.0;
    double endRadius = 0.0;
    // Rise along the centre frame's z axis.
    double axisLength = 0.0;
    double centerPose[common::kCartesianAxes] = {};
    // Origin on the axis at the height of the start point, oriented as the
    // centre pose.
    double basePose[common::kCartesianAxes] = {};
    double startPoint[common::kTranslationAxes] = {};
    double spare[3] = {};
};

}  // namespace tpl
}  // namespace v
