#pragma once
// The account tasks of the user interface (main type 5, run one after another
// by the file handler's thread), on the account list of FileSystem
// (AccountManagement, <util>/account_management.json):
//
// | name             | type | "req" keys                 | effect and reply                        |
// |------------------|------|----------------------------|-----------------------------------------|
// | "addAccount"     | 5/1  | "name", "level", "password" | appends; saves the list                |
// | "deleteAccount"  | 5/2  | "name"                     | removes the first of that name; saves   |
// | "changePassword" | 5/3  | "name", "newPassword"      | replaces the password; saves            |
// | "getAccountList" | 5/4  | -                          | "list": [{"name","level"}...] or []     |
// | "login"          | 5/5  | "name", "password"         | "level"; logs `name` + " login" always  |
// | "checkPassword"  | 5/6  | "name", "password"         | "level"; no log line                    |
// | "logOut"         | 5/7  | -                          | always Finished                         |
// | "setAutoLogin"   | 5/33 | "autoLogin" (bool)         | the project setting, saved with the project |
//
// The conventions every management task shares: "req" strings are copied and
// must be strings (else fromString throws std::logic_error and the task is not
// submitted); an absent int reads 0 and an absent or non-literal-true bool
// false; a failing document operation raises its own error record and the
// task ends Error with an empty error text; the reply is the base envelope
// ("id", "task", "res": {"success", "error", ...}) with the class's own keys.
// Passwords are never in a description, a reply or a log line; the stored
// form of a password is the document's salted hash. Names reach the log as
// the descriptions show them (describetext::shown: bounded, on one line).
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/DescribeText.h"
#include "control/task/Task.h"

namespace rc::control {

class AddAccountTask : public TaskCopy<AddAccountTask, TaskHelp<wireOf(TaskFamily::kManagement), 1>> {
public:
    std::string getDescribe() override { return "AddAccountTask:value{name:" + describetext::shown(name) + "}"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
    std::string password;
    std::int32_t level = 0;
};

class DeleteAccountTask : public TaskCopy<DeleteAccountTask, TaskHelp<wireOf(TaskFamily::kManagement), 2>> {
public:
    std::string getDescribe() override { return "DeleteAccountTask:value{name:" + describetext::shown(name) + "}"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
};

class ChangePasswordTask : public TaskCopy<ChangePasswordTask, TaskHelp<wireOf(TaskFamily::kManagement), 3>> {
public:
    std::string getDescribe() override { return "ChangePasswordTask"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
    std::string newPassword;
};

class GetAccountListTask : public TaskCopy<GetAccountListTask, TaskHelp<wireOf(TaskFamily::kManagement), 4>> {
public:
    std::string getDescribe() override { return "GetAccountListTask"; }
    void run(void* context) override;
    std::string toString() override;

    std::string list = "[]";  // JSON text, [] until a list is made
};

// Login, password check and logout share their fields.
class CredentialTaskFields {
public:
    std::string name;
    std::string password;
    std::int32_t level = 0;

protected:
    void read(const std::string& text);
};

class LoginTask
    : public TaskCopy<LoginTask, TaskHelp<wireOf(TaskFamily::kManagement), 5>>,
      public CredentialTaskFields {
public:
    std::string getDescribe() override { return "LoginTask:value{name:" + describetext::shown(name) + "}"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;
    std::string toString() override;
};

class CheckPasswordTask
    : public TaskCopy<CheckPasswordTask, TaskHelp<wireOf(TaskFamily::kManagement), 6>>,
      public CredentialTaskFields {
public:
    std::string getDescribe() override { return "CheckPasswordTask"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;
    std::string toString() override;
};

class LogoutTask
    : public TaskCopy<LogoutTask, TaskHelp<wireOf(TaskFamily::kManagement), 7>>,
      public CredentialTaskFields {
public:
    std::string getDescribe() override { return "LogoutTask"; }
    void run(void* context) override;
};

class SetAutoLoginTask : public TaskCopy<SetAutoLoginTask, TaskHelp<wireOf(TaskFamily::kManagement), 33>> {
public:
    std::string getDescribe() override { return "SetAutoLoginTask"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    bool autoLogin = false;
};

}  // namespace rc::control
