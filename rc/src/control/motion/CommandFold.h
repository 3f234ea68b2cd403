#pragma once
// The hand-over of a fold: when a 4 ms correction (conveyor tracking) ends,
// its joint and Cartesian offsets are added into the arm cycle's command
// positions and into the set-point the arm cycle holds, so the arm stays
// where the correction took it. The arm cycle writes those every tick, so
// only the arm cycle folds; the task side posts the request and, once the
// fold is acknowledged, rebuilds the motion controller's set-point ring
// from the folded commands. Between the fold and that rebuild the ring
// still holds set-points planned before the fold (where the correction
// began): the arm cycle takes none of them and keeps its held set-point.
//
//   task side  request()                       idle      -> requested
//   arm cycle  pending(), folds, acknowledge() requested -> folded (holds)
//   task side  folded(), rebuilds, release()   folded    -> idle
//   arm cycle  pending(), nothing to fold,
//              acknowledgeUnchanged()          requested -> settled
//   task side  settled, release()              settled   -> idle
//
// A fold that finds no offsets changes no command: the set-points in the
// ring still hold, so the arm cycle holds nothing and the task side, finding
// the fold settled, rebuilds nothing (a move running when tracking starts
// goes on along its path). It stays outstanding until the task side has
// seen it, as a fold does: a tracking start counts as tracking from its
// post until the run that takes the settled fold also raises its tracking
// flag, so no second start finds the trackers free in between.
//
// A request made while one is outstanding joins it; the tasks that joined
// wait on the one fold, and the first to find it folded releases it (see
// settleFold).
//
// Threading: request, folded and release from the one task thread that
// owns the correction's end; pending, acknowledge, acknowledgeUnchanged and
// holding from the arm cycle. Lock-free, nothing waits or allocates.
#include <atomic>

namespace rc::control {

class CommandFold {
public:
    enum Phase : int { kIdle = 0, kRequested = 1, kFolded = 2, kSettled = 3 };

    void request() {
        int expected = kIdle;
        phase.compare_exchange_strong(expected, kRequested, std::memory_order_acq_rel);
    }
    bool folded() const { return phase.load(std::memory_order_acquire) == kFolded; }
    // Folded or settled to idle; nothing else.
    void release() {
        int expected = kFolded;
        if (phase.compare_exchange_strong(expected, kIdle, std::memory_order_acq_rel)) return;
        expected = kSettled;
        phase.compare_exchange_strong(expected, kIdle, std::memory_order_acq_rel);
    }

    bool pending() const { return phase.load(std::memory_order_acquire) == kRequested; }
    void acknowledge() { phase.store(kFolded, std::memory_order_release); }
    void acknowledgeUnchanged() { phase.store(kSettled, std::memory_order_release); }
    bool holding() const { return folded(); }

    Phase current() const { return static_cast<Phase>(phase.load(std::memory_order_acquire)); }

private:
    std::atomic<int> phase{kIdle};
};

// The task side's look at a fold it has posted: once folded, `resync`
// rebuilds the set-point ring from the folded commands and the fold is
// released; settled (nothing was folded), it is released without a
// rebuild; true either way. Idle after the post is done as well: another
// task waiting on the same fold (two ending in one pass) took it first,
// and no fold comes again for the later one. False while the fold is still
// to come.
template <class Resync>
bool settleFold(CommandFold& fold, Resync&& resync) {
    switch (fold.current()) {
        case CommandFold::kIdle:
            return true;
        case CommandFold::kRequested:
            return false;
        case CommandFold::kFolded:
            resync();
            break;
        case CommandFold::kSettled:
            break;
    }
    fold.release();
    return true;
}

}  // namespace rc::control
