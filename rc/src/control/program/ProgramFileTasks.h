#pragma once
// The program editor's file tasks (main type 4, run one after another by the
// file handler's thread): each reads its "req" strings (all required; a
// missing or non-string key refuses the request when it is read), calls one
// operation of the project's program store (ProjectProgram) and ends
// Finished (4), or Error (6) when the operation fails or refuses the name.
//
// | name           | type  | "req" keys        | extra "res" keys                   |
// |----------------|-------|-------------------|------------------------------------|
// | "deleteFolder" | 4/2   | "name"            | -                                  |
// | "renameFolder" | 4/3   | "name", "newName" | -                                  |
// | "loadProgList" | 4/6   | "path"            | "list": [{"name","type","mtime"}]  |
// | "loadProg"     | 4/7   | "name"            | "prog": the file's text            |
// | "saveProg"     | 4/8   | "name", "prog"    | "mtime": seconds since the epoch   |
// | "deleteProg"   | 4/9   | "name"            | -                                  |
// | "renameProg"   | 4/10  | "name", "newName" | -                                  |
//
// Names are paths relative to the current project's folder ("program/...").
// The store confines them to the project's program (and replay) folder: an
// empty name, an absolute one, a ".." element, a link that leads out, or a
// name that is the folder itself ends the task Error with no record, the
// reason kProgramNameRefused, and touches nothing (only the list accepts the
// folder itself). A failing file operation raises its own file error; the
// tasks add none, and their error text is that record's reason.
//
// "list" is written as the array the store made ("[]" after a failure).
// "prog" is the file's text as it is when that text is one JSON value (a
// block program is a JSON object), "{}" for an empty file, and otherwise
// (a Lua program) the text as a JSON string, so that the reply always
// stays one JSON document. "mtime" is 0 unless the save succeeded.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/DescribeText.h"
#include "control/task/Task.h"
#include "control/task/manage/TextRequestTask.h"

namespace rc::control {

// The reason of a name the store refuses.
inline constexpr const char* kProgramNameRefused = "name outside the project's program and replay folders";

class DeleteFolderTask : public TaskCopy<DeleteFolderTask, TextRequestTask<wireOf(TaskFamily::kProgram), 2>> {
public:
    std::string getDescribe() override { return "DeleteFolderTask:value{name:" + describetext::shown(name) + "}"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
};

class RenameFolderTask : public TaskCopy<RenameFolderTask, TextRequestTask<wireOf(TaskFamily::kProgram), 3>> {
public:
    std::string getDescribe() override {
        return "RenameFolderTask:value{name:" + describetext::shown(name) + ",newName:" + describetext::shown(newName) +
               "}";
    }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
    std::string newName;
};

class LoadProgListTask : public TaskCopy<LoadProgListTask, TextRequestTask<wireOf(TaskFamily::kProgram), 6>> {
public:
    std::string getDescribe() override { return "LoadProgListTask:value{path:" + describetext::shown(path) + "}"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;
    std::string toString() override;

    std::string path;
    std::string list = "[]";
};

class LoadProgTask : public TaskCopy<LoadProgTask, TextRequestTask<wireOf(TaskFamily::kProgram), 7>> {
public:
    std::string getDescribe() override { return "LoadProgTask:value{name:" + describetext::shown(name) + "}"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;
    std::string toString() override;

    std::string name;
    std::string prog = "{}";
};

class SaveProgTask : public TaskCopy<SaveProgTask, TextRequestTask<wireOf(TaskFamily::kProgram), 8>> {
public:
    std::string getDescribe() override { return "SaveProgTask:value{name:" + describetext::shown(name) + "}"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;
    std::string toString() override;

    std::string name;
    std::string prog;
    std::int64_t mtime = 0;
};

class DeleteProgTask : public TaskCopy<DeleteProgTask, TextRequestTask<wireOf(TaskFamily::kProgram), 9>> {
public:
    std::string getDescribe() override { return "DeleteProgTask:value{name:" + describetext::shown(name) + "}"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
};

class RenameProgTask : public TaskCopy<RenameProgTask, TextRequestTask<wireOf(TaskFamily::kProgram), 10>> {
public:
    std::string getDescribe() override {
        return "RenameProgTask:value{name:" + describetext::shown(name) + ",newName:" + describetext::shown(newName) +
               "}";
    }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
    std::string newName;
};

// Registers the seven names above; called by registerProgramTasks.
void registerProgramFileTasks();

}  // namespace rc::control
