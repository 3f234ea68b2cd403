// The account tasks as a front end sends them: each request is made by name,
// parsed, run once and answered; the end state, the reply, the error record
// and the account file on disk are checked per case.
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/AccountManagement.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/manage/test/ManageTestSupport.h"
#include "logrt/Logrt.h"

namespace rc::control {
namespace {

constexpr std::uint32_t kCategory1 = 1u << 16;
constexpr std::uint32_t kTestIterations = 1000;

class AccountTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        TaskBeanFactory::init();
        // The work factor is the account document's own test's: a hash at
        // the production count costs seconds under the sanitizers.
        AccountManagement::setIterationsForTest(kTestIterations);
        resetAccounts();
        sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
        std::vector<v::logrt::Logrt::SinkPtr> sinks{sink};
        log = std::make_unique<v::logrt::Logrt>(1, "account_test_logger", sinks, 16, v::logrt::Logrt::kBlockRetry,
                                                nullptr, std::chrono::milliseconds(0), nullptr);
        saved = GlobalValue::s_global_log;
        GlobalValue::s_global_log = log.get();
    }
    void TearDown() override {
        AccountManagement::setIterationsForTest(0);
        GlobalValue::s_global_log = saved;
        spdlog::drop("account_test_logger");
        manage_test::drainedCodes();
    }
    // Two accounts to start from: "op" (level 1) and "eng" (level 3).
    void resetAccounts() {
        accounts = FileSystem::getInstance()->getAccountManagement();
        accounts->setFallbackPassword("");
        file = dir.file("account_management.json");
        brix::test::writeText(file, R"({"account":[{"name":"op","password":"op-pw","level":1},)"
                                    R"({"name":"eng","password":"eng-pw","level":3}]})");
        accounts->readFromFile(file.c_str());
        manage_test::drainedCodes();
    }

    std::shared_ptr<Task> submit(const std::string& request) {
        const auto header = request.find(R"("task":")") + 8;
        const std::string name = request.substr(header, request.find('"', header) - header);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        EXPECT_TRUE(task) << name;
        if (!task) return task;
        task->fromString(request);
        task->run(nullptr);
        return task;
    }
    std::vector<std::string> storedNames() {
        AccountManagement reread;
        reread.readFromFile(file.c_str());
        std::vector<std::string> out;
        for (const auto& a : reread.getAccountList()) out.push_back(a->name + ":" + std::to_string(a->level));
        return out;
    }

    brix::test::TempDir dir{"accounttasks"};
    std::string file;
    std::shared_ptr<AccountManagement> accounts;
    std::ostringstream lines;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink;
    std::unique_ptr<v::logrt::Logrt> log;
    v::logrt::Logrt* saved = nullptr;
};

TEST_F(AccountTasksTest, NamesTypesAndDescriptionsWithoutPasswords) {
    struct Case {
        const char* name;
        int main;
        int sub;
        const char* request;
        const char* describe;
    };
    const Case cases[] = {
        {"addAccount", 5, 1, R"({"task":"addAccount","id":1,"req":{"name":"n","level":2,"password":"secret1"}})",
         "AddAccountTask:value{name:n}"},
        {"deleteAccount", 5, 2, R"({"task":"deleteAccount","id":1,"req":{"name":"n"}})",
         "DeleteAccountTask:value{name:n}"},
        {"changePassword", 5, 3, R"({"task":"changePassword","id":1,"req":{"name":"n","newPassword":"secret1"}})",
         "ChangePasswordTask"},
        {"getAccountList", 5, 4, R"({"task":"getAccountList","id":1})", "GetAccountListTask"},
        {"login", 5, 5, R"({"task":"login","id":1,"req":{"name":"n","password":"secret1"}})",
         "LoginTask:value{name:n}"},
        {"checkPassword", 5, 6, R"({"task":"checkPassword","id":1,"req":{"name":"n","password":"secret1"}})",
         "CheckPasswordTask"},
        {"logOut", 5, 7, R"({"task":"logOut","id":1})", "LogoutTask"},
        {"setAutoLogin", 5, 33, R"({"task":"setAutoLogin","id":1,"req":{"autoLogin":true}})", "SetAutoLoginTask"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(c.name);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->getMainTaskType(), c.main);
        EXPECT_EQ(task->getSubtaskType(), c.sub);
        task->fromString(c.request);
        EXPECT_EQ(task->getDescribe(), c.describe);
        EXPECT_EQ(task->copy()->getDescribe(), c.describe);
        task->run(nullptr);
        EXPECT_EQ(task->toString().find("secret1"), std::string::npos) << task->toString();
        EXPECT_EQ(task->getDescribe().find("secret1"), std::string::npos);
    }
    EXPECT_EQ(lines.str().find("secret1"), std::string::npos) << lines.str();
}

TEST_F(AccountTasksTest, RequestsEndRepliesRecordsAndFile) {
    struct Case {
        const char* what;
        const char* request;
        int end;
        const char* reply;                   // exact reply
        std::vector<std::uint32_t> records;  // raised error codes
        std::vector<std::string> stored;     // the file on disk afterwards
    };
    const std::vector<std::string> start{"op:1", "eng:3"};
    const Case cases[] = {
        {"add a name that exists", R"({"task":"addAccount","id":7,"req":{"name":"op","level":4,"password":"x"}})", 6,
         R"({"id":7,"task":"addAccount","res":{"success":false,)"
         R"("error":"Add account error: Same account already exists"}})", {kCategory1 | 1}, start},
        {"add a new name appends it", R"({"task":"addAccount","id":8,"req":{"name":"new","level":9,"password":"p"}})",
         4, R"({"id":8,"task":"addAccount","res":{"success":true,"error":""}})", {}, {"op:1", "eng:3", "new:9"}},
        {"add without a level stores 0", R"({"task":"addAccount","id":8,"req":{"name":"z","password":"p"}})", 4,
         R"({"id":8,"task":"addAccount","res":{"success":true,"error":""}})", {}, {"op:1", "eng:3", "z:0"}},
        {"delete keeps the others' order", R"({"task":"deleteAccount","id":9,"req":{"name":"op"}})", 4,
         R"({"id":9,"task":"deleteAccount","res":{"success":true,"error":""}})", {}, {"eng:3"}},
        {"delete an unknown name", R"({"task":"deleteAccount","id":9,"req":{"name":"nobody"}})", 6,
         R"({"id":9,"task":"deleteAccount","res":{"success":false,)"
         R"("error":"Account delete error: Account does not exist"}})", {kCategory1 | 2}, start},
        {"change an unknown name", R"({"task":"changePassword","id":3,"req":{"name":"x","newPassword":"n"}})", 6,
         R"({"id":3,"task":"changePassword","res":{"success":false,)"
         R"("error":"Change password error: Wrong account number or password"}})", {kCategory1 | 3}, start},
        {"list in stored order", R"({"task":"getAccountList","id":4})", 4,
         R"({"id":4,"task":"getAccountList","res":{"success":true,"error":"","list":[{"name":"op","level":1},)"
         R"({"name":"eng","level":3}]}})",
         {}, start},
        {"login right", R"({"task":"login","id":5,"req":{"name":"eng","password":"eng-pw"}})", 4,
         R"({"id":5,"task":"login","res":{"success":true,"error":"","level":3}})", {}, start},
        {"login wrong password", R"({"task":"login","id":5,"req":{"name":"eng","password":"op-pw"}})", 6,
         R"({"id":5,"task":"login","res":{"success":false,)"
         R"("error":"Login error: Wrong account number or password","level":0}})", {kCategory1 | 4}, start},
        {"login name is case-sensitive", R"({"task":"login","id":5,"req":{"name":"ENG","password":"eng-pw"}})", 6,
         R"({"id":5,"task":"login","res":{"success":false,)"
         R"("error":"Login error: Wrong account number or password","level":0}})", {kCategory1 | 4}, start},
        {"check right", R"({"task":"checkPassword","id":6,"req":{"name":"op","password":"op-pw"}})", 4,
         R"({"id":6,"task":"checkPassword","res":{"success":true,"error":"","level":1}})", {}, start},
        {"check wrong", R"({"task":"checkPassword","id":6,"req":{"name":"op","password":""}})", 6,
         R"({"id":6,"task":"checkPassword","res":{"success":false,)"
         R"("error":"Check password error: Wrong account number or password","level":0}})", {kCategory1 | 5}, start},
        {"logout", R"({"task":"logOut","id":2,"req":{"name":"whoever"}})", 4,
         R"({"id":2,"task":"logOut","res":{"success":true,"error":""}})", {}, start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetAccounts();
        const std::shared_ptr<Task> task = submit(c.request);
        ASSERT_TRUE(task);
        EXPECT_EQ(static_cast<int>(task->getTaskState()), c.end);
        EXPECT_EQ(task->toString(), c.reply);
        EXPECT_EQ(manage_test::drainedCodes(), c.records);
        EXPECT_EQ(storedNames(), c.stored);
    }
}

TEST_F(AccountTasksTest, ChangedPasswordLogsInAndTheOldOneNoLonger) {
    EXPECT_EQ(submit(R"({"task":"changePassword","id":1,"req":{"name":"op","newPassword":"fresh"}})")->getTaskState(),
              Task::Finished);
    // The file holds the new password in its stored form, never as typed.
    const std::string onDisk = brix::test::readText(file);
    EXPECT_EQ(onDisk.find("fresh"), std::string::npos) << onDisk;
    accounts->readFromFile(file.c_str());
    EXPECT_EQ(submit(R"({"task":"login","id":1,"req":{"name":"op","password":"fresh"}})")->getTaskState(),
              Task::Finished);
    EXPECT_EQ(submit(R"({"task":"login","id":1,"req":{"name":"op","password":"op-pw"}})")->getTaskState(),
              Task::Error);
}

TEST_F(AccountTasksTest, LoginLogsTheNameWhateverTheOutcomeAndCheckLogsNothing) {
    submit(R"({"task":"checkPassword","id":1,"req":{"name":"op","password":"op-pw"}})");
    EXPECT_EQ(lines.str(), "");
    submit(R"({"task":"login","id":1,"req":{"name":"op","password":"wrong-one"}})");
    EXPECT_NE(lines.str().find("op login"), std::string::npos) << lines.str();
    EXPECT_EQ(lines.str().find("wrong-one"), std::string::npos) << lines.str();
}

TEST_F(AccountTasksTest, DeletingTheOnlyAccountListsNothing) {
    submit(R"({"task":"deleteAccount","id":1,"req":{"name":"op"}})");
    submit(R"({"task":"deleteAccount","id":1,"req":{"name":"eng"}})");
    EXPECT_EQ(submit(R"({"task":"getAccountList","id":4})")->toString(),
              R"({"id":4,"task":"getAccountList","res":{"success":true,"error":"","list":[]}})");
}

TEST_F(AccountTasksTest, FlagsAreTrueOnlyForTheLiteralTrue) {
    auto setting = FileSystem::getInstance()->getProjectSetting();
    ASSERT_TRUE(setting);
    struct Case {
        const char* request;
        bool autoLogin;
        bool blocks;
    };
    const Case cases[] = {
        {R"({"task":"setAutoLogin","id":1,"block":true,"req":{"autoLogin":true}})", true, true},
        {R"({"task":"setAutoLogin","id":1,"block":"true","req":{"autoLogin":1}})", false, false},
        {R"({"task":"setAutoLogin","id":1,"req":{"autoLogin":"true"}})", false, false},
        {R"({"task":"setAutoLogin","id":1})", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        setting->setAutologin(!c.autoLogin);
        const std::shared_ptr<Task> task = submit(c.request);
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        EXPECT_EQ(setting->getAutologin(), c.autoLogin);
        EXPECT_EQ(task->block.load() == Task::Block, c.blocks);
    }
}

TEST_F(AccountTasksTest, RequestsThatDoNotParseAreRefused) {
    const char* bad[] = {
        R"({"task":"addAccount","id":1,"req":{"level":1,"password":"p"}})",           // no name
        R"({"task":"addAccount","id":1,"req":{"name":"n","level":1,"password":5}})",  // password no string
        R"({"task":"addAccount","id":1,"req":{"name":"n","level":1.5,"password":"p"}})",
        R"({"task":"login","id":1,"req":{"name":"n"}})",
        R"({"task":"deleteAccount","id":1,"req":[]})",
        R"({"task":"changePassword","id":1,"req":{"name":"n"}})",
        R"([1,2])",
    };
    for (const char* request : bad) {
        SCOPED_TRACE(request);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(
            std::string(request).find("login") != std::string::npos        ? "login"
            : std::string(request).find("deleteAccount") != std::string::npos ? "deleteAccount"
            : std::string(request).find("changePassword") != std::string::npos ? "changePassword"
                                                                               : "addAccount");
        EXPECT_THROW(task->fromString(request), std::logic_error);
    }
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"op:1", "eng:3"}));
}

}  // namespace
}  // namespace rc::control
