// The end-to-end tests' reader of a home's date-named logs against the files
// the logs' own sinks write: the process log across a date change and size
// rolls, packed or still being packed, as one text and as lines polled while
// the sink writes; the EtherCAT and browser logs across date changes. And
// their reading of a peer channel's count of the lines it left out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/spdlog.h>

#include "LeftOutCount.h"
#include "ProcessLog.h"
#include "SinkClock.h"
#include "TempDir.h"
#include "control/filesystem/OwnDocuments.h"
#include "control/startup/DailySizeFileSink.h"
#include "control/startup/LogFilePacker.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using namespace std::chrono_literals;
using rc::control::OwnDocuments;
using rc::control::e2e::ProcessLog;
using brix::test::TempDir;
using brix::test::localTime;
using Sink = spdlog::sinks::daily_size_file_sink_mt;
using TimePoint = spdlog::log_clock::time_point;


bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

std::vector<std::string> names(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const std::string& p : paths) out.push_back(std::filesystem::path(p).filename().string());
    return out;
}

class ProcessLogTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0); }
    std::string at(const std::string& name) const { return logs + "/" + name; }
    // Every file of the log but the one being written is packed.
    bool packedButTheLast() const {
        const std::vector<std::string> files = names(ProcessLog::files(home.path()));
        for (std::size_t i = 0; i + 1 < files.size(); ++i)
            if (files[i].size() < 7 || files[i].compare(files[i].size() - 7, 7, ".tar.gz") != 0) return false;
        return true;
    }

    TempDir home{"process-log"};
    std::string logs = home.path() + "/logs";
};

// The sink as the controller builds it, with a size limit of five lines:
// a run from before midnight to after the next day's rotation time rolls
// each day's file by size twice and the day's file once. A poller taking
// lines after every line written meets each of them once, in order, while
// the finished file is packed beside it; the whole text, while packing and
// after, is every line in order.
TEST_F(ProcessLogTest, LinesWrittenAcrossADateChangeAndSizeRollsReadInTheOrderWritten) {
    constexpr std::size_t kLineBytes = 8;  // "line NN\n"
    auto sink = std::make_shared<Sink>(logs + "/process_logger", 5 * kLineBytes, 20, 0, 1,
                                       localTime(2024, 12, 31, 23, 50));
    sink->set_pattern("%v");
    // 12 lines in the evening, 3 between midnight and the rotation time
    // (still the old day's file), 12 on the new day.
    std::vector<TimePoint> times;
    for (int i = 0; i < 12; ++i) times.push_back(localTime(2024, 12, 31, 23, 58, i));
    for (int i = 0; i < 3; ++i) times.push_back(localTime(2025, 1, 1, 0, 0, 30 + i));
    for (int i = 0; i < 12; ++i) times.push_back(localTime(2025, 1, 1, 0, 1, i));

    ProcessLog poller(home.path());
    std::vector<std::string> written, polled;
    std::string whole;
    for (std::size_t i = 0; i < times.size(); ++i) {
        char text[32]; // room for any index, so nothing is cut
        std::snprintf(text, sizeof text, "line %02zu", i);
        written.push_back(text);
        whole += std::string(text) + "\n";
        spdlog::details::log_msg msg(times[i], {}, "global_logger", spdlog::level::info, text);
        sink->log(msg);
        sink->flush();
        // Read at once, while a file just finished is being packed.
        for (std::string& line : poller.take()) polled.push_back(std::move(line));
        EXPECT_EQ(ProcessLog::text(home.path()), whole) << "after line " << i;
        // The next roll only once the packing has ended: a roll amid it is
        // not what these lines test.
        ASSERT_TRUE(waitFor([&] { return packedButTheLast(); }));
    }
    EXPECT_EQ(polled, written);
    // 15 lines of the old day (5 a file), 12 of the new one.
    const std::vector<std::string> finished = {
        "process_logger_2024-12-31_2.tar.gz", "process_logger_2024-12-31_1.tar.gz",
        "process_logger_2024-12-31.tar.gz",   "process_logger_2025-01-01_2.tar.gz",
        "process_logger_2025-01-01_1.tar.gz", "process_logger_2025-01-01"};
    EXPECT_EQ(names(ProcessLog::files(home.path())), finished);
    EXPECT_EQ(ProcessLog::text(home.path()), whole);
    EXPECT_EQ(poller.take(), std::vector<std::string>{});
}

// Names by hand: a packed file, a file being packed (its archive beside
// it), a line not yet ended, and names the logger never writes, which are
// not the log.
TEST_F(ProcessLogTest, FilesAreOrderedByDateThenNumberAndOtherNamesAreLeftOut) {
    struct File {
        const char* name;
        const char* text;
        bool pack;
    };
    const File files[] = {
        {"process_logger_2025-01-01", "g\nunended", false},
        {"process_logger_2024-12-31_10", "a\n", true},
        {"process_logger_2024-12-31_2", "b\n", false},
        {"process_logger_2024-12-31_1", "c\n", true},
        {"process_logger_2024-12-31", "d\n", false},
        {"process_logger_2025-01-01_1", "f\n", false},
        {"process_logger_2024-12-30", "0\n", true},
        // not the process log's
        {"ec_logger_2025-01-01", "x\n", false},
        {"process_logger_2025-01-01_0", "x\n", false},
        {"process_logger_2025-01-01_x", "x\n", false},
        {"process_logger_2025-1-01", "x\n", false},
        {"process_logger_2025-01-01.txt", "x\n", false},
        {"process_logger_", "x\n", false},
    };
    for (const File& f : files) {
        ASSERT_TRUE(brix::test::writeText(at(f.name), f.text)) << f.name;
        if (f.pack) { ASSERT_TRUE(rc::control::packLogFile(at(f.name))) << f.name; }
    }
    // Being packed: the archive is whole, the file not yet removed.
    ASSERT_TRUE(brix::test::writeText(at("process_logger_2024-12-31_2.tar.gz"), "not read while its file is there"));
    ASSERT_EQ(::mkdir(at("process_logger_2025-01-02").c_str(), 0755), 0);

    EXPECT_EQ(names(ProcessLog::files(home.path())),
              (std::vector<std::string>{"process_logger_2024-12-30.tar.gz", "process_logger_2024-12-31_10.tar.gz",
                                        "process_logger_2024-12-31_2", "process_logger_2024-12-31_1.tar.gz",
                                        "process_logger_2024-12-31", "process_logger_2025-01-01_1",
                                        "process_logger_2025-01-01"}));
    EXPECT_EQ(ProcessLog::text(home.path()), "0\na\nb\nc\nd\nf\ng\nunended");
    ProcessLog poller(home.path());
    EXPECT_EQ(poller.take(), (std::vector<std::string>{"0", "a", "b", "c", "d", "f", "g"}));
    ASSERT_TRUE(brix::test::writeText(at("process_logger_2025-01-01"), "g\nunended line\nh\n"));
    EXPECT_EQ(poller.take(), (std::vector<std::string>{"unended line", "h"}));
}

// The EtherCAT and browser logs' sinks as the controller builds them (a file
// a day, from 00:01 and from 00:02): a line now and one a day and two days
// later are three files named by their dates, read as one text in the order
// written; the process log's reader takes none of them.
TEST_F(ProcessLogTest, TheOtherDateNamedLogsReadAcrossDateChanges) {
    struct Row {
        const char* log;
        int minute;
    };
    const auto dateOf = [](spdlog::log_clock::time_point when) {
        const std::time_t t = spdlog::log_clock::to_time_t(when);
        std::tm local{};
        ::localtime_r(&t, &local);
        char text[16];
        std::strftime(text, sizeof text, "%Y-%m-%d", &local);
        return std::string(text);
    };
    for (const Row row : {Row{OwnDocuments::kEtherCatLog, 1}, Row{OwnDocuments::kUserInterfaceLog, 2}}) {
        SCOPED_TRACE(row.log);
        auto sink = std::make_shared<spdlog::sinks::daily_file_sink_mt>(at(row.log), 0, row.minute);
        sink->set_pattern("%v");
        const auto now = spdlog::log_clock::now();
        std::vector<std::string> expected;
        std::string whole;
        for (int day = 0; day < 3; ++day) {
            const auto when = now + std::chrono::hours(24 * day);
            const std::string text = std::string(row.log) + " day " + std::to_string(day);
            spdlog::details::log_msg msg(when, {}, row.log, spdlog::level::err, text);
            sink->log(msg);
            whole += text + "\n";
            expected.push_back(std::string(row.log) + "_" + dateOf(when));
        }
        sink->flush();
        // a day of 25 hours (the clock set back) keeps two lines' date
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        EXPECT_EQ(names(ProcessLog::files(home.path(), row.log)), expected);
        EXPECT_EQ(ProcessLog::text(home.path(), row.log), whole);
    }
    EXPECT_EQ(ProcessLog::files(home.path()), std::vector<std::string>{});
}

TEST(LeftOutCount, OnlyTheNamedChannelsWholeCountLineCounts) {
    const std::string tail = " lines left out (past 10 lines or 4096 bytes a second)";
    struct Row {
        std::string text;
        std::uint64_t count;
    };
    const Row rows[] = {
        {"program log: 12" + tail, 12},
        {"program log: 18446744073709551615" + tail, UINT64_MAX},
        {"Browser log: 12" + tail, 0},
        {"[custom]program log: 12" + tail, 0},
        {"program log: " + tail.substr(1), 0},
        {"program log: 1x" + tail, 0},
        {"program log: -1" + tail, 0},
        {"program log: 12" + tail + " more", 0},
        {"program log: 12 lines left out", 0},
        {"program log: 123456789012345678901" + tail, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(rc::control::e2e::leftOutCount(row.text, "program log"), row.count) << row.text;
}

TEST_F(ProcessLogTest, AHomeWithoutLogsHasAnEmptyLog) {
    const TempDir bare{"process-log-none"};
    EXPECT_EQ(ProcessLog::files(bare.path()), std::vector<std::string>{});
    EXPECT_EQ(ProcessLog::text(bare.path()), "");
    EXPECT_EQ(ProcessLog::files(home.path()), std::vector<std::string>{});
}

}}  // namespace BRIX_UNITY_ID, namespace
