/*
 * Keeps the latest checkpoints in one ring per channel and, on a fatal signal, turns them into
 * text, logs it, raises an error record and ends the process. Until init has installed the rings,
 * pushInt finds none and drops its values. The handler starts the watchdog before it formats or
 * logs, because those later steps may block. J9TimeCal is a separate registry that shares only the
 * logger's name with the rest.
 */
#include "control/base/CrashSignal.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"

namespace rc::control {

std::atomic<mpmc_bounded_queue<int>*> CrashSignal::channels_[CrashSignal::kChannelCount] = {};
std::atomic<bool> CrashSignal::has_crash{false};
struct sigaction CrashSignal::sig_action {};
J9TimeCal* J9TimeCal::self = nullptr;

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGILL, SIGBUS};

// Fixed buffer the handler formats into: nothing is allocated on the way
// to the log, since the crashed thread may hold the allocator's lock.
char g_dump[CrashSignal::kDumpBufferSize];

// _exit runs no exit handlers or static destructors, which might themselves wait on a lock.
void watchdogExpired(int) { ::_exit(1); }

// Writes text into a caller's buffer without allocating. len goes on counting past the end, so it
// tells how much room the whole text needed.
struct Appender {
    char* buf;
    std::size_t size;
    std::size_t len = 0;

    void put(char c) {
        // Keeps the last byte free for the terminator.
        if (len + 1 < size) buf[len] = c;
        ++len;
    }
    void put(const char* s) {
        while (*s) put(*s++);
    }
    void decimal(int v) {
        char tmp[12];
        int n = 0;
        // Negated as unsigned because the smallest int has no positive counterpart: -2147483648
        // becomes 2147483648.
        unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
        do {
            tmp[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (v < 0) put('-');
        while (n > 0) put(tmp[--n]);
    }
    // "0x%8X": upper-case hexadecimal right-aligned in eight positions.
    void hex8(int v) {
        static const char kDigits[] = "0123456789ABCDEF";
        char tmp[8];
        int n = 0;
        unsigned u = static_cast<unsigned>(v);
        do {
            tmp[n++] = kDigits[u & 0xF];
            u >>= 4;
        } while (u != 0);
        put("0x");
        // 26 has two digits, 1A, so six blanks come between "0x" and them; -1 fills all eight
        // positions with F.
        for (int pad = n; pad < 8; ++pad) put(' ');
        while (n > 0) put(tmp[--n]);
    }
    void finish() {
        if (size > 0) buf[len < size ? len : size - 1] = '\0';
    }
};

}  // namespace

void CrashSignal::init() {
    registerSignal();
    // Channels are never freed: writers on other threads (and a second init
    // that replaces them) may still hold one, until the process ends.
    static auto* rings = new std::vector<mpmc_bounded_queue<int>*>();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        rings->push_back(new mpmc_bounded_queue<int>(kChannelCapacity));
        // The release store pairs with the acquire load in channel(), so a thread that sees the
        // pointer also sees the constructed ring.
        channels_[channel].store(rings->back(), std::memory_order_release);
    }
}

int CrashSignal::registerSignal() {
    sig_action.sa_handler = &CrashSignal::crashFun;
    // Without flags the handler stays installed, and the signal being handled is blocked while it
    // runs.
    sig_action.sa_flags = 0;
    sigemptyset(&sig_action.sa_mask);
    int result = 0;
    for (int sig : kFatalSignals) result = ::sigaction(sig, &sig_action, nullptr);
    return result;
}

mpmc_bounded_queue<int>* CrashSignal::channel(int channel) {
    if (channel < 0 || channel >= kChannelCount) return nullptr;
    return channels_[channel].load(std::memory_order_acquire);
}

mpmc_bounded_queue<int>* CrashSignal::replaceChannel(int channel, mpmc_bounded_queue<int>* ring) {
    if (channel < 0 || channel >= kChannelCount) return nullptr;
    return channels_[channel].exchange(ring, std::memory_order_acq_rel);
}

void CrashSignal::pushInt(int channel, int value) {
    mpmc_bounded_queue<int>* const found = CrashSignal::channel(channel);
    if (found == nullptr) return;
    mpmc_bounded_queue<int>& ring = *found;
    int scratch = 0;
    // Drops the oldest until at most 20 are left, so the new value makes 21. A failed dequeue only
    // leads to another look at the size, since another thread may have emptied the ring.
    while (ring.size() > kKeptCheckpoints - 1) {
        if (!ring.dequeue(scratch)) continue;
    }
    ring.enqueue(std::move(value));
}

// Draining removes the checkpoints, so a second dump shows only later ones. Each takes 11
// characters: "0x", eight positions and a blank.
std::size_t CrashSignal::formatDump(char* buffer, std::size_t size) {
    Appender out{buffer, size};
    for (int channel = 0; channel < kChannelCount; ++channel) {
        mpmc_bounded_queue<int>* const ring = CrashSignal::channel(channel);
        if (ring == nullptr) continue;
        out.put("quque ");
        out.decimal(channel);
        out.put(':');
        int value = 0;
        while (ring->dequeue(value)) {
            out.hex8(value);
            out.put(' ');
        }
        out.put('\n');
    }
    out.finish();
    // The length really written: text cut short in a buffer of 100 gives 99.
    return out.len < size ? out.len : (size > 0 ? size - 1 : 0);
}

void CrashSignal::report(const char* dumpText) {
    if (std::shared_ptr<spdlog::logger> ec = spdlog::get("ec_logger")) {
        ec->error("{}", dumpText);
        // Flushed here because the process leaves through _exit, which writes out no buffered
        // output.
        ec->flush();
    }
    RCError(0, 0, 0, LanguageTable::translate("Program crash, please check log").c_str(), "",
            RCError::STOP, true, false, "", 0, false);
}

void CrashSignal::crashFun(int sig) {
    (void)sig;
    has_crash.store(true);
    // Whatever below waits on a lock the crashed thread holds, the process
    // still ends, with the same status.
    struct sigaction alarmAction {};
    alarmAction.sa_handler = &watchdogExpired;
    sigemptyset(&alarmAction.sa_mask);
    ::sigaction(SIGALRM, &alarmAction, nullptr);
    ::alarm(kWatchdogSeconds);

    formatDump(g_dump, sizeof g_dump);
    report(g_dump);

    struct timespec pause {1, 0};
    // nanosleep stores the remaining time back into pause, so an interrupted sleep continues
    // instead of starting over.
    while (::nanosleep(&pause, &pause) != 0) {
    }
    ::_exit(1);
}

// The logger is looked up once, at the first getInstance; it stays null if "ec_logger" is not
// registered by then.
J9TimeCal::J9TimeCal() : logger_(spdlog::get("ec_logger")) {}

J9TimeCal* J9TimeCal::getInstance() {
    if (self == nullptr) self = new J9TimeCal();
    return self;
}

void J9TimeCal::init() { getInstance()->registerTime("test", RECORD_TIME_DEFAULT); }

void J9TimeCal::registerTime(const std::string& name, RecordTimeType type) {
    if (records_.count(name) != 0) return;
    auto record = std::make_unique<Record>();
    record->type = type;
    records_.emplace(name, std::move(record));
}

// The record stays at its address when other names are added, as the map holds it by pointer.
const J9TimeCal::Record* J9TimeCal::find(const std::string& name) const {
    const auto it = records_.find(name);
    return it == records_.end() ? nullptr : it->second.get();
}

}  // namespace rc::control
