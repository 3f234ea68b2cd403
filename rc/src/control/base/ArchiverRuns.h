#pragma once
// The archivers (tar) the controller runs on its own files: the process
// log's packings and the diagnosis recorder's dumps. Each runs in a process
// group of its own, which a signal to the controller does not reach, so the
// process's end ends them itself (endArchiverRuns) rather than leave one
// running after it, or waiting on it.
#include <chrono>

namespace rc::control {

// The longest an archiver may run before it is ended. One that has not
// ended by then is not going to (a hung disk, a stopped process). The
// largest input is a little over 100 MiB (a process log file; the
// diagnosis folder's files together are no more), which tar -zcf packs in
// 3.3 s on one idle core here and in 153 s with that core shared by a
// parallel build; 300 s keeps twice that.
constexpr std::chrono::milliseconds kArchiverTimeLimit = std::chrono::seconds(300);

// One archiver run, counted from its construction to its destruction.
// Begin it where the run is decided, before any thread is started for it,
// so that an end coming in between still finds and ends it.
class ArchiverRun {
public:
    // On a thread that carries a run (Carry), the new run counts as begun
    // when the carried one did.
    ArchiverRun();
    ~ArchiverRun();
    ArchiverRun(const ArchiverRun&) = delete;
    ArchiverRun& operator=(const ArchiverRun&) = delete;

    // True once the process's end came after this run began: its archiver
    // is to be ended, and nothing more of the run to be done.
    bool ended() const;

    // Hands a run begun on another thread to the calling thread while it
    // lives (the thread a packing was started on).
    class Carry {
    public:
        explicit Carry(const ArchiverRun& begun);
        ~Carry();
        Carry(const Carry&) = delete;
        Carry& operator=(const Carry&) = delete;

    private:
        const ArchiverRun* previous_;
    };

private:
    const unsigned ends_;
};

// For the process's end, once nothing starts a run any more: ends every run
// begun so far (each sees ended()) and waits at most `limit` until they have
// all gone; false when some had not. Runs begun afterwards go on as usual.
bool endArchiverRuns(std::chrono::milliseconds limit);

}  // namespace rc::control
