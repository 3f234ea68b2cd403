#pragma once
// "restoreFactorySettings" (1/7): leaves the marker file
// "<home>/restoreFactorySettings" (empty) on which the next start-up restores
// the factory state and then deletes the marker. Nothing is reset now.
//
// Ownership: created by name, owned by the dispatcher.
// Threading: run() is called once on the file handler's thread.
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class RestoreFactorySettingsTask
    : public TaskCopy<RestoreFactorySettingsTask, TaskHelp<wireOf(TaskFamily::kPower), 7>> {
public:
    static constexpr const char* kMarkerName = "/restoreFactorySettings";

    std::string getDescribe() override { return "RestoreFactorySettingsTask"; }
    void run(void* context) override;
};

}  // namespace rc::control
