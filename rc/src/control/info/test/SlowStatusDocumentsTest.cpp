// The slow thread's documents in a real home: the project's variables are
// never written while the project lock is held (a project save or export
// runs), and are written once it is released, the time record with them.
#include "control/info/SlowStatusDocuments.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"

namespace rc::control {
namespace {

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

class SlowStatusDocumentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("BRIX_SIMULATION", "1", 1);
        savedHome = FileSystem::getInstance()->getParentPath();
        savedUtil = GlobalValue::s_util_file;
        GlobalValue::s_util_file = "util";
        FileSystem::getInstance()->setParentPath(home.path());
        ASSERT_TRUE(brix::test::writeText(home.file("util/system.json"),
                                          R"({"launguage":"en","project":"P",)"
                                          R"("wifi":{"name":"","password":"","physical":""},)"
                                          R"("local_net":{"dhcp":false,"ip":"","mask":"","gateway":"","physical":"eth0"},)"
                                          R"("profinet":{"physical":""}})"));
        ASSERT_TRUE(brix::test::writeText(home.file("project/P/.keep"), ""));
        FileSystem::getInstance()->getSystemSetting()->readFromFile(home.file("util/system.json").c_str());
        ASSERT_EQ(FileSystem::getInstance()->getSystemSetting()->getProject(), "P");
    }
    void TearDown() override {
        FileSystem::getInstance()->setParentPath(savedHome);
        GlobalValue::s_util_file = savedUtil;
        test::drainErrors();
    }
    brix::test::TempDir home{"slowdocs"};
    std::string savedHome;
    std::string savedUtil;
};

TEST_F(SlowStatusDocumentsTest, VariablesWaitForTheProjectLockAndAreWrittenAfterIt) {
    SlowStatusDocuments documents;
    const std::string values = home.file("project/P/values.json");
    const std::string time = home.file("util/time.json");
    std::promise<void> held;
    std::promise<void> release;
    // A project save on a task thread holds the lock.
    std::thread projectSave([&] {
        std::lock_guard<std::recursive_mutex> lock(GlobalValue::s_project_mu);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    std::atomic<bool> saved{false};
    std::thread slow([&] {
        documents.saveVariablesAndTime();
        saved = true;
    });
    // However long the save holds the lock, nothing is written meanwhile.
    for (int look = 0; look < 20; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(exists(values)) << "written while the project lock was held";
        EXPECT_FALSE(saved.load());
    }
    release.set_value();
    projectSave.join();
    slow.join();
    EXPECT_TRUE(exists(values));
    EXPECT_TRUE(exists(time));
}

}  // namespace
}  // namespace rc::control
