#pragma once
// The recipe-file and plugin-list tasks (main type 5, file handler). Recipe
// names are files of the current project's folder: an empty or absolute
// name, a ".." component or a link leading out of the folder ends the task
// Error (6) with the file operation's record and touches no file. The
// interface switch ("changeRecipe", 5/35) lives with the project tasks.
//
// | name                   | (main, sub) | "req" keys          | reply keys          |
// |------------------------|-------------|---------------------|---------------------|
// | "requestRecipe"        | 5/36        | "name"              | "data": the file's JSON, {} when empty or unread |
// | "createRecipe"         | 5/37        | "name", "data"      | -                   |
// | "deleteRecipe"         | 5/38        | "name"              | -                   |
// | "getRecipeSystemTable" | 5/39        | none                | "recipeSystemTable": the table's JSON text as a string |
// | "syncEnablePluginList" | 5/93        | "plugin_list"? strings | -                |
//
// "createRecipe" replaces the whole file (the old content stays until the
// new one is complete). "syncEnablePluginList" replaces the project's
// enabled-plugin list by the given names in their order (absent: empty); an
// element that is no string refuses the request.
//
// Ownership: std::shared_ptr (registry, copy()). Threading: fields are
// written by the creating thread before submission; run() executes once on
// the file handler's thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/task/DescribeText.h"
#include "control/task/Task.h"

namespace rc::control {

class RequestRecipeTask : public TaskCopy<RequestRecipeTask, TaskHelp<wireOf(TaskFamily::kManagement), 36>> {
public:
    std::string getDescribe() override { return "RequestRecipeTask:value{name:" + describetext::shown(name) + "}"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;
    std::string toString() override;

    std::string name;
    std::string data;
};

class CreateRecipeTask : public TaskCopy<CreateRecipeTask, TaskHelp<wireOf(TaskFamily::kManagement), 37>> {
public:
    std::string getDescribe() override { return "CreateRecipeTask:value{name:" + describetext::shown(name) + "}"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
    std::string data;
};

class DeleteRecipeTask : public TaskCopy<DeleteRecipeTask, TaskHelp<wireOf(TaskFamily::kManagement), 38>> {
public:
    // The text carries a type the request does not have (always 0).
    std::string getDescribe() override {
        return "DeleteRecipeTask:value{name:" + describetext::shown(name) + ",type:0}";
    }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
};

// Without recipes built in the process (no interface wiring) the table is
// unknown: Error, with an empty array in the reply.
class GetRecipeSystemTableTask
    : public TaskCopy<GetRecipeSystemTableTask, TaskHelp<wireOf(TaskFamily::kManagement), 39>> {
public:
    std::string getDescribe() override { return "GetRecipeSystemTableTask"; }
    void run(void* context) override;
    std::string toString() override;

    std::string table;
};

class SyncEnablePluginListTask
    : public TaskCopy<SyncEnablePluginListTask, TaskHelp<wireOf(TaskFamily::kManagement), 93>> {
public:
    std::string getDescribe() override { return "SyncEnablePluginListTask"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::vector<std::string> pluginNames;
};


}  // namespace rc::control
