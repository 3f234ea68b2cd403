#pragma once
// InitRobotDoneTask ("initRobotDone", 11/59): the robot's identity has been
// set up, so the marker file "clearRobotSN" in the home directory, which asks
// the next start to clear the identity record, is removed (and the file
// systems flushed). No payload, no request keys. Runs once on the file
// handler's thread and ends Finished (4), with or without a marker; a failed
// deletion raises the file-deletion error and still ends Finished.
//
// No wait follows the deletion: sync() has written it out when it returns,
// and a wait would hold every task queued behind this one at the file
// handler.
//
// Ownership: std::shared_ptr (make_shared, copy()). Threading: run() on the
// file handler's thread only.
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class InitRobotDoneTask : public TaskCopy<InitRobotDoneTask, TaskHelp<wireOf(TaskFamily::kParam), 59>> {
public:
    static constexpr const char* kMarkerName = "clearRobotSN";

    std::string getDescribe() override { return "InitRobotDoneTask"; }
    void run(void* context) override;
};

}  // namespace rc::control
