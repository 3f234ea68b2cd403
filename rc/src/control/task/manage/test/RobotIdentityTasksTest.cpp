// The identity tasks on a fresh temporary home: the controller serial number
// names the access point and reaches system.json and wifi.config, the robot
// identity is set and read back, the clear marker is left, and an arm
// configuration is staged only when its identity file and archive are
// sound; with "sync" the import ends as the tool-board transfer ended.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/StringShellHelpers.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/System.h"
#include "control/filesystem/SystemHardware.h"
#include "control/filesystem/WifiConfig.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/io/ToolBoardTasks.h"
#include "control/task/manage/RobotIdentityTasks.h"
#include "control/task/manage/test/ManageTestSupport.h"

namespace rc::control {
namespace {

constexpr std::uint32_t kIdentityCategory1 = 1u << 16;

// What the import handed to the bus controller, and what it answers.
struct SeenTransfer {
    int calls = 0;
    std::int32_t type = -1;
    std::string configPath;
    std::string snPath;
    bool blocking = false;
    bool configPresent = false;
    int answer = Task::Finished;
};
SeenTransfer g_transfer;

int recordTransfer(const std::shared_ptr<Task>& task) {
    ++g_transfer.calls;
    if (auto sync = std::dynamic_pointer_cast<SynchronizeRobotParamTask>(task)) {
        g_transfer.type = sync->type;
        g_transfer.configPath = sync->config_path;
        g_transfer.snPath = sync->sn_path;
        g_transfer.blocking = sync->block.load() == Task::Block;
        g_transfer.configPresent = FileOperation::folerIsExist(sync->config_path) == 0;
    }
    return g_transfer.answer;
}

class RobotIdentityTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        TaskBeanFactory::init();
        fs = FileSystem::getInstance();
        savedHome = fs->getParentPath();
        savedHardwareFlag = GlobalValue::s_system_hardware.load();
        home = std::make_unique<brix::test::TempDir>("identitytasks");
        keep = std::make_unique<brix::test::TempDir>("identitytasks_keep");
        fs->getSystemSetting()->saveToFile(keep->file("system.json").c_str());
        fs->getSystemHardware()->saveToFile(keep->file("hardware.json").c_str());
        fs->getWifiConfig()->saveToFile(keep->file("wifi.config").c_str());
        fs->getSNSetting()->saveToFile(keep->file("robot_sn.json").c_str());
        fs->setParentPath(home->path());
        ::mkdir(fs->getUtilPath().c_str(), 0755);
        g_transfer = SeenTransfer{};
        ImportArmConfigTask::setSubmit(&recordTransfer);
        manage_test::drainedCodes();
    }
    void TearDown() override {
        ImportArmConfigTask::setSubmit(nullptr);
        fs->setParentPath(savedHome);
        fs->getSystemSetting()->readFromFile(keep->file("system.json").c_str());
        fs->getSystemHardware()->readFromFile(keep->file("hardware.json").c_str());
        fs->getWifiConfig()->readFromFile(keep->file("wifi.config").c_str());
        fs->getSNSetting()->readFromFile(keep->file("robot_sn.json").c_str());
        GlobalValue::s_system_hardware = savedHardwareFlag;
        manage_test::drainedCodes();
    }
    static std::shared_ptr<Task> submit(const std::string& name, const std::string& req) {
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        EXPECT_TRUE(task) << name;
        if (!task) return task;
        task->fromString(R"({"task":")" + name + R"(","id":7,"req":)" + req + "}");
        task->run(nullptr);
        return task;
    }
    static std::string ok(const char* name, const std::string& extra) {
        return std::string(R"({"id":7,"task":")") + name + R"(","res":{"success":true,"error":"")" + extra + "}}";
    }
    std::string staged(const char* name) const { return home->file(std::string("update/sn_update/") + name); }

    std::shared_ptr<FileSystem> fs;
    std::string savedHome;
    bool savedHardwareFlag = false;
    std::unique_ptr<brix::test::TempDir> home;
    std::unique_ptr<brix::test::TempDir> keep;
};

// The access point is "BrixZuruv_" and the number's last five characters
// (all of a shorter one), its passphrase unchanged; the number is in
// system.json and read back by "getControllerSN".
TEST_F(RobotIdentityTasksTest, ControllerSerialNumberNamesTheAccessPoint) {
    struct SnCase {
        const char* name;
        const char* sn;
        const char* ssid;
        bool hardware;
    } const cases[] = {
        {"ten characters", "RC20251234", "BrixZuruv_51234", false},
        {"four characters", "AB12", "BrixZuruv_AB12", false},
        {"empty", "", "BrixZuruv_", false},
        {"with the hardware description", "HW00099887", "BrixZuruv_99887", true},
    };
    for (const SnCase& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_system_hardware = c.hardware;
        const std::string passwordBefore =
            c.hardware ? fs->getSystemHardware()->getWifiConfig().password : fs->getSystemSetting()->getWifiConfig().password;
        auto task = submit("setControllerSN", std::string(R"({"sn":")") + c.sn + R"("})");
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        EXPECT_EQ(task->getDescribe(), std::string("SetControllerSNTask:value{sn:") + c.sn + "}");
        const ConfiWifi wifi = c.hardware ? fs->getSystemHardware()->getWifiConfig() : fs->getSystemSetting()->getWifiConfig();
        EXPECT_EQ(wifi.name, c.ssid);
        EXPECT_EQ(wifi.password, passwordBefore);
        const std::string access = brix::test::readText(fs->getUtilPath() + "/wifi.config");
        EXPECT_NE(access.find(std::string("\nssid=") + c.ssid + "\n"), std::string::npos) << access;
        EXPECT_NE(access.find("wpa_passphrase=" + passwordBefore + "\n"), std::string::npos);
        const std::string system = brix::test::readText(fs->getUtilPath() + "/system.json");
        EXPECT_NE(system.find(std::string(R"("controller_sn":")") + c.sn + "\""), std::string::npos) << system;
        if (c.hardware) {
            const std::string hw = brix::test::readText(fs->getUtilPath() + "/system_hardware.json");
            EXPECT_NE(hw.find(c.ssid), std::string::npos) << hw;
        }
        EXPECT_EQ(submit("getControllerSN", "{}")->toString(),
                  ok("getControllerSN", std::string(R"(,"sn":")") + c.sn + "\""));
    }
}

// A number holding a byte that would end or break a line of wifi.config, or
// longer than the bound, is refused by the validity check, and run alone it
// changes nothing either.
TEST_F(RobotIdentityTasksTest, ControllerSerialNumberWithAControlByteChangesNothing) {
    ASSERT_EQ(submit("setControllerSN", R"({"sn":"RC00000001"})")->getTaskState(), Task::Finished);
    const std::string systemBefore = brix::test::readText(fs->getUtilPath() + "/system.json");
    const std::string accessBefore = brix::test::readText(fs->getUtilPath() + "/wifi.config");
    const ConfiWifi wifiBefore = fs->getSystemSetting()->getWifiConfig();
    const std::string longest(SetControllerSNTask::kMaxSnBytes, '9');
    for (const std::string& sn : {std::string(R"(RC12\n345)"), std::string(R"(RC12345\r)"), std::string(R"(\tRC1)"),
                                  std::string(R"(RC\u007f1)"), std::string(R"(RC\u00001)"), longest + "9"}) {
        SCOPED_TRACE(sn);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName("setControllerSN");
        ASSERT_TRUE(task);
        task->fromString(R"({"task":"setControllerSN","id":7,"req":{"sn":")" + sn + R"("}})");
        EXPECT_FALSE(task->checkValid());
        task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), Task::Error);
        EXPECT_EQ(fs->getSystemSetting()->controller_sn, "RC00000001");
        EXPECT_EQ(fs->getSystemSetting()->getWifiConfig().name, wifiBefore.name);
        EXPECT_EQ(fs->getWifiConfig()->ssid, "BrixZuruv_00001");
        EXPECT_EQ(brix::test::readText(fs->getUtilPath() + "/system.json"), systemBefore);
        EXPECT_EQ(brix::test::readText(fs->getUtilPath() + "/wifi.config"), accessBefore);
    }
    EXPECT_EQ(submit("setControllerSN", R"({"sn":")" + longest + R"("})")->getTaskState(), Task::Finished);
}

// "setRobotStructure" changes type and serial number only, in memory;
// "clearRobotSN" leaves the empty marker, or ends Error when it cannot.
TEST_F(RobotIdentityTasksTest, RobotStructureAndClearMarker) {
    const std::shared_ptr<SNSetting> identity = fs->getSNSetting();
    identity->setSeries("S2");
    EXPECT_EQ(submit("setRobotStructure", R"({"type":"ZR7","sn":"ARM0042"})")->getTaskState(), Task::Finished);
    EXPECT_EQ(submit("getRobotStructure", "{}")->toString(),
              ok("getRobotStructure", R"(,"series":"S2","type":"ZR7","sn":"ARM0042","ext":")" + identity->ext() + "\""));
    EXPECT_FALSE(manage_test::pathExists(fs->getUtilPath() + "/robot_sn.json")) << "nothing is saved";

    EXPECT_EQ(submit("clearRobotSN", "{}")->getTaskState(), Task::Finished);
    EXPECT_TRUE(manage_test::pathExists(home->file("clearRobotSN")));
    EXPECT_EQ(brix::test::readText(home->file("clearRobotSN")), "");
    fs->setParentPath(home->file("missing"));
    EXPECT_EQ(submit("clearRobotSN", "{}")->getTaskState(), Task::Error);
}

// Each refusal stages nothing (or removes what it staged) and raises its own
// record; a sound import stages the archive and the identity without the
// unpacked folder; with "sync" the tool-board transfer gets the unpacked
// folder and the identity, and its end is the import's.
TEST_F(RobotIdentityTasksTest, ArmConfigurationIsStagedOnlyWhenSound) {
    ASSERT_TRUE(brix::test::writeText(home->file("src/config/joint1.json"), "{}"));
    ASSERT_TRUE(brix::test::writeText(home->file("src/other/x.json"), "{}"));
    ASSERT_TRUE(brix::test::writeText(home->file("in/robot_sn.json"),
                                      R"({"type":"ZR7","sn":"ARM0042","file_code":"","series":"","ext":""})"));
    ASSERT_TRUE(brix::test::writeText(home->file("bad/robot_sn.json"),
                                      R"({"type":"","sn":"ARM0042","file_code":"","series":"","ext":""})"));
    ASSERT_TRUE(brix::test::writeText(home->file("in/robot_sn.json.bak"), "{}"));
    ASSERT_EQ(runProgram({"tar", "-czf", home->file("in/arm.tar.gz"), "-C", home->file("src"), "config"}), 0);
    ASSERT_EQ(runProgram({"tar", "-czf", home->file("in/noconfig.tar.gz"), "-C", home->file("src"), "other"}), 0);
    const std::string good = home->file("in/arm.tar.gz");
    const std::string identity = home->file("in/robot_sn.json");

    struct ImportCase {
        const char* name;
        std::string config;
        std::string sn;
        bool sync;
        int transferEnd;
        Task::StateTask end;
        std::vector<std::uint32_t> records;
        bool archiveStaged;
        int transfers;
    } const cases[] = {
        {"identity file with a suffix", good, home->file("in/robot_sn.json.bak"), false, Task::Finished, Task::Error,
         {kIdentityCategory1 | 2827}, false, 0},
        {"identity with an empty type", good, home->file("bad/robot_sn.json"), false, Task::Finished, Task::Error,
         {0}, false, 0},
        {"archive without a config folder", home->file("in/noconfig.tar.gz"), identity, false, Task::Finished,
         Task::Error, {kIdentityCategory1 | 2826}, false, 0},
        {"archive outside the home", keep->file("system.json"), identity, false, Task::Finished, Task::Error, {},
         false, 0},
        {"empty archive path", "", identity, false, Task::Finished, Task::Error, {}, false, 0},
        {"sound, no sync", good, identity, false, Task::Finished, Task::Finished, {}, true, 0},
        {"sound, the transfer ends 4", good, identity, true, Task::Finished, Task::Finished, {}, true, 1},
        {"sound, the transfer fails", good, identity, true, Task::Error, Task::Error, {}, true, 1},
    };
    for (const ImportCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (FileOperation::folerIsExist(home->file("update")) == 0) FileOperation::deleteDirectory(home->file("update"), false);
        g_transfer = SeenTransfer{};
        g_transfer.answer = c.transferEnd;
        auto task = submit("importArmConfig", R"({"path_config":")" + c.config + R"(","path_sn":")" + c.sn +
                                                  R"(","sync":)" + (c.sync ? "true" : "false") + "}");
        EXPECT_EQ(task->getTaskState(), c.end);
        EXPECT_EQ(manage_test::drainedCodes(), c.records);
        EXPECT_EQ(manage_test::pathExists(staged("arm.tar.gz")), c.archiveStaged);
        EXPECT_EQ(manage_test::pathExists(staged("robot_sn.json")), c.archiveStaged);
        EXPECT_FALSE(manage_test::pathExists(staged("noconfig.tar.gz")));
        EXPECT_FALSE(manage_test::pathExists(staged("other")));
        EXPECT_EQ(g_transfer.calls, c.transfers);
        if (!c.sync) { EXPECT_FALSE(manage_test::pathExists(staged("config"))); }
        if (c.transfers > 0) {
            EXPECT_EQ(g_transfer.type, SynchronizeRobotParamTask::kWriteGivenFiles);
            EXPECT_EQ(g_transfer.configPath, staged("config"));
            EXPECT_EQ(g_transfer.snPath, staged("robot_sn.json"));
            EXPECT_TRUE(g_transfer.blocking);
            EXPECT_TRUE(g_transfer.configPresent) << "the transfer gets the unpacked folder";
        }
    }
    EXPECT_EQ(submit("importArmConfig", R"({"path_config":"a","path_sn":"b/robot_sn.json","sync":true})")->getDescribe(),
              "ImportArmConfigTask:{path_config:a,path_sn:b/robot_sn.json,sync:1}");
}

}  // namespace
}  // namespace rc::control
