#pragma once
// "pathPoseCal" (11/83): turns the orientation of each taught pose of a
// short weld path, a line (path type 0, two poses) or an arc (type 1: start,
// via, end), so that the tool z-axis takes the torch direction given by a
// work angle and a travel angle relative to the path and the work plane's
// normal. Each pose keeps its position and its roll about the torch axis:
// its orientation is turned by the smallest rotation that brings the tool
// z-axis onto the torch direction. The creator fills the fields and reads
// result_poses after the blocking call.
//
// The path frame: on a line x along the line, y = normal x direction (the
// first pose's tool x-axis x direction when the normal runs along the line),
// z = x cross y; on an arc x the tangent in the direction of travel, z the
// arc's normal, turned by pi about x when that normal points away from the
// plane normal. The torch direction in the path frame is the z-axis of
// Ry(-travel) Rx(work + pi/2).
//
// A path it cannot compute (another path type, too few poses, poses too
// close, on one line, no centre) answers a copy of the taught poses, raises
// "Path pose calculation error" (PathCalcError) and ends Error (6); else it
// ends Finished (4).
//
// Units: poses x, y, z (m), rx, ry, rz (rad, R = Rz Ry Rx), angles rad.
// Ownership and threading as ArcInfoCalTask: the primitives and their input
// are built with the task, the slow cycle runs it once and allocates nothing
// for a computed path.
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
class PathInputParams;
}  // namespace v::tpl

namespace rc::control {

class PathPoseCalTask : public TaskCopy<PathPoseCalTask, TaskHelp<wireOf(TaskFamily::kParam), 83>> {
public:
    static constexpr std::int32_t kLine = 0;
    static constexpr std::int32_t kArc = 1;
    static constexpr std::size_t kNameSize = 32;  // 31 characters and the end
    static constexpr const char* kTitle = "Path pose calculation error";

    using Pose = std::array<double, v::common::kCartesianAxes>;

    PathPoseCalTask();
    PathPoseCalTask(const PathPoseCalTask& other);
    ~PathPoseCalTask() override;

    std::string getDescribe() override;
    void run(void* context) override;
    // Takes the name when it fits the record's field (31 characters).
    bool setTcpName(const std::string& name);

    std::int32_t path_type = 0;
    std::vector<Pose> path_points;
    // The tool the path was taught with; shown in the description only.
    bool use_tcp = false;
    std::array<char, kNameSize> tcp_name{};
    Pose tcp_bias{};
    double tcp_mass = 0.0;
    std::array<double, 3> tcp_centroid{};
    double work_angle = 0.0;    // rad
    double travel_angle = 0.0;  // rad
    std::array<double, 3> plane_normals{};  // unit normal of the work plane
    std::vector<Pose> result_poses;  // the answer

private:
    void fail(const char* reason);
    void fail(std::int32_t code);
    // 0, or the primitive's code.
    int computeLine();
    int computeArc();

    std::shared_ptr<v::tpl::LineNew> line_;
    std::shared_ptr<v::tpl::ArcNew> arc_;
    std::shared_ptr<v::tpl::PathInputParams> input_;
};

}  // namespace rc::control
