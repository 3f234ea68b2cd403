#pragma once
// The operator's stop: SIGINT (Ctrl-C) and SIGTERM (kill <pid>). The signal
// handler only writes the signal number into a pipe (async-signal-safe); a
// thread of its own reads the pipe and marks the stop, which wakes every
// wait of the start-up sequence. Process-wide state; every member is safe
// from any thread. Nothing is blocked or masked, so programs the controller
// starts keep the default signal handling.
#include <chrono>

namespace rc::control {

class StopSignal {
public:
    StopSignal() = delete;

    // Installs the handlers of SIGINT and SIGTERM and starts the thread that
    // hands them on. Once per process, on the main thread; later calls do
    // nothing. False when the pipe, the thread or a handler could not be made.
    static bool install();

    // Marks the stop as asked for and wakes every waiter; what a signal does.
    // Also sets GlobalValue::s_shutdown, which ends the identity wait.
    // signal: the signal that asked (0: none).
    static void request(int signal);

    static bool requested();
    // The first signal that asked for the stop; 0 when none did.
    static int signalNumber();

    // Waits for the time given on the process's clock (simulated time in a
    // simulation); returns true (at once) when a stop is or becomes asked
    // for, false when the time ran out.
    static bool waitFor(std::chrono::duration<double> limit);
};

}  // namespace rc::control
