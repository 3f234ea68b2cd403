/*
 * Calls single steps of StartControl directly, without a running controller, and checks the files,
 * globals and descriptors they leave behind. The fixture points the process-wide FileSystem
 * singleton at a fresh temporary home, which is where writeVersion puts its file. Tests that
 * change the version text or the management flag put the saved value back, because those globals
 * outlive the test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "FileSizeLimit.h"
#include "TempDir.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/base/GlobalValue.h"
#include "control/base/MachineOps.h"
#include "control/startup/StartControl.h"

namespace {

using brix::test::readText;
using brix::test::TempDir;
using brix::test::writeText;
using rc::control::FileSystem;
using rc::control::GlobalValue;
using rc::control::StartControl;

// Points the document registry at a temporary home for one test.
class StartControlStepsTest : public ::testing::Test {
protected:
    // The singleton outlives the fixture, so its old path is kept here and put back in TearDown,
    // before the temporary home is destroyed.
    void SetUp() override {
        previous_home_ = FileSystem::getInstance()->getParentPath();
        FileSystem::getInstance()->setParentPath(home.path());
    }
    void TearDown() override { FileSystem::getInstance()->setParentPath(previous_home_); }

    TempDir home{"brix-steps"};
    StartControl start;

private:
    std::string previous_home_;
};

TEST_F(StartControlStepsTest, VersionFileIsOneCompactJsonLineRewrittenAtEveryStart) {
    // An older, longer file must not leave a tail behind.
    writeText(home.file(".info"), "{\"version\":\"a much longer version text of an older build\"}\nold\n");
    start.writeVersion();
    EXPECT_EQ(readText(home.file(".info")), "{\"version\":\"V4.3.1_20251114\"}\n");

    const std::string saved = GlobalValue::s_softwareVersion;
    // The text is V"5\x: a quote and a backslash, which would break the JSON line if written
    // unescaped.
    GlobalValue::s_softwareVersion = "V\"5\\x";
    start.writeVersion();
    GlobalValue::s_softwareVersion = saved;
    EXPECT_EQ(readText(home.file(".info")), "{\"version\":\"V\\\"5\\\\x\"}\n");  // JSON escaping
}

// A full disk keeps the version file of the last start whole instead of
// leaving it empty, and says so.
TEST_F(StartControlStepsTest, VersionFileOnAFullDiskKeepsTheOldOneAndRaisesTheFailure) {
    const std::string old = "{\"version\":\"V4.2.0_20240101\"}\n";
    writeText(home.file(".info"), old);
    // Empties the error list so that the single record expected below can come only from
    // writeVersion.
    rc::control::test::drainErrors();
    {
        brix::test::FileSizeLimit full(8);
        ASSERT_TRUE(full.set());
        start.writeVersion();
    }
    EXPECT_EQ(readText(home.file(".info")), old);
    const auto raised = rc::control::test::drainErrors();
    ASSERT_EQ(raised.size(), 1u);
    // The code packs two numbers: 1 in the upper half and 2821 in the lower 16 bits, 68357
    // together.
    EXPECT_EQ(raised[0].code, (1u << 16) | 2821u);
    EXPECT_STREQ(raised[0].message, "Save file error");
    EXPECT_STREQ(raised[0].detail, ".info");
    EXPECT_EQ(rc::control::FileOperation::removeSaveLeftovers(home.path(), 0, rc::control::FileOperation::kAnyFile), 0);
}

TEST_F(StartControlStepsTest, VersionFileInAMissingHomeIsSkippedSilently) {
    FileSystem::getInstance()->setParentPath(home.file("missing"));
    start.writeVersion();
    EXPECT_FALSE(std::filesystem::exists(home.file("missing/.info")));
}

TEST_F(StartControlStepsTest, ClockInitTakesTheMonotonicStartAndZeroesTheOthers) {
    // Non-zero seeds make the zero checks below prove that clockInit wrote these fields.
    GlobalValue::s_next = timespec{5, 6};
    GlobalValue::s_time_rt = timespec{7, 8};
    timespec before{};
    // The two readings bracket the call: the monotonic clock never runs backwards, so s_start must
    // lie between them, ends included.
    clock_gettime(CLOCK_MONOTONIC, &before);
    start.clockInit();
    timespec after{};
    clock_gettime(CLOCK_MONOTONIC, &after);
    const auto ns = [](const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; };
    EXPECT_GE(ns(GlobalValue::s_start), ns(before));
    EXPECT_LE(ns(GlobalValue::s_start), ns(after));
    EXPECT_EQ(ns(GlobalValue::s_next), 0);
    EXPECT_EQ(ns(GlobalValue::s_time_rt), 0);
}

TEST_F(StartControlStepsTest, ManagementFlagFollowsTheMarkerFile) {
    const bool saved = GlobalValue::s_use_management;
    GlobalValue::s_use_management = false;
    start.checkManager();
    // The expected value is read from the machine itself, so the test holds with or without the
    // marker file.
    EXPECT_EQ(GlobalValue::s_use_management.load(), access("/opt/.manager", F_OK) == 0);
    GlobalValue::s_use_management = saved;
}

// In simulation the DMA-latency request (which changes the power management
// of the whole machine) is never opened.
TEST_F(StartControlStepsTest, SimulationLeavesTheDmaLatencyDeviceClosed) {
    // The marker has to exist before configure is given this home.
    writeText(home.file(".simulation"), "");
    rc::control::MachineOps::configure(home.path());
    start.cpuLatencyEnhance();
    rc::control::MachineOps::configure("");
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // The error_code overload does not throw for a descriptor that cannot be read; its target
        // is then empty and passes the comparison.
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        EXPECT_NE(target.string(), "/dev/cpu_dma_latency");
    }
}

}  // namespace
