#pragma once
// The project, program and log tasks of the user interface (main type 5, run
// one after another by the file handler's thread), read and answered as every
// management task is (see AccountTasks.h):
//
// | name                | type  | "req" keys             | effect                                        |
// |---------------------|-------|------------------------|-----------------------------------------------|
// | "switchProject"     | 5/10  | "name"                 | current project of system.json; saved, synced |
// |                     |       |                        | (a project that is not loadable: 1/515, Error)|
// | "addProject"        | 5/16  | "name", "template"     | Project::addProject                           |
// | "deleteProject"     | 5/17  | "name"                 | Project::deleteProject                        |
// | "getProjectList"    | 5/18  | -                      | "list": [{"name"}...] or []                   |
// | "renameProjectName" | 5/19  | "name", "newName"      | Project::renameProject                        |
// | "exportProject"     | 5/20  | "name", "path"         | tar at path, under the project lock           |
// | "importProject"     | 5/21  | "name", "path"         | Project::importProject                        |
// | "saveProject"       | 5/23  | -                      | FileSystem::saveProject under the project lock |
// | "setCurrentProgram" | 5/31  | "name"                 | project settings' current program (not saved) |
// | "setDefaultProgram" | 5/34  | "name"                 | project settings' default program ("" clears; |
// |                     |       |                        | else a name of P/program, else Error)         |
// | "loadLogList"       | 5/54  | -                      | "list": [{"name"}...] or []                   |
// | "loadLogById"       | 5/55  | "name"                 | "log": [line...] or []                        |
// | "exportLogs"        | 5/56  | "path"                 | <home>/logs packed at path                    |
// | "exportFolder"      | 5/95  | "path", "target", "type" | folder packed at target                     |
// | "importFolder"      | 5/96  | "path", "target", "type" | type 1: archive unpacked into target        |
// | "checkDuplicate"    | 5/97  | "path", "target"       | "list": [{"name","type"}...] of clashes       |
// | "triggerDiagnosisLog" | 5/115 | -                    | asks the diagnosis recorder for a dump        |
// | "changeRecipe"      | 5/35  | "type", "name", "socket_name" | one interface's recipe (ChangeRecipeTask) |
//
// Project names ("name", "newName", "template") and log names are single
// entries of their folder: an empty name, one holding '/' or NUL, "." or
// ".." ends the task Error at once, with no record, and touches nothing.
// Paths ("path", "target") go through RequestPaths before anything is read
// or written: folders that are packed, unpacked into or compared lie inside
// the home, archives inside the home or below a removable-media root. A
// refused path ends the task Error with its own failure record (exportProject
// 1/518, importProject 1/519, exportFolder and exportLogs 1/2824,
// importFolder and checkDuplicate 1/2825; the detail names the path) and the
// reason in the reply's "error". Archives are unpacked member by member
// (nothing lands outside the folder) and the tools run with an argument
// list, never through a shell.
//
// The progress values (GlobalValue::s_progress, s_progress_type,
// s_progress_string) read 50, 6, "Exporting" while an export runs and 100,
// -1, "" after every export, whatever its end.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/DescribeText.h"
#include "control/task/Task.h"

namespace rc::control {

// The diagnosis recorder lives in a folder listed after this one; the
// start-up fills the slot with its dump request before the dispatcher runs.
// Empty: there is no recorder, and the request is dropped.
struct DiagnosisDumpLinks {
    using DumpFun = void (*)();
    static std::atomic<DumpFun> s_dump;
};

class AddProjectTask : public TaskCopy<AddProjectTask, TaskHelp<wireOf(TaskFamily::kManagement), 16>> {
public:
    std::string getDescribe() override { return "AddProjectTask:value{name:" + describetext::shown(name) + "}"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string templateName;
    std::string name;
};

// Delete, switch and the two program settings take one name.
class ProjectNameTaskFields {
public:
    std::string name;

protected:
    void read(const std::string& text);
};

class DeleteProjectTask
    : public TaskCopy<DeleteProjectTask, TaskHelp<wireOf(TaskFamily::kManagement), 17>>,
      public ProjectNameTaskFields {
public:
    std::string getDescribe() override { return "DeleteProjectTask:value{name:" + describetext::shown(name) + "}"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;
};

class SwitchProjectTask
    : public TaskCopy<SwitchProjectTask, TaskHelp<wireOf(TaskFamily::kManagement), 10>>,
      public ProjectNameTaskFields {
public:
    std::string getDescribe() override { return "SwitchProjectTask:value{name:" + describetext::shown(name) + "}"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;
};

class SetDefaultProgramTask
    : public TaskCopy<SetDefaultProgramTask, TaskHelp<wireOf(TaskFamily::kManagement), 34>>,
      public ProjectNameTaskFields {
public:
    std::string getDescribe() override { return "SetDefaultProgramTask:value{name:" + describetext::shown(name) + "}"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;
};

class SetCurrentProgramTask
    : public TaskCopy<SetCurrentProgramTask, TaskHelp<wireOf(TaskFamily::kManagement), 31>>,
      public ProjectNameTaskFields {
public:
    std::string getDescribe() override { return "setCurrentProgram:value{name:" + describetext::shown(name) + "}"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;
};

class RenameProjectTask : public TaskCopy<RenameProjectTask, TaskHelp<wireOf(TaskFamily::kManagement), 19>> {
public:
    std::string getDescribe() override {
        return "RenameProjectTask:value{name:" + describetext::shown(name) +
               ",newName:" + describetext::shown(newName) + "}";
    }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
    std::string newName;
};

// Export and import of a whole project: a name and an archive path.
class ProjectArchiveTaskFields {
public:
    std::string name;
    std::string path;

protected:
    void read(const std::string& text);
};

class ExportProjectTask
    : public TaskCopy<ExportProjectTask, TaskHelp<wireOf(TaskFamily::kManagement), 20>>,
      public ProjectArchiveTaskFields {
public:
    std::string getDescribe() override { return "ExportProjectTask:value{name:" + describetext::shown(name) + "}"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;
};

class ImportProjectTask
    : public TaskCopy<ImportProjectTask, TaskHelp<wireOf(TaskFamily::kManagement), 21>>,
      public ProjectArchiveTaskFields {
public:
    std::string getDescribe() override { return "ImportProjectTask:value{name:" + describetext::shown(name) + "}"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;
};

// The tasks that reply "list": a JSON array, [] until one is made.
class ListReplyFields {
public:
    std::string list = "[]";

protected:
    std::string replyList(const Task& task) const;
};

class GetProjectListTask
    : public TaskCopy<GetProjectListTask, TaskHelp<wireOf(TaskFamily::kManagement), 18>>,
      public ListReplyFields {
public:
    std::string getDescribe() override { return "GetProjectListTask"; }
    void run(void* context) override;
    std::string toString() override { return replyList(*this); }
};

class LoadLogListTask
    : public TaskCopy<LoadLogListTask, TaskHelp<wireOf(TaskFamily::kManagement), 54>>,
      public ListReplyFields {
public:
    std::string getDescribe() override { return "LoadLogListTask"; }
    void run(void* context) override;
    std::string toString() override { return replyList(*this); }
};

class LoadLogByIdTask : public TaskCopy<LoadLogByIdTask, TaskHelp<wireOf(TaskFamily::kManagement), 55>> {
public:
    std::string getDescribe() override { return "LoadLogByIdTask"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;
    std::string toString() override;

    std::string name;
    std::string log = "[]";
};

class ExportLogsTask : public TaskCopy<ExportLogsTask, TaskHelp<wireOf(TaskFamily::kManagement), 56>> {
public:
    std::string getDescribe() override { return "ExportLogsTask"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string path;
};

class SaveProjectTask : public TaskCopy<SaveProjectTask, TaskHelp<wireOf(TaskFamily::kManagement), 23>> {
public:
    std::string getDescribe() override { return "SaveProjectTask"; }
    void run(void* context) override;
};

class TriggerDiagnosisLogTask
    : public TaskCopy<TriggerDiagnosisLogTask, TaskHelp<wireOf(TaskFamily::kManagement), 115>> {
public:
    std::string getDescribe() override { return "TriggerDiagnosisLogTask"; }
    void run(void* context) override;
};

// Switches the recipe of one interface to <project folder>/<name> (an empty
// name drops it), by type:
//   1 RS485, 2 CAN: through the project settings, which record the name on
//     success and clear it on failure;
//   3 port-2011 and 5 port-9350 socket server: the transport decides; the
//     name is recorded as the socket-server recipe on success;
//   4 the client or server socket called socket_name: the transport
//     decides; nothing is recorded;
//   6 EtherNet/IP: an acceptable recipe's name is recorded for the next
//     start (the running adapter keeps its recipe); another raises 1/772
//     and keeps the recorded name.
// Other types, and names leaving the project folder, end Error touching
// nothing.
class ChangeRecipeTask : public TaskCopy<ChangeRecipeTask, TaskHelp<wireOf(TaskFamily::kManagement), 35>> {
public:
    enum Interface : std::int32_t {
        kRS485 = 1,
        kCAN = 2,
        kSocketServer2011 = 3,
        kNamedSocket = 4,
        kSocketServer9350 = 5,
        kEthernetIP = 6,
    };
    static constexpr std::uint32_t kRefusedEipRecipe = 772;

    std::string getDescribe() override {
        return "ChangeRecipeTask:value{socketName:" + describetext::shown(socketName) +
               ",type:" + std::to_string(type) + "}";
    }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::int32_t type = 0;
    std::string name;
    std::string socketName;

private:
    // Ends Error with `reason` in the reply.
    void refuse(const std::string& reason);
    bool changeEthernetRecipe(const std::string& path);
};

class CheckDuplicateTask
    : public TaskCopy<CheckDuplicateTask, TaskHelp<wireOf(TaskFamily::kManagement), 97>>,
      public ListReplyFields {
public:
    std::string getDescribe() override {
        return "CopyFilesTask:value{target:" + describetext::shown(target) + ",path:" + describetext::shown(path) + "}";
    }
    void fromString(const std::string& text) override;
    void run(void* context) override;
    std::string toString() override { return replyList(*this); }

    std::string path;
    std::string target;
};

// Export and import of a program folder: folder or archive, target, type.
class FolderArchiveTaskFields {
public:
    std::string path;
    std::string target;
    std::int32_t type = 0;

protected:
    void read(const std::string& text);
};

class ExportFolderTask
    : public TaskCopy<ExportFolderTask, TaskHelp<wireOf(TaskFamily::kManagement), 95>>,
      public FolderArchiveTaskFields {
public:
    std::string getDescribe() override {
        return "ExportFolderTask:value{path:" + describetext::shown(path) + ",target:" + describetext::shown(target) +
               ",type:" + std::to_string(type) + "}";
    }
    void fromString(const std::string& text) override;
    void run(void* context) override;
};

class ImportFolderTask
    : public TaskCopy<ImportFolderTask, TaskHelp<wireOf(TaskFamily::kManagement), 96>>,
      public FolderArchiveTaskFields {
public:
    std::string getDescribe() override {
        return "ImportFolderTask:value{path:" + describetext::shown(path) + ",target:" + describetext::shown(target) +
               ",type:" + std::to_string(type) + "}";
    }
    void fromString(const std::string& text) override;
    void run(void* context) override;
};


}  // namespace rc::control
