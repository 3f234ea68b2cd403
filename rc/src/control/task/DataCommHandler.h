#pragma once
// The data-communication handler: script sockets, RS485, CAN and client
// disconnection, one task at a time.
#include "control/task/WorkerHandler.h"

namespace rc {
namespace control {

class DataCommHandler : public WorkerHandler {
public:
    DataCommHandler();
    ~DataCommHandler() override;
    // Starts the handler thread; tasks accepted before wait in the queue.
    void start();

private:
    void run_thread();
};

}  // namespace control
}  // namespace rc
