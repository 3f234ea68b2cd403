// A program that only sleeps and wakes as an idle controller does: one
// thread per rate given, each waking that many times a second on absolute
// CLOCK_MONOTONIC deadlines and doing nothing else; a rate of 0 is a thread
// that sleeps for the whole run. scripts/idle_wakeups.sh runs it beside the
// controller, on the same CPUs, with the controller's measured per-thread
// rates, so that the controller's idle CPU can be set against the bare cost
// of its wake-up pattern.
//
//   idle_pattern <seconds> <rate per second>...
#include <pthread.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

namespace {

constexpr long kNanosPerSecond = 1000000000L;

timespec plus(timespec t, long nanos) {
    t.tv_nsec += nanos % kNanosPerSecond;
    t.tv_sec += nanos / kNanosPerSecond + t.tv_nsec / kNanosPerSecond;
    t.tv_nsec %= kNanosPerSecond;
    return t;
}

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

void sleeper(double rate, timespec end) {
    if (rate <= 0.0) {
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) != 0) {
        }
        return;
    }
    const long period = static_cast<long>(kNanosPerSecond / rate);
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        next = plus(next, period);
        if (!before(next, end)) break;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
        }
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) != 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <seconds> <rate per second>...\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end = plus(end, static_cast<long>(seconds * kNanosPerSecond));
    std::vector<std::thread> threads;
    for (int i = 2; i < argc; ++i) {
        threads.emplace_back(sleeper, std::atof(argv[i]), end);
        pthread_setname_np(threads.back().native_handle(), "pattern");
    }
    for (std::thread& t : threads) t.join();
    return 0;
}
