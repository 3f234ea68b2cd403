#pragma once
// Records who wrote one of the arm's calibrations, when, and its version
// text (type 5/121, no task name: only the RPC service makes it). Run by the
// file handler's thread: writes into the components-version document's
// record of the given kind the controller serial number of the system
// settings ("controller_sn"), the clock in whole minutes since the Unix
// epoch as decimal text ("time") and `info` ("version"), then saves the
// document to its own path, or, while it has none, to
// <util>/<configuration name>/config/components_version.json. Another kind
// changes nothing but still saves. Always ends 4: a save that fails is
// reported by the document layer.
//
// Ownership: always owned through std::shared_ptr. Threading: fields are
// written by the creating thread before submission; run() executes on the
// file handler's thread.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class updateRobotCalibInfoTask
    : public TaskCopy<updateRobotCalibInfoTask, TaskHelp<wireOf(TaskFamily::kManagement), 121>> {
public:
    enum Kind : std::int32_t {
        kDynamic = 1,
        kKinematic = 2,
        kVibration = 3,
    };

    std::string getDescribe() override { return "updateRobotCalibInfoTask:type:" + std::to_string(type); }
    void run(void* context) override;

    std::int32_t type = 0;
    std::string info;
};

}  // namespace rc::control
