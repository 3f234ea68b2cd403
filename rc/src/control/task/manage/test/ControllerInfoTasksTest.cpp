// The controller-information, topology, bus-port and plugin tasks as a front
// end sends them, on a fresh temporary home: bus ports are numbered by the
// network list of the document in use and read back by interface name,
// archives unpack only inside their folder and leave no copy, a plugin
// folder is removed only from inside the plugin folder, and the runtime's
// facts are replied as they are held.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/StringShellHelpers.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/filesystem/SystemHardware.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/manage/ControllerInfoTasks.h"
#include "control/task/manage/test/ManageTestSupport.h"

namespace rc::control {
namespace {

constexpr std::uint32_t kInfoCategory1 = 1u << 16;

// A hardware description with two network entries.
const char* const kInfoHardware =
    R"({"wifi":{"name":"w","password":"p","physical":"wlan0","channel":157},)"
    R"("net_list":[{"name":"LAN1","dhcp":false,"ip":"","mask":"","gateway":"","physical":"enp1s0"},)"
    R"({"name":"LAN2","dhcp":false,"ip":"","mask":"","gateway":"","physical":"enp2s0"}],)"
    R"("profinet":{"physical":"","enable":false},"ethernet":{"physical":"","enable":false},)"
    R"("power_serial":"/dev/ttyS0","teach_pendant_serial":"/dev/ttyS6"})";

class ControllerInfoTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        TaskBeanFactory::init();
        fs = FileSystem::getInstance();
        savedHome = fs->getParentPath();
        savedHardwareFlag = GlobalValue::s_system_hardware.load();
        savedManagement = GlobalValue::s_use_management.load();
        savedType = GlobalValue::s_controller_type.load();
        savedUuid = GlobalValue::s_uuid;
        home = std::make_unique<brix::test::TempDir>("infotasks");
        keep = std::make_unique<brix::test::TempDir>("infotasks_keep");
        fs->getSystemHardware()->saveToFile(keep->file("hardware.json").c_str());
        fs->getSystemSetting()->saveToFile(keep->file("system.json").c_str());
        fs->setParentPath(home->path());
        ::mkdir(fs->getUtilPath().c_str(), 0755);
        manage_test::drainedCodes();
    }
    void TearDown() override {
        fs->setParentPath(savedHome);
        fs->getSystemHardware()->readFromFile(keep->file("hardware.json").c_str());
        fs->getSystemSetting()->readFromFile(keep->file("system.json").c_str());
        GlobalValue::s_system_hardware = savedHardwareFlag;
        GlobalValue::s_use_management = savedManagement;
        GlobalValue::s_controller_type = savedType;
        GlobalValue::s_uuid = savedUuid;
        manage_test::drainedCodes();
    }
    void useHardware() {
        ASSERT_TRUE(brix::test::writeText(home->file("hw.json"), kInfoHardware));
        fs->getSystemHardware()->readFromFile(home->file("hw.json").c_str());
        GlobalValue::s_system_hardware = true;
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
    // A tar.gz of `members` (relative to `from`).
    static void tarball(const std::string& archive, const std::string& from, const std::vector<std::string>& members) {
        ::mkdir(archive.substr(0, archive.rfind('/')).c_str(), 0755);
        std::vector<std::string> args{"tar", "-czf", archive, "-C", from};
        args.insert(args.end(), members.begin(), members.end());
        ASSERT_EQ(runProgram(args), 0);
    }

    std::shared_ptr<FileSystem> fs;
    std::string savedHome;
    bool savedHardwareFlag = false;
    bool savedManagement = false;
    int savedType = 0;
    std::string savedUuid;
    std::unique_ptr<brix::test::TempDir> home;
    std::unique_ptr<brix::test::TempDir> keep;
};

// With a hardware description the ports number its entries from 1; port 0
// is no interface; a port outside the list changes nothing; the read-back
// finds each bus's interface by name (also the same one for both, and none).
TEST_F(ControllerInfoTasksTest, BusPortsNumberTheHardwareNetworkList) {
    useHardware();
    struct BusPortCase {
        const char* name;
        const char* task;
        int port;
        bool enable;
        bool finished;
        const char* reason;
        const char* reply;  // "port" and "enable" of getBusPort afterwards
    } const cases[] = {
        {"PROFINET on no interface, enabled", "setProfinetPort", 0, true, true, "",
         R"("port":[0,0],"enable":[true,false])"},
        {"PROFINET on the second entry", "setProfinetPort", 2, false, true, "",
         R"("port":[2,0],"enable":[false,false])"},
        {"EtherNet/IP on the same entry", "setEthernetPort", 2, true, true, "",
         R"("port":[2,2],"enable":[false,true])"},
        {"a port beyond the list changes nothing", "setEthernetPort", 3, false, false, "port outside 0 to 2",
         R"("port":[2,2],"enable":[false,true])"},
        {"a negative port changes nothing", "setProfinetPort", -1, true, false, "port outside 0 to 2",
         R"("port":[2,2],"enable":[false,true])"},
        {"EtherNet/IP on the first entry", "setEthernetPort", 1, true, true, "",
         R"("port":[2,1],"enable":[false,true])"},
    };
    for (const BusPortCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = submit(c.task, R"({"port":)" + std::to_string(c.port) + R"(,"enable":)" +
                                      (c.enable ? "true" : "false") + "}");
        EXPECT_EQ(set->getTaskState(), c.finished ? Task::Finished : Task::Error);
        EXPECT_EQ(set->getErrorCode(), c.reason);
        auto get = submit("getBusPort", "{}");
        EXPECT_EQ(get->toString(), ok("getBusPort", std::string(",") + c.reply));
    }
    EXPECT_EQ(fs->getSystemHardware()->getIndustriaBusConfig(0).physical, "enp2s0");
    // An interface name that no entry has reads as port 0.
    fs->getSystemHardware()->setBusPhysical(1, "enp9s0");
    EXPECT_EQ(submit("getBusPort", "{}")->toString(), ok("getBusPort", R"(,"port":[2,0],"enable":[false,true])"));
}

// Without a hardware description the list is the system settings' one
// entry: port 1 is the local network's interface, port 2 is refused.
TEST_F(ControllerInfoTasksTest, BusPortsWithoutHardwareUseTheLocalNetwork) {
    GlobalValue::s_system_hardware = false;
    const std::shared_ptr<SystemSetting> settings = fs->getSystemSetting();
    settings->setBusPhysical(1, "");
    EXPECT_EQ(submit("setEthernetPort", R"({"port":1,"enable":true})")->getTaskState(), Task::Finished);
    EXPECT_EQ(settings->getIndustriaBusConfig(1).physical, settings->getNetIP().physical);
    EXPECT_TRUE(settings->getIndustriaBusConfig(1).enable);
    auto refused = submit("setEthernetPort", R"({"port":2,"enable":false})");
    EXPECT_EQ(refused->getTaskState(), Task::Error);
    EXPECT_EQ(refused->getErrorCode(), "port outside 0 to 1");
    EXPECT_TRUE(settings->getIndustriaBusConfig(1).enable) << "a refused port stores nothing";
    const std::string reply = submit("getBusPort", "{}")->toString();
    EXPECT_NE(reply.find(R"(,1],"enable":[)"), std::string::npos) << reply;
    EXPECT_NE(reply.find(R"(,true]})"), std::string::npos) << reply;
}

// The topology name is one folder name (or none): it reaches system.json,
// else the task ends Error with its reason and the setting unchanged.
TEST_F(ControllerInfoTasksTest, TopologyNameIsOneFolderName) {
    const std::string refused = "not a topology folder name: The file name ";
    struct TopologyCase {
        std::string name;  // as the request's JSON text
        std::string reason;  // empty: taken
        std::string stored;
    } const cases[] = {
        {"cell_a", "", "cell_a"},
        {"a/b", refused + "holds a '/'", ""},
        {".", refused + "names a folder, not a file", ""},
        {"..", refused + "names a folder, not a file", ""},
        {"cell b", "", "cell b"},
        {std::string(255, 't'), "", std::string(255, 't')},
        {std::string(256, 't'), refused + "is longer than a file name can be", ""},
        {"esc\\u001b[2Jx", refused + "holds a control character", ""},
        {"line\\nx", refused + "holds a control character", ""},
        {"del\\u007f", refused + "holds a control character", ""},
        {"", "", ""},
    };
    std::string expected = fs->getSystemSetting()->getTopology();
    for (const TopologyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool finished = c.reason.empty();
        auto task = submit("setTopology", std::string(R"({"name":")") + c.name + R"("})");
        EXPECT_EQ(task->getTaskState(), finished ? Task::Finished : Task::Error);
        EXPECT_EQ(task->getErrorCode(), c.reason);
        if (finished) expected = c.stored;
        EXPECT_EQ(fs->getSystemSetting()->getTopology(), expected);
        const std::string file = brix::test::readText(fs->getUtilPath() + "/system.json");
        if (finished) { EXPECT_NE(file.find(std::string("\"") + c.stored + "\""), std::string::npos) << file; }
    }
}

// An archive in another folder of the home unpacks into <home>/topology and
// leaves no copy there; a path without a file name or outside the home, or
// a damaged archive, ends Error; an archive member leading out writes
// nothing.
TEST_F(ControllerInfoTasksTest, TopologyImportUnpacksIntoItsFolderOnly) {
    const std::string topology = home->file("topology");
    ASSERT_TRUE(brix::test::writeText(home->file("src/cellA/eni.xml"), "<eni/>"));
    tarball(home->file("uploads/cellA.tar.gz"), home->file("src"), {"cellA"});
    ASSERT_TRUE(brix::test::writeText(home->file("uploads/broken.tar.gz"), "not an archive"));
    // A member "../escape.txt": unpacked in <home>/topology it would be
    // <home>/escape.txt.
    ::mkdir(home->file("uploads").c_str(), 0755);
    ASSERT_TRUE(brix::test::writeText(home->file("escape.txt"), "x"));
    ASSERT_TRUE(brix::test::writeText(home->file("evil/keep.txt"), "k"));
    ASSERT_EQ(runProgram({"tar", "-czPf", home->file("uploads/evil.tar.gz"), "-C", home->file("evil"), "../escape.txt"}),
              0);
    ASSERT_EQ(std::remove(home->file("escape.txt").c_str()), 0);
    // An archive the unpacker refuses says why.
    struct ImportCase {
        const char* name;
        std::string path;
        bool finished;
        const char* reason;
    } const cases[] = {
        {"archive elsewhere in the home", home->file("uploads/cellA.tar.gz"), true, ""},
        {"no file name", home->file("uploads/"), false, "Is a directory"},
        {"a file's path with a slash after it", home->file("uploads/cellA.tar.gz/"), false, "Not a directory"},
        {"no slash", "cellA.tar.gz", false, "path outside the home and the removable media"},
        {"damaged archive", home->file("uploads/broken.tar.gz"), false, "not a readable archive"},
        {"member leading out", home->file("uploads/evil.tar.gz"), false,
         "the archive's member \"../escape.txt\" has \"..\" in its name"},
        {"outside the home", keep->file("hardware.json"), false, "path outside the home and the removable media"},
        {"no such archive", home->file("uploads/none.tar.gz"), false, "No such file or directory"},
    };
    for (const ImportCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = submit("importTopology", R"({"path":")" + c.path + R"("})");
        EXPECT_EQ(task->getTaskState(), c.finished ? Task::Finished : Task::Error);
        EXPECT_EQ(task->getErrorCode(), c.reason);
        EXPECT_FALSE(manage_test::pathExists(topology + "/cellA.tar.gz"));
        EXPECT_FALSE(manage_test::pathExists(topology + "/broken.tar.gz"));
        EXPECT_FALSE(manage_test::pathExists(topology + "/evil.tar.gz"));
        EXPECT_FALSE(manage_test::pathExists(home->file("escape.txt")));
    }
    EXPECT_EQ(brix::test::readText(topology + "/cellA/eni.xml"), "<eni/>");
    EXPECT_TRUE(manage_test::pathExists(home->file("uploads/cellA.tar.gz"))) << "the source archive stays";
}

// Installing empties the staging folder and unpacks there; a damaged
// archive raises "Install plugin failed" (1/3329), answers the unpacker's
// reason and leaves the staging folder; removal takes only a folder strictly inside the plugin folder.
TEST_F(ControllerInfoTasksTest, PluginsInstallIntoStagingAndUninstallOnlyInside) {
    const std::string plugins = home->file("plugins_custom");
    ASSERT_TRUE(brix::test::writeText(home->file("src/weld/index.js"), "js"));
    tarball(home->file("uploads/weld.tar"), home->file("src"), {"weld"});
    ASSERT_TRUE(brix::test::writeText(home->file("uploads/broken.tar"), "garbage"));
    ASSERT_TRUE(brix::test::writeText(plugins + "/.temp/old.txt", "old"));

    EXPECT_EQ(submit("installPlugin", R"({"path":")" + home->file("uploads/weld.tar") + R"("})")->getTaskState(),
              Task::Finished);
    EXPECT_EQ(brix::test::readText(plugins + "/.temp/weld/index.js"), "js");
    EXPECT_FALSE(manage_test::pathExists(plugins + "/.temp/old.txt")) << "the staging folder starts empty";
    EXPECT_TRUE(manage_test::drainedCodes().empty());

    auto broken = submit("installPlugin", R"({"path":")" + home->file("uploads/broken.tar") + R"("})");
    EXPECT_EQ(broken->getTaskState(), Task::Error);
    EXPECT_EQ(broken->getErrorCode(), "not a readable archive");
    EXPECT_TRUE(manage_test::pathExists(plugins + "/.temp"));
    const std::vector<std::uint32_t> codes = manage_test::drainedCodes();
    EXPECT_EQ(codes, std::vector<std::uint32_t>{kInfoCategory1 | 3329});
    // An archive that is not there, or a path outside, says why the same way.
    const std::pair<std::string, const char*> unread[] = {
        {home->file("uploads/none.tar"), "No such file or directory"},
        {keep->file("hardware.json"), "path outside the home and the removable media"},
    };
    for (const auto& [path, reason] : unread) {
        SCOPED_TRACE(path);
        auto missing = submit("installPlugin", R"({"path":")" + path + R"("})");
        EXPECT_EQ(missing->getTaskState(), Task::Error);
        EXPECT_EQ(missing->getErrorCode(), reason);
        EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kInfoCategory1 | 3329});
    }

    ASSERT_TRUE(brix::test::writeText(plugins + "/weld/index.js", "js"));
    ASSERT_TRUE(brix::test::writeText(plugins + "/file.txt", "f"));
    ASSERT_TRUE(brix::test::writeText(home->file("other/keep.txt"), "k"));
    struct UninstallCase {
        const char* name;
        std::string path;
        bool finished;
        std::uint32_t record;  // 0: none
        const char* reason;
    } const cases[] = {
        {"the plugin folder itself", plugins, false, 0, "path outside the plugin folder"},
        {"a folder beside it", home->file("other"), false, 0, "path outside the plugin folder"},
        {"a way out through ..", plugins + "/../other", false, 0, "path outside the plugin folder"},
        {"a file inside", plugins + "/file.txt", false, kInfoCategory1 | 2820, "Not a directory"},
        {"a plugin folder", plugins + "/weld", true, 0, ""},
        {"a missing folder", plugins + "/weld", false, kInfoCategory1 | 2820, "No such file or directory"},
    };
    for (const UninstallCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = submit("uninstallPlugin", R"({"path":")" + c.path + R"("})");
        EXPECT_EQ(task->getTaskState(), c.finished ? Task::Finished : Task::Error);
        EXPECT_EQ(task->getErrorCode(), c.reason);
        const std::vector<std::uint32_t> raised = manage_test::drainedCodes();
        EXPECT_EQ(raised, c.record ? std::vector<std::uint32_t>{c.record} : std::vector<std::uint32_t>{});
    }
    EXPECT_FALSE(manage_test::pathExists(plugins + "/weld"));
    EXPECT_TRUE(manage_test::pathExists(plugins + "/file.txt"));
    EXPECT_TRUE(manage_test::pathExists(home->file("other/keep.txt")));
    EXPECT_TRUE(manage_test::pathExists(plugins));
}

// The runtime's facts, replied as held: versions in their order, the
// controller type, the manager presence only with the marker, the UUID.
TEST_F(ControllerInfoTasksTest, RuntimeFactsAreRepliedAsHeld) {
    const std::string savedVersions[] = {GlobalValue::s_softwareVersion, GlobalValue::s_IOVersion,
                                         GlobalValue::s_safetyVersion, GlobalValue::s_servoVersion,
                                         GlobalValue::s_flangeVersion, GlobalValue::s_safety_Hardware_Version,
                                         GlobalValue::s_softwareBuildVersion};
    GlobalValue::s_softwareVersion = "3.1.0";
    GlobalValue::s_IOVersion = "io1";
    GlobalValue::s_safetyVersion = "sf2";
    GlobalValue::s_servoVersion = "sv3";
    GlobalValue::s_flangeVersion = "fl4";
    GlobalValue::s_safety_Hardware_Version = "hw5";
    GlobalValue::s_softwareBuildVersion = "b6";
    auto version = submit("getVersion", "{}");
    EXPECT_EQ(version->toString(),
              ok("getVersion", R"(,"softwareVersion":"3.1.0","IOVersion":"io1","safetyVersion":"sf2",)"
                               R"("servoVersion":"sv3","flangeVersion":"fl4","safetyHardwareVersion":"hw5",)"
                               R"("softwareBuildVersion":"b6")"));
    EXPECT_EQ(version->getDescribe(),
              "GetVersionTask:value{software:3.1.0,IO:io1,safety:sf2,servo:sv3,flange:fl4,safetyHardware:hw5}");
    GlobalValue::s_softwareVersion = savedVersions[0];
    GlobalValue::s_IOVersion = savedVersions[1];
    GlobalValue::s_safetyVersion = savedVersions[2];
    GlobalValue::s_servoVersion = savedVersions[3];
    GlobalValue::s_flangeVersion = savedVersions[4];
    GlobalValue::s_safety_Hardware_Version = savedVersions[5];
    GlobalValue::s_softwareBuildVersion = savedVersions[6];

    GlobalValue::s_controller_type = 2;
    EXPECT_EQ(submit("getControllerType", "{}")->toString(), ok("getControllerType", R"(,"type":2)"));

    // The test process itself is no manager: with the marker "exist" is 1,
    // without it 0.
    GlobalValue::s_use_management = false;
    EXPECT_EQ(submit("hasManager", "{}")->toString(), ok("hasManager", R"(,"exist":0)"));
    GlobalValue::s_use_management = true;
    EXPECT_EQ(submit("hasManager", "{}")->toString(), ok("hasManager", R"(,"exist":1)"));

    GlobalValue::s_uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string expected = ok("getRCUUID", R"(,"id":"0f8fad5b-d9cb-469f-a165-70867728950e")");
    EXPECT_EQ(submit("getRCUUID", "{}")->toString(), expected);
    EXPECT_EQ(submit("getRCUUID", "{}")->toString(), expected) << "the same id within one run";
}

}  // namespace
}  // namespace rc::control
