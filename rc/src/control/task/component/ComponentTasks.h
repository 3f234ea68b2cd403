#pragma once
// The component-service tasks of the user interface (main type 20), made
// only by name and run one at a time by the file handler. They manage named
// links to external task services and call a linked service's function,
// through the registry that ComponentLinks reaches:
//
// | name                | type | "req" keys                      | "res" keys | ends Finished when               |
// |---------------------|------|---------------------------------|------------|----------------------------------|
// | "createKestrelCom"  | 20/1 | "name", "ip", "port" (0 absent) | -          | the link is registered           |
// | "connectKestrelCom" | 20/2 | "name"                          | -          | the link's connection is usable  |
// | "closeKestrelCom"   | 20/3 | "name"                          | -          | always (also for an unknown name)|
// | "getKestrelCom"     | 20/4 | -                               | "list"     | always                           |
// | "callKestrelTask"   | 20/5 | "com_name", "task_name", "arg"  | "ret"      | the service answered             |
//
// Failures end Error (6) with no error code and no record. A "req" key
// that is absent, or a port outside 0..65535, ends the task Error without
// touching the registry; a key of the wrong JSON type, or a text that is no
// request, makes fromString throw std::logic_error with nothing changed (the
// request is refused unqueued). None of them opens a connection but
// "connectKestrelCom"; a failed call leaves "ret" as it was.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/task/Task.h"

namespace rc::control {

class CreateKestrelComTask : public TaskCopy<CreateKestrelComTask, TaskHelp<wireOf(TaskFamily::kComponent), 1>> {
public:
    static constexpr std::int32_t kMaxPort = 65535;

    std::string getDescribe() override { return "CreateKestrelComTask"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string com_name;
    std::string ip;
    std::uint32_t port = 0;

private:
    bool complete_ = false;  // "name" and "ip" present, port in range
};

class ConnectKestrelComTask : public TaskCopy<ConnectKestrelComTask, TaskHelp<wireOf(TaskFamily::kComponent), 2>> {
public:
    std::string getDescribe() override { return "ConnectKestrelComTask"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string com_name;

private:
    bool complete_ = false;
};

class CloseKestrelComTask : public TaskCopy<CloseKestrelComTask, TaskHelp<wireOf(TaskFamily::kComponent), 3>> {
public:
    std::string getDescribe() override { return "CloseKestrelComTask"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string com_name;

private:
    bool complete_ = false;
};

class GetKestrelComTask : public TaskCopy<GetKestrelComTask, TaskHelp<wireOf(TaskFamily::kComponent), 4>> {
public:
    std::string getDescribe() override { return "GetKestrelComTask"; }
    std::string toString() override;
    void run(void* context) override;

    std::vector<std::string> list;
};

class CallKestrelTaskTask : public TaskCopy<CallKestrelTaskTask, TaskHelp<wireOf(TaskFamily::kComponent), 5>> {
public:
    std::string getDescribe() override { return "CallKestrelTaskTask"; }
    void fromString(const std::string& text) override;
    // Also written, with a newline, to the standard output.
    std::string toString() override;
    void run(void* context) override;

    std::string com_name;
    std::string task_name;
    std::string arg;
    std::string ret;

private:
    bool complete_ = false;  // "com_name", "task_name" and "arg" present
};

}  // namespace rc::control
