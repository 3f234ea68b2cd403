/*
 * Builds the reply for received serial bytes, writing each byte as a JSON number; an empty vector
 * gives an empty array.
 */
#include "control/task/io/SerialReadReply.h"

#include "control/task/Task.h"
#include "control/task/TaskReplyWriter.h"

namespace rc::control {

std::string serialReadReply(const Task& task, const std::vector<std::uint8_t>& data, std::int32_t time) {
    // Success is fixed here, so the task must have ended before the call.
    TaskReplyWriter reply(task, task.getTaskState() == Task::Finished);
    reply.w.Key("data");
    reply.w.StartObject();
    reply.w.Key("data");
    reply.w.StartArray();
    for (std::uint8_t b : data) reply.w.Uint(b);
    reply.w.EndArray();
    reply.w.Key("time");
    reply.w.Int(time);
    reply.w.EndObject();
    return reply.finish();
}

}  // namespace rc::control
