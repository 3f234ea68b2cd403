#pragma once
// The rule tasks of the browser user interface: they add, replace, delete
// and list the event rules of the running controller (RobotEventManagement).
// They change the rules in memory only; the project save writes them to the
// project's event_action.json.
//
// - "addRobotEvent" (17/1) and "updateRobotEvent" (17/3): "req" {"index",
//   "type", "num", "op", "value", "custom", "action": {"type", "num",
//   "value", "msg"}}; absent numbers read 0, "custom" and "msg" are
//   required. The rule with its action is stored in one step, replacing a
//   rule of that index.
// - "deleteRobotEvent" (17/2): "req" {"index"}; an absent rule changes nothing,
//   an absent index reads 0, and an index of the wrong JSON kind is refused
//   as the adds refuse it (read as 0 it would delete another rule).
// - "getRobotEvent" (17/4): answers the rules under "res"."list".
//
// A request the check refuses ends in state 8 with the reason as its error
// text and a "Task Parameter mismatch" record (193/1): a number of the wrong
// JSON kind, an event or action type outside 0 to 8, a missing "custom" or
// "msg", a text over 127 bytes, a run-program action whose program name is
// empty, absolute, holds "." or "..", or leads out of the project's program
// folder through a link, a new index while the registry holds its most rules.
//
// Ownership and threading: created by name through the task registry and
// run by the file handler's thread; every run holds one mutex shared by the
// four classes, so they never interleave.
#include <memory>
#include <mutex>
#include <string>

#include "control/filesystem/RobotEventRecords.h"
#include "control/task/Task.h"

namespace rc::control {

// The rule the add and update requests carry.
struct RobotEventRequest {
    EventData event;
    ActionData action;
    // Why the request cannot be carried out; empty when it can.
    std::string problem;

    // Reads "req" of the request text; never throws.
    void read(const std::string& text);
    // Sets `problem` for a rule that must not be stored; true when none.
    bool check();
};

class RobotEventTaskLock {
public:
    // Held by every run of the four rule tasks.
    static std::mutex s_mu;
};

class AddRobotEventTask : public TaskCopy<AddRobotEventTask, TaskHelp<wireOf(TaskFamily::kRobotEvent), 1>> {
public:
    AddRobotEventTask() = default;
    AddRobotEventTask(const AddRobotEventTask& other) : TaskCopy(other), request(other.request) {}

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    bool checkValid() override;
    void run(void* context) override;

    RobotEventRequest request;
};

class UpdateRobotEventTask : public TaskCopy<UpdateRobotEventTask, TaskHelp<wireOf(TaskFamily::kRobotEvent), 3>> {
public:
    UpdateRobotEventTask() = default;
    UpdateRobotEventTask(const UpdateRobotEventTask& other) : TaskCopy(other), request(other.request) {}

    std::string getDescribe() override { return "UpdateRobotEventTask:value{}"; }
    void fromString(const std::string& text) override;
    bool checkValid() override;
    void run(void* context) override;

    RobotEventRequest request;
};

class DeleteRobotEventTask : public TaskCopy<DeleteRobotEventTask, TaskHelp<wireOf(TaskFamily::kRobotEvent), 2>> {
public:
    DeleteRobotEventTask() = default;
    DeleteRobotEventTask(const DeleteRobotEventTask& other)
        : TaskCopy(other), index(other.index), type(other.type), problem(other.problem) {}

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    bool checkValid() override;
    void run(void* context) override;

    int index = 0;
    int type = 0;  // no request key sets it
    // Why the request cannot be carried out; empty when it can.
    std::string problem;
};

class GetRobotEventTask : public TaskCopy<GetRobotEventTask, TaskHelp<wireOf(TaskFamily::kRobotEvent), 4>> {
public:
    GetRobotEventTask() = default;
    GetRobotEventTask(const GetRobotEventTask& other) : TaskCopy(other), list(other.list) {}

    std::string getDescribe() override { return "GetRobotEventTask:value{}"; }
    void run(void* context) override;
    // The base answer with "list" (the rules as a JSON array) after "error".
    std::string toString() override;

    // The rules as JSON array text, filled by run.
    std::string list;
};

}  // namespace rc::control
