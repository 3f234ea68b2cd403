// The status cycle's own steps, one cycle at a time: the gate on the robot
// state, the copy of the newest published sample, the run-time counters,
// the program run timer, the pauses and resumes on state drops, safe stops
// and interference zones, the T button and the 90-day warning. The clock,
// the safety board's power status and the task entry are the test's.
#include "control/info/InfoReader.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/EventManagement.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/TimeRecord.h"
#include "control/info/InfoLinks.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/task/Task.h"
#include "control/task/TaskControlTask.h"
#include "control/task/motion/MoveTaskRun.h"
#include "rtt/Port.h"
#include "rtt/TaskContext.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kSecond = 1000 * kMs;

struct Submitted {
    int main;
    int sub;
    std::vector<TaskFilter> filters;
    std::uint64_t listedUpTo = 0;  // a pause's bound
    const char* moveReason = nullptr;  // a stop's reason for the moves it stops
};

// The slow thread's documents: counted, never written.
struct CountedDocuments : SlowStatusSaver::Documents {
    std::atomic<int> info{0};
    bool loaded() override { return false; }
    void saveInfoRecord() override { ++info; }
    void saveVariablesAndTime() override {}
};

class TestReader : public InfoReader {
public:
    explicit TestReader(std::shared_ptr<CountedDocuments> docs = std::make_shared<CountedDocuments>())
        : InfoReader("info_reader", docs), documents(std::move(docs)) {}
    std::shared_ptr<CountedDocuments> documents;
    std::vector<Submitted> tasks;
    std::vector<std::pair<std::string, int>> cloud;
    std::int64_t now = 0;
    int power = 0;

protected:
    void cloudLog(const char* text, int type) override { cloud.emplace_back(text, type); }
    void submit(std::shared_ptr<Task> task) override {
        Submitted s{task->getMainTaskType(), task->getSubtaskType(), {}};
        if (auto* stop = dynamic_cast<SomeOneStopTask*>(task.get())) s.filters = stop->filters;
        if (auto* pause = dynamic_cast<PauseTask*>(task.get())) s.listedUpTo = pause->listedUpTo;
        if (auto* stop = dynamic_cast<StopTask*>(task.get())) s.moveReason = stop->moveReason;
        tasks.push_back(s);
    }
    std::int64_t nowNs() const override { return now; }
    int safetyPowerStatus() const override { return power; }
};

// The arm cycle's side of the port.
class FakeCycle : public RTT::TaskContext {
public:
    FakeCycle() : RTT::TaskContext("RtCycle") { ports()->addPort(out); }
    RTT::OutputPort<DataBlock> out{"Robot_Info", true};
};

class InfoReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearErrors();
        InfoReader::s_data_block = DataBlock();
        GlobalValue::s_data_robot = DataBlock();
        GlobalValue::s_state_robot = 4;
        GlobalValue::s_state_program = 0;
        GlobalValue::s_ss2_pause = false;
        GlobalValue::T_button = false;
        GlobalValue::s_start = timespec{};
        GlobalValue::s_robot_model = nullptr;
        GlobalValue::s_robot_state = nullptr;
        RTT::connectPeers(&reader, &cycle);
        ASSERT_TRUE(reader.configure());
    }
    void TearDown() override {
        GlobalValue::s_robot_model = nullptr;
        GlobalValue::s_robot_state = nullptr;
        GlobalValue::T_button = false;
        GlobalValue::s_ss2_pause = false;
        clearErrors();
    }
    static void clearErrors() {
        test::drainErrors();
        RCError::s_error_queue.clear();
        RCError::s_error_queue_rpc.clear();
        RCError::s_error_queue_srci.clear();
    }
    // One cycle at `atMs` of the process clock.
    void cycleAt(std::int64_t atMs) {
        reader.now = atMs * kMs;
        reader.cycle();
    }
    std::size_t count(int main, int sub) const {
        std::size_t n = 0;
        for (const Submitted& s : reader.tasks) n += (s.main == main && s.sub == sub) ? 1 : 0;
        return n;
    }

    FakeCycle cycle;
    TestReader reader;
};

TEST_F(InfoReaderTest, BeforeLoginOnlyTheDrainAndLaterStepsRun) {
    DataBlock sample;
    sample.robotState = 1;
    sample.tcpPose[0] = 0.25f;
    cycle.out.write(sample);
    GlobalValue::s_state_robot = 1;
    GlobalValue::s_start = timespec{0, 0};
    RCError(0, 9, 1, "early", "", RCError::NONE, true, false, "", 0, false);
    cycleAt(5000);
    EXPECT_EQ(InfoReader::s_data_block.tcpPose[0], 0.0f) << "prefix refreshed before login";
    EXPECT_EQ(InfoReader::s_data_block.runTime, 0);
    EXPECT_EQ(InfoReader::s_data_block.lastError.code, (9u << 16) | 1u) << "the drain runs in every state";

    GlobalValue::s_state_robot = 4;
    cycleAt(5010);
    EXPECT_EQ(InfoReader::s_data_block.tcpPose[0], 0.25f);
    EXPECT_EQ(InfoReader::s_data_block.runTime, 5);
}

TEST_F(InfoReaderTest, OnlyANewSampleReplacesThePublishedBlock) {
    DataBlock sample;
    sample.joints[2].position = 1.5f;
    sample.floatRegisterOutputs[0] = 9.0f;  // behind the published block
    cycle.out.write(sample);
    cycleAt(0);
    EXPECT_EQ(InfoReader::s_data_block.joints[2].position, 1.5f);
    EXPECT_EQ(InfoReader::s_data_block.floatRegisterOutputs[0], 0.0f);
    // No new sample: the snapshot keeps what it has, even if edited.
    InfoReader::s_data_block.joints[2].position = -1.0f;
    cycleAt(10);
    EXPECT_EQ(InfoReader::s_data_block.joints[2].position, -1.0f);
}

// Tasks and observers write these into the arm cycle's live record; the
// snapshot mirrors them every cycle (brakes for the configured joints only),
// and the function outputs come from their own image.
TEST_F(InfoReaderTest, LiveFlagsAndFunctionOutputsAreMirrored) {
    DataBlock& live = GlobalValue::s_data_robot;
    const int savedJoints = GlobalValue::s_joint_count.load();
    GlobalValue::s_joint_count = 3;
    live.collisionDetected = true;
    live.collisionAxis = 4;
    live.baseForceSensorConnected = true;
    live.baseForce[5] = 1.5f;
    live.endForceSensorConnected = true;
    live.endForceRaw[0] = -2.0f;
    live.endForceBase[1] = 3.0f;
    live.endForceTool[2] = 4.25f;
    live.brakeState = {1, 1, 1, 1, 1, 1, 1};
    live.forceControlActive = true;
    InfoReader::s_fun_digital_output = {1, 0, 0, 1, 0, 0, 0, 1};
    cycleAt(10);
    const DataBlock& snap = InfoReader::s_data_block;
    EXPECT_TRUE(snap.collisionDetected);
    EXPECT_EQ(snap.collisionAxis, 4);
    EXPECT_TRUE(snap.baseForceSensorConnected);
    EXPECT_EQ(snap.baseForce[5], 1.5f);
    EXPECT_TRUE(snap.endForceSensorConnected);
    EXPECT_EQ(snap.endForceRaw[0], -2.0f);
    EXPECT_EQ(snap.endForceBase[1], 3.0f);
    EXPECT_EQ(snap.endForceTool[2], 4.25f);
    EXPECT_EQ(snap.brakeState, (std::array<std::uint8_t, 7>{1, 1, 1, 0, 0, 0, 0}));
    EXPECT_TRUE(snap.forceControlActive);
    EXPECT_EQ(snap.funDigitalOutputs, (std::array<std::uint8_t, 8>{1, 0, 0, 1, 0, 0, 0, 1}));

    // Before login nothing is mirrored.
    live.collisionDetected = false;
    InfoReader::s_fun_digital_output.fill(0);
    GlobalValue::s_state_robot = 1;
    cycleAt(20);
    EXPECT_TRUE(snap.collisionDetected);
    EXPECT_EQ(snap.funDigitalOutputs[0], 1);
    GlobalValue::s_joint_count = savedJoints;
    InfoReader::s_fun_digital_output.fill(0);
}

TEST_F(InfoReaderTest, RunTimeCountsWholeSecondsSinceTheStart) {
    GlobalValue::s_start = timespec{100, 0};
    struct Case {
        std::int64_t atMs;
        std::int64_t runTime;
    };
    std::int64_t base = -1;
    for (const Case& c : {Case{100000, 0}, Case{100999, 0}, Case{101000, 1}, Case{103700, 3}, Case{160000, 60}}) {
        cycleAt(c.atMs);
        EXPECT_EQ(InfoReader::s_data_block.runTime, c.runTime) << c.atMs;
        EXPECT_EQ(GlobalValue::s_data_robot.runTime, c.runTime) << c.atMs;
        // The total is the stored history plus this run, in both records.
        if (base < 0) base = InfoReader::s_data_block.totalRunTime;
        EXPECT_EQ(InfoReader::s_data_block.totalRunTime, base + c.runTime) << c.atMs;
        EXPECT_EQ(GlobalValue::s_data_robot.totalRunTime, base + c.runTime) << c.atMs;
    }
}

TEST_F(InfoReaderTest, TheLocalTimeIsTheWallSecondsOwnAcrossASecondsChange) {
    // Cycles until the wall second has changed twice (at most 3 s of wall
    // time), each against the C library's own conversion of its second.
    const auto expectLocalOf = [](std::int64_t wall) {
        const std::tm* got = InfoReader::s_data_block.localTime;
        ASSERT_NE(got, nullptr);
        const std::time_t t = static_cast<std::time_t>(wall);
        std::tm want{};
        ASSERT_NE(localtime_r(&t, &want), nullptr);
        EXPECT_EQ(std::make_tuple(got->tm_year, got->tm_mon, got->tm_mday, got->tm_hour, got->tm_min, got->tm_sec,
                                  got->tm_wday, got->tm_yday, got->tm_isdst, got->tm_gmtoff),
                  std::make_tuple(want.tm_year, want.tm_mon, want.tm_mday, want.tm_hour, want.tm_min, want.tm_sec,
                                  want.tm_wday, want.tm_yday, want.tm_isdst, want.tm_gmtoff))
            << wall;
    };
    cycleAt(0);
    std::int64_t last = InfoReader::s_data_block.wallClockTime;
    expectLocalOf(last);
    int changes = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int n = 1; changes < 2 && std::chrono::steady_clock::now() < until; ++n) {
        cycleAt(n * 10);
        const std::int64_t wall = InfoReader::s_data_block.wallClockTime;
        expectLocalOf(wall);
        if (wall != last) ++changes;
        last = wall;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(changes, 2);
}

TEST_F(InfoReaderTest, ProgramRunTimeLeavesOutPausesAndRestartsWithANewProgram) {
    struct Step {
        std::int64_t atMs;
        bool active;
        int state;
        std::int64_t runMs;
    };
    const Step story[] = {
        {1000, true, 2, 0},      // start
        {2000, true, 2, 1000},
        {2500, true, 3, 1000},   // paused after 1.5 s
        {7500, true, 3, 1000},   // 5 s of pause
        {7500, true, 2, 1500},   // resumed
        {8000, true, 2, 2000},
        {9000, false, 0, 2000},  // ended: the last value stays
        {9500, true, 2, 0},      // a new program starts from 0
        {9800, true, 2, 300},
    };
    for (const Step& s : story) {
        InfoReader::s_data_block.programTaskActive = s.active;
        InfoReader::s_data_block.programState = s.state;
        cycleAt(s.atMs);
        EXPECT_EQ(InfoReader::s_data_block.programRunTime, s.runMs) << "at " << s.atMs;
    }
}

TEST_F(InfoReaderTest, ProgramsHearOfTheirPauseAndTheirEnd) {
    auto queue = std::make_shared<EventTransport>();
    EventManagement::getInstance()->registerTransport("info-test", queue);
    struct Step {
        bool active;
        int state;
        std::vector<std::string> events;  // what the cycle pushed
    };
    const Step story[] = {
        {true, 2, {}},
        {true, 3, {"PAUSED"}},  // paused
        {true, 3, {}},          // still paused: once
        {true, 2, {}},          // resumed
        {true, 3, {"PAUSED"}},  // paused again
        {false, 0, {"STOPPED"}},
        {false, 3, {}},         // a paused motion task is no program
        {false, 0, {}},
        {true, 2, {}},
        {false, 4, {"STOPPED"}},  // ended normally
    };
    std::int64_t t = 0;
    for (const Step& s : story) {
        InfoReader::s_data_block.programTaskActive = s.active;
        InfoReader::s_data_block.programState = s.state;
        GlobalValue::s_state_program.store(s.state);
        cycleAt(t += 10);
        std::vector<std::string> pushed;
        for (std::string e = queue->popEvent(); !e.empty(); e = queue->popEvent()) pushed.push_back(e);
        EXPECT_EQ(pushed, s.events) << "at " << t;
    }
    EventManagement::getInstance()->removeTransport("info-test");
}

TEST_F(InfoReaderTest, RobotStateDropPausesARunningProgramOnce) {
    struct Case {
        const char* name;
        std::vector<int> robotStates;
        int programState;
        std::size_t pauses;
    };
    const Case cases[] = {
        {"enable to disable while running", {6, 6, 5, 5}, 2, 1},
        {"drop while stopped", {6, 5}, 0, 0},
        {"rise while running", {5, 6}, 2, 0},
        {"two drops", {6, 5, 4}, 2, 2},
    };
    std::int64_t t = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first state of the case is fed while no program runs.
        InfoReader::s_data_block.programState = 0;
        InfoReader::s_data_block.robotState = c.robotStates[0];
        cycleAt(t += 10);
        reader.tasks.clear();
        InfoReader::s_data_block.programState = c.programState;
        for (std::size_t k = 1; k < c.robotStates.size(); ++k) {
            InfoReader::s_data_block.robotState = c.robotStates[k];
            cycleAt(t += 10);
        }
        EXPECT_EQ(count(3, 2), c.pauses);
    }
}

TEST_F(InfoReaderTest, SafeStop2ResumesOnTheEleventhQualifyingCycle) {
    GlobalValue::s_ss2_pause = true;
    InfoReader::s_data_block.programState = 3;
    InfoReader::s_data_block.operationMode = 1;
    InfoReader::s_data_block.safetyState = 5;
    std::int64_t t = 0;
    for (int k = 0; k < 10; ++k) cycleAt(t += 10);
    // The conditions lapse (manual mode) for one cycle after ten qualifying
    // ones: the count starts again.
    InfoReader::s_data_block.operationMode = 0;
    cycleAt(t += 10);
    EXPECT_EQ(count(3, 3), 0u);
    InfoReader::s_data_block.operationMode = 1;
    for (int k = 0; k < 6; ++k) cycleAt(t += 10);
    // And a safety state other than run or reduce is a lapse too.
    InfoReader::s_data_block.safetyState = 7;
    cycleAt(t += 10);
    InfoReader::s_data_block.safetyState = 12;  // Reduce counts
    for (int k = 0; k < 10; ++k) cycleAt(t += 10);
    EXPECT_EQ(count(3, 3), 0u) << "ten qualifying cycles since the last lapse";
    cycleAt(t += 10);
    EXPECT_EQ(count(3, 3), 1u) << "the eleventh unbroken one";
    EXPECT_FALSE(GlobalValue::s_ss2_pause.load());
    cycleAt(t += 10);
    EXPECT_EQ(count(3, 3), 1u);

    // A stopped program drops the pause without a resume.
    GlobalValue::s_ss2_pause = true;
    InfoReader::s_data_block.programState = 0;
    cycleAt(t += 10);
    EXPECT_FALSE(GlobalValue::s_ss2_pause.load());
    EXPECT_EQ(count(3, 3), 1u);
}

// A program entering a zone is paused, and resumed when it leaves only if
// the zone paused it; a task moving outside a program is stopped, since its
// pause would hold it inside the zone for good. Each entry that acts leaves
// one record naming the zone (00A10008, no reaction of its own).
TEST_F(InfoReaderTest, InterferenceZonesPauseAProgramAndStopATask) {
    RobotModel model;
    RobotState state;
    model.interferenceZones[2].active = true;
    GlobalValue::s_robot_model = &model;
    GlobalValue::s_robot_state = &state;
    struct Step {
        const char* name;
        bool inside;
        bool zoneActive;
        int program;
        std::size_t pauses;
        std::size_t resumes;
        std::size_t stops;
        bool record;  // this step raises the zone's record
    };
    const Step story[] = {
        {"outside, running", false, true, 2, 0, 0, 0, false},
        {"enters while running", true, true, 2, 1, 0, 0, true},
        {"stays inside, paused", true, true, 3, 1, 0, 0, false},
        {"leaves while paused", false, true, 3, 1, 1, 0, false},
        {"enters while stopped", true, true, 0, 1, 1, 0, false},
        {"leaves while paused, pause not from the zone", false, true, 3, 1, 1, 0, false},
        {"enters while a task moves", true, true, 5, 1, 1, 1, true},
        {"leaves after the stop, nothing to resume", false, true, 3, 1, 1, 1, false},
        {"enters again while running", true, true, 2, 2, 1, 1, true},
        {"zone switched off counts as leaving", true, false, 3, 2, 2, 1, false},
    };
    std::int64_t t = 0;
    for (const Step& s : story) {
        SCOPED_TRACE(s.name);
        state.interferenceZoneFlag[2] = s.inside;
        model.interferenceZones[2].active = s.zoneActive;
        GlobalValue::s_state_program = s.program;
        clearErrors();
        cycleAt(t += 10);
        EXPECT_EQ(count(3, 2), s.pauses);
        EXPECT_EQ(count(3, 3), s.resumes);
        EXPECT_EQ(count(3, 1), s.stops);
        // The moves the zone stops end short of their targets, and say so.
        for (const Submitted& sent : reader.tasks)
            if (sent.main == 3 && sent.sub == 1) { EXPECT_EQ(sent.moveReason, MoveTaskRun::kStoppedAtZoneEntry); }
        // The cycle drains one record itself into the history: the record
        // is there or still listed.
        std::vector<RCError> raised(RCError::s_error_queue.begin(), RCError::s_error_queue.end());
        const std::vector<RCError> listed = test::drainErrors();
        raised.insert(raised.end(), listed.begin(), listed.end());
        std::size_t zoneRecords = 0;
        for (const RCError& e : raised) {
            if (e.code != 0x00A10008u) continue;
            ++zoneRecords;
            EXPECT_EQ(e.getRCErrorEvent(), RCError::NONE);
            EXPECT_NE(std::string(e.detail).find(" 3"), std::string::npos) << e.detail;
        }
        EXPECT_EQ(zoneRecords, s.record ? 1u : 0u);
    }
}

TEST_F(InfoReaderTest, TeachButtonHeldFiftyMillisecondsStartsAndStopsHandGuiding) {
    GlobalValue::T_button = true;
    GlobalValue::s_handteach_param.active_space = 0;
    std::int64_t t = 0;
    auto press = [&](bool down, int cycles) {
        GlobalValue::s_data_robot.toolButtons[0] = down ? 1 : 0;
        for (int k = 0; k < cycles; ++k) cycleAt(t += 10);
    };
    press(true, 4);
    press(false, 5);
    EXPECT_TRUE(reader.tasks.empty()) << "40 ms is too short";
    press(true, 5);
    ASSERT_EQ(reader.tasks.size(), 1u);
    EXPECT_EQ(reader.tasks[0].main, 16);
    EXPECT_EQ(reader.tasks[0].sub, 1);
    press(false, 4);
    EXPECT_EQ(reader.tasks.size(), 1u);
    press(false, 1);
    ASSERT_EQ(reader.tasks.size(), 2u);
    EXPECT_EQ(reader.tasks[1].main, 3);
    EXPECT_EQ(reader.tasks[1].sub, 4);
    ASSERT_EQ(reader.tasks[1].filters.size(), 2u);
    EXPECT_EQ(reader.tasks[1].filters[0].mainType, 16);
    EXPECT_EQ(reader.tasks[1].filters[0].subType, 1);
    EXPECT_EQ(reader.tasks[1].filters[0].source, -1);
    EXPECT_EQ(reader.tasks[1].filters[1].mainType, 13);
    EXPECT_EQ(reader.tasks[1].filters[1].subType, 6);
    EXPECT_EQ(reader.tasks[1].filters[1].source, -1);

    // The Cartesian space chosen: the press starts Cartesian hand teaching.
    GlobalValue::s_handteach_param.active_space = 1;
    press(true, 5);
    GlobalValue::s_handteach_param.active_space = 0;
    ASSERT_EQ(reader.tasks.size(), 3u);
    EXPECT_EQ(reader.tasks[2].main, 13);
    EXPECT_EQ(reader.tasks[2].sub, 6);
    press(false, 5);
    ASSERT_EQ(reader.tasks.size(), 4u);
    EXPECT_EQ(reader.tasks[3].main, 3);

    // Disabled: the button does nothing.
    GlobalValue::T_button = false;
    press(true, 10);
    press(false, 10);
    EXPECT_EQ(reader.tasks.size(), 4u);
}

TEST_F(InfoReaderTest, NinetyDayWarningOncePerPowerOnPeriod) {
    constexpr std::uint32_t kWarning = (162u << 16) | 7u;
    std::size_t warnings = 0;
    auto cycleAtSeconds = [&](std::int64_t s) {
        reader.now = s * kSecond;
        reader.cycle();
        RCError e;
        while (RCError::s_error_list.dequeue(e)) warnings += e.code == kWarning ? 1 : 0;
        // The drain in the cycle may have taken it first.
        if (InfoReader::s_data_block.lastError.code == kWarning) {
            ++warnings;
            InfoReader::s_data_block.lastError = RCError();
        }
    };
    reader.power = 1;
    cycleAtSeconds(1000);
    cycleAtSeconds(1000 + 7776000);  // exactly 90 days: not above
    EXPECT_EQ(warnings, 0u);
    cycleAtSeconds(1001 + 7776000);
    EXPECT_EQ(warnings, 1u);
    cycleAtSeconds(2000 + 7776000);
    EXPECT_EQ(warnings, 1u) << "once per period";
    reader.power = 0;  // one cycle without safety power re-arms
    cycleAtSeconds(2001 + 7776000);
    reader.power = 1;
    cycleAtSeconds(3000 + 7776000);
    cycleAtSeconds(3001 + 2 * 7776000);
    EXPECT_EQ(warnings, 2u);
}

struct FakeSockets : TransportLookup {
    bool up = false;
    std::string asked;
    bool socketConnected(const std::string& name) override {
        asked = name;
        return up;
    }
};

TEST_F(InfoReaderTest, SyncClientStateFollowsItsSocketOnlyWhileThisRobotIsTheClient) {
    FakeSockets sockets;
    struct Case {
        const char* name;
        bool active;
        int role;
        bool linked;
        bool up;
        bool client;
    };
    const Case cases[] = {
        {"client with its socket up", true, 1, true, true, true},
        {"client with its socket down", true, 1, true, false, false},
        {"server role", true, 0, true, true, false},
        {"sync move off", false, 1, true, true, false},
        {"no transports linked", true, 1, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_sync_move_active = c.active;
        GlobalValue::s_sync_move_role = c.role;
        GlobalValue::s_sync_move_client = !c.client;
        sockets.up = c.up;
        InfoLinks::s_transports = c.linked ? &sockets : nullptr;
        reader.cycle();
        EXPECT_EQ(GlobalValue::s_sync_move_client.load(), c.client);
    }
    EXPECT_EQ(sockets.asked, "syncmove_client");
    InfoLinks::s_transports = nullptr;
    GlobalValue::s_sync_move_active = false;
    GlobalValue::s_sync_move_client = false;
}

// The SRCI server runs once per cycle, only while the PROFINET link is up
// and the robot is past Login (4 Poweroff or later), on a copy of the
// received telegram; its answer goes out whole, and the output it did not
// rewrite keeps the last step's bytes.
struct FakeSrci : SrciServerLink {
    Telegram plc{};
    std::vector<Telegram> stepInputs;
    std::vector<Telegram> sent;
    std::uint8_t counter = 0;
    void received(Telegram& in) override { in = plc; }
    void step(const Telegram& in, Telegram& out) override {
        stepInputs.push_back(in);
        out[0] = in[0];
        out[1] = ++counter;
    }
    void send(const Telegram& out) override { sent.push_back(out); }
};

TEST_F(InfoReaderTest, TheSrciServerStepsOnlyWithTheLinkUpAndPastLogin) {
    FakeSrci srci;
    InfoLinks::s_srci = &srci;
    struct Case {
        const char* name;
        bool connected;
        int robotState;
        bool runs;
    } const cases[] = {
        {"link down, robot running", false, 6, false},
        {"link up, at Login", true, 3, false},
        {"link up, at Poweroff", true, 4, true},
        {"link up, running", true, 6, true},
        {"link down, at Poweroff", false, 4, false},
    };
    std::size_t steps = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InterfaceValues::s_profinet_connected = c.connected;
        GlobalValue::s_state_robot = c.robotState;
        srci.plc[0] = static_cast<std::uint8_t>(0x20 + steps);
        srci.plc[511] = 0x5A;
        reader.cycle();
        if (c.runs) ++steps;
        ASSERT_EQ(srci.stepInputs.size(), steps);
        ASSERT_EQ(srci.sent.size(), steps);
        if (!c.runs) continue;
        EXPECT_EQ(srci.stepInputs.back()[0], srci.plc[0]);
        EXPECT_EQ(srci.stepInputs.back()[511], 0x5A);
        EXPECT_EQ(srci.sent.back()[0], srci.plc[0]);
        EXPECT_EQ(srci.sent.back()[1], steps);
    }
    InfoLinks::s_srci = nullptr;
    InterfaceValues::s_profinet_connected = false;
    reader.cycle();
    EXPECT_EQ(srci.stepInputs.size(), steps) << "no server linked";
}

// The brake-test reminder, checked every 600 s of run time on hardware: the
// time record's seconds since the last test against the project's period
// in days (0 switches it off); raised once per time the period is passed.
TEST_F(InfoReaderTest, BrakeTestReminderOncePerPassedPeriodOnHardware) {
    constexpr std::uint32_t kReminder = (161u << 16) | 7u;
    const auto fs = FileSystem::getInstance();
    const std::shared_ptr<TimeRecord> record = fs->getTimeRecord();
    const std::shared_ptr<ProjectSetting> setting = fs->getProjectSetting();
    ASSERT_TRUE(record && setting);
    struct Case {
        const char* name;
        bool hardware;
        int periodDays;
        std::int64_t sinceTest;  // s, from the time record
        std::size_t reminders;
    };
    const Case cases[] = {
        {"due on hardware", true, 1, 86401, 1},
        {"not yet due", true, 1, 86399, 0},
        {"period 0 switches it off", true, 0, 10000000, 0},
        {"simulation never reminds", false, 1, 86401, 0},
    };
    const bool savedHardware = GlobalValue::s_use_hardware.load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearErrors();
        GlobalValue::s_use_hardware = c.hardware;
        GlobalValue::s_brake_test_time = -1;
        setting->setBrakeTestTime(c.periodDays);
        rapidjson::Document doc;
        const std::string json = "{\"time\":5000,\"brake_test_time\":" + std::to_string(c.sinceTest) + "}";
        doc.Parse(json.c_str());
        record->fromDom(doc);
        record->timeInit();
        TestReader fresh;
        ASSERT_TRUE(fresh.configure());
        std::size_t reminders = 0;
        auto cycleAtSeconds = [&](std::int64_t sec) {
            fresh.now = sec * kSecond;
            fresh.cycle();
            if (InfoReader::s_data_block.lastError.code == kReminder) {
                ++reminders;
                InfoReader::s_data_block.lastError = RCError();
            }
        };
        GlobalValue::s_start = timespec{0, 0};
        cycleAtSeconds(10);
        EXPECT_EQ(InfoReader::s_data_block.totalRunTime, 5010) << "the stored history plus this run";
        cycleAtSeconds(600);  // 590 s since the base: not yet checked
        EXPECT_EQ(reminders, 0u);
        EXPECT_EQ(GlobalValue::s_brake_test_time.load(), -1);
        cycleAtSeconds(601);  // the first check
        EXPECT_EQ(reminders, c.reminders);
        EXPECT_EQ(GlobalValue::s_brake_test_time.load(), c.hardware ? c.sinceTest : -1);
        if (c.hardware) { EXPECT_EQ(record->getDeviceRunTimeAll(), 5601) << "the run time is recorded"; }
        cycleAtSeconds(1202);  // checked again, still due: no second reminder
        EXPECT_EQ(reminders, c.reminders);
    }
    GlobalValue::s_use_hardware = savedHardware;
    setting->setBrakeTestTime(0);
}

TEST_F(InfoReaderTest, TheSlowThreadSavesTheInfoRecordWhenTheRobotStateFalls) {
    // The thread looks every 100 ms: each try holds Enable long enough for
    // it to be seen before the fall to Disable.
    for (int attempt = 0; attempt < 20 && reader.documents->info.load() == 0; ++attempt) {
        relaxedStore(InfoReader::s_data_block.robotState, 6);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        relaxedStore(InfoReader::s_data_block.robotState, 5);
        for (int i = 0; i < 50 && reader.documents->info.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(reader.documents->info.load(), 1);
}

// Once stopped, the slow thread saves nothing, whatever the robot state
// does: the process's stop ends it before the cycles its saves read.
TEST_F(InfoReaderTest, AStoppedSlowThreadSavesNothingMore) {
    reader.stopSlowThread();
    reader.stopSlowThread();
    for (int attempt = 0; attempt < 2; ++attempt) {
        relaxedStore(InfoReader::s_data_block.robotState, 6);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        relaxedStore(InfoReader::s_data_block.robotState, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(reader.documents->info.load(), 0);
}

// The slow thread's first info-record save hangs until the test lets it go,
// as a save does behind a project save that holds the project lock.
struct StuckDocuments : CountedDocuments {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    void saveInfoRecord() override {
        if (++info != 1) return;
        entered.set_value();
        released.wait();
    }
};

// With the slow thread stuck in a save, the 10 ms cycle does not wait for
// it: every cycle returns and publishes its new sample.
TEST(InfoReaderSlowThread, AStuckSaveKeepsNoCycleWaiting) {
    InfoReader::s_data_block = DataBlock();
    GlobalValue::s_state_robot = 4;
    auto documents = std::make_shared<StuckDocuments>();
    FakeCycle cycle;
    TestReader reader(documents);
    RTT::connectPeers(&reader, &cycle);
    ASSERT_TRUE(reader.configure());
    struct LetGo {
        StuckDocuments& d;
        ~LetGo() {
            if (d.released.wait_for(std::chrono::seconds(0)) != std::future_status::ready) d.release.set_value();
        }
    } letGo{*documents};

    std::future<void> entered = documents->entered.get_future();
    bool stuck = false;
    for (int attempt = 0; attempt < 20 && !stuck; ++attempt) {
        relaxedStore(InfoReader::s_data_block.robotState, 6);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        relaxedStore(InfoReader::s_data_block.robotState, 5);
        stuck = entered.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    }
    ASSERT_TRUE(stuck) << "the slow thread never saved";

    auto cycles = std::async(std::launch::async, [&] {
        int published = 0;
        for (int k = 1; k <= 20; ++k) {
            DataBlock sample;
            sample.robotState = 5;
            sample.joints[0].position = static_cast<float>(k);
            cycle.out.write(sample);
            reader.now = k * 10 * kMs;
            reader.cycle();
            if (InfoReader::s_data_block.joints[0].position == static_cast<float>(k)) ++published;
        }
        return published;
    });
    const bool returned = cycles.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    documents->release.set_value();
    EXPECT_TRUE(returned) << "a cycle waited for the slow thread";
    EXPECT_EQ(cycles.get(), 20);
}

// The state-tracking step's log lines, cloud messages and pauses. The
// reader is made after the log capture, since it takes its logger then.
class StateTrackingTest : public ::testing::Test {
protected:
    void SetUp() override {
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
        saved_ = spdlog::get("global_logger");
        spdlog::drop("global_logger");
        auto logger = std::make_shared<spdlog::logger>("global_logger", sink_);
        logger->set_pattern("%v");
        spdlog::register_logger(logger);
        InfoReader::s_data_block = DataBlock();
        GlobalValue::s_state_robot = 4;
        reader_ = std::make_unique<TestReader>();
        RTT::connectPeers(reader_.get(), &cycle_);
        ASSERT_TRUE(reader_->configure());
    }
    void TearDown() override {
        reader_.reset();
        spdlog::drop("global_logger");
        if (saved_) spdlog::register_logger(saved_);
        InfoReader::s_data_block = DataBlock();
    }
    struct States {
        int operation;
        int robot;
        int program;
        int safety;
    };
    // One cycle with these states; the state lines it logged.
    std::vector<std::string> cycleWith(States s) {
        DataBlock& snap = InfoReader::s_data_block;
        relaxedStore(snap.operationMode, s.operation);
        relaxedStore(snap.robotState, s.robot);
        relaxedStore(snap.programState, s.program);
        relaxedStore(snap.safetyState, s.safety);
        reader_->cycle();
        std::vector<std::string> lines;
        std::istringstream in(log_.str());
        for (std::string line; std::getline(in, line);)
            if (line.find(" changed:") != std::string::npos) lines.push_back(line);
        log_.str("");
        return lines;
    }
    std::size_t pauses() const {
        std::size_t n = 0;
        for (const Submitted& t : reader_->tasks) n += (t.main == 3 && t.sub == 2) ? 1 : 0;
        return n;
    }

    std::ostringstream log_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
    std::shared_ptr<spdlog::logger> saved_;
    FakeCycle cycle_;
    std::unique_ptr<TestReader> reader_;
};

TEST_F(StateTrackingTest, TheFirstStepLogsTheCurrentStatesAndSendsTheLastToTheCloud) {
    EXPECT_EQ(cycleWith({0, 6, 0, 5}),
              (std::vector<std::string>{"Robot state changed:Enable", "Program state changed:Stopped",
                                        "Safety state changed:Run"}));
    ASSERT_EQ(reader_->cloud.size(), 1u);
    EXPECT_EQ(reader_->cloud[0], (std::pair<std::string, int>{"Safety state changed:Run", 2}));
    EXPECT_EQ(pauses(), 0u) << "Manual at the first step is no change";
    EXPECT_TRUE(cycleWith({0, 6, 0, 5}).empty()) << "nothing changed";
    EXPECT_EQ(reader_->cloud.size(), 1u);
}

TEST_F(StateTrackingTest, AFirstOperationModeOtherThanManualCountsAsAChange) {
    const std::vector<std::string> lines = cycleWith({1, 6, 0, 5});
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Operation mode changed:Auto");
    EXPECT_EQ(pauses(), 1u);
}

// This reader sees a change of mode late; its pause is for the tasks listed
// up to the arm cycle's mark of the change.
TEST_F(StateTrackingTest, TheOperationModeChangesPauseIsBoundToTheChangesMark) {
    cycleWith({0, 6, 0, 5});
    GlobalValue::s_mode_change_listed = 12;
    cycleWith({1, 6, 0, 5});
    ASSERT_EQ(pauses(), 1u);
    EXPECT_EQ(reader_->tasks.back().listedUpTo, 12u);
    GlobalValue::s_mode_change_listed = 0;
}

TEST_F(StateTrackingTest, EachChangeIsLoggedByNameAndOnlyTheCyclesLastReachesTheCloud) {
    struct Case {
        const char* name;
        States states;
        std::vector<std::string> lines;
        const char* cloud;  // the new cloud message, or null
        std::size_t pauses;  // new pauses
    };
    // Run in order from Manual, Enable, Stopped, Run.
    const Case cases[] = {
        {"manual to auto", {1, 6, 0, 5}, {"Operation mode changed:Auto"}, "Operation mode changed:Auto", 1},
        {"auto to remote", {2, 6, 0, 5}, {"Operation mode changed:Remote"}, "Operation mode changed:Remote", 1},
        {"remote to manual pauses too", {0, 6, 0, 5}, {"Operation mode changed:Manual"}, "Operation mode changed:Manual",
         1},
        {"robot and program state together",
         {0, 5, 2, 5},
         {"Robot state changed:Disable", "Program state changed:Running"},
         "Program state changed:Running",
         1},  // the publisher's own pause on a fall from Enable
        {"safety state 11 is a blank", {0, 5, 2, 11}, {"Safety state changed: "}, "Safety state changed: ", 0},
        {"a safety state without a name says nothing", {0, 5, 2, 20}, {}, nullptr, 0},
        {"but counts as the last one seen", {0, 5, 2, 5}, {"Safety state changed:Run"}, "Safety state changed:Run", 0},
        {"task running, paused", {0, 5, 3, 5}, {"Program state changed:Paused"}, "Program state changed:Paused", 0},
        {"all four at once: the safety state is last",
         {1, 6, 5, 12},
         {"Operation mode changed:Auto", "Robot state changed:Enable", "Program state changed:TaskRunning",
          "Safety state changed:Reduce"},
         "Safety state changed:Reduce",
         1},
    };
    cycleWith({0, 6, 0, 5});
    for (const Case& c : cases) {
        const std::size_t cloudBefore = reader_->cloud.size();
        const std::size_t pausesBefore = pauses();
        EXPECT_EQ(cycleWith(c.states), c.lines) << c.name;
        if (c.cloud) {
            ASSERT_EQ(reader_->cloud.size(), cloudBefore + 1) << c.name;
            EXPECT_EQ(reader_->cloud.back(), (std::pair<std::string, int>{c.cloud, 2})) << c.name;
        } else {
            EXPECT_EQ(reader_->cloud.size(), cloudBefore) << c.name;
        }
        EXPECT_EQ(pauses() - pausesBefore, c.pauses) << c.name;
    }
}

TEST_F(StateTrackingTest, BeforeLoginNothingIsTracked) {
    GlobalValue::s_state_robot = 1;
    EXPECT_TRUE(cycleWith({1, 1, 0, 0}).empty());
    EXPECT_EQ(pauses(), 0u);
    GlobalValue::s_state_robot = 4;
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
