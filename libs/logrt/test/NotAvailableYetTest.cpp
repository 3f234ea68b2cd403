/*
 * Checks that a reporter writes its line on the first call only, also when threads race for it,
 * and that the default writer produces the expected text. The fixture swaps the process-wide
 * writer for one that records into global slots, then puts the previous one back. That swap is
 * safe only while no report runs, so threads are joined before a test ends.
 */
#include "logrt/NotAvailableYet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using v::logrt::NotAvailableYet;

// Records the components reported, without locking (reports may race).
constexpr int kMaxLines = 16;
std::atomic<int> g_lines{0};
const char* g_what[kMaxLines];

// fetch_add hands each caller its own index, so racing calls never share a slot. Calls beyond the
// 16 slots are still counted but not stored. Only the pointer is kept, which suffices for the
// string literals used here.
void record(const char* what) {
    const int n = g_lines.fetch_add(1);
    if (n < kMaxLines) g_what[n] = what;
}

class NotAvailableYetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The writer is one static shared by all reporters, so it has to be saved before it is
        // replaced.
        saved_ = NotAvailableYet::writer();
        NotAvailableYet::writer() = &record;
        g_lines = 0;
    }
    void TearDown() override { NotAvailableYet::writer() = saved_; }

    NotAvailableYet::Writer saved_ = nullptr;
};

TEST_F(NotAvailableYetTest, EachComponentIsReportedOnce) {
    NotAvailableYet gripper("Gripper"), conveyor("Conveyor");
    std::atomic<bool> ownFlag{false};
    enum Reporter { kGripper, kConveyor, kOwnFlag };
    const auto call = [&](Reporter r) {
        if (r == kGripper) return gripper.report();
        if (r == kConveyor) return conveyor.report();
        return NotAvailableYet::report(ownFlag, "Own flag");
    };
    // Calls in order, with whether each writes and the lines written so far.
    struct Step {
        const char* name;
        Reporter reporter;
        bool wrote;
        int lines;
    };
    // The line count rises only on steps that write: 1, 1, 2, 3, 3, 3. The last step returns to
    // the first reporter to show that others reporting in between did not re-arm it.
    const Step steps[] = {{"FirstOfGripper", kGripper, true, 1},     {"AgainGripper", kGripper, false, 1},
                          {"FirstOfConveyor", kConveyor, true, 2},   {"CallersOwnFlag", kOwnFlag, true, 3},
                          {"OwnFlagAgain", kOwnFlag, false, 3},      {"GripperStillSilent", kGripper, false, 3}};
    for (const Step& s : steps) {
        EXPECT_EQ(call(s.reporter), s.wrote) << s.name;
        EXPECT_EQ(g_lines.load(), s.lines) << s.name;
    }
    EXPECT_STREQ(g_what[0], "Gripper");
    EXPECT_STREQ(g_what[1], "Conveyor");
    EXPECT_STREQ(g_what[2], "Own flag");
    EXPECT_TRUE(gripper.reported());
    EXPECT_TRUE(ownFlag.load());
}

TEST_F(NotAvailableYetTest, ManyThreadsAtOnceWriteOneLine) {
    NotAvailableYet shared("Shared component");
    std::atomic<int> wrote{0};
    // Holds the threads back until all eight exist, so that their calls overlap as much as
    // possible.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            if (shared.report()) ++wrote;
        });
    go = true;
    for (auto& t : threads) t.join();
    // One call returned true and one line was recorded, so the return value and the writing agree.
    EXPECT_EQ(wrote.load(), 1);
    EXPECT_EQ(g_lines.load(), 1);
}

// Needs no fixture, because it calls the default writer directly and leaves the installed one
// alone.
TEST(NotAvailableYetText, StandardErrorLineNamesTheComponent) {
    ::testing::internal::CaptureStderr();
    NotAvailableYet::writeToStderr("Vision sensor");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vision sensor: not available yet\n");
}

}  // namespace
