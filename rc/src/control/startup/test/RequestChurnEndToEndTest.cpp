// Months of peers that come and go, squeezed into some hundreds of
// connections and requests, end to end on the simulated arm through the
// real ports: browser pages that ask for the I/O view, register their hook
// script again (a page's habit at every connection) and sometimes remove it,
// and leave with a close or a reset; an HMI's RPC connections, each setting
// an output a few times; a PLC's Modbus connections writing a coil; a cell
// script that runs and stops a program on the command port again and again;
// a hostile page that adds hooks under ever new names and sends a hook text
// and an event program longer than any a cell writes, refused with the reason.
// After each kind the process holds exactly the descriptors and threads it
// held before, the dispatcher lists no task and owes no reply, no script
// state is left registered, and the hook tasks the pages replaced are let
// go; a real client is still served. (Connections cut anywhere in every
// server are the hostile storm's: it proves what they give back.)
//
// Once the arm is up the controller runs at wall pace (PeerPace): the peers
// work at the machine's pace. Every wait is bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "LoopbackClient.h"
#include "ProcessHoldings.h"
#include "TempDir.h"
#include "control/compiler/GlobalC.h"
#include "control/program/DaemonManagement.h"
#include "control/program/HookEventManagement.h"
#include "control/program/HookFunTasks.h"
#include "control/task/DescribeText.h"
#include "control/task/RobotService.h"
#include "control/task/TaskDispatcher.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;
using std::chrono::milliseconds;

constexpr auto kReadyLimit = milliseconds(60000);
constexpr auto kTaskLimit = milliseconds(30000);
constexpr auto kSettleLimit = milliseconds(60000);

// The pages come in batches; the hook the last batch left listed is looked
// at after each, and only the one listed now may still be held.
constexpr int kPageBatches = 4;
constexpr int kPagesPerBatch = 50;
// What each replaced hook task would keep of its text.
constexpr int kHookTextBytes = 4096;
constexpr int kRpcConnections = 60;
constexpr int kRpcCalls = 5;
constexpr int kModbusConnections = 60;
constexpr int kModbusWrites = 5;
constexpr int kProgramRuns = 40;
// New hook names a flooding page sends past what the lists may hold.
constexpr int kFloodPastBound = 12;

// A blocking RPC call answers its task's end state.
const std::string kFinished = std::to_string(Task::Finished);

constexpr const char* kProgram = "churn.lua";
// Runs until it is stopped, busy on its own lines.
constexpr const char* kProgramText = "while true do\n  local a = 1\nend\n";

int g_web = 0;
RemotePorts g_remote;

void prepareHome(const std::string& home) {
    g_remote = unusedRemotePorts();
    g_web = unusedLoopbackPort();
    ASSERT_TRUE(editSystemSettings(home, [](rapidjson::Document& doc, rapidjson::Document::AllocatorType&) {
        setRemotePorts(doc, g_remote);
        return true;
    }));
    ASSERT_TRUE(setWebPort(home, g_web));
    std::filesystem::create_directories(home + "/project/project_1/program");
    brix::test::writeText(home + "/project/project_1/program/" + kProgram, kProgramText);
}

// What the controller keeps per task and per script run.
struct Tables {
    std::size_t listedTasks = 0, owedCallbacks = 0, waitingCallbacks = 0, scriptStates = 0;
    bool operator==(const Tables& o) const {
        return listedTasks == o.listedTasks && owedCallbacks == o.owedCallbacks &&
               waitingCallbacks == o.waitingCallbacks && scriptStates == o.scriptStates;
    }
};
Tables tables() {
    const std::shared_ptr<TaskDispatcher> dispatcher = RobotService::getDispatcher();
    Tables t;
    t.listedTasks = dispatcher->getActiveListCopy().size();
    const TaskDispatcher::CallbackBacklog backlog = dispatcher->callbackBacklog();
    t.owedCallbacks = backlog.owed;
    t.waitingCallbacks = backlog.waiting;
    std::lock_guard<std::mutex> lock(compiler::GlobalC::s_global_mutex);
    t.scriptStates = compiler::GlobalC::s_global_helpmap.size();
    return t;
}
std::string describe(const Tables& t) {
    return std::to_string(t.listedTasks) + " tasks listed, " + std::to_string(t.owedCallbacks) + " replies owed (" +
           std::to_string(t.waitingCallbacks) + " waiting), " + std::to_string(t.scriptStates) +
           " script states registered";
}

// Until the tables are as `base` again (an ended task leaves the list at
// the dispatcher's next pass); the failure says what they hold.
::testing::AssertionResult tablesBack(const Tables& base, const char* when) {
    Tables now;
    if (waitUntilWall([&] { return (now = tables()) == base; }, kSettleLimit))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << when << ": " << describe(now) << "; before: " << describe(base);
}

// The peer's answers, by answer, as one text ("<request> <answer>: <count>").
std::string answers(const rapidjson::Document& report) {
    std::string out;
    if (!report.IsObject()) return out;
    for (const auto& m : report.GetObject()) {
        out += m.name.GetString();
        out += ": ";
        out += m.value.IsInt() ? std::to_string(m.value.GetInt())
                               : m.value.IsString() ? std::string(m.value.GetString()) : std::string("?");
        out += "\n";
    }
    return out;
}

std::string count(const char* request, const std::string& answer, int n) {
    return std::string(request) + " " + answer + ": " + std::to_string(n) + "\n";
}

TEST(RequestChurnEndToEnd, WhatPeersLeaveBehindIsGivenBackAndTheyAreServedOn) {
    brix::test::TempDir stubs("brix-churn-stubs");
    ASSERT_TRUE(makeRpcStubs(stubs.path()));
    ControllerRun run("brix-request-churn", prepareHome);
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    const int rpcPort = std::atoi(std::getenv("BRIX_RPC_PORT"));
    const int modbusPort = std::atoi(std::getenv("BRIX_MODBUS_PORT"));
    ASSERT_TRUE(powerOnAndEnable([](const char* name) {
        std::shared_ptr<Task> task = taskByName(name);
        return task ? e2e::submitAndWait(task, Task::WebUI, kTaskLimit) : -2;
    })) << armStates();
    const PeerPace pace;
    for (int port : {g_web, rpcPort, modbusPort, g_remote.command})
        ASSERT_TRUE(waitUntilWall([&] { return brix::test::accepts(port); }, kSettleLimit)) << port;

    // A first round of each starts what a server starts once, for good.
    const std::string web = "web " + std::to_string(g_web);
    const std::string rpc = "rpc " + stubs.path() + " " + std::to_string(rpcPort);
    const std::string modbus = "modbus " + std::to_string(modbusPort);
    const std::string command = "command " + std::to_string(g_remote.command);
    EXPECT_EQ(answers(peerReport(runPeer("churn_client.py", web + " 1 16"))), count("addHookFun", "True", 1));
    EXPECT_EQ(answers(peerReport(runPeer("churn_client.py", rpc + " 1 1"))),
              count("set_standard_digital_out", kFinished, 1));
    EXPECT_EQ(answers(peerReport(runPeer("churn_client.py", modbus + " 1 1"))), count("write_coil", "0", 1));
    const std::string runs = answers(peerReport(runPeer("churn_client.py", command + " 1 " + kProgram)));
    EXPECT_EQ(runs, count("run", "run start", 1) + count("running", "True", 1) + count("stop", "stop success", 1) +
                        count("stopped", "True", 1));
    const Tables baseTables = tables();
    EXPECT_EQ(baseTables.listedTasks, 0u) << describe(baseTables);
    EXPECT_EQ(baseTables.owedCallbacks, 0u) << describe(baseTables);
    const Held base = steadyHeld();

    {
        SCOPED_TRACE("browser pages");
        std::vector<std::weak_ptr<DaemonScriptTask>> listed;
        for (int b = 0; b < kPageBatches; ++b) {
            const rapidjson::Document report = peerReport(runPeer(
                "churn_client.py", web + " " + std::to_string(kPagesPerBatch) + " " + std::to_string(kHookTextBytes)));
            const int removals = kPagesPerBatch / 3;
            EXPECT_EQ(answers(report), count("addHookFun", "True", kPagesPerBatch) +
                                           count("removeHookFun", "True", removals));
            const std::vector<HookEvent> hooks =
                HookEventManagement::getInstance()->findHookEvent(HookEventManagement::kAfterPaused);
            ASSERT_EQ(hooks.size(), 1u) << "the hook the batch's last page added";
            listed.push_back(hooks[0].task);
        }
        int held = 0;
        for (const auto& task : listed) held += task.expired() ? 0 : 1;
        EXPECT_EQ(held, 1) << "hook tasks still held of the " << kPageBatches
                           << " listed after each batch (only the one listed now may be)";
        EXPECT_TRUE(givenBack(base, "after the pages"));
        EXPECT_TRUE(tablesBack(baseTables, "after the pages"));
    }
    {
        SCOPED_TRACE("RPC connections");
        EXPECT_EQ(answers(peerReport(runPeer("churn_client.py", rpc + " " + std::to_string(kRpcConnections) + " " +
                                                                    std::to_string(kRpcCalls)))),
                  count("set_standard_digital_out", kFinished, kRpcConnections * kRpcCalls));
        EXPECT_TRUE(givenBack(base, "after the RPC connections"));
        EXPECT_TRUE(tablesBack(baseTables, "after the RPC connections"));
    }
    {
        SCOPED_TRACE("Modbus masters");
        EXPECT_EQ(answers(peerReport(runPeer("churn_client.py", modbus + " " + std::to_string(kModbusConnections) +
                                                                    " " + std::to_string(kModbusWrites)))),
                  count("write_coil", "0", kModbusConnections * kModbusWrites));
        EXPECT_TRUE(givenBack(base, "after the Modbus masters"));
        EXPECT_TRUE(tablesBack(baseTables, "after the Modbus masters"));
    }
    {
        SCOPED_TRACE("program runs");
        EXPECT_EQ(answers(peerReport(
                      runPeer("churn_client.py", command + " " + std::to_string(kProgramRuns) + " " + kProgram))),
                  count("run", "run start", kProgramRuns) + count("running", "True", kProgramRuns) +
                      count("stop", "stop success", kProgramRuns) + count("stopped", "True", kProgramRuns));
        EXPECT_TRUE(givenBack(base, "after the program runs"));
        EXPECT_TRUE(tablesBack(baseTables, "after the program runs"));
    }
    {
        // A hostile page: hooks under ever new names, a hook text and an
        // event program past any a cell writes. Its refusals say why; what
        // was listed before stays as it was, and a replacement still goes.
        SCOPED_TRACE("a page that floods the hook lists");
        const auto listed = [] {
            std::size_t n = 0;
            for (const auto& [type, hooks] : HookEventManagement::getInstance()->getHookEventList()) n += hooks.size();
            return n;
        };
        const std::size_t before = listed();
        const std::vector<HookEvent> kept =
            HookEventManagement::getInstance()->findHookEvent(HookEventManagement::kAfterPaused);
        ASSERT_LT(before, HookEventManagement::kMaxHooks);
        const int names = static_cast<int>(HookEventManagement::kMaxHooks) + kFloodPastBound;
        const int accepted = static_cast<int>(HookEventManagement::kMaxHooks - before);
        const std::string big = std::to_string(DaemonScriptTask::kMaxTextBytes + 1);
        // As much text as one websocket message carries, the rest of it the
        // request around the text.
        const std::size_t huge = (16u << 20) - 1024;
        ProcessLog log(run.home().path());
        (void)log.take();
        rapidjson::Document report =
            peerReport(runPeer("churn_client.py", "hooks " + std::to_string(g_web) + " " + std::to_string(names) +
                                                      " " + big + " " + std::to_string(huge)));
        const auto text = [&](const char* key) {
            return report.IsObject() && report.HasMember(key) && report[key].IsString()
                       ? std::string(report[key].GetString())
                       : std::string();
        };
        const std::string countRefusal = text("addHookFun error");
        const std::string textRefusal = text("big error");
        const std::string programRefusal = text("changeHandleEvent error");
        const std::string hugeRefusal = text("huge error");
        for (const char* key : {"addHookFun error", "big error", "changeHandleEvent error", "huge error"})
            if (report.IsObject() && report.HasMember(key)) report.EraseMember(key);
        // In the order the page met them.
        EXPECT_EQ(answers(report), count("addHookFun", "True", accepted) +
                                       count("addHookFun", "False", names - accepted) + count("replace", "True", 1) +
                                       count("big", "False", 1) + count("changeHandleEvent", "False", 1) +
                                       count("huge", "False", 1) + count("huge changeHandleEvent", "False", 1));
        EXPECT_NE(hugeRefusal.find(std::to_string(DaemonScriptTask::kMaxTextBytes)), std::string::npos) << hugeRefusal;
        // The log tells of the refused requests by their fields' starts and
        // sizes: no line copies a text a peer sent whole. The task log's
        // lines about the huge hook come last; they are all in once its name
        // is there.
        std::vector<std::string> lines;
        const auto hugeLogged = [&] {
            for (std::string& line : log.take()) lines.push_back(std::move(line));
            for (const std::string& line : lines)
                if (line.find("name:flood_huge") != std::string::npos) return true;
            return false;
        };
        EXPECT_TRUE(waitUntilWall(hugeLogged, kSettleLimit)) << lines.size() << " lines";
        // Four text fields of a hook shown at most whole, the labels and
        // the dispatcher's words around them.
        constexpr std::size_t kLineBound = 4 * describetext::kFieldBytes + 1024;
        std::size_t longest = 0;
        for (const std::string& line : lines) longest = std::max(longest, line.size());
        EXPECT_LE(longest, kLineBound);
        EXPECT_EQ(listed(), HookEventManagement::kMaxHooks);
        EXPECT_NE(countRefusal.find(std::to_string(HookEventManagement::kMaxHooks) + " hooks"), std::string::npos)
            << countRefusal;
        EXPECT_NE(textRefusal.find(std::to_string(DaemonScriptTask::kMaxTextBytes)), std::string::npos)
            << textRefusal;
        EXPECT_NE(programRefusal.find(std::to_string(DaemonScriptTask::kMaxTextBytes)), std::string::npos)
            << programRefusal;
        const std::vector<HookEvent> after =
            HookEventManagement::getInstance()->findHookEvent(HookEventManagement::kAfterPaused);
        ASSERT_EQ(after.size(), kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(after[i].name, kept[i].name);
            EXPECT_EQ(after[i].task, kept[i].task) << kept[i].name;
        }
        EXPECT_EQ(DaemonManagement::getInstance()->find(ChangeHandleEventTask::kEventScript), nullptr);
        EXPECT_FALSE(std::filesystem::exists(
            run.home().file(std::string("project/project_1/") + ChangeHandleEventTask::kEventProgramFile)));
        EXPECT_TRUE(givenBack(base, "after the flooding page"));
        EXPECT_TRUE(tablesBack(baseTables, "after the flooding page"));
    }
    // Still served.
    EXPECT_EQ(answers(peerReport(runPeer("churn_client.py", rpc + " 1 1"))),
              count("set_standard_digital_out", kFinished, 1));
    EXPECT_EQ(GlobalValue::s_state_robot.load(), kRobotEnabled) << armStates();
    EXPECT_TRUE(givenBack(base, "at the end"));
    EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
