#pragma once
// The cloud tasks of the user interface (main type 15), made only by name:
//
// | name                      | type | run by           | "req" keys            | what it does                         |
// |---------------------------|------|------------------|-----------------------|--------------------------------------|
// | "cloudCheckUpdate"        | 15/1 | main connector   | -                     | asks whether an update exists        |
// | "cloudSoftwareUpdate"     | 15/2 | main connector   | -                     | downloads the announced package      |
// | "cloudBackupProject"      | 15/3 | main connector   | "name"                | archives, uploads and announces      |
// | "cloudRequireProjectList" | 15/4 | main connector   | -                     | asks for the backed-up projects      |
// | "cloudRecoverProject"     | 15/5 | main connector   | "name"                | asks for one of them back            |
// | "cloudSetIP"              | 15/6 | file handler     | "ip", "connect", ...  | sets the main link's broker; saves   |
// | "cloudGetInfo"            | 15/7 | file handler     | -                     | "connect", "ip", "update_cycle", ... |
//
// The connector's task thread runs 15/1 to 15/5 with its `CloudTaskLinks` as
// the argument of `run`, only while the main link is up (else they end
// Error unrun), and ends them Finished afterwards, whatever the server
// answers; the answers come later on the connector's own topics. A download
// that fails ends Error itself and leaves no package file behind.
//
// Requests: an absent key reads empty, false or its default; a key of the
// wrong JSON type refuses the request (std::logic_error, not submitted).
// Project names are one plain folder name of <home>/project: empty, ".",
// "..", a leading '-' or a path separator is not archived or asked for, nor
// a name whose backup archive (<name>#<time>.tar.gz) would be longer than a
// file name: the backup still reports its failure to the server and ends
// Error with the reason, as the recovery does.
// The broker address must read tcp://host:port or ssl://host:port (host a
// host name or a dotted IPv4 address, port 1 to 65535), else the task ends
// Error and nothing is stored.
//
// No task prints, logs, publishes or stores the object store's credentials.
#include <cstddef>
#include <memory>
#include <string>

#include "control/task/DescribeText.h"
#include "control/task/Task.h"

namespace rc::control {

class CloudCheckUpdateTask : public TaskCopy<CloudCheckUpdateTask, TaskHelp<wireOf(TaskFamily::kCloud), 1>> {
public:
    std::string getDescribe() override { return "CloudCheckUpdateTask"; }
    void run(void* port) override;
};

class CloudSoftwareUpdateTask : public TaskCopy<CloudSoftwareUpdateTask, TaskHelp<wireOf(TaskFamily::kCloud), 2>> {
public:
    std::string getDescribe() override { return "CloudSoftwareUpdateTask"; }
    void run(void* port) override;
};

class CloudBackupProjectTask : public TaskCopy<CloudBackupProjectTask, TaskHelp<wireOf(TaskFamily::kCloud), 3>> {
public:
    std::string getDescribe() override {
        return "CloudBackupProjectTask:value{name:" + describetext::shown(name) + "}";
    }
    void fromString(const std::string& text) override;
    void run(void* port) override;

    std::string name;
};

class CloudRequireProjectListTask
    : public TaskCopy<CloudRequireProjectListTask, TaskHelp<wireOf(TaskFamily::kCloud), 4>> {
public:
    std::string getDescribe() override { return "CloudRequireProjectListTask"; }
    void run(void* port) override;
};

class CloudRecoverProjectTask : public TaskCopy<CloudRecoverProjectTask, TaskHelp<wireOf(TaskFamily::kCloud), 5>> {
public:
    std::string getDescribe() override {
        return "CloudRecoverProjectTask:value{name:" + describetext::shown(name) + "}";
    }
    void fromString(const std::string& text) override;
    void run(void* port) override;

    std::string name;
};

// The main link's settings as the two settings tasks carry them.
struct CloudLinkFields {
    std::string ip;
    bool connect = true;
    bool update_cycle = false;
    bool cloud_private = false;
};

class CloudSetIPTask
    : public TaskCopy<CloudSetIPTask, TaskHelp<wireOf(TaskFamily::kCloud), 6>>,
      public CloudLinkFields {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;
};

class CloudGetInfoTask
    : public TaskCopy<CloudGetInfoTask, TaskHelp<wireOf(TaskFamily::kCloud), 7>>,
      public CloudLinkFields {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;
    // The base answer with "connect", "ip", "update_cycle", "cloud_private"
    // inside "res" after "error".
    std::string toString() override;
};

namespace cloudtask {

// The broker address "cloudSetIP" stores for an empty "ip".
constexpr const char* kDefaultBrokerAddress = "tcp://127.0.0.1:1883";
// Where the software package is downloaded, under the home.
constexpr const char* kPackagePath = "/update/version_update/update.tar.gz";

// Local time as "%Y-%m-%d-%H_%M_%S".
std::string getTime();
// Why `name` is no single plain entry name of a folder to hand to tar, or
// null: a plain file name (PlainFileName) that does not start with '-',
// which tar would take for an option.
const char* nameRefusal(const std::string& name);
// tcp:// or ssl://, a host name or dotted IPv4 address, ':' and a port
// 1 to 65535.
bool validBrokerAddress(const std::string& address);

// A text the cloud service sent, as it goes into one log line: shown as a
// describe text shows a field (describetext::shown), with kLogTextMax bytes
// whole. A message may be as large as the broker lets it be.
std::string logText(const std::string& text);
constexpr std::size_t kLogTextMax = 64 * 1024;

}  // namespace cloudtask

}  // namespace rc::control
