/*
 * Hands parameters and poses to the arm cycle through separate slots, so that posting one does not
 * disturb the other.
 */
#include "control/task/param/TeleRoboticsRecord.h"

namespace rc::control {

TeleRoboticsRecord TeleRoboticsRecord::s_tele_robotics;

void TeleRoboticsRecord::postParameters(const TeleRoboParam& p) {
    const std::lock_guard<std::mutex> lock(writers_);
    posted_ = p;
    posted_.master_pose = Pose{};
    parameterSlot_.write(posted_);
}

TeleRoboParam TeleRoboticsRecord::parameters() const {
    const std::lock_guard<std::mutex> lock(writers_);
    return posted_;
}

void TeleRoboticsRecord::postMasterPose(const Pose& pose) { poseSlot_.write(pose); }

const TeleRoboParam& TeleRoboticsRecord::takeForCycle() {
    // A new parameter set overwrites all of cycle_ with a zero pose, so the last pose is saved and
    // put back.
    const Pose pose = cycle_.master_pose;
    parameterSlot_.read(cycle_, false);
    cycle_.master_pose = pose;
    poseSlot_.read(cycle_.master_pose, false);
    return cycle_;
}

}  // namespace rc::control
