// Work-object moves (parseMoveWobj): the tool moves by an increment given in
// the axes of a work object. The planner adds increments in the axes of the
// tool, so the increment is turned here into the current tool's axes; the
// start is the last planned flange pose. The external axes stay where they
// are.
#include <array>

#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/MoveControl6New.h"
#include "control/motion/MoveControl6NewParseSteps.h"
#include "control/task/motion/MoveTasks.h"
#include "mbl/Constants.h"
#include "mbl/Frame.h"
#include "common/CartesianAxes.h"

namespace rc::control {

namespace {

using Steps = MoveControl6NewParseSteps;
using v::mbl::Frame;
using v::mbl::rad2deg;
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;
using v::mbl::Vector3;
using v::mbl::Vector6;

constexpr std::uint32_t kCheckpointWobj = 0xFF000016;
constexpr int kIncrementColumn = 1;

Frame frameOf(const Vector6& pose) { return Frame::fromCartVector(pose, v::mbl::XYZ_FIXED); }

Frame frameOf(const std::array<double, kCartesianAxes>& pose) {
    Vector6 v;
    for (int c = 0; c < kCartesianAxes; ++c) v(c) = pose[static_cast<std::size_t>(c)];
    return frameOf(v);
}

Frame operator*(const Frame& a, const Frame& b) { return Frame(a.homogeneous * b.homogeneous); }

}  // namespace

int MoveControl6New::parseMoveWobj(std::shared_ptr<MoveWobjTask> task, v::rtl::trajPlanPackage& package) {
    Steps::checkpoint(kCheckpointWobj);
    ++package.id;
    const MoveData& data = task->getData();
    Steps::startPath(package, v::tpl::PATH_LINE_TCP, Steps::kTwoPoints);
    package.path_params.rpyType = Steps::kCartesianRpyType;
    Steps::cartesianColumn(package, 0, out_point.motion.flange_pos);

    // The work object's pose is taken whatever use_wobj says; the flag and
    // the name only decide whether a scheme carries it.
    std::array<double, kCartesianAxes> wobj = data.wobj.bias;
    Steps::schemeWobj(data, wobj);
    const RobotModel::CoordinateRecords::Reader coordinate = robot_model->coordinate.read();
    const std::array<double, kCartesianAxes> tool =
        coordinate ? coordinate->tool.coordinate.getCombineBias() : std::array<double, kCartesianAxes>{};
    const std::array<double, kCartesianAxes> base =
        robot_state != nullptr ? robot_state->baseFrame : std::array<double, kCartesianAxes>{};

    // The tool in the work object, and the increment in the tool's axes.
    const Frame tcp = frameOf(wobj).Inverse() * frameOf(base) * frameOf(out_point.motion.flange_pos) * frameOf(tool);
    const v::mbl::Matrix3 back = tcp.rotation.matrix.transpose();
    const MovePose& d = data.target_pose;
    const Vector3 move = back * Vector3{d[0], d[1], d[2]};
    const Vector3 turn = back * Vector3{d[3], d[4], d[5]};
    double* rows[kCartesianAxes];
    for (int c = 0; c < kCartesianAxes; ++c) rows[c] = package.path_params.row(c);
    for (int c = 0; c < kTranslationAxes; ++c) {
        rows[c][kIncrementColumn] = move(c) * v::mbl::m2mm;
        rows[kFirstRotationAxis + c][kIncrementColumn] = turn(c) * rad2deg;
    }
    if (combine_motion_on) package.path_params.weld = weld_params;

    if (!(data.vel >= Steps::kMinCartSpeed && data.vel <= Steps::kMaxCartSpeed)) return Steps::refuseSpeed(true);
    if (!(data.acc >= Steps::kMinCartAcc)) return Steps::refuseAcc(true);
    const RobotMotionPara& para = robot_model->motionPara;
    Steps::cartesianLimits(package, para, data.vel, data.acc, data.defined_acc);
    Steps::setUserDefinedAcc(*this, data.defined_acc);
    Steps::schemeRecords(package, out_point, Steps::kTwoPoints, true);

    if (!(data.rad >= 0.0 && data.rad < Steps::kMaxBlendRadius)) return Steps::refuseBlend(true);
    Steps::setBlend(package, data.rad * v::mbl::m2mm, data.rad > 0.0, para.blend_ahead);
    return Steps::handOverOps(*this, data.op);
}

}  // namespace rc::control
