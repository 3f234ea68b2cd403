#pragma once
// "arcinfocal" (11/72): the length, radius and centre of the arc (path type
// 1: start, via, end) or the full circle (type 2) through three poses,
// without moving the arm. The creator fills path_type and path_points and
// reads arc_info after the blocking call: (length, radius, centre x, y, z),
// metres; a full circle's length is 2 pi times its radius.
//
// When nothing can be computed (another path type, fewer than three points,
// points too close, on one line, no centre, too small a circle) arc_info is
// (0, 0, x, y, z) of the first point (zeros without one), the task raises
// "Arc information calculation error" (PathCalcError) and ends Error (6);
// otherwise it ends Finished (4).
//
// Units: poses x, y, z (m), rx, ry, rz (rad); the path primitive works in mm.
// Ownership: created by its submitter (or by name, then without points),
// owned by the dispatcher and then by the slow cycle, which runs it once.
// The arc primitive and its input record are built with the task on the
// submitter's thread, so the slow cycle allocates nothing for them.
// Threading: fields are written before submission and read after the end.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/CartesianAxes.h"
#include "control/task/Task.h"

namespace v::tpl {
class ArcNew;
class PathInputParams;
}  // namespace v::tpl

namespace rc::control {

class ArcInfoCalTask : public TaskCopy<ArcInfoCalTask, TaskHelp<wireOf(TaskFamily::kParam), 72>> {
public:
    static constexpr std::int32_t kArc = 1;
    static constexpr std::int32_t kFullCircle = 2;
    static constexpr const char* kTitle = "Arc information calculation error";

    using Pose = std::array<double, v::common::kCartesianAxes>;

    ArcInfoCalTask();
    ArcInfoCalTask(const ArcInfoCalTask& other);
    ~ArcInfoCalTask() override;

    std::string getDescribe() override;
    void run(void* context) override;

    std::int32_t path_type = 0;
    std::vector<Pose> path_points;
    std::vector<double> arc_info;  // the answer

private:
    // 0 and the answer in arc_info, or the reason the task fails with.
    void fail(const char* reason);
    void fail(std::int32_t code);
    void failedShape();

    std::shared_ptr<v::tpl::ArcNew> arc_;
    std::shared_ptr<v::tpl::PathInputParams> input_;
};

}  // namespace rc::control
