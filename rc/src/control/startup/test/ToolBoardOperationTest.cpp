/*
 * Drives ToolBoardOperation against in-memory fakes of its control, slave and transport, with real
 * files in a temporary home. The fakes record what reaches them and return the errors a test has
 * set, so both the result code and the traffic to the board can be checked. The fixture points the
 * FileSystem singleton at the temporary home before each test and builds one operation with all
 * the fakes and one without control and slave. The robot and safety states are globals, so they
 * are set back to 0 after each test.
 */
#include "control/startup/ToolBoardOperation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "TempDir.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/base/GlobalValue.h"
#include "control/base/StringShellHelpers.h"
#include "control/task/Task.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using brix::test::readText;
using brix::test::TempDir;
using brix::test::writeText;
using rc::control::GlobalValue;
using rc::control::Task;
using rc::control::ToolBoardOperation;

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Records each settings call as text, in order. `fail` picks the call that is refused: 1 the
// outputs, 2 the interface mode. A call is recorded before its result is chosen, so a refused one
// still shows up in `calls`.
class FakeControl : public ToolBoardOperation::Control {
public:
    int setDigitalOutputsMode(const DigitalOutputMode& mode) override {
        calls.push_back("outputs " + std::to_string(mode.first) + "," + std::to_string(mode.second));
        return fail == 1 ? 0x1234 : 0;
    }
    int setReuseInterface(std::int32_t mode) override {
        calls.push_back("interface " + std::to_string(mode));
        return fail == 2 ? 0x5678 : 0;
    }
    int setRS485BaudRate(std::int32_t rate) override {
        calls.push_back("baud " + std::to_string(rate));
        return 0;
    }
    void setLEDLight(std::uint32_t code) override { leds.push_back(code); }
    std::vector<std::string> calls;
    std::vector<std::uint32_t> leds;
    int fail = 0;
};

// Simulates the FoE steps: reset, arm, one poll with progress, then the data
// moves and the next poll reports done.
class FakeSlave : public ToolBoardOperation::Slave {
public:
    int coeFoeUpload(int step, const std::string& local, const std::string& remote, int& done, int& progress) override {
        return run(step, local, remote, done, progress, true);
    }
    int coeFoeDownload(int step, const std::string& local, const std::string& remote, int& done,
                       int& progress) override {
        return run(step, local, remote, done, progress, false);
    }
    std::map<std::string, std::string> board;  // remote name -> content
    std::map<std::string, int> errors;         // remote name -> error code
    std::vector<std::string> log;
    std::map<std::string, std::string> sentFrom;  // remote name -> local path

private:
    // Step 0 rewinds the poll counter; any other step counts as a poll. Poll 1 does nothing, poll
    // 2 reports 50, poll 3 moves the data and poll 4 sets done. A caller that stopped when the
    // data had moved would never see done, so it has to poll until done or an error.
    int run(int step, const std::string& local, const std::string& remote, int& done, int& progress, bool up) {
        if (step == 0) {
            log.push_back(std::string(up ? "up-reset " : "down-reset ") + remote);
            polls = 0;
            done = 0;
            progress = 0;
            return 0;
        }
        ++polls;
        if (polls == 1) return 0;
        // A set error comes up from poll 2 on, before any data moves, so the log then holds the
        // reset but no transfer. The lookup goes through count first because operator[] would add
        // an entry for a name without an error.
        if (errors.count(remote)) return errors[remote];
        if (polls == 2) {
            progress = 50;
            return 0;
        }
        if (polls == 3) {
            if (up) {
                // like the slave: the file is created, its folder is not
                std::FILE* f = std::fopen(local.c_str(), "wb");
                // The code is larger than the largest int, so it comes back as a negative number.
                // A test that compares it as an int needs the same cast.
                if (!f) return static_cast<int>(0x98110000u);
                // A name the board does not hold gives an empty entry here, so its upload succeeds
                // with an empty file.
                std::fwrite(board[remote].data(), 1, board[remote].size(), f);
                std::fclose(f);
            } else {
                board[remote] = readText(local);
                sentFrom[remote] = local;
            }
            log.push_back(std::string(up ? "up " : "down ") + remote);
            return 0;
        }
        done = 1;
        progress = 100;
        return 0;
    }
    int polls = 0;
};

class FakeTransport : public ToolBoardOperation::Transport {
public:
    int changeRecipe(const std::string& path) override {
        paths.push_back(path);
        return result;
    }
    std::vector<std::string> paths;
    int result = 0;
};

class FakeTask : public Task {
public:
    FakeTask(int main, int sub, StateTask state) : main_(main), sub_(sub) { setTaskState(state); }
    std::string getDescribe() override { return "fake"; }
    int getMainTaskType() override { return main_; }
    int getSubtaskType() override { return sub_; }
    std::shared_ptr<Task> copy() override { return std::make_shared<FakeTask>(*this); }

private:
    int main_, sub_;
};

TEST(ToolBoardLed, CodeFollowsTheStatesTheTaskAndHandTeaching) {
    auto move = std::make_shared<FakeTask>(2, 1, Task::Running);
    auto blend = std::make_shared<FakeTask>(2, 1, Task::Interrupt);
    auto paused = std::make_shared<FakeTask>(2, 1, Task::Paused);
    auto conveyor = std::make_shared<FakeTask>(6, 9, Task::Running);
    auto queueConveyor = std::make_shared<FakeTask>(24, 9, Task::Interrupt);
    auto otherSub = std::make_shared<FakeTask>(6, 8, Task::Running);
    auto io = std::make_shared<FakeTask>(3, 1, Task::Running);
    // Starts as a running move, which alone would give code 9, and is then ended, so its row shows
    // that an ended task counts like no task: code 10.
    auto ended = std::make_shared<FakeTask>(2, 1, Task::Running);
    ended->setToEnd(Task::Finished);
    struct Row {
        int robot, safety;
        Task* task;
        bool hand;
        std::uint32_t code;
    };
    // With robot state 6 and no hand teaching, a main type 2 task gives 9 while Running or
    // Interrupt and 10 while Paused. Main types 6 and 24 give 9 with subtype 9, but 6 with subtype
    // 8 gives 10. Hand teaching turns the type 3 task from 10 to 5 and the paused one from 10 to
    // 9, yet changes nothing without a task. Safety state 2 gives 11 in robot state 4 but 0 in
    // robot state 0.
    const Row rows[] = {
        {4, 2, nullptr, false, 11},       {4, 0, nullptr, false, 0},        {5, 8, nullptr, false, 8},
        {5, 9, nullptr, false, 8},        {5, 14, nullptr, false, 8},       {5, 1, nullptr, false, 10},
        {6, 0, nullptr, false, 10},       {6, 0, ended.get(), false, 10},   {6, 0, move.get(), false, 9},
        {6, 0, blend.get(), false, 9},    {6, 0, paused.get(), false, 10},  {6, 0, conveyor.get(), false, 9},
        {6, 0, queueConveyor.get(), false, 9}, {6, 0, otherSub.get(), false, 10}, {6, 0, io.get(), false, 10},
        {6, 0, io.get(), true, 5},        {6, 0, paused.get(), true, 9},    {6, 0, nullptr, true, 10},
        {7, 3, move.get(), false, 11},    {0, 2, nullptr, false, 0},        {3, 9, nullptr, false, 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(ToolBoardOperation::ledCode(r.robot, r.safety, r.task, r.hand), r.code)
            << "robot " << r.robot << " safety " << r.safety << " hand " << r.hand;
    }
}

class ToolBoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        rc::control::FileSystem::getInstance()->setParentPath(home.path());
        // mkdir makes one level at a time, so a parent has to stand before its child in this list.
        // "work/temp" is left out on purpose of the checks: tests look for it to see whether an
        // operation left its folder behind.
        for (const char* d : {"util", "project", "project/p1", "update", "update/sn_update", "work", "cfg"})
            ::mkdir(at(d).c_str(), 0755);
        board.setWorkDirectory(at("work"));
        none.setWorkDirectory(at("work"));
    }
    void TearDown() override {
        GlobalValue::s_state_robot = 0;
        GlobalValue::s_state_safety = 0;
    }
    std::string at(const std::string& rel) const { return home.path() + "/" + rel; }

    TempDir home{"toolboard"};
    // Members are built in this order and destroyed in reverse. The transport must exist before
    // the operations receive it, and the control and slave must outlive `board`, which is given
    // plain pointers to them.
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    FakeControl control;
    FakeSlave slave;
    ToolBoardOperation board{transport, &control, &slave};
    ToolBoardOperation none{transport, nullptr, nullptr};
};

// A missing board counts as success, and the output strings keep what they held: "s", "t", "n" and
// "c" still join to "stnc". The empty argument is refused even so, which shows that this check
// does not depend on a board.
TEST_F(ToolBoardTest, WithoutABoardEveryOperationReturnsAtOnce) {
    std::string series = "s", type = "t", sn = "n", code = "c";
    EXPECT_EQ(none.downloadConfigParam(), 0);
    EXPECT_EQ(none.uploadRobotTypeSN(series, type, sn, code), 0);
    EXPECT_EQ(series + type + sn + code, "stnc");
    EXPECT_EQ(none.uploadRobotFile(), 0);
    EXPECT_EQ(none.downloadRobotFile(at("x"), at("cfg")), 0);
    EXPECT_EQ(none.downloadRobotFile("", at("cfg")), ToolBoardOperation::kEmptyArgument);
    GlobalValue::s_state_robot = 6;
    none.ledLightAction(nullptr);
    EXPECT_FALSE(exists(at("work/temp")));
    // Checks the helper that later tests use for rm and tar: a program that succeeds gives 0.
    EXPECT_EQ(rc::control::runProgram({"true"}), 0);
}

TEST_F(ToolBoardTest, SettingsAreSentInOrderAndStopAtTheFirstFailure) {
    struct Row {
        int interfaceMode;
        int fail;
        int result;
        std::vector<std::string> calls;
    };
    // The baud rate follows only in interface mode 1; mode 0 ends after two calls. The board's
    // error code is returned unchanged, and the refused call is the last one in the list.
    const Row rows[] = {
        {1, 0, 0, {"outputs 2,3", "interface 1", "baud 7"}},
        {0, 0, 0, {"outputs 2,3", "interface 0"}},
        {1, 1, 0x1234, {"outputs 2,3"}},
        {1, 2, 0x5678, {"outputs 2,3", "interface 1"}},
    };
    for (const auto& row : rows) {
        // One fake serves all rows, so without clearing it a row would also see the calls of the
        // rows before.
        control.calls.clear();
        control.fail = row.fail;
        board.config.output_mode = {2, 3};
        board.config.interface_mode = row.interfaceMode;
        board.config.setting_para = 7;
        EXPECT_EQ(board.downloadConfigParam(), row.result);
        EXPECT_EQ(control.calls, row.calls);
    }
}

TEST_F(ToolBoardTest, LedCodeGoesToTheBoard) {
    GlobalValue::s_state_robot = 5;
    GlobalValue::s_state_safety = 9;
    board.ledLightAction(nullptr);
    // Static, so the lambda below can read it without a capture.
    static bool teaching = true;
    board.setHandTeachSource([] { return teaching; });
    GlobalValue::s_state_robot = 6;
    board.ledLightAction(std::make_shared<FakeTask>(3, 1, Task::Running));
    // The 8 comes from robot state 5 with safety state 9, the 5 from robot state 6 with hand
    // teaching and a type 3 task, in line with the table for ledCode.
    EXPECT_EQ(control.leds, (std::vector<std::uint32_t>{8, 5}));
}

TEST_F(ToolBoardTest, IdentityIsReadFromTheBoardAndTheWorkFolderRemoved) {
    slave.board["robot_sn"] = R"({"type":"T","sn":"SN7","file_code":"FC","series":"S2","ext":""})";
    std::string series, type, sn, code;
    EXPECT_EQ(board.uploadRobotTypeSN(series, type, sn, code), 0);
    EXPECT_EQ(series, "S2");
    EXPECT_EQ(type, "T");
    EXPECT_EQ(sn, "SN7");
    EXPECT_EQ(code, "FC");
    EXPECT_FALSE(exists(at("work/temp")));
    // The second reset comes after the finished transfer: the operation calls step 0 once more
    // when the slave has reported done.
    EXPECT_EQ(slave.log, (std::vector<std::string>{"up-reset robot_sn", "up robot_sn", "up-reset robot_sn"}));

    // A failed transfer returns the slave's code and still removes the work folder. The strings
    // are not cleared: `type` holds "T" from the call before.
    slave.errors["robot_sn"] = 0x98130005;
    EXPECT_EQ(board.uploadRobotTypeSN(series, type, sn, code), 0x98130005);
    EXPECT_FALSE(exists(at("work/temp")));
    EXPECT_EQ(type, "T");
}

// An empty identity file arrives without a transfer error and fails only when it is read. The
// exception skips the removal of the work folder, so the fetched file stays, and the next call has
// to cope with that leftover.
TEST_F(ToolBoardTest, UnreadableIdentityThrowsAndLeavesTheWorkFolder) {
    slave.board["robot_sn"] = "";
    std::string series, type, sn, code;
    EXPECT_ANY_THROW(board.uploadRobotTypeSN(series, type, sn, code));
    EXPECT_TRUE(exists(at("work/temp/robot_sn.json")));
    // Two of the four values are absent here, and the call still returns 0, so a short identity is
    // accepted.
    slave.board["robot_sn"] = R"({"type":"T","sn":"S"})";
    EXPECT_EQ(board.uploadRobotTypeSN(series, type, sn, code), 0);  // the next call starts clean
    EXPECT_FALSE(exists(at("work/temp")));
}

TEST_F(ToolBoardTest, BoardFilesAreFetchedIntoTheDropFolder) {
    slave.board["robot_param"] = "archive";
    slave.board["robot_sn"] = "identity";
    EXPECT_EQ(board.uploadRobotFile(), 0);
    EXPECT_EQ(readText(at("update/sn_update/config.tar.gz")), "archive");
    EXPECT_EQ(readText(at("update/sn_update/robot_sn.json")), "identity");

    // The fake slave creates files but no folders. With the drop folder gone its fopen fails, and
    // that code reaching the caller shows that the operation does not create the folder itself.
    ASSERT_EQ(rc::control::runProgram({"rm", "-rf", at("update/sn_update")}), 0);
    EXPECT_EQ(board.uploadRobotFile(), static_cast<int>(0x98110000u));
}

TEST_F(ToolBoardTest, IdentityAndPackedConfigurationAreSentToTheBoard) {
    ASSERT_TRUE(writeText(at("robot_sn.json"), "id"));
    ASSERT_TRUE(writeText(at("cfg/joint.json"), "{}"));
    ASSERT_TRUE(writeText(at("cfg/sub/deep.json"), "deep"));
    ASSERT_TRUE(writeText(at("cfg/.hidden"), "no"));
    EXPECT_EQ(board.downloadRobotFile(at("robot_sn.json"), at("cfg")), 0);
    EXPECT_EQ(slave.board["robot_sn"], "id");
    // After a successful send neither the copied folder nor the archive is left in the work
    // folder.
    EXPECT_FALSE(exists(at("work/config")));
    EXPECT_FALSE(exists(at("work/config.tar.gz")));
    // unpack what the board received
    ASSERT_TRUE(writeText(at("got.tar.gz"), slave.board["robot_param"]));
    // The archive is checked by its listing, as packed bytes are no stable thing to compare. The
    // entries begin with "config/" although the source folder is "cfg", and the hidden file at the
    // top of the source is left out.
    std::string listing;
    ASSERT_EQ(rc::control::runProgram({"tar", "-tzf", at("got.tar.gz")}, listing), 0);
    EXPECT_NE(listing.find("config/joint.json"), std::string::npos);
    EXPECT_NE(listing.find("config/sub/deep.json"), std::string::npos);
    EXPECT_EQ(listing.find(".hidden"), std::string::npos);
}

// The identity goes out before the configuration is copied, so a failed copy leaves the board with
// the new identity. A folder with only hidden files and a missing folder give the same code; an
// empty folder name gives kEmptyArgument instead.
TEST_F(ToolBoardTest, ConfigurationFolderWithNothingToCopyFailsAfterTheIdentity) {
    ASSERT_TRUE(writeText(at("robot_sn.json"), "id"));
    ASSERT_TRUE(writeText(at("cfg/.only_hidden"), "x"));
    EXPECT_EQ(board.downloadRobotFile(at("robot_sn.json"), at("cfg")), ToolBoardOperation::kConfigCopyFailed);
    EXPECT_EQ(slave.board["robot_sn"], "id");
    EXPECT_FALSE(exists(at("work/config")));
    EXPECT_EQ(board.downloadRobotFile(at("robot_sn.json"), at("missing")), ToolBoardOperation::kConfigCopyFailed);
    EXPECT_EQ(board.downloadRobotFile(at("robot_sn.json"), ""), ToolBoardOperation::kEmptyArgument);
}

// Only the parameter transfer fails here; the identity has no error set. The archive then stays in
// the work folder, unlike after a success, while the copied folder is removed in both cases.
TEST_F(ToolBoardTest, FailedParameterTransferKeepsTheArchive) {
    ASSERT_TRUE(writeText(at("robot_sn.json"), "id"));
    ASSERT_TRUE(writeText(at("cfg/joint.json"), "{}"));
    slave.errors["robot_param"] = 0x98110003;
    EXPECT_EQ(board.downloadRobotFile(at("robot_sn.json"), at("cfg")), 0x98110003);
    EXPECT_TRUE(exists(at("work/config.tar.gz")));
    EXPECT_FALSE(exists(at("work/config")));
}

TEST_F(ToolBoardTest, RecipeChangesGoThroughTheTransportAndStayInTheProject) {
    const std::string system =
        R"({"launguage":"en","project":"p1","wifi":{"name":"w","password":"p","physical":"wlan0"},)"
        R"("local_net":{"dhcp":true,"ip":"10.0.0.5","mask":"255.0.0.0","gateway":"10.0.0.1","physical":"eth0"},)"
        R"("profinet":{"physical":"eth1","enable":false},"ethernet":{"physical":"eth2","enable":false},)"
        R"("debug":false,"controller_sn":"","topology":"","stiffness_compensate":false,)"
        R"("power_serial":"/dev/ttyS0","teach_pendant_serial":"/dev/ttyS6","port_2001_freq":10,"ras":false})";
    ASSERT_TRUE(writeText(at("util/system.json"), system));
    // Must come before the recipe changes: the current project "p1" is read from here, and it
    // turns "grip.json" into project/p1/grip.json. An empty name is passed on as an empty path,
    // not as the project folder.
    rc::control::FileSystem::getInstance()->getSystemSetting()->readFromFile(at("util/system.json").c_str());

    EXPECT_EQ(board.changeToolRecipe("grip.json"), 0);
    EXPECT_EQ(board.config.recipe, "grip.json");
    EXPECT_EQ(board.changeToolRecipe(""), 0);
    EXPECT_EQ(board.config.recipe, "");
    EXPECT_EQ(transport->paths, (std::vector<std::string>{at("project/p1/grip.json"), ""}));

    // Set to a known name so that the check below can tell a cleared recipe from one that was
    // kept: a refused change leaves it empty.
    board.config.recipe = "grip.json";
    transport->result = -1;
    std::string reason;
    EXPECT_EQ(board.changeToolRecipe("bad.json", &reason), -1);
    EXPECT_EQ(board.config.recipe, "");
    EXPECT_EQ(reason, "Tool recipe \"bad.json\" is not taken by the tool port");

    // The transport would now accept anything, so the -1 for a path outside the project can only
    // come from the operation's own check. The empty path list confirms that the transport was not
    // asked.
    transport->result = 0;
    transport->paths.clear();
    EXPECT_EQ(board.changeToolRecipe("../../util/system.json"), -1);
    EXPECT_EQ(board.changeToolRecipe("/etc/passwd", &reason), -1);
    EXPECT_EQ(reason, "Tool recipe \"/etc/passwd\" is not a file of the current project");
    EXPECT_TRUE(transport->paths.empty());

    // Without a transport a recipe change fails with a reason of its own, while setting the tool
    // button still returns 0 and stores the value.
    ToolBoardOperation noTransport{nullptr, &control, &slave};
    EXPECT_EQ(noTransport.changeToolRecipe("grip.json", &reason), -1);
    EXPECT_EQ(reason, "Tool recipe transport not available yet");
    EXPECT_EQ(noTransport.setToolButtonFun(3), 0);
    EXPECT_EQ(noTransport.config.tool_button_s, 3);
    EXPECT_EQ(noTransport.config.variable_prefix, "mydata");
}

}}  // namespace BRIX_UNITY_ID, namespace
