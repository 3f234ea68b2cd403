// Configuring the legacy safety board from the safety document: download and
// read-back, ROM write and commit, against a board that records every call
// and can fail at any step.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "FsTestSupport.h"
#include "control/filesystem/DocumentLinks.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Safety.h"
#include "control/filesystem/SafetyConfigTransfer.h"

namespace {

using rc::control::DocumentLinks;
using rc::control::Safety;
using rc::control::SafetyConfigTransfer;
using Record = Safety::Record;
using RomState = SafetyConfigTransfer::RomState;
using Step = SafetyConfigTransfer::Step;

constexpr int kBoardFault = 0x98110000 - 0x100000000LL;  // a transfer status as the board reports it

// A legacy safety board: the parameters it holds, what it answers, and the
// calls it received in order.
class FakeBoard : public DocumentLinks {
public:
    int safetyConfigDownload(const LegacySafetyRecord& record) override {
        calls.push_back("download");
        if (downloadStatus == 0) held = record;
        return downloadStatus;
    }
    int safetyConfigUpload(LegacySafetyRecord& readBack) override {
        calls.push_back("upload");
        if (uploadStatus != 0) {
            readBack.checksum = -1;  // a failed read leaves garbage behind
            return uploadStatus;
        }
        readBack = held;
        readBack.checksum = boardChecksum;  // the board's own CRC
        return 0;
    }
    int safetyRomWritten() override {
        ++romPolls;
        return romPolls >= romWrittenAtPoll ? 1 : 0;
    }
    void safetyConfigApplied(const LegacySafetyRecord& record) override {
        calls.push_back("applied");
        applied = record;
    }

    std::vector<std::string> calls;
    int downloadStatus = 0;
    int uploadStatus = 0;
    std::int32_t boardChecksum = 4321;
    int romWrittenAtPoll = 1;
    int romPolls = 0;
    LegacySafetyRecord held;
    LegacySafetyRecord applied;
};

Record request() {
    Record r;
    r.tcp_name[0] = "gripper";
    r.normal_monitor.max_power = 900.0;
    r.reduce_mode_input = 3;
    r.checksum = 1111;  // what the request claims
    return r;
}

class SafetyConfigTransferTest : public fstest::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        path = file("project/P/safety.json");
        // The document knows its file from a read, as after start-up.
        ASSERT_TRUE(brix::test::writeText(path, R"({"checksum":55})"));
        safety->readFromFile(path.c_str());
        before = brix::test::readText(path);
    }

    std::shared_ptr<Safety> safety = std::make_shared<Safety>();
    std::shared_ptr<FakeBoard> board = std::make_shared<FakeBoard>();
    SafetyConfigTransfer transfer{safety, board};
    std::string path;
    std::string before;
};

TEST_F(SafetyConfigTransferTest, DownloadKeepsTheReadBackOnlyWhenEveryStepSucceeded) {
    struct Case {
        const char* name;
        int downloadStatus;
        int uploadStatus;
        std::vector<std::string> calls;
        Step failedStep;
        int status;
    };
    const std::vector<Case> cases = {
        {"success", 0, 0, {"download", "upload"}, Step::kNone, 0},
        {"download refused", kBoardFault, 0, {"download"}, Step::kDownload, kBoardFault},
        {"read-back failed", 0, 7, {"download", "upload"}, Step::kUpload, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        board = std::make_shared<FakeBoard>();
        board->downloadStatus = c.downloadStatus;
        board->uploadStatus = c.uploadStatus;
        safety->downloadedConfig = Record{};
        safety->downloadedConfig.checksum = 77;  // from an earlier download
        SafetyConfigTransfer t(safety, board);
        Record readBack;
        readBack.checksum = 88;
        const auto result = t.download(request(), readBack);
        EXPECT_EQ(board->calls, c.calls);
        EXPECT_EQ(result.step, c.failedStep);
        EXPECT_EQ(result.status, c.status);
        if (result.ok()) {
            // The board's answer, its checksum included, not the request's.
            EXPECT_EQ(readBack.checksum, 4321);
            EXPECT_EQ(readBack.tcp_name[0], "gripper");
            EXPECT_EQ(safety->downloadedConfig.checksum, 4321);
            EXPECT_EQ(safety->downloadedConfig.normal_monitor.max_power, 900.0);
        } else {
            EXPECT_EQ(readBack.checksum, 88);
            EXPECT_EQ(safety->downloadedConfig.checksum, 77);
        }
        // Nothing of a download reaches the saved record or the file.
        EXPECT_EQ(safety->safetyConfig.checksum, 55);
        EXPECT_EQ(brix::test::readText(path), before);
    }
}

TEST_F(SafetyConfigTransferTest, WrittenRomAppliesTheCopyAndCommitSavesIt) {
    Record readBack;
    ASSERT_TRUE(transfer.download(request(), readBack).ok());
    const Record copy = transfer.romWriteCopy();
    EXPECT_EQ(copy.checksum, 4321);

    board->romWrittenAtPoll = 3;
    EXPECT_EQ(transfer.pollRomWrite(copy), RomState::kPending);
    EXPECT_EQ(transfer.pollRomWrite(copy), RomState::kPending);
    EXPECT_EQ(transfer.pollRomWrite(copy), RomState::kWritten);
    EXPECT_EQ(transfer.pollRomWrite(copy), RomState::kWritten);  // the end repeats, the board is not asked again
    EXPECT_EQ(board->romPolls, 3);
    EXPECT_EQ(board->calls, (std::vector<std::string>{"download", "upload", "applied"}));
    EXPECT_EQ(board->applied.checksum, 4321);

    ASSERT_EQ(0, transfer.commit(copy));
    EXPECT_EQ(safety->safetyConfig.checksum, 4321);
    Safety reread;
    reread.readFromFile(path.c_str());
    EXPECT_EQ(reread.safetyConfig.checksum, 4321);
    EXPECT_EQ(reread.safetyConfig.tcp_name[0], "gripper");
    EXPECT_EQ(reread.safetyConfig.reduce_mode_input, 3u);
}

// Ten seconds of polls at one per 16 ms: 625 polls without a written ROM
// make 10 s, and the 626th unsuccessful one ends the write. The board's
// applied set stays the old one, and a written ROM after the end no longer
// counts.
TEST_F(SafetyConfigTransferTest, RomWriteTimesOutAfterTenSecondsOfPolls) {
    Record readBack;
    ASSERT_TRUE(transfer.download(request(), readBack).ok());
    const Record copy = transfer.romWriteCopy();
    board->romWrittenAtPoll = 1000000;
    for (int poll = 1; poll <= 625; ++poll) ASSERT_EQ(transfer.pollRomWrite(copy), RomState::kPending) << poll;
    EXPECT_EQ(transfer.pollRomWrite(copy), RomState::kTimedOut);
    EXPECT_EQ(board->romPolls, 626);
    board->romWrittenAtPoll = 0;
    EXPECT_EQ(transfer.pollRomWrite(copy), RomState::kTimedOut);
    EXPECT_EQ(board->romPolls, 626);
    EXPECT_EQ(board->calls, (std::vector<std::string>{"download", "upload"}));
}

// A ROM written at the last poll the wait allows still counts as written.
TEST_F(SafetyConfigTransferTest, RomWrittenAtTheLastAllowedPollIsWritten) {
    const Record copy = transfer.romWriteCopy();
    board->romWrittenAtPoll = 626;
    for (int poll = 1; poll <= 625; ++poll) ASSERT_EQ(transfer.pollRomWrite(copy), RomState::kPending) << poll;
    EXPECT_EQ(transfer.pollRomWrite(copy), RomState::kWritten);
    EXPECT_EQ(board->calls, (std::vector<std::string>{"applied"}));
}

TEST_F(SafetyConfigTransferTest, PendingPollAllocatesNothing) {
    const Record copy = transfer.romWriteCopy();
    board->romWrittenAtPoll = 1000000;
    transfer.pollRomWrite(copy);
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 100; ++i) transfer.pollRomWrite(copy);
    EXPECT_EQ(scope.count(), 0u);
}

// Without a registered board nothing is pretended: no download, no written
// ROM, nothing kept.
TEST_F(SafetyConfigTransferTest, WithoutABoardEveryStepReportsNotAvailable) {
    auto fs = rc::control::FileSystem::getInstance();
    fs->setDocumentLinks(nullptr);
    SafetyConfigTransfer t = fs->safetyConfigTransfer();
    const Record kept = fs->getSafety()->getDownloadedConfig();
    Record readBack;
    const auto result = t.download(request(), readBack);
    EXPECT_EQ(result.status, DocumentLinks::kNotAvailable);
    EXPECT_EQ(result.step, Step::kDownload);
    EXPECT_EQ(fs->getSafety()->getDownloadedConfig().checksum, kept.checksum);
    EXPECT_EQ(t.pollRomWrite(readBack), RomState::kNotAvailable);
    EXPECT_TRUE(fstest::drainErrors().empty());
}

}  // namespace
