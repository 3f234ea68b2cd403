// The project setting tasks as a front end sends them, on the live project
// settings read from a small file (and read back as they were afterwards):
// each task changes its setting and nothing else, the function point ranges
// are checked before queueing, a latched output starts cleared, the byte
// order and the CAN mode reach their devices only when valid, and the
// read-back embeds the document as an object.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TempDir.h"
#include "busdevice/control/BusControl.h"
#include "busdevice/control/io/IOControl5in1.h"
#include "busdevice/ethercat/EcManager.h"
#include "busdevice/ethercat/EcMaster.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/manage/ProjectSettingTasks.h"
#include "control/task/manage/RecipeChangeLinks.h"
#include "control/task/manage/test/ManageTestSupport.h"

namespace rc::control {
namespace {

// Exercises the project setting tasks through the task factory and compares the live document, the
// live output tables and the raised error codes with case tables. The fixture loads a small
// document into the process-wide ProjectSetting and puts the former state back afterwards, so the
// tests share globals but not results. A request goes through made(), which builds and parses it,
// and submit(), which also runs it on the spot, so expectations can be read straight after. Error
// codes are compared in packed form: psCode(15, 8) puts 15 in the upper sixteen bits and gives
// 983048.
constexpr std::uint32_t psCode(std::uint32_t category, std::uint32_t number) { return category << 16 | number; }

// Eight function digital points, sixteen function registers, the CAN
// interface entry.
constexpr const char* kPsDocument =
    R"({"io_config_input":[0,0,0,0,0,0,0,0],"io_fun_input_path":["","","","","","","",""],)"
    R"("io_config_output":[0,0,0,5,0,0,0,16],)"
    R"("register_input":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],)"
    R"("register_fun_input_path":["","","","","","","","","","","","","","","",""],)"
    R"("register_output":[0,0,5,0,0,0,0,0,0,0,0,0,0,0,0,16],)"
    R"("interface":[{"type":2,"baudrate":500000,"name":"","config_param":[1],"interface_mode":0}]})";

// Receives what setEndian hands on. The three recipe methods answer with refusals (-1, no value,
// false), and the byte order handler keeps the full history instead of the last value, so a
// refused code that still got through would show as an extra entry.
class PsEndianTargets : public RecipeChangeTargets {
public:
    int socketServerRecipe(int, const std::string&) override { return -1; }
    std::optional<int> namedSocketRecipe(const std::string&, const std::string&) override { return std::nullopt; }
    bool eipRecipeAcceptable(const std::string&) override { return false; }
    void ethernetEndian(int code) override { endians.push_back(code); }
    std::vector<int> endians;
};

// A five-in-one board that answers the CAN mode change with `answer`.
class PsCanBoard : public v::busdevice::IOControl5in1 {
public:
    PsCanBoard() : IOControl5in1(nullptr) {}
    // The mode is noted before the answer is given, so a refused one is in the list as well.
    int setCANDataMode(CANDataMode mode) override {
        asked.push_back(static_cast<int>(mode));
        return answer;
    }
    int answer = 0;
    std::vector<int> asked;
};

// Works on the one document that FileSystem hands out, not on a copy, so a test's changes would
// stay for later tests if TearDown did not read the saved text back.
class ProjectSettingTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        TaskBeanFactory::init();
        doc = FileSystem::getInstance()->getProjectSetting();
        ASSERT_TRUE(doc);
        // Taken before the test document is read in, since that read replaces the content. It goes
        // through a file because TearDown loads it with readFromFile.
        savedText = doc->toString();
        brix::test::writeText(dir.file("saved.json"), savedText);
        brix::test::writeText(dir.file("project_setting.json"), kPsDocument);
        doc->readFromFile(dir.file("project_setting.json").c_str());
        savedBus = GlobalValue::s_buscontrol;
        savedMaster = EcManager::s_ecmaster;
        savedT = GlobalValue::T_button.load();
        savedS = GlobalValue::S_button.load();
        // Live outputs start at 1, so an output that a task clears to 0 stands out.
        StatusSnapshot::s_fun_digital_output.fill(1);
        StatusSnapshot::s_data_block.funBoolRegisterOutputs.fill(1);
        manage_test::drainedCodes();
    }
    void TearDown() override {
        // The bus, master and targets that tests install are locals of the test body and already
        // gone here, so their pointers have to be replaced before another test runs.
        GlobalValue::s_buscontrol = savedBus;
        EcManager::s_ecmaster = savedMaster;
        GlobalValue::T_button = savedT;
        GlobalValue::S_button = savedS;
        RecipeChangeLinks::setTargets(nullptr);
        StatusSnapshot::s_fun_digital_output.fill(0);
        StatusSnapshot::s_data_block.funBoolRegisterOutputs.fill(0);
        // The temporary folder is a member of the fixture and is destroyed after TearDown, so the
        // saved file is still there to read.
        doc->readFromFile(dir.file("saved.json").c_str());
        manage_test::drainedCodes();
    }
    // Wraps the request body in the envelope: made("setEndian", {"type":1}) parses
    // {"task":"setEndian","id":5,"req":{"type":1}}. The body is pasted in unchanged and must be
    // JSON itself. An unknown name fails the test and returns null; an exception from the parsing
    // passes through to the caller.
    static std::shared_ptr<Task> made(const std::string& name, const std::string& req) {
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        EXPECT_TRUE(task) << name;
        if (task) task->fromString(R"({"task":")" + name + R"(","id":5,"req":)" + req + "}");
        return task;
    }
    static std::shared_ptr<Task> submit(const std::string& name, const std::string& req) {
        std::shared_ptr<Task> task = made(name, req);
        if (task) task->run(nullptr);
        return task;
    }

    brix::test::TempDir dir{"pstasks"};
    std::shared_ptr<ProjectSetting> doc;
    std::string savedText;
    v::busdevice::BusControl* savedBus = nullptr;
    v::busdevice::EcMaster* savedMaster = nullptr;
    bool savedT = false;
    bool savedS = false;
};

// Each kind of point is tried at its last index and one past it: 7 and 8 for digital points, 15
// and 16 for registers. For a refused index the row reads a neighbouring point, which must still
// hold the value from the file, such as 16 in digital output 7.
TEST_F(ProjectSettingTasksTest, FunctionPointsAndTheirRanges) {
    struct PointCase {
        const char* what;
        const char* name;
        std::string req;
        bool admitted;
        std::function<std::int32_t(const ProjectSetting&)> code;  // the stored code afterwards
        std::int32_t expected;
        std::function<std::string(const ProjectSetting&)> path;
        const char* expectedPath;
    };
    // Each of these makes a reader for one index. The index is captured by value because the
    // parameter is gone when the reader is called in the loop below.
    const auto digitalIn = [](int i) { return [i](const ProjectSetting& d) { return d.getFunDigitalIOInput()[i]; }; };
    const auto digitalInPath = [](int i) {
        return [i](const ProjectSetting& d) { return d.getFunIOInputProgram()[i]; };
    };
    const auto digitalOut = [](int i) { return [i](const ProjectSetting& d) { return d.getFunDigitalIOOutput()[i]; }; };
    const auto regIn = [](int i) { return [i](const ProjectSetting& d) { return d.getFunRegisterInput()[i]; }; };
    const auto regInPath = [](int i) {
        return [i](const ProjectSetting& d) { return d.getFunRegisterInputProgram()[i]; };
    };
    const auto regOut = [](int i) { return [i](const ProjectSetting& d) { return d.getFunRegisterOutput()[i]; }; };
    const auto noPath = [](const ProjectSetting&) { return std::string(); };
    const PointCase cases[] = {
        {"digital input 7 with a program", "setFunDigitalIOInputConfig", R"({"num":7,"fun":2,"path":"p/a.lua"})", true,
         digitalIn(7), 2, digitalInPath(7), "p/a.lua"},
        {"digital input without a path", "setFunDigitalIOInputConfig", R"({"num":0,"fun":3})", true, digitalIn(0), 3,
         digitalInPath(0), ""},
        {"digital input 8", "setFunDigitalIOInputConfig", R"({"num":8,"fun":2})", false, digitalIn(7), 0, noPath, ""},
        {"digital input -1", "setFunDigitalIOInputConfig", R"({"num":-1,"fun":2})", false, digitalIn(0), 0, noPath,
         ""},
        {"digital output 7", "setFunDigitalIOOutputConfig", R"({"num":7,"fun":9})", true, digitalOut(7), 9, noPath, ""},
        {"digital output 8", "setFunDigitalIOOutputConfig", R"({"num":8,"fun":9})", false, digitalOut(7), 16, noPath,
         ""},
        {"register input 15", "setFunRegisterInputConfig", R"({"num":15,"fun":4,"path":"r.lua"})", true, regIn(15), 4,
         regInPath(15), "r.lua"},
        {"register input 16", "setFunRegisterInputConfig", R"({"num":16,"fun":4})", false, regIn(15), 0, noPath, ""},
        {"register output 15", "setFunRegisterOutputConfig", R"({"num":15,"fun":6})", true, regOut(15), 6, noPath, ""},
        {"register output 16", "setFunRegisterOutputConfig", R"({"num":16,"fun":6})", false, regOut(15), 16, noPath,
         ""},
    };
    for (const PointCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Read again for each row: the first row stores 2 in digital input 7, and the row for
        // input 8 expects 0 there.
        doc->readFromFile(dir.file("project_setting.json").c_str());
        const auto task = made(c.name, c.req);
        // The check is asked on its own first, and then the task is run even when it was not
        // admitted: run() has to refuse by itself too and end in Error.
        EXPECT_EQ(task->checkValid(), c.admitted);
        task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), c.admitted ? Task::Finished : Task::Error);
        EXPECT_EQ(c.code(*doc), c.expected);
        EXPECT_EQ(c.path(*doc), c.expectedPath);
    }
    // The digital output's code also reaches the bus cycle's table.
    EXPECT_EQ(submit("setFunDigitalIOOutputConfig", R"({"num":2,"fun":11})")->getTaskState(), Task::Finished);
    EXPECT_EQ(GlobalValue::s_io_out_config[2], 11);
}

// Output 3 holds code 5 and output 7 code 16 (digital); register output 2
// holds 5 and 15 holds 16. Every live state starts at 1.
TEST_F(ProjectSettingTasksTest, LatchedOutputStartsCleared) {
    struct LatchCase {
        const char* what;
        const char* name;
        int num;
        int fun;
        bool cleared;
    };
    // In these rows a change to code 16 from another code clears the live state. Setting 16 again,
    // leaving 16 for 4, or changing between other codes keeps it, so a repeated request does not
    // drop an output in use.
    const LatchCase cases[] = {
        {"digital 5 -> 16 clears", "setFunDigitalIOOutputConfig", 3, 16, true},
        {"digital 16 -> 16 keeps", "setFunDigitalIOOutputConfig", 7, 16, false},
        {"digital 5 -> 5 keeps", "setFunDigitalIOOutputConfig", 3, 5, false},
        {"digital 16 -> 4 keeps", "setFunDigitalIOOutputConfig", 7, 4, false},
        {"register 5 -> 16 clears", "setFunRegisterOutputConfig", 2, 16, true},
        {"register 16 -> 16 keeps", "setFunRegisterOutputConfig", 15, 16, false},
        {"register 0 -> 3 keeps", "setFunRegisterOutputConfig", 0, 3, false},
    };
    for (const LatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        doc->readFromFile(dir.file("project_setting.json").c_str());
        StatusSnapshot::s_fun_digital_output.fill(1);
        StatusSnapshot::s_data_block.funBoolRegisterOutputs.fill(1);
        const auto task = submit(c.name, "{\"num\":" + std::to_string(c.num) + ",\"fun\":" + std::to_string(c.fun) + "}");
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        const bool digital = std::string(c.name) == "setFunDigitalIOOutputConfig";
        // Both tables are checked in full, not just the point addressed. For digital 3 from 5 to
        // 16, digital entry 3 must be 0, the other seven digital entries 1 and all sixteen
        // register entries 1.
        for (int i = 0; i < 16; ++i) {
            if (i < 8) {
                EXPECT_EQ(StatusSnapshot::s_fun_digital_output[i], digital && c.cleared && i == c.num ? 0 : 1) << i;
            }
            EXPECT_EQ(StatusSnapshot::s_data_block.funBoolRegisterOutputs[i], !digital && c.cleared && i == c.num ? 0 : 1)
                << i;
        }
        EXPECT_EQ(digital ? doc->getFunDigitalIOOutput()[c.num] : doc->getFunRegisterOutput()[c.num], c.fun);
    }
}

// An entry is identified by type and num together, so {1, 3} and {2, 3} stand side by side. The
// document is not read again between the rows, so each expected list is the state left by all rows
// so far; moving or dropping a row changes what the later ones must expect.
TEST_F(ProjectSettingTasksTest, ConfigurationNames) {
    using Names = std::vector<ProjectSetting::ConfigName>;
    struct NameCase {
        const char* what;
        std::string req;
        Names after;
    };
    // Two empty texts work in two ways: they remove an entry that exists, as with {1, 3}, but a
    // new one, as with {4, 0}, is stored like any other. With type -1 the rest of the request
    // leaves no trace.
    const NameCase cases[] = {
        {"a new entry", R"({"type":1,"num":3,"name":"gripper","description":"closes"})", {{1, 3, "gripper", "closes"}}},
        {"a second one without description", R"({"type":2,"num":3,"name":"lamp"})",
         {{1, 3, "gripper", "closes"}, {2, 3, "lamp", ""}}},
        {"renamed", R"({"type":1,"num":3,"name":"jaw","description":""})", {{1, 3, "jaw", ""}, {2, 3, "lamp", ""}}},
        {"both texts empty removes", R"({"type":1,"num":3,"name":"","description":""})", {{2, 3, "lamp", ""}}},
        {"a new one with both texts empty is appended", R"({"type":4,"num":0,"name":""})",
         {{2, 3, "lamp", ""}, {4, 0, "", ""}}},
        {"type -1 empties the list", R"({"type":-1,"num":9,"name":"x","description":"y"})", {}},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(submit("setConfigName", c.req)->getTaskState(), Task::Finished);
        EXPECT_EQ(doc->getConfigNames(), c.after);
    }
}

TEST_F(ProjectSettingTasksTest, SingleValues) {
    struct ValueCase {
        const char* name;
        std::string req;
        std::function<double()> read;
        double expected;
    };
    // A button has two places to reach, the document and the live flag. Enabling is read with &&,
    // so 1 needs both set; disabling is read with ||, so 0 needs both cleared. The disabling row
    // follows the enabling one and thus starts from a set button.
    const ValueCase cases[] = {
        {"profinetDisconnectedTrigger", R"({"program_reaction":2})",
         [&] { return doc->getDisconnectedTrigger(ProjectSetting::kProfinet); }, 2},
        {"ethernetDisconnectedTrigger", R"({"program_reaction":1})",
         [&] { return doc->getDisconnectedTrigger(ProjectSetting::kEthernetIP); }, 1},
        {"setDefaultSpeed", R"({"speed":35})", [&] { return doc->getSpeed(); }, 35},
        {"setDefaultJogSpeed", R"({"speed":12})", [&] { return doc->getJogSpeed(); }, 12},
        {"enableTButton", R"({"enable":true})", [&] { return doc->getTButton() && GlobalValue::T_button ? 1 : 0; }, 1},
        {"enableTButton", R"({"enable":false})", [&] { return doc->getTButton() || GlobalValue::T_button ? 1 : 0; },
         0},
        {"enableSButton", R"({"enable":true})", [&] { return doc->getSButton() && GlobalValue::S_button ? 1 : 0; }, 1},
        {"setBrakeTestCycle", R"({"cycle":30})", [&] { return doc->getBrakeTestConfigParam().test_cycle; }, 30},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.req);
        EXPECT_EQ(submit(c.name, c.req)->getTaskState(), Task::Finished);
        EXPECT_EQ(c.read(), c.expected);
    }
    // The speeds are integers as every management int; a fraction refuses the request.
    EXPECT_ANY_THROW(made("setDefaultSpeed", R"({"speed":35.5})"));
    // Nothing is saved: the file still holds what was read.
    EXPECT_EQ(brix::test::readText(dir.file("project_setting.json")), kPsDocument);
}

TEST_F(ProjectSettingTasksTest, ByteOrderOnlyZeroOrOne) {
    PsEndianTargets targets;
    RecipeChangeLinks::setTargets(&targets);
    struct EndianCase {
        int type;
        Task::StateTask end;
        int stored;
        std::vector<int> adapter;
    };
    // The rows build on one another. After type 1 the adapter has seen {1}; 2 and -1 must add
    // nothing and leave 1 stored; type 0 then gives {1, 0}.
    const EndianCase cases[] = {
        {1, Task::Finished, 1, {1}},
        {2, Task::Error, 1, {1}},
        {-1, Task::Error, 1, {1}},
        {0, Task::Finished, 0, {1, 0}},
    };
    for (const EndianCase& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(submit("setEndian", "{\"type\":" + std::to_string(c.type) + "}")->getTaskState(), c.end);
        EXPECT_EQ(doc->getEIPEndian(), c.stored);
        EXPECT_EQ(targets.endians, c.adapter);
    }
    EXPECT_EQ(made("setEndian", R"({"type":1})")->getDescribe(), "SetEndianTask:1");
}

TEST_F(ProjectSettingTasksTest, CanDataModeThroughTheFirstBoard) {
    PsCanBoard board;
    v::busdevice::BusControl bus{{}, 0.004};
    const std::int32_t before = doc->getInterfaceDataMode(ProjectSetting::kCAN);
    // If the document already held 3, the accepted row could not show that the mode was stored.
    ASSERT_NE(before, 3);
    struct CanCase {
        const char* what;
        bool withBoard;
        int answer;
        Task::StateTask end;
        std::int32_t stored;
        std::vector<std::uint32_t> codes;
    };
    // Stored modes carry over from row to row. Without a board the mode stays as it was; the
    // accepted row stores 3; the refused row asks for 5 and must leave that 3. Both failures raise
    // the same code.
    const CanCase cases[] = {
        {"no I/O board", false, 0, Task::Error, before, {psCode(15, 8)}},
        {"accepted", true, 0, Task::Finished, 3, {}},
        {"refused keeps the document", true, 0x21, Task::Error, 3, {psCode(15, 8)}},
    };
    for (const CanCase& c : cases) {
        SCOPED_TRACE(c.what);
        bus.io_controls.clear();
        if (c.withBoard) bus.io_controls.push_back(&board);
        GlobalValue::s_buscontrol = &bus;
        board.answer = c.answer;
        // The refused row asks for another mode, since asking for 3 again would look the same
        // whether it was stored or not.
        const int mode = c.answer == 0 ? 3 : 5;
        EXPECT_EQ(submit("setCANDataMode", "{\"mode\":" + std::to_string(mode) + "}")->getTaskState(), c.end);
        EXPECT_EQ(doc->getInterfaceDataMode(ProjectSetting::kCAN), c.stored);
        EXPECT_EQ(manage_test::drainedCodes(), c.codes);
    }
    // Two modes for three rows: the request made without a board did not get here.
    EXPECT_EQ(board.asked, (std::vector<int>{3, 5}));
}

// changedByte() counts output bits from 1 and returns the byte with that bit set or cleared. In
// 0x0F, num 3 is the bit 0x04, so value 0 gives 0x0B. Numbers 0 and 9 lie outside the byte and
// change nothing, but 257 acts as 1 and 264 as 8, because the low eight bits of num are what
// counts. A nonzero value such as 7 sets the bit.
TEST_F(ProjectSettingTasksTest, BusOutputBit) {
    struct BitCase {
        std::uint8_t current;
        std::int32_t num;
        std::int32_t value;
        std::uint8_t after;
    };
    const BitCase cases[] = {
        {0x00, 1, 1, 0x01}, {0x00, 8, 1, 0x80}, {0xFF, 8, 0, 0x7F}, {0x0F, 3, 0, 0x0B},
        {0x5A, 9, 1, 0x5A}, {0x5A, 0, 1, 0x5A}, {0x00, 257, 7, 0x01}, {0x81, 264, 0, 0x01},
    };
    for (const BitCase& c : cases) {
        SCOPED_TRACE(c.num);
        EXPECT_EQ(SetProfinetDOTask::changedByte(c.current, c.num, c.value), c.after);
    }
    // No master, or one without a name map: "Topo not set".
    v::busdevice::EcMaster master;
    // The cast gives both entries one type; a bare nullptr beside &master would leave the list
    // without a common type to deduce.
    for (v::busdevice::EcMaster* m : {static_cast<v::busdevice::EcMaster*>(nullptr), &master}) {
        EcManager::s_ecmaster = m;
        EXPECT_EQ(submit("setProfinetDO", R"({"pdo_name":"DO_1","num":1,"value":1})")->getTaskState(), Task::Error);
        EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{psCode(6, 6)});
    }
    EXPECT_EQ(made("setProfinetDO", R"({"pdo_name":"DO_1","num":2,"value":1})")->getDescribe(),
              "SetProfinetDOTask:value:pdo_name:DO_1 num:2 value:1");
}

// The document has to be nested JSON, not a string holding JSON text, which would fail the
// IsObject check. The two values looked up are those of kPsDocument: 5 at digital output 3 and 16
// at register output 15.
TEST_F(ProjectSettingTasksTest, ReadBackIsAnObject) {
    const std::string reply = submit("getProjectSetting", "{}")->toString();
    rapidjson::Document parsed;
    parsed.Parse(reply.c_str());
    // Fatal, because looking up members of something that is not an object trips an assertion in
    // rapidjson instead of failing this test.
    ASSERT_TRUE(parsed.IsObject()) << reply;
    const rapidjson::Value& res = parsed["res"];
    EXPECT_TRUE(res["success"].GetBool());
    ASSERT_TRUE(res["projectSetting"].IsObject());
    EXPECT_EQ(res["projectSetting"]["io_config_output"][3].GetInt(), 5);
    EXPECT_EQ(res["projectSetting"]["register_output"][15].GetInt(), 16);
}

}  // namespace
}  // namespace rc::control
