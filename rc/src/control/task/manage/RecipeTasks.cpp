#include "control/task/manage/RecipeTasks.h"

#include <rapidjson/document.h>

#include "common/JsonParse.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/task/TaskReplyWriter.h"
#include "control/task/manage/ManageRequest.h"
#include "control/task/manage/ManageStatus.h"
#include "control/task/manage/RecipeChangeLinks.h"

namespace rc::control {

namespace {

std::shared_ptr<ProjectSetting> settings() { return FileSystem::getInstance()->getProjectSetting(); }


}  // namespace

void RequestRecipeTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::string read = ManageRequest(text).text("name");
    applyRequestHeader(header);
    name = std::move(read);
}

void RequestRecipeTask::run(void*) {
    data.clear();
    const std::shared_ptr<ProjectSetting> doc = settings();
    if (!doc) return setToEnd(Error);
    std::string read;
    std::string reason;
    const int status = doc->requestRecipe(name, read, &reason);
    if (status == 0) data = std::move(read);
    endByStatus(*this, status, reason);
}

// The file's one JSON value is embedded as a value (written compactly); a
// text that is no JSON value would break the whole reply, so it reads as {}.
std::string RequestRecipeTask::toString() {
    rapidjson::Document value;
    const bool json = !data.empty() && v::common::parseJson(value, data.data(), data.size());
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    reply.w.Key("data");
    if (json) {
        value.Accept(reply.w);
    } else {
        reply.w.StartObject();
        reply.w.EndObject();
    }
    return reply.finish();
}

void CreateRecipeTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    std::string readName = req.text("name");
    std::string readData = req.text("data");
    applyRequestHeader(header);
    name = std::move(readName);
    data = std::move(readData);
}

void CreateRecipeTask::run(void*) {
    const std::shared_ptr<ProjectSetting> doc = settings();
    if (!doc) return setToEnd(Error);
    std::string reason;
    const int status = doc->createRecipe(name, data, &reason);
    endByStatus(*this, status, reason);
}

void DeleteRecipeTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::string read = ManageRequest(text).text("name");
    applyRequestHeader(header);
    name = std::move(read);
}

void DeleteRecipeTask::run(void*) {
    const std::shared_ptr<ProjectSetting> doc = settings();
    if (!doc) return setToEnd(Error);
    std::string reason;
    const int status = doc->deleteRecipe(name, &reason);
    endByStatus(*this, status, reason);
}

void GetRecipeSystemTableTask::run(void*) {
    RecipeChangeTargets* targets = RecipeChangeLinks::targets();
    table = targets ? targets->systemRegisterTable() : std::string();
    setToEnd(table.empty() ? Error : Finished);
}

std::string GetRecipeSystemTableTask::toString() {
    const std::string text = table.empty() ? std::string("[]") : table;
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    reply.w.Key("recipeSystemTable");
    reply.w.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
    return reply.finish();
}

void SyncEnablePluginListTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::vector<std::string> read = ManageRequest(text).textList("plugin_list");
    applyRequestHeader(header);
    pluginNames = std::move(read);
}

void SyncEnablePluginListTask::run(void*) {
    const std::shared_ptr<ProjectSetting> doc = settings();
    if (!doc) return setToEnd(Error);
    doc->syncEnablePluginList(pluginNames);
    setToEnd(Finished);
}

}  // namespace rc::control
