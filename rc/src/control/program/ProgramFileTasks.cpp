/*
 * Turns program file requests into calls on the project's program store and writes the replies. A
 * task first takes its strings in fromString, run then makes one store call and ends the task
 * through endByStore, and toString builds the reply from what run left in the fields. The load and
 * save tasks reset their result field when the store reports a non-zero status, so a reply carries
 * no half-made result.
 */
#include "control/program/ProgramFileTasks.h"

#include <rapidjson/document.h>

#include "common/JsonParse.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectProgram.h"
#include "control/script/block/BlockProgram.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskReplyWriter.h"
#include "control/task/manage/ManageStatus.h"

namespace rc::control {

namespace {

// Asked for anew on each call; the returned pointer keeps the store alive until the operation on
// it has returned.
std::shared_ptr<ProjectProgram> store() { return FileSystem::getInstance()->getProgram(); }

// A stored program nests as deep as the block programs may.
bool isOneJsonValue(const std::string& text) {
    // The parsed document is thrown away, only success counts. Text nested deeper than the limit
    // fails here too, so loadProg sends it as a string.
    rapidjson::Document doc;
    return static_cast<bool>(v::common::parseJson(doc, text.data(), text.size(), kBlockProgramJsonDepth));
}

// The end by the store's status: a refused name raised no record, so its
// reason is the task's own; a failed file operation's is its record's.
void endByStore(Task& task, int status) {
    // The reason is set first, so that it is in place when endByStatus ends the task.
    if (status == ProjectProgram::kRefused) task.setErrorCode(kProgramNameRefused);
    endByStatus(task, status);
}

}  // namespace

void DeleteFolderTask::fromString(const std::string& text) { readTexts(text, {"name"}, {&name}); }

void DeleteFolderTask::run(void*) { endByStore(*this, store()->deleteFolder(name)); }

void RenameFolderTask::fromString(const std::string& text) {
    // Keys and targets pair by position: swapping one list alone would rename backwards.
    readTexts(text, {"name", "newName"}, {&name, &newName});
}

void RenameFolderTask::run(void*) { endByStore(*this, store()->renameFolder(name, newName)); }

void LoadProgListTask::fromString(const std::string& text) { readTexts(text, {"path"}, {&path}); }

void LoadProgListTask::run(void*) {
    std::string made;
    const int status = store()->loadProgramListDetail(path, made);
    list = status == 0 ? made : "[]";
    endByStore(*this, status);
}

std::string LoadProgListTask::toString() {
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    reply.w.Key("list");
    // RawValue copies the text unchecked, so list must already be valid JSON.
    reply.w.RawValue(list.c_str(), list.size(), rapidjson::kArrayType);
    return reply.finish();
}

void LoadProgTask::fromString(const std::string& text) { readTexts(text, {"name"}, {&name}); }

void LoadProgTask::run(void*) {
    std::string made;
    const int status = store()->loadProg(name, made);
    // An empty text is not a JSON value: without this case the reply would hold an empty string
    // where the editor gets an object.
    prog = status == 0 && !made.empty() ? made : "{}";
    endByStore(*this, status);
}

std::string LoadProgTask::toString() {
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    reply.w.Key("prog");
    // Decided by content, not by file name: {"a":1} goes out as an object, while print(1) fails to
    // parse and is quoted and escaped.
    if (isOneJsonValue(prog)) {
        reply.w.RawValue(prog.c_str(), prog.size(), rapidjson::kObjectType);
    } else {
        reply.w.String(prog.c_str(), static_cast<rapidjson::SizeType>(prog.size()));
    }
    return reply.finish();
}

void SaveProgTask::fromString(const std::string& text) {
    readTexts(text, {"name", "prog"}, {&name, &prog});
}

void SaveProgTask::run(void*) {
    std::int64_t saved = 0;
    std::string reason;
    const int status = store()->saveProg(name, prog, saved, &reason);
    mtime = status == 0 ? saved : 0;
    // The store's own reason comes before endByStore, which for a refused name sets the fixed text
    // after it.
    if (status != 0 && !reason.empty()) setErrorCode(reason);
    endByStore(*this, status);
}

std::string SaveProgTask::toString() {
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    reply.w.Key("mtime");
    reply.w.Int64(mtime);
    return reply.finish();
}

void DeleteProgTask::fromString(const std::string& text) { readTexts(text, {"name"}, {&name}); }

void DeleteProgTask::run(void*) { endByStore(*this, store()->deleteProg(name)); }

void RenameProgTask::fromString(const std::string& text) {
    readTexts(text, {"name", "newName"}, {&name, &newName});
}

void RenameProgTask::run(void*) { endByStore(*this, store()->renameProg(name, newName)); }

void registerProgramFileTasks() {
    TaskBeanFactory::registerTask<DeleteFolderTask>("deleteFolder");
    TaskBeanFactory::registerTask<RenameFolderTask>("renameFolder");
    TaskBeanFactory::registerTask<LoadProgListTask>("loadProgList");
    TaskBeanFactory::registerTask<LoadProgTask>("loadProg");
    TaskBeanFactory::registerTask<SaveProgTask>("saveProg");
    TaskBeanFactory::registerTask<DeleteProgTask>("deleteProg");
    TaskBeanFactory::registerTask<RenameProgTask>("renameProg");
}

}  // namespace rc::control
