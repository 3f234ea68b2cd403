// The status publisher end to end on the simulated arm, in this process:
// the snapshot that every outside interface answers from follows the arm
// through a move, its run-time counters count in the controller's time, the
// 4 ms cycle keeps ticking while a reader holds the snapshot's mutex, the
// error drain works off one error per 10 ms cycle, an error raised in the
// arm cycle reaches the histories, the snapshot and the process log, and a
// drive fault leaves a diagnosis archive of the ticks before it.
//
// Expected values come from the records the arm cycle publishes every 4 ms
// (the per-tick robot-state ring) and from the cycle periods (4 ms, 10 ms),
// never from the publisher's own output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <future>
#include <sstream>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EndToEndSupport.h"
#include "SuiteRunTest.h"
#include "control/base/GlobalValue.h"
#include "busdevice/sim/SimCia402Drive.h"
#include "control/base/RCError.h"
#include "control/base/StringShellHelpers.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/filesystem/Variable.h"
#include "control/info/DiagnosisLog.h"
#include "control/info/ErrorDrain.h"
#include "control/info/InfoReader.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/srci/robot/SrciManager.h"
#include "control/startup/SrciWiring.h"
#include "control/task/RobotService.h"
#include "control/task/Task.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

// The diagnosis recorder formats each tick's record on a thread of its own
// that the clock does not wait for. The sanitized build keeps up with a
// simulation a few times faster than real time, not with one run as fast as
// the machine can: past its ring the newest records are dropped, and the
// archive case counts the ticks the recorder kept. So this suite's
// controller runs at four times real time unless the caller set a factor.
constexpr const char* kStatusPublisherFactor = "4";

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(50);
constexpr auto kTaskLimit = std::chrono::seconds(60);
constexpr auto kStateLimit = std::chrono::milliseconds(3000);
constexpr std::int64_t kCycleNs = 10000000;  // the status cycle's period
constexpr std::uint32_t kSafetyCategory = 161;  // soft safety limits
constexpr std::uint32_t kBurstCategory = 250;   // this test's own records
constexpr std::uint32_t kDriveFaultCode = 0x7500;  // a communication fault
constexpr auto kDumpLimit = std::chrono::seconds(120);

// Stands in for the SRCI server where the SRCI robot side reports the
// controller's errors.
class SrciLinkCapture final : public srci::api::ISrciInterpreter {
public:
    void LogSentEvent(const srci::api::LogMessage& message) override {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.push_back(message.text);
    }
    bool received(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::find(texts_.begin(), texts_.end(), text) != texts_.end();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

// Joint 1 of the snapshot (measured, rad), read as every outside reader
// reads the published block: under the snapshot mutex.
float snapshotJoint(std::size_t j) {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    return StatusSnapshot::s_data_block.joints[j].position;
}

int snapshotRobotState() {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    return StatusSnapshot::s_data_block.robotState;
}

// The drained records of this test's burst, with the time each left the
// ring; every record still goes on to the support's collector.
struct BurstTap {
    static std::mutex& mutex() {
        static std::mutex mu;
        return mu;
    }
    static std::vector<std::pair<std::uint32_t, std::int64_t>>& seen() {
        static std::vector<std::pair<std::uint32_t, std::int64_t>> list;
        return list;
    }
    static void tap(const RCError& error) {
        DrainedErrors::tap(error);
        if ((error.code >> 16) != kBurstCategory) return;
        std::lock_guard<std::mutex> lock(mutex());
        seen().emplace_back(error.code & 0xFFFFu, RTT::os::Clock::now());
    }
    static std::size_t size() {
        std::lock_guard<std::mutex> lock(mutex());
        return seen().size();
    }
};

class StatusPublisherTest : public SuiteRunTest<StatusPublisherTest> {
protected:
    static void SetUpTestSuite() {
        setenv(RTT::os::Clock::kFactorEnv, kStatusPublisherFactor, 0);
        startRun("brix-status-publisher", nullptr, kReadyLimit);
    }
    static void TearDownTestSuite() {
        recorder_.reset();
        stopRun();
    }
    static int submitByName(const char* name, const std::string& request = std::string()) {
        return e2e::submitByName(name, request, kTaskLimit);
    }
    // Powers and enables the arm once for the whole suite.
    static bool armReady() {
        return armEnabledOnce(recorder_, [](const char* n) { return submitByName(n); });
    }

    static std::unique_ptr<Recorder> recorder_;
    UiHeartbeat heartbeat_;
};

std::unique_ptr<Recorder> StatusPublisherTest::recorder_;

TEST_F(StatusPublisherTest, CountersCountInTheControllersTime) {
    // The snapshot shows the robot state the arm cycle publishes.
    EXPECT_TRUE(waitUntil([] { return snapshotRobotState() == GlobalValue::s_state_robot.load(); }, kStateLimit));
    const std::int64_t run0 = relaxedLoad(StatusSnapshot::s_data_block.runTime);
    const std::int64_t total0 = relaxedLoad(StatusSnapshot::s_data_block.totalRunTime);
    const auto t0 = Clock::now();
    sleepFor(std::chrono::milliseconds(2500));
    // 2.5 s move the whole seconds by at least 2, once a cycle has run.
    EXPECT_TRUE(waitUntil([&] { return relaxedLoad(StatusSnapshot::s_data_block.runTime) >= run0 + 2; }, kStateLimit));
    const std::int64_t run1 = relaxedLoad(StatusSnapshot::s_data_block.runTime);
    const std::int64_t total1 = relaxedLoad(StatusSnapshot::s_data_block.totalRunTime);
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_LE(run1 - run0, static_cast<std::int64_t>(std::ceil(elapsed)) + 1);
    EXPECT_EQ(total1 - total0, run1 - run0) << "the total grows with this run";
    // The time of day of the last cycle.
    EXPECT_LE(std::llabs(relaxedLoad(StatusSnapshot::s_data_block.wallClockTime) -
                         static_cast<long long>(std::time(nullptr))),
              5);
    EXPECT_NE(StatusSnapshot::s_data_block.localTime, nullptr);
}

// Nobody saves the project here: the publisher's slow thread writes the
// variables within its 10.1 s period.
TEST_F(StatusPublisherTest, TheVariablesReachTheirFileWithoutAProjectSave) {
    const auto fs = FileSystem::getInstance();
    std::string projectDir;
    ASSERT_TRUE(DocumentFolders::projectFolder(fs->getSystemSetting()->getProject(), projectDir));
    auto data = std::make_shared<Variable::Data>();
    data->type = 1;
    data->doubleValueInit = 2.5;
    data->persistent = true;
    {
        std::lock_guard<std::recursive_mutex> lock(GlobalValue::s_project_mu);
        ASSERT_EQ(fs->getVariable()->addValue("slow_thread_kept", data), 0);
    }
    // The period is the controller's clock; the write, with its fsync, goes
    // at the disk's pace, which a simulation running ahead would outlast.
    EXPECT_TRUE(waitUntilBoth(
        [&] { return brix::test::readText(projectDir + "/values.json").find("slow_thread_kept") != std::string::npos; },
        std::chrono::milliseconds(12000), kDiskWallLimit))
        << "values.json was not written within one period";
}

TEST_F(StatusPublisherTest, SnapshotFollowsAMoveToItsEnd) {
    ASSERT_TRUE(armReady()) << armStates();
    EXPECT_TRUE(waitUntil([] { return snapshotRobotState() == kRobotEnabled; }, kStateLimit));
    const Joints start = commandAtRest(*recorder_, std::chrono::milliseconds(2000));
    Joints target = start;
    target[0] += 40 * v::mbl::deg2rad;
    target[1] -= 10 * v::mbl::deg2rad;
    const float first = snapshotJoint(0);
    EXPECT_NEAR(first, recorder_->last().actual[0], 1e-4);

    auto move = std::async(std::launch::async, [&] { return submitByName("movej", jointRequest(target, 30)); });
    std::vector<float> seen{first};
    while (move.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
        const float v = snapshotJoint(0);
        if (v != seen.back()) seen.push_back(v);
    }
    ASSERT_EQ(move.get(), Task::Finished) << describe(drainErrors());
    const Joints rest = commandAtRest(*recorder_, std::chrono::milliseconds(2000));
    // The snapshot refreshes while the arm moves: many distinct values on
    // the way, each one further towards the target.
    EXPECT_GE(seen.size(), 10u) << "the snapshot did not follow the move";
    // The drives' measured position lags the set-point as an underdamped
    // second-order system and swings past the target before it settles:
    // only the way there must rise (to within a tenth of a degree of the
    // target; a settling wobble of a micro-radian is not a step back).
    const float nearTarget = static_cast<float>(target[0] - 0.1 * v::mbl::deg2rad);
    for (std::size_t i = 1; i < seen.size() && seen[i - 1] < nearTarget; ++i)
        EXPECT_GE(seen[i], seen[i - 1] - 1e-5f) << "step " << i;
    // At rest it holds what the drives report, for every joint.
    ASSERT_TRUE(waitUntil(
        [&] {
            const Sample last = recorder_->last();
            for (std::size_t j = 0; j < kJoints; ++j)
                if (std::fabs(snapshotJoint(j) - last.actual[j]) > 1e-5) return false;
            return true;
        },
        std::chrono::milliseconds(1000)));
    for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(rest[j], target[j], 1e-6) << "joint " << j;
    EXPECT_NEAR(snapshotJoint(0), target[0], 1e-3);
}

TEST_F(StatusPublisherTest, TheArmCycleNeverWaitsOnTheSnapshotMutex) {
    ASSERT_TRUE(armReady()) << armStates();
    const Joints start = commandAtRest(*recorder_, std::chrono::milliseconds(2000));
    Joints target = start;
    target[0] -= 30 * v::mbl::deg2rad;
    auto move = std::async(std::launch::async, [&] { return submitByName("movej", jointRequest(target, 30)); });
    ASSERT_TRUE(waitUntil([&] { return recorder_->last().command[0] < start[0] - 1 * v::mbl::deg2rad; },
                          std::chrono::milliseconds(5000)))
        << "the move did not start";
    std::size_t from = 0;
    std::size_t held = 0;
    {
        // A reader holds the snapshot as long as it likes: the arm cycle
        // goes on publishing every tick, and the simulated time, which the
        // ticks drive, goes on too.
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        from = recorder_->size();
        const auto wallEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (recorder_->size() < from + 100 && std::chrono::steady_clock::now() < wallEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        held = recorder_->size() - from;
    }
    EXPECT_GE(held, 100u) << "the arm cycle stalled while the snapshot mutex was held";
    const std::vector<Sample> ticks = recorder_->slice(from, from + held);
    // Consecutive ticks, none lost (a stamp is taken when the cycle's thread
    // starts its tick, so it wanders by a clock tick around the 4 ms).
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        EXPECT_GT(ticks[i].stampNs - ticks[i - 1].stampNs, 0) << "tick " << i;
        EXPECT_LT(ticks[i].stampNs - ticks[i - 1].stampNs, kGapNs) << "tick " << i;
    }
    // And as many as the simulated time they span.
    const std::int64_t spanTicks = (ticks.back().stampNs - ticks.front().stampNs + kTickNs / 2) / kTickNs;
    EXPECT_NEAR(static_cast<double>(spanTicks), static_cast<double>(ticks.size() - 1), 1.0);
    std::size_t moving = 0;
    for (std::size_t i = 1; i < ticks.size(); ++i) moving += ticks[i].command[0] != ticks[i - 1].command[0] ? 1 : 0;
    EXPECT_GT(moving, held / 2) << "the arm was not moving while the mutex was held";
    EXPECT_EQ(move.get(), Task::Finished) << describe(drainErrors());
}

TEST_F(StatusPublisherTest, TheDrainTakesOneErrorPerCycleInOrder) {
    constexpr std::uint32_t kBurst = 40;
    ErrorDrain::s_tap = &BurstTap::tap;
    for (std::uint32_t n = 1; n <= kBurst; ++n)
        RCError(0, kBurstCategory, n, "burst", "", RCError::NONE, false, false, "test", 0, false);
    const bool all = waitUntil([] { return BurstTap::size() >= kBurst; }, std::chrono::milliseconds(10000));
    ErrorDrain::s_tap = &DrainedErrors::tap;
    ASSERT_TRUE(all) << BurstTap::size() << " of " << kBurst << " drained";
    const auto seen = BurstTap::seen();
    for (std::uint32_t n = 1; n <= kBurst; ++n) EXPECT_EQ(seen[n - 1].first, n) << "order";
    // One per cycle. The cycles keep a 10 ms grid; a cycle late by more
    // than two periods restarts the grid from its own end (so the next one
    // may follow at once, but never ahead of the grid it had): the last of
    // the burst leaves at least (burst - 3) periods after the first, and one
    // period more is left for where inside its cycle the first one left.
    const std::int64_t span = seen.back().second - seen.front().second;
    EXPECT_GE(span, static_cast<std::int64_t>(kBurst - 4) * kCycleNs) << "more than one error per cycle";
    drainErrors();
}

TEST_F(StatusPublisherTest, AnErrorOfTheArmCycleReachesHistoriesSnapshotAndLog) {
    ASSERT_TRUE(armReady()) << armStates();
    drainErrors();
    {
        std::lock_guard<std::mutex> lock(RCError::s_mutex);
        RCError::s_error_queue.clear();
        RCError::s_error_queue_rpc.clear();
        RCError::s_error_queue_srci.clear();
    }
    // Lives on: the robot side's thread may still be inside a report when
    // the server is put back.
    static SrciLinkCapture srciLink;
    srci::robot::SrciManager* robotSide = SrciWiring::robotSide();
    ASSERT_NE(robotSide, nullptr);
    robotSide->setInterpreter(&srciLink);
    // The soft safety limits of the arm cycle see joint 1 leave the safety
    // document's soft limit (6.2831 rad) and raise their error: a target a
    // hair past it is still inside the joint's range of +-2 pi, which is all
    // a move is held to when it is admitted.
    Joints beyond = commandAtRest(*recorder_, std::chrono::milliseconds(2000));
    beyond[0] = 6.28315;
    // The move may reach its target before the protective stop acts: what
    // counts here is the record.
    (void)submitByName("movej", jointRequest(beyond, 50));

    auto safetyRecord = [](const std::list<RCError>& history, RCError& out) {
        for (const RCError& e : history)
            if (e.record && ((e.code >> 16) & 0xFFu) == kSafetyCategory) {
                out = e;
                return true;
            }
        return false;
    };
    RCError found;
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(RCError::s_mutex);
            return safetyRecord(RCError::s_error_queue, found);
        },
        std::chrono::milliseconds(5000)))
        << describe(drainErrors());
    {
        std::lock_guard<std::mutex> lock(RCError::s_mutex);
        RCError other;
        EXPECT_TRUE(safetyRecord(RCError::s_error_queue_rpc, other));
        EXPECT_EQ(other.id, found.id);
        EXPECT_LE(RCError::s_error_queue.size(), 8u);
    }
    // The SRCI history has its consumer: the SRCI robot side takes each
    // record out and reports its text to the SRCI server.
    EXPECT_TRUE(waitUntil([&] { return srciLink.received(found.compose()); }, std::chrono::milliseconds(2000)));
    robotSide->setInterpreter(SrciWiring::interpreter());
    // The snapshot's last error is a drained record, this one or a later.
    EXPECT_GE(StatusSnapshot::s_data_block.lastError.id, found.id);
    // The process log has it, in the record's one text form.
    const std::string line = (found.window ? "[V]" : "[H]") + found.compose();
    const std::string home = run_->home().path();
    EXPECT_TRUE(waitUntil([&] { return ProcessLog::text(home).find(line) != std::string::npos; },
                          std::chrono::milliseconds(5000)))
        << line;
    waitStopsEnded();
}


// Last: the arm stays in its drive fault.
TEST_F(StatusPublisherTest, ADriveFaultOfTheArmCycleLeavesADiagnosisArchiveOfTheTicksBeforeIt) {
    ASSERT_TRUE(armReady()) << armStates();
    const std::shared_ptr<DiagnosisLog> diagnosis = InfoReader::diagnosisLog();
    ASSERT_NE(diagnosis, nullptr);
    ASSERT_TRUE(diagnosis->canLog());
    ASSERT_EQ(diagnosis->lastLog(), "");
    v::busdevice::SimDeviceBus* bus = simulatedBus();
    ASSERT_NE(bus, nullptr);
    drainErrors();
    // From here until the archive is named the controller's clock keeps to
    // the wall: the recorder thread drains the arm cycle's ring of a second
    // of ticks, and after the fault takes the lines and packs them, at the
    // machine's pace, and a simulation running ahead of it on a loaded
    // machine would overrun that ring (its ticks are dropped, the one before
    // the fault among them) or the limit.
    auto pace = std::make_unique<PeerPace>();
    // A second of ticks for the archive to hold, however little ran in this
    // process before (the case may run alone).
    sleepFor(std::chrono::milliseconds(1000));
    // The newest tick this side has seen before the fault: the archive
    // holds it, and the ticks up to it.
    const std::int64_t before = recorder_->last().stampNs;
    bus->drive(0).injectFault(kDriveFaultCode);

    ASSERT_TRUE(waitUntil([&] { return !diagnosis->lastLog().empty(); }, kDumpLimit)) << describe(drainErrors());
    pace.reset();
    // The arm cycle's record of the fault asked for it.
    const std::vector<RCError> drained = drainErrors();
    EXPECT_TRUE(std::any_of(drained.begin(), drained.end(), [](const RCError& e) { return e.getTarFolder(); }))
        << describe(drained);
    EXPECT_FALSE(diagnosis->canLog()) << "the hold-off runs";

    // "/diagnosis_<stamp>.tar.gz ": the archive in <home>/logs.
    const std::string name = diagnosis->lastLog();
    ASSERT_GT(name.size(), 2u);
    EXPECT_EQ(name.rfind("/diagnosis_", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 8), ".tar.gz ");
    const std::string archive = run_->home().file("logs") + name.substr(0, name.size() - 1);
    std::string listing;
    ASSERT_EQ(runProgram({"tar", "-tzf", archive}, listing), 0) << archive;
    EXPECT_NE(listing.find("diagnosis/diagnosis_logger\n"), std::string::npos) << listing;
    // A full ring's lines run to some 10 MiB, where the logger's file
    // rotates: its lines are those of the rotated files, from the highest
    // number down, then of the current one.
    std::vector<std::pair<int, std::string>> files;
    {
        const std::string stem = "diagnosis/diagnosis_logger";
        std::istringstream members(listing);
        for (std::string member; std::getline(members, member);) {
            if (member == stem) {
                files.emplace_back(0, member);
            } else if (member.rfind(stem + ".", 0) == 0) {
                files.emplace_back(std::atoi(member.c_str() + stem.size() + 1), member);
            }
        }
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string text;
    for (const auto& file : files) {
        std::string part;
        ASSERT_EQ(runProgram({"tar", "-xzOf", archive, file.second}, part), 0) << file.second;
        text += part;
    }

    // One line per record behind the diagnosis logger's prefix, the robot
    // states in tick order.
    std::vector<std::int64_t> ticks;
    std::size_t trajectory = 0;
    std::size_t online = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::size_t body = line.find("][debug]");
        ASSERT_NE(body, std::string::npos) << line;
        const std::string record = line.substr(body + 8);
        if (record.rfind("RobotStatic: time:", 0) == 0) {
            char* end = nullptr;
            const long long sec = std::strtoll(record.c_str() + 18, &end, 10);
            const long long ns = std::strtoll(end, nullptr, 10);
            ticks.push_back(sec * 1000000000LL + ns);
        } else if (record.rfind(" TrajPlanner_traj_time: ", 0) == 0) {
            ++trajectory;
        } else if (record.rfind("OnlinePlanner_traj_time: ", 0) == 0) {
            ++online;
        } else {
            ADD_FAILURE() << "not a diagnosis line: " << line;
        }
    }
    ASSERT_GE(ticks.size(), 100u);
    EXPECT_LE(ticks.size() + trajectory + online, 4090u);
    for (std::size_t i = 1; i < ticks.size(); ++i) ASSERT_GT(ticks[i], ticks[i - 1]) << "line " << i;
    EXPECT_NE(std::find(ticks.begin(), ticks.end(), before), ticks.end()) << "the tick before the fault";
    // Both planners every 16 ms slow cycle beside the 4 ms ticks.
    EXPECT_GE(trajectory, ticks.size() / 8);
    EXPECT_GE(online, ticks.size() / 8);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
