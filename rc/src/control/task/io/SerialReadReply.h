#pragma once
// The reply of a task that took received bytes from an RS485 port, the
// control box's or the tool's: the bytes and the request's "time", which
// only comes back to the caller.
#include <cstdint>
#include <string>
#include <vector>

namespace rc::control {

class Task;

// The task's reply with "data": {"data": [bytes], "time": time}; it
// succeeds when the task ended Finished.
std::string serialReadReply(const Task& task, const std::vector<std::uint8_t>& data, std::int32_t time);

}  // namespace rc::control
