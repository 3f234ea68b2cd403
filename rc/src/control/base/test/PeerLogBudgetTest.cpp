// The budget of a channel that writes a peer's text into the log: floods of
// every shape held to the rates and bursts (the expected counts from the
// token buckets' formula, burst + rate x time), every line left out counted
// by the count lines, a quiet channel untouched, and the lines a real
// logger gets.
#include <gtest/gtest.h>

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/base/PeerLogBudget.h"
#include "rtt/Clock.h"

namespace rc::control {
namespace {

using RTT::os::kNanosPerMilli;
using RTT::os::kNanosPerSecond;
using RTT::os::Nanos;

struct Flood {
    const char* name;
    std::size_t bytes;  // of each line
    Nanos gap;          // between two lines
    Nanos length;       // of the whole flood
};

struct Tally {
    std::uint64_t sent = 0;
    std::uint64_t written = 0;
    std::uint64_t counted = 0;
    std::vector<Nanos> counts;  // when a count was due
};

Tally run(PeerLogBudget& budget, const Flood& f, Nanos start) {
    Tally t;
    for (Nanos now = start; now < start + f.length; now += f.gap) {
        ++t.sent;
        const PeerLogBudget::Admission a = budget.admit(f.bytes, now);
        if (a.write) ++t.written;
        if (a.leftOut > 0) {
            t.counted += a.leftOut;
            t.counts.push_back(now);
        }
    }
    return t;
}

// What the buckets let through in `seconds` for lines of `bytes` each:
// the fewer of burst + rate x time in lines and in bytes.
std::uint64_t allowed(std::size_t bytes, double seconds) {
    const double lines = PeerLogBudget::kBurstLines + PeerLogBudget::kLinesPerSecond * seconds;
    const double weight = static_cast<double>(std::min(bytes, PeerLogBudget::kBurstBytes));
    const double byBytes = (PeerLogBudget::kBurstBytes + PeerLogBudget::kBytesPerSecond * seconds) / weight;
    return static_cast<std::uint64_t>(std::min(lines, byBytes));
}

TEST(PeerLogBudget, FloodsAreHeldToTheRatesAndEveryLineLeftOutIsCounted) {
    const Flood floods[] = {
        {"short lines, a thousand a second", 100, kNanosPerMilli, 60 * kNanosPerSecond},
        {"2000-byte lines, a thousand a second", 2000, kNanosPerMilli, 60 * kNanosPerSecond},
        {"lines past the logger's cut, a hundred a second", 300 * 1024, 10 * kNanosPerMilli,
         200 * kNanosPerSecond},
        {"empty lines, ten thousand a second", 0, kNanosPerMilli / 10, 10 * kNanosPerSecond},
    };
    for (const Flood& f : floods) {
        SCOPED_TRACE(f.name);
        PeerLogBudget budget("test");
        const Nanos start = 5 * kNanosPerSecond;
        const Tally t = run(budget, f, start);
        const double seconds = static_cast<double>(f.length) / kNanosPerSecond;
        // A whole line at most on either side of the formula: the last one
        // may just have been paid for or not yet.
        const std::uint64_t expected = allowed(f.bytes, seconds);
        EXPECT_LE(t.written, expected + 1);
        EXPECT_GE(t.written + 1, expected);
        // Every line is either written or counted; the last count comes
        // with the next line written after the flood.
        const Nanos later = start + f.length + 100 * kNanosPerSecond;
        const PeerLogBudget::Admission after = budget.admit(1, later);
        EXPECT_TRUE(after.write);
        EXPECT_EQ(t.written + t.counted + after.leftOut, t.sent);
        EXPECT_GT(after.leftOut, 0u);
        // At most one count a second.
        for (std::size_t i = 1; i < t.counts.size(); ++i) EXPECT_GE(t.counts[i] - t.counts[i - 1], kNanosPerSecond);
    }
}

// Lines at the rates or below all pass, however long: a program or client
// that logs as an operator reads never loses a line.
TEST(PeerLogBudget, AChannelWithinItsRatesLosesNoLine) {
    const Flood quiet[] = {
        {"ten short lines a second", 100, kNanosPerSecond / 10, 600 * kNanosPerSecond},
        {"a 4 KiB line a second", 4096, kNanosPerSecond, 600 * kNanosPerSecond},
        {"a burst of lines, once a minute", 5000, kNanosPerMilli, 40 * kNanosPerMilli},
    };
    for (const Flood& f : quiet) {
        SCOPED_TRACE(f.name);
        PeerLogBudget budget("test");
        const Tally t = run(budget, f, 0);
        EXPECT_EQ(t.written, t.sent);
        EXPECT_EQ(t.counted, 0u);
    }
    // The burst again a minute later: the buckets are full again.
    PeerLogBudget budget("test");
    const Flood burst = quiet[2];
    for (int minute = 0; minute < 5; ++minute) {
        const Tally t = run(budget, burst, minute * 60 * kNanosPerSecond);
        EXPECT_EQ(t.written, t.sent) << minute;
    }
}

// Through a logger: the lines written whole with their prefix and level,
// then the count of those left out ahead of the next one written, in the
// count's own form; the lines of a second budget are not held by the first.
TEST(PeerLogBudget, WritesItsLinesAndTheCountOfThoseLeftOut) {
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    sink->set_pattern("%l %v");
    spdlog::logger logger("budget_test", sink);
    PeerLogBudget budget("RPC test");
    PeerLogBudget other("other");
    constexpr std::size_t kSent = PeerLogBudget::kBurstLines + 30;
    for (std::size_t i = 0; i < kSent; ++i) budget.write(logger, "[p]", "line " + std::to_string(i));
    other.write(logger, "", "other's line", spdlog::level::err);
    // A line's credit comes back within a tenth of a second.
    RTT::os::Clock::sleepFor(std::chrono::milliseconds(300));
    budget.write(logger, "[p]", "after");

    std::istringstream lines(out.str());
    std::uint64_t written = 0;
    std::uint64_t counted = 0;
    long last = -1;
    std::vector<std::string> rest;
    const std::string lineHead = "info [p]line ";
    const std::string countHead = "info RPC test: ";
    const std::string countTail = " lines left out (past 10 lines or 4096 bytes a second)";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(lineHead, 0) == 0) {
            const long number = std::stol(line.substr(lineHead.size()));
            EXPECT_EQ(line, lineHead + std::to_string(number));  // whole
            EXPECT_GT(number, last) << "in the order sent";
            last = number;
            ++written;
        } else if (line.rfind(countHead, 0) == 0 && line.size() > countTail.size() &&
                   line.compare(line.size() - countTail.size(), countTail.size(), countTail) == 0) {
            counted += std::stoull(line.substr(countHead.size()));
        } else {
            rest.push_back(line);
        }
    }
    EXPECT_GE(written, PeerLogBudget::kBurstLines);
    EXPECT_LT(written, kSent) << "a burst past the budget must lose lines";
    EXPECT_EQ(written + counted, kSent);
    EXPECT_EQ(rest, (std::vector<std::string>{"error other's line", "info [p]after"}));
}

}  // namespace
}  // namespace rc::control
