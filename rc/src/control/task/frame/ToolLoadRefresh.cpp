/*
 * Computes the forces and torques that the tool load and the arm's motion should produce at the
 * end and base force sensors, and hands them to the sensors as their force values. Joint states
 * from the status record and the current tool, payload and gravity feed a rigid-body solver, whose
 * two wrenches are then carried into the sensor frames. The chain and solver are built on the
 * first prediction and kept, so later calls only update the tool and solve again.
 */
#include "control/task/frame/ToolLoadRefresh.h"

#include <algorithm>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "control/base/GlobalValue.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/frame/FrameLinks.h"
#include "kdl/ChainDySolver.h"
#include "mbl/Frame.h"
#include "mbl/PoseArray.h"

namespace rc::control {

namespace {

using v::mbl::frameOf;
using v::common::kCartesianAxes;
using Pose = std::array<double, kCartesianAxes>;

// The dynamics solver's own time step (s), not the period of a cycle: the
// refresh runs on the arm cycle and on the slow cycle alike, and the
// rigid-body wrenches do not depend on it.
constexpr double kDynamicsSolverOwnStep = 0.016;

// Plain matrix times vector. The first three entries are force and the last three torque, matching
// the block layout of forceJacobian.
std::array<double, kCartesianAxes> applyJacobian(const WrenchMatrix& j, const v::kdl::Vector6& w) {
    std::array<double, kCartesianAxes> out{};
    for (std::size_t r = 0; r < kCartesianAxes; ++r) {
        double sum = 0.0;
        for (std::size_t c = 0; c < kCartesianAxes; ++c) sum += j[r][c] * w[static_cast<int>(c)];
        out[r] = sum;
    }
    return out;
}

// Position, velocity and acceleration of the served joints from the status
// record the arm cycle published last.
void statusJoints(v::kdl::Vector10& q, v::kdl::Vector10& qd, v::kdl::Vector10& qdd) {
    // The clamp keeps a bad count from reaching past the joints of the record.
    const int joints =
        std::clamp(GlobalValue::s_joint_count.load(std::memory_order_relaxed), 0, v::common::kRecordJoints);
    const DataBlock& status = GlobalValue::s_data_robot;
    for (int j = 0; j < 10; ++j) {
        // The solver's vectors have ten entries whatever the arm; with six joints, entries 6 to 9
        // stay zero.
        q[j] = qd[j] = qdd[j] = 0.0;
        if (j >= joints) continue;
        const std::size_t k = static_cast<std::size_t>(j);
        q[j] = static_cast<double>(relaxedLoad(status.joints[k].position));
        qd[j] = static_cast<double>(relaxedLoad(status.joints[k].velocity));
        qdd[j] = static_cast<double>(relaxedLoad(status.joints[k].acceleration));
    }
}

}  // namespace

// Builds the matrix that carries a wrench from the frame described by pose into the frame pose is
// given in. Force is only rotated; torque is rotated and gains the lever arm p x F. With no
// rotation, p = (0, 0, 0.1) and F = (10, 0, 0), entry j[4][0] is 0.1 and the added torque is (0,
// 1, 0).
WrenchMatrix forceJacobian(const Pose& pose) {
    const v::mbl::Frame f = frameOf(pose);
    const v::mbl::Matrix3& r = f.rotation.matrix;
    const double px = pose[0], py = pose[1], pz = pose[2];
    // [p]x R, row by row: (p x column) of R.
    WrenchMatrix j{};
    // The rotation fills both diagonal blocks; the upper right block stays zero because a torque
    // adds nothing to the force.
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            j[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] = r(row, col);
            j[static_cast<std::size_t>(row + 3)][static_cast<std::size_t>(col + 3)] = r(row, col);
        }
    }
    for (int col = 0; col < 3; ++col) {
        const double cx = r(0, col), cy = r(1, col), cz = r(2, col);
        j[3][static_cast<std::size_t>(col)] = py * cz - pz * cy;
        j[4][static_cast<std::size_t>(col)] = pz * cx - px * cz;
        j[5][static_cast<std::size_t>(col)] = px * cy - py * cx;
    }
    return j;
}

Pose inversePose(const Pose& pose) {
    // The angles must come back in the convention frameOf reads, as forceJacobian turns this
    // result into a frame again.
    const v::mbl::Vector6 v = frameOf(pose).Inverse().toCartVector(v::mbl::XYZ_FIXED);
    Pose out{};
    for (int i = 0; i < kCartesianAxes; ++i) out[static_cast<std::size_t>(i)] = v[i];
    return out;
}

ToolLoadRefresh::ToolLoadRefresh() = default;
ToolLoadRefresh::~ToolLoadRefresh() = default;

// When the prediction fails the sensors keep their previous values. With no sensors registered the
// call still succeeds and last_ holds the new result.
bool ToolLoadRefresh::run(const RobotModel& model, const RobotModel::CoordinateRecord& frames) {
    if (!predict(model, frames)) return false;
    if (ForceSensorZeroing* sensors = FrameLinks::sensors()) {
        sensors->setForceValue(ForceSensorSide::kEnd, last_.end);
        sensors->setForceValue(ForceSensorSide::kBase, last_.base);
    }
    return true;
}

bool ToolLoadRefresh::predict(const RobotModel& model, const RobotModel::CoordinateRecord& frames) {
    if (model.chain == nullptr) return false;
    if (!chain_) {
        // Set-up allocation, once per task class.
        chain_ = std::make_unique<v::kdl::Chain>(*model.chain);
        solver_ = std::make_unique<v::kdl::ChainDySolver>(*chain_, kDynamicsSolverOwnStep);
    }
    const Pose tcpPose = frames.tool.coordinate.getCombineBias();
    v::kdl::Vector6 tcp;
    for (int i = 0; i < kCartesianAxes; ++i) tcp[i] = tcpPose[static_cast<std::size_t>(i)];
    // Tool and payload are set on every call and before the solve, so a changed tool counts at
    // once.
    chain_->UpdateTcp(tcp, frames.tool.tool, frames.tool.payload);

    v::kdl::Vector10 q, qd, qdd;
    statusJoints(q, qd, qdd);
    v::kdl::Vector3 gravity;
    for (int i = 0; i < 3; ++i) gravity[i] = frames.gravity[static_cast<std::size_t>(i)];
    const v::kdl::Vector10 noExternalTorque;
    v::kdl::Vector10 tau;
    v::kdl::Vector6 endWrench, baseWrench;
    // The call also delivers joint torques in tau, which are not used; only the two wrenches
    // matter here.
    solver_->LinkDynamics(q, qd, qdd, gravity, noExternalTorque, tau, endWrench, baseWrench);

    // The end sensor's pose is inverted first, because this wrench goes into the frame that pose
    // describes. The base sensor's pose below is used as it stands, so the two lines must not be
    // made alike.
    last_.end = applyJacobian(forceJacobian(inversePose(frames.endSensorCoordinate)), endWrench);
    last_.base = applyJacobian(forceJacobian(frames.baseSensorCoordinate), baseWrench);
    return true;
}

}  // namespace rc::control
