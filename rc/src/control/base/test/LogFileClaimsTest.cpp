// Who may do what with a file of the process log while another works on it:
// a copy takes only what is there and whole and keeps it there, a size roll
// moves no name under a copy or a packing, a packing rewrites no archive
// under a copy. Real files in a temporary folder; each case gives back every
// claim it takes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "TempDir.h"
#include "control/base/LogFileClaims.h"

namespace rc::control {
namespace {

using Reading = LogFileClaims::Reading;
using Removal = LogFileClaims::Removal;

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

class LogFileClaimsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::string& path : {file, file + ".tar.gz", day[1], day[1] + ".tar.gz"})
            ASSERT_TRUE(brix::test::writeText(path, "lines\n"));
    }

    brix::test::TempDir dir{"claims"};
    const std::string file = dir.file("process_logger_2024-05-15_3");
    const std::vector<std::string> day = {dir.file("process_logger_2024-05-16"),
                                          dir.file("process_logger_2024-05-16_1")};
};

// What a copy is given, by what else holds the name.
TEST_F(LogFileClaimsTest, ACopyIsGivenOnlyWhatIsThereAndWhole) {
    const std::string archive = file + ".tar.gz";
    struct Case {
        const char* what;
        std::string path;
        std::function<void()> take, giveBack;
        Reading expected;
    };
    const std::function<void()> none = [] {};
    const Case cases[] = {
        {"a finished file", file, none, none, Reading::Held},
        {"a finished archive", archive, none, none, Reading::Held},
        {"a file the sink writes", file, [&] { LogFileClaims::holdForWriting(file); },
         [&] { LogFileClaims::releaseWriting(file); }, Reading::Held},
        {"a file being packed (it stays until its archive is whole)", file,
         [&] { ASSERT_TRUE(LogFileClaims::claimForPacking(file)); }, [&] { LogFileClaims::releasePacking(file); },
         Reading::Held},
        {"the archive a packing is writing", archive, [&] { ASSERT_TRUE(LogFileClaims::claimForPacking(file)); },
         [&] { LogFileClaims::releasePacking(file); }, Reading::Unfinished},
        {"a file a size roll is renaming", day[1], [&] { ASSERT_TRUE(LogFileClaims::claimForMoving(day)); },
         [&] { LogFileClaims::releaseMoving(day); }, Reading::Moving},
        {"an archive a size roll is renaming", day[1] + ".tar.gz",
         [&] { ASSERT_TRUE(LogFileClaims::claimForMoving(day)); }, [&] { LogFileClaims::releaseMoving(day); },
         Reading::Moving},
        {"a name that is not there", dir.file("process_logger_2024-05-15_4"), none, none, Reading::Missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.take();
        const Reading got = LogFileClaims::holdForReading(c.path);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(LogFileClaims::beingRead(c.path), got == Reading::Held);
        if (got == Reading::Held) LogFileClaims::releaseReading(c.path);
        c.giveBack();
        EXPECT_FALSE(LogFileClaims::beingRead(c.path));
    }
}

// A packing that removed its file has a whole archive, even before it lets
// go of its claim.
TEST_F(LogFileClaimsTest, AnArchiveWhoseFileIsGoneIsWhole) {
    ASSERT_TRUE(LogFileClaims::claimForPacking(file));
    ASSERT_TRUE(LogFileClaims::removeUnlessWritten(file));
    EXPECT_EQ(LogFileClaims::holdForReading(file + ".tar.gz"), Reading::Held);
    LogFileClaims::releaseReading(file + ".tar.gz");
    LogFileClaims::releasePacking(file);
}

// While a copy holds a name (each hold counted), nothing else removes,
// renames or rewrites it; once the last hold is given back all may.
TEST_F(LogFileClaimsTest, WhatACopyHoldsStaysUntilItsLastHoldIsGivenBack) {
    struct Case {
        const char* what;
        std::string held;
        std::function<bool()> tryIt;
        std::function<void()> undo;
    };
    const Case cases[] = {
        {"the packing's removal of its file", file, [&] { return LogFileClaims::removeUnlessWritten(file); },
         [&] { ASSERT_TRUE(brix::test::writeText(file, "lines\n")); }},
        {"the pruning's removal", file,
         [&] { return LogFileClaims::removeUnlessClaimed(file) == Removal::Removed; },
         [&] { ASSERT_TRUE(brix::test::writeText(file, "lines\n")); }},
        {"a packing that would rewrite the archive copied", file + ".tar.gz",
         [&] { return LogFileClaims::claimForPacking(file); }, [&] { LogFileClaims::releasePacking(file); }},
        {"a size roll over the file", day[1], [&] { return LogFileClaims::claimForMoving(day); },
         [&] { LogFileClaims::releaseMoving(day); }},
        {"a size roll over the archive", day[1] + ".tar.gz", [&] { return LogFileClaims::claimForMoving(day); },
         [&] { LogFileClaims::releaseMoving(day); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(LogFileClaims::holdForReading(c.held), Reading::Held);
        ASSERT_EQ(LogFileClaims::holdForReading(c.held), Reading::Held);
        EXPECT_FALSE(c.tryIt());
        LogFileClaims::releaseReading(c.held);
        EXPECT_FALSE(c.tryIt());
        EXPECT_TRUE(exists(c.held));
        LogFileClaims::releaseReading(c.held);
        EXPECT_TRUE(c.tryIt());
        c.undo();
    }
}

// A size roll refused by one busy name claims none of the others.
TEST_F(LogFileClaimsTest, ARefusedRollClaimsNothing) {
    ASSERT_TRUE(LogFileClaims::claimForPacking(day[1]));
    EXPECT_FALSE(LogFileClaims::claimForMoving(day));
    ASSERT_TRUE(brix::test::writeText(day[0], "today\n"));
    EXPECT_EQ(LogFileClaims::holdForReading(day[0]), Reading::Held);
    LogFileClaims::releaseReading(day[0]);
    LogFileClaims::releasePacking(day[1]);
    EXPECT_TRUE(LogFileClaims::claimForMoving(day));
    LogFileClaims::releaseMoving(day);
}

}  // namespace
}  // namespace rc::control
