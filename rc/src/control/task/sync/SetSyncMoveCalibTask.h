#pragma once
// "setSyncMoveCalib" (18/1): installs a base pose between two sync robots
// (normally the result of "syncMoveCalib") as the process-wide
// GlobalValue::s_sync_base_trans and records it as the "calib" of the
// current project's sync settings. The pose is x, y, z (m) and rx, ry, rz
// (rad, R = Rz Ry Rx). A request without "value" as an array of exactly six
// numbers is refused (state 8): nothing is installed.
//
// Ownership and threading: run() once in the file-handler thread, the only
// writer of the base pose.
#include <array>
#include <memory>
#include <string>

#include "common/CartesianAxes.h"
#include "control/task/Task.h"

namespace rc::control {

class setSyncMoveCalibTask : public TaskCopy<setSyncMoveCalibTask, TaskHelp<wireOf(TaskFamily::kSyncMove), 1>> {
public:
    setSyncMoveCalibTask() = default;
    setSyncMoveCalibTask(const setSyncMoveCalibTask& other) = default;

    std::string getDescribe() override { return "setSyncMoveCalibTask"; }
    // A "value" that is not six numbers leaves the values untouched and the
    // task unusable (checkValid false).
    void fromString(const std::string& text) override;
    bool checkValid() override { return valueGiven; }
    void run(void* context) override;

    std::array<double, v::common::kCartesianAxes> value{};
    bool valueGiven = false;
};

}  // namespace rc::control
