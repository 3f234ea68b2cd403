// The information, error and log operations: values read where the
// interface says (arm-cycle flags, snapshot states narrowed to bytes, the
// error history in its one text form), the folder listing without programs,
// the drain of pending errors, log lines that a peer cannot break, and
// log_error's two distinct pause tasks through a drained dispatcher.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "RPCRobot.h"
#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/channels/rpc/test/DrainedDispatcher.h"
#include "control/task/TaskControlTask.h"

namespace rc::rpc {
namespace {

using namespace rc::control;

RCError historyRecord(std::uint32_t code, const char* message, const char* detail, const char* source) {
    RCError e;
    e.code = code;
    std::snprintf(e.message, sizeof e.message, "%s", message);
    std::snprintf(e.detail, sizeof e.detail, "%s", detail);
    std::snprintf(e.suggestion, sizeof e.suggestion, "%s", source);
    return e;
}

class InfoRpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearErrors();
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        StatusSnapshot::s_data_block = DataBlock();
    }
    void TearDown() override { clearErrors(); }
    static void clearErrors() {
        std::lock_guard<std::mutex> lock(RCError::s_mutex);
        RCError::s_error_queue_rpc.clear();
        rc::control::test::drainErrors();
    }
};

TEST_F(InfoRpcTest, StateBytesAndFlagsAreTheStatusValues) {
    struct Case {
        const char* name;
        std::int32_t robot, program, safety, mode;
        std::vector<int8_t> expected;
    } const cases[] = {
        {"powered off, stopped, run, manual", 4, 0, 5, 0, {4, 0, 5, 0}},
        {"enabled, running, auto", 6, 1, 5, 1, {6, 1, 5, 1}},
        // Narrowed to a signed byte: 300 = 256 + 44, 200 = 256 - 56.
        {"out of byte range", 300, 200, -1, 2, {44, -56, -1, 2}},
    };
    PRCRobotHandler handler;
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
            DataBlock& d = StatusSnapshot::s_data_block;
            d.robotState = c.robot;
            d.programState = c.program;
            d.safetyState = c.safety;
            d.operationMode = c.mode;
        }
        std::vector<int8_t> out;
        handler.get_robot_state(out);
        EXPECT_EQ(out, c.expected) << c.name;
    }

    const bool savedSimulation = GlobalValue::s_data_robot.simulation;
    const bool savedMoving = GlobalValue::s_data_robot.moving;
    for (bool flag : {true, false}) {
        GlobalValue::s_data_robot.simulation = flag;
        GlobalValue::s_data_robot.moving = !flag;
        EXPECT_EQ(handler.get_simulation_state(), flag);
        EXPECT_EQ(handler.robotmoving(), !flag);
    }
    GlobalValue::s_data_robot.simulation = savedSimulation;
    GlobalValue::s_data_robot.moving = savedMoving;

    std::string version;
    handler.get_robot_version(version);
    EXPECT_EQ(version, GlobalValue::s_softwareVersion);

    // The folder of the project the controller runs now.
    auto system = FileSystem::getInstance()->getSystemSetting();
    ASSERT_NE(system, nullptr);
    std::string project;
    handler.get_current_project(project);
    EXPECT_EQ(project, FileSystem::getInstance()->getParentPath() + "/project/" + system->getProject());
}

// Milliseconds of the monotonic clock: between two readings of our own.
TEST_F(InfoRpcTest, HardwareClockIsTheMonotonicClockInMilliseconds) {
    PRCRobotHandler handler;
    auto ms = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    };
    const int64_t before = ms();
    const int64_t first = handler.get_hardware_clock();
    const int64_t second = handler.get_hardware_clock();
    const int64_t after = ms();
    EXPECT_LE(before, first);
    EXPECT_LE(first, second);
    EXPECT_LE(second, after);
}

TEST_F(InfoRpcTest, LastErrorsAreTheHistoryInItsTextFormOldestFirst) {
    PRCRobotHandler handler;
    std::vector<std::string> out{"stale"};
    handler.get_last_error(out);
    EXPECT_TRUE(out.empty());

    const std::string longText(511, 'x');
    {
        std::lock_guard<std::mutex> lock(RCError::s_mutex);
        RCError::s_error_queue_rpc.push_back(historyRecord(0x00030002, "Joint limit", "", "Check the target"));
        RCError::s_error_queue_rpc.push_back(
            historyRecord(0x00030002, "Joint limit", "joint 3", "Check the target"));
        RCError::s_error_queue_rpc.push_back(
            historyRecord(0x000F000A, longText.c_str(), longText.c_str(), longText.c_str()));
    }
    handler.get_last_error(out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "[0x00030002]Joint limit:Check the target");
    EXPECT_EQ(out[1], "[0x00030002]Joint limit:joint 3. Check the target");
    // "[0x000F000A]" and 987 of the texts: 999 characters kept.
    EXPECT_EQ(out[2].size(), 999u);
    EXPECT_EQ(out[2].compare(0, 12, "[0x000F000A]"), 0);
    std::lock_guard<std::mutex> lock(RCError::s_mutex);
    EXPECT_EQ(RCError::s_error_queue_rpc.size(), 3u) << "reading leaves the history";
}

TEST_F(InfoRpcTest, ClearingDrainsThePendingErrorsButNotTheHistory) {
    PRCRobotHandler handler;
    handler.clear_error_message();  // nothing pending: only the log line
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(RCError::s_error_list.enqueue(historyRecord(0x00010001, "m", "", "s")));
    {
        std::lock_guard<std::mutex> lock(RCError::s_mutex);
        RCError::s_error_queue_rpc.push_back(historyRecord(0x00010001, "m", "", "s"));
    }
    handler.clear_error_message();
    EXPECT_TRUE(RCError::s_error_list.is_empty());
    std::lock_guard<std::mutex> lock(RCError::s_mutex);
    EXPECT_EQ(RCError::s_error_queue_rpc.size(), 1u);
}

TEST_F(InfoRpcTest, FilesListShowsFilesAndFoldersButNoPrograms) {
    const brix::test::TempDir home("brix-rpc-files-list");
    const brix::test::TempDir outside("brix-rpc-files-list-out");
    const std::filesystem::path dir = home.path();
    std::filesystem::create_directories(dir / "d");
    for (const char* name : {"a.lua", "b.script", "c.jspf", "e.lua.bak"}) std::ofstream(dir / name) << "x";
    std::ofstream(outside.file("secret.txt")) << "x";
    std::filesystem::create_directory_symlink(outside.path(), dir / "out");
    const std::string savedHome = FileSystem::getInstance()->getParentPath();
    FileSystem::getInstance()->setParentPath(home.path());
    PRCRobotHandler handler;
    std::map<std::string, int32_t> out{{"stale", 5}};
    handler.get_files_list(out, dir.string());
    EXPECT_EQ(out, (std::map<std::string, int32_t>{{"c.jspf", 1}, {"d", 0}}));
    handler.get_files_list(out, (dir / "missing").string());
    EXPECT_TRUE(out.empty());
    // Outside the home nothing is listed, however the path gets there.
    for (const std::string& away : {outside.path(), (dir / "out").string(), (dir / "d/../..").string(),
                                    std::string("/"), std::string("relative"), std::string()}) {
        out = {{"stale", 5}};
        handler.get_files_list(out, away);
        EXPECT_TRUE(out.empty()) << away;
    }
    FileSystem::getInstance()->setParentPath(savedHome);
    RCError e;
    bool told = false;
    while (RCError::s_error_list.dequeue(e)) told = told || std::string(e.detail).find("path outside the home") != std::string::npos;
    EXPECT_TRUE(told) << "a refused path raises its record with the reason";
}

// The log lines go to the handler's logger; a peer's line breaks become
// blanks. log_error pauses the robot with two pause tasks of their own.
TEST_F(InfoRpcTest, LogLinesStayOneLineAndLogErrorPausesWithTwoTasks) {
    std::ostringstream lines;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
    sink->set_pattern("%v");
    auto previous = spdlog::get("global_logger");
    spdlog::drop("global_logger");
    spdlog::register_logger(std::make_shared<spdlog::logger>("global_logger", sink));
    {
        test::DrainedDispatcher drained{{{3, 2}}};
        ASSERT_TRUE(drained.activated());
        // The handler holds the first pause until the state is read: once
        // it ends, the dispatcher's end sweep (no program left) writes 0.
        std::atomic<bool> release{false};
        drained.setHook([&release](Task&) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!release.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        });
        PRCRobotHandler handler;
        handler.log_info("first\r\n[pop]forged");
        // A running program: the first pause is admitted and pauses it, so
        // the second, blocking one is refused at once (nothing to pause).
        const int savedProgram = GlobalValue::s_state_program.load();
        GlobalValue::s_state_program.store(2);
        GlobalValue::s_ss2_pause.store(true);
        const uint32_t firstId = Task::_task_self_increase_id.load();
        handler.log_error("gripper\nlost");
        const uint32_t created = Task::_task_self_increase_id.load() - firstId;
        EXPECT_FALSE(GlobalValue::s_ss2_pause.load());
        EXPECT_EQ(GlobalValue::s_state_program.load(), 4) << "paused";
        EXPECT_EQ(created, 2u) << "two task objects, not one submitted twice";
        release.store(true);
        // The first pause is not waited for: wait until the handler has it.
        std::vector<std::shared_ptr<Task>> tasks;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (tasks.empty() && std::chrono::steady_clock::now() < deadline) {
            tasks = drained.takeAll();
            std::this_thread::yield();
        }
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_NE(std::dynamic_pointer_cast<PauseTask>(tasks[0]), nullptr);
        EXPECT_EQ(tasks[0]->block.load(), Task::NonBlock);
        EXPECT_EQ(tasks[0]->getId(), firstId);
        GlobalValue::s_state_program.store(savedProgram);
    }
    spdlog::drop("global_logger");
    if (previous) spdlog::register_logger(previous);
    // Only the lines of these two calls (other threads may log meanwhile).
    std::istringstream all(lines.str());
    std::vector<std::string> ours;
    for (std::string line; std::getline(all, line);)
        if (line.rfind("[BrixZuruvAPI", 0) == 0 || line.find("[BrixZuruvAPI error]") != std::string::npos ||
            line.find("forged") != std::string::npos || line == "lost")
            ours.push_back(line);
    EXPECT_EQ(ours, (std::vector<std::string>{"[BrixZuruvAPI info]:first  [pop]forged",
                                              "[pop][BrixZuruvAPI error]:gripper lost"}));
}

}  // namespace
}  // namespace rc::rpc
