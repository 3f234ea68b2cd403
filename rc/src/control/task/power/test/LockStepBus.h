#pragma once
// A test's bus thread that drives the process clock (simulated, as fast as
// the machine can) in lock step with the one thread under test: a pass (the
// bus's jobs, then one step of time) runs only while that thread is blocked,
// in a wait on the clock or anything else. The waits of a task that lasts
// seconds on the control box (its settle times, its pauses between mailbox
// polls) then pass in as many bus passes as they hold cycles, and a task
// thread held off its core by a loaded machine misses no cycle: the bus and
// the time stand still until it waits again, so every bound a task or a
// board counts in time or in cycles sees what it would see on the wall.
//
// The clock is simulated from the constructor to the destructor (both on
// the test's thread, before and after the threads that wait on it); time is
// driven only from start() to stop(), and runs with wall time outside.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "rtt/Clock.h"

namespace rc::control::powertest {

class LockStepBus {
public:
    // pass: one cycle of the bus, on the bus thread; step: the time it
    // stands for.
    LockStepBus(std::function<void()> pass, RTT::os::Nanos step) : m_pass(std::move(pass)), m_step(step) {
        RTT::os::Clock::useSimulated(0.0);
    }
    ~LockStepBus() {
        stop();
        RTT::os::Clock::useReal();
    }
    LockStepBus(const LockStepBus&) = delete;
    LockStepBus& operator=(const LockStepBus&) = delete;

    // Starts the bus thread, in step with the calling thread.
    void start() {
        if (m_thread.joinable()) return;
        const pid_t worker = static_cast<pid_t>(::syscall(SYS_gettid));
        m_stop = false;
        m_thread = std::thread([this, worker] {
            // The pass is the tick's own work: a wait of its own must not
            // wait for the time it holds still.
            RTT::os::Clock::markTickWork();
            RTT::os::Clock::attach();
            while (!m_stop.load()) {
                if (!blocked(worker)) {
                    std::this_thread::yield();
                    continue;
                }
                m_pass();
                RTT::os::Clock::advance(m_step);
            }
            RTT::os::Clock::detach();
        });
    }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    // The thread's scheduler state is not "running or runnable". A state
    // that cannot be read counts as blocked: the bus then runs free.
    static bool blocked(pid_t thread) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(thread));
        std::FILE* f = std::fopen(path, "r");
        if (f == nullptr) return true;
        char text[512];
        const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        text[n] = '\0';
        // "pid (name) S ...": the name may hold spaces and parentheses, the
        // state follows the last ')'.
        const char* close = nullptr;
        for (const char* p = text; *p != '\0'; ++p)
            if (*p == ')') close = p;
        return close == nullptr || close[1] == '\0' || close[2] != 'R';
    }

    std::function<void()> m_pass;
    RTT::os::Nanos m_step;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace rc::control::powertest
