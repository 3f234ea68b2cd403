#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <string>
#include <vector>

#include "FsTestSupport.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/ListingGate.h"

using rc::control::FileOperation;
using brix::test::writeText;

class FileListingTest : public fstest::HomeTest {};

TEST_F(FileListingTest, FoldersFirstInByteOrder) {
    writeText(file("l/b.lua"), "");
    writeText(file("l/.hidden"), "");
    writeText(file("l/A/x"), "");
    writeText(file("l/a/x"), "");
    writeText(file("l/1.txt"), "");
    ASSERT_EQ(symlink(file("l/b.lua").c_str(), file("l/zlink").c_str()), 0);
    std::string json;
    ASSERT_EQ(FileOperation::requestDirectory(file("l"), json), 0);
    EXPECT_EQ(json,
              R"([{"name":"A","type":"folder"},{"name":"a","type":"folder"},{"name":".hidden","type":"file"},)"
              R"({"name":"1.txt","type":"file"},{"name":"b.lua","type":"file"}])");
}

TEST_F(FileListingTest, DetailCarriesTimesAndFollowsLinks) {
    writeText(file("l/f"), "");
    writeText(file("l/D/x"), "");
    ASSERT_EQ(symlink(file("l/D").c_str(), file("l/dl").c_str()), 0);
    ASSERT_EQ(symlink(file("l/f").c_str(), file("l/fl").c_str()), 0);
    utimbuf t{1700000000, 1700000000};
    utime(file("l/f").c_str(), &t);
    utime(file("l/D").c_str(), &t);
    std::string json;
    ASSERT_EQ(FileOperation::requestDirectoryDetail(file("l"), json), 0);
    EXPECT_EQ(json,
              R"([{"name":"D","type":"folder","mtime":1700000000},{"name":"dl","type":"folder","mtime":1700000000},)"
              R"({"name":"f","type":"file","mtime":1700000000},{"name":"fl","type":"file","mtime":1700000000}])");
}

TEST_F(FileListingTest, NamesAreEscapedAsJson) {
    writeText(file("l/q\"b\\s\tt"), "");
    std::string json;
    ASSERT_EQ(FileOperation::requestDirectory(file("l"), json), 0);
    EXPECT_EQ(json, R"([{"name":"q\"b\\s\tt","type":"file"}])");
}

TEST_F(FileListingTest, EmptyAndMissingFolders) {
    mkdir(file("empty").c_str(), 0755);
    std::string json = "x";
    EXPECT_EQ(FileOperation::requestDirectory(file("empty"), json), 0);
    EXPECT_EQ(json, "[]");
    EXPECT_EQ(FileOperation::requestDirectoryDetail(file("empty"), json), 0);
    EXPECT_EQ(json, "[]");

    json = "x";
    EXPECT_EQ(FileOperation::requestDirectory(file("missing"), json), 0x00010B01);
    EXPECT_EQ(json, "[]");
    json = "x";
    EXPECT_EQ(FileOperation::requestDirectoryDetail(file("missing"), json), 0x00010B01);
    EXPECT_EQ(json, "x");
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(FileOperation::requestFileList(file("missing"), names), 0x00010B01);
    EXPECT_TRUE(names.empty());
    auto errs = fstest::drainErrors();
    ASSERT_EQ(errs.size(), 3u);
    for (const auto& e : errs) {
        EXPECT_STREQ(e.message, "Load directory list error");
        EXPECT_STREQ(e.detail, "Open missing folder fail");
    }
}

// A listing bounded by its text's size stops reading where the entries
// read would pass it, before it is built: "." (26 bytes), ".." (27) and
// four names of four bytes (29 each) make 169. Counted as a binary reply's
// entries (8 bytes beside each name) the same entries make 9 + 10 + 4 * 12
// = 67.
TEST_F(FileListingTest, ABoundedListingPastItsBoundIsRefusedWithTheReason) {
    for (const char* name : {"aaaa", "bbbb", "cccc", "dddd"}) writeText(file("four/") + name, "");
    const char* const whole =
        R"([{"name":"aaaa","type":"file"},{"name":"bbbb","type":"file"},{"name":"cccc","type":"file"},)"
        R"({"name":"dddd","type":"file"}])";
    struct Case {
        std::size_t maxBytes;
        std::size_t entryBytes;
        int status;
        const char* json;
        const char* detail;  // of the record, none when null
    };
    const Case cases[] = {
        {169, FileOperation::kListingEntryTextBytes, 0, whole, nullptr},
        {168, FileOperation::kListingEntryTextBytes, 0x00010B01, "[]",
         "Open four folder fail: the listing is larger than 168 bytes"},
        {0, FileOperation::kListingEntryTextBytes, 0x00010B01, "[]",
         "Open four folder fail: the listing is larger than 0 bytes"},
        {67, 8, 0, whole, nullptr},
        {66, 8, 0x00010B01, "[]", "Open four folder fail: the listing is larger than 66 bytes"},
    };
    for (const Case& c : cases) {
        std::string json = "x";
        EXPECT_EQ(FileOperation::requestDirectory(file("four"), json, nullptr, c.maxBytes, c.entryBytes), c.status)
            << c.maxBytes;
        EXPECT_EQ(json, c.json) << c.maxBytes;
        const auto errs = fstest::drainErrors();
        ASSERT_EQ(errs.size(), c.detail != nullptr ? 1u : 0u) << c.maxBytes;
        if (c.detail != nullptr) {
            EXPECT_STREQ(errs[0].message, "Load directory list error");
            EXPECT_STREQ(errs[0].detail, c.detail);
        }
    }
}

TEST_F(FileListingTest, FileListCountsEveryEntry) {
    writeText(file("l/x.log"), "");
    writeText(file("l/y.log"), "");
    std::vector<std::string> names;
    EXPECT_EQ(FileOperation::requestFileList(file("l"), names), 4);
    EXPECT_EQ(names, (std::vector<std::string>{"x.log", "y.log"}));

    names = {"kept"};
    EXPECT_EQ(FileOperation::requestFileList("", names), -1);
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
    EXPECT_TRUE(fstest::drainErrors().empty());
}

// A large listing takes a turn and gives it back when its caller's outermost
// scope ends, however many listings that scope made; a small one takes
// none. Turns kept past their listing would leave every large listing
// refused once the last was gone.
TEST_F(FileListingTest, LargeListingsGiveTheirTurnBack) {
    using rc::control::ListingGate;
    const int files = ListingGate::kSmallEntries + 8;
    for (int i = 0; i < files; ++i) writeText(file("big/" + std::to_string(i)), "");
    writeText(file("small/one"), "");
    ASSERT_EQ(ListingGate::heldTurns(), 0);
    for (int round = 0; round < 2 * ListingGate::kLargeAtOnce + 1; ++round) {
        std::string json;
        std::vector<std::string> names;
        ASSERT_EQ(FileOperation::requestDirectory(file("big"), json), 0) << "round " << round;
        ASSERT_EQ(FileOperation::requestDirectoryDetail(file("big"), json), 0) << "round " << round;
        ASSERT_EQ(FileOperation::requestFileList(file("big"), names), files + 2) << "round " << round;
        EXPECT_EQ(names.size(), static_cast<std::size_t>(files));
        EXPECT_EQ(ListingGate::heldTurns(), 0) << "round " << round;
    }
    {
        const ListingGate::Scope caller;
        std::string json;
        ASSERT_EQ(FileOperation::requestDirectory(file("small"), json), 0);
        EXPECT_EQ(ListingGate::heldTurns(), 0);
        ASSERT_EQ(FileOperation::requestDirectory(file("big"), json), 0);
        ASSERT_EQ(FileOperation::requestDirectory(file("big"), json), 0);
        EXPECT_EQ(ListingGate::heldTurns(), 1) << "held for what the caller builds, once";
    }
    EXPECT_EQ(ListingGate::heldTurns(), 0);
    EXPECT_FALSE(ListingGate::enterLarge()) << "no scope to give a turn back";
}
