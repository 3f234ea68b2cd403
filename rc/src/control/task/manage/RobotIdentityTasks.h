#pragma once
// The identity tasks of the user interface (file handler, one after
// another): the controller serial number, the robot identity
// (robot_sn.json), the marker that clears it at the next start and the
// import of an arm configuration.
//
//   "setControllerSN" 5/79: "controller_sn" of the system settings; the
//     access point is renamed "BrixZuruv_" + the last five characters of the
//     number (all of a shorter one), its passphrase kept; system.json (and
//     system_hardware.json when the hardware description holds the WiFi
//     record) and wifi.config are saved. A number with a byte below 0x20 or
//     0x7F would break wifi.config's lines, and one over kMaxSnBytes every
//     reply that carries the settings: checkValid refuses both (8, "Task
//     Parameter mismatch") before anything changes. Else always 4.
//   "getControllerSN" 11/104: replies "sn". Always 4.
//   "clearRobotSN" 5/82: writes the empty marker <home>/clearRobotSN; 6 when
//     it cannot be written.
//   "setRobotStructure" 5/72: type and serial number of the robot identity,
//     in memory until the next save of the documents. Always 4.
//   "getRobotStructure" 5/73: replies "series", "type", "sn", "ext".
//   "importArmConfig" 5/77: stages an arm configuration archive and its
//     robot_sn.json in <home>/update/sn_update for the next start (below).
//
// Import: both files must lie inside the home or on a removable medium (as
// RequestPaths admits an archive), the identity file be named
// exactly "robot_sn.json" (else 1/2827 "Robot sn file name mismatch",
// nothing copied) and the archive name be a plain file name. Both are
// copied into the staging folder; the identity must read with a serial
// number and a type (else code 0 "Robot sn parse error" with pause, both
// removed); the archive (tar, gzip) must unpack with a top-level "config"
// folder, members confined to the staging folder (else 1/2826 "import
// compressed file error", the staging folder emptied). The unpacked folder
// is removed again: the start-up applies the staged files. With "sync" the
// archive is unpacked once more and the arm's tool board written through a
// blocking "synchronize robot parameter" task of the bus controller; the
// import ends 4 only when that task ended 4, else 6.
//
// Ownership: always owned through std::shared_ptr. Threading: fields are
// written by the creating thread before submission; run() executes on the
// file handler's thread.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/DescribeText.h"
#include "control/task/Task.h"

namespace rc::control {

class SetControllerSNTask : public TaskCopy<SetControllerSNTask, TaskHelp<wireOf(TaskFamily::kManagement), 79>> {
public:
    static constexpr const char* kAccessPointPrefix = "BrixZuruv_";
    static constexpr std::size_t kAccessPointSnChars = 5;
    static constexpr std::size_t kMaxSnBytes = 64;

    std::string getDescribe() override { return "SetControllerSNTask:value{sn:" + describetext::shown(sn) + "}"; }
    void fromString(const std::string& text) override;
    bool checkValid() override;
    void run(void* context) override;
    // The access point's name for a serial number.
    static std::string accessPointName(const std::string& sn);

    std::string sn;
};

class GetControllerSNTask : public TaskCopy<GetControllerSNTask, TaskHelp<wireOf(TaskFamily::kParam), 104>> {
public:
    std::string getDescribe() override { return "GetControllerSNTask:{sn:" + describetext::shown(sn) + "}"; }
    void run(void* context) override;
    std::string toString() override;  // adds "sn"

    std::string sn;  // result
};

class ClearRobotSNTask : public TaskCopy<ClearRobotSNTask, TaskHelp<wireOf(TaskFamily::kManagement), 82>> {
public:
    static constexpr const char* kMarker = "clearRobotSN";

    std::string getDescribe() override { return "ClearRobotSNTask:value{name:}"; }
    void run(void* context) override;
};

class ImportArmConfigTask : public TaskCopy<ImportArmConfigTask, TaskHelp<wireOf(TaskFamily::kManagement), 77>> {
public:
    static constexpr const char* kIdentityFile = "robot_sn.json";
    // Below the home.
    static constexpr const char* kStaging = "update/sn_update";

    // How the synchronisation task is handed over and waited for; returns
    // its end state. RobotService::call (blocking) when unset; tests set it.
    using Submit = int (*)(const std::shared_ptr<Task>& task);
    static void setSubmit(Submit submit);

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string path_config;
    std::string path_sn;
    bool sync = false;

private:
    StateTask stage(const std::string& staging, const std::string& archiveName);
    StateTask synchronize(const std::string& staging, const std::string& archive);
};

class SetRobotStructureTask : public TaskCopy<SetRobotStructureTask, TaskHelp<wireOf(TaskFamily::kManagement), 72>> {
public:
    std::string getDescribe() override {
        return "SetRobotStructureTask:value{type:" + describetext::shown(type) + ",sn:" + describetext::shown(sn) + "}";
    }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string type;
    std::string sn;
};

class GetRobotStructureTask : public TaskCopy<GetRobotStructureTask, TaskHelp<wireOf(TaskFamily::kManagement), 73>> {
public:
    std::string getDescribe() override {
        return "GetRobotStructureTask:value{series:" + describetext::shown(series) +
               ",type:" + describetext::shown(type) + ",ext:" + describetext::shown(ext) +
               ",sn:" + describetext::shown(sn) + "}";
    }
    void run(void* context) override;
    std::string toString() override;

    std::string series;
    std::string type;
    std::string sn;
    std::string ext;
};


}  // namespace rc::control
