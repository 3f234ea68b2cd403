#pragma once
// The path of one motion command: way points, their per-point extras and the
// settings of the path kinds that need more than points.
#include <cstdint>

#include "tpl/path/WeldInputParams.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {

constexpr int kMaxPathPoints = 500;
constexpr int kPointValues = 10;
// The point tables seen as one list of 500-entry rows, in memory order:
// 0-9 the point values, 10 the arm angles, 11-20 the joints beside the arm,
// 21 the per-point times.
constexpr int kArmAngleRow = kPointValues;
constexpr int kFirstEAxisRow = kArmAngleRow + 1;
constexpr int kPointTimeRow = kFirstEAxisRow + kPointValues;
constexpr int kPathRows = kPointTimeRow + 1;

// Geometric kind of a path (and of the segment that runs it).
enum PathType : int32_t {
    PATH_NONE = 0,
    PATH_LINE = 1,
    PATH_ARC = 2,
    PATH_BEZIER = 3,
    PATH_BSPLINE = 4,
    PATH_JOINT = 5,
    PATH_JOINT_REPLAY = 6,
    PATH_JOINT_SPLINE = 7,
    PATH_BSPLINE_APPROX = 8,
    PATH_LINE_TCP = 9,
    PATH_JOINT_POS = 10,
    PATH_FULL_CIRCLE = 11,
    PATH_JOINT2 = 12,
    PATH_JOINT_POS2 = 13,
    PATH_SPIRAL = 17,
    PATH_JOINT_TIMED_REPLAY = 20,
    PATH_CART_TIMED_REPLAY = 21,
    PATH_JJ_BLEND = 30,
    PATH_WEAVE_IN_PLACE = 31,
};

class PathInputParams {
public:
    PathInputParams() = default;
    // Copies every member, all tables in full.
    PathInputParams(const PathInputParams&) = default;
    // Copies only what the source's path type and point count make
    // meaningful; the destination's previously used points end up zero.
    PathInputParams& operator=(const PathInputParams& other);

    void clear();

    // Row r (0 .. kPathRows - 1) of the point tables, see kPathRows; null
    // for any other r.
    double* row(int r);
    const double* row(int r) const;

    // points[c][k]: value c of way point k. Values 0-5 are x, y, z (mm) and
    // rx, ry, rz (deg); 6-9 are further values per point.
    double points[kPointValues][kMaxPathPoints] = {};
    // Arm angle of each way point (seven-axis arms).
    double armAngles[kMaxPathPoints] = {};
    // eaxisPoints[j][k]: joint j beside the arm at way point k; axis k of
    // external-axis scheme s is joint 3s + k.
    double eaxisPoints[kPointValues][kMaxPathPoints] = {};
    // Per way point: the time stamp (s) of timed replay paths (types 20 and
    // 21), the dwell or point time (s) of spline paths.
    double pointDwellTime[kMaxPathPoints] = {};
    // [c][0] at the start of the curve, [c][1] at its end; c = x, y, z, rx,
    // ry, rz. First derivatives in endTangents, second in endNormals.
    double endTangents[common::kCartesianAxes][2] = {};
    double endNormals[common::kCartesianAxes][2] = {};
    double extraPairs[10][2] = {};
    PathType pathType = PATH_NONE;
    // 1 from every producer of a path; the orientation planner refuses
    // anything else.
    int32_t pointsType = 0;
    // Set by the producers (2 for Cartesian moves); no path reads it.
    int32_t rpyType = 0;
    int32_t pointCount = 0;
    // Spiral (path type 17) settings.
    double spiralRev = 0.0;
    double spiralAxisLength = 0.0;
    double spiralTargetRadius = 0.0;
    bool spiralMode = false;
    WeldInputParams weld;
    int32_t positionerScheme = 0;
    bool eaxisOnly = false;
    bool eaxisMove = false;
    // Orientation along an arc: 0 interpolated, 1 held at the start, 2 or
    // more carried with the circle.
    int32_t arcOriMode = 0;
    // A weave in place (path type 31) runs for the lead's remaining time
    // instead of its own weave duration.
    bool weaveUseLeadTime = false;
    // Central angle (rad) given in place of an arc's end point.
    double arcAngle = 0.0;
};

}  // namespace tpl
}  // namespace v
