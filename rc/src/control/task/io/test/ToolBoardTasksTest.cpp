// The tool-board tasks against a simulated tool board bound to the
// simulated EtherCAT stack (its configuration objects and its FoE file
// store): what reaches the board, what the settings then hold, the records
// of a refusal; the RS485 byte tasks and the robot-file synchronisation
// through recording links.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "TaskTestSupport.h"
#include "TempDir.h"
#include "busdevice/control/BusControl.h"
#include "busdevice/control/io/TcpControl.h"
#include "busdevice/control/test/ClockedMailboxStack.h"
#include "busdevice/ethercat/EcManager.h"
#include "busdevice/ethercat/EcMaster.h"
#include "busdevice/ethercat/EcStackTypes.h"
#include "busdevice/image/TcpBoard.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/SNSetting.h"
#include "control/task/DataCommHandler.h"
#include "control/task/FileHandler.h"
#include "control/task/RobotService.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/io/ToolBoardLinks.h"
#include "control/task/io/ToolBoardTasks.h"

namespace rc::control {
namespace {

using bustest::ClockedMailboxStack;
using v::busdevice::TcpBoard;
using v::busdevice::TcpControl;
using Access = ClockedMailboxStack::Access;
using Writes = std::vector<Access>;

// The object index and subindices of the tool board settings used here. SetUp defines all four
// subindices in the mailbox dictionary, and the expected Writes name each access as index,
// subindex, value.
constexpr std::uint16_t kToolConfig = 0x8000;
constexpr std::uint8_t kToolBaudSub = 3;
constexpr std::uint8_t kToolModesSub = 4;
constexpr std::uint8_t kToolReuseSub = 5;
constexpr std::uint8_t kToolLedSub = 8;
// The stack's code of a refused SDO write and of a file it cannot open.
constexpr std::uint32_t kToolSdoAbort = v::busdevice::ecresult::kSdoAbort;
constexpr std::uint32_t kToolNoFile = v::busdevice::ecresult::kGenericError;

using rc::control::test::drainErrors;

// Digits come out in upper case and without padding, so 0xb40006 becomes "0xB40006". The records
// are compared as text, so the case matters here.
std::string hex(std::uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", code);
    return text;
}

// The parts of an error record that differ from refusal to refusal; expectToolRecord checks the
// shared ones itself.
struct ToolRecord {
    std::uint32_t code;
    std::string title;
    std::string detail;
};

// Drains the error list, so each call consumes the record it checks and a following case starts
// from an empty list.
void expectToolRecord(const ToolRecord& r) {
    const std::vector<RCError> errors = drainErrors();
    // Exactly one record must exist, which also guards the errors[0] accesses below. A failed
    // ASSERT leaves just this helper; the calling test goes on.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, r.code);
    EXPECT_EQ(std::string(errors[0].message), r.title);
    EXPECT_EQ(std::string(errors[0].detail), r.detail);
    // These four properties are common to every refusal checked through this helper: it pauses, is
    // recorded, and asks for neither the tar folder nor the window.
    EXPECT_EQ(errors[0].getRCErrorEvent(), RCError::PAUSE);
    EXPECT_TRUE(errors[0].record);
    EXPECT_FALSE(errors[0].getTarFolder());
    EXPECT_FALSE(errors[0].getWindow());
}

// Links that record what the tasks ask for and answer as the test says.
class RecordingToolLinks : public ToolBoardLinks {
public:
    // The name is stored before the answer is given, so refused requests show up in recipes as
    // well.
    int changeToolRecipe(const std::string& name, std::string& reason) override {
        recipes.push_back(name);
        // The reason is filled in on refusal alone; on success the caller's string stays as it
        // was.
        if (recipeResult != 0) reason = "refused by the test";
        return recipeResult;
    }
    // Counts first, then runs the hook, then answers. The hook runs even when uploadResult reports
    // a failure, and a test uses it to put in place the files an upload would leave.
    int uploadRobotFile() override {
        ++uploads;
        if (onUpload) onUpload();
        return uploadResult;
    }
    // The hook runs while the task is still inside this call, so a test can look at the disk
    // exactly as it stands at the moment of sending.
    int downloadRobotFile(const std::string& snFile, const std::string& configFolder) override {
        downloads.push_back({snFile, configFolder});
        if (onDownload) onDownload();
        return downloadResult;
    }
    int writeToolRs485(const std::uint8_t* bytes, int n) override {
        // Takes a copy, so the record stays valid whatever the caller does with its buffer
        // afterwards; n of 0 gives an empty entry, not a missing one.
        written.push_back(std::vector<std::uint8_t>(bytes, bytes + n));
        return writeResult;
    }
    // Answers with the first n bytes or with none at all. With {9, 8, 7} received, n = 3 yields
    // all three, while n = 5 returns false and leaves out untouched. The bytes are not consumed,
    // so a second read would see them again.
    bool readToolRs485(int n, std::vector<std::uint8_t>& out) override {
        // Noted before the length check, so a test can tell a read the port refused from one that
        // did not reach the port.
        asked.push_back(n);
        if (static_cast<int>(received.size()) < n) return false;
        out.assign(received.begin(), received.begin() + n);
        return true;
    }

    std::vector<std::string> recipes;
    // Zero means success for all the int results, so fresh links accept everything until a test
    // changes one.
    int recipeResult = 0;
    int uploads = 0;
    int uploadResult = 0;
    // Empty unless a test sets it, which is why the method checks it before the call.
    std::function<void()> onUpload;
    std::vector<std::pair<std::string, std::string>> downloads;
    int downloadResult = 0;
    std::function<void()> onDownload;
    std::vector<std::vector<std::uint8_t>> written;
    int writeResult = 0;
    std::vector<int> asked;
    std::vector<std::uint8_t> received;
};

// A tool board on the simulated bus as the robot's one tool board: its
// control in the bus control's list, its slave on the master's list, its
// configuration objects in the stack's dictionary. Installed into
// GlobalValue, the master pointer and the task links for the object's life.
class ToolBoardTasksTest : public ::testing::Test {
protected:
    // Runs before each test. The process-wide pointers are saved before they are replaced, and the
    // settings get fixed start values that the tests rely on.
    void SetUp() override {
        TaskBeanFactory::init();
        // The error list is shared by the whole process; leftovers would break the exact count in
        // expectToolRecord.
        drainErrors();
        // Tests that need a refusal define one of these again with a start value and false as the
        // last argument.
        for (std::uint8_t sub : {kToolBaudSub, kToolModesSub, kToolReuseSub, kToolLedSub})
            mailbox.define(kToolConfig, sub);
        // The master owns the board from here on; the fixture keeps a plain pointer to switch the
        // binding.
        board = static_cast<TcpBoard*>(master.appendSlave(std::make_unique<TcpBoard>(0, "tcpboard")));
        // Bound means that settings really go over the mailbox. Tests clear the flag to reach the
        // path that takes settings without any bus access.
        board->setDeviceBinding(true);
        control = std::make_unique<TcpControl>(board);
        bus = std::make_unique<v::busdevice::BusControl>(std::vector<v::busdevice::EcSlave*>{},
                                                         v::busdevice::BusControl::kArmCycleTime);
        // The list holds a plain pointer. The fixture declares control before bus, so bus is
        // destroyed first and does not outlive the control it lists.
        bus->tcp_controls.push_back(control.get());
        savedBus = GlobalValue::s_buscontrol;
        GlobalValue::s_buscontrol = bus.get();
        savedMaster = EcManager::s_ecmaster;
        EcManager::s_ecmaster = &master;
        ToolBoardLinks::install(&links);

        auto fs = FileSystem::getInstance();
        savedHome = fs->getParentPath();
        // From here on relative paths in requests resolve inside the temporary directory;
        // "import/robot_sn.json", for example, becomes a file below home.
        fs->setParentPath(home.path());
        setting = fs->getProjectSetting();
        // The starting point of the setting tests: output modes 1 and 0, reuse interface (0, 4),
        // brightness 100. The setting object is obtained from the file-system singleton, so values
        // from an earlier test could otherwise show through.
        setting->setToolDigitalOutputMode(0, 1);
        setting->setToolDigitalOutputMode(1, 0);
        setting->setToolReuseInterface(0, 4);
        setting->setLEDBrightness(100);
        // This fixture does not change the robot state or the util folder itself;
        // RobotParamSyncTest does, and relies on the base TearDown to put both back.
        savedRobotState = GlobalValue::s_state_robot.load();
        savedUtil = GlobalValue::s_util_file;
    }
    // Takes the links, master and bus control out of the globals before the members are destroyed;
    // otherwise the globals would keep pointing at dead objects.
    void TearDown() override {
        ToolBoardLinks::install(nullptr);
        EcManager::s_ecmaster = savedMaster;
        GlobalValue::s_buscontrol = savedBus;
        FileSystem::getInstance()->setParentPath(savedHome);
        GlobalValue::s_state_robot = savedRobotState;
        GlobalValue::s_util_file = savedUtil;
        // Keeps records a test did not look at from being counted in the next one.
        drainErrors();
    }

    // Builds a task as a request would: look up the name, then parse the whole text. The name is
    // cut out by position, so the request has to begin with {"task":" and without spaces.
    std::shared_ptr<Task> made(const std::string& request) {
        // The prefix {"task":" is 9 characters long, so the name starts at index 9 and runs to the
        // next quote.
        const std::string name = request.substr(9, request.find('"', 9) - 9);
        auto task = TaskBeanFactory::createTaskByName(name);
        // A non-fatal check, because ASSERT cannot be used in a function that returns a value; the
        // caller gets null for an unknown name.
        EXPECT_NE(task, nullptr) << name;
        if (task) task->fromString(request);
        return task;
    }
    // Runs the task on the test's own thread and checks that it has ended by the time run returns,
    // so the returned state is its final one.
    Task::StateTask runTask(Task& task) {
        task.run(nullptr);
        EXPECT_TRUE(task.isEnded());
        return task.getTaskState();
    }

    // The master first: it binds a stack of its own, which the board's
    // mailbox then replaces.
    v::busdevice::EcMaster master;
    ClockedMailboxStack mailbox{"tcpboard", false, ClockedMailboxStack::kTimerPeriodUs};
    // Not owned here; it points into the master's slave list.
    TcpBoard* board = nullptr;
    std::unique_ptr<TcpControl> control;
    std::unique_ptr<v::busdevice::BusControl> bus;
    RecordingToolLinks links;
    brix::test::TempDir home{"toolboardtasks"};
    std::shared_ptr<ProjectSetting> setting;

private:
    v::busdevice::BusControl* savedBus = nullptr;
    v::busdevice::EcMaster* savedMaster = nullptr;
    std::string savedHome;
    std::string savedUtil;
    int savedRobotState = 0;
};

// ---- requests ----

TEST_F(ToolBoardTasksTest, RequestsAreReadIntoTheirFieldsAndDescribed) {
    // One request with the description and the main and sub type numbers it has to produce.
    struct ToolRequestCase {
        const char* request;
        const char* describe;
        int main, sub;
    };
    // The less obvious rows: type 257 is described as 1, since 257 - 256 = 1 is what fits in 8
    // bits, while mode keeps its sign. A setting_para of 4000000000 exceeds the signed 32-bit
    // range and must survive. In the last row type 1 comes with an sn_path that is left out of the
    // description, unlike in the type 2 row.
    const ToolRequestCase cases[] = {
        {R"({"task":"setToolIOMode","req":{"type":1,"num":1,"mode":3}})",
         "SetToolIOModeTask:io_type:1 io_num:1 io_mode:3 ", 12, 2},
        {R"({"task":"setToolIOMode","req":{"type":257,"num":0,"mode":-2}})",
         "SetToolIOModeTask:io_type:1 io_num:0 io_mode:-2 ", 12, 2},
        {R"({"task":"setToolReuseInterface","req":{"interface_mode":-1,"setting_para":4000000000}})",
         "SetToolReuseInterfaceTask:interface_mode:-1 setting_para:4000000000 ", 12, 3},
        {R"({"task":"updateToolFirmware","req":{"path":"fw/tool.bin"}})", "UpdateToolFirmwareTask", 12, 4},
        {R"({"task":"changeToolBoardRecipe","req":{"path":""}})", "ChangeToolBoardRecipeTask", 12, 5},
        {R"({"task":"setToolConfigName","req":{"type":1,"num":0,"name":"grip"}})", "SetToolConfigNameTask", 12, 6},
        {R"({"task":"writeCommTool485","req":{"data":[1]}})", "write485ToolTask", 12, 7},
        {R"({"task":"readCommTool485","req":{"len":4}})", "read485ToolTask", 12, 8},
        {R"({"task":"setLEDBrightness","req":{"value":30}})", "SetLEDBrightness", 12, 9},
        {R"({"task":"setSButtonFun","req":{"fun":2,"name":"pt"}})", "SetSButtonFunction", 12, 10},
        {R"({"task":"synchronizeRobotParam","req":{"type":2,"config_path":"a/b","sn_path":"s.json"}})",
         "SynchronizeRobotParamTask:type:2 config_path:a/b sn_path:s.json", 11, 5},
        {R"({"task":"synchronizeRobotParam","req":{"type":1,"sn_path":"s.json"}})",
         "SynchronizeRobotParamTask:type:1 config_path: sn_path:", 11, 5},
    };
    for (const ToolRequestCase& c : cases) {
        SCOPED_TRACE(c.request);
        auto task = made(c.request);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->getDescribe(), c.describe);
        EXPECT_EQ(task->getMainTaskType(), c.main);
        EXPECT_EQ(task->getSubtaskType(), c.sub);
        // The registry hands out copies, so a field lost in copy() would be lost for real requests
        // too.
        EXPECT_EQ(task->copy()->getDescribe(), c.describe);
    }
}

// Parsing itself has to throw, before anything runs: on a missing key, on a fraction where an
// integer is needed, on text or a number in place of the other, and on a negative brightness.
TEST_F(ToolBoardTasksTest, RequestsWithMissingOrMistypedKeysAreRefused) {
    const char* refused[] = {
        R"({"task":"setToolIOMode","req":{"type":1,"num":0,"mode":1.5}})",
        R"({"task":"setToolConfigName","req":{"type":1,"num":0}})",
        R"({"task":"setSButtonFun","req":{"fun":1}})",
        R"({"task":"changeToolBoardRecipe","req":{}})",
        R"({"task":"writeCommTool485","req":{"data":"abc"}})",
        R"({"task":"writeCommTool485","req":{"data":[1,2.5]}})",
        R"({"task":"readCommTool485","req":{}})",
        R"({"task":"setLEDBrightness","req":{"value":-1}})",
        R"({"task":"synchronizeRobotParam","req":{"type":2,"config_path":7}})",
    };
    for (const char* request : refused) {
        SCOPED_TRACE(request);
        const std::string text = request;
        // The same cut as in made(). That helper is not used because it parses as well, and the
        // exception would then escape outside EXPECT_THROW.
        const std::string name = text.substr(9, text.find('"', 9) - 9);
        auto task = TaskBeanFactory::createTaskByName(name);
        ASSERT_NE(task, nullptr);
        EXPECT_THROW(task->fromString(text), std::logic_error);
    }
}

TEST_F(ToolBoardTasksTest, DefaultsOfTheFieldsARequestMayLeaveOut) {
    // The description may be missing, whereas the request without a name is refused in the test
    // above.
    auto config = std::dynamic_pointer_cast<SetToolConfigNameTask>(
        made(R"({"task":"setToolConfigName","req":{"type":1,"num":2,"name":"x"}})"));
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->description, "");
    auto read = std::dynamic_pointer_cast<read485ToolTask>(made(R"({"task":"readCommTool485","req":{"len":5}})"));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->time, 3000);
    // These two are built directly, without parsing, so what is seen is the initial value of the
    // field.
    EXPECT_EQ(SetLEDBrightnessTask().value, 100u);
    EXPECT_EQ(SetSButtonFunctionTask().name, "mydata");
    // Constructed here, the synchronisation asks for a file-system flush;
    // a copy (what the registry hands out) does not.
    SynchronizeRobotParamTask sync;
    EXPECT_TRUE(sync.needSync());
    EXPECT_FALSE(sync.copy()->needSync());
}

// ---- settings on the board ----

TEST_F(ToolBoardTasksTest, OutputModesGoToTheBoardAsOneWordAndReadBack) {
    // Recorded: output 1 mode 1, output 2 mode 0. Setting output 2 to mode 1
    // sends both: 1 + 2 * 1.
    auto task = made(R"({"task":"setToolIOMode","req":{"type":1,"num":1,"mode":1}})");
    EXPECT_EQ(runTask(*task), Task::Finished);
    EXPECT_EQ(mailbox.writes, (Writes{{kToolConfig, kToolModesSub, 3}}));
    // Reads the word back through the control, which has to split it again: 3 = 1 + 2 * 1 gives
    // mode 1 for both outputs.
    TcpControl::DigitalOutputMode back[2] = {};
    ASSERT_EQ(control->getDigitalOutputsMode(back), 0);
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[1], 1);
    EXPECT_EQ(setting->getToolDigitalOutputMode(0), 1);
    EXPECT_EQ(setting->getToolDigitalOutputMode(1), 1);
    EXPECT_TRUE(drainErrors().empty());

    // Type 0 changes nothing anywhere.
    mailbox.writes.clear();
    task = made(R"({"task":"setToolIOMode","req":{"type":0,"num":0,"mode":0}})");
    // The task ends in error yet leaves no error record, unlike a refusal by the board.
    EXPECT_EQ(runTask(*task), Task::Error);
    EXPECT_TRUE(mailbox.writes.empty());
    EXPECT_EQ(setting->getToolDigitalOutputMode(0), 1);
    EXPECT_TRUE(drainErrors().empty());

    // Only the two output-mode settings exist.
    auto third = std::dynamic_pointer_cast<SetToolIOModeTask>(
        made(R"({"task":"setToolIOMode","req":{"type":1,"num":2,"mode":1}})"));
    // num counts from 0, so 2 would be a third output. The request parses without trouble; it is
    // checkValid that rejects it.
    EXPECT_FALSE(third->checkValid());
}

TEST_F(ToolBoardTasksTest, ARefusedOutputModeIsNotRecorded) {
    // The third argument is the value the object holds, the fourth set to false makes it refuse
    // writes.
    mailbox.define(kToolConfig, kToolModesSub, 0, false);
    auto task = made(R"({"task":"setToolIOMode","req":{"type":1,"num":0,"mode":0}})");
    EXPECT_EQ(runTask(*task), Task::Error);
    expectToolRecord({0x80002, "Set toolboard io mode error", "Mode parameter download fail, " + hex(kToolSdoAbort)});
    // Still the 1 from SetUp, not the requested 0: the setting follows the board's answer.
    EXPECT_EQ(setting->getToolDigitalOutputMode(0), 1);
}

TEST_F(ToolBoardTasksTest, ReuseInterfaceWritesModeThenBaudRateAndRecordsThePair) {
    auto task = made(R"({"task":"setToolReuseInterface","req":{"interface_mode":1,"setting_para":7}})");
    EXPECT_EQ(runTask(*task), Task::Finished);
    // The order counts, interface mode first and baud rate second; the next test depends on it,
    // because a refused baud rate finds the new mode already on the board.
    EXPECT_EQ(mailbox.writes, (Writes{{kToolConfig, kToolReuseSub, 1}, {kToolConfig, kToolBaudSub, 7}}));
    std::int32_t mode = 0, para = 0;
    setting->getToolReuseInterface(mode, para);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(para, 7);
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(ToolBoardTasksTest, ARefusedBaudRateLeavesTheOldInterfaceModeInForce) {
    // The settings hold (0, 4); the board refuses every baud rate.
    mailbox.define(kToolConfig, kToolBaudSub, 4, false);
    auto task = made(R"({"task":"setToolReuseInterface","req":{"interface_mode":1,"setting_para":9}})");
    EXPECT_EQ(runTask(*task), Task::Error);
    // The mailbox lists attempts, refused ones included. Mode 1 is taken, baud rate 9 is refused,
    // and then mode 0, the value from the settings, is sent to undo the first step.
    EXPECT_EQ(
        mailbox.writes,
        (Writes{{kToolConfig, kToolReuseSub, 1}, {kToolConfig, kToolBaudSub, 9}, {kToolConfig, kToolReuseSub, 0}}));
    // The board ends up agreeing with the settings again: mode 0 and baud value 4.
    EXPECT_EQ(mailbox.value(kToolConfig, kToolReuseSub), 0u);
    EXPECT_EQ(mailbox.value(kToolConfig, kToolBaudSub), 4u);
    // Started at -1 because the expected mode is 0; an untouched variable would otherwise pass.
    std::int32_t mode = -1, para = -1;
    setting->getToolReuseInterface(mode, para);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(para, 4);
    // One record for the whole task, about the baud rate; the write that restores the mode adds
    // none.
    expectToolRecord({0x80003, "Config toolboard reuse interface error",
                      "Baud rate parameter download fail, " + hex(kToolSdoAbort)});
}

// The counterpart of the test above: when the first step is refused nothing has changed on the
// board, so there is neither a baud rate nor a restoring write.
TEST_F(ToolBoardTasksTest, ARefusedInterfaceModeSendsNoBaudRate) {
    mailbox.define(kToolConfig, kToolReuseSub, 0, false);
    auto task = made(R"({"task":"setToolReuseInterface","req":{"interface_mode":1,"setting_para":9}})");
    EXPECT_EQ(runTask(*task), Task::Error);
    EXPECT_EQ(mailbox.writes, (Writes{{kToolConfig, kToolReuseSub, 1}}));
    expectToolRecord(
        {0x80003, "Config toolboard reuse interface error", "Port parameter download fail, " + hex(kToolSdoAbort)});
}

TEST_F(ToolBoardTasksTest, LedBrightnessIsRecordedOnlyWhenTheBoardTakesIt) {
    auto task = made(R"({"task":"setLEDBrightness","req":{"value":35}})");
    EXPECT_EQ(runTask(*task), Task::Finished);
    EXPECT_EQ(mailbox.value(kToolConfig, kToolLedSub), 35u);
    std::uint32_t brightness = 0;
    setting->getLEDBrightness(brightness);
    EXPECT_EQ(brightness, 35u);

    // Defined again with the 35 it already holds, now refusing writes, so board and settings start
    // the second half in agreement.
    mailbox.define(kToolConfig, kToolLedSub, 35, false);
    task = made(R"({"task":"setLEDBrightness","req":{"value":80}})");
    EXPECT_EQ(runTask(*task), Task::Error);
    setting->getLEDBrightness(brightness);
    // The 80 reached neither side; the settings keep the last value the board accepted.
    EXPECT_EQ(brightness, 35u);
    expectToolRecord(
        {0x80009, "Set tool led light brightness fail", "Configuration parameter write fail, " + hex(kToolSdoAbort)});
}

// With the binding off the three settings finish successfully and are recorded, although nothing
// is written to the mailbox.
TEST_F(ToolBoardTasksTest, ABoardTheBusCannotReachTakesEverySettingAtOnce) {
    board->setDeviceBinding(false);
    const char* requests[] = {
        R"({"task":"setToolIOMode","req":{"type":1,"num":0,"mode":0}})",
        R"({"task":"setToolReuseInterface","req":{"interface_mode":1,"setting_para":3}})",
        R"({"task":"setLEDBrightness","req":{"value":12}})",
    };
    for (const char* r : requests) {
        SCOPED_TRACE(r);
        auto task = made(r);
        EXPECT_EQ(runTask(*task), Task::Finished);
    }
    EXPECT_TRUE(mailbox.writes.empty());
    std::int32_t mode = 0, para = 0;
    setting->getToolReuseInterface(mode, para);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(para, 3);
    // SetUp left this at 1, so the 0 shows that the request was recorded.
    EXPECT_EQ(setting->getToolDigitalOutputMode(0), 0);
}

// These tasks touch the settings alone, which the empty write list at the end confirms even though
// the board is bound.
TEST_F(ToolBoardTasksTest, LabelsAndTheSButtonAreRecordedWithoutTheBoard) {
    auto task = made(R"({"task":"setToolConfigName","req":{"type":1,"num":1,"name":"gripper","description":"jaw"}})");
    EXPECT_EQ(runTask(*task), Task::Finished);
    std::string name;
    // The arguments are type and num, the same pair the request used.
    ASSERT_EQ(setting->getToolConfigName(1, 1, name), 0);
    EXPECT_EQ(name, "gripper");
    task = made(R"({"task":"setSButtonFun","req":{"fun":3,"name":"pt"}})");
    EXPECT_EQ(runTask(*task), Task::Finished);
    std::int32_t fun = 0;
    setting->getSButtonFunction(fun);
    EXPECT_EQ(fun, 3);
    EXPECT_TRUE(mailbox.writes.empty());
}

// ---- recipe and firmware ----

TEST_F(ToolBoardTasksTest, RecipeChangeEndsAsTheToolOperationAnswers) {
    // An empty path is not rejected by the task; it is handed on as it is, as the first entry of
    // recipes shows below.
    auto task = made(R"({"task":"changeToolBoardRecipe","req":{"path":""}})");
    EXPECT_EQ(runTask(*task), Task::Finished);
    links.recipeResult = -1;
    task = made(R"({"task":"changeToolBoardRecipe","req":{"path":"r.json"}})");
    EXPECT_EQ(runTask(*task), Task::Error);
    EXPECT_EQ(task->getErrorCode(), "refused by the test") << "the operation's reason is the reply's";
    EXPECT_EQ(links.recipes, (std::vector<std::string>{"", "r.json"}));
    // A refused recipe change is told through the reply alone and leaves no error record.
    EXPECT_TRUE(drainErrors().empty());
}

// foeName is static, so this needs no board, bus or home directory.
TEST(ToolFirmwareName, IsTheLastPathElementWithoutItsLastExtension) {
    struct FirmwareNameCase {
        const char* path;
        const char* name;
    };
    // The folder goes first and the extension second, so the dot in "a.b/tool" does not count.
    // Just the last dot cuts: "tool_v1.2.bin" keeps its ".2". A name that starts with its last
    // dot, as ".hidden" does, leaves nothing.
    const FirmwareNameCase cases[] = {
        {"/home/fw/tool_v1.2.bin", "tool_v1.2"},
        {"tool_v1.2.bin", "tool_v1.2"},
        {"fw/tool", "tool"},
        {"a.b/tool", "tool"},
        {"fw/.hidden", ""},
        {"", ""},
    };
    for (const FirmwareNameCase& c : cases) EXPECT_EQ(UpdateToolFirmwareTask::foeName(c.path), c.name) << c.path;
}

// Runs a whole transfer and compares the file on the simulated board byte for byte with the
// source.
TEST_F(ToolBoardTasksTest, FirmwareReachesTheBoardWithProgressUpTo100) {
    std::vector<std::uint8_t> image(200000);
    // The cast keeps the low 8 bits: byte 37 is 259 - 256 = 3. Neighbouring bytes differ, so a
    // lost or swapped byte shows in the comparison.
    for (std::size_t k = 0; k < image.size(); ++k) image[k] = static_cast<std::uint8_t>(k * 7);
    ASSERT_TRUE(brix::test::writeText(home.file("fw/tool_v1.2.bin"), std::string(image.begin(), image.end())));
    // 200000 bytes at 4096 per tick take 49 ticks, so the transfer is spread over many steps
    // instead of finishing in one.
    mailbox.setFoeBytesPerTick(4096);
    // The progress value is global; cleared here so that the 100 checked below must come from this
    // task.
    GlobalValue::s_progress = 0;
    UpdateToolFirmwareTask task;
    task.path = home.file("fw/tool_v1.2.bin");
    EXPECT_EQ(runTask(task), Task::Finished);
    EXPECT_EQ(GlobalValue::s_progress.load(), 100);
    EXPECT_EQ(GlobalValue::s_progress_string, "Update tool board software...");
    std::vector<std::uint8_t> onBoard;
    // The board stores the file under its FoE name, without folder and without ".bin".
    ASSERT_TRUE(mailbox.file(0, "tool_v1.2", onBoard));
    EXPECT_EQ(onBoard, image);
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(ToolBoardTasksTest, AFailedFirmwareTransferIsReported) {
    struct FirmwareFailureCase {
        const char* name;
        std::string path;
    };
    // All three end with the same record and the same code. The last path goes into fw, back to
    // the home and then one level above it.
    const FirmwareFailureCase cases[] = {
        {"no such file in the home", home.file("fw/missing.bin")},
        {"outside the home", "/etc/hostname"},
        {"climbing out of the home", "fw/../../x.bin"},
    };
    for (const FirmwareFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateToolFirmwareTask task;
        task.path = c.path;
        EXPECT_EQ(runTask(task), Task::Error);
        expectToolRecord({0x80004, "Update toolboard firmware error", "Firmware upload fail, " + hex(kToolNoFile)});
    }
    std::vector<std::uint8_t> none;
    // "hostname" is the FoE name /etc/hostname would have been given, so this shows that its
    // content did not reach the board.
    EXPECT_FALSE(mailbox.file(0, "hostname", none));
}

// addTask returns whether the handler takes the task. Each request belongs to one of the two
// handlers at most, and the firmware update to neither.
TEST_F(ToolBoardTasksTest, TheFileAndDataHandlersTakeTheirToolTasksAndNoneTheFirmware) {
    FileHandler files;
    DataCommHandler data;
    struct ToolHandlerCase {
        const char* request;
        bool file, comm;
    };
    const ToolHandlerCase cases[] = {
        {R"({"task":"changeToolBoardRecipe","req":{"path":""}})", true, false},
        {R"({"task":"setSButtonFun","req":{"fun":1,"name":"p"}})", true, false},
        {R"({"task":"writeCommTool485","req":{"data":[1]}})", false, true},
        {R"({"task":"readCommTool485","req":{"len":1}})", false, true},
        {R"({"task":"updateToolFirmware","req":{"path":"fw/tool.bin"}})", false, false},
    };
    for (const ToolHandlerCase& c : cases) {
        SCOPED_TRACE(c.request);
        // Each handler gets a freshly made task, so one handler's acceptance cannot influence the
        // other's answer.
        EXPECT_EQ(files.addTask(made(c.request)), c.file);
        EXPECT_EQ(data.addTask(made(c.request)), c.comm);
    }
}

// ---- tool RS485 bytes ----

TEST_F(ToolBoardTasksTest, WrittenBytesAreTheLow8BitsInOrder) {
    struct ToolWriteCase {
        const char* request;
        std::vector<std::uint8_t> bytes;
    };
    // Values are cut to their low 8 bits: 256 becomes 0 and -1 becomes 255. An empty list is still
    // passed to the port once and counts as a success.
    const ToolWriteCase cases[] = {
        {R"({"task":"writeCommTool485","req":{"data":[1,2,256,-1]}})", {1, 2, 0, 255}},
        {R"({"task":"writeCommTool485","req":{"data":[]}})", {}},
    };
    for (const ToolWriteCase& c : cases) {
        SCOPED_TRACE(c.request);
        // The links collect across rounds; cleared so that the size check sees this round's call
        // alone.
        links.written.clear();
        auto task = made(c.request);
        EXPECT_EQ(runTask(*task), Task::Finished);
        ASSERT_EQ(links.written.size(), 1u);
        EXPECT_EQ(links.written[0], c.bytes);
    }
    links.writeResult = -1;
    auto task = made(R"({"task":"writeCommTool485","req":{"data":[5]}})");
    EXPECT_EQ(runTask(*task), Task::Error);
    expectToolRecord({0x80007, "Tool 485 write fail", "Occupied by real cycle or insert the queue fail"});
}

TEST_F(ToolBoardTasksTest, AReadTakesExactlyLenBytesOrFails) {
    links.received = {9, 8, 7};
    auto task = made(R"({"task":"readCommTool485","id":4,"req":{"len":3,"time":50}})");
    EXPECT_EQ(runTask(*task), Task::Finished);
    // The reply carries the bytes and echoes the requested time of 50.
    EXPECT_EQ(
        task->toString(),
        R"({"id":4,"task":"readCommTool485","res":{"success":true,"error":"","data":{"data":[9,8,7],"time":50}}})");

    struct ToolReadFailureCase {
        const char* request;
        std::vector<int> asked;  // what reached the port
    };
    // The port has 3 bytes. A request for 5 reaches it and is refused; lengths 0 and -2 fail
    // inside the task and are not passed on.
    const ToolReadFailureCase failures[] = {
        {R"({"task":"readCommTool485","id":5,"req":{"len":5}})", {5}},
        {R"({"task":"readCommTool485","id":5,"req":{"len":0}})", {}},
        {R"({"task":"readCommTool485","id":5,"req":{"len":-2}})", {}},
    };
    for (const ToolReadFailureCase& c : failures) {
        SCOPED_TRACE(c.request);
        links.asked.clear();
        task = made(c.request);
        EXPECT_EQ(runTask(*task), Task::Error);
        EXPECT_EQ(links.asked, c.asked);
        // The reply joins title and detail with ": ", while the error record keeps them apart. No
        // partial data is returned, and time is the default 3000 because the request gave none.
        EXPECT_EQ(
            task->toString(),
            R"({"id":5,"task":"readCommTool485","res":{"success":false,"error":"Tool 485 read fail: Occupied by real )"
            R"(cycle or insert the queue fail","data":{"data":[],"time":3000}}})");
        expectToolRecord({0x80008, "Tool 485 read fail", "Occupied by real cycle or insert the queue fail"});
    }
}

// Takes the links away altogether; the tasks have to end in error and not call through a null
// pointer.
TEST_F(ToolBoardTasksTest, WithoutThePortsEveryByteTaskFails) {
    ToolBoardLinks::install(nullptr);
    auto write = made(R"({"task":"writeCommTool485","req":{"data":[1]}})");
    EXPECT_EQ(runTask(*write), Task::Error);
    // The contents of the byte tasks' records are not compared here; they are cleared before the
    // next task runs.
    drainErrors();
    auto read = made(R"({"task":"readCommTool485","req":{"len":1}})");
    EXPECT_EQ(runTask(*read), Task::Error);
    drainErrors();
    auto recipe = made(R"({"task":"changeToolBoardRecipe","req":{"path":""}})");
    EXPECT_EQ(runTask(*recipe), Task::Error);
    // The recipe task has no refusal from the links to pass on, so it supplies a reason of its
    // own.
    EXPECT_EQ(recipe->getErrorCode(), "no tool board");
}

// ---- robot parameter synchronisation ----

class RobotParamSyncTest : public ToolBoardTasksTest {
protected:
    // The base comes first because the temporary home it installs is needed for the files written
    // here. Identity, dispatcher and power-off handler are then added on top.
    void SetUp() override {
        ToolBoardTasksTest::SetUp();
        GlobalValue::s_util_file = "util";
        GlobalValue::s_state_robot = 4;  // started: the identity may be saved
        identity = FileSystem::getInstance()->getSNSetting();
        // The identity object comes from the file-system singleton, so the three fields changed
        // below are kept for TearDown.
        saved.setType(identity->type());
        saved.setSeries(identity->series());
        saved.setFileCode(identity->fileCode());
        // The expected results rest on these values: type and series give the model "R6-S2" and
        // the folder util/R6-S2/config, and the ten letters stand for the old file code.
        identity->setType("R6");
        identity->setSeries("S2");
        identity->setFileCode("AAAAAAAAAA");
        ASSERT_TRUE(brix::test::writeText(home.file("util/R6-S2/config/a.json"), "{}"));
        test::resetRobotState();  // enabled: a power-off request is taken
        dispatcher = std::make_shared<TaskDispatcher>();
        // Takes tasks of main type 1, sub type 2, the power-off request, and keeps them queued so
        // that a test can take and count them.
        powerHandler = std::make_shared<test::QueueHandler>(std::vector<BaseHandler::TaskType>{{1, 2}});
        dispatcher->addHandler(powerHandler);
        // A failing synchronisation sends its power-off request by way of RobotService, which
        // needs this dispatcher to deliver it to powerHandler.
        RobotService::registerTaskDispatcher(dispatcher);
        dispatcher->activate();
    }
    // Undoes SetUp from the top down: the dispatcher is stopped before RobotService lets go of it,
    // and the base part comes last.
    void TearDown() override {
        dispatcher->deactivate();
        RobotService::registerTaskDispatcher(nullptr);
        TaskDispatcher::setAdmissionInputsReader(nullptr);
        identity->setType(saved.type());
        identity->setSeries(saved.series());
        identity->setFileCode(saved.fileCode());
        ToolBoardTasksTest::TearDown();
    }
    // req is the complete JSON object, inserted as it stands. The id 3 is what the expected
    // replies repeat.
    std::shared_ptr<SynchronizeRobotParamTask> sync(const std::string& req) {
        return std::dynamic_pointer_cast<SynchronizeRobotParamTask>(
            made(R"({"task":"synchronizeRobotParam","id":3,"req":)" + req + "}"));
    }
    // The arm's identity as an upload leaves it in the update area.
    void armHolds(const std::string& json) {
        // json is captured by value because the hook runs later, when the task uploads. A further
        // call replaces the hook, so each case has its own identity.
        links.onUpload = [this, json] { brix::test::writeText(home.file("update/sn_update/robot_sn.json"), json); };
    }
    // Reads into a fresh object, so the result is what the disk holds and not what the shared
    // identity has in memory.
    std::string savedCode() {
        SNSetting onDisk;
        onDisk.readFromFile(home.file("util/robot_sn.json").c_str());
        return onDisk.fileCode();
    }
    // Checks both effects of a failed synchronisation, one error record and one power-off request,
    // and clears them for the next case.
    void expectSyncFailure(const std::string& reason, std::uint32_t code) {
        expectToolRecord({0xF0001, "Synchronize robot parameter files error", reason + ", " + hex(code)});
        // the power-off request, taken so the next case counts its own
        std::shared_ptr<Task> powerOff;
        ASSERT_TRUE(powerHandler->take(powerOff));
        EXPECT_EQ(powerOff->getMainTaskType(), 1);
        EXPECT_EQ(powerOff->getSubtaskType(), 2);
        // One was taken and none is left, so the failure asked for power-off exactly once.
        EXPECT_EQ(powerHandler->queued(), 0);
        // ended as the handler would, so the next case's request is not
        // refused as a second power-off
        powerOff->setToEnd(Task::Finished);
        // The dispatcher lets go of an ended task in its own time, hence the wait of up to 20
        // seconds rather than a direct check.
        const auto dropped = [&] { return dispatcher->findCertainTask(1, 2) == nullptr; };
        EXPECT_TRUE(test::waitFor(dropped, std::chrono::seconds(20)));
    }

    std::shared_ptr<SNSetting> identity;
    SNSetting saved;
    std::shared_ptr<TaskDispatcher> dispatcher;
    std::shared_ptr<test::QueueHandler> powerHandler;
};

TEST_F(RobotParamSyncTest, WithoutABoundToolBoardNothingIsTransferred) {
    // Two ways to have no bound board: first one that is listed but unbound, then an empty slave
    // list.
    for (bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "simulated tool board" : "no tool board at all");
        board->setDeviceBinding(false);
        // Happens in the last round, after the final use of board, since the list owned it.
        if (!listed) master.clearSlaveList();
        // All three directions finish successfully with an empty model and check false, and no
        // transfer is started.
        for (int type : {0, 1, 2}) {
            auto task = sync(R"({"type":)" + std::to_string(type) + "}");
            EXPECT_EQ(runTask(*task), Task::Finished);
            EXPECT_EQ(
                task->toString(),
                R"({"id":3,"task":"synchronizeRobotParam","res":{"success":true,"error":"","model":"","check":false}})");
        }
    }
    EXPECT_EQ(links.uploads, 0);
    EXPECT_TRUE(links.downloads.empty());
    EXPECT_EQ(identity->fileCode(), "AAAAAAAAAA");
}

TEST_F(RobotParamSyncTest, AReadFromTheArmReportsItsModelAndWhetherItDiffers) {
    struct ArmIdentityCase {
        const char* name;
        const char* json;
        const char* model;
        bool check;
    };
    // The model is type and series joined by a dash, or the type alone without a series. check
    // compares the type with the controller's R6: series S9 against S2 leaves it false, while R10
    // sets it even though the series matches.
    const ArmIdentityCase cases[] = {
        {"same type", R"({"type":"R6","sn":"1","series":"S9"})", "R6-S9", false},
        {"same type, no series", R"({"type":"R6","sn":"1"})", "R6", false},
        {"other type", R"({"type":"R10","sn":"1","series":"S2"})", "R10-S2", true},
    };
    for (const ArmIdentityCase& c : cases) {
        SCOPED_TRACE(c.name);
        armHolds(c.json);
        auto task = sync(R"({"type":0})");
        EXPECT_EQ(runTask(*task), Task::Finished);
        EXPECT_EQ(task->toString(),
                  std::string(R"({"id":3,"task":"synchronizeRobotParam","res":{"success":true,"error":"","model":")") +
                      c.model + R"(","check":)" + (c.check ? "true" : "false") + "}}");
    }
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(RobotParamSyncTest, ATypeOfNoDirectionIsRefusedWithItsReason) {
    // The two values next to the valid range of 0 to 2.
    for (int type : {-1, 3}) {
        SCOPED_TRACE(type);
        auto task = sync(R"({"type":)" + std::to_string(type) + "}");
        EXPECT_EQ(runTask(*task), Task::Error);
        EXPECT_EQ(task->getErrorCode(), "type outside 0 to 2");
    }
    // A wrong type is answered in the reply alone, without the record that a failed transfer
    // leaves.
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(RobotParamSyncTest, AFailedReadPowersOffAndIsRecorded) {
    // Any non-zero result is a failure, and its value reappears in the record as ", 0x1234".
    links.uploadResult = 0x1234;
    auto task = sync(R"({"type":0})");
    EXPECT_EQ(runTask(*task), Task::Error);
    expectSyncFailure("Robot parameter files upload fail", 0x1234);
}

TEST_F(RobotParamSyncTest, WritingTheControllersFilesRenewsTheFileCodeOnBothSides) {
    std::string codeSent;
    // Reads the identity file during the download, which shows that the new file code is saved
    // before the file is sent and not after.
    links.onDownload = [&] { codeSent = savedCode(); };
    auto task = sync(R"({"type":1})");
    EXPECT_EQ(runTask(*task), Task::Finished);
    ASSERT_EQ(links.downloads.size(), 1u);
    // Both paths arrive absolute, below the home, and the configuration folder is named after type
    // and series.
    EXPECT_EQ(links.downloads[0].first, home.file("util/robot_sn.json"));
    EXPECT_EQ(links.downloads[0].second, home.file("util/R6-S2/config"));
    // The new code has the length of the old one but differs from it; memory and disk must both
    // hold the code that was sent.
    EXPECT_EQ(codeSent.size(), 10u);
    EXPECT_NE(codeSent, "AAAAAAAAAA");
    EXPECT_EQ(identity->fileCode(), codeSent);
    EXPECT_EQ(savedCode(), codeSent);
    EXPECT_EQ(
        task->toString(),
        R"({"id":3,"task":"synchronizeRobotParam","res":{"success":true,"error":"","model":"R6-S2","check":false}})");
}

// The new code has to be on disk for the transfer, so after a failure the old one is put back both
// in memory and in the file. Otherwise the controller would differ from the arm, which still holds
// the old code.
TEST_F(RobotParamSyncTest, AFailedWriteKeepsTheFileCodeTheArmStillHolds) {
    std::string codeSent;
    links.onDownload = [&] { codeSent = savedCode(); };
    links.downloadResult = 0xb40006;
    auto task = sync(R"({"type":1})");
    EXPECT_EQ(runTask(*task), Task::Error);
    // Proves that a new code was really written first, so the equalities below show a restoration
    // and not a step that was skipped.
    EXPECT_NE(codeSent, "AAAAAAAAAA");
    EXPECT_EQ(identity->fileCode(), "AAAAAAAAAA");
    EXPECT_EQ(savedCode(), "AAAAAAAAAA");
    expectSyncFailure("Robot parameter files download fail", 0xb40006);
}

TEST_F(RobotParamSyncTest, GivenFilesAreSentAndTheirFolderDeletedWhateverTheResult) {
    for (int result : {0, 0x55}) {
        SCOPED_TRACE(result);
        links.downloads.clear();
        links.downloadResult = result;
        // Written again in each round, because the task of the round before has deleted the
        // folder.
        ASSERT_TRUE(brix::test::writeText(home.file("import/config/b.json"), "{}"));
        // One absolute and one relative path; both have to reach the links as absolute paths below
        // the home. The identity file is not created here, as its path alone is compared.
        auto task = sync(R"({"type":2,"config_path":")" + home.file("import/config") +
                         R"(","sn_path":"import/robot_sn.json"})");
        EXPECT_EQ(runTask(*task), result == 0 ? Task::Finished : Task::Error);
        ASSERT_EQ(links.downloads.size(), 1u);
        EXPECT_EQ(links.downloads[0].first, home.file("import/robot_sn.json"));
        EXPECT_EQ(links.downloads[0].second, home.file("import/config"));
        // The file held "{}", so an empty read means it is gone, after a success and after a
        // failure alike.
        EXPECT_EQ(brix::test::readText(home.file("import/config/b.json")), "");
        if (result != 0) expectSyncFailure("Robot parameter files download fail", 0x55);
        drainErrors();
    }
}

// Paths that leave the home must fail before any transfer, and above all before the deletion that
// normally follows one.
TEST_F(RobotParamSyncTest, GivenPathsOutsideTheHomeAreNeitherSentNorDeleted) {
    brix::test::TempDir outside{"toolboardoutside"};
    ASSERT_TRUE(brix::test::writeText(outside.file("config/keep.json"), "{}"));
    struct OutsidePathCase {
        const char* name;
        std::string config, sn;
    };
    // Each row spoils one path. The empty folder is refused too, and in the last row the folder is
    // fine while the identity file lies elsewhere.
    const OutsidePathCase cases[] = {
        {"absolute folder elsewhere", outside.file("config"), "import/robot_sn.json"},
        {"climbing folder", "../" + outside.file("config"), "import/robot_sn.json"},
        {"empty folder", "", "import/robot_sn.json"},
        {"identity elsewhere", "import/config", outside.file("robot_sn.json")},
    };
    for (const OutsidePathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built directly with its fields set, so the paths do not pass through JSON parsing and
        // the checks in run are what is tested.
        auto task = std::make_shared<SynchronizeRobotParamTask>();
        task->type = SynchronizeRobotParamTask::kWriteGivenFiles;
        task->config_path = c.config;
        task->sn_path = c.sn;
        EXPECT_EQ(runTask(*task), Task::Error);
        // The download links are not reached, so the code in the record is the one for a file that
        // cannot be opened.
        expectSyncFailure("Robot parameter files download fail", kToolNoFile);
    }
    EXPECT_TRUE(links.downloads.empty());
    // The file outside still has its content, so the folder was not deleted either.
    EXPECT_EQ(brix::test::readText(outside.file("config/keep.json")), "{}");
}

}  // namespace
}  // namespace rc::control
