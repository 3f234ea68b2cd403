#pragma once
// A test's thread that drives the process clock (simulated, as fast as the
// machine can) in lock step with the one thread under test: a pass (the
// test's own work for one step, a bus cycle say, then the step of time) runs
// only while that thread is blocked, in a wait on the clock or anything
// else. Waits that last seconds on the control box (settle times, pauses
// between mailbox polls, give-up times) then pass in as many passes as they
// hold steps, and a thread under test held off its core by a loaded machine
// misses no step: the passes and the time stand still until it waits again,
// so every bound it or a simulated device counts in time or in passes sees
// what it would see on the wall.
//
// The clock is simulated from the constructor to the destructor (both on
// the test's thread, before and after the threads that wait on it); time is
// driven only from start() to stop(), and runs with wall time outside.
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "rtt/Clock.h"

namespace RTT::os::test {

class LockStepClock {
public:
    // pass: the work of one step, on the clock's thread (may be empty);
    // step: the time it stands for.
    LockStepClock(std::function<void()> pass, RTT::os::Nanos step) : m_pass(std::move(pass)), m_step(step) {
        RTT::os::Clock::useSimulated(0.0);
    }
    ~LockStepClock() {
        stop();
        RTT::os::Clock::useReal();
    }
    LockStepClock(const LockStepClock&) = delete;
    LockStepClock& operator=(const LockStepClock&) = delete;

    // Starts the clock's thread, in step with the calling thread.
    void start() {
        if (m_thread.joinable()) return;
        const pid_t worker = static_cast<pid_t>(::syscall(SYS_gettid));
        m_stop = false;
        m_thread = std::thread([this, worker] {
            // The pass is the tick's own work: a wait of its own must not
            // wait for the time it holds still.
            RTT::os::Clock::markTickWork();
            RTT::os::Clock::attach();
            // Opened once: the state is read every few microseconds while
            // the thread runs.
            char path[64];
            std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(worker));
            const int stat = ::open(path, O_RDONLY | O_CLOEXEC);
            while (!m_stop.load()) {
                if (!blocked(stat)) {
                    // Its steps between waits are short; a wait on the
                    // wall leaves the core to it on a loaded machine.
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                    continue;
                }
                m_pass();
                RTT::os::Clock::advance(m_step);
            }
            if (stat >= 0) ::close(stat);
            RTT::os::Clock::detach();
        });
    }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    // The thread's scheduler state is not "running or runnable". A state
    // that cannot be read counts as blocked: the clock then runs free.
    static bool blocked(int stat) {
        char text[512];
        const ssize_t n = stat >= 0 ? ::pread(stat, text, sizeof text - 1, 0) : -1;
        if (n <= 0) return true;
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

}  // namespace RTT::os::test
