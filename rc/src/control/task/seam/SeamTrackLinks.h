#pragma once
// What the seam-tracking tasks drive above the task layer: the motion
// command controller (stored settings and the tracking switch, its
// re-synchronisation with the arm) and the seam tracker (its run, stop and
// resume commands, its reset). The start-up registers one object and never
// replaces it while the cycles run; the pointer is not owned here.
//
// Nothing registered (no motion controller built): the calls are skipped
// (the start-up reports what it did not build, off the cycles' threads);
// the tasks still keep the tracking flag and end as they would.
//
// Threading: set before the cycles start. The switch tasks call it from the
// slow cycle only, the arc settings task from the file handler's thread; an
// implementation hands records over without waiting on the cycles.
#include <atomic>

namespace v::tpl {
class PathTrackParam;
}

namespace rc::control {

// Commands of the seam tracker.
enum class SeamTrackCommand : int { kRun = 0, kStop = 2, kResume = 3 };

class SeamTrackTarget {
public:
    virtual ~SeamTrackTarget() = default;
    // Keeps the record until the next switch.
    virtual void setPathTrackParams(const v::tpl::PathTrackParam& params) = 0;
    // Hands the kept record (switched off: with both corrections off) to the
    // planner and the tracker.
    virtual void switchPathTrack(bool on) = 0;
    virtual void sendTrackerCommand(SeamTrackCommand command) = 0;
    // Posts the tracker's reset: the arm cycle folds the tracker's offsets
    // into the commands and its held set-point at the start of its next
    // tick, then holds that set-point until resynchronise.
    virtual void resetTracker() = 0;
    // True once the arm cycle has done the reset posted last (and when none
    // is outstanding).
    virtual bool trackerResetDone() = 0;
    // Forgets the positions the arc tracker recorded.
    virtual void clearTrackerPositions() = 0;
    // Re-bases the motion controller on the arm's present state (after a
    // reset, the folded commands) and lets the arm's held set-point go.
    virtual void resynchronise() = 0;
};

class SeamTrackLinks {
public:
    SeamTrackLinks() = delete;

    static void setTarget(SeamTrackTarget* target) { s_target.store(target, std::memory_order_release); }
    static SeamTrackTarget* target() { return s_target.load(std::memory_order_acquire); }

private:
    static inline std::atomic<SeamTrackTarget*> s_target{nullptr};
};

}  // namespace rc::control
