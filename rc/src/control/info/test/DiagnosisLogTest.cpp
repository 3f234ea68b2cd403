// The diagnosis recorder, pass by pass on rings of its own and a home in a
// temporary folder: what the ring keeps and in which order, when a request
// dumps and when it is dropped, what a dump leaves in <home>/logs (the
// archive's name and members, the pruning), what a failed archiver leaves,
// and that records arriving during a dump are kept. The pauses are counted,
// not slept; the archiver is the system's tar unless a case replaces it.
#include "control/info/DiagnosisLog.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "control/base/ArchiverRuns.h"
#include "control/base/StringShellHelpers.h"
#include "control/info/DiagnosisText.h"
#include "control/model/PlannerDiagnosis.h"
#include "control/model/RobotState.h"
#include "rtl/planner/TrajLogInfo.h"

namespace rc::control {
namespace {

using brix::test::TempDir;

// 7 March 2024, 09:05:01 local time.
std::tm fixedTime() {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 1;
    return t;
}
constexpr const char* kArchive = "diagnosis_2024-03-07-09-05-01.tar.gz";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class DiagnosisLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::mkdir(logs().c_str(), 0755);
        ::mkdir((logs() + "/diagnosis").c_str(), 0755);
        dump_sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(dumped);
        process_sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(reported);
    }

    std::string logs() const { return home.path() + "/logs"; }

    // A recorder on this fixture's rings, home and clock; no thread.
    DiagnosisLog::Environment environment() {
        DiagnosisLog::Environment e;
        e.robotStates = &states;
        e.trajPlanner = &traj;
        e.onlinePlanner = &online;
        e.home = [this] { return home.path(); };
        e.diagnosisLogger = std::make_shared<spdlog::logger>("diagnosis_test", dump_sink);
        e.diagnosisLogger->set_pattern("%v");
        e.diagnosisLogger->set_level(spdlog::level::trace);
        e.processLogger = std::make_shared<spdlog::logger>("process_test", process_sink);
        e.processLogger->set_pattern("%l %v");
        e.localTime = [this](std::tm& out) {
            out = fixedTime();
            return clock_available;
        };
        e.pause = [this](std::chrono::microseconds d) { paused.push_back(d.count()); };
        e.run = [this](const std::vector<std::string>& args, const std::function<bool()>&) {
            ++archiver_runs;
            return runProgram(args);
        };
        e.startThread = false;
        return e;
    }

    void pushStates(std::int64_t from, std::int64_t to) {
        for (std::int64_t i = from; i < to; ++i) {
            ASSERT_TRUE(states.enqueue_with([i](RobotState& cell) { cell.cycleTime = {i, 0}; }));
        }
    }

    // The seconds field of every robot-state line dumped so far.
    std::vector<std::int64_t> dumpedStamps() {
        std::vector<std::int64_t> out;
        for (const std::string& l : lines(dumped.str())) {
            if (l.rfind("RobotStatic: time:", 0) == 0) out.push_back(std::stoll(l.substr(18)));
        }
        return out;
    }

    TempDir home{"brix_diagnosis"};
    mpmc_bounded_queue<RobotState> states{256};
    mpmc_bounded_queue<PlannerDiagnosis> traj{256};
    mpmc_bounded_queue<PlannerDiagnosis> online{256};
    std::ostringstream dumped;
    std::ostringstream reported;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> dump_sink;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> process_sink;
    std::vector<std::int64_t> paused;
    int archiver_runs = 0;
    bool clock_available = true;
};

TEST_F(DiagnosisLogTest, TheRingKeepsTheNewest4090LinesOldestFirst) {
    DiagnosisLog log(environment());
    // 5000 robot states, handed over a ring's worth at a time.
    for (std::int64_t i = 0; i < 5000; i += 250) {
        pushStates(i, i + 250);
        log.updateDiagnosisLog();
    }
    EXPECT_EQ(log.lineCount(), 4090);
    log.writeDiagnosisLog();
    log.pass();
    const std::vector<std::int64_t> stamps = dumpedStamps();
    ASSERT_EQ(stamps.size(), 4090u);
    for (std::size_t k = 0; k < stamps.size(); ++k) ASSERT_EQ(stamps[k], static_cast<std::int64_t>(910 + k)) << k;
    EXPECT_EQ(log.lineCount(), 0);
}

TEST_F(DiagnosisLogTest, LinesOfMixedLengthsOverSeveralLapsAreDumpedWholeInOrder) {
    // Every third state carries the widest values (a line of some 14 kB
    // against some 4 kB), so the kept lines wrap around their store at
    // changing places and make it grow while it is full.
    auto stateFor = [](std::int64_t i) {
        RobotState s;
        s.cycleTime = {i, 0};
        if (i % 3 == 0) {
            s.jointTemperature.fill(-DBL_MAX);
            s.dynamicTorque.fill(DBL_MAX);
            s.commandTorque.fill(1e300);
        }
        return s;
    };
    DiagnosisLog log(environment());
    constexpr std::int64_t kStates = 3 * 4090 + 17;
    for (std::int64_t i = 0; i < kStates;) {
        for (int n = 0; n < 250 && i < kStates; ++n, ++i) {
            ASSERT_TRUE(states.enqueue_with([&](RobotState& cell) { cell = stateFor(i); }));
        }
        log.updateDiagnosisLog();
    }
    EXPECT_EQ(log.lineCount(), 4090);
    log.writeDiagnosisLog();
    log.pass();
    const std::vector<std::string> out = lines(dumped.str());
    ASSERT_EQ(out.size(), 4090u);
    for (std::size_t k = 0; k < out.size(); ++k) {
        const std::int64_t i = kStates - 4090 + static_cast<std::int64_t>(k);
        // The formatter itself is proven byte for byte in its own tests.
        ASSERT_EQ(out[k], DiagnosisText::robotStatic(stateFor(i))) << k;
    }
}

TEST_F(DiagnosisLogTest, EveryRobotLineIsItsStatesWhetherTheValuesRepeatOrChange) {
    // A state that repeats its predecessor's values under a new time stamp
    // reuses the rest of the line: each line must still be its own state's,
    // whatever changed (a written value, one the line leaves out, the time
    // stamp's width) and whatever came between.
    RobotState base;
    base.jointPosition[0] = 0.25;
    base.flangePose = {0.4, -0.1, 0.7, 3.0, 0.0, -1.5};
    struct Step {
        const char* name;
        std::array<std::int64_t, 2> stamp;
        void (*change)(RobotState&);
    };
    const Step steps[] = {
        {"first", {10, 4000000}, [](RobotState&) {}},
        {"same values", {10, 8000000}, [](RobotState&) {}},
        {"a wider stamp", {1234567890123, 999999999}, [](RobotState&) {}},
        {"a negative stamp", {-5, -1}, [](RobotState&) {}},
        {"a written value changed", {11, 0}, [](RobotState& s) { s.jointPosition[0] = -2.0; }},
        {"changed again", {11, 4000000}, [](RobotState& s) { s.jointPosition[0] = -2.0; }},
        {"a value the line leaves out", {11, 8000000}, [](RobotState& s) { s.feedForwardTorque[2] = 9.0; }},
        {"the first values back", {12, 0}, [](RobotState&) {}},
        {"a flag", {12, 4000000}, [](RobotState& s) { s.collisionDetected = true; }},
        {"minus zero", {12, 8000000}, [](RobotState& s) { s.jointVelocity[1] = -0.0; }},
        {"the first values once more", {13, 0}, [](RobotState&) {}},
    };
    std::vector<RobotState> sent;
    for (const Step& step : steps) {
        RobotState s = base;
        step.change(s);
        s.cycleTime = step.stamp;
        sent.push_back(s);
        ASSERT_TRUE(states.enqueue_with([&s](RobotState& cell) { cell = s; }));
    }
    DiagnosisLog log(environment());
    log.writeDiagnosisLog();
    log.pass();
    const std::vector<std::string> out = lines(dumped.str());
    ASSERT_EQ(out.size(), sent.size());
    for (std::size_t k = 0; k < out.size(); ++k) {
        // The formatter itself is proven byte for byte in its own tests.
        EXPECT_EQ(out[k], DiagnosisText::robotStatic(sent[k])) << steps[k].name;
    }
}

TEST_F(DiagnosisLogTest, EveryPlannerLineIsItsRecordsWhetherTheValuesRepeatOrChange) {
    // A planner record that repeats the last one of its ring under a new
    // time stamp reuses the rest of that record's line: each line must still
    // be its own record's, on both rings, whatever changed and whatever came
    // between.
    PlannerDiagnosis base;
    base.plan_info.id = 7;
    base.motion_input[0].p0 = 0.25;
    base.motion_input[1].vmax = 1.5;
    base.joint_speed_limit[0] = 180.0;
    const char kModule[] = "planner";
    std::copy(kModule, kModule + sizeof kModule - 1, base.log_module);
    base.log_module_length = sizeof kModule - 1;
    struct Step {
        const char* name;
        v::rtl::TrajLogTime stamp;
        void (*change)(PlannerDiagnosis&);
    };
    const Step steps[] = {
        {"first", {10, 16000}, [](PlannerDiagnosis&) {}},
        {"same values", {10, 32000}, [](PlannerDiagnosis&) {}},
        {"a wider stamp", {1234567890123, 999999}, [](PlannerDiagnosis&) {}},
        {"a negative stamp", {-5, -1}, [](PlannerDiagnosis&) {}},
        {"a written value changed", {11, 0}, [](PlannerDiagnosis& d) { d.motion_input[0].p0 = -2.0; }},
        {"changed again", {11, 16000}, [](PlannerDiagnosis& d) { d.motion_input[0].p0 = -2.0; }},
        {"an id", {11, 32000}, [](PlannerDiagnosis& d) { d.plan_info.id = 8; }},
        {"a value the lines leave out", {11, 48000}, [](PlannerDiagnosis& d) { d.conveyor_encoder[3] = 9; }},
        {"the first values back", {12, 0}, [](PlannerDiagnosis&) {}},
        {"a shorter name", {12, 16000}, [](PlannerDiagnosis& d) { d.log_module_length = 4; }},
        {"minus zero", {12, 32000}, [](PlannerDiagnosis& d) { d.joint_speed_limit[0] = -0.0; }},
        {"a limit", {12, 48000}, [](PlannerDiagnosis& d) { d.joint_speed_limit[0] = 90.0; }},
        {"the first values once more", {13, 0}, [](PlannerDiagnosis&) {}},
    };
    std::vector<PlannerDiagnosis> sent;
    for (const Step& step : steps) {
        PlannerDiagnosis d = base;
        step.change(d);
        d.traj_time = step.stamp;
        sent.push_back(d);
        ASSERT_TRUE(traj.enqueue_with([&d](PlannerDiagnosis& cell) { cell = d; }));
        ASSERT_TRUE(online.enqueue_with([&d](PlannerDiagnosis& cell) { cell = d; }));
    }
    DiagnosisLog log(environment());
    log.writeDiagnosisLog();
    log.pass();
    const std::vector<std::string> out = lines(dumped.str());
    const std::size_t n = sent.size();
    ASSERT_EQ(out.size(), 2 * n);
    for (std::size_t k = 0; k < n; ++k) {
        // The formatter itself is proven byte for byte in its own tests.
        EXPECT_EQ(out[k], DiagnosisText::trajPlanner(sent[k])) << steps[k].name;
        EXPECT_EQ(out[n + k], DiagnosisText::onlinePlanner(sent[k])) << steps[k].name;
    }
}

TEST_F(DiagnosisLogTest, APassTakesRobotStatesThenTrajectoryThenOnlineRecords) {
    DiagnosisLog log(environment());
    auto named = std::make_unique<v::rtl::TrajLogInfo>();
    named->log_module = "online";
    ASSERT_TRUE(online.enqueue_with([&named](PlannerDiagnosis& c) { c.assign(*named); }));
    named->log_module = "traj";
    ASSERT_TRUE(traj.enqueue_with([&named](PlannerDiagnosis& c) { c.assign(*named); }));
    pushStates(7, 9);
    log.writeDiagnosisLog();
    log.pass();
    const std::vector<std::string> out = lines(dumped.str());
    ASSERT_EQ(out.size(), 4u) << dumped.str();
    EXPECT_EQ(out[0].rfind("RobotStatic: time:7 0 ", 0), 0u);
    EXPECT_EQ(out[1].rfind("RobotStatic: time:8 0 ", 0), 0u);
    EXPECT_EQ(out[2].rfind(" TrajPlanner_traj_time: ", 0), 0u);
    EXPECT_NE(out[2].find(" TrajPlanner_log_module: traj "), std::string::npos);
    EXPECT_EQ(out[3].rfind("OnlinePlanner_traj_time: ", 0), 0u);
    EXPECT_NE(out[3].find("OnlinePlanner_log_module: online "), std::string::npos);
    // Each written line is followed by its 5 us pause.
    EXPECT_EQ(std::count(paused.begin(), paused.end(), 5), 4);
}

TEST_F(DiagnosisLogTest, ADumpWritesTheArchiveWithTheDiagnosisFolderAndNamesIt) {
    // The diagnosis logger writes its rotating file in the folder archived.
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(logs() + "/diagnosis/diagnosis_logger",
                                                                        1 << 20, 3);
    DiagnosisLog::Environment e = environment();
    e.diagnosisLogger = std::make_shared<spdlog::logger>("diagnosis_file_test", file);
    e.diagnosisLogger->set_pattern("%v");
    e.diagnosisLogger->set_level(spdlog::level::trace);
    DiagnosisLog log(std::move(e));
    EXPECT_EQ(log.lastLog(), "");
    EXPECT_TRUE(log.canLog());
    pushStates(42, 43);
    log.writeDiagnosisLog();
    log.pass();

    EXPECT_EQ(log.lastLog(), std::string("/") + kArchive + " ");
    EXPECT_FALSE(log.canLog());
    EXPECT_EQ(entries(logs()), (std::vector<std::string>{"diagnosis", kArchive}));
    std::string listing;
    ASSERT_EQ(runProgram({"tar", "-tzf", logs() + "/" + kArchive}, listing), 0);
    EXPECT_EQ(lines(listing), (std::vector<std::string>{"diagnosis/", "diagnosis/diagnosis_logger"}));
    std::string member;
    ASSERT_EQ(runProgram({"tar", "-xzOf", logs() + "/" + kArchive, "diagnosis/diagnosis_logger"}, member), 0);
    ASSERT_EQ(lines(member).size(), 1u);
    EXPECT_EQ(lines(member)[0].rfind("RobotStatic: time:42 0 expected_joint_pos: ", 0), 0u);
    // The logger has had its 100 ms before the archiver reads its file.
    std::int64_t waited = 0;
    for (std::int64_t d : paused) waited += d;
    EXPECT_GE(waited, 100000);
}

TEST_F(DiagnosisLogTest, AnEmptyRingOrAMissingClockStillGivesAnArchive) {
    clock_available = false;
    DiagnosisLog log(environment());
    log.writeDiagnosisLog();
    log.pass();
    EXPECT_EQ(dumped.str(), "");
    EXPECT_EQ(archiver_runs, 1);
    EXPECT_EQ(log.lastLog(), "/diagnosis_.tar.gz ");
    EXPECT_EQ(entries(logs()), (std::vector<std::string>{"diagnosis", "diagnosis_.tar.gz"}));
}

TEST_F(DiagnosisLogTest, PruningKeepsTheTwoNewestArchivesBeforeTheNewOne) {
    const std::vector<std::string> archives = {
        "diagnosis_2024-01-01-00-00-01.tar.gz", "diagnosis_2024-01-02-00-00-01.tar.gz",
        "diagnosis_2024-01-03-00-00-01.tar.gz", "diagnosis_2024-01-04-00-00-01.tar.gz",
        "diagnosis_2024-01-05-00-00-01.tar.gz"};
    for (const std::string& a : archives) ASSERT_TRUE(brix::test::writeText(logs() + "/" + a, "x"));
    // Counts: both words in order, text behind "tar.gz" (oldest by name).
    ASSERT_TRUE(brix::test::writeText(logs() + "/diagnosis_2023.tar.gz.old", "x"));
    // Does not count: a folder, a link, the words in the other order.
    ::mkdir((logs() + "/diagnosis_2022.tar.gz").c_str(), 0755);
    ASSERT_EQ(::symlink("diagnosis_2024-01-05-00-00-01.tar.gz", (logs() + "/diagnosis_2021.tar.gz").c_str()), 0);
    ASSERT_TRUE(brix::test::writeText(logs() + "/tar.gz.diagnosis", "x"));
    // Left by a dump that was cut off: removed.
    ASSERT_TRUE(brix::test::writeText(logs() + "/.diagnosis_2024-01-06-00-00-01.partial", "x"));

    DiagnosisLog log(environment());
    log.writeDiagnosisLog();
    log.pass();
    EXPECT_EQ(entries(logs()),
              (std::vector<std::string>{"diagnosis", "diagnosis_2021.tar.gz", "diagnosis_2022.tar.gz",
                                        "diagnosis_2024-01-04-00-00-01.tar.gz",
                                        "diagnosis_2024-01-05-00-00-01.tar.gz", kArchive, "tar.gz.diagnosis"}));
    // 2 ms after each of the four deletions.
    EXPECT_EQ(std::count(paused.begin(), paused.end(), 2000), 4);
}

TEST_F(DiagnosisLogTest, AFailedArchiverIsReportedAndLeavesNoArchiveAndTheOldName) {
    // Without the folder to pack, tar ends with its failure code.
    ::rmdir((logs() + "/diagnosis").c_str());
    DiagnosisLog log(environment());
    log.writeDiagnosisLog();
    log.pass();
    EXPECT_EQ(log.lastLog(), "");
    EXPECT_EQ(entries(logs()), std::vector<std::string>{});
    EXPECT_EQ(reported.str(),
              std::string("error Diagnosis archive ") + kArchive + " not written: tar ended with exit code 2\n");
    // The hold-off runs as after any dump.
    EXPECT_FALSE(log.canLog());
}

// The process's archiver never holds the controller's stop nor outlives it:
// a stand-in tar first on PATH that never ends by itself (and starts a
// child, as tar starts gzip) is ended with its child by the recorder's own
// stop and by the process's end alike. The dump leaves no archive nor part
// of one, the last archive's name stays, and the failure is reported.
TEST_F(DiagnosisLogTest, TheStopAndTheProcessEndEndADumpsArchiverThatNeverEnds) {
    const struct {
        const char* what;
        std::function<void(std::unique_ptr<DiagnosisLog>&)> end;
    } rows[] = {
        {"the recorder stops", [](std::unique_ptr<DiagnosisLog>& log) { log.reset(); }},
        {"the process ends",
         [](std::unique_ptr<DiagnosisLog>&) { EXPECT_TRUE(endArchiverRuns(std::chrono::seconds(30))); }},
    };
    const auto ended = [](pid_t pid) {
        const std::string stat = brix::test::readText("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir bin{"brix_diagnosis_bin"};
        const std::string pids = bin.file("pids");
        ASSERT_TRUE(brix::test::writeText(bin.file("tar"), "#!/bin/sh\necho $$ >> '" + pids +
                                                               "'\nsleep 987654 & echo $! >> '" + pids +
                                                               "'\nwait\n"));
        ASSERT_EQ(::chmod(bin.file("tar").c_str(), 0755), 0);
        const auto archivers = [&] {
            std::vector<pid_t> out;
            std::istringstream in(brix::test::readText(pids));
            for (long pid = 0; in >> pid;) out.push_back(static_cast<pid_t>(pid));
            return out;
        };
        DiagnosisLog::Environment e = environment();
        e.run = DiagnosisLog::Environment::process().run;
        e.pause = {};  // the process clock: the recorder's thread runs
        e.startThread = true;
        const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
        ::setenv("PATH", (bin.path() + ":" + path).c_str(), 1);
        auto log = std::make_unique<DiagnosisLog>(std::move(e));
        log->writeDiagnosisLog();
        const auto seen = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (archivers().size() < 2 && std::chrono::steady_clock::now() < seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::setenv("PATH", path.c_str(), 1);
        ASSERT_EQ(archivers().size(), 2u) << "the stand-in did not start";

        // A hang guard only: an end that waits for the archiver never comes.
        auto ending = std::async(std::launch::async, [&] { row.end(log); });
        if (ending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            for (const pid_t pid : archivers()) ::kill(pid, SIGKILL);
            ending.wait();
            FAIL() << "the archiver held the end";
        }
        for (const pid_t pid : archivers()) {
            const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!ended(pid) && std::chrono::steady_clock::now() < gone)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(ended(pid)) << pid;
            if (!ended(pid)) ::kill(pid, SIGKILL);
        }
        if (log) {
            // The recorder itself goes on; its dump ends without an archive.
            log.reset();
        }
        EXPECT_EQ(entries(logs()), std::vector<std::string>{"diagnosis"});
        EXPECT_EQ(reported.str(),
                  std::string("error Diagnosis archive ") + kArchive + " not written: tar did not run to its end\n");
        reported.str("");
    }
}

TEST_F(DiagnosisLogTest, RequestsInOnePassGiveOneDumpAndTheHoldOffDropsTheRest) {
    DiagnosisLog log(environment());
    log.writeDiagnosisLog();
    log.writeDiagnosisLog();
    log.pass();  // the dump pass
    EXPECT_EQ(archiver_runs, 1);
    EXPECT_FALSE(log.canLog());
    // Requests during the hold-off are dropped, the last pass's too; the
    // flag reads false through the 15001 passes after the dump.
    for (int pass = 1; pass <= 15001; ++pass) {
        if (pass == 2 || pass == 15000 || pass == 15001) log.writeDiagnosisLog();
        ASSERT_FALSE(log.canLog()) << pass;
        log.pass();
    }
    EXPECT_TRUE(log.canLog());
    log.pass();
    EXPECT_EQ(archiver_runs, 1);
    // A new request after the hold-off dumps in the next pass.
    log.writeDiagnosisLog();
    log.pass();
    EXPECT_EQ(archiver_runs, 2);
    EXPECT_FALSE(log.canLog());
}

TEST_F(DiagnosisLogTest, RecordsArrivingDuringADumpAreKeptForTheNextOne) {
    DiagnosisLog::Environment e = environment();
    constexpr std::int64_t kDuringArchiver = 1000;  // four rings' worth
    std::int64_t lost = 0;
    // The archiver stands for a slow tar while the arm cycle goes on
    // producing; a record is lost when the ring stays full.
    e.run = [this, &lost](const std::vector<std::string>& args, const std::function<bool()>&) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (std::int64_t i = 0; i < kDuringArchiver; ++i) {
            while (!states.enqueue_with([i](RobotState& c) { c.cycleTime = {100000 + i, 0}; })) {
                if (std::chrono::steady_clock::now() > give_up) {
                    ++lost;
                    break;
                }
                std::this_thread::yield();
            }
        }
        return runProgram(args);
    };
    DiagnosisLog log(std::move(e));
    pushStates(0, 10);
    log.writeDiagnosisLog();
    log.pass();
    EXPECT_EQ(dumpedStamps().size(), 10u);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(log.lineCount(), kDuringArchiver);
}

}  // namespace
}  // namespace rc::control
