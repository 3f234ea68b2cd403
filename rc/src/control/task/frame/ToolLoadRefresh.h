#pragma once
// The tool-load refresh: after the tool frame or a load changed, the force
// sensors are re-zeroed to the wrench that the load model predicts for the
// present joint state, so that right afterwards each sensor reads the weight
// (and inertial load) of tool and payload in its own frame.
//
//   1. the loads come from the robot model's frame record as the task just
//      published it (tool frame with its offset, tool body, payload);
//   2. joints 1 to the joint count (at most 7) of the latest status record,
//      single precision widened to double; the rest 0;
//   3. Newton-Euler over a copy of the main chain that carries those loads
//      gives the end wrench (flange, its axes) and the base wrench (base
//      axes);
//   4. end sensor: the end wrench in the frame of the end sensor's mounting
//      pose, i.e. transformed by the pose of the inverse mounting frame;
//   5. base sensor: the base wrench transformed by the base sensor's
//      mounting pose itself.
//
// Ownership: each task class that refreshes keeps one of these for the life
// of the process. The chain copy and its solver are built on the first run
// (the only allocation); later runs allocate nothing and take no lock. The
// copy carries the loads itself, so the main chain, which the arm cycle
// loads from the frame record every tick, is never written from here.
//
// Threading: one refresh object belongs to one task class, whose tasks run
// on one cycle thread.
#include <array>
#include <memory>

#include "common/CartesianAxes.h"
#include "control/model/RobotModel.h"

namespace v::kdl {
class ChainDySolver;
}

namespace rc::control {

// Pose (x, y, z, rx, ry, rz; RPY type 0) to the 6 x 6 wrench transformation
// [R 0; [p]x R  R]: a wrench given in the frame's child axes, expressed in
// its parent's axes about the parent's origin. Row-major.
using WrenchMatrix = std::array<std::array<double, v::common::kCartesianAxes>, v::common::kCartesianAxes>;
WrenchMatrix forceJacobian(const std::array<double, v::common::kCartesianAxes>& pose);
// The pose of the inverse of a pose's frame, in the same convention.
std::array<double, v::common::kCartesianAxes> inversePose(const std::array<double, v::common::kCartesianAxes>& pose);

struct LoadWrenches {
    std::array<double, v::common::kCartesianAxes> end{};   // on the end sensor, in its frame
    std::array<double, v::common::kCartesianAxes> base{};  // on the base sensor, in its frame
};

class ToolLoadRefresh {
public:
    ToolLoadRefresh();
    ~ToolLoadRefresh();
    ToolLoadRefresh(const ToolLoadRefresh&) = delete;
    ToolLoadRefresh& operator=(const ToolLoadRefresh&) = delete;

    // Computes the predicted wrenches for `frames` on `model`'s main chain
    // and hands them to the sensors (FrameLinks). False, nothing done, when
    // the model has no chain yet.
    bool run(const RobotModel& model, const RobotModel::CoordinateRecord& frames);
    // The same prediction, kept in last() and handed to no sensor.
    bool predict(const RobotModel& model, const RobotModel::CoordinateRecord& frames);

    // The wrenches of the latest run.
    const LoadWrenches& last() const { return last_; }

private:
    std::unique_ptr<v::kdl::Chain> chain_;
    std::unique_ptr<v::kdl::ChainDySolver> solver_;
    LoadWrenches last_;
};

}  // namespace rc::control
