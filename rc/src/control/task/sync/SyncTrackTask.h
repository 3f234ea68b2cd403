#pragma once
// 18/6: a place-holder task a tracking program holds while it follows the
// moving work object. It never ends by itself; a stop command ends it in
// order and a safety stop as an error, so a program can always leave it.
// No registry name and no handler of its own.
//
// Ownership and threading: run() on the thread that steps it.
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class SyncTrackTask : public TaskCopy<SyncTrackTask, TaskHelp<wireOf(TaskFamily::kSyncMove), 6>> {
public:
    SyncTrackTask() = default;
    SyncTrackTask(const SyncTrackTask& other) = default;

    std::string getDescribe() override { return "SyncTrack"; }
    void run(void* context) override;
};

}  // namespace rc::control
