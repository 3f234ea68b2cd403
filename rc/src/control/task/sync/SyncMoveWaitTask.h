#pragma once
// 18/5: waits on a sync client until the server starts to stop (the server
// publishes step 4), a stop or pause command arrives, or a safety stop ends
// it as an error. No registry name and no handler of its own.
//
// Ownership and threading: run() on the thread that steps it (the slow cycle).
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class SyncRegisters;

class SyncMoveWaitTask : public TaskCopy<SyncMoveWaitTask, TaskHelp<wireOf(TaskFamily::kSyncMove), 5>> {
public:
    SyncMoveWaitTask();
    SyncMoveWaitTask(const SyncMoveWaitTask& other) = default;

    std::string getDescribe() override { return "SyncMoveWait"; }
    void run(void* context) override;

    void setRegisters(SyncRegisters& block) { registers_ = &block; }

private:
    SyncRegisters* registers_;
};

}  // namespace rc::control
