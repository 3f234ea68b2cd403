#pragma once
// The shared tele-robotics record: the master device's pose and the
// parameters of tele-robotics (scaling factors, protective forces, direction
// limits and the master's rotation), and the hand-over of both to the 4 ms
// streaming task (TeleRoboticsTask).
//
// Writers post whole values: the parameter task posts a whole parameter set,
// the master device link posts a whole pose. The 4 ms side never waits and
// never sees a value half written: at the start of its tick it takes the
// newest posted parameter set and pose (each a three-slot newest-value
// buffer) into its own copy, which keeps them for the next task.
//
// Ownership and threading: one process-wide record, s_tele_robotics, built at
// process start with every value zero. postParameters may be called from any
// thread (its callers are serialised by the record's mutex; the 4 ms side
// never takes it); parameters() gives the last posted set to other threads
// under the same mutex. postMasterPose has one writer thread, the master
// device link (nothing in this controller writes it yet). takeForCycle runs
// only on the arm cycle's thread and allocates nothing.
#include <array>
#include <cstddef>
#include <mutex>

#include "common/CartesianAxes.h"
#include "rtt/Port.h"

namespace rc::control {

struct TeleRoboParam {
    static constexpr std::size_t kAxes = v::common::kCartesianAxes;  // x, y, z, rx, ry, rz
    static constexpr std::size_t kRotation = 9;  // 3 x 3

    std::array<double, kAxes> master_pose{};  // x, y, z (mm), rx, ry, rz (deg)
    double force_scaling_factor = 0.0;
    double motion_scaling_factor = 0.0;
    double openhaptics_protect_force = 0.0;  // of the master device; only stored here
    std::array<double, kAxes> robot_flange_protect_force{};  // N, N m; the sign is not read
    std::array<bool, kAxes> direction_limit_switch{};
    std::array<double, kAxes> direction_limit_value{};
    std::array<double, kRotation> rotation{};  // column by column
};

class TeleRoboticsRecord {
public:
    using Pose = std::array<double, TeleRoboParam::kAxes>;

    // Every parameter of `p` but the master pose, which stays the link's.
    void postParameters(const TeleRoboParam& p);
    // The last posted parameter set (the master pose is not part of it).
    TeleRoboParam parameters() const;
    void postMasterPose(const Pose& pose);
    // Arm cycle only: the newest parameters and pose posted so far.
    const TeleRoboParam& takeForCycle();

    static TeleRoboticsRecord s_tele_robotics;

private:
    mutable std::mutex writers_;
    TeleRoboParam posted_{};  // guarded by writers_
    RTT::internal::LatestValue<TeleRoboParam> parameterSlot_;
    RTT::internal::LatestValue<Pose> poseSlot_;
    TeleRoboParam cycle_{};  // the arm cycle's copy
};

}  // namespace rc::control
