#pragma once
// "pathwaypointcal" (11/73): the poses at chosen distances along a line
// (path type 0, two poses), an arc (1: start, via, end) or a full circle (2)
// of taught poses, without moving the arm. The creator fills the fields and
// reads waypoints after the blocking call.
//
// Positions follow the path from the first pose. Orientation by
// posture_mode: 0 interpolated from the first pose towards the last (the
// first pose itself once round a full circle); 1 the first pose's; any other
// value the first pose's carried round the arc's normal by the angle
// travelled (on a line every mode but 0 keeps the first pose's).
//
// A path it cannot compute (another path type, too few poses, poses too
// close, on one line, an orientation it cannot plan) or a distance outside
// [0, length] answers a copy of the taught poses, raises "Path waypoint
// calculation error" (PathCalcError) and ends Error (6); else it ends
// Finished (4). An empty distance list is an empty answer.
//
// Units: poses x, y, z (m), rx, ry, rz (rad, R = Rz Ry Rx), distances m.
// Ownership and threading as ArcInfoCalTask: the primitives, the orientation
// planner and their input are built with the task, and checkValid (on the
// submitter's thread) makes room for the answer, so the slow cycle
// allocates nothing for a computed path.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/CartesianAxes.h"
#include "control/task/Task.h"

namespace v::tpl {
class ArcNew;
class LineNew;
class OrientationBaseNew;
class PathInputParams;
}  // namespace v::tpl

namespace rc::control {

class PathWaypointCalTask : public TaskCopy<PathWaypointCalTask, TaskHelp<wireOf(TaskFamily::kParam), 73>> {
public:
    static constexpr std::int32_t kLine = 0;
    static constexpr std::int32_t kArc = 1;
    static constexpr std::int32_t kFullCircle = 2;
    static constexpr std::uint32_t kInterpolated = 0;
    static constexpr std::uint32_t kStartOrientation = 1;
    static constexpr const char* kTitle = "Path waypoint calculation error";

    using Pose = std::array<double, v::common::kCartesianAxes>;

    PathWaypointCalTask();
    PathWaypointCalTask(const PathWaypointCalTask& other);
    ~PathWaypointCalTask() override;

    std::string getDescribe() override;
    // Always true; reserves the answer's room for every distance.
    bool checkValid() override;
    void run(void* context) override;

    std::int32_t path_type = 0;
    std::vector<Pose> path_points;
    std::uint32_t posture_mode = kInterpolated;
    std::vector<double> distances;  // m along the path from the first pose
    std::vector<Pose> waypoints;    // the answer

private:
    void fail(const char* reason);
    void fail(std::int32_t code);
    // 0, or the code the path or its orientation could not be planned with.
    int plan();
    // The pose s_mm along the planned path.
    Pose poseAt(double sMm) const;

    std::shared_ptr<v::tpl::LineNew> line_;
    std::shared_ptr<v::tpl::ArcNew> arc_;
    std::shared_ptr<v::tpl::OrientationBaseNew> orientation_;
    std::shared_ptr<v::tpl::PathInputParams> input_;
    double lengthMm_ = 0.0;
    std::int32_t orientationStatus_ = 0;
};

}  // namespace rc::control
