// The ROM-write file tasks as the files-and-settings thread runs them: the
// cycle task goes through a real dispatcher to a slow-cycle stand-in that
// runs it against the older board, and only a ROM the board has written
// reaches the safety document and safety.json.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SafetyBoardFixture.h"
#include "TaskTestSupport.h"
#include "TempDir.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Safety.h"
#include "control/filesystem/Safety5in1.h"
#include "control/filesystem/System.h"
#include "control/task/RobotService.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/safety/SafetyWriteRom5in1Task.h"
#include "control/task/safety/SafetyGeneration.h"
#include "control/task/safety/SafetyWriteRomTask.h"
#include "FileScope.h"

namespace rc::control::safetytest {
namespace { namespace BRIX_UNITY_ID {
namespace {

constexpr int kRobotEnabled = 6;
constexpr std::uint32_t kSaveFileErrorCode = 0x00010B05;
constexpr std::int32_t kSavedChecksum = 55;  // what safety.json holds before a write

using Record = OlderBoard::Record;

class SafetyWriteRomTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs = FileSystem::getInstance();
        savedHome = fs->getParentPath();
        fs->setParentPath(home.path());
        // A copy: the settings save back to the file they were read from.
        fs->getSystemSetting()->readFromFile(
            brix::test::copyInto(home, BRIX_SOURCE_DIR "/rc/home-template/util/system.json", "util/system.json").c_str());
        path = home.path() + "/project/" + fs->getSystemSetting()->getProject() + "/safety.json";
        safety = fs->getSafety();
        savedStored = safety->getSafetyConfig();
        savedDownloaded = safety->getDownloadedConfig();
        resetDocument();

        test::resetRobotState();
        test::inputs().robotState = kRobotPoweroff;
        dispatcher = std::make_shared<TaskDispatcher>();
        slowCycle = std::make_shared<test::QueueHandler>(std::vector<BaseHandler::TaskType>{{10, 4}, {10, 10}});
        dispatcher->addHandler(slowCycle);
        RobotService::registerTaskDispatcher(dispatcher);
        dispatcher->activate();
        drainErrors();
    }
    void TearDown() override {
        stopSlowCycle();
        dispatcher->deactivate();
        RobotService::registerTaskDispatcher(nullptr);
        TaskDispatcher::setAdmissionInputsReader(nullptr);
        safety->setSafetyConfig(savedStored);
        safety->setDownloadedConfig(savedDownloaded);
        fs->setParentPath(savedHome);
        drainErrors();
    }

    // safety.json as saved before, read by the document; a set-parameter
    // download has left the board's read-back as the downloaded record.
    void resetDocument() {
        ASSERT_TRUE(brix::test::writeText(path, R"({"checksum":55})"));
        safety->readFromFile(path.c_str());
        before = brix::test::readText(path);
        safety->setDownloadedConfig(OlderBoard::readBack());
    }

    // The slow cycle: runs each queued cycle task once per pass until it
    // ends, the board answering before every run.
    void startSlowCycle() {
        stop = false;
        cycleRuns = 0;
        cycle = std::thread([this] {
            std::shared_ptr<Task> task;
            while (!stop.load()) {
                if (task == nullptr && !slowCycle->take(task)) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    continue;
                }
                board->answer(++cycleRuns);
                task->run(nullptr);
                if (task->isEnded()) task.reset();
            }
        });
    }
    void stopSlowCycle() {
        stop = true;
        if (cycle.joinable()) cycle.join();
    }
    // As the files-and-settings thread runs a task: once, to its end.
    Task::StateTask runFileTask(Task& task) {
        startSlowCycle();
        task.run(nullptr);
        stopSlowCycle();
        EXPECT_TRUE(task.isEnded());
        return task.getTaskState();
    }

    std::shared_ptr<SafetyWriteRomTask> request(int id) {
        auto task = std::make_shared<SafetyWriteRomTask>();
        task->fromString(R"({"task":"safetyWriteRom","id":)" + std::to_string(id) + "}");
        return task;
    }

    // What safety.json holds, read by a document of its own.
    std::int32_t fileChecksum() {
        Safety reread;
        reread.readFromFile(path.c_str());
        return reread.safetyConfig.checksum;
    }

    brix::test::TempDir home{"safetyrom"};
    std::shared_ptr<FileSystem> fs;
    std::shared_ptr<Safety> safety;
    std::string savedHome;
    std::string path;
    std::string before;
    Record savedStored;
    Record savedDownloaded;

    std::unique_ptr<RomBoard<OlderBoard>> board = std::make_unique<RomBoard<OlderBoard>>();
    std::shared_ptr<TaskDispatcher> dispatcher;
    std::shared_ptr<test::QueueHandler> slowCycle;
    std::thread cycle;
    std::atomic<bool> stop{false};
    std::atomic<int> cycleRuns{0};
};

TEST_F(SafetyWriteRomTaskTest, OnlyAWrittenRomReachesTheDocumentAndItsFile) {
    struct Case {
        const char* name;
        int robotState;
        int safetyState;
        int writtenAtRun;  // 0: never
        int cycleRuns;
        Task::StateTask end;
        bool timeoutRecord;
        const char* reason;  // the cycle task's
    };
    const Case cases[] = {
        {"written at the third run", kRobotPoweroff, SafetyControl::Config, 3, 3, Task::Finished, false, ""},
        {"never written", kRobotPoweroff, SafetyControl::Config, 0, kRunsToTimeOut, Task::Error, true,
         "Operation timeout"},
        {"board not in configuration mode", kRobotPoweroff, SafetyControl::Run, 0, 1, Task::Finished, false, ""},
        // The dispatcher refuses safety tasks while the arm is enabled.
        {"cycle task refused", kRobotEnabled, SafetyControl::Config, 1, 0, Task::Error, false,
         "Safety parameters change only while the robot is powered off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board.reset();  // the next board installs itself over what this one restores
        board = std::make_unique<RomBoard<OlderBoard>>();
        board->safetyState = c.safetyState;
        board->writtenAtRun = c.writtenAtRun;
        resetDocument();
        test::inputs().robotState = c.robotState;
        auto task = request(7);

        EXPECT_EQ(runFileTask(*task), c.end);
        EXPECT_EQ(cycleRuns.load(), c.cycleRuns);
        const bool committed = c.end == Task::Finished;
        OlderBoard::expectApplied(*board->params, board->control(), committed);
        if (committed) {
            EXPECT_EQ(safety->getSafetyConfig().checksum, 4321);
            EXPECT_EQ(safety->getSafetyConfig().tcp_name[0], "gripper");
            EXPECT_EQ(fileChecksum(), 4321);
        } else {
            EXPECT_EQ(safety->getSafetyConfig().checksum, kSavedChecksum);
            EXPECT_TRUE(brix::test::readText(path) == before) << "safety.json changed";
        }
        EXPECT_EQ(task->toString(), std::string(R"({"id":7,"task":"safetyWriteRom","res":{"success":)") +
                                        (committed ? "true" : "false") + R"(,"error":")" + c.reason + R"("}})");
        const std::vector<RCError> errors = drainErrors();
        if (c.timeoutRecord) {
            expectTimeoutRecord(errors);
        } else {
            EXPECT_TRUE(errors.empty());
        }
    }
}

// The configuration written is the one the document held when the request
// was read: a set-parameter task that finishes in between does not change
// it, and only a request read after it takes the newer one.
TEST_F(SafetyWriteRomTaskTest, WritesTheDownloadedRecordOfTheMomentTheRequestWasRead) {
    board->writtenAtRun = 1;
    auto early = request(1);
    Record newer = OlderBoard::readBack();
    newer.tcp_name[0] = "welder";
    newer.checksum = 8765;
    safety->setDownloadedConfig(newer);

    EXPECT_EQ(runFileTask(*early), Task::Finished);
    EXPECT_EQ(board->params->getSafetyConfigParams().checksum, 4321);
    EXPECT_EQ(safety->getSafetyConfig().tcp_name[0], "gripper");
    EXPECT_EQ(fileChecksum(), 4321);

    auto late = request(2);
    EXPECT_EQ(runFileTask(*late), Task::Finished);
    EXPECT_EQ(board->params->getSafetyConfigParams().checksum, 8765);
    EXPECT_EQ(safety->getSafetyConfig().tcp_name[0], "welder");
    EXPECT_EQ(fileChecksum(), 8765);
}

// A save that fails is no success either; the save reports why.
TEST_F(SafetyWriteRomTaskTest, FailedSaveEndsError) {
    board->writtenAtRun = 1;
    auto task = request(3);
    // safety.json becomes a folder that holds a file: the save cannot
    // replace it.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    ASSERT_TRUE(brix::test::writeText(path + "/keep", ""));

    EXPECT_EQ(runFileTask(*task), Task::Error);
    EXPECT_EQ(cycleRuns.load(), 1);
    bool saveError = false;
    for (const RCError& e : drainErrors()) saveError = saveError || e.code == kSaveFileErrorCode;
    EXPECT_TRUE(saveError);
}

// The 5-in-1 task writes the downloaded record of the moment it runs: the
// board's prepared record goes into force, the document stores the record
// and saves safety_2.json.
TEST_F(SafetyWriteRomTaskTest, FiveInOneTaskWritesTheDownloadedRecordAtItsRun) {
    const std::shared_ptr<Safety5in1> five = fs->getSafety5in1();
    const FiveInOneBoard::Record savedFive = five->getSafetyConfig();
    const FiveInOneBoard::Record savedFiveDownloaded = five->getDownloadedConfig();
    const std::string fivePath = home.path() + "/project/" + fs->getSystemSetting()->getProject() + "/safety_2.json";
    {
        // safety_2.json as saved before: the document remembers its file.
        rapidjson::Document dom;
        five->toDom(FiveInOneBoard::Record{}, dom);
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> w(out);
        dom.Accept(w);
        ASSERT_TRUE(brix::test::writeText(fivePath, out.GetString()));
        five->readFromFile(fivePath.c_str());
    }
    const int savedGeneration = GlobalValue::s_controller_type.load();
    GlobalValue::s_controller_type = kFiveInOneBoard;
    // Installed over the older board, whose answers the stand-in cycle
    // keeps giving; this one answers once, written to ROM from then on.
    RomBoard<FiveInOneBoard> fiveInOne;
    fiveInOne.params->setSafetyConfigParamsReady(FiveInOneBoard::prepared());
    fiveInOne.writtenAtRun = 1;
    fiveInOne.answer(1);
    auto task = std::make_shared<SafetyWriteRom5in1Task>();
    task->fromString(R"({"task":"safetyWriteRom5in1","id":9,"block":true})");
    EXPECT_EQ(task->getTaskId(), 9);
    EXPECT_EQ(task->block.load(), Task::Block);
    FiveInOneBoard::Record downloaded = FiveInOneBoard::prepared();
    downloaded.checksum = 4242;  // set after the request was read
    five->setDownloadedConfig(downloaded);

    EXPECT_EQ(runFileTask(*task), Task::Finished);
    EXPECT_EQ(cycleRuns.load(), 1);
    FiveInOneBoard::expectApplied(*fiveInOne.params, fiveInOne.control(), true);
    EXPECT_EQ(five->getSafetyConfig().checksum, 4242);
    Safety5in1 reread;
    reread.readFromFile(fivePath.c_str());
    EXPECT_EQ(reread.getSafetyConfig().checksum, 4242);
    EXPECT_EQ(reread.getSafetyConfig().reduce_mode_input, 7);
    EXPECT_TRUE(brix::test::readText(path) == before) << "safety.json changed";
    EXPECT_TRUE(drainErrors().empty());

    GlobalValue::s_controller_type = savedGeneration;
    five->setSafetyConfig(savedFive);
    five->setDownloadedConfig(savedFiveDownloaded);
}

// A ROM write for the board generation that is not fitted asks the board for
// nothing and changes no document: its record says why.
TEST_F(SafetyWriteRomTaskTest, TheOtherGenerationsRomWriteTouchesNothing) {
    const int savedGeneration = GlobalValue::s_controller_type.load();
    struct GenerationCase {
        const char* name;
        int fitted;
        bool fiveInOneTask;
    };
    const GenerationCase cases[] = {
        {"older-board write on a 5-in-1 controller", kFiveInOneBoard, false},
        {"5-in-1 write on an older-board controller", kOlderBoard, true},
        {"5-in-1 write on an unknown controller", 3, true},
    };
    board->writtenAtRun = 1;
    for (const GenerationCase& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_controller_type = c.fitted;
        std::shared_ptr<Task> task;
        if (c.fiveInOneTask) {
            task = std::make_shared<SafetyWriteRom5in1Task>();
        } else {
            task = request(4);
        }
        EXPECT_EQ(runFileTask(*task), Task::Error);
        EXPECT_EQ(cycleRuns.load(), 0);
        EXPECT_EQ(slowCycle->queued(), 0);
        OlderBoard::expectApplied(*board->params, board->control(), false);
        EXPECT_EQ(safety->getSafetyConfig().checksum, kSavedChecksum);
        EXPECT_TRUE(brix::test::readText(path) == before) << "safety.json changed";
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, 0x00070004u);
        EXPECT_STREQ(errors[0].message, "Apply safety parameter error");
        EXPECT_STREQ(errors[0].detail, "Safety board generation mismatch");
        EXPECT_EQ(task->getErrorCode(), "Apply safety parameter error: Safety board generation mismatch");
    }
    GlobalValue::s_controller_type = savedGeneration;
}

TEST(SafetyTaskFamilyTest, EveryNameMakesItsClassOfItsType) {
    TaskBeanFactory::init();
    struct Case {
        const char* name;
        const char* describe;
        int sub;
    };
    const Case cases[] = {
        {"safetyWriteRom", "SafetyWriteRomTask", 3},
        {"safetyWriteRomRt", "SafetyWriteRomRtTask", 4},
        {"safetyRestoreConfiguration", "SafetyRestoreConfigurationTask", 8},
        {"safetyWriteRom5in1", "SafetyWriteRom5in1Task", 9},
        {"safetyWriteRomRt5in1", "SafetyWriteRomRt5in1Task", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(c.name);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->getDescribe(), c.describe);
        EXPECT_EQ(task->getMainTaskType(), 10);
        EXPECT_EQ(task->getSubtaskType(), c.sub);
        EXPECT_EQ(task->getName(), c.name);
        EXPECT_NE(task, TaskBeanFactory::createTaskByName(c.name)) << "a fresh copy per request";
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control::safetytest
