// The controller's general I/O end to end on the simulated bus, in this
// process: requests built the way the web interface builds them (by name
// from JSON) go through RobotService and the dispatcher to the bus I/O cycle,
// which writes the live robot record and, through the I/O-board and tool-board
// controls, the process image the simulated boards read. Inputs the
// simulated boards report must show in the live record.
//
// Event rules act on the simulated boards too: a rule on an analog input of
// the I/O board switches one of its digital outputs, another starts a
// program of the project, which switches an output of its own.
//
// Expected raw values come from the boards' units: the I/O board takes
// analog set-points in hundredths (V or mA), the tool board's output byte
// carries output 1 in bit 0 and output 2 in bit 1.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "SuiteRunTest.h"
#include "busdevice/ethercat/EcManager.h"
#include "busdevice/ethercat/EcMaster.h"
#include "busdevice/control/io/IOControl5in1Base.h"
#include "busdevice/sim/SimDeviceBus.h"
#include "busdevice/sim/SimEcStack.h"
#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/task/RobotService.h"
#include "control/task/Task.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/io/SetToolDOTask.h"
#include "control/task/param/DriveServiceTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(50);
constexpr auto kTaskLimit = std::chrono::seconds(10);
constexpr auto kSignalLimit = std::chrono::seconds(2);

class IoCycleTest : public SuiteRunTest<IoCycleTest> {
protected:
    static void SetUpTestSuite() {
        startRun("iocycle", nullptr, kReadyLimit);
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(run_->stop(), 0);
        // At its stop a simulation logs its simulated and wall time.
        const std::string log = ProcessLog::text(run_->home().path());
        EXPECT_NE(log.find("Clock: simulated"), std::string::npos);
        EXPECT_NE(log.find("Simulated time "), std::string::npos);
        stopRun();
    }
    void SetUp() override {
        SuiteRunTest::SetUp();
        v::busdevice::EcMaster* master = EcManager::s_ecmaster;
        ASSERT_NE(master, nullptr);
        sim_ = master->simulatedDevices();
        ASSERT_NE(sim_, nullptr);
        ASSERT_NE(sim_->ioBoard(), nullptr);
        ASSERT_NE(sim_->toolBoard(), nullptr);
    }

    // A request by its interface name, submitted blocking on a thread of its
    // own: the end state the caller woke with, or -1 when it did not wake.
    static int callBlocking(const std::shared_ptr<Task>& task) {
        if (!task) return -2;
        task->block = Task::Block;
        auto woke = std::async(std::launch::async, [task] { return RobotService::call(task, Task::WebUI, -1, -1); });
        if (woke.wait_for(kTaskLimit) != std::future_status::ready) {
            // Leave the caller to the process end rather than hang the suite.
            new std::future<int>(std::move(woke));
            return -1;
        }
        return woke.get();
    }
    static std::shared_ptr<Task> byName(const char* name, const std::string& request) {
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        if (task) task->fromString(request);
        return task;
    }

    v::busdevice::SimDeviceBus* sim_ = nullptr;
};

// The real-time threads of the running controller, by name: off the control
// box (no marker, no setting or environment asking) none is pinned and none
// runs with a real-time priority, whatever its settings' mask and priority.
TEST_F(IoCycleTest, OffTheControlBoxNoThreadIsPinnedOrRealTime) {
    if (::access("/etc/brixcore/control-box", F_OK) == 0) GTEST_SKIP() << "this machine is a control box";
    if (std::getenv("BRIX_RT_SCHEDULING") || std::getenv("BRIX_RT_PINNING")) GTEST_SKIP() << "asked by environment";
    cpu_set_t process;
    CPU_ZERO(&process);
    ASSERT_EQ(0, sched_getaffinity(0, sizeof process, &process));
    std::vector<std::string> seen;
    DIR* tasks = ::opendir("/proc/self/task");
    ASSERT_NE(tasks, nullptr);
    while (const dirent* e = ::readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
        std::string name = brix::test::readText(std::string("/proc/self/task/") + e->d_name + "/comm");
        while (!name.empty() && name.back() == '\n') name.pop_back();
        if (name != "UNIT_CLOCK" && name != "RT_CYCLE" && name != "RT_SLOW") continue;
        seen.push_back(name);
        EXPECT_EQ(sched_getscheduler(tid), SCHED_OTHER) << name;
        cpu_set_t set;
        CPU_ZERO(&set);
        ASSERT_EQ(0, sched_getaffinity(tid, sizeof set, &set)) << name;
        EXPECT_TRUE(CPU_EQUAL(&set, &process)) << name << " is pinned";
    }
    ::closedir(tasks);
    EXPECT_EQ(seen.size(), 3u) << "the clock's and both cycles' threads";
}

TEST_F(IoCycleTest, OutputRequestsReachTheRecordAndTheSimulatedBoards) {
    struct Case {
        const char* name;
        const char* task;
        const char* request;
        bool (*inRecord)(const DataBlock&);
        bool (*onBoard)(v::busdevice::SimDeviceBus&);
    } const cases[] = {
        {"standard output 4 on", "setIO", R"({"task":"setIO","id":1,"req":{"type":0,"num":3,"value":1}})",
         [](const DataBlock& r) { return r.digitalOutputs[3] == 1; },
         [](v::busdevice::SimDeviceBus& s) { return (s.ioBoard()->digitalOutputs() & 0x0008) != 0; }},
        {"standard output 16 on", "setIO", R"({"task":"setIO","id":2,"req":{"type":0,"num":15,"value":7}})",
         [](const DataBlock& r) { return r.digitalOutputs[15] == 1; },
         [](v::busdevice::SimDeviceBus& s) { return (s.ioBoard()->digitalOutputs() & 0x8000) != 0; }},
        {"standard output 4 off again", "setIO", R"({"task":"setIO","id":3,"req":{"type":0,"num":3,"value":0}})",
         [](const DataBlock& r) { return r.digitalOutputs[3] == 0; },
         [](v::busdevice::SimDeviceBus& s) { return (s.ioBoard()->digitalOutputs() & 0x0008) == 0; }},
        {"analog voltage output 2 at 7.5 V", "setAnalogOutput",
         R"({"task":"setAnalogOutput","id":4,"req":{"type":0,"num":1,"value":7.5}})",
         [](const DataBlock& r) { return std::fabs(r.analogVoltageOutputs[1] - 7.5f) < 1e-6f; },
         [](v::busdevice::SimDeviceBus& s) { return s.ioBoard()->analogVoltageOutput(2) == 750; }},
        {"analog current output 1 at 12.5 mA", "setAnalogOutput",
         R"({"task":"setAnalogOutput","id":5,"req":{"type":1,"num":0,"value":12.5}})",
         [](const DataBlock& r) { return std::fabs(r.analogCurrentOutputs[0] - 12.5f) < 1e-6f; },
         [](v::busdevice::SimDeviceBus& s) { return s.ioBoard()->analogCurrentOutput(1) == 1250; }},
        {"tool output 2 on", "setToolDO", R"({"task":"setToolDO","id":6,"req":{"num":1,"value":2}})",
         [](const DataBlock& r) { return r.toolDigitalOutputs[1] == 1; },
         [](v::busdevice::SimDeviceBus& s) { return (s.toolBoard()->digitalOutputs() & 0x02) != 0; }},
        // The record keeps eight tool outputs; the board has two.
        {"tool output 6 kept off the board", "setToolDO", R"({"task":"setToolDO","id":7,"req":{"num":5,"value":1}})",
         [](const DataBlock& r) { return r.toolDigitalOutputs[5] == 1; },
         [](v::busdevice::SimDeviceBus& s) { return (s.toolBoard()->digitalOutputs() & ~0x03) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(callBlocking(byName(c.task, c.request)), Task::Finished) << describe(drainErrors());
        EXPECT_TRUE(c.inRecord(GlobalValue::s_data_robot));
        EXPECT_TRUE(waitUntil([&] { return c.onBoard(*sim_); },
                              std::chrono::duration_cast<std::chrono::milliseconds>(kSignalLimit)));
    }
}

TEST_F(IoCycleTest, SimulatedInputsShowInTheRecord) {
    sim_->ioBoard()->setDigitalInputs(0x0104);       // inputs 3 and 9
    sim_->ioBoard()->setAnalogVoltageInput(2, 734);  // 7.34 V
    sim_->ioBoard()->setAnalogCurrentInput(1, 1600);  // 16 mA
    const DataBlock& r = GlobalValue::s_data_robot;
    EXPECT_TRUE(waitUntil(
        [&] {
            return r.digitalInputs[2] == 1 && r.digitalInputs[8] == 1 && r.digitalInputs[0] == 0 &&
                   std::fabs(r.analogVoltageInputs[1] - 7.34f) < 1e-4f &&
                   std::fabs(r.analogCurrentInputs[0] - 16.0f) < 1e-4f;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kSignalLimit)));
    sim_->ioBoard()->setDigitalInputs(0);
    EXPECT_TRUE(waitUntil([&] { return r.digitalInputs[2] == 0 && r.digitalInputs[8] == 0; },
                          std::chrono::duration_cast<std::chrono::milliseconds>(kSignalLimit)));
}

TEST_F(IoCycleTest, BadIndexesEndInAnErrorStateAndWakeTheCaller) {
    // Refused by the request's own check before it is queued.
    struct Case {
        const char* name;
        std::shared_ptr<Task> task;
        int end;
    };
    const Case cases[] = {
        {"standard output 17", byName("setIO", R"({"task":"setIO","req":{"type":0,"num":16,"value":1}})"),
         Task::ParameterMismatch},
        {"standard output -1", byName("setIO", R"({"task":"setIO","req":{"type":0,"num":-1,"value":1}})"),
         Task::ParameterMismatch},
        {"analog channel 5",
         byName("setAnalogOutput", R"({"task":"setAnalogOutput","req":{"type":0,"num":4,"value":1}})"),
         Task::ParameterMismatch},
        {"voltage above 10 V",
         byName("setAnalogOutput", R"({"task":"setAnalogOutput","req":{"type":0,"num":0,"value":10.5}})"),
         Task::ParameterMismatch},
        {"tool output 9", byName("setToolDO", R"({"task":"setToolDO","req":{"num":8,"value":1}})"),
         Task::ParameterMismatch},
    };
    const std::uint16_t outputsBefore = sim_->ioBoard()->digitalOutputs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(callBlocking(c.task), c.end);
    }
    drainErrors();
    EXPECT_EQ(sim_->ioBoard()->digitalOutputs(), outputsBefore);
}

// A firmware update of the I/O board as the web interface asks for it: the
// package inside the home is unpacked, its image reaches the board's file
// store on the simulated bus, its ".h" words the board's EEPROM (low byte
// first), and afterwards the bus and the robot are in the states they had
// before the update.
TEST_F(IoCycleTest, FirmwareUpdateOfTheIoBoardReachesTheBoardAndTheStatesComeBack) {
    const brix::test::TempDir content("fwcontent");
    ASSERT_TRUE(brix::test::writeText(content.file("io_fw.hex"), std::string(2048, 'I')));
    ASSERT_TRUE(brix::test::writeText(content.file("io_fw.h"), "const unsigned char e[] = {0x01,0x02,0x03,};"));
    const std::string packageFile = run_->home().file("update/version_update/io_fw.tar");
    ASSERT_TRUE(brix::test::writeText(packageFile, ""));
    const std::string tar = "tar -cf '" + packageFile + "' -C '" + content.path() + "' io_fw.hex io_fw.h";
    ASSERT_EQ(std::system(tar.c_str()), 0);
    EcManager* manager = GlobalValue::s_ecmanager.load();
    ASSERT_NE(manager, nullptr);
    const std::uint32_t busBefore = manager->getCurrentState();
    const int robotBefore = GlobalValue::s_state_robot.load();

    std::shared_ptr<Task> task = byName(
        "updateFirmware", R"({"task":"updateFirmware","req":{"type":1,"path":"update/version_update/io_fw.tar"}})");
    ASSERT_NE(task, nullptr);
    task->block = Task::Block;
    auto woke = std::async(std::launch::async, [task] { return RobotService::call(task, Task::WebUI, -1, -1); });
    ASSERT_EQ(woke.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(woke.get(), Task::Finished) << describe(drainErrors());

    v::busdevice::SimEcStack* stack = EcManager::s_ecmaster->simulatedStack();
    ASSERT_NE(stack, nullptr);
    std::size_t holders = 0;
    for (std::size_t i = 0; i < stack->slaveCount(); ++i) {
        std::vector<std::uint8_t> bytes;
        if (!stack->file(i, "io_fw", bytes)) continue;
        ++holders;
        EXPECT_EQ(bytes.size(), 2048u);
        EXPECT_EQ(stack->eeprom(i), (std::vector<std::uint16_t>{0x0201, 0x0003}));
    }
    EXPECT_EQ(holders, 1u);
    EXPECT_EQ(GlobalValue::s_progress.load(), 100);
    EXPECT_EQ(GlobalValue::s_progress_type.load(), -1);
    EXPECT_EQ(GlobalValue::s_progress_string, "Update communication board...");
    EXPECT_EQ(manager->getCurrentState(), busBefore);
    EXPECT_EQ(GlobalValue::s_state_robot.load(), robotBefore);
}

// Rules made as the web interface makes them: the board's analog voltage
// input 1 rising above 5 V switches output 6 on; input 2 rising above 5 V
// starts a program (the arm enabled, as a program run needs) that switches
// output 8 on. The board takes and reports analog values in hundredths of
// a volt. Last of the suite: it leaves the arm enabled.
TEST_F(IoCycleTest, EventRulesOnASimulatedInputSetAnOutputAndStartAProgram) {
    const UiHeartbeat heartbeat;
    auto submit = [](const char* name, const std::string& request = std::string()) {
        return submitAndWait(taskByName(name, request), Task::WebUI, kTaskLimit);
    };
    ASSERT_TRUE(powerOnAndEnable(submit)) << describe(drainErrors());
    constexpr int kRuleOutput = 6;
    constexpr int kProgramOutput = 8;
    const auto bit = [](int output) { return static_cast<std::uint16_t>(1u << (output - 1)); };
    sim_->ioBoard()->setAnalogVoltageInput(1, 100);
    sim_->ioBoard()->setAnalogVoltageInput(2, 100);
    const DataBlock& r = GlobalValue::s_data_robot;
    ASSERT_TRUE(waitUntil([&] { return r.analogVoltageInputs[0] < 5.0f && r.analogVoltageInputs[1] < 5.0f; },
                          std::chrono::duration_cast<std::chrono::milliseconds>(kSignalLimit)));
    ASSERT_TRUE(brix::test::writeText(run_->home().file("project/project_1/program/event_run.lua"),
                                      "set_standard_digital_out(" + std::to_string(kProgramOutput) + ", true)\n"));

    const std::string output = R"({"task":"addRobotEvent","id":1,"req":{"index":1,"type":1,"num":0,"op":2,"value":5,)"
                               R"("custom":"","action":{"type":2,"num":5,"value":2,"msg":""}}})";
    const std::string program = R"({"task":"addRobotEvent","id":2,"req":{"index":2,"type":1,"num":1,"op":2,"value":5,)"
                                R"("custom":"","action":{"type":5,"num":0,"value":0,"msg":"event_run.lua"}}})";
    ASSERT_EQ(submit("addRobotEvent", output), Task::Finished) << describe(drainErrors());
    ASSERT_EQ(submit("addRobotEvent", program), Task::Finished) << describe(drainErrors());
    EXPECT_EQ(sim_->ioBoard()->digitalOutputs() & (bit(kRuleOutput) | bit(kProgramOutput)), 0);
    {
        SCOPED_TRACE("input 1 above 5 V switches output 6 on, nothing else");
        sim_->ioBoard()->setAnalogVoltageInput(1, 734);
        EXPECT_TRUE(waitUntil([&] { return (sim_->ioBoard()->digitalOutputs() & bit(kRuleOutput)) != 0; },
                              std::chrono::duration_cast<std::chrono::milliseconds>(kSignalLimit)));
        EXPECT_EQ(r.digitalOutputs[kRuleOutput - 1], 1);
        EXPECT_EQ(sim_->ioBoard()->digitalOutputs() & bit(kProgramOutput), 0);
        EXPECT_EQ(GlobalValue::s_state_program.load(), 0) << "no program started";
    }
    {
        SCOPED_TRACE("input 2 above 5 V starts the program, which switches output 8 on and ends");
        sim_->ioBoard()->setAnalogVoltageInput(2, 612);
        EXPECT_TRUE(waitUntil([&] { return (sim_->ioBoard()->digitalOutputs() & bit(kProgramOutput)) != 0; },
                              std::chrono::duration_cast<std::chrono::milliseconds>(kTaskLimit)))
            << describe(drainErrors());
        EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == 0; },
                              std::chrono::duration_cast<std::chrono::milliseconds>(kTaskLimit)));
    }
    for (const RCError& e : drainErrors()) EXPECT_NE(e.code, 192u << 16) << describe({e});
}

// A servo parameter written and applied through the interface goes by CoE to
// the simulated drive of joint 2, and a read of it answers the written value
// in the number format of joint 2's servo list ("torque filter time", id 23,
// two fraction bits: 0.75 is the word 3); an id the list lacks is not read.
TEST_F(IoCycleTest, ServoParameterWrittenToASimulatedDriveReadsBackEqual) {
    drainErrors();
    std::shared_ptr<Task> write = byName(
        "downloadServoParameter",
        R"({"task":"downloadServoParameter","id":61,"req":{"axis_num":1,"id":23,"qFmt":2,"value":0.75}})");
    EXPECT_EQ(callBlocking(write), Task::Finished) << describe(drainErrors());
    std::shared_ptr<Task> read =
        byName("uploadServoParameter", R"({"task":"uploadServoParameter","id":62,"req":{"axis_num":1,"id":23}})");
    EXPECT_EQ(callBlocking(read), Task::Finished) << describe(drainErrors());
    auto* upload = dynamic_cast<UploadServoParameterTask*>(read.get());
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(upload->qfmt, 2);
    EXPECT_EQ(upload->value, 0.75);
    EXPECT_NE(read->toString().find(R"("value":0.75)"), std::string::npos) << read->toString();

    std::shared_ptr<Task> unlisted =
        byName("uploadServoParameter", R"({"task":"uploadServoParameter","id":63,"req":{"axis_num":1,"id":50}})");
    EXPECT_EQ(callBlocking(unlisted), Task::Error);
    EXPECT_NE(unlisted->toString().find(R"("value":-999.0)"), std::string::npos) << unlisted->toString();
    EXPECT_TRUE(drainErrors().empty());
}

// The encoder interface on the simulated I/O board: the board takes the
// count and the project settings keep the whole parameter and the type.
TEST_F(IoCycleTest, EncoderInterfaceReachesTheSimulatedBoardAndTheProjectSettings) {
    drainErrors();
    std::shared_ptr<Task> encoder = byName(
        "setEncoderInterface", R"({"task":"setEncoderInterface","id":64,"req":{"encoder_type":1,"encoder_para":70000}})");
    EXPECT_EQ(callBlocking(encoder), Task::Finished) << describe(drainErrors());
    const std::shared_ptr<ProjectSetting> setting = FileSystem::getInstance()->getProjectSetting();
    ASSERT_NE(setting, nullptr);
    EXPECT_EQ(setting->getEncoderPara(), 70000);
    EXPECT_EQ(setting->getEncoderType(), 1);
    // The board's dictionary holds the 16-bit count: 70000 - 65536.
    v::busdevice::SimEcStack* stack = EcManager::s_ecmaster->simulatedStack();
    ASSERT_NE(stack, nullptr);
    bool found = false;
    for (std::size_t slave = 0; slave < stack->slaveCount(); ++slave) {
        std::uint32_t count = 0;
        if (!stack->object(slave, v::busdevice::IOControl5in1Base::kConfigIndex,
                           v::busdevice::IOControl5in1Base::kSubMotEncPerRotata, count))
            continue;
        found = true;
        EXPECT_EQ(count, 4464u);
    }
    EXPECT_TRUE(found) << "no I/O board holds an encoder count";
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
