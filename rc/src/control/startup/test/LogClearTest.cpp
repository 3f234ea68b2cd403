/*
 * Checks the pruning of a log folder by running it on real files in a temporary home and reading
 * the folder back. The fixture makes the folders, each test fills them with names whose dates
 * count back from one fixed day, calls the pruning with that day and sometimes a size limit, then
 * compares what is left. The cases cover the count of past days kept, the removal by size, the
 * packing of the newest past day, files lying beside their archives, and the separate clearing of
 * the ecmaster folder. Archives are made and read with the tar program, so it has to be on the
 * path.
 */
#include "control/startup/LogClear.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "TempDir.h"
#include "control/base/LogFileClaims.h"
#include "control/base/StringShellHelpers.h"

namespace {

using brix::test::readText;
using brix::test::TempDir;
using brix::test::writeText;
using rc::control::LogClear;

// Handed to logClear as the current day, so the results do not depend on the clock of the machine
// that runs the tests.
const std::string kToday = "2024-06-30";

// The date `back` days before 2024-06-30, computed by the C library.
std::string daysBefore(int back) {
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 5;
    // May be zero or negative: mktime normalises it into the earlier month. For back = 40 the day
    // is -10 of June, which becomes 2024-05-21.
    tm.tm_mday = 30 - back;
    // Noon keeps the date right if mktime shifts the time by an hour for daylight saving; from
    // midnight such a shift could land on the day before.
    tm.tm_hour = 12;
    std::mktime(&tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

class LogClearTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::mkdir(logs.c_str(), 0755);
        ::mkdir((logs + "/diagnosis").c_str(), 0755);
    }
    // The size matters only to tests that set a limit, as the file's bytes count towards the
    // folder. A failed write ends this helper and marks the test failed, but the test itself runs
    // on.
    void put(const std::string& name, std::size_t size = 1) { ASSERT_TRUE(writeText(logs + "/" + name, std::string(size, 'x'))); }
    bool has(const std::string& name) const { return ::access((logs + "/" + name).c_str(), F_OK) == 0; }
    // Lists the names directly in logs, or in a sub-folder given with its leading slash. The
    // fixture's own diagnosis folder is left out, other folders are listed like files, and a
    // folder that cannot be opened gives an empty list. Sorted, because readdir promises no order;
    // expected lists must be sorted too.
    std::vector<std::string> files(const std::string& sub = "") const {
        std::vector<std::string> out;
        DIR* dir = ::opendir((logs + sub).c_str());
        while (const dirent* e = dir ? ::readdir(dir) : nullptr) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && name != "diagnosis") out.push_back(name);
        }
        if (dir) ::closedir(dir);
        std::sort(out.begin(), out.end());
        return out;
    }

    // Must stay declared before logs, whose initialiser reads its path: members are initialised in
    // the order of their declaration.
    TempDir home{"logclear"};
    std::string logs = home.path() + "/logs";
};

TEST_F(LogClearTest, FortyDailyArchivesUnderTheLimitKeepTheNewest29) {
    std::vector<std::string> names;
    for (int back = 40; back >= 1; --back) names.push_back("process_logger_" + daysBefore(back) + ".tar.gz");
    for (const auto& n : names) put(n);
    LogClear::logClear(home.path(), kToday);
    // Index 0 is 40 days back, so index i is 40 - i days back; i >= 11 means 29 days or fewer. At
    // one byte a file, the size limit plays no part here.
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(has(names[i]), i >= 11) << names[i];
}

TEST_F(LogClearTest, OverTheSizeLimitWholeDaysGoOldestFirstAndOtherLogsStay) {
    const std::string d1 = daysBefore(5), d2 = daysBefore(4), d3 = daysBefore(3), d4 = daysBefore(2),
                      d5 = daysBefore(1);
    put("process_logger_" + d1 + ".tar.gz", 100);
    put("process_logger_" + d2, 50);  // a day with a size rotation, left unpacked
    // Both files of this day have to go together. The total falls from 520 to 420 with the first
    // day, to 320 with this one and to 220 with the third, which is under 250, so the last two
    // days stay.
    put("process_logger_" + d2 + "_1.tar.gz", 50);
    put("process_logger_" + d3 + ".tar.gz", 100);
    put("process_logger_" + d4 + ".tar.gz", 100);
    put("process_logger_" + d5 + ".tar.gz", 100);
    put("ec_logger_" + d1, 10);
    put("ui_logger_" + d1, 10);
    // 520 bytes; three days must go to come down to 250
    LogClear::logClear(home.path(), kToday, 250);
    EXPECT_EQ(files(), (std::vector<std::string>{"ec_logger_" + d1, "process_logger_" + d4 + ".tar.gz",
                                                  "process_logger_" + d5 + ".tar.gz", "ui_logger_" + d1}));
}

// Today's five files alone take 500 bytes against a limit of 10, so no amount of deleting can
// reach it. The pruning has to stop at today's files, and at yesterday's ec_logger file, which the
// size rule does not touch.
TEST_F(LogClearTest, FolderThatStaysTooBigLosesEveryPastProcessLogButNothingOfToday) {
    const std::vector<std::string> today{"process_logger_" + kToday, "process_logger_" + kToday + "_1.tar.gz",
                                         "process_logger_" + kToday + "_2.tar.gz", "ec_logger_" + kToday,
                                         "ui_logger_" + kToday};
    for (const auto& n : today) put(n, 100);
    for (int back = 3; back >= 1; --back) put("process_logger_" + daysBefore(back) + ".tar.gz", 100);
    put("process_logger_" + daysBefore(1) + "_1", 100);
    put("ec_logger_" + daysBefore(1), 100);
    LogClear::logClear(home.path(), kToday, 10);
    auto expected = today;
    expected.push_back("ec_logger_" + daysBefore(1));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files(), expected);
}

TEST_F(LogClearTest, TodaysArchivesStayEvenBeforeTodaysFileExists) {
    // first run at start-up: the process log of today is not open yet
    put("process_logger_" + kToday + "_1.tar.gz", 100);
    put("process_logger_" + kToday + "_2", 100);
    put("process_logger_" + daysBefore(1) + ".tar.gz", 100);
    // The 200 bytes of today's numbered files stay above the limit, so they are spared for their
    // date and not because the folder became small enough.
    LogClear::logClear(home.path(), kToday, 10);
    EXPECT_EQ(files(), (std::vector<std::string>{"process_logger_" + kToday + "_1.tar.gz",
                                                  "process_logger_" + kToday + "_2"}));
}

TEST_F(LogClearTest, EtherCatAndUserInterfaceLogsKeep29PastDays) {
    // The counts lie around the limit: 29 past days lose nothing, 30 lose the oldest and 31 the
    // two oldest.
    for (int count : {29, 30, 31}) {
        SCOPED_TRACE(count);
        // A fresh home for each count, so files kept in one round are not counted in the next.
        TempDir h{"logclear-ec"};
        const std::string l = h.path() + "/logs";
        ::mkdir(l.c_str(), 0755);
        for (int back = count; back >= 1; --back) {
            ASSERT_TRUE(writeText(l + "/ec_logger_" + daysBefore(back), "e"));
            ASSERT_TRUE(writeText(l + "/ui_logger_" + daysBefore(back), "u"));
        }
        // Only ec_logger gets a file of today, while both kinds must keep the same 29 past days:
        // today's file does not use up one of the places.
        ASSERT_TRUE(writeText(l + "/ec_logger_" + kToday, "e"));
        LogClear::logClear(h.path(), kToday);
        for (int back = count; back >= 1; --back) {
            const bool kept = back <= 29;
            EXPECT_EQ(::access((l + "/ec_logger_" + daysBefore(back)).c_str(), F_OK) == 0, kept) << back;
            EXPECT_EQ(::access((l + "/ui_logger_" + daysBefore(back)).c_str(), F_OK) == 0, kept) << back;
        }
        EXPECT_EQ(::access((l + "/ec_logger_" + kToday).c_str(), F_OK), 0);
    }
}

TEST_F(LogClearTest, UnpackedLogOfTheNewestPastDayIsPacked) {
    const std::string newest = "process_logger_" + daysBefore(1);
    const std::string older = "process_logger_" + daysBefore(2);
    ASSERT_TRUE(writeText(logs + "/" + newest, "last lines\n"));
    ASSERT_TRUE(writeText(logs + "/" + older, "older lines\n"));
    LogClear::logClear(home.path(), kToday);
    EXPECT_FALSE(has(newest));
    ASSERT_TRUE(has(newest + ".tar.gz"));
    std::string members, content;
    rc::control::runProgram({"tar", "-tzf", logs + "/" + newest + ".tar.gz"}, members);
    rc::control::runProgram({"tar", "-xzOf", logs + "/" + newest + ".tar.gz"}, content);
    // The member is the bare file name without a folder, so unpacking puts the file wherever tar
    // is run.
    EXPECT_EQ(members, newest + "\n");
    EXPECT_EQ(content, "last lines\n");
    EXPECT_TRUE(has(older));  // only the newest past day is packed
}

TEST_F(LogClearTest, NewestDayKnownOnlyByItsArchiveIsNotPacked) {
    // the newest date field is "<date>.tar.gz", which no unpacked name holds
    put("process_logger_" + daysBefore(2));
    put("process_logger_" + daysBefore(1) + ".tar.gz");
    put("process_logger_" + daysBefore(1) + "_1");
    LogClear::logClear(home.path(), kToday);
    // Checked along with the missing archive below, to tell a file left alone from one that was
    // packed or deleted.
    EXPECT_TRUE(has("process_logger_" + daysBefore(1) + "_1"));
    EXPECT_FALSE(has("process_logger_" + daysBefore(1) + "_1.tar.gz"));
}

// A file beside its archive outside any packing, as a packing the
// process's end cut short leaves it (its tar went on alone, or the power
// went mid-way), or as a day packed and then written again after the clock
// went back. The file goes only when its archive is whole and holds it; a
// part of an archive goes; an archive of other lines is neither written
// over nor dropped; what the sink writes and today's own file stay.
TEST_F(LogClearTest, AFileBesideItsArchiveGoesOnlyWhenTheArchiveIsWholeAndHoldsIt) {
    enum class Archive { OfTheFile, PartOfIt, OfOtherLines };
    struct Case {
        const char* what;
        std::string name;
        Archive archive;
        // True when the file is claimed for writing during the pruning, as a sink does with its
        // open file.
        bool written;
        bool fileStays;
        bool archiveStays;
    };
    const std::string old = "process_logger_" + daysBefore(3), newest = "process_logger_" + daysBefore(1),
                      today = "process_logger_" + kToday;
    const Case cases[] = {
        {"a packing whose tar went on alone", old, Archive::OfTheFile, false, false, true},
        {"the same on a numbered file of today", today + "_2", Archive::OfTheFile, false, false, true},
        {"a packing cut mid-way", old + "_1", Archive::PartOfIt, false, true, false},
        {"a day packed, then written again", old + "_2", Archive::OfOtherLines, false, true, true},
        {"the same on the newest past day, which is packed", newest + "_1", Archive::OfOtherLines, false, true, true},
        {"a file the sink writes", old + "_3", Archive::OfTheFile, true, true, true},
        {"today's own file", today, Archive::OfTheFile, false, true, true},
    };
    const std::string lines = "[24-06-27-10:00:00][info]a line of the day\n";
    // the newest past day, so that no other is packed after it is settled
    put("process_logger_" + daysBefore(1) + "_9.tar.gz");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = logs + "/" + c.name;
        const std::string archive = file + ".tar.gz";
        // For OfOtherLines the archive is made from different text and the file is rewritten
        // afterwards, so the archive is whole but does not hold what the file now says.
        ASSERT_TRUE(writeText(file, c.archive == Archive::OfOtherLines ? "other lines\n" : lines));
        ASSERT_EQ(rc::control::exitCodeOf(rc::control::runProgram({"tar", "-zcf", archive, "-C", logs, "--", c.name})),
                  0);
        if (c.archive == Archive::PartOfIt) {
            // Twenty bytes cut the gzip stream short, so the archive exists but cannot be unpacked
            // in full.
            ASSERT_EQ(::truncate(archive.c_str(), 20), 0);
        }
        if (c.archive == Archive::OfOtherLines) {
            ASSERT_TRUE(writeText(file, lines));
        }
        // Read after the truncation and just before the pruning, so the comparison at the end
        // shows that a kept archive was not written again.
        const std::string archived = readText(archive);
        if (c.written) rc::control::LogFileClaims::holdForWriting(file);
        LogClear::logClear(home.path(), kToday);
        // Released at once, so the claim does not outlast its own case.
        if (c.written) rc::control::LogFileClaims::releaseWriting(file);
        EXPECT_EQ(has(c.name), c.fileStays);
        if (c.fileStays) {
            EXPECT_EQ(readText(file), lines);
        }
        EXPECT_EQ(has(c.name + ".tar.gz"), c.archiveStays);
        if (c.archiveStays) {
            EXPECT_EQ(readText(archive), archived);
        }
        ::unlink(file.c_str());
        ::unlink(archive.c_str());
    }
}

TEST_F(LogClearTest, SubFoldersAndTheSizeOfTheirFilesCount) {
    // a sparse file just above 5 GiB in logs/diagnosis: the default limit applies
    const int fd = ::open((logs + "/diagnosis/diagnosis_logger").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Extending the file this way sets its length without writing data, so the test needs hardly
    // any disk space. The length is what has to count, one byte over the limit.
    ASSERT_EQ(::ftruncate(fd, LogClear::kLogFolderLimit + 1), 0);
    ::close(fd);
    put("process_logger_" + daysBefore(2) + ".tar.gz");
    put("process_logger_" + daysBefore(1) + ".tar.gz");
    ::mkdir((logs + "/process_logger_folder").c_str(), 0755);
    LogClear::logClear(home.path(), kToday);
    // The large file is not removed, so the folder stays over the limit and both past archives go.
    // The folder whose name starts like a process log stays, as it is no file.
    EXPECT_EQ(files(), (std::vector<std::string>{"process_logger_folder"}));
    EXPECT_TRUE(::access((logs + "/diagnosis/diagnosis_logger").c_str(), F_OK) == 0);
}

// Uses no fixture, because the fixture would already have made the logs and diagnosis folders that
// logClear has to create here.
TEST(LogClearFolders, MissingFoldersAreCreatedAndNothingElseHappens) {
    TempDir home{"logclear-new"};
    LogClear::logClear(home.path(), kToday);
    struct stat st {};
    EXPECT_EQ(::stat((home.path() + "/logs/diagnosis").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    LogClear::logEcMasterClear(home.path());
    EXPECT_EQ(::stat((home.path() + "/logs/ecmaster").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(LogClearTest, EcMasterKeeps29MessageLogsAndDropsOtherNumberings) {
    ::mkdir((logs + "/ecmaster").c_str(), 0755);
    std::vector<std::string> messages;
    for (int i = 0; i < 31; ++i) {
        char name[64];
        // Two digits with a leading zero make the order of names the order of numbers, so the
        // first two entries are the oldest numbers.
        std::snprintf(name, sizeof name, "ecmsg%02d.log0.000", i);
        messages.push_back(name);
        put(std::string("ecmaster/") + name);
    }
    put("ecmaster/ecmsg00.log1.000");
    put("ecmaster/other.txt");
    put("ecmaster/trace0.000");
    LogClear::logEcMasterClear(home.path());
    // Of 31 message logs, 00 and 01 go and 29 stay. The log1 file and other.txt go whatever the
    // count, while trace0.000 stays.
    auto expected = std::vector<std::string>(messages.begin() + 2, messages.end());
    expected.push_back("trace0.000");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files("/ecmaster"), expected);

    // 30 message logs are all kept
    put("ecmaster/ecmsg99.log0.000");
    LogClear::logEcMasterClear(home.path());
    // The 29 left over and ecmsg99 make 30, plus the trace file. Unlike the daily logs, where 30
    // past days come down to 29, 30 message logs are left as they are; 31 were cut to 29 above.
    EXPECT_EQ(files("/ecmaster").size(), 30u + 1u);
}

}  // namespace
