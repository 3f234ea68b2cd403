#pragma once
// Handler of the task-control tasks (main type 3). Keeps each control task
// until it reports its end, runs every pending one again each 20 ms cycle,
// and works out the program state from the active list after every cycle.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "control/task/BaseHandler.h"

namespace rc {
namespace control {

class RCHandler : public BaseHandler {
public:
    static constexpr int kCycleMicroseconds = 20000;

    RCHandler();
    ~RCHandler() override;

private:
    void runThread();
    void programStateUpkeep(TaskDispatcher& dispatcher);

    std::atomic<bool> stop_{false};
    std::vector<std::shared_ptr<Task>> pending_;  // only the handler thread touches it
    std::thread thread_;
};

}  // namespace control
}  // namespace rc
