#pragma once
// "pathOffsetCal" (11/51): the poses of an offset pass along a weld seam
// taught as a few poses, without moving the arm. The seam is shifted across
// and along its normal and turned (path offset: path_offset, path_rotation,
// weld_rotation, in the path frame), the torch is moved along and turned
// about its own axes (tool offset: tool_z_offset, tool_rotation), and the
// pass is shortened at both ends (path_retract; negative lengthens). The
// creator fills the fields and reads path_result after the blocking call.
//
// Shapes (path_type): 0 line, 1 arc, 2 two lines meeting in a corner, 3 line
// then arc, 4 line, arc, line, 5 arc, line, arc, 6 a free chain of lines (0)
// and arcs (1) listed in path_type_list, whose line frames and arc sides
// follow the work plane's normal plane_normals, optionally brought to one
// mean height above that plane first (average_height). Each segment is
// offset on its own and neighbours are joined where the offset segments
// cross. Points beyond those a fixed shape uses are ignored.
//
// A pass it cannot compute (another shape, too few points or a chain whose
// point count does not match its list, a line or arc that cannot be planned,
// offset segments that do not meet) answers a copy of path_points, raises
// "Path offset calculation error" (PathCalcError) and ends Error (6); else
// it ends Finished (4).
//
// Units: poses x, y, z (m), rx, ry, rz (rad, R = Rz Ry Rx); lengths m,
// angles rad. Ownership and threading as ArcInfoCalTask: the primitives and
// their input are built with the task and checkValid (on the submitter's
// thread) makes room for the answer, so the slow cycle allocates nothing for
// a computed pass.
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

class PathOffsetCalTask : public TaskCopy<PathOffsetCalTask, TaskHelp<wireOf(TaskFamily::kParam), 51>> {
public:
    static constexpr std::int32_t kLine = 0;
    static constexpr std::int32_t kArc = 1;
    static constexpr std::int32_t kCorner = 2;
    static constexpr std::int32_t kLineArc = 3;
    static constexpr std::int32_t kLineArcLine = 4;
    static constexpr std::int32_t kArcLineArc = 5;
    static constexpr std::int32_t kChain = 6;
    // path_type_list entries.
    static constexpr std::int32_t kChainLine = 0;
    static constexpr std::int32_t kChainArc = 1;
    static constexpr std::size_t kNameSize = 32;  // 31 characters and the end
    static constexpr const char* kTitle = "Path offset calculation error";

    using Pose = std::array<double, v::common::kCartesianAxes>;
    using Pair = std::array<double, 2>;

    PathOffsetCalTask();
    PathOffsetCalTask(const PathOffsetCalTask& other);
    ~PathOffsetCalTask() override;

    std::string getDescribe() override;
    // Always true; reserves the answer's room.
    bool checkValid() override;
    void run(void* context) override;
    // Take the name when it fits the record's field (31 characters).
    bool setTcpName(const std::string& name);
    bool setWobjName(const std::string& name);

    std::int32_t path_type = 0;
    std::vector<Pose> path_points;
    std::vector<std::int32_t> path_type_list;
    // The tool and work object the seam was taught with; of them only the
    // work object's orientation is used (by the chain's height averaging).
    bool use_tcp = false;
    bool use_wobj = false;
    std::array<char, kNameSize> wobj_name{};
    Pose wobj_bias{};
    std::array<char, kNameSize> tcp_name{};
    Pose tcp_bias{};
    std::array<double, 4> tcp_load{};  // mass, centroid x, y, z
    Pair path_offset{};    // m, along the path frame's y, then z
    Pair path_retract{};   // m, at the start, then at the end
    Pair tool_rotation{};  // rad, about the torch's y, then z
    double path_rotation = 0.0;  // rad, about the direction of travel
    Pair weld_rotation{};        // rad, about the path frame's y, then z
    double tool_z_offset = 0.0;  // m, along the torch
    std::array<double, 3> plane_normals{};
    bool average_height = false;
    std::vector<Pose> path_result;  // the answer

    // How a computation step ended: done, or the reason the task fails with
    // (a text, or a primitive's code written in decimal; offset segments
    // that do not meet give the code 0).
    struct Status {
        bool ok = true;
        const char* text = nullptr;
        std::int32_t code = 0;
    };

private:
    class Geometry;
    Status compute();
    void fail(const Status& status);

    std::shared_ptr<v::tpl::LineNew> line_;
    std::shared_ptr<v::tpl::ArcNew> arc_;
    std::shared_ptr<v::tpl::PathInputParams> input_;
};

}  // namespace rc::control
