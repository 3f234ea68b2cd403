#pragma once
// Geometry of an arc path: its frame, the three points, centre, radius,
// angles and lengths (mm, rad unless noted).
#include "mbl/Matrix.h"
#include "tpl/path/PathOutputParams.h"

namespace v {
namespace tpl {

class ArcOutputParams : public PathOutputParams {
public:
    ArcOutputParams() = default;
    ArcOutputParams(const ArcOutputParams&) = default;
    ArcOutputParams& operator=(const ArcOutputParams&) = default;
    ~ArcOutputParams() override = default;

    // Zeroes everything from the start point on; the two frames stay.
    void clear() override;

    // The start orientation (RPY, deg) carried angleDeg about the arc axis:
    // the tool keeps its attitude to the circle.
    v::mbl::Vector3 carriedRpy(const v::mbl::Vector3& startRpyDeg, double angleDeg) const;

    // Arc frame to base, column-major: X towards the start point, Z the arc
    // axis, origin the centre.
    v::mbl::Matrix4 frame;
    v::mbl::Matrix4 invFrame;
    v::mbl::Vector3 startPoint;
    v::mbl::Vector3 viaPoint;
    v::mbl::Vector3 endPoint;
    v::mbl::Vector3 center;
    double radius = 0.0;
    double angle = 0.0;
    double viaAngle = 0.0;
    double angleDeg = 0.0;
    double length = 0.0;
    double halfLength = 0.0;
    double viaLength = 0.0;
};

}  // namespace tpl
}  // namespace v
