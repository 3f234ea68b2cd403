#include "control/startup/StopSignal.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

#include "control/base/GlobalValue.h"
#include "rtt/Clock.h"

namespace rc::control {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM};

std::mutex g_mutex;
std::atomic<bool> g_requested{false};
// Wakes the waits, which sleep on the process's clock.
RTT::os::StopFlag g_stop;
std::atomic<int> g_signal{0};
// Write end of the pipe, read by the handler; -1 until install() made it.
std::atomic<int> g_pipe_write{-1};
std::once_flag g_installed;
bool g_install_ok = false;

// Runs in any thread, at any point: only write(2), which is
// async-signal-safe, and errno is left as it was found.
void onStopSignal(int signal) {
    const int saved = errno;
    const int fd = g_pipe_write.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t n = ::write(fd, &number, 1);
    }
    errno = saved;
}

void handOn(int readFd) {
    for (;;) {
        unsigned char number = 0;
        const ssize_t n = ::read(readFd, &number, 1);
        if (n == 1) {
            StopSignal::request(number);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

bool doInstall() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // A full pipe (a burst of signals) must never block the handler; the
    // first signal is the one that counts.
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    g_pipe_write.store(fds[1]);
    try {
        std::thread(handOn, fds[0]).detach();
    } catch (const std::system_error&) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Other threads' system calls go on rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : kStopSignals)
        if (::sigaction(signal, &action, nullptr) != 0) return false;
    return true;
}

}  // namespace

bool StopSignal::install() {
    std::call_once(g_installed, [] { g_install_ok = doInstall(); });
    return g_install_ok;
}

void StopSignal::request(int signal) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        int none = 0;
        g_signal.compare_exchange_strong(none, signal);
        g_requested.store(true);
    }
    GlobalValue::s_shutdown.store(true);
    g_stop.request();
}

bool StopSignal::requested() { return g_requested.load(); }

int StopSignal::signalNumber() { return g_signal.load(); }

bool StopSignal::waitFor(std::chrono::duration<double> limit) {
    if (g_requested.load()) return true;
    (void)RTT::os::Clock::sleepForSeconds(limit.count(), &g_stop);
    return g_requested.load();
}

}  // namespace rc::control
