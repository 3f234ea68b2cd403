/*
 * Exercises the process-wide FileSystem registry: the home it starts with, the paths it derives,
 * the documents it hands out and the network start-up. The first-creation cases run their check
 * functions in a child process through EXPECT_EXIT and report back as exit code 0 or 1, while the
 * other cases share the one instance of the test process. That instance and the GlobalValue
 * statics outlive a case, so a case that changes the home puts it back.
 */
#include <gtest/gtest.h>

#include <thread>

#include "FsTestSupport.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/PreInit.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/System.h"
#include "control/filesystem/SystemHardware.h"

using rc::control::FileSystem;
using rc::control::GlobalValue;

// The registry is created once per process; these cases need a process in
// which it does not exist yet, so they run in a fresh copy of the test binary.
class FileSystemFreshProcess : public ::testing::Test {
protected:
    // The default style only forks, and a forked child would inherit a registry that an earlier
    // case had already created.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

namespace {

[[noreturn]] void checkFactoryHome() {
    GlobalValue::s_util_file = "util";
    auto fs = FileSystem::getInstance();
    const bool ok =
        fs->getParentPath() == "/home/robot/robot_file" && fs->getUtilPath() == "/home/robot/robot_file/util";
    std::exit(ok ? 0 : 1);
}

[[noreturn]] void checkConcurrentCreation() {
    std::shared_ptr<FileSystem> a;
    std::shared_ptr<FileSystem> b;
    // Each thread writes its own pointer, and both are read only after the joins, so the pointers
    // need no lock.
    std::thread t1([&] { a = FileSystem::getInstance(); });
    std::thread t2([&] { b = FileSystem::getInstance(); });
    t1.join();
    t2.join();
    const bool ok = a && a == b && a->getSystemSetting() == b->getSystemSetting();
    std::exit(ok ? 0 : 1);
}

}  // namespace

TEST_F(FileSystemFreshProcess, FirstInstanceHasTheFactoryHome) {
    EXPECT_EXIT(checkFactoryHome(), ::testing::ExitedWithCode(0), "");
}

TEST_F(FileSystemFreshProcess, ConcurrentFirstCallsShareOneRegistry) {
    EXPECT_EXIT(checkConcurrentCreation(), ::testing::ExitedWithCode(0), "");
}

TEST(FileSystemTest, PathsFollowHomeAndUtilFolder) {
    auto fs = FileSystem::getInstance();
    const std::string saved = fs->getParentPath();
    // With an empty home just the separator remains in front: "" + "/" + "util" gives "/util".
    fs->setParentPath("");
    GlobalValue::s_util_file = "util";
    EXPECT_EQ(fs->getUtilPath(), "/util");
    fs->setParentPath("/data/home");
    GlobalValue::s_util_file = "util_3";
    EXPECT_EQ(fs->getUtilPath(), "/data/home/util_3");
    EXPECT_EQ(FileSystem::getInstance()->getParentPath(), "/data/home") << "a later getInstance keeps the home";
    GlobalValue::s_util_file = "util";
    // Later cases in this process use the same instance, so the saved home goes back in.
    fs->setParentPath(saved);
}

TEST(FileSystemTest, DocumentsAreCreatedOnceWithDefaults) {
    auto fs = FileSystem::getInstance();
    ASSERT_TRUE(fs->getSystemSetting());
    ASSERT_TRUE(fs->getSystemHardware());
    ASSERT_TRUE(fs->getSNSetting());
    ASSERT_TRUE(fs->getPreInit());
    ASSERT_TRUE(fs->getPdVersion());
    ASSERT_TRUE(fs->getGlobalization());
    EXPECT_EQ(fs->getSystemSetting(), FileSystem::getInstance()->getSystemSetting());
    EXPECT_EQ(fs->getSystemHardware()->getNetworkSize(), 0);
    EXPECT_EQ(fs->getSystemHardware()->getWifiConfig().channel, 157);
}

TEST(FileSystemTest, InitNetworkInSimulationRunsNothingHarmful) {
    ::setenv("BRIX_SIMULATION", "1", 1);  // machine-wide operations are only simulated
    auto fs = FileSystem::getInstance();
    GlobalValue::s_system_hardware = false;
    fs->initNetwork();  // default LAN record has no interface name: refused, reported
    fstest::drainErrors();
}
