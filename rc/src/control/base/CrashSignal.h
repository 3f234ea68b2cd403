#pragma once
// Crash checkpoints: motion code leaves numbers in three small lock-free
// channels (0 tasks, 1 motion command controller, 2 planners); when the
// process dies of SIGSEGV, SIGABRT, SIGILL or SIGBUS the handler writes the
// last checkpoints of every channel to the EtherCAT log, raises an error
// record for the user and ends the process with status 1.
#include <atomic>
#include <csignal>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "control/base/mpmc_bounded_queue.h"

namespace spdlog {
class logger;
}

namespace rc::control {

class CrashSignal {
public:
    static constexpr int kChannelCount = 3;
    // The channel of the tasks' steps.
    static constexpr int kTaskChannel = 0;
    static constexpr std::uint64_t kChannelCapacity = 256;
    static constexpr int kKeptCheckpoints = 21;
    // The handler gives up on anything that hangs (a lock held by the crashed
    // thread) and ends the process after this many seconds.
    static constexpr unsigned kWatchdogSeconds = 5;
    // Large enough for three channels of 256 checkpoints.
    static constexpr std::size_t kDumpBufferSize = 3 * (16 + 256 * 11) + 1;

    static void init();
    static int registerSignal();
    // Values for channels other than 0, 1 and 2 are ignored, and so are
    // those of a channel without a ring. Called many times a step from the
    // real-time threads: one load of the channel's ring, no look-up, no
    // allocation.
    static void pushInt(int channel, int value);
    // The ring of a channel (null for none or an unknown channel), and its
    // replacement: the ring put in its place (null: the channel keeps
    // nothing) and the one it had. Rings are never freed here; whoever
    // replaces one keeps the ring it hands in alive while it is in place.
    static mpmc_bounded_queue<int>* channel(int channel);
    static mpmc_bounded_queue<int>* replaceChannel(int channel, mpmc_bounded_queue<int>* ring);
    [[noreturn]] static void crashFun(int sig);

    // Pieces of the handler, usable on their own: drain every channel into
    // the dump text (no allocation; returns its length), and log that text to
    // "ec_logger" and raise the crash error record.
    static std::size_t formatDump(char* buffer, std::size_t size);
    static void report(const char* dumpText);

    static std::atomic<bool> has_crash;
    static struct sigaction sig_action;

private:
    // Indexed by channel number, filled by init.
    static std::atomic<mpmc_bounded_queue<int>*> channels_[kChannelCount];
};

enum RecordTimeType : int {
    RECORD_TIME_DEFAULT = 0,
};

// Process-wide registry of named timing records. Not locked: meant for one
// thread at a time.
class J9TimeCal {
public:
    // A named timing record; the type is its last field. Nested: the time
    // record document is rc::control::TimeRecord, and two classes of one name
    // in one program would be two definitions of the same type.
    struct Record {
        std::int64_t start_ns = 0;
        std::int64_t elapsed_ns = 0;
        RecordTimeType type = RECORD_TIME_DEFAULT;
    };

    static J9TimeCal* getInstance();
    static void init();

    // The first registration of a name wins.
    void registerTime(const std::string& name, RecordTimeType type);
    const Record* find(const std::string& name) const;

private:
    J9TimeCal();

    static J9TimeCal* self;
    std::map<std::string, std::unique_ptr<Record>> records_;
    std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace rc::control
