#pragma once
// What one channel that writes a peer's text into the process log may
// write: the RPC port's log_info and log_error (one budget each), the robot
// programs' log, message (mode 1) and error lines, the command port's (2000)
// transcript of what it received and answered, the take and end lines of
// the tasks of each channel from outside (task/TaskLog.h), the SRCI
// server's warnings and errors (one for each command of a PLC it refuses)
// and, in a budget of its own, its trace (a line or two for each command).
// The log keeps 20 files of 100 MiB a day; a peer's flood would push the
// controller's own older lines out within minutes, and would fill the
// logger's queue (which drops new lines when full) ahead of them. One more
// budget holds the web pages' entries into the browser log ("ui_logger",
// whose day file stops at 64 MiB: a flood would fill it in seconds and
// leave the pages' own entries out for the rest of the day).
//
// A channel's lines take at most kLinesPerSecond lines and kBytesPerSecond
// bytes of text a second on average, in bursts of at most kBurstLines lines
// and kBurstBytes bytes (two token buckets on the process clock,
// RTT::os::Clock: simulated time where the controller runs simulated). A
// line weighs its text's bytes up to the logger's own cut of every line
// (v::logrt::Logrt::kLineBytes), so that one line of the longest kind still
// fits a full bucket. A line past the budget is left out and counted; the
// count goes into the log as one line of the controller's own ahead of the
// channel's next line that is written, at most one such line a second (the
// count of a flood's last lines waits for that line). So a channel that
// floods writes some 370 MiB a day at most (4 KiB a second, the lines'
// decoration and counts), and the controller's own lines, which no budget
// holds, keep their place in the logger's queue.
//
// Threading: any thread; one short lock per line, nothing waits on the
// logger (asynchronous). A budget lives as long as its channel's writers
// (the channels keep theirs for the process's life).
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include "logrt/Logrt.h"
#include "rtt/Clock.h"

namespace rc::control {

class PeerLogBudget {
public:
    static constexpr std::size_t kLinesPerSecond = 10;
    static constexpr std::size_t kBytesPerSecond = 4 * 1024;
    static constexpr std::size_t kBurstLines = 50;
    static constexpr std::size_t kBurstBytes = v::logrt::Logrt::kLineBytes;

    struct Admission {
        bool write = false;
        // Lines left out since the last count written: when not zero, write
        // their count (countLine) ahead of this line.
        std::uint64_t leftOut = 0;
    };

    // `channel` names the channel in the count's line ("RPC log_info").
    explicit PeerLogBudget(std::string channel);

    // Whether a line of `bytes` bytes of text goes into the log at `now`
    // (RTT::os::Clock's time).
    Admission admit(std::size_t bytes, RTT::os::Nanos now);

    // "<prefix><text>" at `level` on `logger` when the budget admits it
    // now; the count line (info) first when one is due.
    void write(spdlog::logger& logger, std::string_view prefix, std::string_view text,
               spdlog::level::level_enum level = spdlog::level::info);

    // "<channel>: <n> lines left out (past 10 lines or 4096 bytes a second)".
    std::string countLine(std::uint64_t leftOut) const;

private:
    const std::string channel_;
    std::mutex mu_;
    bool started_ = false;
    RTT::os::Nanos last_ = 0;  // when the buckets were last filled
    // Both buckets' contents in billionths of a line or byte, so that any
    // time step fills them exactly.
    std::uint64_t lineCredit_ = 0;
    std::uint64_t byteCredit_ = 0;
    std::uint64_t leftOut_ = 0;
    bool counted_ = false;
    RTT::os::Nanos lastCount_ = 0;
};

}  // namespace rc::control
