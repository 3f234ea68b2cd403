#pragma once
// The path of one motion command: way points, their per-point extras and the
// settings of the path kinds that need more than points.
#include <cstdint>

#include "tpl/path/WeldInputParams.h"

namespace v {
namespace tpl {

constexpr int kMaxPathPoints = 500;
constexpr int kPointValues = 10;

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

    // points[c][k]: value c of way point k. Values 0-5 are x, y, z (mm) and
    // rx, ry, rz (deg); 6-9 are further values per point.
    double points[kPointValues][kMaxPathPoints] = {};
    // Arm angle of each way point (seven-axis arms).
    double armAngles[kMaxPathPoints] = {};
    // eaxisPoints[j][k]: joint j beside the arm at way point k.
    double eaxisPoints[kPointValues][kMaxPathPoints] = {};
    // Dwell time (s) at each way point of spline and replay paths.
    double pointDwellTime[kMaxPathPoints] = {};
    // [c][0] at the start of the curve, [c][1] at its end; c = x, y, z, rx,
    // ry, rz. First derivatives in endTangents, second in endNormals.
    double endTangents[6][2] = {};
    double endNormals[6][2] = {};
    double extraPairs[10][2] = {};
    PathType pathType = PATH_NONE;
    int32_t inputValid = 0;
    int32_t arcOriMode = 0;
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
    int32_t trailingSetting = 0;
    // A weave in place (path type 31) runs for the lead's remaining time
    // instead of its own weave duration.
    bool weaveUseLeadTime = false;
    // Central angle (rad) given in place of an arc's end point.
    double arcAngle = 0.0;
};

}  // namespace tpl
}  // namespace v
