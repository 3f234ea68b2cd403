#include "control/task/manage/AccountTasks.h"

#include <rapidjson/document.h>
#include <spdlog/spdlog.h>

#include <stdexcept>
#include <string>

#include "control/base/GlobalValue.h"
#include "control/filesystem/AccountManagement.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/task/TaskReplyWriter.h"
#include "control/task/manage/ManageRequest.h"
#include "logrt/Logrt.h"

namespace rc::control {

namespace {

std::shared_ptr<AccountManagement> accounts() { return FileSystem::getInstance()->getAccountManagement(); }

// Ends the task by the operation's status, a failure with the operation's
// `reason`; a changed list goes to its file first (the document's save:
// backup copy, then the file).
void endBy(Task& task, int status, bool save, const std::string& reason = std::string()) {
    if (status == 0 && save) accounts()->saveToFile();
    if (status != 0) task.setErrorCode(reason);
    task.setToEnd(status == 0 ? Task::Finished : Task::Error);
}

std::string replyWithLevel(Task& task, std::int32_t level) {
    TaskReplyWriter reply(task, task.getTaskState() == Task::Finished);
    reply.w.Key("level");
    reply.w.Int(level);
    return reply.finish();
}

}  // namespace

void AddAccountTask::fromString(const std::string& text) {
    Task::fromString(text);
    const ManageRequest req(text);
    name = req.text("name");
    level = req.int32("level");
    password = req.text("password");
}

void AddAccountTask::run(void*) {
    std::string reason;
    endBy(*this, accounts()->addAccount(name, password, level, &reason), true, reason);
}

void DeleteAccountTask::fromString(const std::string& text) {
    Task::fromString(text);
    name = ManageRequest(text).text("name");
}

void DeleteAccountTask::run(void*) {
    std::string reason;
    endBy(*this, accounts()->deleteAccount(name, &reason), true, reason);
}

void ChangePasswordTask::fromString(const std::string& text) {
    Task::fromString(text);
    const ManageRequest req(text);
    name = req.text("name");
    newPassword = req.text("newPassword");
}

void ChangePasswordTask::run(void*) {
    std::string reason;
    endBy(*this, accounts()->changePassword(name, newPassword, &reason), true, reason);
}

void GetAccountListTask::run(void*) {
    std::string made;
    const int status = accounts()->getAccountList(made);
    list = status == 0 ? made : "[]";
    endBy(*this, status, false);
}

std::string GetAccountListTask::toString() {
    TaskReplyWriter reply(*this, getTaskState() == Task::Finished);
    reply.w.Key("list");
    reply.w.RawValue(list.c_str(), list.size(), rapidjson::kArrayType);
    return reply.finish();
}

void CredentialTaskFields::read(const std::string& text) {
    const ManageRequest req(text);
    name = req.text("name");
    password = req.text("password");
}

void LoginTask::fromString(const std::string& text) {
    Task::fromString(text);
    read(text);
}

void LoginTask::run(void*) {
    std::int32_t found = 0;
    std::string reason;
    const int status = accounts()->loginAccount(name, password, found, &reason);
    level = status == 0 ? found : 0;
    if (v::logrt::Logrt* global = GlobalValue::s_global_log; global != nullptr && global->logger)
        global->logger->info("{} login", describetext::shown(name));
    endBy(*this, status, false, reason);
}

std::string LoginTask::toString() { return replyWithLevel(*this, level); }

void CheckPasswordTask::fromString(const std::string& text) {
    Task::fromString(text);
    read(text);
}

void CheckPasswordTask::run(void*) {
    std::int32_t found = 0;
    std::string reason;
    const int status = accounts()->checkPassword(name, password, found, &reason);
    level = status == 0 ? found : 0;
    endBy(*this, status, false, reason);
}

std::string CheckPasswordTask::toString() { return replyWithLevel(*this, level); }

void LogoutTask::run(void*) { setToEnd(Finished); }

void SetAutoLoginTask::fromString(const std::string& text) {
    Task::fromString(text);
    autoLogin = ManageRequest(text).flag("autoLogin");
}

void SetAutoLoginTask::run(void*) {
    if (auto setting = FileSystem::getInstance()->getProjectSetting()) setting->setAutologin(autoLogin);
    setToEnd(Finished);
}

}  // namespace rc::control
