#pragma once
// The reply a task writes in its toString:
// {"id": <task id>, "task": <name>, "res": {"success", "error", <fields>}}.
// The task adds its own fields to `w` between the constructor and finish().
//
// Include from .cpp files only (it pulls in rapidjson). Not thread-safe: one
// writer per reply.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "control/task/Task.h"

namespace rc::control {

class TaskReplyWriter {
public:
    TaskReplyWriter(const Task& task, bool success) : w(buffer_) {
        const std::string name = task.getName();
        const std::string error = task.getErrorCode();
        w.StartObject();
        w.Key("id");
        w.Int(task.getTaskId());
        w.Key("task");
        w.String(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
        w.Key("res");
        w.StartObject();
        w.Key("success");
        w.Bool(success);
        w.Key("error");
        w.String(error.c_str(), static_cast<rapidjson::SizeType>(error.size()));
    }

    std::string finish() {
        w.EndObject();
        w.EndObject();
        return std::string(buffer_.GetString(), buffer_.GetSize());
    }

private:
    rapidjson::StringBuffer buffer_;

public:
    rapidjson::Writer<rapidjson::StringBuffer> w;
};

}  // namespace rc::control
