// Shutdown and restart of the control box through the handler's own threads
// and a board on the other end of the line that answers (or not); and the
// threads' stop when the handler goes, whatever they are doing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SerialHandlerProbe.h"
#include "SerialLinePair.h"
#include "control/base/GlobalValue.h"
#include "control/cycle/test/CycleTestSupport.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/system/ShutDownTask.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using serialtest::boardFrame;
using serialtest::Bytes;
using serialtest::countErrors;
using serialtest::drainErrors;
using serialtest::HandlerProbe;
using serialtest::Outside;
using serialtest::PtyLine;
using serialtest::splitFrames;

// The power board: keeps every frame the controller sends and, when told
// to, acknowledges power-off and restart commands.
class Board {
public:
    Board(PtyLine& line, bool answer) : line_(line), answer_(answer), thread_([this] { run(); }) {}
    ~Board() {
        stop_ = true;
        thread_.join();
    }
    std::vector<Bytes> frames() {
        std::lock_guard<std::mutex> lock(mu_);
        return frames_;
    }
    std::vector<std::uint8_t> codes() {
        std::vector<std::uint8_t> out;
        for (const Bytes& f : frames()) out.push_back(f[4]);
        return out;
    }

private:
    void run() {
        while (!stop_) {
            for (const Bytes& f : splitFrames(line_.receive())) {
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    frames_.push_back(f);
                }
                if (answer_ && (f[4] == 0x04 || f[4] == 0x05)) line_.send(boardFrame(f[4], {0x01}));
            }
        }
    }

    PtyLine& line_;
    bool answer_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<Bytes> frames_;
    std::thread thread_;
};

// The project save the sequence starts with.
class SaveProbeTask : public TaskHelp<wireOf(TaskFamily::kManagement), 23> {
public:
    std::string getDescribe() override { return "SaveProbeTask"; }
    std::shared_ptr<Task> copy() override { return std::make_shared<SaveProbeTask>(*this); }
};

// Only against a hang: the sequence's own waits are a fraction of it.
constexpr std::chrono::seconds kHangGuard{30};

bool waitEnded(Task& task, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!task.isEnded() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return task.isEnded();
}

class ShutdownTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_robot = GlobalValue::s_state_robot.load();
        saved_program = GlobalValue::s_state_program.load();
        saved_shutdown = GlobalValue::s_shutdown.load();
        TaskBeanFactory::registerTask<SaveProbeTask>("saveProject");
        drainErrors();
    }
    void TearDown() override {
        TaskBeanFactory::s_task_map.erase("saveProject");
        GlobalValue::s_state_robot = saved_robot;
        GlobalValue::s_state_program = saved_program;
        GlobalValue::s_shutdown = saved_shutdown;
    }
    int saved_robot = 0;
    int saved_program = 0;
    bool saved_shutdown = false;
};

TEST_F(ShutdownTest, SequenceStopsTheArmTellsTheBoardAndHaltsOnlyWhenAnswered) {
    using Type = std::pair<int, int>;
    struct Case {
        const char* name;
        bool restart;
        int program_state;
        int robot_state;
        bool board_answers;
        int halt_status;
        std::vector<Type> submitted;  // after the save
        std::uint8_t command;
        Task::StateTask end;
        int halts;
        int failed_halt_errors;
    };
    const Type kPause{3, 2}, kDisable{1, 4}, kPowerOff{1, 2};
    const std::vector<Case> cases = {
        {"shutdown of an idle, powered-off arm", false, 0, 4, true, 0, {kPowerOff}, 0x04, Task::Finished, 1, 0},
        {"shutdown while a program runs on an enabled arm", false, 2, 6, true, 0, {kPause, kDisable, kPowerOff}, 0x04,
         Task::Finished, 1, 0},
        {"restart", true, 0, 4, true, 0, {kPowerOff}, 0x05, Task::Finished, 1, 0},
        {"board never answers", false, 0, 4, false, 0, {kPowerOff}, 0x04, Task::Error, 0, 0},
        {"halt command cannot run", false, 0, 4, true, -1, {kPowerOff}, 0x04, Task::Error, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_state_program = c.program_state;
        GlobalValue::s_state_robot = c.robot_state;
        GlobalValue::s_shutdown = false;
        cycletest::LogCapture log("global_logger");
        PtyLine line;
        Outside outside;
        outside.halt_status = c.halt_status;
        Board board(line, c.board_answers);
        // The board's answer is a round trip through two threads of each
        // side, which on two loaded cores may take longer than the shortened
        // looks: an answering board gets the controller's own 0.5 s between
        // looks, so it has the real 3 s to answer. A silent one keeps the
        // short looks; its count of looks does not depend on the time.
        SerialControlHandler::Options options = serialtest::probeOptions(outside, true);
        if (c.board_answers) options.timing.ack_wait = SerialControlHandler::Timing().ack_wait;
        SerialControlHandler handler(line.path(), "", options);
        std::shared_ptr<Task> task = c.restart ? std::shared_ptr<Task>(std::make_shared<RestartTask>())
                                               : std::shared_ptr<Task>(std::make_shared<ShutDownTask>());
        ASSERT_TRUE(handler.addTask(task));
        ASSERT_TRUE(waitEnded(*task, kHangGuard));
        EXPECT_EQ(task->getTaskState(), c.end);

        const auto tasks = outside.submitted();
        ASSERT_EQ(tasks.size(), c.submitted.size() + 1);
        // The save comes first and is waited for.
        EXPECT_EQ(tasks[0].main_type, 5);
        EXPECT_EQ(tasks[0].sub_type, 23);
        EXPECT_EQ(tasks[0].block, Task::Block);
        EXPECT_TRUE(tasks[0].sync);
        for (std::size_t i = 0; i < c.submitted.size(); ++i) {
            EXPECT_EQ(Type(tasks[i + 1].main_type, tasks[i + 1].sub_type), c.submitted[i]);
            EXPECT_EQ(tasks[i + 1].block, Task::NonBlock);
        }
        for (const auto& t : tasks) EXPECT_EQ(t.source, Task::SerialThread);

        EXPECT_EQ(outside.halts.load(), c.halts);
        EXPECT_EQ(GlobalValue::s_shutdown.load(), c.halts > 0);
        if (c.halts > 0) {
            EXPECT_EQ(GlobalValue::s_state_robot.load(), 0);
        }
        const auto errors = drainErrors();
        EXPECT_EQ(countErrors(errors, 0x00000006, "Cannot close window", RCError::PAUSE), c.failed_halt_errors);
        // Six looks for the answer, 0.5 s apart in the real timing.
        const int not_yet = log.count("debug|Cannot receive feedback command");
        if (c.board_answers)
            EXPECT_LT(not_yet, 6);
        else
            EXPECT_EQ(not_yet, 6);
        // The command went out; an unanswered one is resent by the link.
        // The board reads on a thread of its own: a silent board may not
        // have read it yet when the short looks are over.
        const auto sentCount = [&] {
            const auto codes = board.codes();
            return std::count(codes.begin(), codes.end(), c.command);
        };
        const auto until = std::chrono::steady_clock::now() + kHangGuard;
        while (sentCount() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_GE(sentCount(), 1);
        const auto codes = board.codes();
        EXPECT_EQ(std::count(codes.begin(), codes.end(), c.restart ? 0x04 : 0x05), 0);
    }
}

TEST_F(ShutdownTest, AnAnswerLeftFromEarlierDoesNotCount) {
    GlobalValue::s_state_program = 0;
    GlobalValue::s_state_robot = 4;
    PtyLine line;
    Outside outside;
    HandlerProbe handler(line.path(), "", outside, true);
    // An acknowledgement arrives with no request pending.
    line.send(boardFrame(0x04, {0x01}));
    const auto until = std::chrono::steady_clock::now() + kHangGuard;
    while (!handler.shutdownAcknowledged() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(handler.shutdownAcknowledged());
    auto task = std::make_shared<ShutDownTask>();
    ASSERT_TRUE(handler.addTask(task));
    ASSERT_TRUE(waitEnded(*task, kHangGuard));
    EXPECT_EQ(task->getTaskState(), Task::Error);
    EXPECT_EQ(outside.halts.load(), 0);
}

// ---------------------------------------------------------------------------
// Threads

TEST(SerialThreadsTest, DestructionStopsEveryThreadPromptly) {
    using namespace std::chrono;
    PtyLine power_line;
    PtyLine pendant_line;
    struct Case {
        const char* name;
        std::string power;
        std::string pendant;
        bool shutdown_running;
        bool power_open_error;
    };
    const std::vector<Case> cases = {
        {"both lines open", power_line.path(), pendant_line.path(), false, false},
        {"in the middle of a shutdown", power_line.path(), pendant_line.path(), true, false},
        {"ports that do not exist", "/nonexistent/ttyPOWER", "/nonexistent/ttyPENDANT", false, true},
        {"no ports configured", "", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drainErrors();
        Outside outside;
        // Every pass and wait of the threads lasts ten minutes, the task
        // thread's idle sleep too (the pause after a task keeps its own
        // 20 ms): the handler goes within the guard only when its stop wakes
        // every thread, on any machine's load. The shutdown is queued while
        // the task thread sleeps for lack of work: it gets under way (and
        // sits in its first settle wait) only when the queued task wakes it.
        constexpr milliseconds kLong{10 * 60 * 1000};
        SerialControlHandler::Options options = serialtest::probeOptions(outside, true);
        options.timing = SerialControlHandler::Timing();
        options.timing.power_pass = kLong;
        options.timing.pendant_pass = kLong;
        options.timing.pendant_disabled_pass = kLong;
        options.timing.version_query_delay = kLong;
        options.timing.settle_wait = kLong;
        options.timing.ack_wait = kLong;
        options.timing.task_idle_wait = kLong;
        auto handler = std::make_unique<SerialControlHandler>(c.power, c.pendant, options);
        std::shared_ptr<Task> task;
        if (c.shutdown_running) {
            std::this_thread::sleep_for(milliseconds(100));
            task = std::make_shared<ShutDownTask>();
            ASSERT_TRUE(handler->addTask(task));
        }
        std::this_thread::sleep_for(milliseconds(150));
        const auto start = steady_clock::now();
        handler.reset();
        EXPECT_LT(steady_clock::now() - start, kHangGuard);
        if (task) {
            // Its submitter is not left waiting, and learns that the box
            // was not switched off.
            EXPECT_TRUE(task->isEnded());
            EXPECT_EQ(task->getTaskState(), Task::Error);
            EXPECT_EQ(task->getErrorCode(), "System shutdown failed");
        }
        EXPECT_EQ(countErrors(drainErrors(), 0x00A30101, "Power supply serial port open error"),
                  c.power_open_error ? 1 : 0);
    }
}

TEST(SerialThreadsTest, PowerThreadPublishesTheBoardReadings) {
    PtyLine line;
    Outside outside;
    HandlerProbe handler(line.path(), "", outside, true);
    // The board speaks once the link has opened (its first frames arrive).
    const auto opened_by = std::chrono::steady_clock::now() + kHangGuard;
    while (line.receive().empty() && std::chrono::steady_clock::now() < opened_by) {
    }
    Bytes payload(20, 0);
    payload[1] = 0x01;  // power on
    payload[6] = 0xCC;  // 48.12 V: 4812 = 0x12CC
    payload[7] = 0x12;
    // Sent again at every look, as a board sends its state all the time:
    // ten passes (100 ms here) without a frame count as a lost link and
    // clear the readings, and a starved test thread can look later than
    // that after a single frame.
    const auto until = std::chrono::steady_clock::now() + kHangGuard;
    PowerSpyValue r;
    do {
        line.send(boardFrame(0x01, payload));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        r = SerialLinkValues::s_power_control.read();
    } while (r.voltageValue48V == 0.0f && std::chrono::steady_clock::now() < until);
    EXPECT_FLOAT_EQ(r.voltageValue48V, 48.12f);
    EXPECT_TRUE(r.powerState);
    EXPECT_FALSE(r.fanState);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
