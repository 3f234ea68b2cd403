#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <spdlog/spdlog.h>

#include "SinkClock.h"
#include "TempDir.h"
#include "control/startup/DailySizeFileSink.h"
#include "control/base/GlobalValue.h"
#include "control/startup/LogClear.h"
#include "control/base/LogFileClaims.h"
#include "control/startup/LogFilePacker.h"
#include "control/startup/LogSetup.h"
#include "control/base/StringShellHelpers.h"
#include "control/startup/UISink.h"
#include "control/filesystem/UpdateParam.h"
#include "logrt/Logrt.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using namespace std::chrono_literals;
using brix::test::readText;
using brix::test::TempDir;
using brix::test::localTime;
using brix::test::writeText;
using Sink = spdlog::sinks::daily_size_file_sink_mt;
using TimePoint = spdlog::log_clock::time_point;


bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

// The single member's content of a packed log file, with the member's name.
std::string unpackOne(const std::string& archive, std::string& member) {
    std::string out;
    rc::control::runProgram({"tar", "-tzf", archive}, member);
    if (!member.empty() && member.back() == '\n') member.pop_back();
    rc::control::runProgram({"tar", "-xzOf", archive}, out);
    return out;
}

class DailySizeSinkTest : public ::testing::Test {
protected:
    std::shared_ptr<Sink> make(std::size_t maxSize, std::size_t maxFiles, TimePoint now) {
        auto sink = std::make_shared<Sink>(base, maxSize, maxFiles, 0, 1, now);
        sink->set_pattern("%v");
        return sink;
    }
    static void write(Sink& sink, TimePoint when, const std::string& text) {
        spdlog::details::log_msg msg(when, {}, "global_logger", spdlog::level::info, text);
        sink.log(msg);
    }
    std::string name(const std::string& suffix) const { return dir.path() + "/logs/process_logger_" + suffix; }

    TempDir dir{"logsink"};
    std::string base = dir.path() + "/logs/process_logger";
    void SetUp() override { ::mkdir((dir.path() + "/logs").c_str(), 0755); }
};

TEST(DailySizeFileSinkNames, FollowTheDateAndIndexForm) {
    std::tm date{};
    date.tm_year = 2024 - 1900;
    date.tm_mon = 4;
    date.tm_mday = 5;
    struct Row {
        std::string base;
        std::size_t index;
        std::string expected;
    };
    const Row rows[] = {
        {"/h/logs/process_logger", 0, "/h/logs/process_logger_2024-05-05"},
        {"/h/logs/process_logger", 3, "/h/logs/process_logger_2024-05-05_3"},
        {"/h/logs/run.log", 2, "/h/logs/run_2024-05-05_2.log"},
        {"/h/logs/.hidden", 1, "/h/logs/.hidden_2024-05-05_1"},
        {"/h/lo.gs/plain", 0, "/h/lo.gs/plain_2024-05-05"},
    };
    for (const auto& row : rows) EXPECT_EQ(Sink::calc_filename(row.base, row.index, date), row.expected);
}

TEST_F(DailySizeSinkTest, ExactFitStaysThenOverflowMovesTheFileToIndexOneAndPacksIt) {
    const auto noon = localTime(2024, 5, 15, 12, 0);
    auto sink = make(100, 20, noon);
    write(*sink, noon, std::string(49, 'a'));  // 50 bytes with the line end
    write(*sink, noon, std::string(49, 'b'));  // exactly 100: no rotation
    sink->flush();
    EXPECT_EQ(readText(name("2024-05-15")).size(), 100u);
    EXPECT_FALSE(exists(name("2024-05-15_1")));

    write(*sink, noon, "c");
    sink->flush();
    EXPECT_EQ(readText(name("2024-05-15")), "c\n");
    ASSERT_TRUE(waitFor([&] { return exists(name("2024-05-15_1.tar.gz")) && !exists(name("2024-05-15_1")); }));
    std::string member;
    const std::string content = unpackOne(name("2024-05-15_1.tar.gz"), member);
    EXPECT_EQ(member, "process_logger_2024-05-15_1");
    EXPECT_EQ(content, std::string(49, 'a') + "\n" + std::string(49, 'b') + "\n");
}

TEST_F(DailySizeSinkTest, RotationAtTheLimitDropsTheHighestArchiveAndMovesTheOthersUp) {
    const auto noon = localTime(2024, 5, 15, 12, 0);
    // the day already had three size rotations, the maximum kept
    ASSERT_TRUE(writeText(name("2024-05-15_1.tar.gz"), "one"));
    ASSERT_TRUE(writeText(name("2024-05-15_2.tar.gz"), "two"));
    ASSERT_TRUE(writeText(name("2024-05-15_3.tar.gz"), "three"));
    ASSERT_TRUE(writeText(name("2024-05-15"), "0123456789"));
    auto sink = make(12, 3, noon);
    write(*sink, noon, "abc");  // 10 + 4 > 12
    sink->flush();
    EXPECT_EQ(readText(name("2024-05-15_3.tar.gz")), "two");
    EXPECT_EQ(readText(name("2024-05-15_2.tar.gz")), "one");
    EXPECT_FALSE(exists(name("2024-05-15_4.tar.gz")));
    ASSERT_TRUE(waitFor([&] { return !exists(name("2024-05-15_1")); }));
    std::string member;
    EXPECT_EQ(unpackOne(name("2024-05-15_1.tar.gz"), member), "0123456789");
    EXPECT_EQ(readText(name("2024-05-15")), "abc\n");
}

TEST_F(DailySizeSinkTest, AnExistingFileOfTheDayIsAppendedAndCounted) {
    const auto noon = localTime(2024, 5, 15, 12, 0);
    ASSERT_TRUE(writeText(name("2024-05-15"), std::string(95, 'o')));
    auto sink = make(100, 20, noon);
    write(*sink, noon, "abcd");  // 95 + 5 = 100: fits
    write(*sink, noon, "e");
    sink->flush();
    EXPECT_EQ(readText(name("2024-05-15")), "e\n");
    ASSERT_TRUE(waitFor([&] { return exists(name("2024-05-15_1.tar.gz")) && !exists(name("2024-05-15_1")); }));
    std::string member;
    EXPECT_EQ(unpackOne(name("2024-05-15_1.tar.gz"), member), std::string(95, 'o') + "abcd\n");
}

TEST_F(DailySizeSinkTest, FirstMessageAfterTheRotationTimeStartsTheNewDayAndPacksTheOldOne) {
    auto sink = make(1000, 20, localTime(2024, 5, 15, 12, 0));
    write(*sink, localTime(2024, 5, 15, 12, 0), "day one");
    write(*sink, localTime(2024, 5, 16, 0, 0, 30), "still day one");
    EXPECT_FALSE(exists(name("2024-05-16")));
    write(*sink, localTime(2024, 5, 16, 0, 1, 0), "day two");
    sink->flush();
    EXPECT_EQ(readText(name("2024-05-16")), "day two\n");
    EXPECT_EQ(sink->filename(), name("2024-05-16"));
    ASSERT_TRUE(waitFor([&] { return exists(name("2024-05-15.tar.gz")) && !exists(name("2024-05-15")); }));
    std::string member;
    EXPECT_EQ(unpackOne(name("2024-05-15.tar.gz"), member), "day one\nstill day one\n");
    EXPECT_EQ(member, "process_logger_2024-05-15");
    // the next rotation is a day later
    write(*sink, localTime(2024, 5, 17, 0, 0, 59), "day two again");
    sink->flush();
    EXPECT_EQ(readText(name("2024-05-16")), "day two\nday two again\n");
}

TEST_F(DailySizeSinkTest, SizeRotationBeforeTheDailyRotationKeepsThePreviousDaysContent) {
    auto sink = make(20, 20, localTime(2024, 5, 15, 23, 0));
    write(*sink, localTime(2024, 5, 15, 23, 59), "late evening line");  // 18 bytes
    write(*sink, localTime(2024, 5, 16, 0, 0, 20), "after midnight");     // overflows before 00:01
    sink->flush();
    EXPECT_EQ(readText(name("2024-05-15")), "after midnight\n");
    ASSERT_TRUE(waitFor([&] { return exists(name("2024-05-15_1.tar.gz")) && !exists(name("2024-05-15_1")); }));
    std::string member;
    EXPECT_EQ(unpackOne(name("2024-05-15_1.tar.gz"), member), "late evening line\n");
    EXPECT_FALSE(exists(name("2024-05-16_1")));
    EXPECT_FALSE(exists(name("2024-05-16_1.tar.gz")));
}

// A roll that comes while the file rolled before is still being packed: the
// packings run one after another, and the first is held once its archive is
// whole, before it removes its file - the moment a packer may be finishing
// when the day's file passes its size again. Every line written stays in
// the log exactly once, in order, and the day keeps its numbered names.
TEST_F(DailySizeSinkTest, ARollWhileAFileIsBeingPackedLosesNoLine) {
    const auto noon = localTime(2024, 5, 15, 12, 0);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::mutex oneAtATime;
    std::atomic<int> begun{0}, archived{0};
    const Sink::packer heldPacker = [&, released](const std::string& path) {
        std::lock_guard<std::mutex> lock(oneAtATime);
        const bool first = begun.fetch_add(1) == 0;
        rc::control::PackOptions options;
        options.archived = [&, first, released] {
            archived.fetch_add(1);
            if (first) released.wait();
        };
        rc::control::packLogFile(path, options);
    };
    auto sink = std::make_shared<Sink>(base, 10, 20, 0, 1, noon, heldPacker);
    sink->set_pattern("%v");
    // five bytes a line, two lines a file
    const std::vector<std::string> lines = {"L0-a", "L1-a", "L2-b", "L3-b", "L4-b", "L5-b", "L6-c"};
    for (std::size_t i = 0; i < 3; ++i) write(*sink, noon, lines[i]);
    sink->flush();
    ASSERT_TRUE(waitFor([&] { return archived.load() == 1; }));
    for (std::size_t i = 3; i < 6; ++i) write(*sink, noon, lines[i]);
    sink->flush();
    // The first roll's file is packed but not yet removed; the day's file
    // holds what came after it, past its size, and nothing moved.
    EXPECT_EQ(readText(name("2024-05-15_1")), "L0-a\nL1-a\n");
    EXPECT_EQ(readText(name("2024-05-15")), "L2-b\nL3-b\nL4-b\nL5-b\n");
    EXPECT_FALSE(exists(name("2024-05-15_2")));
    EXPECT_FALSE(exists(name("2024-05-15_2.tar.gz")));

    release.set_value();
    ASSERT_TRUE(waitFor([&] { return sink->packings() == 0; }));
    write(*sink, noon, lines[6]);
    sink->flush();
    ASSERT_TRUE(waitFor([&] { return sink->packings() == 0; }));
    EXPECT_EQ(begun.load(), 2);
    std::string member;
    std::string all = unpackOne(name("2024-05-15_2.tar.gz"), member);
    all += unpackOne(name("2024-05-15_1.tar.gz"), member);
    EXPECT_EQ(member, "process_logger_2024-05-15_1");
    all += readText(name("2024-05-15"));
    std::string expected;
    for (const std::string& line : lines) expected += line + "\n";
    EXPECT_EQ(all, expected);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/logs"))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"process_logger_2024-05-15", "process_logger_2024-05-15_1.tar.gz",
                                               "process_logger_2024-05-15_2.tar.gz"}));
}

// A copy of the day's files (the cloud link's log upload) while the sink
// works on them: a roll due under it is put off (the day's file takes the
// lines past its size) until the first line after the copy; a packing that
// finishes under it keeps its file until the copy is made, then removes it.
TEST_F(DailySizeSinkTest, ACopyOfTheDayPutsOffTheRollsAndThePackersRemoval) {
    const auto noon = localTime(2024, 5, 15, 12, 0);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> archived{0};
    const Sink::packer heldPacker = [&archived, released](const std::string& path) {
        rc::control::PackOptions options;
        options.archived = [&archived, released] {
            archived.fetch_add(1);
            released.wait();
        };
        rc::control::packLogFile(path, options);
    };
    auto sink = std::make_shared<Sink>(base, 10, 20, 0, 1, noon, heldPacker);
    sink->set_pattern("%v");
    using Reading = rc::control::LogFileClaims::Reading;
    // five bytes a line, two lines a file
    write(*sink, noon, "L0-a");
    write(*sink, noon, "L1-a");
    sink->flush();
    ASSERT_EQ(rc::control::LogFileClaims::holdForReading(name("2024-05-15")), Reading::Held);
    write(*sink, noon, "L2-b");
    sink->flush();
    EXPECT_EQ(readText(name("2024-05-15")), "L0-a\nL1-a\nL2-b\n");
    EXPECT_FALSE(exists(name("2024-05-15_1")));
    rc::control::LogFileClaims::releaseReading(name("2024-05-15"));

    write(*sink, noon, "L3-b");
    sink->flush();
    EXPECT_EQ(readText(name("2024-05-15")), "L3-b\n");
    // the roll's file is packed; a copy takes it before the packer goes on
    const std::string rolled = name("2024-05-15_1");
    ASSERT_TRUE(waitFor([&] { return archived.load() == 1; }));
    ASSERT_EQ(rc::control::LogFileClaims::holdForReading(rolled), Reading::Held);
    release.set_value();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(readText(rolled), "L0-a\nL1-a\nL2-b\n");
    EXPECT_EQ(sink->packings(), 1u);
    rc::control::LogFileClaims::releaseReading(rolled);
    ASSERT_TRUE(waitFor([&] { return sink->packings() == 0; }));
    EXPECT_FALSE(exists(rolled));
    std::string member;
    EXPECT_EQ(unpackOne(rolled + ".tar.gz", member), "L0-a\nL1-a\nL2-b\n");
}

// A stand-in for tar, run with tar's arguments ($2 is the archive, $6 the
// file): a shell script that writes its pid to $PIDS and those of the
// processes it starts to $KIDS, so a test can tell that each of them ended.
class StandInPacker {
public:
    StandInPacker(const TempDir& dir, const std::string& body)
        : program_(dir.file("stand-in-tar")), pids_(dir.file("stand-in-pids")), kids_(dir.file("stand-in-kids")) {
        writeText(program_, "#!/bin/sh\nPIDS='" + pids_ + "'\nKIDS='" + kids_ + "'\n" + body + "\n");
        ::chmod(program_.c_str(), 0755);
    }
    // Ends whatever is left of the stand-in (only processes that are still
    // its own sleep or script), so a failing case leaves nothing running.
    ~StandInPacker() {
        auto all = pids(), children = kids();
        all.insert(all.end(), children.begin(), children.end());
        for (const pid_t pid : all) {
            if (cmdline(pid).find(kMark) != std::string::npos || cmdline(pid).find(program_) != std::string::npos)
                ::kill(pid, SIGKILL);
        }
    }
    rc::control::PackOptions options(std::chrono::milliseconds limit) const {
        rc::control::PackOptions o;
        o.program = program_;
        o.timeLimit = limit;
        o.stop = {};
        return o;
    }
    std::vector<pid_t> pids() const { return read(pids_); }
    std::vector<pid_t> kids() const { return read(kids_); }
    // Not a process that runs: gone, or a zombie its new parent has yet to
    // reap (a stand-in's child is reparented when the stand-in ends).
    static bool ended(pid_t pid) {
        const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
    }
    static bool reaped(pid_t pid) { return ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0; }
    // A sleep no other program on the machine runs.
    static constexpr const char* kMark = "987654";

private:
    static std::vector<pid_t> read(const std::string& file) {
        std::vector<pid_t> out;
        std::istringstream in(readText(file));
        for (long pid = 0; in >> pid;) out.push_back(static_cast<pid_t>(pid));
        return out;
    }
    static std::string cmdline(pid_t pid) {
        std::string text = readText("/proc/" + std::to_string(pid) + "/cmdline");
        std::replace(text.begin(), text.end(), '\0', ' ');
        return text;
    }
    std::string program_;
    std::string pids_;
    std::string kids_;
};

// Packings that never end by themselves: each is ended at the packer's time
// limit, its archive (whole or partial) removed and its file kept, so the
// size rolls go on under the day's usual numbered names and every line stays
// in the log once, in order. The stand-in's process is reaped and what it
// started is ended.
TEST_F(DailySizeSinkTest, APackingThatNeverEndsIsEndedAndTheRollsGoOn) {
    const std::string sleeps = std::string("exec sleep ") + StandInPacker::kMark;
    const struct {
        const char* what;
        std::string body;
    } rows[] = {
        {"hangs", "echo $$ >> \"$PIDS\"; " + sleeps},
        {"ignores SIGTERM", "trap '' TERM; echo $$ >> \"$PIDS\"; " + sleeps},
        {"writes a partial archive", "echo $$ >> \"$PIDS\"; printf '\\037\\213partial' > \"$2\"; " + sleeps},
        {"stops itself", "echo $$ >> \"$PIDS\"; kill -STOP $$"},
        {"starts a child, as tar starts gzip",
         "echo $$ >> \"$PIDS\"; sleep " + std::string(StandInPacker::kMark) + " & echo $! >> \"$KIDS\"; wait"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir folder{"logsink-stuck"};
        ::mkdir(folder.file("logs").c_str(), 0755);
        const auto named = [&](const std::string& suffix) { return folder.file("logs/process_logger_" + suffix); };
        const StandInPacker standIn(folder, row.body);
        const auto options = standIn.options(std::chrono::milliseconds(100));
        const Sink::packer stuck = [options](const std::string& path) { rc::control::packLogFile(path, options); };
        const auto noon = localTime(2024, 5, 15, 12, 0);
        auto sink = std::make_shared<Sink>(folder.file("logs/process_logger"), 10, 20, 0, 1, noon, stuck);
        sink->set_pattern("%v");
        // five bytes a line, two lines a file: three rolls
        const std::vector<std::string> lines = {"L0-a", "L1-a", "L2-b", "L3-b", "L4-c", "L5-c", "L6-d"};
        for (std::size_t i = 0; i < lines.size(); ++i) {
            write(*sink, noon, lines[i]);
            sink->flush();
            ASSERT_TRUE(waitFor([&] { return sink->packings() == 0; })) << "after " << lines[i];
        }
        EXPECT_EQ(readText(named("2024-05-15_3")) + readText(named("2024-05-15_2")) +
                      readText(named("2024-05-15_1")) + readText(named("2024-05-15")),
                  "L0-a\nL1-a\nL2-b\nL3-b\nL4-c\nL5-c\nL6-d\n");
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder.file("logs")))
            files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"process_logger_2024-05-15", "process_logger_2024-05-15_1",
                                                   "process_logger_2024-05-15_2", "process_logger_2024-05-15_3"}));
        // one stand-in for each roll
        EXPECT_EQ(standIn.pids().size(), 3u);
        for (const pid_t pid : standIn.pids()) EXPECT_TRUE(StandInPacker::reaped(pid)) << pid;
        for (const pid_t pid : standIn.kids()) EXPECT_TRUE(waitFor([pid] { return StandInPacker::ended(pid); })) << pid;
    }
}

// The clock set forward past the daily roll while a day is packed, then
// back: the lines stamped with the earlier day go on in the new day's file
// (the sink never reopens a day it has finished), none into the file the
// packer removes.
TEST_F(DailySizeSinkTest, TheClockSetBackWhileADayIsPackedLosesNoLine) {
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    const Sink::packer heldPacker = [released](const std::string& path) {
        rc::control::PackOptions options;
        options.archived = [released] { released.wait(); };
        rc::control::packLogFile(path, options);
    };
    auto sink = std::make_shared<Sink>(base, 1000, 20, 0, 1, localTime(2024, 5, 15, 12, 0), heldPacker);
    sink->set_pattern("%v");
    write(*sink, localTime(2024, 5, 15, 12, 0), "a");
    write(*sink, localTime(2024, 5, 16, 0, 5), "b");  // set forward: the day rolls
    write(*sink, localTime(2024, 5, 15, 12, 1), "c");  // and back
    write(*sink, localTime(2024, 5, 16, 0, 1), "d");
    sink->flush();
    release.set_value();
    ASSERT_TRUE(waitFor([&] { return sink->packings() == 0; }));
    write(*sink, localTime(2024, 5, 16, 0, 6), "e");
    sink->flush();
    std::string member;
    EXPECT_EQ(unpackOne(name("2024-05-15.tar.gz"), member) + readText(name("2024-05-16")), "a\nb\nc\nd\ne\n");
    EXPECT_FALSE(exists(name("2024-05-15")));
}

// A file being packed that the sink opens meanwhile (the process log
// reopening a day the pruning packs): the file keeps its lines and the new
// ones, and no archive of a part of it is left.
TEST_F(DailySizeSinkTest, AFileTheSinkOpensWhileItIsPackedIsKept) {
    const auto noon = localTime(2024, 5, 15, 12, 0);
    const std::string path = name("2024-05-15");
    ASSERT_TRUE(writeText(path, "old\n"));
    std::shared_ptr<Sink> sink;
    rc::control::PackOptions options;
    options.archived = [&] {
        sink = make(1000, 20, noon);
        write(*sink, noon, "new");
        sink->flush();
    };
    ASSERT_TRUE(rc::control::LogFileClaims::claimForPacking(path));
    EXPECT_FALSE(rc::control::packLogFile(path, options));
    rc::control::LogFileClaims::releasePacking(path);
    EXPECT_EQ(readText(path), "old\nnew\n");
    EXPECT_FALSE(exists(path + ".tar.gz"));
}

// The pruning at the moment the process log still writes the day it takes
// for past (the first minute after midnight, before the daily roll): it
// leaves that file to the sink, whose own roll packs every line of it.
TEST_F(DailySizeSinkTest, ThePruningLeavesTheDayTheSinkStillWrites) {
    auto sink = make(1000, 20, localTime(2024, 6, 29, 23, 0));
    write(*sink, localTime(2024, 6, 29, 23, 59), "before");
    sink->flush();
    rc::control::LogClear::logClear(dir.path(), "2024-06-30");
    write(*sink, localTime(2024, 6, 30, 0, 0, 30), "after");
    write(*sink, localTime(2024, 6, 30, 0, 1), "next day");
    sink->flush();
    ASSERT_TRUE(waitFor([&] { return sink->packings() == 0; }));
    std::string member;
    EXPECT_EQ(unpackOne(name("2024-06-29.tar.gz"), member), "before\nafter\n");
    EXPECT_FALSE(exists(name("2024-06-29")));
    EXPECT_EQ(readText(name("2024-06-30")), "next day\n");
}

// The pruning while the sink packs the day before, and that packing then
// fails (a stop ends it): one packer on the file, so the file stays whole
// and no packer removes what the other made.
TEST_F(DailySizeSinkTest, ThePruningLeavesTheDayTheSinkIsPacking) {
    const StandInPacker standIn(dir, "echo $$ >> \"$PIDS\"; exec sleep " + std::string(StandInPacker::kMark));
    std::atomic<bool> stop{false};
    auto options = standIn.options(std::chrono::hours(1));
    options.stop = [&stop] { return stop.load(); };
    const Sink::packer failing = [options](const std::string& path) { rc::control::packLogFile(path, options); };
    auto sink = std::make_shared<Sink>(base, 1000, 20, 0, 1, localTime(2024, 6, 29, 23, 0), failing);
    sink->set_pattern("%v");
    write(*sink, localTime(2024, 6, 29, 23, 59), "yesterday");
    write(*sink, localTime(2024, 6, 30, 0, 1), "today");
    sink->flush();
    ASSERT_TRUE(waitFor([&] { return standIn.pids().size() == 1; }));
    rc::control::LogClear::logClear(dir.path(), "2024-06-30");
    stop = true;
    ASSERT_TRUE(waitFor([&] { return sink->packings() == 0; }));
    EXPECT_EQ(readText(name("2024-06-29")), "yesterday\n");
    EXPECT_FALSE(exists(name("2024-06-29.tar.gz")));
    EXPECT_EQ(readText(name("2024-06-30")), "today\n");
}

// The pruning with the clock set years forward takes every day for old and,
// with the folder over its size, deletes whole days: not the day the sink
// writes, nor a file being packed or the archive its packing writes; the
// other days' files go.
TEST_F(DailySizeSinkTest, ThePruningWithTheClockFarForwardDeletesNoFileInUse) {
    auto sink = make(1000, 20, localTime(2024, 6, 29, 12, 0));
    write(*sink, localTime(2024, 6, 29, 12, 0), "written");
    sink->flush();
    const std::string packed = name("2024-06-28");
    ASSERT_TRUE(writeText(packed, "being packed\n"));
    ASSERT_TRUE(writeText(packed + ".tar.gz", "half an archive"));
    ASSERT_TRUE(writeText(name("2024-06-01"), "old\n"));
    ASSERT_TRUE(writeText(name("2024-06-01_1.tar.gz"), "old archive"));
    ASSERT_TRUE(writeText(name("2024-06-28_1.tar.gz"), "finished archive"));
    ASSERT_TRUE(rc::control::LogFileClaims::claimForPacking(packed));
    rc::control::LogClear::logClear(dir.path(), "2031-01-01", 0);
    rc::control::LogFileClaims::releasePacking(packed);
    write(*sink, localTime(2024, 6, 29, 12, 1), "still written");
    sink->flush();
    EXPECT_EQ(readText(name("2024-06-29")), "written\nstill written\n");
    EXPECT_EQ(readText(packed), "being packed\n");
    EXPECT_EQ(readText(packed + ".tar.gz"), "half an archive");
    for (const char* gone : {"2024-06-01", "2024-06-01_1.tar.gz", "2024-06-28_1.tar.gz"}) {
        SCOPED_TRACE(gone);
        EXPECT_FALSE(exists(name(gone)));
    }
}

// A stop while a packing runs ends it at once, however long its time limit:
// the file is kept, no archive is left, the stand-in is reaped.
TEST(LogFilePacking, AStopEndsAPackingThatHasNotEnded) {
    TempDir dir{"pack-stop"};
    const std::string path = dir.file("process_logger_2024-05-15_1");
    ASSERT_TRUE(writeText(path, "kept\n"));
    const StandInPacker standIn(dir, "echo $$ >> \"$PIDS\"; printf partial > \"$2\"; exec sleep " +
                                         std::string(StandInPacker::kMark));
    std::atomic<bool> stop{false};
    auto options = standIn.options(std::chrono::hours(1));
    options.stop = [&stop] { return stop.load(); };
    auto packing = std::async(std::launch::async, [&] { return rc::control::packLogFile(path, options); });
    ASSERT_TRUE(waitFor([&] { return standIn.pids().size() == 1; }));
    stop = true;
    if (packing.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        for (const pid_t pid : standIn.pids()) ::kill(pid, SIGKILL);
        FAIL() << "the stop did not end the packing";
    }
    EXPECT_FALSE(packing.get());
    EXPECT_EQ(readText(path), "kept\n");
    EXPECT_FALSE(exists(path + ".tar.gz"));
    EXPECT_TRUE(StandInPacker::reaped(standIn.pids().front()));
}

// The process's end ends every packing still running, whatever its stop
// and time limit say: a tar runs in a process group of its own, which no
// signal to the controller reaches, so none may be left running after the
// process. The stand-in (and what it started) is ended and reaped, its file
// kept whole without an archive; a packing begun afterwards runs as usual.
TEST(LogFilePacking, TheProcessEndEndsEveryPackingStillRunning) {
    const std::string sleeps = std::string("exec sleep ") + StandInPacker::kMark;
    const struct {
        const char* what;
        std::string body;
    } rows[] = {
        {"ignores SIGTERM", "trap '' TERM; echo $$ >> \"$PIDS\"; printf partial > \"$2\"; " + sleeps},
        {"starts a child, as tar starts gzip",
         "echo $$ >> \"$PIDS\"; sleep " + std::string(StandInPacker::kMark) + " & echo $! >> \"$KIDS\"; wait"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir{"pack-end"};
        const std::string path = dir.file("process_logger_2024-05-15_1");
        ASSERT_TRUE(writeText(path, "kept\n"));
        const StandInPacker standIn(dir, row.body);
        const auto options = standIn.options(std::chrono::hours(1));
        auto packing = std::async(std::launch::async, [&] { return rc::control::packLogFile(path, options); });
        ASSERT_TRUE(waitFor([&] { return standIn.pids().size() == 1; }));
        EXPECT_TRUE(rc::control::endArchiverRuns(std::chrono::seconds(10)));
        if (packing.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            for (const pid_t pid : standIn.pids()) ::kill(pid, SIGKILL);
            for (const pid_t pid : standIn.kids()) ::kill(pid, SIGKILL);
            FAIL() << "the packing was not ended";
        }
        EXPECT_FALSE(packing.get());
        EXPECT_EQ(readText(path), "kept\n");
        EXPECT_FALSE(exists(path + ".tar.gz"));
        EXPECT_TRUE(StandInPacker::reaped(standIn.pids().front()));
        for (const pid_t pid : standIn.kids()) EXPECT_TRUE(waitFor([pid] { return StandInPacker::ended(pid); })) << pid;
    }
    TempDir dir{"pack-after-end"};
    const std::string path = dir.file("process_logger_2024-05-15_2");
    ASSERT_TRUE(writeText(path, "packed\n"));
    EXPECT_TRUE(rc::control::packLogFile(path));
    std::string member;
    EXPECT_EQ(unpackOne(path + ".tar.gz", member), "packed\n");
}

// A packing the sink has begun whose thread has not yet reached its tar when
// the process's end comes: the end counts it (and waits for it), and no tar
// is started after it; the file stays whole, without an archive.
TEST_F(DailySizeSinkTest, TheProcessEndEndsAPackingWhoseThreadHasNotReachedItsTar) {
    const StandInPacker standIn(dir, "echo $$ >> \"$PIDS\"; exec sleep " + std::string(StandInPacker::kMark));
    const auto options = standIn.options(std::chrono::hours(1));
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    const Sink::packer late = [options, released](const std::string& path) {
        released.wait();
        rc::control::packLogFile(path, options);
    };
    const auto noon = localTime(2024, 5, 15, 12, 0);
    auto sink = std::make_shared<Sink>(base, 10, 20, 0, 1, noon, late);
    sink->set_pattern("%v");
    // five bytes a line, two lines a file: the third rolls the first two
    for (const char* line : {"L0-a", "L1-a", "L2-b"}) write(*sink, noon, line);
    sink->flush();
    ASSERT_EQ(sink->packings(), 1u);
    EXPECT_FALSE(rc::control::endArchiverRuns(std::chrono::milliseconds(0))) << "the end did not count the packing";
    release.set_value();
    ASSERT_TRUE(waitFor([&] { return sink->packings() == 0; }));
    EXPECT_TRUE(rc::control::endArchiverRuns(std::chrono::seconds(10)));
    EXPECT_EQ(standIn.pids(), std::vector<pid_t>{}) << "a tar started after the end";
    EXPECT_EQ(readText(name("2024-05-15_1")), "L0-a\nL1-a\n");
    EXPECT_FALSE(std::filesystem::exists(name("2024-05-15_1") + ".tar.gz"));
}

TEST(LogFilePacking, MissingPathOrNoFolderDoesNothing) {
    TempDir dir{"pack"};
    Sink::tarFileFun(dir.file("missing"));
    Sink::tarFileFun("relative_name");
    EXPECT_FALSE(exists(dir.file("missing.tar.gz")));
}

class UISinkTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        std::lock_guard<std::mutex> lock(rc::control::UISink::s_mutex);
        rc::control::UISink::s_ui_log_list.clear();
    }
};

TEST_F(UISinkTest, KeepsTheOldest512LinesUntilCollected) {
    rc::control::UISink sink;
    sink.set_pattern("%v");
    auto put = [&](const std::string& text) {
        spdlog::details::log_msg msg("l", spdlog::level::info, text);
        sink.log(msg);
    };
    for (int i = 0; i < 513; ++i) put("line " + std::to_string(i));
    {
        std::lock_guard<std::mutex> lock(rc::control::UISink::s_mutex);
        auto& list = rc::control::UISink::s_ui_log_list;
        ASSERT_EQ(list.size(), 512u);
        EXPECT_EQ(list.front(), "line 0\n");
        EXPECT_EQ(list.back(), "line 511\n");
        list.pop_front();
    }
    put("after collection");
    std::lock_guard<std::mutex> lock(rc::control::UISink::s_mutex);
    EXPECT_EQ(rc::control::UISink::s_ui_log_list.back(), "after collection\n");
}

// Lines that fill the bytes exactly are kept; one byte more is dropped
// however short its line, until a collection makes room.
TEST_F(UISinkTest, KeepsTheOldestLinesWithinTheirBytesUntilCollected) {
    using rc::control::UISink;
    UISink sink;
    sink.set_pattern("%v");
    auto put = [&](const std::string& text) {
        spdlog::details::log_msg msg("l", spdlog::level::info, text);
        sink.log(msg);
    };
    // Each line with its line end: a quarter of the bound.
    const std::string quarter(UISink::kMaxBytes / 4 - 1, 'q');
    for (char tag : {'a', 'b', 'c', 'd'}) put(tag + quarter.substr(1));
    put("");
    put(quarter + quarter);
    {
        std::lock_guard<std::mutex> lock(UISink::s_mutex);
        auto& list = UISink::s_ui_log_list;
        ASSERT_EQ(list.size(), 4u);
        EXPECT_EQ(list.front()[0], 'a');
        EXPECT_EQ(list.back()[0], 'd');
        list.pop_front();
    }
    put('e' + quarter.substr(1));
    put("");
    std::lock_guard<std::mutex> lock(UISink::s_mutex);
    const auto& list = UISink::s_ui_log_list;
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list.front()[0], 'b');
    EXPECT_EQ(list.back(), 'e' + quarter.substr(1) + "\n");
}

class LogSetupTest : public UISinkTest {
protected:
    void SetUp() override {
        UISinkTest::SetUp();
        ::mkdir((dir.path() + "/logs").c_str(), 0755);
        ::mkdir((dir.path() + "/logs/diagnosis").c_str(), 0755);
    }
    void TearDown() override {
        // only our own names: the default logger stays for the other tests
        for (const char* name : {"global_logger", "ec_logger", "diagnosis_logger", "ui_logger"}) spdlog::drop(name);
        rc::control::GlobalValue::s_global_log = nullptr;
        for (auto* log : made) delete log;
        UISinkTest::TearDown();
    }
    static std::string today() {
        char text[16];
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
        return text;
    }
    TempDir dir{"logsetup"};
    std::vector<v::logrt::Logrt*> made;
};

// The process log on a device that is always full (the day's file a link
// to /dev/full): every flush fails, over more than one second, and the
// terminal is told once, with the reason.
TEST_F(LogSetupTest, ALogThatCannotBeWrittenSaysSoOnce) {
    using rc::control::LogSetup;
    const std::string home = dir.path();
    ASSERT_EQ(::symlink("/dev/full", (home + "/logs/process_logger_" + today()).c_str()), 0);
    testing::internal::CaptureStderr();
    made.push_back(LogSetup::userLogInit(home));
    for (int i = 0; i < 3; ++i) {
        made[0]->logger->info("line {}", i);
        ASSERT_TRUE(v::logrt::waitFlushed(*made[0]->logger, std::chrono::seconds(10)));
        // spdlog's own report repeats once a second
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    LogSetup::drain({made[0]});
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "the global_logger log cannot be written (";
    const std::size_t first = err.find(line);
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(line, first + 1), std::string::npos) << err;
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
    EXPECT_EQ(err.find("LOG ERROR"), std::string::npos) << err;
}

// The disk full, then room again, then full again (a file-size limit stands
// for the full disk, for root too): the terminal is told of each episode.
TEST_F(LogSetupTest, ALogWrittenAgainSaysSoAgainWhenItFailsAgain) {
    using rc::control::LogSetup;
    const std::string home = dir.path();
    const std::string file = home + "/logs/process_logger_" + today();
    testing::internal::CaptureStderr();
    made.push_back(LogSetup::userLogInit(home));
    const auto& logger = made[0]->logger;
    const auto put = [&](const std::string& text) {
        logger->info("{}", text);
        ASSERT_TRUE(v::logrt::waitFlushed(*logger, std::chrono::seconds(10)));
    };
    auto prev = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // The limit at the file's size: no line fits any more. The lines are
    // longer than what the captured terminal holds, which the limit must
    // leave writable.
    const auto full = [&] {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        rlimit small = saved;
        small.rlim_cur = static_cast<rlim_t>(st.st_size);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    };
    const std::string filler(8192, 'f');
    put("room " + filler);
    full();
    put("full " + filler);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    put("room again");
    full();
    put("full again " + filler);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, prev);
    LogSetup::drain({made[0]});
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "the global_logger log cannot be written (";
    std::size_t told = 0;
    for (std::size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++told;
    EXPECT_EQ(told, 2u) << err;
    EXPECT_NE(readText(file).find("room again"), std::string::npos);
}

// A file where the logs folder belongs: the four loggers are made without
// their files, each says so on the terminal, and the process log still
// reaches the user interface list.
TEST_F(LogSetupTest, LogsThatCannotBeOpenedLeaveTheLoggersWithoutTheirFiles) {
    using rc::control::LogSetup;
    TempDir other{"logsetup-file"};
    const std::string home = other.path();
    ASSERT_TRUE(writeText(home + "/logs", "not a folder"));
    testing::internal::CaptureStderr();
    made.push_back(LogSetup::userLogInit(home));
    made.push_back(LogSetup::systemLogInit(home));
    made.push_back(LogSetup::diagnosisLogInit(home));
    made.push_back(LogSetup::uiLogInit(home));
    made[0]->logger->info("still listed");
    LogSetup::drain(made);
    const std::string err = testing::internal::GetCapturedStderr();
    for (const char* name : {"global_logger", "ec_logger", "diagnosis_logger", "ui_logger"}) {
        EXPECT_NE(err.find(std::string("the ") + name + " log cannot be written ("), std::string::npos) << err;
    }
    EXPECT_EQ(readText(home + "/logs"), "not a folder");
    std::lock_guard<std::mutex> lock(rc::control::UISink::s_mutex);
    const auto& list = rc::control::UISink::s_ui_log_list;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NE(list.front().find("][info]still listed"), std::string::npos);
}

TEST_F(LogSetupTest, FourLoggersWriteTheirFilesWithTheirPatternsAndLevels) {
    using rc::control::LogSetup;
    const std::string home = dir.path();
    made.push_back(LogSetup::userLogInit(home));
    made.push_back(LogSetup::systemLogInit(home));
    made.push_back(LogSetup::diagnosisLogInit(home));
    made.push_back(LogSetup::uiLogInit(home));
    EXPECT_EQ(rc::control::GlobalValue::s_global_log, made[0]);
    for (const char* name : {"global_logger", "ec_logger", "diagnosis_logger", "ui_logger"})
        ASSERT_NE(spdlog::get(name), nullptr) << name;

    made[0]->logger->trace("trace line");
    made[0]->logger->debug("debug line");
    made[0]->logger->info("info line");
    spdlog::get("ec_logger")->error("bus line");
    made[2]->logger->info("diag line");
    spdlog::get("ui_logger")->error("ui line");

    const std::string process = home + "/logs/process_logger_" + today();
    const std::string ec = home + "/logs/ec_logger_" + today();
    const std::string ui = home + "/logs/ui_logger_" + today();
    const std::string diag = home + "/logs/diagnosis/diagnosis_logger";
    ASSERT_TRUE(waitFor([&] {
        return readText(process).find("info line") != std::string::npos &&
               readText(ec).find("bus line") != std::string::npos &&
               readText(diag).find("diag line") != std::string::npos &&
               readText(ui).find("ui line") != std::string::npos;
    }));
    const std::regex stamped(R"(\[\d\d-\d\d-\d\d-\d\d:\d\d:\d\d\]\[debug\]debug line\n\[\d\d-\d\d-\d\d-\d\d:\d\d:\d\d\]\[info\]info line\n)");
    EXPECT_TRUE(std::regex_match(readText(process), stamped)) << readText(process);
    EXPECT_TRUE(std::regex_match(readText(ui), std::regex(R"(\[\d\d-\d\d-\d\d-\d\d:\d\d:\d\d\]ui line\n)")))
        << readText(ui);
    EXPECT_NE(readText(ec).find("][error]bus line"), std::string::npos);

    std::lock_guard<std::mutex> lock(rc::control::UISink::s_mutex);
    const auto& list = rc::control::UISink::s_ui_log_list;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NE(list.front().find("][info]info line"), std::string::npos);
}

// The cloud side's records for the user interface ("[cloud]" lines at info
// level, here the update announcement of the update settings) reach the
// user-interface list whole, stamped by the process logger's pattern; a
// "[cloud]" line at debug level goes to the process log file only.
TEST_F(LogSetupTest, CloudLinesAtInfoReachTheUserInterfaceListWhole) {
    using rc::control::LogSetup;
    const std::string home = dir.path();
    made.push_back(LogSetup::userLogInit(home));
    made[0]->logger->debug("[cloud]message for {} not handled", "require/x");
    ASSERT_TRUE(writeText(home + "/cloud_update.json", R"({"update":true,"version":"2.4.1"})"));
    rc::control::UpdateParam update;
    update.readFromFile((home + "/cloud_update.json").c_str());

    const std::string process = home + "/logs/process_logger_" + today();
    ASSERT_TRUE(waitFor([&] { return readText(process).find("[cloud]2.4.1") != std::string::npos; }));
    EXPECT_NE(readText(process).find("][debug][cloud]message for require/x not handled\n"), std::string::npos)
        << readText(process);
    std::lock_guard<std::mutex> lock(rc::control::UISink::s_mutex);
    const auto& list = rc::control::UISink::s_ui_log_list;
    ASSERT_EQ(list.size(), 1u);
    const std::regex stamped(R"(\[\d\d-\d\d-\d\d-\d\d:\d\d:\d\d\]\[info\]\[cloud\]2\.4\.1\n)");
    EXPECT_TRUE(std::regex_match(list.front(), stamped)) << list.front();
}

// The browser log's day file stops at 64 MiB, with one last line saying so,
// whoever writes it (the pages' entries keep to a budget before they get
// here, but every writer of the logger meets this bound). Written in steps
// the queue takes whole: a full queue drops new lines.
TEST_F(LogSetupTest, TheBrowserLogsDayFileStopsAt64MiBWithANotice) {
    using rc::control::LogSetup;
    const std::string home = dir.path();
    made.push_back(LogSetup::uiLogInit(home));
    const std::shared_ptr<spdlog::logger> ui = made[0]->logger;
    const std::string line(200 * 1024, 'u');
    constexpr int kLines = 400;  // 78 MiB of text
    for (int i = 0; i < kLines; ++i) {
        ui->info("{}", line);
        if (i % 16 == 15) {
            ASSERT_TRUE(v::logrt::waitFlushed(*ui, std::chrono::milliseconds(60000)));
        }
    }
    LogSetup::drain(made);
    const std::string text = readText(home + "/logs/ui_logger_" + today());
    const std::string notice = "later lines of the day are dropped\n";
    EXPECT_LE(text.size(), std::size_t{64} << 20);
    // Every line but the notice: the stamp "[yy-mm-dd-hh:mm:ss]", the text
    // and its line end; the bound leaves less than one such line unused.
    const std::size_t oneLine = 19 + line.size() + 1;
    EXPECT_GT(text.size() + oneLine, std::size_t{64} << 20);
    ASSERT_GE(text.size(), notice.size());
    EXPECT_EQ(text.substr(text.size() - notice.size()), notice);
}

// What a stop relies on: once drain returns, every line logged before is in
// its file, also for loggers that flush only on errors or every 3 s.
TEST_F(LogSetupTest, DrainWritesEveryQueuedLineBeforeItReturns) {
    using rc::control::LogSetup;
    const std::string home = dir.path();
    made.push_back(LogSetup::userLogInit(home));
    made.push_back(LogSetup::systemLogInit(home));
    made.push_back(LogSetup::diagnosisLogInit(home));
    made.push_back(LogSetup::uiLogInit(home));
    constexpr int kLines = 300;
    for (int i = 0; i < kLines; ++i) {
        made[0]->logger->debug("process {}", i);
        made[1]->logger->info("bus {}", i);
        made[2]->logger->info("diag {}", i);
        made[3]->logger->info("ui {}", i);
    }
    LogSetup::drain({made[0], nullptr, made[1], made[2], made[3]});

    const struct {
        std::string path;
        const char* prefix;
    } files[] = {{home + "/logs/process_logger_" + today(), "process "},
                 {home + "/logs/ec_logger_" + today(), "bus "},
                 {home + "/logs/diagnosis/diagnosis_logger", "diag "},
                 {home + "/logs/ui_logger_" + today(), "ui "}};
    for (const auto& f : files) {
        const std::string text = readText(f.path);
        EXPECT_NE(text.find(std::string(f.prefix) + "0\n"), std::string::npos) << f.path;
        EXPECT_NE(text.find(std::string(f.prefix) + std::to_string(kLines - 1) + "\n"), std::string::npos) << f.path;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kLines) << f.path;
    }
    for (const char* name : {"global_logger", "ec_logger", "diagnosis_logger", "ui_logger"})
        EXPECT_EQ(spdlog::get(name), nullptr) << name;
    EXPECT_EQ(rc::control::GlobalValue::s_global_log, nullptr);
    for (auto* log : made) EXPECT_FALSE(log->logger);
    LogSetup::drain(made);  // again: nothing left to do
}

TEST_F(LogSetupTest, ASecondEcLoggerIsRefused) {
    made.push_back(rc::control::LogSetup::systemLogInit(dir.path()));
    EXPECT_THROW(rc::control::LogSetup::systemLogInit(dir.path()), spdlog::spdlog_ex);
}

}}  // namespace BRIX_UNITY_ID, namespace
