#pragma once
// Result of one side of a corner blend: where the blend path leaves the
// current move (head) or joins the next move (tail), the state of the blend
// motion at that point and its lead axis. Poses are x, y, z (mm) and rx, ry,
// rz (deg); external-axis vectors hold axis k of scheme s in element 3s + k.
//
// A plain fixed-size value that owns nothing: the blend calculator fills its
// own record, the planner and the blend segment keep copies. Copies are full
// value copies (a move copies too and leaves the source as it was), so the
// 4 ms path can take one without allocating. No threading of its own.
#include <cstdint>
#include <type_traits>

#include "mbl/Matrix.h"

namespace v {
namespace tpl {

class BlendOutputNew {
public:
    // Everything 0 and not failed; both time scales 1.0.
    BlendOutputNew() = default;
    BlendOutputNew(const BlendOutputNew&) = default;
    BlendOutputNew& operator=(const BlendOutputNew&) = default;
    BlendOutputNew& operator=(BlendOutputNew&&) = default;
    ~BlendOutputNew() = default;

    // Clears the point data of a new calculation. axisRatioHigh, the time
    // scales, the point indexes and remainLeadTime survive: the planner
    // patches them between calculations and reads them afterwards.
    void reset();

    // Each motion axis' displacement over the blend divided by the lead
    // axis' displacement; Low holds motion axes 0-9, High 10-19.
    v::mbl::Vector10 axisRatioLow;
    v::mbl::Vector10 axisRatioHigh;
    // At the blend point. On a Cartesian path Low element 0 is the path
    // speed (mm/s) and elements 1-3 the orientation rates (deg/s).
    v::mbl::Vector10 blendVelLow;
    v::mbl::Vector10 blendVelHigh;
    v::mbl::Vector10 blendAccLow;
    v::mbl::Vector10 blendAccHigh;
    // External-axis positions (deg, or mm on a linear axis) at the tail
    // point on the next move and at the head point on the current move.
    v::mbl::Vector10 tailJoint;
    v::mbl::Vector10 headJoint;
    v::mbl::Vector6 tailPose;
    // Unit tangent and normal in elements 0-2; elements 3-5 stay 0.
    v::mbl::Vector6 tailTangent;
    v::mbl::Vector6 tailNormal;
    // Joints 1-6 instead of a pose when the current move is a joint move
    // whose way points are joints (path types 5 and 12).
    v::mbl::Vector6 headPose;
    v::mbl::Vector6 headTangent;
    v::mbl::Vector6 headNormal;
    // mm: the arc radius on an arc, the local radius on a spline.
    double pathRadius = 0.0;
    // Corner to blend point: path length (mm) on a line, arc or spline; the
    // blend fraction (0.1 to 0.5) on a joint move of type 5; a TCP distance
    // (mm) on a joint move of type 12.
    double blendPointDistance = 0.0;
    // Lead-axis length of the next move still to go after the tail point.
    double remainLeadLength = 0.0;
    // Ratio by which the blend motion was slowed when its lead axis had to
    // be (1.0 when it was not).
    double timeScale = 1.0;
    double timeScale2 = 1.0;
    // Index into the 20 motion axes.
    uint32_t leadAxis = 0;
    // Among the pre-interpolated points of the current / next move.
    uint32_t headPointIndex = 0;
    uint32_t tailPointIndex = 0;
    // The calculation failed; the calculator's error code says why, and the
    // record must not be blended with.
    bool failed = false;
    // s. Head record: lead-axis time from the head point to the end of the
    // current move. Tail record of a joint-space next move: time from its
    // start to the tail point.
    double remainLeadTime = 0.0;
};

static_assert(std::is_trivially_copyable<BlendOutputNew>::value,
              "the blend record is copied on the 4 ms path and must stay a plain value");

}  // namespace tpl
}  // namespace v
