// A program that only sleeps and wakes as an idle controller does: one
// thread per rate given, each waking that many times a second and doing
// nothing else; a rate of 0 is a thread that sleeps for the whole run.
// scripts/idle_wakeups.sh runs it beside the controller, on the same CPUs,
// with the controller's measured per-thread rates, so that the controller's
// idle CPU can be set against the bare cost of its wake-up pattern.
//
// Two ways of waking, after the two clocks of the controller:
//   timed:  each thread sleeps on absolute CLOCK_MONOTONIC deadlines of its
//           own (the kernel's timer wakes it): the real clock;
//   driven: one driver thread sleeps on absolute deadlines every 4 ms and,
//           for each 1 ms step of that span, posts the semaphore of every
//           thread whose period has come, as the simulated clock's driver
//           (the unit clock) paces itself once per 4 ms cycle and wakes the
//           waits on the time it drives; the driver stands for that thread
//           (its 250 wake-ups a second are not among the rates given).
//
//   idle_pattern [--driven] <seconds> <rate per second>...
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr long kNanosPerSecond = 1000000000L;
constexpr long kNanosPerMilli = 1000000L;
// The driver's pacing span and its steps, as the controller's clock.
constexpr int kStepsPerPace = 4;

timespec plus(timespec t, long nanos) {
    t.tv_nsec += nanos % kNanosPerSecond;
    t.tv_sec += nanos / kNanosPerSecond + t.tv_nsec / kNanosPerSecond;
    t.tv_nsec %= kNanosPerSecond;
    return t;
}

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

void sleepUntil(const timespec& t) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
    }
}

void sleeper(double rate, timespec end) {
    if (rate <= 0.0) {
        sleepUntil(end);
        return;
    }
    const long period = static_cast<long>(kNanosPerSecond / rate);
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        next = plus(next, period);
        if (!before(next, end)) break;
        sleepUntil(next);
    }
    sleepUntil(end);
}

// A thread the driver wakes: its period in driver steps (1 ms; 0: never).
struct Driven {
    long period_ms = 0;
    long next_ms = 0;
    sem_t wake;
    std::atomic<bool>* done = nullptr;
};

void drivenWaiter(Driven* d) {
    for (;;) {
        while (sem_wait(&d->wake) != 0 && errno == EINTR) {
        }
        if (d->done->load(std::memory_order_acquire)) return;
    }
}

void driver(std::vector<std::unique_ptr<Driven>>* threads, timespec end, std::atomic<bool>* done) {
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    long now_ms = 0;
    for (;;) {
        next = plus(next, kStepsPerPace * kNanosPerMilli);
        if (!before(next, end)) break;
        sleepUntil(next);
        for (int step = 0; step < kStepsPerPace; ++step) {
            ++now_ms;
            for (auto& d : *threads) {
                if (d->period_ms <= 0 || now_ms < d->next_ms) continue;
                d->next_ms += d->period_ms;
                sem_post(&d->wake);
            }
        }
    }
    done->store(true, std::memory_order_release);
    for (auto& d : *threads) sem_post(&d->wake);
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const bool driven = argc > 1 && std::strcmp(argv[1], "--driven") == 0;
    if (driven) ++first;
    if (argc < first + 1) {
        std::fprintf(stderr, "usage: %s [--driven] <seconds> <rate per second>...\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[first]);
    timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end = plus(end, static_cast<long>(seconds * kNanosPerSecond));
    std::vector<std::thread> threads;
    if (!driven) {
        for (int i = first + 1; i < argc; ++i) {
            threads.emplace_back(sleeper, std::atof(argv[i]), end);
            pthread_setname_np(threads.back().native_handle(), "pattern");
        }
        for (std::thread& t : threads) t.join();
        return 0;
    }
    std::atomic<bool> done{false};
    std::vector<std::unique_ptr<Driven>> waiters;
    for (int i = first + 1; i < argc; ++i) {
        auto d = std::make_unique<Driven>();
        const double rate = std::atof(argv[i]);
        // Periods on the driver's 1 ms grid, as the simulated clock's.
        d->period_ms = rate > 0.0 ? static_cast<long>(1000.0 / rate + 0.5) : 0;
        if (rate > 0.0 && d->period_ms < 1) d->period_ms = 1;
        d->next_ms = d->period_ms;
        d->done = &done;
        sem_init(&d->wake, 0, 0);
        waiters.push_back(std::move(d));
    }
    for (auto& d : waiters) {
        threads.emplace_back(drivenWaiter, d.get());
        pthread_setname_np(threads.back().native_handle(), "pattern");
    }
    std::thread clock(driver, &waiters, end, &done);
    pthread_setname_np(clock.native_handle(), "pattern_clock");
    clock.join();
    for (std::thread& t : threads) t.join();
    for (auto& d : waiters) sem_destroy(&d->wake);
    return 0;
}
