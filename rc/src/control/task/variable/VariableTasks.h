#pragma once
// The variable tasks of the user interface: add, change, delete and list the
// project's global variables and the plug-in variables by name. A name
// resolves through getVariablePtr ("n" the project's values.json, "dom.n"
// plug-in domain "dom"); a name that resolves to no store (empty, or an
// empty domain as in ".n") ends 6 and changes nothing.
//
// - "addValue" (5/57): "req" {"name", "type", "persistent", "desc"?, "value"}:
//   a new variable starting at its initial value ("value"); 6 and record
//   2305 when the name exists.
// - "setValueInit" (5/58): "req" {"name", "type", "persistent",
//   "only_value"?, "desc"?, "value"}: initial and current value, persistent
//   flag and description; with "only_value": true the current value only.
//   6 and record 2306 for no such variable or another type code.
// - "deleteValue" (5/59): "req" {"name"}; 6 and record 2307 when absent.
// - "getValueList" (5/60): "req" {"name"?}: the project's document, or
//   that plug-in domain's (created when missing); "res"."list" is the
//   document's JSON. Always 4.
// - "deleteValueDomain" (5/102): "req" {"name"}: the domain and all its
//   variables; 6 (no record) when there is no such domain.
//
// "value" is read by the type code: 0 a bool (only true is true), 1 and 9
// to 12 a number, 2 a string, 3 to 5 and 8 an array of numbers, 6 and 7 an
// array of arrays of numbers, 13 an array of bools, 14 an array of strings;
// other codes have no value. A request that is not as above (no "name", a
// value of another kind) fails to parse (std::logic_error).
//
// The documents change in memory; the project save writes them.
// Ownership and threading: created by name, run by the file handler's thread.
#include <memory>
#include <string>

#include "control/filesystem/Variable.h"
#include "control/task/DescribeText.h"
#include "control/task/Task.h"

namespace rc::control {

// What the add and set requests carry.
struct VariableRequest {
    std::string name;
    std::shared_ptr<Variable::Data> data = std::make_shared<Variable::Data>();
    bool only_value = false;

    // Reads "req" of the request; `task` names the request in errors.
    // "only_value" is read only `withOnlyValue`.
    void read(const std::string& text, const char* task, bool withOnlyValue);
};

class AddValueTask : public TaskCopy<AddValueTask, TaskHelp<wireOf(TaskFamily::kManagement), 57>> {
public:
    AddValueTask() = default;
    AddValueTask(const AddValueTask& other) : TaskCopy(other), name(other.name), data(other.data) {}

    std::string getDescribe() override { return "AddValueTask:value{name:" + describetext::shown(name) + "}"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
    std::shared_ptr<Variable::Data> data = std::make_shared<Variable::Data>();
};

class SetValueInitTask : public TaskCopy<SetValueInitTask, TaskHelp<wireOf(TaskFamily::kManagement), 58>> {
public:
    SetValueInitTask() = default;
    SetValueInitTask(const SetValueInitTask& other)
        : TaskCopy(other), name(other.name), data(other.data), only_value(other.only_value) {}

    std::string getDescribe() override { return "SetValueTask:value{name:" + describetext::shown(name) + "}"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
    std::shared_ptr<Variable::Data> data = std::make_shared<Variable::Data>();
    bool only_value = false;
};

class DeleteValueTask : public TaskCopy<DeleteValueTask, TaskHelp<wireOf(TaskFamily::kManagement), 59>> {
public:
    DeleteValueTask() = default;
    DeleteValueTask(const DeleteValueTask& other) : TaskCopy(other), name(other.name) {}

    std::string getDescribe() override { return "DeleteValueTask:value{name:" + describetext::shown(name) + "}"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
};

class GetValueListTask : public TaskCopy<GetValueListTask, TaskHelp<wireOf(TaskFamily::kManagement), 60>> {
public:
    GetValueListTask() = default;
    GetValueListTask(const GetValueListTask& other) : TaskCopy(other), domain(other.domain), list(other.list) {}

    std::string getDescribe() override { return "GetValueListTask"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;
    // The base answer with "list" (the document's JSON) after "error".
    std::string toString() override;

    std::string domain;
    std::string list;
};

class DeleteValueDomainTask : public TaskCopy<DeleteValueDomainTask, TaskHelp<wireOf(TaskFamily::kManagement), 102>> {
public:
    DeleteValueDomainTask() = default;
    DeleteValueDomainTask(const DeleteValueDomainTask& other) : TaskCopy(other), domain(other.domain) {}

    std::string getDescribe() override {
        return "DeleteValueDomainTask:value{name:" + describetext::shown(domain) + "}";
    }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string domain;
};

}  // namespace rc::control
