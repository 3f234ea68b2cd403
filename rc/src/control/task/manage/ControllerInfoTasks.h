#pragma once
// The controller-information, topology, bus-port and plugin tasks of the
// user interface (main type 5, run one after another by the file handler).
//
//   "getVersion" 5/74, "getControllerType" 5/91, "hasManager" 5/109,
//   "getRCUUID" 5/111: read what the runtime holds; always end 4.
//   "setTopology" 5/81: a folder name under <home>/topology into the system
//     settings, saved to <util>/system.json; an empty name is none. A name
//     that is no plain file name (PlainFileName: a "/", "." or "..", a
//     control byte, longer than NAME_MAX) ends 6 with that reason and
//     nothing changed.
//   "importTopology" 5/80: copies the archive into <home>/topology, unpacks
//     it there (members confined to that folder) and removes the copy.
//   "installPlugin" 5/75: empties the staging folder
//     <home>/plugins_custom/.temp and unpacks the archive into it; a failure
//     raises 1/3329 "Install plugin failed".
//   "uninstallPlugin" 5/76: deletes one folder strictly inside
//     <home>/plugins_custom.
//   "setProfinetPort" 5/106, "setEthernetPort" 5/107: the bus's interface
//     (0 none, k the k-th network entry) and enable flag, held in memory;
//     "getBusPort" 5/108 reads both back.
//
// Archive paths (importTopology, installPlugin) are files inside the home
// (uploads land there) or on a removable medium, as RequestPaths admits an
// archive: any other path ends 6 and nothing is read. No program is started
// through a shell.
//
// Ownership: always owned through std::shared_ptr. Threading: fields are
// written by the creating thread before submission; run() executes on the
// file handler's thread.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

// The bus numbers of the system documents.
enum class IndustrialBus : int { Profinet = 0, EthernetIp = 1 };

class GetVersionTask : public TaskCopy<GetVersionTask, TaskHelp<wireOf(TaskFamily::kManagement), 74>> {
public:
    std::string getDescribe() override;
    void run(void* context) override;
    // "softwareVersion", "IOVersion", "safetyVersion", "servoVersion",
    // "flangeVersion", "safetyHardwareVersion", "softwareBuildVersion".
    std::string toString() override;

    std::string software;
    std::string io;
    std::string safety;
    std::string servo;
    std::string flange;
    std::string safetyHardware;
    std::string softwareBuild;
};

// The one "path" key of the archive and plugin tasks.
template <int Sub>
class ArchivePathTask : public TaskHelp<wireOf(TaskFamily::kManagement), Sub> {
public:
    void fromString(const std::string& text) override;
    std::string path;
};

class InstallPluginTask : public TaskCopy<InstallPluginTask, ArchivePathTask<75>> {
public:
    std::string getDescribe() override { return "InstallPluginTask"; }
    void run(void* context) override;
};

class UninstallPluginTask : public TaskCopy<UninstallPluginTask, ArchivePathTask<76>> {
public:
    std::string getDescribe() override { return "UninstallPluginTask"; }
    void run(void* context) override;
};

class ImportTopologyTask : public TaskCopy<ImportTopologyTask, ArchivePathTask<80>> {
public:
    std::string getDescribe() override { return "ImportTopologyTask"; }
    void run(void* context) override;
};

class SetTopologyTask : public TaskCopy<SetTopologyTask, TaskHelp<wireOf(TaskFamily::kManagement), 81>> {
public:
    std::string getDescribe() override { return "SetTopologyTask"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
};

class GetControllerTypeTask : public TaskCopy<GetControllerTypeTask, TaskHelp<wireOf(TaskFamily::kManagement), 91>> {
public:
    std::string getDescribe() override { return "GetControllerTypeTask:value{type:" + std::to_string(type) + "}"; }
    void run(void* context) override;
    std::string toString() override;  // adds "type"

    std::int32_t type = 0;
};

// "req": {"port": int, "enable": bool}. A port below 0 or above the number
// of network entries ends 6 with nothing stored.
template <int Sub, IndustrialBus Bus>
class SetBusPortTask : public TaskHelp<wireOf(TaskFamily::kManagement), Sub> {
public:
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::int32_t port = 0;
    bool enable = false;
};

class SetProfinetPort : public TaskCopy<SetProfinetPort, SetBusPortTask<106, IndustrialBus::Profinet>> {
public:
    std::string getDescribe() override { return "SetProfinetPort"; }
};

class SetEthernetPort : public TaskCopy<SetEthernetPort, SetBusPortTask<107, IndustrialBus::EthernetIp>> {
public:
    std::string getDescribe() override { return "SetEthernetPort"; }
};

// Each bus's port is the number of the first network entry whose interface
// is the bus's, 0 when none is.
class GetBusPortTask : public TaskCopy<GetBusPortTask, TaskHelp<wireOf(TaskFamily::kManagement), 108>> {
public:
    std::string getDescribe() override { return "GetBusPortTask"; }
    void run(void* context) override;
    // "port": [PROFINET, EtherNet/IP], "enable": [PROFINET, EtherNet/IP].
    std::string toString() override;

    std::int32_t profinetPort = 0;
    std::int32_t ethernetPort = 0;
    bool profinetEnable = false;
    bool ethernetEnable = false;
};

// "exist": 0 without the manager marker, else 2 when the companion manager
// process runs and 1 when it does not.
class HasManagerTask : public TaskCopy<HasManagerTask, TaskHelp<wireOf(TaskFamily::kManagement), 109>> {
public:
    static constexpr const char* kManagerProcess = "brix_manager";

    std::string getDescribe() override { return "HasManagerTask"; }
    void run(void* context) override;
    std::string toString() override;

    std::int32_t exist = 0;
};

// "id" in "res": the controller's UUID of this start.
class GetRCUUIDTask : public TaskCopy<GetRCUUIDTask, TaskHelp<wireOf(TaskFamily::kManagement), 111>> {
public:
    std::string getDescribe() override { return "GetRCUUIDTask"; }
    void run(void* context) override;
    std::string toString() override;
};


}  // namespace rc::control
