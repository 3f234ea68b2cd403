// The Modbus TCP master end to end on the simulated arm, in simulated time,
// against a real device: a pymodbus server on a free loopback port
// (peers/modbus_server.py, run with /usr/bin/python3), with a device that
// accepts connections and never answers beside it on another loopback
// address, one whose first answer is late on a third and one that answers
// writes with their function code alone on a fourth. The devices are reached on that port through
// BRIX_MODBUS_MASTER_PORT. Devices and signals are added, written and
// deleted by their tasks, created by name from the user interface's
// requests; a second, independent client (peers/modbus_client.py) reads
// what a write left in the server.
//
// Expected values come from the server's table (registers 100 + address,
// coils on at odd addresses, zero-based as on the wire) and the write
// task's conversion (the low 16 bits: 70000 is 4464), never from the
// controller's own answers.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "SuiteRunTest.h"
#include "ModbusServerPeer.h"
#include "control/filesystem/ModbusDocumentLinks.h"
#include "control/channels/modbus/MbSlaveThreadRtu.h"
#include "control/channels/modbus/ModbusRtuManager.h"
#include "control/channels/modbus/master/MbMasterNode.h"
#include "control/channels/modbus/master/MbMasterNodeRtu.h"
#include "control/channels/modbus/master/MbMasterNodesManage.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);
// Simulated time runs as fast as the machine can, while every exchange with
// the server takes the server's own (wall) time: on a loaded machine a pass
// is many simulated milliseconds long, so the limits are wide; the waits end
// as soon as what they wait for holds.
constexpr auto kTaskLimit = std::chrono::seconds(60);
// The first read of a new signal comes 100 passes (at least 1 s) after it
// was added; a lost connection shows on the next pass, a reconnection
// within a 2 s retry.
constexpr auto kPollLimit = std::chrono::seconds(300);
constexpr const char* kDevice = "127.0.0.1";
constexpr const char* kSilentDevice = "127.0.0.2";
constexpr const char* kSlowDevice = "127.0.0.3";
constexpr const char* kUnconfirmingDevice = "127.0.0.4";
constexpr std::int32_t kNo = MbMasterNodeFun::kNoValue;

int g_port = 0;

// The project comes with one device and a signal in its "modbus.json".
void prepareProject(const std::string& home) {
    brix::test::writeText(home + "/project/project_1/modbus.json",
                          R"({"device":[{"ip":"127.0.0.1","name":"loaded","signal":[)"
                          R"({"name":"preset","addr":5,"slave":1,"type":3,"frequence":50,"value":7}]}]})");
}

// The threads of this process named as the polling threads are.
int pollingThreads() {
    int n = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name == MbMasterNode::kThreadName) ++n;
        }
        ::closedir(dir);
    }
    return n;
}

std::int32_t value(const char* signal) { return MbMasterNodesManage::instance()->modbus_get_signal_status(signal); }

// What an independent master reads from the server.
rapidjson::Document readServer(const std::string& ops) {
    const std::string out = runPeer("modbus_client.py", std::to_string(g_port) + " '" + ops + "'");
    rapidjson::Document doc;
    doc.Parse(out.c_str());
    EXPECT_TRUE(doc.IsArray()) << out;
    return doc;
}

class ModbusMasterEndToEndTest : public SuiteRunTest<ModbusMasterEndToEndTest> {
protected:
    static void SetUpTestSuite() {
        g_port = unusedLoopbackPort();
        setenv(MbMasterNode::kPortEnv, std::to_string(g_port).c_str(), 1);
        server_ = new ModbusServerPeer(g_port, kSilentDevice, kSlowDevice, kUnconfirmingDevice);
        serverUp_ = server_->start();
        startRun("brix-modbus-master-e2e", prepareProject, kReadyLimit);
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(run_->stop(), 0);
        EXPECT_EQ(pollingThreads(), 0) << "the stop ends every polling thread";
        stopRun();
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(serverUp_) << "the pymodbus server did not start";
        SuiteRunTest::SetUp();
    }
    static int submit(const char* name, const std::string& req, std::chrono::milliseconds limit = kTaskLimit) {
        std::shared_ptr<Task> task;
        try {
            task = taskByName(name, std::string("{\"task\":\"") + name + "\",\"id\":1,\"req\":" + req + "}");
        } catch (const std::logic_error&) {
            return -3;
        }
        return task ? submitAndWait(task, Task::WebUI, limit) : -2;
    }

    static ModbusServerPeer* server_;
    static bool serverUp_;
};

ModbusServerPeer* ModbusMasterEndToEndTest::server_ = nullptr;
bool ModbusMasterEndToEndTest::serverUp_ = false;

// The devices and signals the cases work on, added by their tasks (each case
// runs in a process of its own or after the others: adding what exists
// changes nothing). The silent device first: its thread waits out its
// time-outs while the other device is added and polled. The project's
// device at 127.0.0.1 gets its name and more signals.
bool addDevices() {
    const struct {
        const char* task;
        const char* req;
    } requests[] = {
        {"addModbusDevice", R"({"ip":"127.0.0.2","name":"mute"})"},
        {"addModbusSignal", R"({"ip":"127.0.0.2","slaveNum":1,"signalType":3,"signalAddr":0,"name":"quiet"})"},
        {"addModbusDevice", R"({"ip":"127.0.0.1","name":"press"})"},
        {"addModbusSignal", R"({"ip":"127.0.0.1","slaveNum":1,"signalType":3,"signalAddr":2,"name":"reg","len":3})"},
        {"addModbusSignal", R"({"ip":"127.0.0.1","slaveNum":1,"signalType":1,"signalAddr":1,"name":"lamp"})"},
        {"addModbusSignal", R"({"ip":"127.0.0.1","slaveNum":1,"signalType":1,"signalAddr":2,"name":"fan"})"},
        {"addModbusSignal", R"({"ip":"127.0.0.1","slaveNum":1,"signalType":2,"signalAddr":7,"name":"level"})"},
    };
    bool ok = true;
    for (const auto& r : requests) {
        std::shared_ptr<Task> task = taskByName(r.task, std::string("{\"task\":\"") + r.task + "\",\"id\":1,\"req\":" + r.req + "}");
        const int end = submitAndWait(task, Task::WebUI, kTaskLimit);
        EXPECT_EQ(end, Task::Finished) << r.task << " " << r.req;
        ok = ok && end == Task::Finished;
    }
    return ok;
}

// Until every signal of the device at 127.0.0.1 has been read once.
bool pressPolled() {
    return waitUntil(
        [] {
            for (const char* s : {"preset", "reg_1", "reg_2", "reg_3", "lamp", "fan", "level"})
                if (value(s) == kNo) return false;
            return true;
        },
        kPollLimit);
}

TEST_F(ModbusMasterEndToEndTest, PolledValuesReachTheSignalsAndASilentDeviceBlocksNobody) {
    // The project's device polls from the start.
    ASSERT_TRUE(waitUntil([] { return value("preset") != kNo; }, kPollLimit));
    EXPECT_EQ(value("preset"), 105);
    EXPECT_EQ(pollingThreads(), 1);
    // A known address is renamed, not added again.
    ASSERT_TRUE(addDevices());

    ASSERT_TRUE(pressPolled());
    EXPECT_EQ(value("reg_1"), 102);
    EXPECT_EQ(value("reg_2"), 103);
    EXPECT_EQ(value("reg_3"), 104);
    EXPECT_EQ(value("lamp"), 1);
    EXPECT_EQ(value("fan"), 0);
    EXPECT_EQ(value("level"), 107);
    EXPECT_EQ(value("quiet"), kNo) << "a device that never answers has no value";
    // A task for the silent device's signal ends like any other.
    EXPECT_EQ(submit("writeModbusValue", R"({"name":"quiet","value":1})"), Task::Finished);
    EXPECT_EQ(pollingThreads(), 2);

    // The user interface's status message and the project's document show
    // the devices with their signals.
    rapidjson::Document doc;
    const std::string masterText = ModbusDocumentLinks::s_master.load()->toString();
    ASSERT_TRUE(v::common::parseJson(doc, masterText.data(), masterText.size()));
    ASSERT_TRUE(doc["device"].IsArray());
    ASSERT_EQ(doc["device"].Size(), 2u);
    EXPECT_STREQ(doc["device"][0]["ip"].GetString(), "127.0.0.1");
    EXPECT_STREQ(doc["device"][0]["name"].GetString(), "press");
    EXPECT_STREQ(doc["device"][0]["signal"][1]["name"].GetString(), "reg_1");
    EXPECT_EQ(doc["device"][0]["signal"][1]["value"].GetInt(), 102);
    EXPECT_EQ(doc["device"][0]["signal"][0]["frequence"].GetInt(), 10) << "a load never reads the frequency";
    EXPECT_STREQ(doc["device"][1]["name"].GetString(), "mute");
    // The save writes every document at the disk's pace: waited for in wall time.
    ASSERT_EQ(submitAndWaitWall(taskByName("saveProject", R"({"task":"saveProject","id":1,"req":{}})"), Task::WebUI,
                                kDiskWallLimit),
              Task::Finished);
    const std::string saved = brix::test::readText(run_->home().file("project/project_1/modbus.json"));
    EXPECT_NE(saved.find("\"ip\":\"127.0.0.1\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"name\":\"reg_3\""), std::string::npos) << saved;
}

TEST_F(ModbusMasterEndToEndTest, ArgumentFailuresEndInErrorWithTheirRecord) {
    (void)drainErrors();
    EXPECT_EQ(submit("updateModbusSignal", R"({"ip":"127.0.0.1","slaveNum":1,"signalType":3,"signalAddr":2,"name":"none"})"),
              Task::Error);
    const auto records = drainErrorsUntil(
        [](const std::vector<RCError>& r) {
            return std::any_of(r.begin(), r.end(), [](const RCError& e) { return e.code == 0x00040006u; });
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const RCError& e) { return e.code == 0x00040006u; }))
        << describe(records);
    EXPECT_EQ(submit("changeModbusNodeIP", R"({"ip":"10.9.9.9","new_ip":"10.9.9.8"})"), Task::Error);
    EXPECT_EQ(submit("addModbusSignal", R"({"ip":"127.0.0.1","name":"x","use_rtu":true,"rtu_type":"spare"})"),
              Task::Error);
    EXPECT_EQ(submit("addModbusDevice", R"({"name":"no address"})"), -3) << "refused before submission";
}

TEST_F(ModbusMasterEndToEndTest, AWriteTaskChangesTheDevicesRegister) {
    ASSERT_TRUE(addDevices());
    ASSERT_TRUE(pressPolled());
    ASSERT_EQ(submit("writeModbusValue", R"({"name":"reg_2","value":70000})"), Task::Finished);
    ASSERT_TRUE(waitUntil([] { return value("reg_2") == 4464; }, kPollLimit)) << value("reg_2");
    const rapidjson::Document read = readServer(R"([["holding",3,1]])");
    ASSERT_TRUE(read.IsArray() && read.Size() == 1 && read[0].HasMember("registers"));
    EXPECT_EQ(read[0]["registers"][0].GetInt(), 4464);

    ASSERT_EQ(submit("writeModbusValue", R"({"name":"fan","value":5})"), Task::Finished);
    ASSERT_TRUE(waitUntil([] { return value("fan") == 1; }, kPollLimit)) << "any non-zero value switches a coil on";
}

TEST_F(ModbusMasterEndToEndTest, ALostDeviceIsReconnected) {
    ASSERT_TRUE(addDevices());
    ASSERT_TRUE(pressPolled());
    ASSERT_EQ(value("reg_1"), 102);
    server_->stop();
    ASSERT_TRUE(waitUntil([] { return value("reg_1") == kNo && value("lamp") == kNo; }, kPollLimit))
        << "every value of a lost device becomes unknown";
    ASSERT_TRUE(server_->start());
    ASSERT_TRUE(waitUntil([] { return value("reg_1") == 102 && value("lamp") == 1; }, kPollLimit))
        << "the loop reconnects: " << value("reg_1") << " " << value("lamp");
}

TEST_F(ModbusMasterEndToEndTest, DeletingADeviceEndsItsThread) {
    ASSERT_TRUE(addDevices());
    ASSERT_TRUE(waitUntil([] { return pollingThreads() == 2; }, kPollLimit));
    ASSERT_EQ(submit("deleteModbusDevice", R"({"ip":"127.0.0.1"})"), Task::Finished);
    EXPECT_TRUE(waitUntil([] { return pollingThreads() == 1; }, kPollLimit));
    EXPECT_EQ(value("reg_1"), kNo) << "its signals are gone";
    EXPECT_EQ(MbMasterNodesManage::instance()->find_node(kDevice), nullptr);
    ASSERT_EQ(submit("deleteModbusDevice", R"({"ip":"127.0.0.2"})"), Task::Finished);
    EXPECT_TRUE(waitUntil([] { return pollingThreads() == 0; }, kPollLimit));
}

// A device whose first answer comes after the time-out, in front of the
// answer to the next request: every signal keeps its own register's value,
// never that of the signal read before it.
TEST_F(ModbusMasterEndToEndTest, AnAnswerPastItsTimeOutIsNeverTakenForTheNextRequest) {
    const struct {
        const char* task;
        const char* req;
    } requests[] = {
        {"addModbusDevice", R"({"ip":"127.0.0.3","name":"slow"})"},
        {"addModbusSignal", R"({"ip":"127.0.0.3","slaveNum":1,"signalType":3,"signalAddr":4,"name":"slow_a"})"},
        {"addModbusSignal", R"({"ip":"127.0.0.3","slaveNum":1,"signalType":3,"signalAddr":9,"name":"slow_b"})"},
    };
    for (const auto& r : requests) ASSERT_EQ(submit(r.task, r.req), Task::Finished) << r.task << " " << r.req;
    std::vector<std::int32_t> seenA, seenB;
    auto note = [](std::vector<std::int32_t>& seen, std::int32_t v) {
        if (v != kNo && (seen.empty() || seen.back() != v)) seen.push_back(v);
    };
    const auto watch = [&] {
        note(seenA, value("slow_a"));
        note(seenB, value("slow_b"));
        return false;
    };
    ASSERT_TRUE(waitUntil([&] { return watch() || (!seenA.empty() && !seenB.empty()); }, kPollLimit));
    // Some dozens of further reads of each.
    (void)waitUntil(watch, std::chrono::seconds(30));
    EXPECT_EQ(seenA, std::vector<std::int32_t>{104});
    EXPECT_EQ(seenB, std::vector<std::int32_t>{109});
    ASSERT_EQ(submit("deleteModbusDevice", R"({"ip":"127.0.0.3"})"), Task::Finished);
}

// A device that answers a write with its function code alone has not
// confirmed it: the write counts as failed (as the device's failed writes
// say), the device's reads go on, and a write to the device beside it that
// echoes its writes is made and counted as made.
TEST_F(ModbusMasterEndToEndTest, AWriteTheDeviceDoesNotEchoIsAFailedWrite) {
    // The project's own signal may have gone with its device (the deletion
    // case): the added signals are the ones waited for.
    ASSERT_TRUE(addDevices());
    ASSERT_TRUE(waitUntil([] { return value("reg_3") == 104; }, kPollLimit)) << value("reg_3");
    const struct {
        const char* task;
        const char* req;
    } requests[] = {
        {"addModbusDevice", R"({"ip":"127.0.0.4","name":"unconfirming"})"},
        {"addModbusSignal", R"({"ip":"127.0.0.4","slaveNum":1,"signalType":3,"signalAddr":6,"name":"unconfirmed"})"},
    };
    for (const auto& r : requests) ASSERT_EQ(submit(r.task, r.req), Task::Finished) << r.task << " " << r.req;
    ASSERT_TRUE(waitUntil([] { return value("unconfirmed") == 106; }, kPollLimit));
    const auto unconfirming = MbMasterNodesManage::instance()->find_node(kUnconfirmingDevice);
    const auto press = MbMasterNodesManage::instance()->find_node(kDevice);
    ASSERT_NE(unconfirming, nullptr);
    ASSERT_NE(press, nullptr);
    const std::uint32_t pressFailedBefore = press->failedWrites.load();

    ASSERT_EQ(submit("writeModbusValue", R"({"name":"unconfirmed","value":9})"), Task::Finished);
    EXPECT_TRUE(waitUntil([&] { return unconfirming->failedWrites.load() == 1; }, kPollLimit))
        << "failed writes: " << unconfirming->failedWrites.load();
    EXPECT_TRUE(waitUntil([] { return value("unconfirmed") == 106; }, kPollLimit)) << "its reads go on";

    ASSERT_EQ(submit("writeModbusValue", R"({"name":"reg_3","value":321})"), Task::Finished);
    ASSERT_TRUE(waitUntil([] { return value("reg_3") == 321; }, kPollLimit)) << value("reg_3");
    const rapidjson::Document read = readServer(R"([["holding",4,1]])");
    ASSERT_TRUE(read.IsArray() && read.Size() == 1 && read[0].HasMember("registers"));
    EXPECT_EQ(read[0]["registers"][0].GetInt(), 321);
    EXPECT_EQ(press->failedWrites.load(), pressFailedBefore) << "the echoed write is no failure";
    ASSERT_EQ(submit("deleteModbusDevice", R"({"ip":"127.0.0.4"})"), Task::Finished);
}

// The RS485 ports' Modbus RTU roles, set by their tasks as the user
// interface requests them, on the manager the start-up built over the
// ports' transports; a port's master manager takes the signal tasks' RTU
// requests.
TEST_F(ModbusMasterEndToEndTest, TheRs485PortsTakeTheirModbusRtuRolesFromTheTasks) {
    const std::shared_ptr<ModbusRtuManager> rtu = ModbusRtuManager::instance();
    ASSERT_TRUE(rtu) << "the start-up builds the RTU port manager";
    // A refused step says why.
    constexpr const char* kEnabled = "the port is enabled: disable it first";
    const struct {
        const char* task;
        const char* req;
        int end;
        const char* reason;
    } steps[] = {
        {"setModbusRtuSM", R"({"type":"slave","rtu_type":"controller"})", Task::Finished, ""},
        {"setModbusRtuSlaveId", R"({"slave_id":256,"rtu_type":"controller"})", Task::Finished, ""},
        {"enableModbusRtu", R"({"enable":true,"rtu_type":"controller"})", Task::Error,  // no unit above 255
         "the port could not be started as its role asks"},
        {"setModbusRtuSlaveId", R"({"slave_id":5,"rtu_type":"controller"})", Task::Finished, ""},
        {"enableModbusRtu", R"({"enable":true,"rtu_type":"controller"})", Task::Finished, ""},
        {"setModbusRtuSM", R"({"type":"master","rtu_type":"controller"})", Task::Error, kEnabled},
        {"setModbusRtuSlaveId", R"({"slave_id":6,"rtu_type":"controller"})", Task::Error, kEnabled},
        {"setModbusRtuSM", R"({"type":"master","rtu_type":"serial"})", Task::Error,
         "rtu_type is neither \"controller\" nor \"tool\""},
        {"addModbusSignal",
         R"({"ip":"","slaveNum":1,"signalType":3,"signalAddr":0,"name":"tool_reg","use_rtu":true,"rtu_type":"tool"})",
         Task::Finished, ""},
        {"enableModbusRtu", R"({"enable":true,"rtu_type":"tool"})", Task::Finished, ""},
    };
    for (const auto& s : steps) {
        const std::shared_ptr<Task> task =
            taskByName(s.task, std::string("{\"task\":\"") + s.task + "\",\"id\":1,\"req\":" + s.req + "}");
        ASSERT_TRUE(task) << s.task;
        EXPECT_EQ(submitAndWait(task, Task::WebUI, kTaskLimit), s.end) << s.task << " " << s.req;
        EXPECT_EQ(task->getErrorCode(), s.reason) << s.task << " " << s.req;
    }
    EXPECT_TRUE(rtu->inUse(ModbusRtuManager::kControllerIndex));
    EXPECT_TRUE(rtu->inUse(ModbusRtuManager::kToolIndex));
    EXPECT_TRUE(rtu->slave("controller")->getProtocol()->running.load());
    EXPECT_EQ(rtu->slave("controller")->slaveId, 5);
    const auto toolDevice = rtu->master("tool")->find_node("tool");
    ASSERT_TRUE(toolDevice);
    EXPECT_TRUE(toolDevice->find_signal_name("tool_reg")) << "the signal went to the tool port's device";
    EXPECT_TRUE(toolDevice->polling.load());
    EXPECT_EQ(MbMasterNodesManage::instance()->find_signal_name("tool_reg"), false);

    rapidjson::Document doc;
    const std::string rtuText = ModbusDocumentLinks::s_rtu.load()->toString();
    v::common::parseJson(doc, rtuText.data(), rtuText.size());
    ASSERT_TRUE(doc.IsObject());
    const auto& ports = doc["modbus"];
    ASSERT_EQ(ports.Size(), 2u);
    EXPECT_STREQ(ports[0]["s_or_m"].GetString(), "slave");
    EXPECT_EQ(ports[0]["slave_id"].GetInt(), 5);
    EXPECT_TRUE(ports[0]["enable"].GetBool());
    EXPECT_STREQ(ports[1]["signal"][0]["name"].GetString(), "tool_reg");

    EXPECT_EQ(submit("enableModbusRtu", R"({"enable":false,"rtu_type":"tool"})"), Task::Finished);
    EXPECT_EQ(submit("enableModbusRtu", R"({"rtu_type":"controller"})"), Task::Finished) << "absent: stop";
    EXPECT_FALSE(rtu->inUse(ModbusRtuManager::kControllerIndex));
    EXPECT_FALSE(rtu->inUse(ModbusRtuManager::kToolIndex));
    EXPECT_TRUE(waitUntil([&] { return !toolDevice->polling.load(); }, kPollLimit));
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
